// The console-interface frames without a line: the frame check, the reply, the protocol classes, and
// the account and event of every panel-type rule of the Contact ID and DTMF messages.
#include "ConsoleFrameBuilder.h"

#include "server/intake/ConsoleFrames.h"

#include <gtest/gtest.h>

using namespace halvorne;
using namespace halvorne::usp;
using namespace usptest;

namespace
{

// Checks the decoding of console-interface frames with no device attached: bytes from the frame
// helpers go through ParseFrame, and the resulting Frame is handed to the check, caller and decode
// functions. Data bytes are counted from d1, the first one after the six header bytes. Most tests
// are tables of input and expected outcome, where a decoded message is reduced to one string,
// account|event|class, or to the word fault or none. The mask table built here is true in every
// cell, so the Contact ID cases all run with the same open mask.
CIdMaskTable allDigits()
{
    CIdMaskTable t{};
    for (auto &row : t)
        row.fill(true);
    return t;
}

// For frames that are meant to be valid. It uses EXPECT because ASSERT cannot be used in a
// function that returns a value, and returns an empty Frame on failure so that an empty optional
// is never dereferenced.
Frame parsed(const QByteArray &bytes)
{
    QString why;
    const auto f = ParseFrame(QByteArrayView(bytes), &why);
    EXPECT_TRUE(f) << why.toStdString();
    return f ? *f : Frame{};
}

// A fault is tested first, so it hides an event that might also be set. "none" means that the
// message was understood as carrying no event, which is not an error.
std::string show(const Decoded &d)
{
    if (!d.fault.isEmpty())
        return "fault";
    if (!d.event)
        return "none";
    return (d.event->account + "|" + d.event->event + "|" + d.event->classCode).toStdString();
}

} // namespace

TEST(ConsoleFrames, FrameCheckTakesOnlyBoundedFramesWithTheirCrcAndCount)
{
    const QByteArray good = frame(2, 1, 3, 5, bytes({1, 2, 3}));
    QByteArray badCrc = good;
    // Byte 7 is the second data byte; flipping one bit there leaves the length and the count
    // correct, so only the CRC can reject the frame.
    badCrc[7] = char(badCrc[7] ^ 0x40);
    // Cuts off the two CRC bytes, changes the count and adds a new CRC. The CRC is then right, and
    // only the wrong count can cause the rejection.
    QByteArray wrongCount = good.left(good.size() - 2);
    wrongCount[5] = char(2); // claims 2 data bytes, holds 3
    appendCrc16(wrongCount);
    // A frame is 6 header bytes, n data bytes and 2 CRC bytes. The shortest is thus 8 bytes with
    // no data, and 38 data bytes give 46, the longest accepted; 39 give 47 and are refused.
    struct Case {
        const char *name;
        QByteArray bytes;
        bool ok;
    } cases[] = {
        {"good", good, true},
        {"no data", frame(2, 1, 3, 5, QByteArray()), true},
        {"bad crc", badCrc, false},
        {"7 bytes", good.left(7), false},
        {"empty", QByteArray(), false},
        {"47 bytes", frame(2, 1, 3, 5, QByteArray(39, '\x01')), false},
        {"46 bytes", frame(2, 1, 3, 5, QByteArray(38, '\x01')), true},
        {"f6 not the length", wrongCount, false},
    };
    for (const Case &c : cases) {
        QString why;
        const auto f = ParseFrame(QByteArrayView(c.bytes), &why);
        EXPECT_EQ(bool(f), c.ok) << c.name;
        // The reason must be filled in exactly when the frame is refused.
        EXPECT_EQ(why.isEmpty(), c.ok) << c.name;
    }
    const Frame f = parsed(frame(7, 1, 0xA3, 0xE5, bytes({9, 8})));
    EXPECT_EQ(f.address, 7);
    // 0xE5 is 1110 0101 in binary; its low five bits are 00101, which is 5. The sequence byte 0xA3
    // is kept whole.
    EXPECT_EQ(f.kind, 5); // the low five bits
    EXPECT_EQ(f.sequence, 0xA3);
    EXPECT_EQ(f.data, bytes({9, 8}));
}

TEST(ConsoleFrames, ReplyCarriesItsCrcHighByteFirst)
{
    const QByteArray r = BuildReply(0x05, 0x30, ReplyAccepted);
    ASSERT_EQ(r.size(), 6);
    EXPECT_EQ(r.left(4), bytes({0x05, 0xFE, 0x11, 0x30}));
    // Running the CRC over a message together with its own CRC, high byte first, gives 0. Swapped
    // CRC bytes would break this.
    EXPECT_EQ(Crc16(r), 0);
    const quint16 crc = Crc16(r.left(4));
    EXPECT_EQ(quint8(r[4]), crc >> 8);
    EXPECT_EQ(quint8(r[5]), crc & 0xFF);
    EXPECT_EQ(ByteToHexStr(0x0A), QStringLiteral("0A"));
    EXPECT_EQ(ByteToHexStr(0xF0), QStringLiteral("F0"));
}

TEST(ConsoleFrames, ProtocolClassOfEveryListedPanelType)
{
    // Neighbouring types can belong to different classes, so ranges must not be widened
    // carelessly: 560 gives 5, 561 gives 0 and 562 gives 4. Class 3 is also what types such as 1,
    // 331, 510 and 999 get.
    const std::pair<int, int> cases[] = {
        {70, 1},  {79, 1},  {80, 2},  {89, 2},  {523, 2},  {524, 2},  {26, 3},  {35, 3},  {36, 3},  {1, 3},
        {999, 3}, {24, 4},  {27, 4},  {31, 4},  {40, 4},   {50, 4},   {54, 4},  {55, 4},  {100, 4}, {102, 4},
        {200, 4}, {300, 4}, {329, 4}, {520, 4}, {522, 4},  {540, 4},  {550, 4}, {562, 4}, {530, 5}, {560, 5},
        {29, 10}, {30, 10}, {33, 10}, {45, 10}, {46, 10},  {53, 10},  {20, 13}, {41, 13}, {42, 13}, {48, 13},
        {49, 13}, {90, 13}, {43, 14}, {44, 14}, {150, 15}, {199, 15}, {101, 0}, {103, 0}, {201, 0}, {250, 0},
        {330, 0}, {500, 0}, {509, 0}, {561, 0}, {331, 3},  {510, 3},  {149, 3},
    };
    for (const auto &[type, cls] : cases)
        EXPECT_EQ(ProtocolClass(type), cls) << type;
}

TEST(ConsoleFrames, TextsAndAccountsOfTheLine)
{
    EXPECT_EQ(GsmLevelText(0), QStringLiteral("Сеть?"));
    EXPECT_EQ(GsmLevelText(255), QStringLiteral("Поиск"));
    // The byte is shown by its hex digits with a 0 after them, not by its decimal value: 0x10 is
    // 16 but reads 100.
    EXPECT_EQ(GsmLevelText(0x08), QStringLiteral("- 080"));
    EXPECT_EQ(GsmLevelText(0x10), QStringLiteral("- 100"));
    EXPECT_EQ(ContactIdLevelText(15), QStringLiteral("-114"));
    // A level digit with no text gives an empty string.
    EXPECT_EQ(ContactIdLevelText(2), QString());
    // The address is written as two hex digits between two zeros: 3 gives 0 03 0 and 12 gives 0 0C
    // 0. The conversion then applies to each digit, so with ConvertZeroToA the first becomes AA3A.
    EXPECT_EQ(DeviceAccount(3, ConvertAToZero), QStringLiteral("0030"));
    EXPECT_EQ(DeviceAccount(12, ConvertNone), QStringLiteral("00C0"));
    EXPECT_EQ(DeviceAccount(3, ConvertZeroToA), QStringLiteral("AA3A"));

    // Panel digits: a 10 is the digit 0; the conversion decides how it is written.
    const Frame f = parsed(frame(1, 1, 0, 4, bytes({10, 2, 0, 11, 5})));
    // Only the first four bytes form the account; the trailing 5 is ignored. Unconverted, 10 is
    // written A and 11 is written B, and B is left alone by both conversions.
    EXPECT_EQ(*PanelAccountDigits(f, ConvertNone), QStringLiteral("A20B"));
    EXPECT_EQ(*PanelAccountDigits(f, ConvertAToZero), QStringLiteral("020B"));
    EXPECT_EQ(*PanelAccountDigits(f, ConvertZeroToA), QStringLiteral("A2AB"));
    // There is no account if one of the four bytes is above 15, or if there are fewer than four.
    EXPECT_FALSE(PanelAccountDigits(parsed(frame(1, 1, 0, 4, bytes({1, 16, 3, 4}))), ConvertNone));
    EXPECT_FALSE(PanelAccountDigits(parsed(frame(1, 1, 0, 4, bytes({1, 2, 3}))), ConvertNone));
}

// The text is returned whenever the nine characters are there, even if they are no usable number;
// the number is then -1. Nine zeros also give -1, because only a value above zero counts.
TEST(ConsoleFrames, CallerNumberMatchesOnlyNineDigitsAboveZero)
{
    struct Case {
        QByteArray data;
        qint64 number;
        QString text;
        bool present;
    } cases[] = {
        {callerData("671234567"), 671234567, "671234567", true},
        {callerData("000000000"), -1, "000000000", true},
        {callerData("67123 567"), -1, "67123 567", true},
        {callerData("67123\x01"
                    "567"),
         -1, "67123<01>567", true},
        {bytes({1, 2}) + "12345678", -1, QString(), false}, // 10 data bytes
    };
    for (const Case &c : cases) {
        const auto caller = CallerNumber(parsed(frame(1, 1, 0, 1, c.data)));
        ASSERT_EQ(bool(caller), c.present) << c.data.toStdString();
        if (!caller)
            continue;
        EXPECT_EQ(caller->number, c.number) << c.data.toStdString();
        EXPECT_EQ(caller->text, c.text);
    }
}

// Two kinds of refusal are told apart. ReplyCidSum stands for a wrong digit sum, an empty message
// or a byte above 15; ReplyCidFormat for digits that add up but fit neither the 16-digit nor the
// 9-digit layout.
TEST(ConsoleFrames, ContactIdCheckGivesSumAndFormatCodes)
{
    struct Case {
        const char *name;
        QByteArray data;
        quint8 code;
        // For the long case the 15 digits add up to 74, so the check digit is 1 and the total 75,
        // a multiple of 15. The row with 18 also totals a multiple of 15, 90, and is refused for
        // the byte alone.
        ContactIdFormat format;
    } cases[] = {
        {"long", withCheckDigit({1, 2, 3, 4, 3, 8, 1, 1, 3, 10, 10, 5, 10, 10, 3}), 0, ContactIdFormat::Long},
        {"short", withCheckDigit({1, 2, 3, 4, 2, 7, 4, 5}), 0, ContactIdFormat::Short},
        {"bad sum", bytes({1, 2, 3, 4, 3, 8, 1, 1, 3, 10, 10, 5, 10, 10, 3, 3}), ReplyCidSum,
         ContactIdFormat::Long},
        {"long with even level", withCheckDigit({1, 2, 3, 4, 2, 8, 1, 1, 3, 10, 10, 5, 10, 10, 3}),
         ReplyCidFormat, ContactIdFormat::Long},
        {"long without 8", withCheckDigit({1, 2, 3, 4, 3, 7, 1, 1, 3, 10, 10, 5, 10, 10, 3}), ReplyCidFormat,
         ContactIdFormat::Long},
        {"short without 2 7", withCheckDigit({1, 2, 3, 4, 3, 7, 4, 5}), ReplyCidFormat,
         ContactIdFormat::Long},
        {"12 digits", withCheckDigit({1, 2, 3, 4, 3, 8, 1, 1, 3, 10, 10}), ReplyCidFormat,
         ContactIdFormat::Long},
        {"no digits", QByteArray(), ReplyCidSum, ContactIdFormat::Long},
        {"a byte above 15", withCheckDigit({1, 2, 3, 4, 3, 8, 1, 1, 3, 10, 10, 5, 10, 10, 18}), ReplyCidSum,
         ContactIdFormat::Long},
    };
    for (const Case &c : cases) {
        const ContactIdCheck check = CheckContactIdFrame(parsed(frame(1, 1, 0, 5, c.data)));
        EXPECT_EQ(check.failCode, c.code) << c.name;
        // On a refusal the format has no meaning, and the value in the table is only a filler.
        if (c.code == 0) {
            EXPECT_EQ(check.format, c.format) << c.name;
        }
    }
}

// The panel type decides where the group digit d12 goes: into a suffix such as R5, A5 or 05, into
// the last account digit, or nowhere.
TEST(ConsoleFrames, ContactIdAccountAndEventByPanelType)
{
    // A4 1234, level digit 3 (-62), qualifier 1, event digits d8..d10, group d11 d12 (10 is 0), zone.
    auto longFrame = [](int d9, int d10, int d12, int d7 = 1) {
        return parsed(
            frame(2, 1, 0, 5, withCheckDigit({1, 2, 3, 4, 3, 8, d7, 1, d9, d10, 10, d12, 10, 10, 3})));
    };
    PanelInfo none;
    auto typed = [](int type, bool defCId = false, bool rf = false) {
        PanelInfo p;
        p.found = true;
        p.typeRef = type;
        p.defCId = defCId;
        p.rf = rf;
        return p;
    };
    // With d12 = 13 the event is D and d9, and the suffix is A and d10 + 1 in hex: 10 gives AB,
    // while 15 gives A10, cut to A1 because the account ends at six characters. For an unlisted
    // type d12 is added to the last account digit, 4 + 5 = 9. DefCId gives the full event: 130, E
    // for qualifier 1 and zone 003; qualifier 6 gives no event.
    struct Case {
        const char *name;
        Frame f;
        PanelInfo panel;
        std::string expected;
    } cases[] = {
        {"2-17", longFrame(3, 10, 5), typed(5), "1234|3A|-62"},
        {"25", longFrame(3, 10, 5), typed(25), "1234|3A|-62"},
        {"72", longFrame(3, 10, 5), typed(72), "1234|3A|-62"},
        {"100 restore", longFrame(3, 10, 5), typed(100), "1234R5|3A|-62"},
        {"149 restore group 0", longFrame(3, 10, 10), typed(149), "1234R0|3A|-62"},
        {"310 E", longFrame(14, 10, 5), typed(310), "1234A5|EA|-62"},
        {"100 F", longFrame(15, 1, 5), typed(100), "1234A5|F1|-62"},
        {"200 d12 13", longFrame(3, 10, 13), typed(200), "1234AB|D3|-62"},
        {"330 d12 13, d10 15 (cut to 6)", longFrame(3, 15, 13), typed(330), "1234A1|D3|-62"},
        {"249 E1 3", longFrame(3, 10, 5), typed(249), "1234A5|3A|-62"},
        {"320 E1 4", longFrame(4, 2, 5), typed(320), "1234A5|42|-62"},
        {"200 restore", longFrame(1, 10, 5), typed(200), "1234R5|1A|-62"},
        {"250", longFrame(3, 10, 5), typed(250), "123405|3A|-62"},
        {"562", longFrame(3, 10, 5), typed(562), "123405|3A|-62"},
        {"other type", longFrame(3, 10, 5), typed(999), "1239|3A|-62"},
        {"no panel", longFrame(3, 10, 5), none, "1239|3A|-62"},
        {"DefCId", longFrame(3, 10, 5), typed(5, true), "123405|130E003|-62"},
        {"DefCId RF", longFrame(3, 10, 5), typed(5, true, true), "1239|130E003|-62"},
        {"DefCId status", longFrame(3, 10, 5, 6), typed(5, true), "none"},
        {"check digit not read",
         parsed(frame(2, 1, 0, 5, bytes({1, 2, 3, 4, 3, 8, 1, 1, 3, 10, 10, 5, 10, 10, 3, 200}))), typed(5),
         "1234|3A|-62"},
        {"event digit not a digit", longFrame(30, 10, 5), typed(5), "fault"},
    };
    // The decoder is called without CheckContactIdFrame, which is why a wrong check digit of 200
    // does no harm here.
    for (const Case &c : cases)
        EXPECT_EQ(show(DecodeContactIdFrame(c.f, ContactIdFormat::Long, c.panel, ConvertNone, allDigits())),
                  c.expected)
            << c.name;

    // The conversion changes the account, where the leading 10 becomes 0, but not the event, which
    // stays 4A. A short message has no level, so the class is ---.
    const Frame shortFrame = parsed(frame(2, 1, 0, 5, withCheckDigit({10, 2, 3, 4, 2, 7, 4, 10})));
    EXPECT_EQ(
        show(DecodeContactIdFrame(shortFrame, ContactIdFormat::Short, none, ConvertAToZero, allDigits())),
        "0234|4A|---");
    const Frame badAccount = parsed(frame(2, 1, 0, 5, withCheckDigit({1, 2, 16, 4, 2, 7, 4, 10})));
    EXPECT_EQ(show(DecodeContactIdFrame(badAccount, ContactIdFormat::Short, none, ConvertNone, allDigits())),
              "fault");
}

// D is the digit text as the server reads it, from the last data byte back; dtmfTail reverses it
// again, so "123" is sent as 3, 2, 1.
TEST(ConsoleFrames, DtmfCallAccountAndEventByPanelType)
{
    auto call = [](const QString &D, int address = 2) {
        return parsed(frame(address, 1, 0, 6, callerData("671234567", dtmfTail(D))));
    };
    auto panel = [](int type, const QString &account = QStringLiteral("1230")) {
        PanelInfo p;
        p.found = true;
        p.account = account;
        p.typeRef = type;
        return p;
    };
    // Many types add leading digits to the panel's account in hex and use the rest as the event:
    // type 523 turns 1230 and F12 into 123F and 12. Types 500, 501 and 502 use different offsets,
    // so the same 1234 gives 1242, 1233 and 1223. A result below zero, an account that is not hex
    // or too few digits is a fault, but an unlisted type accepts no digits at all and gives an
    // empty event.
    struct Case {
        const char *name;
        QString D;
        PanelInfo panel;
        std::string expected;
    } cases[] = {
        {"20", "123", panel(20), "0032|123|---"},
        {"24", "5C3", panel(24), "1247|03|---"},
        {"27", "512", panel(27), "1235|12|---"},
        {"85", "512", panel(85), "1235|12|---"},
        {"523", "F12", panel(523), "123F|12|---"},
        {"40", "12AB", panel(40), "1242|0AB|---"},
        {"43", "12345", panel(43), "1233|1245|---"},
        {"100", "312", panel(100), "1230R3|12|---"},
        {"102 E", "E53", panel(102), "123013|E2|---"},
        {"101", "2345", panel(101), "1232R3|45|---"},
        {"349 F", "2F47", panel(349), "123207|F2|---"},
        {"200 D", "D15", panel(200), "123006|D1|---"},
        {"200 3", "135", panel(200), "123001|35|---"},
        {"200 R", "125", panel(200), "1230R1|25|---"},
        {"201 D", "D123", panel(201), "123004|D1|---"},
        {"201 4", "1248", panel(201), "123002|48|---"},
        {"201 R", "1254", panel(201), "1230R2|54|---"},
        {"250", "4567", panel(250), "123045|67|---"},
        {"561", "4567", panel(561), "123045|67|---"},
        {"500", "1234", panel(500), "1242|34|---"},
        {"501", "1234", panel(501), "1233|34|---"},
        {"502", "1234", panel(502), "1223|34|---"},
        {"530", "1234", panel(530), "1223|34|---"},
        {"520", "7AB", panel(520), "1237|AB|---"},
        {"540", "12AB", panel(540), "1251|0AB|---"},
        {"562 F", "F12", panel(562), "1230FF|12|---"},
        {"562", "312", panel(562), "123003|12|---"},
        {"other", "312", panel(999), "1230|312|---"},
        {"account cut to 6", "312", panel(999, QStringLiteral("12345678")), "123456|312|---"},
        {"501 below zero", "00", panel(501, QStringLiteral("0001")), "fault"},
        {"40 one digit", "1", panel(40), "fault"},
        {"27 no digits", "", panel(27), "fault"},
        {"27 account not hex", "512", panel(27, QStringLiteral("T300")), "fault"},
        {"24 one digit", "5", panel(24), "fault"},
        {"other no digits", "", panel(999), "1230||---"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(show(DecodeDtmfCall(call(c.D), c.panel, 3, ConvertNone)), c.expected) << c.name;
    // Type 20 ignores the panel's account and builds 00, the third argument 3 and the address in
    // hex: address 11 gives 003B, which the conversion turns into AA3B.
    EXPECT_EQ(show(DecodeDtmfCall(call("123", 11), panel(20), 3, ConvertZeroToA)), "AA3B|123|---");

    // A data byte above 15 where a DTMF digit is expected is no digit.
    const Frame bad = parsed(frame(2, 1, 0, 6, callerData("671234567", bytes({2, 40}))));
    EXPECT_EQ(show(DecodeDtmfCall(bad, panel(999), 3, ConvertNone)), "fault");
}

// Here the digits are read in the order sent: four for the account, the rest for the event. 1, 10,
// 3, 4 becomes 1034 after conversion, while the event 6, 10 stays 6A.
TEST(ConsoleFrames, ShortDtmfNeedsAccountAndDigits)
{
    EXPECT_EQ(show(DecodeShortDtmf(parsed(frame(1, 1, 0, 4, bytes({1, 10, 3, 4, 6, 10}))), ConvertAToZero)),
              "1034|6A|---");
    EXPECT_EQ(show(DecodeShortDtmf(parsed(frame(1, 1, 0, 4, bytes({1, 10, 3, 4, 16}))), ConvertNone)),
              "fault");
}
