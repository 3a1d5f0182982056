// The configuration image: addresses, the checks of a write, the header, the records and the
// decoding of a read image. Expected images are laid out here byte by byte from the documented
// offsets, not through the code under test.
#include "configurator/core/Decode.h"
#include "configurator/core/ObjectRules.h"
#include "configurator/core/Write.h"

#include <gtest/gtest.h>

using namespace quillon;

namespace
{

void put32(QByteArray &b, int at, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// Copies up to the terminator without storing it. Zero padding therefore comes from the array
// being filled with zeros beforehand, and a text as long as its field leaves no zero behind it.
void putText(QByteArray &b, int at, const char *text)
{
    for (int i = 0; text[i]; ++i)
        b[at + i] = text[i];
}

// A baseline that passes the checks of buildImage, so a test that breaks one value knows which
// check must answer. A new mandatory setting needs a valid value here, or unrelated tests start to
// fail.
TransceiverSettings validSettings()
{
    TransceiverSettings s;
    s.factoryNumber = QStringLiteral("12345");
    s.serverIp = QStringLiteral("192.168.1.3");
    s.serverPort = QStringLiteral("9999");
    s.localIp = QStringLiteral("10.0.0.7");
    s.localPort = QStringLiteral("5000");
    s.gatewayIp = QStringLiteral("10.0.0.1");
    s.apn = QStringLiteral("internet.kyiv");
    s.baud = QStringLiteral("115200");
    s.periodHB = 3600;
    s.frmt = frmt::Lan;
    s.etherProt = ether::Kwz;
    return s;
}

// Arguments run object number, account, type, protocol and test period in minutes. The two phones
// default to empty, which a write turns into 26 zero bytes.
ObjectRow row(const char *obj, const char *account, int type, int prot, int wait, const char *p1 = "",
              const char *p2 = "")
{
    ObjectRow r;
    r.obj = QString::fromLatin1(obj);
    r.account = QString::fromLatin1(account);
    r.typeId = type;
    r.prot = prot;
    r.waitTest = wait;
    r.p1 = QString::fromLatin1(p1);
    r.p2 = QString::fromLatin1(p2);
    return r;
}

} // namespace

TEST(StrToIp, TableOfTexts)
{
    const struct {
        const char *text;
        quint32 expected;
    } cases[] = {
        {"192.168.1.3", 0x0301A8C0u},
        {"0.0.0.1", 0x01000000u},
        {"1.0.0.0", 0x00000001u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"010.001.000.009", 0x0900010Au}, // three digits with leading zeros are numbers
        {"192.168.1.256", 0},
        {"1.2.3", 0},
        {"1..2.3", 0},
        {"", 0},
        {"1.2.3.4.5", 0},
        {"1.2.3.", 0},
        {".1.2.3", 0},
        {"0001.2.3.4", 0},
        {"1.2.3.x", 0},
        {" 1.2.3.4", 0},
        {"1.2.3.-4", 0},
        {"+1.2.3.4", 0},
        {"0.0.0.0", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StrToIp(QString::fromLatin1(c.text)), c.expected) << c.text;
}

TEST(IpToStr, LowestByteFirstAndRoundTrip)
{
    EXPECT_EQ(IpToStr(0x0301A8C0u), QStringLiteral("192.168.1.3"));
    EXPECT_EQ(IpToStr(0), QStringLiteral("0.0.0.0"));
    for (const char *text : {"1.2.3.4", "255.0.255.0", "10.20.30.40"})
        EXPECT_EQ(IpToStr(StrToIp(QString::fromLatin1(text))), QString::fromLatin1(text));
}

TEST(WriteChecks, OrderMessagesAndStoredValues)
{
    // Each case breaks one value; every check before it passes and stores its value.
    struct Case {
        const char *name;
        void (*breakIt)(TransceiverSettings &);
        const char *message;
        const char *control;
    };
    // The row order is itself under test: it must follow the order of the checks in buildImage.
    // The k thresholds further down count on it too, so a new row in the middle shifts them.
    const Case cases[] = {
        {"factory number", [](TransceiverSettings &s) { s.factoryNumber.clear(); },
         "Не определен заводской номер", "EditMAC"},
        {"server port", [](TransceiverSettings &s) { s.serverPort.clear(); },
         "Не определен IP - порт приемника", "EditPort1_PCN"},
        {"local port", [](TransceiverSettings &s) { s.localPort.clear(); }, "Не определен локальный порт",
         "EditPort_Loc"},
        {"server address", [](TransceiverSettings &s) { s.serverIp = QStringLiteral("192.168.1.256"); },
         "Не определен IP - адрес приемника", "EditIP1_PCN"},
        {"own address", [](TransceiverSettings &s) { s.localIp = QStringLiteral("1.2.3"); },
         "Не определен локальный IP - адрес", "DHCP_IP"},
        {"gateway", [](TransceiverSettings &s) { s.gatewayIp = QStringLiteral("1..2.3"); },
         "Не определен  IP - адрес шлюза", "Shl_IP"},
        {"apn", [](TransceiverSettings &s) { s.apn.clear(); }, "Не определен APN GPRS - канала", "EditAPN"},
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE(cases[k].name);
        TransceiverSettings s = validSettings();
        cases[k].breakIt(s);
        // Also break every later value: the first failing check is the one reported.
        for (size_t later = k + 1; later < std::size(cases); ++later)
            cases[later].breakIt(s);
        // A new image starts with zeros, so a nonzero header byte below can come only from this
        // call.
        ConfigImage image(300);
        const auto failure = buildImage(s, {}, image);
        // A fatal assertion, because the lines after it dereference the failure.
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->message, QString::fromUtf8(cases[k].message));
        EXPECT_EQ(failure->control, QString::fromLatin1(cases[k].control));
        // What passed before is stored; what follows is not.
        const int h = 14100;
        // The number is read back from three bytes, low first: 12345 is 0x3039, stored as 39 30
        // 00. The casts to quint8 keep a byte above 0x7F from being sign-extended. Case 0 breaks
        // the number itself, hence zero there.
        EXPECT_EQ(k > 0 ? 12345u : 0u,
                  quint32(quint8(image.bytes()[h + 14]) | quint8(image.bytes()[h + 15]) << 8 |
                          quint8(image.bytes()[h + 16]) << 16));
        // Case 1 breaks the server port, so its bytes are filled from case 2 on, and the next
        // lines move up by one in the same way. Just the first byte of a field is probed, so the
        // valid values need a nonzero one: 9999 is 0x270F and gives 0F.
        EXPECT_EQ(image.bytes()[h + 18] != 0, k > 1);
        EXPECT_EQ(image.bytes()[h + 20] != 0, k > 2);
        EXPECT_EQ(image.bytes()[h + 2] != 0, k > 3);
        EXPECT_EQ(image.bytes()[h + 6] != 0, k > 4);
        EXPECT_EQ(image.bytes()[h + 10] != 0, k > 5);
        // In a finished header this byte is 0x0F, the low half of a second copy of the server
        // port, so zero shows that building stopped at the failed check.
        EXPECT_EQ(image.bytes()[h + 86], 0) << "the rest of the header is not built";
    }
}

// Here the values are present but malformed or out of range, and they are refused under the same
// control as a missing value. Six digits are too many for the factory number, ports must lie in 1
// to 65535, and 65 characters exceed the 64-byte APN field.
TEST(WriteChecks, BadInputIsRefusedByItsCheck)
{
    const struct {
        void (*breakIt)(TransceiverSettings &);
        const char *control;
    } cases[] = {
        {[](TransceiverSettings &s) { s.factoryNumber = QStringLiteral("123456"); }, "EditMAC"},
        {[](TransceiverSettings &s) { s.factoryNumber = QStringLiteral("12a"); }, "EditMAC"},
        {[](TransceiverSettings &s) { s.localPort = QStringLiteral("0"); }, "EditPort_Loc"},
        {[](TransceiverSettings &s) { s.localPort = QStringLiteral("65536"); }, "EditPort_Loc"},
        {[](TransceiverSettings &s) { s.serverPort = QStringLiteral("-1"); }, "EditPort1_PCN"},
        {[](TransceiverSettings &s) { s.apn = QStringLiteral("интернет"); }, "EditAPN"},
        {[](TransceiverSettings &s) { s.apn = QString(65, QLatin1Char('a')); }, "EditAPN"},
    };
    for (const auto &c : cases) {
        TransceiverSettings s = validSettings();
        c.breakIt(s);
        ConfigImage image(300);
        const auto failure = buildImage(s, {}, image);
        ASSERT_TRUE(failure) << c.control;
        EXPECT_EQ(failure->control, QString::fromLatin1(c.control));
    }
    // The accepted side of the limits: the highest port, and an APN that fills its 64 bytes with
    // no closing zero.
    TransceiverSettings s = validSettings();
    s.localPort = QStringLiteral("65535");
    s.apn = QString(64, QLatin1Char('a'));
    ConfigImage image(300);
    EXPECT_FALSE(buildImage(s, {}, image));
}

// An empty device type is an error just while its group is enabled. The same image is used for
// both calls, and the second one succeeds with etherProt still at None.
TEST(WriteChecks, EnabledDeviceTypeWithoutChoiceIsRefused)
{
    TransceiverSettings s = validSettings();
    s.etherProt = ether::None;
    ConfigImage image(300);
    const auto failure = buildImage(s, {}, image);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->control, QStringLiteral("EtherProt"));
    EXPECT_EQ(image.bytes()[14100 + 101], 0) << "no flags written";
    // Disabled (stand-alone transfer mode) it needs none.
    s.frmt = frmt::Autonomous;
    s.etherProtEnabled = false;
    EXPECT_FALSE(buildImage(s, {}, image));
    EXPECT_EQ(quint8(image.bytes()[14100 + 101]), 2);
}

// The header follows the n records of 47 bytes, so it starts at 14100 or 28200. Its own 422 bytes
// give total sizes of 14522 and 28622, and the offsets inside it are the same for both sizes.
TEST(WriteImage, HeaderBytesMatchTheLayoutInBothBuilds)
{
    for (const int n : {300, 600}) {
        SCOPED_TRACE(n);
        TransceiverSettings s = validSettings();
        s.dhcp = 1;
        ConfigImage image(n);
        // Bytes 94-96 and the reserve addresses are kept from before.
        const int h = n * 47;
        // These values are planted before the build and expected again afterwards, which proves
        // that the build leaves them alone instead of clearing the whole header first.
        image.setByte(h + 94, 0xAA);
        image.setByte(h + 96, 0xBB);
        image.setReserveAddresses({StrToIp(QStringLiteral("8.8.8.8"))});
        ASSERT_FALSE(buildImage(s, {}, image));

        // Starting from zeros makes the final comparison cover the empty record area and the
        // untouched header bytes as well, so a stray write anywhere in the image fails the test.
        QByteArray expected(n * 47 + 422, '\0');
        expected[h + 1] = 1;
        put32(expected, h + 2, 0x0301A8C0u);
        put32(expected, h + 6, 0x0700000Au);
        put32(expected, h + 10, 0x0100000Au);
        put32(expected, h + 14, 12345);
        expected[h + 18] = char(9999 & 0xFF);
        expected[h + 19] = char(9999 >> 8);
        expected[h + 20] = char(5000 & 0xFF);
        expected[h + 21] = char(5000 >> 8);
        putText(expected, h + 22, "internet.kyiv");
        // The server port is stored twice, at 18 and again here: 9999 is 0x270F, so 0F comes first
        // and 27 after it.
        expected[h + 86] = char(0x0F);
        expected[h + 87] = char(0x27);
        // Six digits fill bytes 88 to 93 completely and end right before the preserved byte 94.
        putText(expected, h + 88, "115200");
        expected[h + 94] = char(0xAA);
        expected[h + 96] = char(0xBB);
        put32(expected, h + 97, 3600);
        // Stays zero because the Lan format, the absent conversion and the Kwz device type each
        // add nothing to the flags.
        expected[h + 101] = 0;
        put32(expected, h + 102, 0x08080808u);
        EXPECT_EQ(image.bytes().size(), n == 300 ? 14522 : 28622);
        EXPECT_EQ(image.bytes(), expected);
    }
}

// The flag byte is a sum of independent parts: the format index, 16 or 32 for the conversion, and
// 128 for device type 1. Format 1 with conversion 0 and device type 1 gives 1 + 16 + 128 = 145.
TEST(WriteImage, FlagsForEveryCombinationOfTheThreeGroups)
{
    for (int frmtIndex = 0; frmtIndex <= 2; ++frmtIndex)
        for (int conv = -1; conv <= 1; ++conv)
            for (int eth = -1; eth <= 1; ++eth)
                for (const bool enabled : {true, false}) {
                    TransceiverSettings s = validSettings();
                    s.frmt = frmtIndex;
                    s.convert = conv;
                    s.etherProt = eth;
                    s.etherProtEnabled = enabled;
                    ConfigImage image(300);
                    const auto failure = buildImage(s, {}, image);
                    // With the group enabled and nothing chosen the write is refused, so there is
                    // no flag byte to compare.
                    if (enabled && eth == -1) {
                        EXPECT_TRUE(failure);
                        continue;
                    }
                    ASSERT_FALSE(failure);
                    // A disabled device group never contributes 128, even when its stored choice
                    // is 1. Conversion -1 means no choice and adds nothing.
                    const int expected = frmtIndex +
                                         (conv == 0   ? 16
                                          : conv == 1 ? 32
                                                      : 0) +
                                         (enabled && eth == 1 ? 128 : 0);
                    EXPECT_EQ(image.headerByte(101), expected) << "frmt " << frmtIndex << " convert " << conv
                                                               << " ether " << eth << " enabled " << enabled;
                }
}

TEST(WriteImage, RecordsArePackedZeroPaddedWithTheTypeSplit)
{
    ConfigImage image(300);
    // A stale slot from an earlier read must not survive a write.
    image.setByte(10 * 47 + 26, '9');
    // The first row has a type above 255 and a phone of full width; the second has a one-byte type
    // and no phones, so its first 26 bytes must stay zero.
    const QList<ObjectRow> rows = {row("0002", "12AB", 520, 4, 5, "+380501234567", "+3805"),
                                   row("0010", "0001", 30, 10, 0)};
    ASSERT_FALSE(buildImage(validSettings(), rows, image));

    QByteArray expected(47 * 3, '\0');
    putText(expected, 0, "+380501234567"); // 13 characters: no padding left
    putText(expected, 13, "+3805");
    putText(expected, 26, "12AB");
    putText(expected, 30, "0002");
    // The type is split over two distant bytes: 520 is 0x0208, so 08 goes here and 02 goes to byte
    // 45. Type 30 in the second record leaves byte 45 at zero.
    expected[34] = char(520 & 0xFF);
    expected[35] = 4;
    // The record holds seconds while the row holds minutes: 5 * 60 = 300, or 2C 01 00 00.
    put32(expected, 36, 300);
    expected[45] = char(520 >> 8);
    putText(expected, 47 + 26, "0001");
    putText(expected, 47 + 30, "0010");
    expected[47 + 34] = 30;
    expected[47 + 35] = 10;
    EXPECT_EQ(image.bytes().left(47 * 3), expected);
    // All slots behind the two rows must be zero, including byte 496 where the stale '9' was
    // planted.
    EXPECT_EQ(image.bytes().mid(47 * 3, 14100 - 47 * 3), QByteArray(14100 - 47 * 3, '\0'));
}

// The capacity comes from the image's own size. The rows are all alike, so a write does not object
// to repeated accounts; duplicates are handled on import.
TEST(WriteImage, FullListFillsEverySlotAndOneMoreIsRefused)
{
    for (const int n : {300, 600}) {
        QList<ObjectRow> rows;
        for (int i = 0; i < n; ++i)
            rows.push_back(row("0001", "0001", 100, 4, 1));
        ConfigImage image(n);
        ASSERT_FALSE(buildImage(validSettings(), rows, image));
        // Byte 26 starts the account. A '0' character is 0x30, not zero, so it proves that the
        // last slot was filled.
        EXPECT_EQ(image.byte((n - 1) * 47 + 26), '0');
        rows.push_back(rows.front());
        EXPECT_TRUE(buildImage(validSettings(), rows, image));
    }
}

TEST(WriteImage, TestPeriodBeyondTheRecordFieldIsRefusedNotWrapped)
{
    // 71582788 minutes is the longest period whose seconds fit 4 bytes; one more minute would
    // wrap to a period of a few seconds.
    ASSERT_EQ(MaxWaitTestMinutes, 71582788);
    for (const int n : {300, 600}) {
        SCOPED_TRACE(n);
        ConfigImage image(n);
        ASSERT_FALSE(buildImage(validSettings(), {row("0001", "0001", 100, 4, MaxWaitTestMinutes)}, image));
        EXPECT_EQ(image.bytes().mid(36, 4), QByteArray::fromHex("f0ffffff")) << "4294967280 s";
        // The seconds must be read back as unsigned; as a signed number these bytes would be -16.
        EXPECT_EQ(decodeRecords(image, {}).front().waitTest, MaxWaitTestMinutes);

        const QByteArray before = image.bytes();
        for (const int wait : {MaxWaitTestMinutes + 1, 100000000, -1}) {
            SCOPED_TRACE(wait);
            // The first row is valid and its 5 minutes differ from the period already in slot 1.
            // If rows were written before the later one was checked, the comparison with the
            // earlier bytes would show it.
            const QList<ObjectRow> rows = {row("0001", "0001", 100, 4, 5), row("0002", "00AB", 100, 4, wait)};
            const auto failure = buildImage(validSettings(), rows, image);
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->control, QStringLiteral("WaitTest"));
            // The row index counts from zero, unlike recNmb, which counts slots from one.
            EXPECT_EQ(failure->row, 1) << "the row of the value";
            EXPECT_TRUE(failure->message.contains(QStringLiteral("0002")) &&
                        failure->message.contains(QStringLiteral("00AB")))
                << qPrintable(failure->message);
            EXPECT_TRUE(image.bytes().left(n * 47) == before.left(n * 47)) << "no record written";
        }
    }
}

// Codes from the old numbering are mapped to current types, several of them to the same one, so
// the mapping cannot be reversed. Codes without an entry, such as 21, 25 or 520, pass through
// unchanged.
TEST(Decode, OldTypeCodes)
{
    const struct {
        int code, type;
    } cases[] = {{0, 0},   {1, 30},   {5, 30},   {15, 30},   {2, 41},    {3, 72},   {7, 72},   {17, 72},
                 {4, 201}, {8, 201},  {12, 201}, {14, 201},  {18, 201},  {24, 201}, {6, 48},   {16, 48},
                 {9, 200}, {19, 200}, {23, 200}, {10, 80},   {11, 100},  {13, 100}, {20, 400}, {22, 400},
                 {21, 21}, {25, 25},  {30, 30},  {520, 520}, {255, 255}, {256, 256}};
    for (const auto &c : cases)
        EXPECT_EQ(translateTypeCode(c.code), c.type) << c.code;
}

// recNmb is the one-based slot in the image, not the position in the returned list: slots 1, 4 and
// 300 become entries 0, 1 and 2 and keep their numbers.
TEST(Decode, RecordsKeepTheirSlotsAndSkipEmptyAccounts)
{
    ConfigImage image(300);
    // Lays a record out by hand and copies it bytewise, so the decoder is tested without relying
    // on buildImage. The slot is one-based, hence the minus one in the offset.
    auto setRecord = [&](int slot, const char *account, const char *obj, int typeCode, int prot,
                         quint32 seconds, int frmtByte) {
        QByteArray r(47, '\0');
        putText(r, 0, "+380441112233");
        putText(r, 13, "+38");
        putText(r, 26, account);
        putText(r, 30, obj);
        r[34] = char(typeCode & 0xFF);
        r[35] = char(prot);
        put32(r, 36, seconds);
        r[45] = char(typeCode >> 8);
        r[46] = char(frmtByte);
        for (int j = 0; j < 47; ++j)
            image.setByte((slot - 1) * 47 + j, quint8(r[j]));
    };
    setRecord(1, "0001", "0002", 520, 4, 119, 7);
    setRecord(2, "", "0003", 100, 4, 60, 0); // empty account: skipped although the rest is set
    setRecord(4, "ABCD", "0004", 12, 0, 600, 0);
    // The last slot of this size, with a two-byte type: 999 is 0x03E7, stored as E7 and 03.
    setRecord(300, "FFFF", "9999", 999, 10, 60, 0);
    // The callback supplies the type name. An empty answer makes the decoder put in its own "not
    // defined" text, as row 1 shows.
    const auto rows =
        decodeRecords(image, [](int type) { return type == 520 ? QStringLiteral("Лунь") : QString(); });
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].recNmb, 1);
    EXPECT_EQ(rows[0].typeId, 520);
    // Importing the same type sets aF to 1 instead, so the field's value depends on where the row
    // came from.
    EXPECT_EQ(rows[0].aF, 2) << "the high byte of the type";
    EXPECT_EQ(rows[0].waitTest, 1) << "119 s is one minute";
    EXPECT_EQ(rows[0].frmt, 7);
    EXPECT_EQ(rows[0].p1, QStringLiteral("+380441112233"));
    EXPECT_EQ(rows[0].p2, QStringLiteral("+38"));
    EXPECT_EQ(rows[0].nPpk, QStringLiteral("Лунь"));
    EXPECT_EQ(rows[1].recNmb, 4);
    EXPECT_EQ(rows[1].typeId, 201) << "old code 12";
    EXPECT_EQ(rows[1].account, QStringLiteral("ABCD"));
    EXPECT_EQ(rows[1].nPpk, QStringLiteral("Тип ППК не определен"));
    EXPECT_EQ(rows[2].recNmb, 300);
    EXPECT_EQ(rows[2].typeId, 999);
    EXPECT_EQ(rows[2].prot, 10);
}

// Bit 0x10 alone selects conversion 0, 0x20 alone selects 1, neither clears the choice, and both
// together keep the earlier one. With 600 records a set 0x80 also keeps it: 0x90 after -1 gives 0
// for 300 records but stays -1 for 600. Format 2 leaves the device type at -1 whatever 0x80 says.
TEST(Decode, HeaderIntoSettingsWithTheBuildsConversionRule)
{
    const struct {
        quint8 flags;
        int before; // conversion choice before the read
        int after300, after600;
        int frmt, ether;
    } cases[] = {
        {0x00, 0, -1, -1, 0, 0},  {0x11, -1, 0, 0, 1, 0},    {0x21, -1, 1, 1, 1, 0}, {0x31, 1, 1, 1, 1, 0},
        {0x31, 0, 0, 0, 1, 0},    {0x90, -1, 0, -1, 0, 1},   {0xA1, 0, 1, 0, 1, 1},  {0x80, 1, -1, 1, 0, 1},
        {0x02, 0, -1, -1, 2, -1}, {0x82, -1, -1, -1, 2, -1},
    };
    for (const auto &c : cases)
        for (const int n : {300, 600}) {
            ConfigImage image(n);
            image.setHeaderByte(101, c.flags);
            image.setHeaderText(22, 64, "apn.example");
            image.setHeader32(14, 54321);
            image.setHeader16(18, 9999);
            image.setHeader16(20, 7000);
            image.setHeader32(2, StrToIp(QStringLiteral("192.168.1.3")));
            image.setHeader32(6, StrToIp(QStringLiteral("10.1.1.2")));
            image.setHeader32(10, StrToIp(QStringLiteral("10.1.1.1")));
            image.setHeader32(97, 77);
            image.setHeaderText(88, 6, "57600");
            image.setHeaderByte(1, 1);
            TransceiverSettings s;
            // The earlier choice must be set before decoding, because some flag values leave it
            // untouched.
            s.convert = c.before;
            // Deliberately the opposite of header byte 1, so that a decoder which read that byte
            // would be noticed.
            s.dhcp = 0;
            decodeHeader(image, s);
            EXPECT_EQ(s.convert, n == 300 ? c.after300 : c.after600) << int(c.flags) << " build " << n;
            EXPECT_EQ(s.frmt, c.frmt);
            EXPECT_EQ(s.etherProt, c.ether);
            EXPECT_EQ(s.apn, QStringLiteral("apn.example"));
            EXPECT_EQ(s.factoryNumber, QStringLiteral("54321"));
            EXPECT_EQ(s.localPort, QStringLiteral("7000"));
            EXPECT_EQ(s.serverIp, QStringLiteral("192.168.1.3"));
            EXPECT_EQ(s.localIp, QStringLiteral("10.1.1.2"));
            EXPECT_EQ(s.gatewayIp, QStringLiteral("10.1.1.1"));
            EXPECT_EQ(s.periodHB, 77);
            EXPECT_EQ(s.baud, QStringLiteral("57600"));
            EXPECT_EQ(s.dhcp, 0) << "the DHCP choice is not read";
        }
}

// manualProt has an answer for any type here and falls back to 10, while importProt returns
// nothing for types it does not know. Type 53 is a known type that also yields 10, so 10 alone
// does not mean unknown.
TEST(ManualEntry, ProtTableAndChecks)
{
    const struct {
        int type, manual, import; // import -1: not imported
    } cases[] = {{24, 4, 4},   {562, 4, -1}, {560, 4, -1},  {26, 3, 3},      {53, 10, 10},
                 {48, 13, 13}, {70, 1, 1},   {79, 1, 1},    {80, 2, 2},      {524, 2, 2},
                 {101, 0, 0},  {505, 0, 0},  {561, 0, -1},  {251, 128, 128}, {400, 128, 128},
                 {530, 5, 5},  {1, 10, -1},  {999, 10, -1}, {510, 10, -1},   {69, 10, -1}};
    for (const auto &c : cases) {
        EXPECT_EQ(manualProt(c.type), c.manual) << c.type;
        EXPECT_EQ(importProt(c.type).value_or(-1), c.import) << c.type;
    }
    // A null control marks accepted input. Both codes need exactly four characters, lowercase
    // letters in the account are refused, and with both empty the object number is reported first.
    const struct {
        const char *obj, *account, *control;
    } checks[] = {{"0001", "12AB", nullptr}, {"001", "12AB", "ObjId"}, {"00001", "12AB", "ObjId"},
                  {"", "", "ObjId"},         {"0001", "123", "Accnt"}, {"0001", "12345", "Accnt"},
                  {"00g1", "1234", "ObjId"}, {"0001", "12ab", "Accnt"}};
    for (const auto &c : checks) {
        const auto failure = checkManualEntry(QString::fromLatin1(c.obj), QString::fromLatin1(c.account));
        EXPECT_EQ(failure ? failure->control : QString(), QString::fromLatin1(c.control ? c.control : ""))
            << c.obj << " " << c.account;
    }
    EXPECT_EQ(checkManualEntry(QStringLiteral("1"), QStringLiteral("1234"))->message,
              QStringLiteral("Не опрелен номер объекта!"));
    EXPECT_EQ(checkManualEntry(QStringLiteral("0001"), QStringLiteral("1"))->message,
              QStringLiteral("Не опрелен номер ППК!"));
    // The test period: at most what the record's 4 bytes of seconds hold.
    const struct {
        int wait;
        bool refused;
    } periods[] = {
        {0, false}, {MaxWaitTestMinutes, false}, {MaxWaitTestMinutes + 1, true}, {999999999, true}};
    for (const auto &c : periods) {
        const auto failure = checkManualEntry(QStringLiteral("0001"), QStringLiteral("12AB"), c.wait);
        EXPECT_EQ(failure ? failure->control : QString(), c.refused ? QStringLiteral("WaitTest") : QString())
            << c.wait;
    }
}

// The accounts serve as tags for the original positions. "00b1" and "00B1" compare equal and must
// keep their input order, 0001 before 0005, so the sort has to be stable.
TEST(ManualEntry, SortOnObjWithoutRegardToCase)
{
    QList<ObjectRow> rows = {row("00b1", "0001", 1, 0, 0), row("00A2", "0002", 1, 0, 0),
                             row("0010", "0003", 1, 0, 0), row("0002", "0004", 1, 0, 0),
                             row("00B1", "0005", 1, 0, 0)};
    sortByObj(rows);
    QStringList order;
    for (const auto &r : rows)
        order << r.account;
    EXPECT_EQ(order, (QStringList{"0004", "0003", "0002", "0001", "0005"}));
}

TEST(KeyFilters, PastedTextTakesTheSameFilter)
{
    EXPECT_EQ(filtered(QStringLiteral("+38 (050) 123-45"), phoneKeyAllowed), QStringLiteral("+3805012345"));
    EXPECT_EQ(filtered(QStringLiteral("0a1B-F9"), codeKeyAllowed), QStringLiteral("01BF9"));
    EXPECT_EQ(filtered(QStringLiteral("192.168.1.x3"), addressKeyAllowed), QStringLiteral("192.168.1.3"));
    EXPECT_EQ(filtered(QStringLiteral("12 34"), digitKeyAllowed), QStringLiteral("1234"));
    EXPECT_EQ(filtered(QStringLiteral("www.ключ.ua"), apnKeyAllowed), QStringLiteral("www..ua"));
}
