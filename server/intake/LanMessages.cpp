/*
 * Decodes what the IP transceivers send. Datagrams are sorted by length alone, and the two state
 * lengths are read into a TransceiverState. A message text first has its account characters
 * converted, then becomes an event or a fault, depending on the controller's type. TCP bytes
 * collect in the splitter's buffer, where each DC4 ends a piece that is either a record or a
 * remainder; the line shapes decide only the ambiguous 35-byte case. Apart from that buffer,
 * nothing is kept between calls.
 */
#include "server/intake/LanMessages.h"

#include "common/ControlBytes.h"

#include <functional>
#include <initializer_list>
#include <utility>

namespace halvorne::lan
{

namespace
{

// Thrown through fail() and caught in DecodeLanMessage, which turns `why` into the fault text. The
// helpers that throw it must therefore be called inside that try block.
struct DigitFault {
    QString why;
};

[[noreturn]] void fail(const QString &why)
{
    throw DigitFault{why};
}

qint64 hexval(QStringView text)
{
    const auto v = usp::HexValue(text);
    if (!v)
        fail(QStringLiteral("\"%1\" не шестнадцатеричное число").arg(text.toString()));
    return *v;
}

QString hex(qint64 value, int width)
{
    if (value < 0)
        fail(QStringLiteral("отрицательное значение %1").arg(value));
    return usp::HexText(value, width);
}

bool inRanges(int v, std::initializer_list<std::pair<int, int>> ranges)
{
    for (const auto &[lo, hi] : ranges)
        if (v >= lo && v <= hi)
            return true;
    return false;
}

bool isEF(QChar c)
{
    return c == QLatin1Char('E') || c == QLatin1Char('F');
}

// T[from..to] counted from 1.
QString T(const QString &t, int from, int to = -1)
{
    // Without `to` a single character is taken: T(t, 7) is t.at(6).
    if (to < 0)
        to = from;
    return t.mid(from - 1, to - from + 1);
}

// The account conversion of the message text: positions 1-4 and 13-15 by the setting, an "A" in
// 11-12 always "0".
QString converted(const QString &text, int convertA0)
{
    QString t = text.left(15);
    for (int i = 0; i < t.size(); ++i) {
        const int pos = i + 1;
        QChar &c = t[i];
        // With ConvertAToZero the account "A01A" becomes "0010", with ConvertZeroToA it becomes
        // "AA1A"; another setting leaves these positions as they are.
        if (pos <= 4 || (pos >= 13 && pos <= 15)) {
            if (convertA0 == ConvertAToZero && c == QLatin1Char('A'))
                c = QLatin1Char('0');
            else if (convertA0 == ConvertZeroToA && c == QLatin1Char('0'))
                c = QLatin1Char('A');
        } else if ((pos == 11 || pos == 12) && c == QLatin1Char('A')) {
            c = QLatin1Char('0');
        }
    }
    return t;
}

} // namespace

DatagramKind KindOfLength(qsizetype length)
{
    switch (length) {
    case 6:
        return DatagramKind::Status;
    case 14:
        return DatagramKind::Info;
    case 16:
        return DatagramKind::ContactId;
    case 21:
        return DatagramKind::ReceiverLine;
    default:
        return DatagramKind::None;
    }
}

QString ModeText(quint8 modeByte)
{
    // The low four bits are read inverted: 0xFF gives 0, "S,Lan", and 0xF7 gives 8, "M,Lan". The
    // high four bits play no part, and unlisted combinations give a null string.
    switch ((~modeByte) & 15) {
    case 0:
        return QStringLiteral("S,Lan");
    case 1:
        return QStringLiteral("S,GSM_T");
    case 2:
        return QStringLiteral("S,GPRS");
    case 4:
        return QStringLiteral("S,GSM");
    case 8:
        return QStringLiteral("M,Lan");
    case 9:
        return QStringLiteral("M,GSM_T");
    case 10:
        return QStringLiteral("M,GPRS");
    case 12:
        return QStringLiteral("M,GSM");
    default:
        return QString();
    }
}

std::optional<TransceiverState> ParseTransceiverState(const QByteArray &d)
{
    // Counts bytes from 1. The length check below keeps the indexes in range: a Status has 6
    // bytes, an Info 14.
    auto byte = [&d](int i) { return int(quint8(d.at(i - 1))); };
    const DatagramKind kind = KindOfLength(d.size());
    if (kind != DatagramKind::Status && kind != DatagramKind::Info)
        return std::nullopt;
    TransceiverState s;
    // Low byte first: bytes 5 and 1 give 5 + 256 = 261.
    s.number = byte(2) + 256 * byte(3);
    if (kind == DatagramKind::Status) {
        s.state = byte(6);
        return s;
    }
    s.info = true;
    s.mode = ModeText(quint8(byte(4)));
    s.level = QStringLiteral("-") + QString::number(byte(5));
    s.sim = QStringLiteral("%1.%2.%3.%4").arg(byte(10)).arg(byte(11)).arg(byte(12)).arg(byte(13));
    s.state = byte(14);
    return s;
}

QString DatagramHex(const QByteArray &datagram)
{
    QString h;
    for (char c : datagram)
        h += QString::number(quint8(c), 16).toUpper();
    return h;
}

qint64 AddressValue(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v = address.toIPv4Address(&ok);
    if (!ok)
        return 0;
    // Octets in memory (network) order read as a little-endian number.
    const quint32 le =
        ((v >> 24) & 0xFF) | ((v >> 8) & 0xFF00) | ((v << 8) & 0xFF0000) | ((v << 24) & 0xFF000000u);
    // 0x01020304 has become 0x04030201 here. The step through qint32 keeps the sign of a 32-bit
    // number, so a last octet of 128 or more gives a negative result.
    return qint64(qint32(le));
}

QString LastOctet(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v = address.toIPv4Address(&ok);
    if (ok)
        return QString::number(v & 0xFF);
    // An address with no IPv4 form is cut at the last dot of its text; without a dot the result is
    // null.
    const QString text = address.toString();
    const qsizetype dot = text.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : text.mid(dot + 1);
}

QString LanLevelText(QChar c)
{
    const auto v = usp::HexValue(QStringView(&c, 1));
    // A character that is not a hexadecimal digit counts as level 1.
    return usp::ContactIdLevelText(v ? int(*v) : 1);
}

// Uses the same conversion as DecodeLanMessage, so the result equals the four characters from
// which that function builds its event accounts.
QString LanPanelAccount(const QString &text, int convertA0)
{
    return converted(text, convertA0).left(4);
}

// There are three outcomes: an event, a fault, or neither, the last for a Contact ID message with
// "6" in position 7. A caller must not take a missing event for a fault.
LanDecoded DecodeLanMessage(const QString &text, int convertA0, const AccountInfo &info,
                            const CIdMaskTable &masks)
{
    LanDecoded out;
    if (text.size() < 15) {
        out.fault = QStringLiteral("сообщение короче 15 цифр");
        return out;
    }
    const QString t = converted(text, convertA0);
    const QString A4 = T(t, 1, 4);
    const QString GG = T(t, 11, 12);
    const QString level = LanLevelText(t.at(4));
    try {
        // Read ahead of the branches, so a bad digit in positions 11-12 is a fault for every
        // controller type, even where the number itself is not used.
        const qint64 G = hexval(GG);
        if (info.defCId) {
            if (T(t, 7) == QLatin1String("6"))
                return out;
            // With A4 "1200" and GG "05", an RF controller gets the sum, "1205"; the others get
            // the digits appended, "120005".
            const QString account = info.rf ? hex(hexval(A4) + G, 4) : A4 + GG;
            const auto code = MakeContactIdCode(masks, T(t, 8, 10), T(t, 13, 15), int(hexval(T(t, 7))));
            if (!code)
                fail(QStringLiteral("код Contact ID не составлен"));
            out.event = LanEvent{account.left(6), *code, level, QStringLiteral("0"), 7};
            return out;
        }
        const int ty = info.typeRef;
        const QString T910 = T(t, 9, 10);
        QString account, event = T910;
        if (inRanges(ty, {{30, 30}, {32, 33}, {41, 42}, {71, 72}})) {
            // The number is counted from one here, and 0 is kept as 0: "1200" with "05" gives
            // "1204", with "01" or "00" it gives "1200".
            account = hex(hexval(A4) + (G > 0 ? G - 1 : G), 4);
        } else if (inRanges(ty, {{100, 149}, {300, 319}}) && T(t, 8) == QLatin1String("1")) {
            if (isEF(t.at(11))) {
                // Position 9 is shared: its lowest bit belongs to the account suffix, the bits
                // above it to the event. With "3" and "4" in positions 9 and 10 and "E" in 12,
                // 0x34 & 0x1F gives the suffix "14", and 3 >> 1 gives the event "E1".
                account = A4 + hex((hexval(T(t, 10)) | (hexval(T(t, 9)) << 4)) & 0x1F, 2);
                event = T(t, 12) + hex(hexval(T(t, 9)) >> 1, 1);
            } else {
                account = A4 + QLatin1Char('R') + T(t, 12);
            }
        } else if (inRanges(ty, {{100, 149}, {300, 319}})) {
            account = isEF(t.at(8)) ? A4 + GG : A4 + QLatin1Char('R') + T(t, 12);
        } else if (inRanges(ty, {{200, 249}, {320, 339}})) {
            if (T(t, 12) == QLatin1String("D")) {
                // Positions 9-12 holding "342D" give the suffix "25" (position 11, then position
                // 10 plus one) and the event "D3".
                account = A4 + T(t, 11) + hex(hexval(T(t, 10)) + 1, 1);
                event = QStringLiteral("D") + T(t, 9);
            } else if (T(t, 9) == QLatin1String("3") || T(t, 9) == QLatin1String("4")) {
                account = A4 + GG;
            } else {
                account = A4 + QLatin1Char('R') + T(t, 12);
            }
        } else if (inRanges(ty, {{250, 251}, {560, 561}})) {
            account = A4 + GG;
        } else {
            account = hex(hexval(A4) + G, 4);
        }
        out.event = LanEvent{account.left(6), event, level, GG, 19};
    } catch (const DigitFault &f) {
        out.fault = f.why;
    }
    return out;
}

namespace
{

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isHexDigit(char c)
{
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isPrintable(char c)
{
    return quint8(c) >= 0x20 && quint8(c) <= 0x7E;
}

// Both ends are included and the length is not checked, so the caller must know that `to` lies
// inside the text.
bool allOf(QByteArrayView text, qsizetype from, qsizetype to, bool (*test)(char))
{
    for (qsizetype i = from; i <= to; ++i)
        if (!test(text[i]))
            return false;
    return true;
}

bool digitOrBlank(char c)
{
    return isDigit(c) || c == ' ';
}

bool alnum(char c)
{
    return isDigit(c) || isLetter(c);
}

bool alnumOrBlank(char c)
{
    return alnum(c) || c == ' ';
}

// Indexes count from 0 and run to 19; HasReceiverLineShape checks for 20 characters before calling
// either shape test.
bool pulseShape(QByteArrayView l)
{
    const char qualifier = l[15];
    return l[0] == '1' && allOf(l, 1, 3, isDigit) && allOf(l, 4, 9, digitOrBlank) &&
           allOf(l, 10, 13, alnum) && l[14] == ' ' && isPrintable(qualifier) && qualifier != ' ' &&
           !isDigit(qualifier) && allOf(l, 16, 19, alnumOrBlank);
}

bool contactIdShape(QByteArrayView l)
{
    return l[0] == '5' && allOf(l, 1, 3, isDigit) && l[4] == ' ' && allOf(l, 5, 6, isDigit) &&
           allOf(l, 7, 10, isHexDigit) && isLetter(l[11]) && allOf(l, 12, 19, isHexDigit);
}

} // namespace

bool HasReceiverLineShape(QByteArrayView line)
{
    // `line` is a view passed by value, so dropping the DC4 leaves the caller's bytes unchanged.
    if (line.size() == 21 && line.back() == station::DC4)
        line.chop(1);
    if (line.size() != 20)
        return false;
    return pulseShape(line) || contactIdShape(line);
}

Text35 ReadText35(QByteArrayView text)
{
    if (text.size() != 35 || text.back() != station::DC4 || !allOf(text, 0, 33, isPrintable))
        return Text35::Refused;
    // 35 bytes are 14 and 21, so the tail from index 14 is exactly as long as a record with its
    // DC4.
    const QByteArrayView tail = text.sliced(14);
    const bool tailIsRecord = tail[0] == '1' || tail[0] == '5';
    if (!tailIsRecord)
        return Text35::Text; // nothing but a text can end here
    // Its last 21 bytes could be a record of their own: the shapes decide, and only one may fit.
    const bool wholeShaped = HasReceiverLineShape(text.first(20));
    const bool tailShaped = HasReceiverLineShape(tail);
    if (tailShaped && !wholeShaped)
        return Text35::PieceThenRecord;
    if (wholeShaped && !tailShaped)
        return Text35::Text;
    // Both shapes fit or neither does, so nothing tells the two readings apart.
    return Text35::Refused;
}

// False means the buffer has reached TcpBufferLimit without a DC4, so next() has nothing to take
// from it. The bytes have been added even then.
bool TcpRecordSplitter::append(const QByteArray &bytes)
{
    buffer_.append(bytes);
    return buffer_.size() < TcpBufferLimit || buffer_.contains(station::DC4);
}

// Meant to be called until it returns nothing: each item removes at least one byte, and bytes
// after the last DC4 wait for a later append.
std::optional<TcpRecordSplitter::Item> TcpRecordSplitter::next()
{
    const qsizetype p = buffer_.indexOf(station::DC4);
    if (p < 0)
        return std::nullopt;
    Item item;
    // The index is tested first because first(35) needs 35 bytes in the buffer, which a DC4 at
    // index 34 ensures.
    const Text35 text35 = p == 34 ? ReadText35(QByteArrayView(buffer_).first(35)) : Text35::Refused;
    if (p == 20 || (p == 34 && text35 == Text35::Text)) {
        // 20 characters and DC4, or a text of 35 characters: one record, its first 20 characters.
        item.record = true;
        // The DC4 is left out of the record, and the 14 further characters of a 35-byte text are
        // dropped with it.
        item.bytes = buffer_.left(20);
        buffer_.remove(0, p + 1);
    } else if (p == 34 && text35 == Text35::Refused) {
        item.bytes = buffer_.left(35);
        buffer_.remove(0, 35);
    } else if (p > 20) {
        // Noise, then (possibly) a record ending at this DC4.
        item.bytes = buffer_.left(p - 20);
        // The DC4 stays, now at index 20, so the next call returns what precedes it as a record.
        // With p = 25, 5 bytes go out first; a PieceThenRecord, with p = 34, gives up 14 in the
        // same way.
        buffer_.remove(0, p - 20);
    } else {
        // Too short for a record: everything up to and with the DC4.
        item.bytes = buffer_.left(p + 1);
        buffer_.remove(0, p + 1);
    }
    return item;
}

} // namespace halvorne::lan
