/*
 * Turns fixed-width receiver lines into events and checks Contact ID digit sums. A line is first
 * reduced to 20 printable characters, then cut into fields by position, and only then are codes
 * and accounts converted; a line that fails a step yields no value. Pulse lines have a serial and
 * a text decoder that differ in their conversions, while Contact ID fields also need the
 * controller's settings and the mask table. The functions keep no state, so calls do not depend on
 * each other.
 */
#include "common/ContactId.h"

#include "common/ControlBytes.h"

#include <algorithm>

namespace
{

constexpr int kLineLength = 20;

// The 20 characters of a receiver line, or nothing for a bad line.
std::optional<QString> lineText(QByteArrayView line)
{
    // A single DC4 after the 20 characters is dropped; 21 bytes with another ending are refused by
    // the length test below.
    if (line.size() == kLineLength + 1 && line.at(kLineLength) == station::DC4)
        line = line.first(kLineLength);
    if (line.size() != kLineLength)
        return std::nullopt;
    QString text;
    text.reserve(kLineLength);
    for (char c : line) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed.
        const quint8 b = quint8(c);
        if (b < 0x20 || b > 0x7E)
            return std::nullopt;
        text.append(QChar(b));
    }
    return text;
}

std::optional<QString> lineText(QStringView line)
{
    QByteArray bytes;
    bytes.reserve(line.size());
    for (QChar c : line) {
        // Tested before narrowing, which would otherwise turn U+0431 into 0x31, the digit 1.
        // Control characters are left to the byte version, which must still see a closing DC4.
        if (c.unicode() > 0x7E)
            return std::nullopt;
        bytes.append(char(c.unicode()));
    }
    return lineText(QByteArrayView(bytes));
}

// Positions counted from 1, as the line formats give them.
QString field(const QString &text, int from, int to)
{
    // Both ends are included: positions 11 to 14 become mid(10, 4).
    return text.mid(from - 1, to - from + 1);
}

int hexDigitValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

// The text "1A" gives 26. Length is not limited here: 15 digits fit in a qint64, longer texts may
// overflow.
std::optional<qint64> hexValue(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        const int d = hexDigitValue(c);
        if (d < 0)
            return std::nullopt;
        value = value * 16 + d;
    }
    return value;
}

QChar aAsZero(QChar c)
{
    return c == QLatin1Char('A') ? QLatin1Char('0') : c;
}

std::optional<PulseLineFields> splitPulse(const std::optional<QString> &text)
{
    // Indexing is within bounds because lineText() returns exactly 20 characters or nothing.
    if (!text || text->at(0) != QLatin1Char('1'))
        return std::nullopt;
    PulseLineFields f;
    f.receiver = field(*text, 2, 3);
    f.line = field(*text, 4, 4);
    f.account = field(*text, 11, 14);
    f.qualifier = field(*text, 16, 16);
    f.group = field(*text, 17, 17);
    // Trimming leaves a code padded with a blank at two characters, the length decodePulseText()
    // tests for.
    f.eventCode = field(*text, 18, 20).trimmed();
    f.linkTest = text->at(15) == QLatin1Char('@');
    return f;
}

ReceiverLineEvent pulseEvent(const PulseLineFields &f)
{
    ReceiverLineEvent e;
    e.receiver = f.receiver;
    e.line = f.line;
    e.account = f.account;
    e.eventCode = f.eventCode;
    e.qualifier = f.qualifier;
    e.classCode = QStringLiteral("---");
    e.group = f.group;
    e.lineType = 3;
    return e;
}

std::optional<ReceiverLineEvent> decodePulseText(const std::optional<PulseLineFields> &f)
{
    if (!f || f->linkTest)
        return std::nullopt;
    ReceiverLineEvent e = pulseEvent(*f);
    // Only two-character codes are changed: "1A" becomes "10", while a three-character code keeps
    // its A.
    if (e.eventCode.size() == 2)
        e.eventCode.replace(QLatin1Char('A'), QLatin1Char('0'));
    return e;
}

std::optional<ContactIdLineFields> splitContactId(const std::optional<QString> &text)
{
    // Position 1 must hold 5 and position 7 must hold 8.
    if (!text || text->at(0) != QLatin1Char('5') || text->at(6) != QLatin1Char('8'))
        return std::nullopt;
    ContactIdLineFields f;
    f.receiver = field(*text, 2, 3);
    f.line = field(*text, 4, 4);
    f.account = field(*text, 8, 11);
    f.qualifier = field(*text, 12, 12);
    f.qualifierCode = ContactIdQualifierCode(text->at(11));
    f.classCode = field(*text, 13, 15);
    f.group = field(*text, 16, 17);
    // Only the group is converted at this stage, so "A1" becomes "01"; account, class and event
    // keep their A.
    f.group.replace(QLatin1Char('A'), QLatin1Char('0'));
    f.eventCode = field(*text, 18, 20);
    return f;
}

} // namespace

int ContactIdQualifierCode(QChar qualifier)
{
    switch (qualifier.unicode()) {
    case 'E':
        return kCIdQualifierEvent;
    case 'R':
        return kCIdQualifierRestore;
    case 'P':
        return kCIdQualifierStatus;
    default:
        return 0;
    }
}

// Joins the class digits kept by the mask row, the qualifier letter and the event digits kept by
// the same row. With all six flags set, class "130", qualifier E and event "001" give "130E001".
// Texts of another length, or a first class digit that is not hexadecimal, give nothing; the other
// digits are not checked.
std::optional<QString> MakeContactIdCode(const CIdMaskTable &masks, QStringView classDigits,
                                         QStringView eventDigits, int qualifierCode)
{
    if (classDigits.size() != 3 || eventDigits.size() != 3)
        return std::nullopt;
    int first = hexDigitValue(classDigits[0]);
    if (first < 0)
        return std::nullopt;
    QString cls = classDigits.toString();
    // A first digit from 7 to F counts as class 1 and is also written as 1, so "A31" becomes
    // "131".
    if (first > 6) {
        cls[0] = QLatin1Char('1');
        first = 1;
    }
    // Class 0 shares the row of class 1 but keeps its own digit 0 in the code.
    const CIdMaskRow &row = masks[(first >= 1 && first <= 6) ? first - 1 : 0];

    QString code;
    for (int i = 0; i < 3; ++i) {
        if (row[CIdC1 + i])
            code.append(aAsZero(cls[i]));
    }
    switch (qualifierCode) {
    case kCIdQualifierEvent:
        code.append(QLatin1Char('E'));
        break;
    case kCIdQualifierRestore:
        code.append(QLatin1Char('R'));
        break;
    case kCIdQualifierStatus:
        code.append(QLatin1Char('P'));
        break;
    default:
        break;
    }
    for (int i = 0; i < 3; ++i) {
        if (row[CIdE1 + i])
            code.append(aAsZero(eventDigits[i]));
    }
    return code;
}

bool CheckContactIdSum(QByteArrayView digits, int count)
{
    // A count beyond the data is cut to its size, and a negative one becomes 0, which the check
    // refuses as empty.
    return CheckContactIdSum(digits.first(std::clamp<qsizetype>(count, 0, digits.size())));
}

// Expects digit values 0 to 15, not characters: the character "1" is 49 and fails. A zero counts
// as 10, so the values 1, 4, 0 add up to 15, or 0x0F, and pass.
bool CheckContactIdSum(QByteArrayView digits)
{
    const qsizetype n = digits.size();
    if (n <= 0)
        return false;
    unsigned sum = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const quint8 v = quint8(digits[i]);
        if (v > 15)
            return false;
        sum += v == 0 ? 10 : v;
    }
    sum &= 0xFF;
    // The two hex digits of the sum add up to 15 just for the multiples of 15 from 15 to 240; 30
    // is 0x1E, and 1 + 14 = 15.
    return (sum >> 4) + (sum & 0x0F) == 15;
}

// Replaces every matching character in the chosen direction; another mode returns the account
// unchanged.
QString ConvertAccountA0(QStringView account, int convertA0)
{
    QString out = account.toString();
    if (convertA0 == ConvertAToZero)
        out.replace(QLatin1Char('A'), QLatin1Char('0'));
    else if (convertA0 == ConvertZeroToA)
        out.replace(QLatin1Char('0'), QLatin1Char('A'));
    return out;
}

std::optional<PulseLineFields> SplitPulseLine(QByteArrayView line)
{
    return splitPulse(lineText(line));
}

std::optional<PulseLineFields> SplitPulseLine(QStringView line)
{
    return splitPulse(lineText(line));
}

std::optional<ReceiverLineEvent> DecodePulseSerialLine(QByteArrayView line, int convertA0)
{
    const std::optional<PulseLineFields> f = SplitPulseLine(line);
    if (!f || f->linkTest)
        return std::nullopt;
    ReceiverLineEvent e = pulseEvent(*f);
    e.account = ConvertAccountA0(f->account, convertA0);
    // Tested after the conversion, so "0A00" also ends as "SG" when A is turned into zero. Unlike
    // the text decoder, this one leaves an A in the event code.
    if (e.account == QLatin1String("0000") || e.account == QLatin1String("AAAA"))
        e.account = QStringLiteral("SG");
    return e;
}

std::optional<ReceiverLineEvent> DecodePulseTextLine(QByteArrayView line)
{
    return decodePulseText(SplitPulseLine(line));
}

std::optional<ReceiverLineEvent> DecodePulseTextLine(QStringView line)
{
    return decodePulseText(SplitPulseLine(line));
}

std::optional<ContactIdLineFields> SplitContactIdLine(QByteArrayView line)
{
    return splitContactId(lineText(line));
}

std::optional<ContactIdLineFields> SplitContactIdLine(QStringView line)
{
    return splitContactId(lineText(line));
}

// With defCId the code comes from the masks and the group enters the account; without it the code
// is the last two class digits, "130" giving "30", and the account stays as received.
std::optional<ReceiverLineEvent> ContactIdLineEvent(const ContactIdLineFields &fields,
                                                    const ContactIdController &controller,
                                                    const CIdMaskTable &masks)
{
    ReceiverLineEvent e;
    e.receiver = fields.receiver;
    e.line = fields.line;
    e.qualifier = fields.qualifier;
    e.classCode = QStringLiteral("---");
    e.group = fields.group;
    e.lineType = 3;
    if (controller.defCId) {
        const std::optional<QString> code =
            MakeContactIdCode(masks, fields.classCode, fields.eventCode, fields.qualifierCode);
        if (!code)
            return std::nullopt;
        e.eventCode = *code;
        if (controller.rf) {
            const std::optional<qint64> account = hexValue(fields.account);
            const std::optional<qint64> group = hexValue(fields.group);
            if (!account || !group)
                return std::nullopt;
            // Account and group are added as hexadecimal numbers: "1234" and "01" give "1235",
            // where the branch below gives "123401". Four digits are a minimum, so "FFFF" plus
            // "01" gives "10000".
            e.account = QStringLiteral("%1").arg(*account + *group, 4, 16, QLatin1Char('0')).toUpper();
        } else {
            e.account = fields.account + fields.group;
        }
    } else {
        e.eventCode = fields.classCode.mid(1, 2);
        e.account = fields.account;
    }
    return e;
}
