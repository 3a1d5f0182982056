#pragma once
// Receiver lines as an alarm receiver sends them, for the tests of the receiver lines.
#include <QByteArray>

namespace receivertest
{

inline constexpr char kDC4 = 0x14;
inline constexpr char kACK = 0x06;
inline constexpr char kNAK = 0x15;

// A pulse line of 20 characters (without its DC4): "1", receiver (2), line (1), six blanks,
// account (4), a blank, qualifier, group, event code (3, blank-padded).
inline QByteArray pulseLine(const QByteArray &account = "1234", char qualifier = 'E', char group = '1',
                            const QByteArray &event = "13", const QByteArray &receiver = "01",
                            char line = '1')
{
    QByteArray l = "1" + receiver + line + QByteArray(6, ' ') + account + ' ' + qualifier + group;
    l += event.leftJustified(3, ' ', true);
    return l;
}

// A Contact ID line of 20 characters (without its DC4): "5", receiver (2), line (1), a blank, "18",
// account AAAA, qualifier, class code CCC, group GG, event code EEE.
inline QByteArray contactIdLine(const QByteArray &account = "12AB", char qualifier = 'E',
                                const QByteArray &cls = "130", const QByteArray &group = "05",
                                const QByteArray &event = "005", const QByteArray &receiver = "02",
                                char line = '3', const QByteArray &type = "18")
{
    return "5" + receiver + line + ' ' + type + account + qualifier + cls + group + event;
}

inline QByteArray withDC4(const QByteArray &line)
{
    return line + kDC4;
}

} // namespace receivertest
