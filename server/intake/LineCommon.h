#pragma once
// What the line handlers of the intake share with the decoders: the receiver-line bytes and
// answers, the COM numbers, and the printable form of received bytes for a log row. The decoders
// take the bytes of a line from their caller and know nothing of the ports that read it.
#include "common/ControlBytes.h"

#include <QByteArray>
#include <QString>

namespace halvorne
{

// Receiver-line constants: a decodable line is 20 characters and its DC4.
inline constexpr int ReceiverMsgLen = 21;
using station::ACK;
using station::DC4;
using station::NAK;

// COM numbers of the port table run from 1 to 59.
inline constexpr int MaxComNumber = 59;

// True for a COM number that indexes the per-port state.
inline bool ValidComNumber(int com)
{
    return com >= 1 && com <= MaxComNumber;
}

// `bytes` as printable text for a log row: printable ASCII as it is, anything else as <XX>.
QString PrintableBytes(const QByteArray &bytes);

} // namespace halvorne
