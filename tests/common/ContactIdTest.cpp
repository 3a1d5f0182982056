/*
 * Tests the functions that turn 20-character receiver lines into alarm events, and the helpers for
 * codes, check sums and accounts beneath them. A line is first split into fields by position; the
 * pulse decoders then give an event straight from the line, while a Contact ID line needs a second
 * step that takes the split fields, the controller's settings and a mask table. Input that does
 * not fit gives an empty optional at either stage, so the tests check for a value before they read
 * its fields. The builders pulseLine and cidLine lay out valid lines, and the bad ones are made by
 * altering them. The tests share no state, and each builds its own masks.
 */
#include "common/ContactId.h"

#include <gtest/gtest.h>

namespace
{

// Builds a table in which only one row selects digits. Rows are counted from 1, as in the tests'
// comments, so row 6 is stored at index 5; row 0 would fall outside the table.
CIdMaskTable masksWithRow(int row, CIdMaskRow values)
{
    // The empty braces set every flag to false, so rows that are not filled in select no digits.
    CIdMaskTable masks{};
    masks[row - 1] = values;
    return masks;
}

// Packs the numbers as raw byte values, not as the characters '0' to '9'. 0xFF becomes a single
// byte, which lets a test pass a value far outside the digit range.
QByteArray digits(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// ---- MakeContactIdCode ----

TEST(MakeContactIdCode, SelectsDigitsByTheRowOfTheFirstClassDigit)
{
    // Row 1 selects C2, C3, E2, E3; row 3 selects everything.
    CIdMaskTable masks{};
    // The six flags stand for C1, C2, C3, E1, E2, E3 in that order. Class 130 with event 005
    // therefore gives "3" and "0" from the class, the qualifier letter, then "0" and "5" from the
    // event: "30E05".
    masks[0] = {false, true, true, false, true, true};
    masks[2] = {true, true, true, true, true, true};
    // Row 6 takes only the first class digit and the last event digit, so 602 and 789 with
    // qualifier 3 give "6R9".
    masks[5] = {true, false, false, false, false, true};

    struct Case {
        const char16_t *cls;
        const char16_t *evt;
        int qualifier;
        std::optional<QString> code;
    };
    // Qualifiers 1, 3 and 6 put E, R or P between the class and event digits; 0 and 2 put nothing
    // there, and the code is still made. A class or event that is not exactly three characters
    // long gives no code. "G30" fails although row 1 would not select its first digit.
    const Case cases[] = {
        {u"130", u"005", 1, QStringLiteral("30E05")},
        {u"130", u"005", 3, QStringLiteral("30R05")},
        {u"130", u"005", 6, QStringLiteral("30P05")},
        {u"130", u"005", 0, QStringLiteral("3005")},
        {u"130", u"005", 2, QStringLiteral("3005")},
        {u"344", u"123", 1, QStringLiteral("344E123")}, // row 3
        {u"602", u"789", 3, QStringLiteral("6R9")},     // row 6
        {u"930", u"005", 1, QStringLiteral("30E05")},   // 9 is read as 1: row 1
        {u"030", u"005", 1, QStringLiteral("30E05")},   // 0 selects row 1
        {u"1A0", u"0A5", 1, QStringLiteral("00E05")},   // a selected "A" is written "0"
        {u"G30", u"005", 1, std::nullopt},              // not a hexadecimal digit
        {u"13", u"005", 1, std::nullopt},
        {u"130", u"0051", 1, std::nullopt},
        {u"", u"", 1, std::nullopt},
    };
    for (const Case &c : cases) {
        const QString cls = QString::fromUtf16(c.cls);
        EXPECT_EQ(MakeContactIdCode(masks, cls, QString::fromUtf16(c.evt), c.qualifier), c.code)
            << cls.toStdString() << " " << QString::fromUtf16(c.evt).toStdString();
    }
}

TEST(MakeContactIdCode, FirstClassDigitAboveSixIsWrittenAsOne)
{
    // Row 1 selects all six digits here, so the rewritten first digit becomes visible in the code.
    // With the mask of the test above it would stay hidden.
    const CIdMaskTable masks = masksWithRow(1, {true, true, true, true, true, true});
    EXPECT_EQ(MakeContactIdCode(masks, u"930", u"005", 1), QStringLiteral("130E005"));
    EXPECT_EQ(MakeContactIdCode(masks, u"730", u"005", 1), QStringLiteral("130E005"));
    EXPECT_EQ(MakeContactIdCode(masks, u"F30", u"005", 1), QStringLiteral("130E005"));
    // Lower case counts as a hexadecimal digit too. As the first class digit "a" is above six and
    // so becomes "1", whereas an "A" in another selected place is written "0".
    EXPECT_EQ(MakeContactIdCode(masks, u"a30", u"005", 1), QStringLiteral("130E005"));
    // A first digit of 0 keeps its value and uses row 1.
    EXPECT_EQ(MakeContactIdCode(masks, u"030", u"005", 1), QStringLiteral("030E005"));
    // Row 6 is used for 6, not row 1.
    EXPECT_EQ(MakeContactIdCode(masks, u"630", u"005", 1), QStringLiteral("E"));
}

// ---- CheckContactIdSum ----

TEST(CheckContactIdSum, TableOfDigitSets)
{
    // 1234 18 1 131 01 015 with its check digit 8 (sum 60); the digit 0 travels as 10.
    const QByteArray valid = digits({1, 2, 3, 4, 1, 8, 1, 1, 3, 1, 10, 1, 10, 1, 5, 8});
    struct Case {
        QByteArray digits;
        bool pass;
    };
    // A set passes when its digits lie in the range up to 15 and their sum is a multiple of 15. A
    // raw 0 counts as 10, so {5, 0} sums to 15 just like {5, 10}. Raising or lowering the check
    // digit of the valid set by one gives 61 or 59, and both fail. {15, 16} is refused for the 16
    // alone, and an empty set fails although its sum would be 0.
    const Case cases[] = {
        {valid, true},
        {digits({1, 2, 3, 4, 1, 8, 1, 1, 3, 1, 10, 1, 10, 1, 5, 9}), false},
        {digits({1, 2, 3, 4, 1, 8, 1, 1, 3, 1, 10, 1, 10, 1, 5, 7}), false},
        {digits({15}), true},
        {digits({5, 10}), true},
        {digits({5, 0}), true}, // a raw 0 counts as 10
        {digits({7, 8, 15}), true},
        {digits({14}), false},
        {digits({15, 15}), true},
        {QByteArray(16, char(15)), true},  // 240
        {QByteArray(16, char(14)), false}, // 224
        {digits({15, 16}), false},         // 16 is no digit
        {digits({0xFF, 1}), false},
        {QByteArray(), false},
        // Beyond 16 digits the sum is taken modulo 256, as the devices do.
        {QByteArray(17, char(15)), false}, // 255: nibbles 15 + 15
        {QByteArray(18, char(15)), false}, // 270 -> 14
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckContactIdSum(c.digits), c.pass) << c.digits.toHex(' ').constData();
}

TEST(CheckContactIdSum, CountSelectsTheLeadingDigits)
{
    // The running sums are 7, 15, 30 and 33, so counts 2 and 3 pass and 4 fails. Count 0 and a
    // negative count leave nothing to sum and fail. A count above the size uses the whole array.
    const QByteArray d = digits({7, 8, 15, 3});
    EXPECT_TRUE(CheckContactIdSum(d, 2));
    EXPECT_TRUE(CheckContactIdSum(d, 3));
    EXPECT_FALSE(CheckContactIdSum(d, 4));
    EXPECT_FALSE(CheckContactIdSum(d, 0));
    EXPECT_FALSE(CheckContactIdSum(d, -1));
    EXPECT_TRUE(CheckContactIdSum(digits({7, 8}), 50)); // clamped to the array
}

TEST(CheckContactIdSum, RejectsEveryNonMultipleOfFifteen)
{
    // The sums run from 3 to 45, far below 256, so the plain remainder by 15 is a valid yardstick
    // for the function here.
    for (int a = 1; a <= 15; ++a) {
        for (int b = 1; b <= 15; ++b) {
            for (int c = 1; c <= 15; ++c)
                EXPECT_EQ(CheckContactIdSum(digits({a, b, c})), (a + b + c) % 15 == 0) << a << b << c;
        }
    }
}

// ---- ConvertA0 ----

TEST(ConvertAccountA0, ThreeModes)
{
    struct Case {
        const char *in;
        int mode;
        const char *out;
    };
    // Mode 0 turns A into 0, mode 1 turns 0 into A, and mode 2 changes nothing, nor does the
    // unlisted mode 7. Only the capital A is converted: "12a4" comes back unchanged in mode 0.
    const Case cases[] = {
        {"12A4", 0, "1204"}, {"AAAA", 0, "0000"}, {"1004", 0, "1004"}, {"12A4", 1, "12A4"},
        {"1004", 1, "1AA4"}, {"0000", 1, "AAAA"}, {"12A4", 2, "12A4"}, {"1004", 2, "1004"},
        {"12a4", 0, "12a4"}, {"", 0, ""},         {"A0A0", 7, "A0A0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ConvertAccountA0(QString::fromLatin1(c.in), c.mode), QString::fromLatin1(c.out))
            << c.in << " mode " << c.mode;
}

// ---- pulse lines ----

// A pulse line from its fields; the unread positions are blanks.
QByteArray pulseLine(const char *rcv, char ln, const char *account, char qualifier, char group,
                     const char *event)
{
    // Positions from 0: the format digit "1" at 0, receiver at 1-2, line at 3, blanks at 4-9,
    // account at 10-13, a blank at 14, qualifier at 15, group at 16, event at 17-19. The size
    // check catches an argument of the wrong length, which would shift the fields behind it.
    QByteArray l =
        QByteArray("1") + rcv + ln + QByteArray(6, ' ') + account + ' ' + qualifier + group + event;
    EXPECT_EQ(l.size(), 20);
    return l;
}

TEST(PulseLine, SplitsTheFields)
{
    const auto f = SplitPulseLine(pulseLine("07", '3', "12A4", 'E', '5', " 31"));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->receiver, "07");
    EXPECT_EQ(f->line, "3");
    EXPECT_EQ(f->account, "12A4");
    EXPECT_EQ(f->qualifier, "E");
    EXPECT_EQ(f->group, "5");
    // The event field is three characters wide, and the blank that pads a two-digit code is
    // removed.
    EXPECT_EQ(f->eventCode, "31");
    EXPECT_FALSE(f->linkTest);

    // An "@" in the qualifier position marks a link test. Splitting still succeeds and sets the
    // flag; it is the two decoders that return no event for such a line.
    const auto t = SplitPulseLine(pulseLine("07", '3', "12A4", '@', '5', " 31"));
    ASSERT_TRUE(t);
    EXPECT_TRUE(t->linkTest);
}

TEST(PulseLine, BadLinesGiveNothing)
{
    const QByteArray good = pulseLine("01", '1', "1234", 'E', '1', "E31");
    ASSERT_TRUE(SplitPulseLine(good));
    // One 0x14 may end the line and is not counted among the 20 characters.
    ASSERT_TRUE(SplitPulseLine(good + '\x14'));

    // Each variant differs from the good line in one position, so that character alone causes the
    // refusal. Position 5 lies in the blanks that feed no field, which shows that the whole line
    // is checked and not just the parts that are used.
    QByteArray highByte = good;
    highByte[12] = char(0xC0);
    QByteArray controlChar = good;
    controlChar[5] = '\x14';
    QByteArray del = good;
    del[19] = '\x7F';
    QByteArray wrongFormat = good;
    wrongFormat[0] = '5';
    // The length is judged without the terminator: 19 characters plus 0x14 make 20 bytes but are
    // one short, and a second 0x14 is one too many. The 20 zero bytes have the right length and
    // fail on their content.
    const QByteArray bad[] = {
        QByteArray(),
        QByteArray("\x14"),
        good.left(19),
        good.left(19) + '\x14',
        good + 'X',
        good + '\x14' + '\x14',
        good + QByteArray(30, '1'),
        highByte,
        controlChar,
        del,
        wrongFormat,
        QByteArray(20, '\0'),
    };
    // The splitter and both decoders must refuse the same lines, so a caller can use a decoder
    // without splitting first.
    for (const QByteArray &line : bad) {
        EXPECT_FALSE(SplitPulseLine(line)) << line.toHex(' ').constData();
        EXPECT_FALSE(DecodePulseSerialLine(line, ConvertAToZero)) << line.toHex(' ').constData();
        EXPECT_FALSE(DecodePulseTextLine(line)) << line.toHex(' ').constData();
    }
    // Text from a socket: a character above ASCII is a bad line.
    QString text = QString::fromLatin1(good);
    EXPECT_TRUE(DecodePulseTextLine(QStringView(text)));
    // The text keeps its 20 characters; only the one inside the account is replaced. It must be
    // refused, not cut down to a byte that might look valid.
    text[12] = QChar(0x0451);
    EXPECT_FALSE(DecodePulseTextLine(QStringView(text)));
    EXPECT_FALSE(SplitPulseLine(QStringView(text)));
}

TEST(PulseLine, SerialPathConvertsTheAccount)
{
    struct Case {
        const char *account;
        int mode;
        const char *expected;
    };
    // The account is converted by the mode, and one made up entirely of 0 or entirely of A becomes
    // "SG". "AAAA" gives "SG" even with ConvertNone, while the mixed "0A0A" stays as it is.
    const Case cases[] = {
        {"12A4", ConvertAToZero, "1204"}, {"AAAA", ConvertAToZero, "SG"},   {"0000", ConvertAToZero, "SG"},
        {"0000", ConvertZeroToA, "SG"},   {"10A4", ConvertZeroToA, "1AA4"}, {"12A4", ConvertNone, "12A4"},
        {"AAAA", ConvertNone, "SG"},      {"0A0A", ConvertNone, "0A0A"},
    };
    for (const Case &c : cases) {
        const auto e = DecodePulseSerialLine(pulseLine("02", '1', c.account, 'E', '4', " 31"), c.mode);
        ASSERT_TRUE(e) << c.account;
        EXPECT_EQ(e->account, QString::fromLatin1(c.expected)) << c.account << " mode " << c.mode;
    }

    // The line ends in 0x14 here, so the fields are also checked with the terminator present.
    const auto e = DecodePulseSerialLine(pulseLine("02", '1', "1234", 'E', '4', " 31") + '\x14', 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->receiver, "02");
    EXPECT_EQ(e->line, "1");
    EXPECT_EQ(e->eventCode, "31");
    EXPECT_EQ(e->qualifier, "E");
    // A pulse line has no class field, so the event carries dashes in its place.
    EXPECT_EQ(e->classCode, "---");
    EXPECT_EQ(e->group, "4");
    EXPECT_EQ(e->lineType, 3);

    // Event codes keep up to three characters; "A" in the code stays.
    const auto three = DecodePulseSerialLine(pulseLine("02", '1', "1234", 'E', '4', "1A3"), 0);
    ASSERT_TRUE(three);
    EXPECT_EQ(three->eventCode, "1A3");

    // A link test splits well but is no event, so the decoder returns nothing.
    EXPECT_FALSE(DecodePulseSerialLine(pulseLine("02", '1', "1234", '@', '4', " 31"), 0));
}

TEST(PulseLine, TextPathKeepsTheAccountAndMapsAInTwoCharacterCodes)
{
    struct Case {
        const char *event;
        const char *expected;
    };
    // The blanks are removed first and the length decides afterwards: " 1A" becomes "1A", has two
    // characters and turns into "10". "1A3" has three and " A " only one, so both keep their A.
    // Three blanks give an empty code, yet the line still counts as an event.
    const Case cases[] = {
        {" 1A", "10"}, {"1A ", "10"}, {" AA", "00"},  {"1A3", "1A3"},
        {" A ", "A"},  {"   ", ""},   {"E31", "E31"},
    };
    for (const Case &c : cases) {
        const auto e = DecodePulseTextLine(pulseLine("03", '2', "AAAA", 'R', '1', c.event));
        ASSERT_TRUE(e) << c.event;
        EXPECT_EQ(e->eventCode, QString::fromLatin1(c.expected)) << c.event;
        // The serial path would report this account as "SG"; the text path passes it on as
        // received.
        EXPECT_EQ(e->account, "AAAA");
        EXPECT_EQ(e->qualifier, "R");
        EXPECT_EQ(e->classCode, "---");
        EXPECT_EQ(e->lineType, 3);
    }
    EXPECT_FALSE(DecodePulseTextLine(pulseLine("03", '2', "1234", '@', '1', " 31")));
}

// ---- Contact ID lines ----

QByteArray cidLine(const char *rcv, char ln, const char *type, const char *account, char qualifier,
                   const char *cls, const char *group, const char *event)
{
    // Positions from 0: the format digit "5" at 0, receiver at 1-2, line at 3, a blank at 4,
    // message type at 5-6, account at 7-10, qualifier at 11, class at 12-14, group at 15-16, event
    // at 17-19.
    QByteArray l = QByteArray("5") + rcv + ln + ' ' + type + account + qualifier + cls + group + event;
    EXPECT_EQ(l.size(), 20);
    return l;
}

TEST(ContactIdLine, SplitsTheFields)
{
    const auto f = SplitContactIdLine(cidLine("01", '2', "18", "12AB", 'R', "130", "0A", "005") + '\x14');
    ASSERT_TRUE(f);
    EXPECT_EQ(f->receiver, "01");
    EXPECT_EQ(f->line, "2");
    EXPECT_EQ(f->account, "12AB");
    EXPECT_EQ(f->qualifier, "R");
    EXPECT_EQ(f->qualifierCode, 3);
    EXPECT_EQ(f->classCode, "130");
    // An A in the group is read as 0, so "0A" becomes "00", while the A in the account "12AB"
    // stays.
    EXPECT_EQ(f->group, "00");
    EXPECT_EQ(f->eventCode, "005");

    // The codes 1, 3 and 6 are the qualifiers that MakeContactIdCode writes as E, R and P. Other
    // letters, a small "e" included, give 0 and do not make the line bad.
    const std::pair<char, int> qualifiers[] = {{'E', 1}, {'R', 3}, {'P', 6}, {'X', 0}, {'e', 0}};
    for (const auto &[q, code] : qualifiers) {
        const auto g = SplitContactIdLine(cidLine("01", '2', "18", "1234", q, "130", "01", "005"));
        ASSERT_TRUE(g);
        EXPECT_EQ(g->qualifierCode, code) << q;
    }
    // Only the second digit of the message type is looked at.
    EXPECT_TRUE(SplitContactIdLine(cidLine("01", '2', "98", "1234", 'E', "130", "01", "005")));
    EXPECT_FALSE(SplitContactIdLine(cidLine("01", '2', "17", "1234", 'E', "130", "01", "005")));
}

TEST(ContactIdLine, BadLinesGiveNothing)
{
    const QByteArray good = cidLine("01", '2', "18", "1234", 'E', "130", "01", "005");
    QByteArray high = good;
    high[9] = char(0xFF);
    QByteArray pulse = good;
    pulse[0] = '1';
    // The 0x14 is accepted only as the last character: followed by "0" it makes the line bad. A
    // pulse line is refused for its format digit alone, although all else matches.
    const QByteArray bad[] = {QByteArray(), good.left(19),         good + "0", good + '\x14' + '0', high,
                              pulse,        good.left(19) + '\x14'};
    for (const QByteArray &line : bad)
        EXPECT_FALSE(SplitContactIdLine(line)) << line.toHex(' ').constData();
}

TEST(ContactIdLine, EventByController)
{
    CIdMaskTable masks{};
    masks[0] = {false, true, true, false, true, true};

    // One line with the controller settings applied to it. An empty accountAndEvent means that the
    // line splits but yields no event.
    struct Case {
        QByteArray line;
        ContactIdController controller;
        std::optional<std::pair<QString, QString>> accountAndEvent;
    };
    // With RF the group is added to the account in base 16: 12AB + 05 = 12B0, and 0001 + 10 =
    // 0011. Group "A5" gives the same 12B0, since splitting has already made it "05". FFFF + 01
    // grows to five digits, "10000", and does not wrap to zero. Without RF the two are only joined
    // as text, which is why "12G4" passes there and fails with RF.
    const Case cases[] = {
        // RF: AAAA + GG as hexadecimal numbers.
        {cidLine("01", '2', "18", "12AB", 'E', "130", "05", "005"), {true, true}, {{"12B0", "30E05"}}},
        {cidLine("01", '2', "18", "12AB", 'E', "130", "A5", "005"), {true, true}, {{"12B0", "30E05"}}},
        {cidLine("01", '2', "18", "0001", 'R', "130", "10", "005"), {true, true}, {{"0011", "30R05"}}},
        {cidLine("01", '2', "18", "FFFF", 'E', "130", "01", "005"), {true, true}, {{"10000", "30E05"}}},
        // Without RF: AAAA followed by GG.
        {cidLine("01", '2', "18", "12AB", 'P', "130", "05", "005"), {true, false}, {{"12AB05", "30P05"}}},
        {cidLine("01", '2', "18", "12G4", 'E', "130", "05", "005"), {true, false}, {{"12G405", "30E05"}}},
        // Without DefCId: the 2nd and 3rd class digit, the plain account.
        {cidLine("01", '2', "18", "12AB", 'E', "130", "05", "005"), {false, true}, {{"12AB", "30"}}},
        {cidLine("01", '2', "18", "12AB", 'E', "4X1", "05", "005"), {false, false}, {{"12AB", "X1"}}},
        // Digits that must be numbers but are not: no event.
        {cidLine("01", '2', "18", "12G4", 'E', "130", "05", "005"), {true, true}, std::nullopt},
        {cidLine("01", '2', "18", "1234", 'E', "130", "0G", "005"), {true, true}, std::nullopt},
        {cidLine("01", '2', "18", "1234", 'E', "X30", "05", "005"), {true, false}, std::nullopt},
    };
    for (const Case &c : cases) {
        const auto f = SplitContactIdLine(c.line);
        // Splitting must succeed even for the cases that expect no event, so the refusal is shown
        // to come from ContactIdLineEvent.
        ASSERT_TRUE(f) << c.line.constData();
        const auto e = ContactIdLineEvent(*f, c.controller, masks);
        // Both sides must agree on whether there is an event before either is read; the assertion
        // ends the test otherwise.
        ASSERT_EQ(bool(e), bool(c.accountAndEvent)) << c.line.constData();
        if (!e)
            continue;
        EXPECT_EQ(e->account, c.accountAndEvent->first) << c.line.constData();
        EXPECT_EQ(e->eventCode, c.accountAndEvent->second) << c.line.constData();
        EXPECT_EQ(e->receiver, "01");
        EXPECT_EQ(e->line, "2");
        EXPECT_EQ(e->qualifier, f->qualifier);
        EXPECT_EQ(e->classCode, "---");
        // The group is still reported on its own, even where it has already been added to the
        // account or joined to it.
        EXPECT_EQ(e->group, f->group);
        EXPECT_EQ(e->lineType, 3);
    }
}

} // namespace
