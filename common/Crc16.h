#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// CRC-16 of every byte frame of the station (console-interface frames, service datagrams, settings
// frames, the transceiver's write packets): polynomial 0x1021, initial value 0, most significant bit
// first, no reflection, no final XOR. A frame carries its CRC high byte first, so the CRC over an
// intact frame together with its two CRC bytes is 0.

// The two call forms of the routine:
//   mode 1: `buffer` is a short string (index 0 holds its length); the CRC runs over the bytes at
//           indices 1 to count;
//   mode 2 (and any other mode): the CRC runs over the indices 0 to count-1.
// The count is clamped to the bytes the buffer really holds, so a wrong count never reads past it;
// a negative count covers nothing.
quint16 Crc16(QByteArrayView buffer, int count, int mode);

// The CRC over every byte of `bytes` (mode 2 over the whole array).
quint16 Crc16(QByteArrayView bytes);

// Appends the CRC of `frame` to it, high byte first.
void appendCrc16(QByteArray &frame);
