// Fires sent to the 112 dispatch service through the export queue and the two channels, against a
// fake service on 127.0.0.1; the link test, the manual check and the channel page.
#include "FakeDispatchService.h"
#include "RoadStation.h"

#include "common/Cp1251.h"
#include "server/app/Server.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/DispatchChannels.h"
#include "server/intake/DispatchExport.h"
#include "server/intake/DispatchFraming.h"
#include "server/intake/NetDataModule.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

using namespace halvorne;
using testsupport::DispatchReply;
using testsupport::FakeDispatchService;
using testsupport::spinFor;
using testsupport::spinUntil;

namespace
{

// A port where nobody listens (free a moment ago).
quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class Dispatch : public testsupport::RoadStation
{
protected:
    void fillStation() override
    {
        RoadStation::fillStation();
        sql("update ObjList set Comment = :PC, ObjAreal = '05'",
            {{"PC", QStringLiteral("1.Street 5\r\n2.01001\r\nKeys at the guard")}});
        sql("update CentralList set DefCId = 1");
        sql("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Alarm, Name, "
            "Prior) "
            "values (1, '1234', 'E110', 2, 1, 1, 1, 'Пожар, зона 2', 3)");
    }
    void SetUp() override
    {
        RoadStation::SetUp();
        // The transport module without its ports: the dispatch channels and their timers.
        net = new TNetDataModule(*registration, testsupport::CurrentEvents(), form);
        // Handed over as the server hands its own: to the export and to the window.
        registration->SetDispatchChannels(net->Dispatch);
        form->setTransport(net);
        // The dispatch events land in the journal (they have no rows of the event list).
        Settings().setRecordUnknown(true);
        dispatch([](DispatchValues &d) {
            d.protocol = 1;
            d.version = 0;
            d.areaCode = QStringLiteral("99");
            d.stationCode = QStringLiteral("99999999");
        });
    }
    void TearDown() override
    {
        if (net)
            net->Dispatch->Cancel();
        delete net;
        net = nullptr;
        RoadStation::TearDown();
    }

    void channel(int n, bool on, quint16 port, const QString &wait = QStringLiteral("5"),
                 const QString &address = QStringLiteral("127.0.0.1"))
    {
        if (n == 1)
            Settings().setChannel1(on);
        else
            Settings().setChannel2(on);
        dispatch([&](DispatchValues &d) { d.channel[n - 1] = {address, QString::number(port), wait}; });
    }
    // Changes the channel page's values of the settings object.
    void dispatch(const std::function<void(DispatchValues &)> &change)
    {
        DispatchValues d = Settings().dispatch();
        change(d);
        Settings().setDispatch(d);
    }
    TDispatchChannels &channels() { return *net->Dispatch; }
    TNetDataModule *net = nullptr;

    void fire() { alarmFrom(QStringLiteral("1234"), QStringLiteral("E110")); }
    // The export and the channels are idle again.
    bool idle()
    {
        return spinUntil(
            [&] {
                TDispatchExport *e = registration->DispatchExporter();
                return (!e || !e->Running()) && channels().C1->Idle() && channels().C2->Idle();
            },
            15000);
    }
    int events(const QString &event, const QString &group = QString())
    {
        return count("Events",
                     QStringLiteral("Event = '%1'%2")
                         .arg(event, group.isEmpty() ? QString()
                                                     : QStringLiteral(" and \"Group\" = '%1'").arg(group)));
    }
    int sent() { return count("RemoteData", "Send = 1 and AckDateTime is not null"); }

    // One send on a channel, outside the export: its result.
    int sendNow(int n, const QByteArray &message)
    {
        int result = 1000;
        auto done = [&](int r) { result = r; };
        if (n == 1)
            channels().Send2SAV3_C1(message, done);
        else
            channels().Send2SAV3_C2(message, done);
        EXPECT_EQ(result, 1000) << "a result from inside the call";
        EXPECT_TRUE(spinUntil([&] { return result != 1000; }, 15000));
        return result;
    }
};

const QByteArray Message =
    cp1251::encode(QStringLiteral("<AlarmRequest><Ref>1</Ref>Пожар</AlarmRequest>\r\n"));

TEST_F(Dispatch, DeliveredAtTheSecondTryOnChannelOne)
{
    FakeDispatchService one, two;
    one.replies = {DispatchReply::status('3'), DispatchReply::status('0')};
    channel(1, true, one.port());
    channel(2, true, two.port());

    QElapsedTimer t;
    t.start();
    fire();
    // The registration does not wait for the service.
    EXPECT_EQ(one.connections().size(), 0);
    ASSERT_EQ(count("RemoteData"), 1);
    ASSERT_TRUE(idle());

    EXPECT_EQ(one.messages(), 2);
    EXPECT_EQ(two.connections().size(), 0);
    EXPECT_EQ(sent(), 1);
    EXPECT_EQ(events("01", "01"), 1);
    EXPECT_EQ(events("FF"), 0);
    EXPECT_EQ(events("0E1"), 2);
    EXPECT_EQ(count("Events", "Event = '01' and RcvNumber = 'SAV' and Account = '0000' and LnType = 55"), 1);
    // The message of the row: the object's comment markers, the station codes, the category.
    const QString text = cp1251::decode(one.connections()[0]->bytes);
    EXPECT_TRUE(text.startsWith(QStringLiteral("<AlarmRequest><Ref>1</Ref>\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("<Object>99,99999999,1</Object>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<AddInfo>Keys at the guard</AddInfo>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<CommunityName>Street 5, Склад</CommunityName>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<Section>110</Section>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<Receiver>05</Receiver>\r\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("<AlarmCat>FI</AlarmCat>\r\n")));
    // Both sockets are closed after the row.
    EXPECT_EQ(channels().C1->Socket->state(), QAbstractSocket::UnconnectedState);
}

TEST_F(Dispatch, ChannelOneRefusedChannelTwoAnswers)
{
    FakeDispatchService two;
    two.replies = {DispatchReply::status('0')};
    channel(1, true, closedPort());
    channel(2, true, two.port());
    fire();
    ASSERT_TRUE(idle());
    EXPECT_EQ(events("01", "02"), 1);
    EXPECT_EQ(events("01", "01"), 0);
    EXPECT_EQ(events("0E1"), 2);
    EXPECT_EQ(events("0E2"), 1);
    EXPECT_EQ(sent(), 1);
    EXPECT_EQ(channels().C1->Reply, 0); // never reached the answer stage
}

TEST_F(Dispatch, BothChannelsOffRegistersFFAtEachExport)
{
    sql("insert into RemoteData (ObjRef, Account, EventType, EventCode, EventName, EventDateTime, Send, "
        "SendOper) "
        "values (1, '1234', 1, 'E110', 'Пожар', '2026-12-16 10:00:00.000', 0, 0)");
    // A row whose object is gone is not offered and stays.
    sql("insert into RemoteData (ObjRef, Account, EventType, EventCode, Send) values (9, '1234', 1, 'E110', "
        "0)");
    for (int i = 1; i <= 2; ++i) {
        registration->R_DTblAfterPost();
        ASSERT_TRUE(idle());
        EXPECT_EQ(events("FF", "00"), i);
    }
    EXPECT_EQ(count("RemoteData", "Send = 0"), 2);
    EXPECT_EQ(events("01"), 0);
}

TEST_F(Dispatch, NobodyListeningGivesNoConnection)
{
    channel(1, true, closedPort());
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(sendNow(1, Message), SendNoConnection);
    EXPECT_GE(t.elapsed(), 150);
    EXPECT_EQ(events("0E1"), 1);
    EXPECT_TRUE(form->C1_OnCB->isChecked());
}

TEST_F(Dispatch, ChannelSwitchedOffOrClosingGivesMinusOne)
{
    FakeDispatchService one;
    channel(1, false, one.port());
    EXPECT_EQ(sendNow(1, Message), SendOff);
    channel(1, true, one.port());
    Closing = true;
    EXPECT_EQ(sendNow(1, Message), SendOff);
    Closing = false;
    EXPECT_EQ(one.connections().size(), 0);
}

struct AnswerCase {
    const char *name;
    DispatchReply reply;
    int result;
    const char *wait = nullptr; // the channel's answer wait, when not the usual one
};

void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class DispatchAnswers : public Dispatch, public ::testing::WithParamInterface<AnswerCase>
{
};

TEST_P(DispatchAnswers, GiveTheResult)
{
    FakeDispatchService one;
    one.replies = {GetParam().reply};
    // A short wait where the time-out is the point, a long one where the answer is.
    const char *wait = GetParam().wait ? GetParam().wait : GetParam().result == SendTimedOut ? "1" : "5";
    channel(1, true, one.port(), QString::fromLatin1(wait));
    EXPECT_EQ(sendNow(1, Message), GetParam().result);
    EXPECT_EQ(one.messages(), 1);
}

QByteArray binaryAnswer(quint8 status)
{
    return DispatchReply::binary(status).chunks.front();
}

INSTANTIATE_TEST_SUITE_P(
    Replies, DispatchAnswers,
    ::testing::Values(
        AnswerCase{"StatusZero", DispatchReply::status('0'), 0},
        AnswerCase{"StatusThree", DispatchReply::status('3'), 3},
        AnswerCase{"StatusLetter", DispatchReply::status('X'), -1},
        // The first chunk alone holds no tag: the answer is gathered and read whole.
        AnswerCase{"SplitAnswer", DispatchReply::splitStatus('0'), 0},
        AnswerCase{"Binary", DispatchReply::binary(0), 0},
        AnswerCase{"BinaryStatus", DispatchReply::binary(7), 7},
        AnswerCase{"BinaryInTwoChunks",
                   DispatchReply{{binaryAnswer(4).left(9), binaryAnswer(4).mid(9)}, 0, 50, false}, 4},
        AnswerCase{"Silence", DispatchReply::silence(), SendTimedOut},
        AnswerCase{"NoiseThenSilence", DispatchReply{{QByteArray("garbage\x01\x02")}, 0, 30, false},
                   SendTimedOut},
        AnswerCase{"ClosedBeforeTheAnswer", DispatchReply::close(), SendLost},
        AnswerCase{"NoiseThenClosed", DispatchReply{{QByteArray("<Alarm")}, 0, 30, true}, SendLost},
        // Every byte restarts the wait of 3 s, but the answer as a whole gets two waits (the trickle
        // alone would take a minute).
        AnswerCase{"Trickle", DispatchReply::trickle(QByteArray(300, 'x'), 200), SendTimedOut, "3"},
        // The header of a binary answer one byte too early or too late is no answer.
        AnswerCase{"BinaryShort", DispatchReply{{binaryAnswer(0).left(16)}, 0, 30, false}, SendTimedOut},
        AnswerCase{"BinaryShiftedByOne", DispatchReply{{QByteArray(1, '\0') + binaryAnswer(0)}, 0, 30, false},
                   SendTimedOut}),
    [](const auto &info) { return std::string(info.param.name); });

// A service that trickles bytes without ever completing an answer holds channel 1 for two answer
// waits per try at most; then the row goes to channel 2, or gets "FF" without it.
TEST_F(Dispatch, TricklingServiceGivesUpChannelOneWithinItsLimit)
{
    for (const bool withTwo : {true, false}) {
        SCOPED_TRACE(withTwo ? "channel 2 on" : "channel 2 off");
        sql("delete from Events");
        sql("delete from RemoteData");
        FakeDispatchService one, two;
        one.replies = {DispatchReply::trickle(QByteArray(300, 'x'), 200)};
        two.replies = {DispatchReply::binary(0)};
        channel(1, true, one.port(), QStringLiteral("2"));
        channel(2, withTwo, two.port());
        const int logged = count("ErrorLog", "Mes like '%канал 1: ответ не получен целиком%'");
        fire();
        // Two tries of at most two waits of 2 s each; the trickle alone would hold each try a minute.
        ASSERT_TRUE(spinUntil([&] { return events(withTwo ? "01" : "FF") == 1; }, 30000))
            << "channel 1 was not given up";
        EXPECT_EQ(one.messages(), 2);
        EXPECT_EQ(events("01", "02"), withTwo ? 1 : 0);
        EXPECT_EQ(events("FF"), withTwo ? 0 : 1);
        EXPECT_EQ(sent(), withTwo ? 1 : 0);
        EXPECT_EQ(two.messages(), withTwo ? 1 : 0);
        EXPECT_EQ(count("ErrorLog", "Mes like '%канал 1: ответ не получен целиком%'"), logged + 2);
        ASSERT_TRUE(idle());
    }
}

TEST_F(Dispatch, AnswerBeyondItsLimitIsDropped)
{
    FakeDispatchService one;
    one.replies = {DispatchReply{{QByteArray(dispatch::MaxAnswerBytes + 100, 'x'),
                                  QByteArray("<AlarmResponse><Status>0</Status></AlarmResponse>")},
                                 0,
                                 200,
                                 false}};
    channel(1, true, one.port(), QStringLiteral("3"));
    // The noise is dropped, the answer after it still counts.
    EXPECT_EQ(sendNow(1, Message), 0);
    EXPECT_EQ(count("ErrorLog", "Mes like '%отброшен%'"), 1);
}

TEST_F(Dispatch, VersionsFrameTheMessage)
{
    const struct {
        int version;
        QList<qsizetype> writes;
    } cases[] = {
        {0, {Message.size()}},
        {1, {16, Message.size()}},
        {2, {16 + Message.size()}},
    };
    for (const auto &c : cases) {
        FakeDispatchService one;
        one.replies = {DispatchReply::status('0')};
        channel(1, true, one.port());
        dispatch([&](DispatchValues &d) { d.version = c.version; });
        EXPECT_EQ(sendNow(1, Message), 0);
        EXPECT_EQ(channels().C1->LastWrites, c.writes) << c.version;
        ASSERT_EQ(one.connections().size(), 1);
        const QByteArray got = one.connections()[0]->bytes;
        if (c.version == 0) {
            EXPECT_EQ(got, Message);
        } else {
            EXPECT_EQ(got, dispatch::SosHeader(Message.size()) + Message);
            EXPECT_EQ(quint8(got[15]), Message.size());
        }
    }
}

TEST_F(Dispatch, MakerProtocolSendsTheRowsMessageAndReadsItsField)
{
    dispatch([](DispatchValues &d) { d.protocol = 0; });
    FakeDispatchService one;
    one.terminator = "\r\n";
    one.replies = {DispatchReply::maker("7")};
    channel(1, true, one.port());

    // A fire queued by the registration has no prepared message: not sent, "FF" and an error row.
    fire();
    ASSERT_TRUE(idle());
    EXPECT_EQ(one.connections().size(), 0);
    EXPECT_EQ(events("FF"), 1);
    EXPECT_EQ(count("ErrorLog", "Mes like '%без текста%'"), 1);

    // With a prepared message the text alone goes out; the field "7" in two chunks gives "SWL".
    sql("update RemoteData set Message = 'ПОЖАР 1234\r\n'");
    registration->R_DTblAfterPost();
    ASSERT_TRUE(idle());
    ASSERT_EQ(one.messages(), 1);
    EXPECT_EQ(one.connections()[0]->bytes, cp1251::encode(QStringLiteral("ПОЖАР 1234\r\n")));
    EXPECT_EQ(count("Events", "Event = 'SWL' and RcvNumber = 'C1' and LnNumber = '21' and LnType = 5"), 1);
    EXPECT_EQ(events("01", "01"), 1);
    EXPECT_EQ(sent(), 1);
}

TEST_F(Dispatch, MakerAnswerWithoutEscIsNotTakenForDelivery)
{
    dispatch([](DispatchValues &d) { d.protocol = 0; });
    FakeDispatchService one;
    one.terminator = "\r\n";
    one.replies = {DispatchReply{{QByteArray("\x08"
                                             "6\x0E")},
                                 0,
                                 30,
                                 false}};
    channel(1, true, one.port(), QStringLiteral("1"));
    EXPECT_EQ(sendNow(1, QByteArray("X\r\n")), SendTimedOut);
    EXPECT_EQ(events("SRF"), 0);
}

TEST_F(Dispatch, SecondFireWhileTheFirstIsSentGoesOnceInOrder)
{
    FakeDispatchService one;
    one.replies = {DispatchReply::status('0', 300)};
    channel(1, true, one.port());
    fire();
    ASSERT_TRUE(spinUntil([&] { return one.messages() == 1; }));
    fire(); // registered while the first row waits for its answer
    EXPECT_EQ(count("RemoteData"), 2);
    ASSERT_TRUE(idle());
    EXPECT_EQ(one.refs(), (QList<int>{1, 2}));
    EXPECT_EQ(one.messages(), 2);
    EXPECT_EQ(sent(), 2);
    EXPECT_EQ(events("01", "01"), 2);
    // A later export finds nothing to send.
    registration->R_DTblAfterPost();
    ASSERT_TRUE(idle());
    EXPECT_EQ(one.messages(), 2);
}

TEST_F(Dispatch, ClosingDuringASendLeavesTheRowUnsent)
{
    FakeDispatchService one;
    one.replies = {DispatchReply::status('0', 300)};
    channel(1, true, one.port(), QStringLiteral("5"));
    fire();
    ASSERT_TRUE(spinUntil([&] { return one.messages() == 1; }));
    Closing = true;
    spinFor(600); // the answer comes while the server closes
    ASSERT_TRUE(idle());
    Closing = false;
    EXPECT_EQ(count("RemoteData", "Send = 0"), 1);
    EXPECT_EQ(events("01"), 0);
    EXPECT_EQ(events("FF"), 0);
}

TEST_F(Dispatch, UnusableAddressSwitchesTheChannelOff)
{
    (*answers)->press(ui::Button::Ok);
    channel(1, true, 7777, QStringLiteral("1"), QStringLiteral("999.1.2.3"));
    EXPECT_EQ(sendNow(1, Message), SendNoConnection);
    spinFor(50);
    EXPECT_FALSE(form->C1_OnCB->isChecked());
    ASSERT_EQ((*answers)->boxes().size(), 1);
    EXPECT_EQ((*answers)->boxes()[0].caption, QStringLiteral("Связь с ДП112"));
    EXPECT_EQ((*answers)->boxes()[0].text, QStringLiteral("Ошибка IP-адреса или номера порта канала 1"));
    EXPECT_EQ(events("0E1"), 0);

    // A port that is no number: the same for channel 2; channel 1 is not touched.
    FakeDispatchService one;
    one.replies = {DispatchReply::status('0')};
    (*answers)->press(ui::Button::Ok);
    channel(1, true, one.port());
    channel(2, true, 0);
    dispatch([](DispatchValues &d) { d.channel[1].port = QStringLiteral("7a"); });
    EXPECT_EQ(sendNow(2, Message), SendNoConnection);
    spinFor(50);
    EXPECT_FALSE(form->C2_OnCB->isChecked());
    EXPECT_EQ(sendNow(1, Message), 0);
}

TEST_F(Dispatch, LinkTestWithOnlyChannelTwoOn)
{
    FakeDispatchService two;
    channel(1, false, closedPort());
    channel(2, true, two.port());
    dispatch([](DispatchValues &d) { d.netTest = QStringLiteral("x"); });
    channels().Timer_TestTimer();
    EXPECT_TRUE(channels().Checking());
    ASSERT_TRUE(spinUntil([&] { return !channels().Checking(); }));
    EXPECT_TRUE(channels().C2->LinkUp);
    EXPECT_TRUE(form->Status_C1->isHidden());
    EXPECT_FALSE(form->Status_C2->isHidden());
    EXPECT_TRUE(form->Status_C2->property("lit").toBool());
    EXPECT_EQ(two.connections().size(), 1);
    EXPECT_EQ(events("0D1") + events("0D2"), 0);
    EXPECT_TRUE(channels().Timer_Test->isActive());
    EXPECT_EQ(channels().Timer_Test->interval(), 10000); // not a number: 10 s

    // The service goes away: "0D2" and the light goes red.
    channel(2, true, closedPort());
    channels().Timer_TestTimer();
    ASSERT_TRUE(spinUntil([&] { return !channels().Checking(); }));
    EXPECT_FALSE(channels().C2->LinkUp);
    EXPECT_FALSE(form->Status_C2->property("lit").toBool());
    EXPECT_EQ(events("0D2"), 1);
    EXPECT_EQ(events("0D1"), 0);
}

TEST_F(Dispatch, LinkTestLeavesASendingChannelAlone)
{
    FakeDispatchService one;
    one.replies = {DispatchReply::status('0', 400)};
    channel(1, true, one.port());
    fire();
    ASSERT_TRUE(spinUntil([&] { return one.messages() == 1; }));
    channels().Timer_TestTimer();
    ASSERT_TRUE(idle());
    ASSERT_TRUE(spinUntil([&] { return !channels().Checking(); }));
    EXPECT_EQ(one.connections().size(), 1);
    EXPECT_EQ(sent(), 1);
    EXPECT_EQ(events("0D1"), 0);
}

TEST_F(Dispatch, ManualCheckStoresTheSettingsAndTestsEachChannel)
{
    FakeDispatchService one;
    channel(1, true, one.port(), QStringLiteral("abc"));
    channel(2, true, closedPort());
    dispatch([](DispatchValues &d) { d.netTest = QStringLiteral("30"); });
    form->WrtHostBtnClick();
    ASSERT_TRUE(spinUntil([&] { return !channels().Checking(); }));
    EXPECT_EQ(scalar("select C1_Port from Password").toInt(), one.port());
    EXPECT_EQ(scalar("select C1_WaitAck from Password").toInt(), 10);
    EXPECT_EQ(scalar("select C1_IP from Password").toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(scalar("select C1_On from Password").toInt(), 1);
    EXPECT_EQ(scalar("select NetTest from Password").toInt(), 30);
    EXPECT_EQ(events("0E1"), 1);
    EXPECT_EQ(events("0D2"), 1);
    EXPECT_TRUE(form->Status_C1->property("lit").toBool());
    EXPECT_FALSE(form->Status_C2->property("lit").toBool());
    EXPECT_TRUE(channels().Timer_Test->isActive());
    EXPECT_EQ(channels().Timer_Test->interval(), 30000);

    // A port that is no number is stored as 7777.
    form->C2_PortEdit->setText(QStringLiteral("x"));
    form->C2_OnCB->setChecked(false);
    form->WrtHostBtnClick();
    ASSERT_TRUE(spinUntil([&] { return !channels().Checking(); }));
    EXPECT_EQ(scalar("select C2_Port from Password").toInt(), 7777);
    EXPECT_EQ(scalar("select C2_On from Password").toInt(), 0);
    EXPECT_TRUE(form->Status_C2->isHidden());
}

TEST_F(Dispatch, ChannelPageKeepsTheProtocol)
{
    auto *appProt = form->findChild<RadioGroup *>(QStringLiteral("AppProt"));
    auto *verSA = form->findChild<RadioGroup *>(QStringLiteral("VerSA"));
    ASSERT_TRUE(appProt && verSA);
    ASSERT_TRUE(form->findChild<QPushButton *>(QStringLiteral("WrtHostBtn")));
    EXPECT_EQ(form->WrtHostBtn->toolTip(), QStringLiteral("Ручная проверка связи с ДП112"));
    ASSERT_TRUE(form->findChild<QLabel *>(QStringLiteral("Status_C1")));

    form->AppProtClick(0);
    EXPECT_EQ(scalar("select ProtType from Password").toInt(), 0);
    EXPECT_FALSE(verSA->isEnabled());
    form->VerSAClick(2);
    EXPECT_EQ(scalar("select VerNumber from Password").toInt(), 2);

    // Read back at show: the stored item 0 stays item 0.
    appProt->setItemIndex(1);
    testsupport::CurrentServer()->formShow();
    EXPECT_EQ(appProt->itemIndex(), 0);
    EXPECT_FALSE(verSA->isEnabled());
    EXPECT_EQ(verSA->itemIndex(), 2);
    // An empty protocol is the preset item 1.
    sql("update Password set ProtType = NULL");
    testsupport::CurrentServer()->formShow();
    EXPECT_EQ(appProt->itemIndex(), 1);
    EXPECT_TRUE(verSA->isEnabled());
}

} // namespace
