// What the IP transceivers send, without sockets: the datagram kinds, status and info datagrams, the
// Contact ID message's account and event by panel type, and the TCP record splitting.
#include "server/intake/LanMessages.h"

#include <gtest/gtest.h>

using namespace halvorne;
using namespace halvorne::lan;

namespace
{

// Selects every class and event digit, so a DefCId case shows the whole code: class 130 with zone
// 003 comes out as 130E003. A mask with gaps would shorten that text and hide a wrong digit.
CIdMaskTable allDigits()
{
    CIdMaskTable t{};
    for (auto &row : t)
        row.fill(true);
    return t;
}

// Flattens a decoding result into one comparable string. The fault is tested first because a
// faulty message must not pass for "none", which means the message was read without fault but
// raises no event.
std::string show(const LanDecoded &d)
{
    if (!d.fault.isEmpty())
        return "fault";
    if (!d.event)
        return "none";
    return (d.event->account + "|" + d.event->event + "|" + d.event->classCode + "|" + d.event->group + "|" +
            QString::number(d.event->lineType))
        .toStdString();
}

// Sets just the three fields the decoder cases vary. The rest keep their defaults, so typed(999)
// differs from the "no row" case, a bare AccountInfo, in its type number alone.
AccountInfo typed(int type, bool defCId = false, bool rf = false)
{
    AccountInfo i;
    i.typeRef = type;
    i.defCId = defCId;
    i.rf = rf;
    return i;
}

// Takes int values because octets such as 0xFD do not fit a signed char and would be refused as
// narrowing in a braced list; the cast keeps the bit pattern.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

} // namespace

TEST(LanMessages, DatagramsAreToldApartByLength)
{
    // Runs past the longest known length, 21, so that the neighbours of each valid length (5 and
    // 7, 13 and 15, and so on) are shown to give None.
    for (int len = 0; len < 64; ++len) {
        const DatagramKind k = KindOfLength(len);
        const DatagramKind expected = len == 6    ? DatagramKind::Status
                                      : len == 14 ? DatagramKind::Info
                                      : len == 16 ? DatagramKind::ContactId
                                      : len == 21 ? DatagramKind::ReceiverLine
                                                  : DatagramKind::None;
        EXPECT_EQ(k, expected) << len;
    }
}

TEST(LanMessages, StatusAndInfoDatagrams)
{
    // The number is little-endian in the second and third bytes: 44 + 1 * 256 = 300. The state is
    // the last byte, here 0x12; the 9s between must not affect either.
    const auto status = ParseTransceiverState(bytes({0, 44, 1, 9, 9, 0x12}));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->number, 300);
    EXPECT_EQ(status->state, 0x12);
    EXPECT_FALSE(status->info);

    // The 14-byte form keeps the number and the final state byte in the same roles and adds the
    // mode (0xFD), the level (71, shown as -71) and four address octets just before the state.
    const auto info = ParseTransceiverState(bytes({0, 5, 0, 0xFD, 71, 0, 0, 0, 0, 10, 1, 2, 254, 3}));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->number, 5);
    EXPECT_EQ(info->mode, QStringLiteral("S,GPRS"));
    EXPECT_EQ(info->level, QStringLiteral("-71"));
    EXPECT_EQ(info->sim, QStringLiteral("10.1.2.254"));
    EXPECT_EQ(info->state, 3);
    // Sixteen bytes is the length of a Contact ID datagram, so the state parser must return
    // nothing instead of reading a number out of it.
    EXPECT_FALSE(ParseTransceiverState(QByteArray(16, '\x01')));

    // Bit 3 chooses S or M and the low three bits the channel: 0xFD and 0xF5 are both GPRS and
    // differ in bit 3 alone. 0x0D reads like 0xFD, so the high half does not matter, and 0xF0
    // names no channel and gives an empty text.
    const std::pair<int, const char *> modes[] = {{0xFF, "S,Lan"}, {0xFE, "S,GSM_T"}, {0xFB, "S,GSM"},
                                                  {0xF7, "M,Lan"}, {0xF6, "M,GSM_T"}, {0xF5, "M,GPRS"},
                                                  {0xF3, "M,GSM"}, {0xF0, ""},        {0x0D, "S,GPRS"}};
    for (const auto &[byte, text] : modes)
        EXPECT_EQ(ModeText(quint8(byte)), QString::fromLatin1(text)) << byte;
}

TEST(LanMessages, AddressValueAndLastOctet)
{
    // The first octet is the least significant: 192 + 168 * 256 + 1 * 65536 + 3 * 16777216 =
    // 50440384.
    EXPECT_EQ(AddressValue(QHostAddress(QStringLiteral("192.168.1.3"))), 50440384);
    // The value is a signed 32-bit number, so a last octet of 128 or more makes it negative: 200
    // here gives -939524086. An unsigned conversion would fail this check.
    EXPECT_EQ(AddressValue(QHostAddress(QStringLiteral("10.0.0.200"))), qint64(qint32(0xC800000A)));
    EXPECT_EQ(AddressValue(QHostAddress(QStringLiteral("::1"))), 0);
    EXPECT_EQ(LastOctet(QHostAddress(QStringLiteral("192.168.1.3"))), QStringLiteral("3"));
    EXPECT_EQ(LastOctet(QHostAddress(QStringLiteral("::ffff:10.0.0.77"))), QStringLiteral("77"));
    // Bytes below 16 are written as one digit without a leading zero, so this text cannot be split
    // back into bytes with certainty.
    EXPECT_EQ(DatagramHex(bytes({1, 10, 15, 16, 255})), QStringLiteral("1AF10FF"));
}

TEST(LanMessages, ContactIdMessageByPanelType)
{
    // A4 1234, level 3 (-62), 8, qualifier 1, event T8..T10, group T11..T12, zone T13..T15.
    const QString base = QStringLiteral("123438113005003F");
    // With group 05 the panel type decides how the group enters the account 1234: type 999 adds it
    // (1239), type 30 adds one less (1238), type 249 appends it (123405) and type 319 gives
    // 1234R5. DefCId instead reports the full class and zone with group 0 and line type 7.
    struct Case {
        const char *name;
        QString text;
        AccountInfo info;
        // Written as show() prints it: account, event, classCode, group and line type. The third
        // part holds the level, -62 for the digit 3.
        std::string expected;
    } cases[] = {
        {"30", base, typed(30), "1238|30|-62|05|19"},
        {"72 group 0", QStringLiteral("123438113000003F"), typed(72), "1234|30|-62|00|19"},
        {"100 T8 1 restore", base, typed(100), "1234R5|30|-62|05|19"},
        {"149 T8 1 E", QStringLiteral("12343811300E003F"), typed(149), "123410|E1|-62|0E|19"},
        {"300 T8 3 E", QStringLiteral("12343813E005003F"), typed(300), "123405|E0|-62|05|19"},
        {"319 T8 3", QStringLiteral("123438133005003F"), typed(319), "1234R5|30|-62|05|19"},
        {"200 D", QStringLiteral("12343811300D003F"), typed(200), "123401|D3|-62|0D|19"},
        {"249 3", base, typed(249), "123405|30|-62|05|19"},
        {"339 restore", QStringLiteral("123438111005003F"), typed(339), "1234R5|10|-62|05|19"},
        {"251", base, typed(251), "123405|30|-62|05|19"},
        {"561", base, typed(561), "123405|30|-62|05|19"},
        {"other", base, typed(999), "1239|30|-62|05|19"},
        {"no row", base, AccountInfo{}, "1239|30|-62|05|19"},
        {"A in the group is 0", QStringLiteral("12343811300A003F"), typed(999), "1234|30|-62|00|19"},
        {"DefCId", base, typed(30, true), "123405|130E003|-62|0|7"},
        {"DefCId RF", base, typed(30, true, true), "1239|130E003|-62|0|7"},
        {"DefCId status", QStringLiteral("123438613005003F"), typed(30, true), "none"},
        {"level not hex", QStringLiteral("1234X8113005003F"), typed(999), "1239|30|---|05|19"},
        {"level even", QStringLiteral("123428113005003F"), typed(999), "1239|30||05|19"},
        {"account not hex", QStringLiteral("12G438113005003F"), typed(999), "fault"},
        {"too short", QStringLiteral("12343811300"), typed(999), "fault"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(show(DecodeLanMessage(c.text, ConvertNone, c.info, allDigits())), c.expected) << c.name;

    // The conversion works on the account and the zone, never on the level or the event.
    const QString withA = QStringLiteral("A2A4B81A3005A0AF");
    // Only the A digits of the account change, A2A4 to 0204. The full decoding then adds group 05
    // to get 0209, while the level digit B still gives -94.
    EXPECT_EQ(LanPanelAccount(withA, ConvertAToZero), QStringLiteral("0204"));
    EXPECT_EQ(show(DecodeLanMessage(withA, ConvertAToZero, typed(5), allDigits())), "0209|30|-94|05|19");
    EXPECT_EQ(LanPanelAccount(QStringLiteral("1030"), ConvertZeroToA), QStringLiteral("1A3A"));
}

TEST(LanMessages, ReceiverLineShapes)
{
    // The filler before the account may be zeros or spaces. Most refused lines differ from a good
    // one in a single place, such as a digit as qualifier, a space inside a number or a missing
    // last character.
    struct Case {
        const char *line;
        bool shaped;
    } cases[] = {
        {"10110000001234 E1130", true},  {"1011      12AB E1 31", true},  {"1011      1234 @1 31", true},
        {"5023 1812ABE13005005", true},  {"10110000005555102200", false}, // a piece of a record and the head
                                                                          // of the next
        {"1011      1234 11 31", false},                                  // digit qualifier
        {"1A11      1234 E1 31", false}, {"5023 1812ABE1300500 ", false}, {"5023 18123 4E1300100", false},
        {"6023 1812ABE13005005", false}, {"10110000001234 E113", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HasReceiverLineShape(QByteArrayView(c.line)), c.shaped) << c.line;
    // A 21st character is accepted only when it is the closing DC4 (0x14); the next value, 0x15,
    // is refused.
    EXPECT_TRUE(HasReceiverLineShape(QByteArray("10110000001234 E1130\x14")));
    EXPECT_FALSE(HasReceiverLineShape(QByteArray("10110000001234 E1130\x15")));

    // 35 characters: a text, a piece and a record, or neither for sure.
    const QByteArray pulse = QByteArray("10220000004321 E2131") + '\x14';
    // The first 20 characters form a line and the last 21 do not, so this is one text whose 14
    // extra characters are ignored.
    EXPECT_EQ(ReadText35(QByteArray("10110000001234 E1130") + QByteArray(14, 'x') + '\x14'), Text35::Text);
    EXPECT_EQ(ReadText35(QByteArray("1011000000555") + 'x' + pulse), Text35::PieceThenRecord);
    // Both readings fit: the first 20 characters, 5023 1812ABE13102200, look like a Contact ID
    // line and the last 21 are a whole pulse record. Choosing either could register a false event,
    // so the answer is Refused.
    EXPECT_EQ(ReadText35(QByteArray("5023 1812ABE13") + pulse), Text35::Refused);
    // A Contact ID text whose class ends in 1 followed by characters that make no line.
    EXPECT_EQ(ReadText35(QByteArray("5023 1812ABE13105005") + QByteArray(14, 'x') + '\x14'), Text35::Text);
    // The line at the front is good, but a control character in the 14 that follow disqualifies
    // the text, and the tail is no record either.
    EXPECT_EQ(ReadText35(QByteArray("10110000001234 E1130") + QByteArray(13, 'x') + '\x01' + '\x14'),
              Text35::Refused);
}

TEST(LanMessages, TcpRecordsHoweverReadsSplitAndJoinThem)
{
    const QByteArray line = QByteArray("11234567890123456789") + '\x14';
    const QByteArray text35 = QByteArray("1123456789012345678901234567890123") + '\x14';
    // Each read is appended separately, so the cases cover records cut across reads as well as
    // several in one. An N count includes the DC4: "12345" with its DC4 gives N:6.
    struct Case {
        const char *name;
        std::vector<QByteArray> reads;
        QStringList expected; // "R:<20 chars>" or "N:<count>"
    } cases[] = {
        {"10 then 11", {line.left(10), line.mid(10)}, {"R:11234567890123456789"}},
        {"two in one read", {line + line}, {"R:11234567890123456789", "R:11234567890123456789"}},
        {"7 then 14", {line.left(7), line.mid(7)}, {"R:11234567890123456789"}},
        {"35 characters", {text35}, {"R:11234567890123456789"}},
        {"noise then a record", {QByteArray(22, 'x') + line}, {"N:22", "R:11234567890123456789"}},
        {"DC4 alone", {QByteArray(1, '\x14'), line}, {"N:1", "R:11234567890123456789"}},
        {"short line", {QByteArray("12345\x14"), line}, {"N:6", "R:11234567890123456789"}},
        {"a byte at a time", {}, {"R:11234567890123456789"}},
    };
    // The index ties this to the last row, "a byte at a time". A row inserted before it would
    // receive these reads instead.
    for (char c : line)
        cases[7].reads.push_back(QByteArray(1, c));
    for (Case &c : cases) {
        TcpRecordSplitter s;
        QStringList got;
        for (const QByteArray &r : c.reads) {
            // The splitter is drained after every read because one read can complete several
            // items, as the two joined lines do.
            EXPECT_TRUE(s.append(r)) << c.name;
            while (auto item = s.next())
                got << (item->record ? QStringLiteral("R:") + QString::fromLatin1(item->bytes)
                                     : QStringLiteral("N:%1").arg(item->bytes.size()));
        }
        EXPECT_EQ(got, c.expected) << c.name;
        // Every case ends with a DC4, so nothing may stay behind to be glued to the next record.
        EXPECT_EQ(s.buffered(), 0) << c.name;
    }

    // 14 bytes of a cut-off record and a whole one make 35 bytes ending with DC4, like a text.
    const QByteArray pulse = QByteArray("10220000004321 E2131") + '\x14';
    // These 35-byte inputs rely on the line shapes, since length alone cannot tell a text from a
    // piece and a record. When both readings fit, all 35 bytes are dropped as noise.
    const struct {
        const char *name;
        QByteArray bytes;
        QStringList expected;
    } joined[] = {
        {"a pulse piece, then a record",
         QByteArray("10110000005555 E1").left(14) + pulse,
         {"N:14", "R:10220000004321 E2131"}},
        {"a Contact ID piece, then a record",
         QByteArray("5023 1812ABE13") + "5023 1812ABE13005005\x14",
         {"N:14", "R:5023 1812ABE13005005"}},
        {"a text of a pulse line",
         QByteArray("10110000001234 E1130") + "20261217 12:00" + '\x14',
         {"R:10110000001234 E1130"}},
        {"pieces of two shapes", QByteArray("5023 1812ABE13") + pulse, {"N:35"}},
    };
    for (const auto &c : joined) {
        TcpRecordSplitter s;
        QStringList got;
        EXPECT_TRUE(s.append(c.bytes)) << c.name;
        while (auto item = s.next())
            got << (item->record ? QStringLiteral("R:") + QString::fromLatin1(item->bytes)
                                 : QStringLiteral("N:%1").arg(item->bytes.size()));
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(s.buffered(), 0) << c.name;
    }

    // Bytes without DC4 fill the buffer: past its limit the connection is to be closed.
    TcpRecordSplitter s;
    bool open = true;
    // The loop ends at the first refused append. Ten reads put the limit below 10000 bytes without
    // fixing its exact value.
    for (int i = 0; i < 10 && open; ++i)
        open = s.append(QByteArray(1000, 'z'));
    EXPECT_FALSE(open);
    // Even with a full buffer there is no item to take, because no DC4 ever ended one.
    EXPECT_FALSE(s.next());
}
