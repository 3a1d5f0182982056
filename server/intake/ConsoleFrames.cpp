/*
 * Turns the raw bytes of a serial line into a checked frame, and the digits of a frame into an
 * account, an event code and a class text. ParseFrame comes first; CallerNumber and the decoders
 * then read the data bytes of its result. Each decoder hands its rule to run() as a lambda, and a
 * helper that meets an unreadable digit throws DigitFault, which run() turns into a fault text. A
 * rule therefore ends in an event, a fault, or neither. No state is kept here between calls.
 */
#include "server/intake/ConsoleFrames.h"

#include "common/Crc16.h"

#include <functional>
#include <initializer_list>
#include <utility>

namespace halvorne::usp
{

namespace
{

// A digit rule could not read what it needs: the message raises no event.
struct DigitFault {
    QString why;
};

// Ends the running rule at once, however deep the helper calls are. Use it only below run(), the
// one place here that catches DigitFault.
[[noreturn]] void fail(const QString &why)
{
    throw DigitFault{why};
}

qint64 hexval(QStringView text)
{
    const auto v = HexValue(text);
    if (!v)
        fail(QStringLiteral("\"%1\" не шестнадцатеричное число").arg(text.toString()));
    return *v;
}

QString hex(qint64 value, int width = 1)
{
    // Sums with a subtracted offset can fall below zero: type 501 of DecodeDtmfCall with account
    // 0005 and digits 03 gives 5 + 3 - 15 = -7. No account can be written from that, so it is a
    // fault.
    if (value < 0)
        fail(QStringLiteral("отрицательное значение %1").arg(value));
    return HexText(value, width);
}

bool inRanges(int v, std::initializer_list<std::pair<int, int>> ranges)
{
    for (const auto &[lo, hi] : ranges)
        if (v >= lo && v <= hi)
            return true;
    return false;
}

// d<i> as a hex digit, a fault when it is no digit.
QChar digit(const Frame &f, int i)
{
    if (i < 1 || i > f.n())
        fail(QStringLiteral("нет цифры d%1").arg(i));
    const auto c = DigitChar(f.d(i));
    if (!c)
        fail(QStringLiteral("байт d%1 = %2 не цифра").arg(i).arg(f.d(i)));
    return *c;
}

// Characters of a text counted from 1, a fault beyond its end.
QChar at(const QString &s, int i)
{
    if (i < 1 || i > s.size())
        fail(QStringLiteral("нет позиции %1 в \"%2\"").arg(i).arg(s));
    return s.at(i - 1);
}

QString range(const QString &s, int from, int to)
{
    if (from < 1 || to > s.size() || from > to)
        fail(QStringLiteral("нет позиций %1..%2 в \"%3\"").arg(from).arg(to).arg(s));
    return s.mid(from - 1, to - from + 1);
}

// `s` without the characters from..to (counted from 1).
QString less(const QString &s, int from, int to)
{
    // Called for its bounds check alone; the returned text is dropped. Without it, remove() would
    // quietly accept a range that runs past the end.
    range(s, from, to);
    QString out = s;
    out.remove(from - 1, to - from + 1);
    return out;
}

bool isEF(QChar c)
{
    return c == QLatin1Char('E') || c == QLatin1Char('F');
}

bool is34(QChar c)
{
    return c == QLatin1Char('3') || c == QLatin1Char('4');
}

PanelEvent ev(const QString &account, const QString &event, const QString &classCode)
{
    return PanelEvent{account, event, classCode};
}

Decoded run(const std::function<std::optional<PanelEvent>()> &rule)
{
    Decoded out;
    try {
        out.event = rule();
        // An account leaves here with at most six characters. The last rule of DecodeDtmfCall
        // returns the panel's account whole, so one of eight characters loses its last two.
        if (out.event)
            out.event->account = out.event->account.left(6);
    } catch (const DigitFault &f) {
        out.fault = f.why;
    }
    return out;
}

} // namespace

QString HexText(qint64 value, int width)
{
    return QStringLiteral("%1").arg(value, width, 16, QLatin1Char('0')).toUpper();
}

std::optional<qint64> HexValue(QStringView text)
{
    // Fifteen hex digits are 60 bits, so the value stays a positive qint64; a sixteenth digit
    // could reach the sign bit.
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    qint64 v = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        int d = -1;
        if (u >= '0' && u <= '9')
            d = u - '0';
        else if (u >= 'A' && u <= 'F')
            d = u - 'A' + 10;
        else if (u >= 'a' && u <= 'f')
            d = u - 'a' + 10;
        if (d < 0)
            return std::nullopt;
        v = v * 16 + d;
    }
    return v;
}

std::optional<Frame> ParseFrame(QByteArrayView bytes, QString *why)
{
    auto refuse = [why](const QString &text) -> std::optional<Frame> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (bytes.size() < MinFrameSize)
        return refuse(QStringLiteral("кадр короче %1 байт (%2)").arg(MinFrameSize).arg(bytes.size()));
    if (bytes.size() > MaxFrameSize)
        return refuse(QStringLiteral("кадр длиннее %1 байт").arg(MaxFrameSize));
    if (Crc16(bytes) != 0)
        return refuse(QStringLiteral("контрольная сумма кадра неверна"));
    // The size check above guarantees that byte 5 exists. The count must fit exactly: 11 data
    // bytes need a frame of 19, so a match also keeps sliced() below in bounds.
    const int n = quint8(bytes.at(5));
    if (n != bytes.size() - MinFrameSize)
        return refuse(
            QStringLiteral("число данных %1 не соответствует длине кадра %2").arg(n).arg(bytes.size()));
    Frame f;
    f.bytes = bytes.toByteArray();
    f.address = quint8(bytes.at(1));
    f.cls = quint8(bytes.at(2));
    f.sequence = quint8(bytes.at(3));
    // Only the low five bits select the kind: 0x51 and 0x11 both give 17.
    f.kind = quint8(bytes.at(4)) & 0x1F;
    f.data = bytes.sliced(6, n).toByteArray();
    if (why)
        why->clear();
    return f;
}

QByteArray BuildReply(quint8 address, quint8 data, quint8 code)
{
    // On the wire code comes before data, the reverse of the parameter order. Both are quint8, so
    // swapped arguments would compile unnoticed.
    QByteArray r;
    r.append(char(address));
    r.append(char(0xFE));
    r.append(char(code));
    r.append(char(data));
    appendCrc16(r);
    return r;
}

QString ByteToHexStr(quint8 b)
{
    return HexText(b, 2);
}

// The result has to stay within 0..15, because kindRegistration puts it into the low half of a
// byte whose high half carries the sequence. No type number stands in two lists, so the order of
// the tests does not matter.
int ProtocolClass(int t)
{
    if (inRanges(t, {{70, 79}}))
        return 1;
    if (inRanges(t, {{80, 89}, {523, 524}}))
        return 2;
    if (inRanges(t, {{24, 24},
                     {27, 27},
                     {31, 31},
                     {40, 40},
                     {50, 50},
                     {54, 55},
                     {100, 100},
                     {102, 102},
                     {200, 200},
                     {300, 329},
                     {520, 522},
                     {540, 540},
                     {550, 550},
                     {562, 562}}))
        return 4;
    if (inRanges(t, {{530, 530}, {560, 560}}))
        return 5;
    if (inRanges(t, {{29, 30}, {33, 33}, {45, 46}, {53, 53}}))
        return 10;
    if (inRanges(t, {{20, 20}, {41, 42}, {48, 49}, {90, 90}}))
        return 13;
    if (inRanges(t, {{43, 44}}))
        return 14;
    if (inRanges(t, {{150, 199}}))
        return 15;
    if (inRanges(t, {{101, 101}, {103, 103}, {201, 201}, {250, 250}, {330, 330}, {500, 509}, {561, 561}}))
        return 0;
    return 3; // 26, 35, 36 and every type not listed
}

QString ContactIdLevelText(int d)
{
    switch (d) {
    case 1:
        return QStringLiteral("---");
    case 3:
        return QStringLiteral("-62");
    case 5:
        return QStringLiteral("-70");
    case 7:
        return QStringLiteral("-78");
    case 9:
        return QStringLiteral("-86");
    case 11:
        return QStringLiteral("-94");
    case 13:
        return QStringLiteral("-102");
    case 15:
        return QStringLiteral("-114");
    default:
        return QString();
    }
}

QString GsmLevelText(int v)
{
    if (v == 0)
        return QStringLiteral("Сеть?");
    if (v == 255)
        return QStringLiteral("Поиск");
    return QStringLiteral("- ") + HexText(v, 2) + QLatin1Char('0');
}

QString DeviceAccount(int com, int convertA0)
{
    // COM 3 gives "0030", or "AA3A" with the conversion. The COM number is not cut to one digit,
    // so 16 gives the five characters "00100".
    const QString c = HexText(com, 1);
    return convertA0 == ConvertZeroToA ? QStringLiteral("AA") + c + QLatin1Char('A')
                                       : QStringLiteral("00") + c + QLatin1Char('0');
}

QString ModuleAccount(int com, int module, int convertA0)
{
    const QString c = HexText(com, 1) + HexText(module, 1);
    return (convertA0 == ConvertZeroToA ? QStringLiteral("AA") : QStringLiteral("00")) + c;
}

std::optional<QChar> DigitChar(int value)
{
    if (value < 0 || value > 15)
        return std::nullopt;
    return QLatin1Char("0123456789ABCDEF"[value]);
}

std::optional<QString> PanelAccountDigits(const Frame &frame, int convertA0)
{
    if (frame.n() < 4)
        return std::nullopt;
    QString out;
    for (int i = 1; i <= 4; ++i) {
        const int v = frame.d(i);
        auto c = DigitChar(v);
        if (!c)
            return std::nullopt;
        // The digits 10, 1, 2, 3 read "A123" without conversion and "0123" with A to 0; the digits
        // 0, 1, 2, 3 read "A123" with 0 to A.
        if (convertA0 == ConvertAToZero && v == 10)
            c = QLatin1Char('0');
        else if (convertA0 == ConvertZeroToA && v == 0)
            c = QLatin1Char('A');
        out.append(*c);
    }
    return out;
}

std::optional<Caller> CallerNumber(const Frame &frame)
{
    if (frame.n() < 11)
        return std::nullopt;
    const QByteArray raw = frame.data.mid(2, 9);
    Caller c;
    bool digits = true;
    for (char ch : raw)
        digits = digits && ch >= '0' && ch <= '9';
    if (digits) {
        c.text = QString::fromLatin1(raw);
        // Nine digits always fit a qint64. "000000000" keeps its text but leaves number at -1, so
        // it matches no panel.
        const qint64 v = raw.toLongLong();
        if (v > 0)
            c.number = v;
    } else {
        for (char ch : raw) {
            const quint8 b = quint8(ch);
            // Unprintable bytes are written as hex in angle brackets. The opening bracket is
            // escaped too, as 3C, so one in the result always starts an escape.
            c.text += (b >= 0x20 && b <= 0x7E && b != '<')
                          ? QString(QLatin1Char(char(b)))
                          : QStringLiteral("<%1>").arg(b, 2, 16, QLatin1Char('0')).toUpper();
        }
    }
    return c;
}

ContactIdCheck CheckContactIdFrame(const Frame &f)
{
    ContactIdCheck out;
    // The sum is tested before the format, so a frame that fails both is answered with the sum
    // code.
    if (!CheckContactIdSum(QByteArrayView(f.data))) {
        out.failCode = ReplyCidSum;
        return out;
    }
    if (f.n() == 16 && (f.d(5) & 1) == 1 && f.d(6) == 8) {
        out.format = ContactIdFormat::Long;
    } else if (f.n() == 9 && f.d(5) == 2 && f.d(6) == 7) {
        out.format = ContactIdFormat::Short;
    } else {
        out.failCode = ReplyCidFormat;
    }
    return out;
}

// The account starts from d1..d4 of the message, and three layouts are tried in order: the short
// format, a panel with defCId, and the panel's typeRef. A panel that was not found arrives with
// typeRef 0 and reaches the last rule, which adds the group to the account.
Decoded DecodeContactIdFrame(const Frame &f, ContactIdFormat format, const PanelInfo &panel, int convertA0,
                             const CIdMaskTable &masks)
{
    return run([&]() -> std::optional<PanelEvent> {
        const auto a4 = PanelAccountDigits(f, convertA0);
        if (!a4)
            fail(QStringLiteral("номер ППК не из цифр"));
        const QString A4 = *a4;
        if (format == ContactIdFormat::Short)
            return ev(A4, QString(digit(f, 7)) + digit(f, 8), QStringLiteral("---"));

        const QString level = ContactIdLevelText(f.d(5));
        // In the group digits a 10 stands for 0, so d11 = 10 and d12 = 5 give "05". digit() runs
        // before the comparison so that a byte above 15 still faults.
        auto groupDigit = [&](int i) {
            const QChar c = digit(f, i);
            return f.d(i) == 10 ? QLatin1Char('0') : c;
        };
        const QString GG = QString(groupDigit(11)) + groupDigit(12);
        const qint64 G = hexval(GG);
        if (panel.defCId) {
            // Neither event nor fault: kindContactId answers such a message as accepted and stores
            // nothing.
            if (f.d(7) == 6)
                return std::nullopt;
            const QString EEE = QString(digit(f, 8)) + digit(f, 9) + digit(f, 10);
            const QString CCC = QString(digit(f, 13)) + digit(f, 14) + digit(f, 15);
            // For account "1234" and group "05" the result is the sum "1239" with rf, otherwise
            // the joined text "123405".
            const QString account = panel.rf ? hex(hexval(A4) + G, 4) : A4 + GG;
            const auto code = MakeContactIdCode(masks, EEE, CCC, f.d(7));
            if (!code)
                fail(QStringLiteral("код Contact ID не составлен из %1 %2").arg(EEE, CCC));
            return ev(account, *code, level);
        }
        const QString EE = QString(digit(f, 9)) + digit(f, 10);
        const QChar E1 = EE.at(0);
        const int t = panel.typeRef;
        const int d12 = f.d(12);
        const QString restore = A4 + QLatin1Char('R') + (d12 == 10 ? QLatin1Char('0') : digit(f, 12));
        if (inRanges(t, {{2, 17}, {25, 25}, {30, 30}, {32, 33}, {38, 38}, {41, 42}, {71, 72}}))
            return ev(A4, EE, level);
        if (inRanges(t, {{100, 149}, {300, 319}})) {
            if (isEF(E1))
                return ev(A4 + digit(f, 11) + digit(f, 12), EE, level);
            return ev(restore, EE, level);
        }
        if (inRanges(t, {{200, 249}, {320, 339}})) {
            // With account "1234" and d9..d12 = 4, 3, 1, 13 the account becomes "123414", ending
            // in d10 plus one, and the event is "D4".
            if (d12 == 13)
                return ev(A4 + digit(f, 11) + hex(hexval(QString(digit(f, 10))) + 1),
                          QStringLiteral("D") + digit(f, 9), level);
            if (is34(E1))
                return ev(A4 + digit(f, 11) + digit(f, 12), EE, level);
            return ev(restore, EE, level);
        }
        if (inRanges(t, {{250, 251}, {560, 562}}))
            return ev(A4 + hex(G, 2), EE, level);
        return ev(hex(hexval(A4) + G, 4), EE, level);
    });
}

// Splits the digit text D between account and event: depending on the type, some digits are added
// to the panel's account, appended to it or put in place of its last one, and the rest is the
// event. A type without a rule takes the account as stored and the whole of D as the event.
Decoded DecodeDtmfCall(const Frame &f, const PanelInfo &panel, int com, int convertA0)
{
    return run([&]() -> std::optional<PanelEvent> {
        const QString A = panel.account;
        const QString A4 = A.left(4);
        QString D;
        // The digits arrive last first: d12..d14 = 5, 3, 1 give D = "135". A call without digits
        // leaves D empty, and a rule that asks for a position then faults in at().
        for (int i = f.n(); i >= 12; --i)
            D.append(digit(f, i));
        // Used as the least width of a sum, so "0012" plus 3 stays "0015" and does not shrink to
        // "15".
        const int lenA = int(A.size());
        const QString cls = QStringLiteral("---");
        auto hv = [](const QString &s) { return hexval(s); };
        auto D1 = [&](int i) { return QString(at(D, i)); };
        const int t = panel.typeRef;
        if (t == 20)
            return ev(ModuleAccount(com, f.address, convertA0), D, cls);
        // D = "6B5" on account "1000": 6 * 4 plus the top two bits of B, which are 2, makes 26, so
        // the account is "101A". B5 cut to six bits leaves the event "35".
        if (t == 24)
            return ev(hex(hv(A) + (hv(D1(1)) & 7) * 4 + ((hv(D1(2)) >> 2) & 3), lenA),
                      hex(hv(less(D, 1, 1)) & 0x3F, 2), cls);
        if (inRanges(t, {{27, 27}, {31, 31}, {50, 50}, {54, 55}, {80, 89}, {522, 524}}))
            return ev(hex(hv(A) + hv(D1(1)), lenA), less(D, 1, 1), cls);
        // D = "12345" adds 0x12 to the account and gives the event "0345". Type 540 below swaps
        // the two digits and adds 0x21.
        if (t == 40)
            return ev(hex(hv(A4) + ((hv(D1(1)) * 16) & 0xFF) + hv(D1(2)), 4),
                      QStringLiteral("0") + less(D, 1, 2), cls);
        if (t == 43 || t == 44)
            return ev(hex(hv(A) + hv(D1(3)), lenA), less(D, 3, 3), cls);
        if (t == 100 || t == 102) {
            if (!isEF(at(D, 1)))
                return ev(A4 + QLatin1Char('R') + at(D, 1), less(D, 1, 1), cls);
            // For account "1234" and D = "E51" the low bit of 5 joins the 1 as 0x11 and its other
            // bits give 2, so the account is "123411" and the event "E2".
            return ev(A4 + hex((hv(D1(3)) | (hv(D1(2)) << 4)) & 0x1F, 2), D1(1) + hex(hv(D1(2)) >> 1, 1),
                      cls);
        }
        if (inRanges(t, {{101, 101}, {103, 103}, {300, 349}})) {
            const QString B = hex(hv(A4) + hv(D1(1)), 4);
            if (!isEF(at(D, 2)))
                return ev(B + QLatin1Char('R') + at(D, 2), less(D, 1, 2), cls);
            return ev(B + hex((hv(D1(4)) | (hv(D1(3)) << 4)) & 0x1F, 2), D1(2) + hex(hv(D1(3)) >> 1, 1), cls);
        }
        if (t == 200) {
            // D = "D12" gives the account suffix "03", the third digit plus one, and the event
            // "D1".
            if (at(D, 1) == QLatin1Char('D'))
                return ev(A4 + QLatin1Char('0') + hex(hv(D1(3)) + 1, 1), less(D, 3, 3), cls);
            if (is34(at(D, 2)))
                return ev(A4 + QLatin1Char('0') + at(D, 1), less(D, 1, 1), cls);
            return ev(A4 + QLatin1Char('R') + at(D, 1), less(D, 1, 1), cls);
        }
        if (t == 201) {
            if (at(D, 1) == QLatin1Char('D'))
                return ev(A4 + QLatin1Char('0') + hex(hv(D1(4)) + 1, 1), less(D, 3, 4), cls);
            if (is34(at(D, 3)))
                return ev(A4 + QLatin1Char('0') + at(D, 2), less(D, 1, 2), cls);
            return ev(A4 + QLatin1Char('R') + at(D, 2), less(D, 1, 2), cls);
        }
        if (t == 250 || t == 560 || t == 561)
            return ev(A4 + range(D, 1, 2), less(D, 1, 2), cls);
        if (t == 500)
            return ev(hex(hv(A4) + hv(range(D, 1, 2)), 4), less(D, 1, 2), cls);
        // The offset makes the digits "0F" stand for the account itself and "10" for the next one;
        // smaller numbers lie below it. Types 502 and 530 count the same way from "1F".
        if (t == 501)
            return ev(hex(hv(A4) + hv(range(D, 1, 2)) - 15, 4), less(D, 1, 2), cls);
        if (t == 502 || t == 530)
            return ev(hex(hv(A4) + hv(range(D, 1, 2)) - 31, 4), less(D, 1, 2), cls);
        if (t == 520 || t == 521) {
            QString acc = A4;
            if (acc.size() < 4)
                fail(QStringLiteral("номер ППК \"%1\" короче 4 знаков").arg(A));
            // Only the fourth character changes, hence the length test above. Account "1234" with
            // D = "73" gives "1237" and the event "3".
            acc[3] = at(D, 1);
            return ev(acc, less(D, 1, 1), cls);
        }
        if (t == 540)
            return ev(hex(hv(A4) + ((hv(D1(2)) * 16) & 0xFF) + hv(D1(1)), 4),
                      QStringLiteral("0") + less(D, 1, 2), cls);
        if (t == 562) {
            if (at(D, 1) == QLatin1Char('F'))
                return ev(A4 + QStringLiteral("FF"), less(D, 1, 1), cls);
            return ev(A4 + QLatin1Char('0') + at(D, 1), less(D, 1, 1), cls);
        }
        return ev(A, D, cls);
    });
}

Decoded DecodeShortDtmf(const Frame &f, int convertA0)
{
    return run([&]() -> std::optional<PanelEvent> {
        const auto a4 = PanelAccountDigits(f, convertA0);
        if (!a4 || f.n() < 5)
            fail(QStringLiteral("короткое DTMF-сообщение без номера или кода"));
        // These digits are taken in the order received, not reversed as in DecodeDtmfCall.
        QString event;
        for (int i = 5; i <= f.n(); ++i)
            event.append(digit(f, i));
        return ev(*a4, event, QStringLiteral("---"));
    });
}

} // namespace halvorne::usp
