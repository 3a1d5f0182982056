// The alarm message for the 112 service and the framing and answers of the dispatch channels.
#include "server/data/DispatchMessage.h"
#include "common/Cp1251.h"
#include "server/intake/DispatchFraming.h"

#include <QXmlStreamReader>
#include <gtest/gtest.h>

using namespace halvorne::dispatch;

namespace
{

const QString CRLF = QStringLiteral("\r\n");

// One comment text and the parts expected from it. There is no field for the line marked 3; the
// table only shows that its text stays out of the others. The name goes into the generated test
// name, where only letters, digits and underscores are allowed.
struct CommentCase {
    const char *name;
    QString comment;
    QString l1, l2, l4, addInfo;
};

class CommentMarkersTable : public ::testing::TestWithParam<CommentCase>
{
};

TEST_P(CommentMarkersTable, SplitsTheMarkerLines)
{
    const CommentCase &c = GetParam();
    const CommentMarkers m = SplitComment(c.comment);
    EXPECT_EQ(m.L1, c.l1);
    EXPECT_EQ(m.L2, c.l2);
    EXPECT_EQ(m.L4, c.l4);
    EXPECT_EQ(m.AddInfo, c.addInfo);
}

// A marker's value runs from after its digit and dot to the next CR, and the marker with its line
// end is cut from the text; what remains is AddInfo. So "Вход 1.Двор\r\nКлючи\r\nСторож" gives L1
// = "Двор" and leaves "Вход Ключи\r\nСторож". A last marker with no CR after it is dropped
// altogether: "2.01001" at the end reaches neither L2 nor AddInfo. The order of the markers does
// not matter, and a CR without LF ends a value just as well.
INSTANTIATE_TEST_SUITE_P(
    Comments, CommentMarkersTable,
    ::testing::Values(
        CommentCase{"FiveLines",
                    QStringLiteral("1.Street 5\r\n2.01001\r\n3.x\r\n4.50.45,30.52\r\nKeys at the guard"),
                    QStringLiteral("Street 5"), QStringLiteral("01001"), QStringLiteral("50.45,30.52"),
                    QStringLiteral("Keys at the guard")},
        CommentCase{"NoMarker",
                    QStringLiteral("Ключи у охраны\r\nвход со двора"),
                    {},
                    {},
                    {},
                    QStringLiteral("Ключи у охраны\r\nвход со двора")},
        CommentCase{"LastMarkerWithoutCR",
                    QStringLiteral("1.Street 5\r\n2.01001"),
                    QStringLiteral("Street 5"),
                    {},
                    {},
                    {}},
        CommentCase{"Empty", {}, {}, {}, {}, {}},
        // A marker inside the text takes its own line only; the lines after it stay whole.
        CommentCase{"MarkerNotAtLineStart",
                    QStringLiteral("Вход 1.Двор\r\nКлючи\r\nСторож"),
                    QStringLiteral("Двор"),
                    {},
                    {},
                    QStringLiteral("Вход Ключи\r\nСторож")},
        CommentCase{"MarkersOutOfOrder",
                    QStringLiteral("2.01001\r\n1.Street 5\r\nrest"),
                    QStringLiteral("Street 5"),
                    QStringLiteral("01001"),
                    {},
                    QStringLiteral("rest")},
        CommentCase{"CRWithoutLF",
                    QStringLiteral("1.A\r2.B\rC"),
                    QStringLiteral("A"),
                    QStringLiteral("B"),
                    {},
                    QStringLiteral("C")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DispatchMessage, CategoryAndSection)
{
    EXPECT_EQ(AlarmCategory(1), QStringLiteral("FI"));
    EXPECT_EQ(AlarmCategory(2), QStringLiteral("FP"));
    EXPECT_EQ(AlarmCategory(0), QStringLiteral("FA"));
    EXPECT_EQ(AlarmCategory(7), QStringLiteral("FA"));

    // With the second argument true the section is what follows the E, or the whole code when it
    // has no E: "R1E30" gives "30" and "130" stays "130". With false it is the second character
    // alone, so the same "E130" gives "1", and a code shorter than two characters gives an empty
    // section.
    const struct {
        QString code;
        bool cid;
        QString section;
    } cases[] = {
        {QStringLiteral("E130"), true, QStringLiteral("130")},
        {QStringLiteral("R1E30"), true, QStringLiteral("30")},
        {QStringLiteral("130"), true, QStringLiteral("130")},
        {QStringLiteral("A3"), false, QStringLiteral("3")},
        {QStringLiteral("E130"), false, QStringLiteral("1")},
        {QStringLiteral("A"), false, QString()},
        {QString(), false, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SectionOf(c.code, c.cid), c.section) << c.code.toStdString() << " " << c.cid;
}

// The row behind the Base case; the other cases change a copy of it. Values with outer spaces,
// such as "  Склад " and " 05 ", must come out trimmed, and the 5 milliseconds of the event time
// must come out padded as .005. expectedText holds these values as fixed text, so a change here
// needs the same change there.
AlarmRow baseRow()
{
    AlarmRow r;
    r.RecId = 42;
    r.ObjRef = 7;
    r.EventType = 1;
    r.Account = QStringLiteral("1234");
    r.EventCode = QStringLiteral("E110");
    r.EventName = QStringLiteral("Пожар, зона 2");
    r.ObjName = QStringLiteral("  Склад ");
    r.ObjAdr = QStringLiteral(" ул. Заводская, 1 ");
    r.ObjAreal = QStringLiteral(" 05 ");
    r.Comment = QStringLiteral("1.Street 5\r\n2.01001\r\n3.x\r\n4.50.45,30.52\r\nKeys at the guard");
    r.EventDateTime = QDateTime(QDate(2026, 12, 16), QTime(10, 0, 1, 5));
    r.DefCId = true;
    return r;
}

const QDateTime Now(QDate(2026, 12, 16), QTime(10, 0, 2, 250));

// Builds the whole message for a row that differs from baseRow only in what the five parameters
// cover. Street 5, the L1 part of the comment, appears four times: alone as visiting address and
// route directions, and before a comma with the object's address and name. The caller must pass
// values already escaped, since they are put between the tags as they are.
QString expectedText(const QString &addInfo, const QString &category, const QString &section,
                     const QString &sectionText, const QString &sender)
{
    return QStringLiteral("<AlarmRequest><Ref>42</Ref>") + CRLF +
           QStringLiteral("<ArrivalTime>2026-12-16 10:00:01.005</ArrivalTime>") + CRLF +
           QStringLiteral("<TransmTime>2026-12-16 10:00:02.250</TransmTime>") + CRLF +
           QStringLiteral("<AlarmType>AL</AlarmType>") + CRLF +
           QStringLiteral("<TransmType>SarnJQ</TransmType>") + CRLF +
           QStringLiteral("<Receiver>05</Receiver>") + CRLF +
           QStringLiteral("<TransmCode>1234</TransmCode>") + CRLF + QStringLiteral("<AlarmCat>") + category +
           QStringLiteral("</AlarmCat>") + CRLF + QStringLiteral("<Object>99,99999999,7</Object>") + CRLF +
           QStringLiteral("<AddInfo>") + addInfo + QStringLiteral("</AddInfo>") + CRLF +
           QStringLiteral("<Address><VisitingAddress>Street 5</VisitingAddress>") + CRLF +
           QStringLiteral("<AddressNote>Street 5, ул. Заводская, 1</AddressNote>") + CRLF +
           QStringLiteral("<PostCode>01001</PostCode>") + CRLF +
           QStringLiteral("<CommunityName>Street 5, Склад</CommunityName>") + CRLF +
           QStringLiteral("<RouteDirections>Street 5</RouteDirections>") + CRLF +
           QStringLiteral("</Address>") + CRLF + QStringLiteral("<Position><Pos>50.45,30.52</Pos>") + CRLF +
           QStringLiteral("</Position>") + CRLF + QStringLiteral("<EventCode>E110</EventCode>") + CRLF +
           QStringLiteral("<Section>") + section + QStringLiteral("</Section>") + CRLF +
           QStringLiteral("<SectionText>") + sectionText + QStringLiteral("</SectionText>") + CRLF +
           QStringLiteral("<Detector>0001</Detector>") + CRLF + QStringLiteral("<DetectorText>") + sender +
           sectionText + QStringLiteral("</DetectorText>") + CRLF + QStringLiteral("</AlarmRequest>") + CRLF;
}

// The change function edits the base row before the message is built and may be null for no edit.
// The texts are what the message must hold after escaping, not what the row holds.
struct MessageCase {
    const char *name;
    std::function<void(AlarmRow &)> change;
    QString addInfo, category, section, sectionText, sender;
};

class AlarmRequestTable : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(AlarmRequestTable, GivesTheExactBytes)
{
    const MessageCase &c = GetParam();
    AlarmRow row = baseRow();
    if (c.change)
        c.change(row);
    const QByteArray bytes = AlarmRequest(row, {QStringLiteral("99"), QStringLiteral("99999999")}, Now);
    const QString expected = expectedText(c.addInfo, c.category, c.section, c.sectionText, c.sender);
    EXPECT_EQ(bytes, cp1251::encode(expected)) << cp1251::decode(bytes).toStdString();

    // Every message is well-formed XML with the values as written.
    QXmlStreamReader xml(cp1251::decode(bytes));
    QString sectionText;
    // atEnd() also turns true when the reader meets an error, so malformed XML ends the loop and
    // is reported by the hasError() check after it.
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("SectionText"))
            sectionText = xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

const QString Auto = QStringLiteral("Передано автоматически. ");
const QString Oper = QStringLiteral("Передано оператором! ");
const QString Fire = QStringLiteral("Пожар, зона 2");

// Each row alters a few values against Base. With DefCId off the section of E110 shrinks from 110
// to 1; type 2 gives FP and type 5 falls back to FA; SendOper swaps the prefix of the detector
// text.
INSTANTIATE_TEST_SUITE_P(
    Rows, AlarmRequestTable,
    ::testing::Values(
        MessageCase{"Base", nullptr, QStringLiteral("Keys at the guard"), QStringLiteral("FI"),
                    QStringLiteral("110"), Fire, Auto},
        MessageCase{"NoContactId", [](AlarmRow &r) { r.DefCId = false; }, QStringLiteral("Keys at the guard"),
                    QStringLiteral("FI"), QStringLiteral("1"), Fire, Auto},
        MessageCase{"TypeTwoByOperator",
                    [](AlarmRow &r) {
                        r.EventType = 2;
                        r.SendOper = true;
                    },
                    QStringLiteral("Keys at the guard"), QStringLiteral("FP"), QStringLiteral("110"), Fire,
                    Oper},
        MessageCase{"OtherType", [](AlarmRow &r) { r.EventType = 5; }, QStringLiteral("Keys at the guard"),
                    QStringLiteral("FA"), QStringLiteral("110"), Fire, Auto},
        // Markup is escaped; a character Windows-1251 lacks becomes '?'; a control character XML
        // cannot carry is left out.
        MessageCase{"Escaped",
                    [](AlarmRow &r) {
                        // The check mark becomes a question mark and \x01 vanishes. The event name
                        // goes into SectionText and again into DetectorText, so the escaping has
                        // to reach both places.
                        r.EventName = QStringLiteral("Дым <2> & \"жар\" ✓\x01");
                        r.Comment.append(QStringLiteral(" & <b>"));
                    },
                    QStringLiteral("Keys at the guard &amp; &lt;b&gt;"), QStringLiteral("FI"),
                    QStringLiteral("110"), QStringLiteral("Дым &lt;2&gt; &amp; &quot;жар&quot; ?"), Auto}),
    [](const auto &info) { return std::string(info.param.name); });

// With no marker line the address elements stay in the message with empty values instead of being
// left out. AddressNote still joins its two parts, so with an empty first part it begins with the
// comma.
TEST(DispatchMessage, CommentWithoutMarkersGoesWholeIntoAddInfo)
{
    AlarmRow row = baseRow();
    row.Comment = QStringLiteral("Ключи у охраны");
    const QString text = AlarmRequestText(row, {QStringLiteral("99"), QStringLiteral("1")}, Now);
    EXPECT_TRUE(text.contains(QStringLiteral("<AddInfo>Ключи у охраны</AddInfo>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<VisitingAddress></VisitingAddress>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<AddressNote>, ул. Заводская, 1</AddressNote>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<Pos></Pos>\r\n")));
}

TEST(DispatchFraming, HeaderAndWrites)
{
    const QByteArray text = cp1251::encode(QStringLiteral("<AlarmRequest>Пожар</AlarmRequest>\r\n"));
    ASSERT_EQ(text.size(), 36); // one byte per character, Cyrillic included
    const QByteArray header = SosHeader(text.size());
    // Bytes 4 to 7 hold the count of bytes that follow them, high byte first: 8 more header bytes
    // plus 36 of text is 44, or 0x2C. The last two bytes hold the text length alone, 0x24. The
    // explicit size 16 is needed because the literal begins with a zero byte, at which a plain C
    // string would end.
    const QByteArray expected("\x00\x00\x00\x01\x00\x00\x00\x2C\x03\x00\x02\x00\x01\x02\x00\x24", 16);
    EXPECT_EQ(header, expected);
    EXPECT_EQ(SosHeader(0x1234).mid(14), QByteArray("\x12\x34", 2));
    EXPECT_EQ(SosHeader(0x1234).mid(4, 4), QByteArray("\x00\x00\x12\x3C", 4));

    // The list holds the pieces to send in order: the text alone, header and text apart, or both
    // joined in one piece.
    EXPECT_EQ(FrameMessage(text, SosAccess, SosTextOnly), QList<QByteArray>{text});
    EXPECT_EQ(FrameMessage(text, SosAccess, SosTwoWrites), (QList<QByteArray>{header, text}));
    EXPECT_EQ(FrameMessage(text, SosAccess, SosOneWrite), QList<QByteArray>{header + text});
    // The maker's protocol sends the text alone whatever the version.
    EXPECT_EQ(FrameMessage(text, MakerProtocol, SosOneWrite), QList<QByteArray>{text});
}

TEST(DispatchFraming, SosAnswers)
{
    // Tag names match in either case. NoAnswerYet means that more bytes may still complete the
    // answer, while -1 is a finished answer with no usable status: a closed response without
    // Status, or a status that is not a number. A Status opened after the closing tag does not
    // reopen the answer.
    const struct {
        QByteArray answer;
        int status;
    } cases[] = {
        {"<AlarmResponse><Status>0</Status></AlarmResponse>", 0},
        {"<alarmRESPONSE><status>3</STATUS></AlarmResponse>", 3},
        {"<AlarmResponse><Status>X</Status></AlarmResponse>", -1},
        {"<AlarmResponse><Status>", NoAnswerYet},
        {"<AlarmResponse></AlarmResponse>", -1},
        {"<AlarmResponse></AlarmResponse><Status>", -1},
        {"<AlarmResp", NoAnswerYet},
        {"noise", NoAnswerYet},
        {{}, NoAnswerYet},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SosStatus(c.answer), c.status) << c.answer.toStdString();
}

// The binary answer: the 16-byte header with the length 9 (offsets 4..7) and the type 4 (offset 13),
// then the status byte (offset 16).
TEST(DispatchFraming, SosBinaryAnswers)
{
    // fromHex skips characters that are not hex digits, so the blanks only group the header's
    // fields for the reader.
    auto hex = [](const char *h) { return QByteArray::fromHex(h); };
    // An answer needs 17 bytes: 16 of header and the status. Its length field is 9, the 8 header
    // bytes after that field plus the status byte, and the four bytes of the field count in full,
    // so 0x109 is refused although its last byte is 9. The status is read as an unsigned byte: ff
    // gives 255 and not -1. Further bytes after it are ignored.
    const struct {
        const char *name;
        QByteArray answer;
        int status;
    } cases[] = {
        {"status 0", hex("0000 0001 00000009 03 0002 0001 04 0001 00"), 0},
        {"status 5", hex("0000 0001 00000009 03 0002 0001 04 0001 05"), 5},
        {"status 255", hex("0000 0001 00000009 03 0002 0001 04 0001 ff"), 255},
        {"bytes after the status", hex("0000 0001 00000009 03 0002 0001 04 0001 07 0d0a"), 7},
        // Length, type and status one byte further on: not an answer.
        {"off by one", hex("0000 0001 0000 0000 09 0002 0001 00 04 0001 05"), NoAnswerYet},
        {"header without status", hex("0000 0001 00000009 03 0002 0001 04 0001"), NoAnswerYet},
        {"short", hex("0000 0001 0000"), NoAnswerYet},
        {"a request's type", hex("0000 0001 00000009 03 0002 0001 02 0001 00"), NoAnswerYet},
        {"type 0", hex("0000 0001 00000009 03 0002 0001 00 0001 00"), NoAnswerYet},
        {"length 10", hex("0000 0001 0000000a 03 0002 0001 04 0002 00 00"), NoAnswerYet},
        {"length 0x109", hex("0000 0001 00000109 03 0002 0001 04 0001 00"), NoAnswerYet},
        {"length 0", hex("0000 0001 00000000 03 0002 0001 04 0001 00"), NoAnswerYet},
        {"all 9", QByteArray(18, '\x09'), NoAnswerYet},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SosStatus(c.answer), c.status) << c.name << ": " << c.answer.toHex(' ').toStdString();
}

// The field runs from the given start byte to 0x0E; a missing start, a missing end and an empty
// field give an empty result. The literal before 77 is split because a hex escape takes in the hex
// digits that follow it, so "\x0877" would be a single escape. Codes 6, 7 and 8 have an event
// each; the other two answers tried give an empty string.
TEST(DispatchFraming, MakerAnswers)
{
    EXPECT_EQ(ExtractReplyField('\x08', QByteArray("\x02OK\x08\x37\x0E\x1B")), QByteArray("7"));
    EXPECT_EQ(ExtractReplyField('\x08', QByteArray("\x08\x0E")), QByteArray());
    EXPECT_EQ(ExtractReplyField('\x08', QByteArray("\x02OK\x1B")), QByteArray());
    EXPECT_EQ(ExtractReplyField('\x08', QByteArray("\x08")), QByteArray());
    EXPECT_EQ(ExtractReplyField('\x08', QByteArray("\x08"
                                                   "77")),
              QByteArray());
    EXPECT_EQ(MakerAnswerEvent("6"), QStringLiteral("SRF"));
    EXPECT_EQ(MakerAnswerEvent("7"), QStringLiteral("SWL"));
    EXPECT_EQ(MakerAnswerEvent("8"), QStringLiteral("SRL"));
    EXPECT_EQ(MakerAnswerEvent("9"), QString());
    EXPECT_EQ(MakerAnswerEvent(""), QString());
}

} // namespace
