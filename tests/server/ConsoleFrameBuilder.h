#pragma once
// Frames as a console-interface device sends them, for the tests of the console-interface lines.
#include "common/Crc16.h"

#include <QByteArray>
#include <QString>
#include <initializer_list>
#include <vector>

namespace usptest
{

// f1 (not read), address, class, sequence, kind, n, data, CRC high byte first.
inline QByteArray frame(int address, int cls, int sequence, int kind, const QByteArray &data)
{
    QByteArray f;
    f.append(char(0x7E));
    f.append(char(address));
    f.append(char(cls));
    f.append(char(sequence));
    f.append(char(kind));
    f.append(char(data.size()));
    f.append(data);
    appendCrc16(f);
    return f;
}

inline QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Contact ID digits with a last digit that makes the sum a multiple of 15.
inline QByteArray withCheckDigit(std::vector<int> digits)
{
    int sum = 0;
    for (int d : digits)
        sum += d;
    int check = (15 - sum % 15) % 15;
    if (check == 0)
        check = 15;
    digits.push_back(check);
    QByteArray b;
    for (int d : digits)
        b.append(char(d));
    return b;
}

// A message with a caller number (kinds 1, 6, 17): d1, d2, the nine ASCII characters, then `tail`.
inline QByteArray callerData(const QByteArray &number, const QByteArray &tail = QByteArray())
{
    return bytes({1, 2}) + number.leftJustified(9, '0', true) + tail;
}

// DTMF digits D (as the text the server builds from the last digit back) as data bytes d12..dn.
inline QByteArray dtmfTail(const QString &D)
{
    QByteArray b;
    for (qsizetype i = D.size() - 1; i >= 0; --i)
        b.append(char(QString(D.at(i)).toInt(nullptr, 16)));
    return b;
}

} // namespace usptest
