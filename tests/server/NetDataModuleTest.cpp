// The transport module in this process: the receiver lines on fake ports (framing, ACK and NAK, the
// decoders, bad input), the silence events, the port activation and the diagnostics rows.
#include "ReceiverLines.h"
#include "RecordingIntake.h"
#include "ServerFixture.h"
#include "platform/serial/SerialTestSupport.h"

#include "platform/db/Table.h"
#include "platform/serial/FakePort.h"
#include "platform/sys/Wait.h"
#include "server/app/Server.h"
#include "server/data/ServerTimers.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/app/ServerApp.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/Decoders.h"
#include "server/intake/InputTurn.h"
#include "server/intake/NetDataModule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QStatusBar>
#include <poll.h>

using namespace halvorne;
using namespace receivertest;
using testsupport::ServerEnv;

namespace
{

class NetModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        oldComputerName = ComputerName;
        env = std::make_unique<ServerEnv>(true);
    }
    void TearDown() override
    {
        serial::setPortFactory({});
        testsupport::StopServerInProcess(form);
        form = nullptr;
        env.reset();
        testsupport::ResetServerGlobals();
        ComputerName = oldComputerName;
    }

    // A row of ComDB.db for the port component `name`.
    void setPort(const char *name, int com, bool enabled = true, int period = 80, int baud = 9600)
    {
        env->station.localNet()->exec(
            QStringLiteral("update ComDB set ComNumber = :PCom, Enabled = :POn, Period = :PPeriod, "
                           "RemTime = 0, Baud = :PBaud, DataBits = 8, StopBits = 1, Parity = 0 "
                           "where NetName = :PName"),
            {{QStringLiteral("PCom"), com},
             {QStringLiteral("POn"), enabled ? 1 : 0},
             {QStringLiteral("PPeriod"), period},
             {QStringLiteral("PBaud"), baud},
             {QStringLiteral("PName"), QString::fromLatin1(name)}});
    }

    // The server as the program starts it, with fake ports and a recorder of the registrations.
    void startServer()
    {
        if (!realPorts)
            serial::setPortFactory([this](QObject *parent) {
                auto *p = new serial::FakePort(parent);
                made.push_back(p);
                return p;
            });
        Server *server = testsupport::NewServerInProcess();
        form = server->form();
        server->formCreate();
        if (beforeModules)
            beforeModules();
        server->setLineIntake(&recorder);
        server->createModules();
        server->formShow();
        serial::setPortFactory({});
        ASSERT_NE(testsupport::CurrentTransport(), nullptr);
    }

    serial::FakePort *port(const char *name)
    {
        for (serial::FakePort *p : made)
            if (p->objectName() == QLatin1String(name))
                return p;
        ADD_FAILURE() << "no port " << name;
        return nullptr;
    }

    QVariant vesk(const QString &sql) { return env->station.vesk()->scalar(sql); }
    QVariant localNet(const QString &sql) { return env->station.localNet()->scalar(sql); }
    int errorRows() { return vesk(QStringLiteral("select count(*) from ErrorLog")).toInt(); }
    // The status panel of the ports that could not be opened, once shown.
    QLabel *portStatePanel()
    {
        return form->statusBar()->findChild<QLabel *>(QStringLiteral("PortStatePanel"));
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    std::vector<serial::FakePort *> made;
    QStringList events;
    std::function<void()> onEvent;
    std::function<void()> beforeModules;
    testsupport::RecordingIntake recorder{[this](const IncomingEvent &e) {
        events << testsupport::EventText(e);
        if (onEvent)
            onEvent();
    }};
    QString oldComputerName;
    bool realPorts = false;
};

const QString kGoodPulse = QStringLiteral("01|1|1234|13|E|---|1|3");

} // namespace

TEST_F(NetModule, PulseAndContactIdLinesAreAcknowledgedAndRegistered)
{
    setPort("SG", 3);
    env->station.vesk()->exec(QStringLiteral(
        "insert into CentralList (ObjRef, Account, Enabled, DefCId, RF) values (7, '12AB', 1, 1, 0)"));
    startServer();
    serial::FakePort *sg = port("SG");
    ASSERT_TRUE(sg->isOpen());
    EXPECT_EQ(sg->comNumber(), 3);

    sg->injectReceived(withDC4(pulseLine()));
    EXPECT_EQ(sg->takeWritten(), QByteArray(1, kACK));
    sg->injectReceived(withDC4(contactIdLine()));
    EXPECT_EQ(sg->takeWritten(), QByteArray(1, kACK));
    // Every digit selected (the delivered SetupCId): class, qualifier letter, event digits.
    EXPECT_EQ(events, (QStringList{kGoodPulse, QStringLiteral("02|3|12AB05|130E005|E|---|05|3")}));
    EXPECT_EQ(errorRows(), 0);
    EXPECT_TRUE(PortRxBuffer[3].isEmpty());
}

TEST_F(NetModule, BadInputIsAcknowledgedDroppedWithALogRowAndTheNextLineStillArrives)
{
    setPort("SG", 2);
    startServer();
    serial::FakePort *sg = port("SG");
    const QByteArray good = withDC4(pulseLine());

    struct Case {
        const char *name;
        QByteArray bytes;
        int acks;    // ACKs for the bad part
        bool logged; // an error-log row says why it was dropped
    } cases[] = {
        {"DC4 alone", QByteArray(1, kDC4), 1, false},
        {"short line", withDC4("1011 1234"), 1, true},
        {"21 characters", withDC4(pulseLine() + "7"), 1, true},
        {"over-long line", withDC4(QByteArray(80, '1')), 1, true},
        {"control character", withDC4(pulseLine().replace(12, 1, "\x07")), 1, true},
        {"byte above 0x7F", withDC4(pulseLine().replace(12, 1, "\xC8")), 1, true},
        {"byte 0x7F", withDC4(pulseLine().replace(5, 1, "\x7F")), 1, true},
        {"other format", withDC4(QByteArray("3") + pulseLine().mid(1)), 1, false},
        {"link test", withDC4(pulseLine("1234", '@')), 1, false},
        {"Contact ID of another type",
         withDC4(contactIdLine("12AB", 'E', "130", "05", "005", "02", '3', "17")), 1, false},
        {"Contact ID without controller", withDC4(contactIdLine("9999")), 1, false},
        {"bytes only, no DC4 yet", QByteArray("\xFF\xFE\x00garbage", 10), 0, false},
    };
    for (const Case &c : cases) {
        events.clear();
        const int rowsBefore = errorRows();
        sg->takeWritten();
        sg->injectReceived(c.bytes);
        EXPECT_EQ(sg->takeWritten(), QByteArray(c.acks, kACK)) << c.name;
        EXPECT_TRUE(events.isEmpty()) << c.name << ": " << events.join(", ").toStdString();
        EXPECT_EQ(errorRows() > rowsBefore, c.logged) << c.name;
        // The next good line is decoded (after a partial line without DC4, the two make one bad
        // line, and the good line after that arrives).
        if (c.acks == 0) {
            sg->injectReceived(QByteArray(1, kDC4));
            sg->takeWritten();
        }
        sg->injectReceived(good);
        EXPECT_EQ(sg->takeWritten(), QByteArray(1, kACK)) << c.name;
        EXPECT_EQ(events, QStringList{kGoodPulse}) << c.name;
        EXPECT_TRUE(sg->isOpen()) << c.name;
    }
    EXPECT_TRUE(vesk(QStringLiteral("select count(*) from ErrorLog where Mes like 'COM2: строка приёмника "
                                    "отброшена (длина 9 вместо 20)%'"))
                    .toInt() == 1);
    EXPECT_TRUE(vesk(QStringLiteral("select count(*) from ErrorLog where Mes like '%<C8>%'")).toInt() == 1);
}

TEST_F(NetModule, LinesSplitOrJoinedAcrossReadsAreFramedByTheirDC4)
{
    setPort("SG2", 4);
    startServer();
    serial::FakePort *sg = port("SG2");
    const QByteArray a = withDC4(pulseLine("1111"));
    const QByteArray b = withDC4(pulseLine("2222", 'R', '2', "45"));

    // One character per read.
    for (char ch : a)
        sg->injectReceived(QByteArray(1, ch));
    // Two lines in one read.
    sg->injectReceived(a + b);
    // A line read together with the start of the next, then the rest.
    sg->injectReceived(a + b.left(7));
    sg->injectReceived(b.mid(7));
    EXPECT_EQ(sg->takeWritten(), QByteArray(5, kACK));
    const QString la = QStringLiteral("01|1|1111|13|E|---|1|3");
    const QString lb = QStringLiteral("01|1|2222|45|R|---|2|3");
    EXPECT_EQ(events, (QStringList{la, la, lb, la, lb}));
}

TEST_F(NetModule, AccountConversionAndTheStationAccount)
{
    setPort("SG", 1);
    startServer();
    serial::FakePort *sg = port("SG");
    struct Case {
        int convert;
        QByteArray account;
        const char *registered;
    } cases[] = {
        {0, "12A4", "1204"}, {0, "AAAA", "SG"},   {0, "0000", "SG"}, {1, "1204", "12A4"},
        {1, "0000", "SG"},   {2, "12A4", "12A4"}, {2, "AAAA", "SG"}, {-1, "12A4", "12A4"},
    };
    for (const Case &c : cases) {
        events.clear();
        Settings().setConvertA0(c.convert);
        sg->injectReceived(withDC4(pulseLine(c.account)));
        ASSERT_EQ(events.size(), 1) << c.convert;
        EXPECT_EQ(events[0].section('|', 2, 2), QLatin1String(c.registered))
            << c.convert << " " << c.account.data();
    }
}

TEST_F(NetModule, ContactIdFollowsTheControllerRowAndTheDigitSelection)
{
    setPort("SG", 1);
    auto vdb = env->station.vesk();
    vdb->exec(QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, DefCId, RF) values "
                             "(1, '12AB', 1, 1, 1), (2, '3456', 1, 1, 0), (3, '7777', 1, 0, 0), "
                             "(4, '8888', 0, 1, 0), (5, '9999', 1, 1, 1), (6, '99990', 1, 0, 0)"));
    // Class codes beginning with 1: class digits 2 and 3, event digits 2 and 3.
    vdb->exec(QStringLiteral("update SetupCId set C1 = 0, E1 = 0 where ClassId = 1"));
    startServer();
    serial::FakePort *sg = port("SG");

    struct Case {
        QByteArray line;
        const char *registered; // empty: no event
        bool logged;
    } cases[] = {
        // RF: account + group as hexadecimal numbers.
        {contactIdLine("12AB", 'E', "130", "05", "005"), "02|3|12B0|30E05|E|---|05|3", false},
        // Group "A" digits are read as "0".
        {contactIdLine("12AB", 'R', "130", "A5", "005"), "02|3|12B0|30R05|R|---|05|3", false},
        // A first class digit above 6 is read as 1; "A" digits are written 0; unknown qualifier.
        {contactIdLine("3456", 'Q', "9A0", "01", "0A5"), "02|3|345601|0005|Q|---|01|3", false},
        // Class row 4 selects everything (delivered rows).
        {contactIdLine("3456", 'P', "401", "00", "123"), "02|3|345600|401P123|P|---|00|3", false},
        // Without DefCId: the 2nd and 3rd class digit, the plain account.
        {contactIdLine("7777", 'E', "130", "05", "005"), "02|3|7777|30|E|---|05|3", false},
        // A disabled controller gives no event at all.
        {contactIdLine("8888"), "", false},
        // The first matching row decides (9999 before 99990).
        {contactIdLine("9999", 'E', "130", "01", "005"), "02|3|999A|30E05|E|---|01|3", false},
        // Digits that must be numbers but are not: dropped with a log row.
        {contactIdLine("12AB", 'E', "X30", "05", "005"), "", true},
        {contactIdLine("12AB", 'E', "130", "G5", "005"), "", true},
    };
    for (const Case &c : cases) {
        events.clear();
        const int before = errorRows();
        sg->takeWritten();
        sg->injectReceived(withDC4(c.line));
        EXPECT_EQ(sg->takeWritten(), QByteArray(1, kACK)) << c.line.data();
        if (*c.registered)
            EXPECT_EQ(events, QStringList{QString::fromLatin1(c.registered)}) << c.line.data();
        else
            EXPECT_TRUE(events.isEmpty()) << c.line.data();
        EXPECT_EQ(errorRows() > before, c.logged) << c.line.data();
    }
}

// Lines received as text (network): the account as received; any character that is not printable
// ASCII makes a bad line, whatever its code, and it is dropped with a log row.
TEST_F(NetModule, TextLinesWithACharacterBeyondAsciiAreDroppedWithALogRow)
{
    env->station.vesk()->exec(QStringLiteral(
        "insert into CentralList (ObjRef, Account, Enabled, DefCId, RF) values (1, '3456', 1, 1, 0)"));
    startServer();
    const QString pulse = QString::fromLatin1(pulseLine("12A4", 'E', '1', "A3"));
    const QString cid = QString::fromLatin1(contactIdLine("3456", 'E', "130", "01", "005"));
    DecodePulseMessageText(recorder, pulse);
    DecodeContactIdMessage(recorder, testsupport::CurrentEvents(), cid);
    EXPECT_EQ(events, (QStringList{QStringLiteral("01|1|12A4|03|E|---|1|3"),
                                   QStringLiteral("02|3|345601|130E005|E|---|01|3")}));

    events.clear();
    const QChar cyrillic(0x0416);
    for (int pos : {0, 10, 19}) {
        for (const QString &line : {pulse, cid}) {
            QString bad = line;
            bad[pos] = cyrillic;
            const int before = errorRows();
            if (line == pulse)
                DecodePulseMessageText(recorder, bad);
            else
                DecodeContactIdMessage(recorder, testsupport::CurrentEvents(), bad);
            EXPECT_GT(errorRows(), before) << pos << " " << qPrintable(bad);
        }
    }
    // An account or a group digit beyond ASCII is not taken for some other character.
    QString pulseAccount = pulse, cidAccount = cid;
    pulseAccount[12] = cyrillic;
    cidAccount[10] = cyrillic;
    DecodePulseMessageText(recorder, pulseAccount);
    DecodeContactIdMessage(recorder, testsupport::CurrentEvents(), cidAccount);
    EXPECT_TRUE(events.isEmpty()) << qPrintable(events.join(QLatin1Char(' ')));
}

TEST_F(NetModule, LineErrorIsAnsweredNakAndLosesOnlyThePartialLine)
{
    setPort("SG3", 5);
    startServer();
    serial::FakePort *sg = port("SG3");
    const int period = PeriodTrigger[5];
    ASSERT_NE(period, 0);
    ASSERT_NE(LineStatusTrigger[5], 0);

    sg->injectReceived(pulseLine("9999").left(12));
    EXPECT_EQ(PortRxBuffer[5].size(), 12);
    sg->injectLineError(serial::Port::Parity);
    EXPECT_EQ(sg->takeWritten(), QByteArray(1, kNAK));
    EXPECT_TRUE(PortRxBuffer[5].isEmpty());
    EXPECT_TRUE(sg->triggerActive(period)); // armed again
    sg->injectLineError(serial::Port::Overrun);
    EXPECT_EQ(sg->takeWritten(), QByteArray(1, kNAK));
    // A framing error or a break is not watched on a receiver line.
    sg->injectLineError(serial::Port::Framing);
    EXPECT_TRUE(sg->takeWritten().isEmpty());

    sg->injectReceived(withDC4(pulseLine()));
    EXPECT_EQ(sg->takeWritten(), QByteArray(1, kACK));
    EXPECT_EQ(events, QStringList{kGoodPulse});
}

TEST_F(NetModule, ARegistrationThatProcessesMessagesKeepsTheOrderOfLinesAndErrors)
{
    setPort("SG", 6);
    startServer();
    serial::FakePort *sg = port("SG");
    // While the first line is registered, more arrives: a partial line, a parity error, a whole line.
    bool once = false;
    onEvent = [&] {
        if (once)
            return;
        once = true;
        sg->injectReceived(pulseLine("5555").left(9));
        sg->injectLineError(serial::Port::Parity);
        sg->injectReceived(withDC4(pulseLine("6666")));
    };
    sg->injectReceived(withDC4(pulseLine("4444")));
    EXPECT_EQ(sg->takeWritten(), QByteArray() + kACK + kNAK + kACK);
    EXPECT_EQ(events, (QStringList{QStringLiteral("01|1|4444|13|E|---|1|3"),
                                   QStringLiteral("01|1|6666|13|E|---|1|3")}));
    EXPECT_EQ(errorRows(), 0);
}

TEST_F(NetModule, ABurstOfLinesIsTakenInTurnsAndALineErrorKeepsItsPlaceBehindIt)
{
    setPort("SG", 1);
    startServer();
    serial::FakePort *sg = port("SG");
    QByteArray burst;
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        burst += withDC4(pulseLine(QByteArray::number(1000 + i)));
        expected << QStringLiteral("01|1|%1|13|E|---|1|3").arg(1000 + i);
    }
    sg->injectReceived(burst);
    // One call is one turn: a bounded batch is answered, the rest waits in the port.
    const QByteArray first = sg->takeWritten();
    EXPECT_GE(first.size(), 1);
    EXPECT_LE(first.size(), InputTurnItems);
    EXPECT_EQ(first, QByteArray(first.size(), kACK));
    EXPECT_TRUE(sg->charReady());
    EXPECT_EQ(events.size(), first.size());
    // A parity error and one more line arrive behind the waiting lines.
    sg->injectLineError(serial::Port::Parity);
    sg->injectReceived(withDC4(pulseLine("2000")));
    // The event loop gives the line its further turns, in order.
    QByteArray answers = first;
    EXPECT_TRUE(sys::waitUntil(
        [&] {
            answers += sg->takeWritten();
            return answers.size() >= 42;
        },
        10000));
    EXPECT_EQ(answers, QByteArray(40, kACK) + kNAK + kACK);
    expected << QStringLiteral("01|1|2000|13|E|---|1|3");
    EXPECT_EQ(events, expected);
    EXPECT_FALSE(sg->charReady());
}

TEST_F(NetModule, AFailingRegistrationGetsNakAndCostsNotTheNextLine)
{
    setPort("SG", 1);
    startServer();
    serial::FakePort *sg = port("SG");
    bool fail = true;
    onEvent = [&] {
        if (std::exchange(fail, false))
            throw db::DbError(db::ErrorCategory::RecordLocked, QStringLiteral("запись занята"), 5);
    };
    // The first line's event is not stored: NAK, so the receiver sends it again.
    sg->injectReceived(withDC4(pulseLine("1111")) + withDC4(pulseLine()));
    EXPECT_EQ(sg->takeWritten(), QByteArray() + kNAK + kACK);
    EXPECT_EQ(events.size(), 2);
    EXPECT_EQ(
        vesk(QStringLiteral("select count(*) from ErrorLog where Mes like '%(NAK)%запись занята%'")).toInt(),
        1);
}

TEST_F(NetModule, NothingIsReadWhileClosingIsSet)
{
    setPort("SG", 1);
    startServer();
    serial::FakePort *sg = port("SG");
    Closing = true;
    sg->injectReceived(withDC4(pulseLine("1111")));
    EXPECT_TRUE(sg->takeWritten().isEmpty());
    EXPECT_TRUE(events.isEmpty());
    Closing = false;
    // What waited in the port is read with the next arrival.
    sg->injectReceived(withDC4(pulseLine()));
    EXPECT_EQ(sg->takeWritten(), QByteArray(2, kACK));
    EXPECT_EQ(events, (QStringList{QStringLiteral("01|1|1111|13|E|---|1|3"), kGoodPulse}));
}

TEST_F(NetModule, SilenceRaisesItsEventEveryPeriodUntilCharactersArrive)
{
    setPort("SG", 9, true, 30);
    setPort("SG2", 10, true, 0);
    setPort("SG4", 12, false, 30);
    startServer();
    QTimer *t = testsupport::CurrentTransport()->TimerSG;
    EXPECT_TRUE(t->isActive());
    EXPECT_EQ(t->interval(), 30000);
    EXPECT_FALSE(testsupport::CurrentTransport()->TimerSG2->isActive()); // period 0: no supervision
    EXPECT_FALSE(testsupport::CurrentTransport()->TimerSG3->isActive()); // row disabled as delivered
    EXPECT_FALSE(testsupport::CurrentTransport()->TimerSG4->isActive());

    testsupport::CurrentTransport()->TimerSGTimer();
    testsupport::CurrentTransport()->TimerSGTimer();
    EXPECT_EQ(events, (QStringList{QStringLiteral("S1|9|S1|19|---|---|0|9"),
                                   QStringLiteral("S1|9|S1|19|---|---|0|9")}));
    EXPECT_TRUE(t->isActive());

    // Characters stop the count and start it anew; a line error does not count as characters.
    t->setInterval(30000);
    port("SG")->injectReceived("1");
    EXPECT_TRUE(t->isActive());
    EXPECT_GT(t->remainingTime(), 29000);

    // The silence of the fourth line names its own receiver code and COM number.
    setPort("SG4", 12, true, 30);
    testsupport::CurrentTransport()->ActivateComPorts();
    events.clear();
    testsupport::CurrentTransport()->TimerSG4Timer();
    EXPECT_EQ(events, QStringList{QStringLiteral("S4|12|S4|19|---|---|0|9")});

    // A real period: the timer fires by itself.
    setPort("SG", 9, true, 1);
    testsupport::CurrentTransport()->ActivateComPorts();
    events.clear();
    EXPECT_TRUE(sys::waitUntil([&] { return events.size() >= 1; }, 5000));
    EXPECT_EQ(events.value(0), QStringLiteral("S1|9|S1|19|---|---|0|9"));
}

TEST_F(NetModule, ActivationAppliesTheRowsAndGivesClosingBack)
{
    setPort("SG", 3, true, 45, 19200);
    setPort("USP1", 7, true, 60);
    startServer();
    serial::FakePort *sg = port("SG");
    EXPECT_TRUE(sg->isOpen());
    EXPECT_EQ(sg->baud(), 19200);
    EXPECT_TRUE(sg->dtr());
    EXPECT_FALSE(sg->rts());
    EXPECT_EQ(PeriodTicks[3], serial::secondsToTicks(45));
    EXPECT_EQ(sg->timerTriggerTicks(PeriodTrigger[3]), serial::secondsToTicks(45));
    EXPECT_TRUE(sg->triggerActive(PeriodTrigger[3]));
    EXPECT_FALSE(sg->triggerActive(GapTrigger[3]));
    EXPECT_EQ(sg->timerTriggerTicks(GapTrigger[3]), 1);
    EXPECT_TRUE(port("USP1")->isOpen());
    EXPECT_FALSE(port("SG2")->isOpen());
    // RemTime is the copy of the period, for every row.
    EXPECT_EQ(localNet(QStringLiteral("select count(*) from ComDB where RemTime = Period")).toInt(), 6);

    // Closing is given back as it was: a shut-down in progress stays in progress.
    Closing = true;
    testsupport::CurrentTransport()->ActivateComPorts();
    EXPECT_TRUE(Closing);
    Closing = false;
    testsupport::CurrentTransport()->ActivateComPorts();
    EXPECT_FALSE(Closing);

    // A disabled row closes its open port; enabled again it opens with the row's settings.
    setPort("SG", 3, false);
    testsupport::CurrentTransport()->ActivateComPorts();
    EXPECT_FALSE(sg->isOpen());
    EXPECT_EQ(PeriodTrigger[3], 0);
    EXPECT_EQ(LineStatusTrigger[3], 0);
    setPort("SG", 4, true, 80, 2400);
    testsupport::CurrentTransport()->ActivateComPorts();
    EXPECT_TRUE(sg->isOpen());
    EXPECT_EQ(sg->comNumber(), 4);
    EXPECT_EQ(sg->baud(), 2400);

    // Two rows swapping their COM numbers both open.
    setPort("SG", 7, true);
    setPort("USP1", 4, true);
    testsupport::CurrentTransport()->ActivateComPorts();
    EXPECT_TRUE(sg->isOpen());
    EXPECT_TRUE(port("USP1")->isOpen());
    EXPECT_EQ(port("USP1")->comNumber(), 4);
    EXPECT_EQ(errorRows(), 0);
}

TEST_F(NetModule, APortThatCannotBeOpenedIsSwitchedOffLoggedAndShown)
{
    setPort("SG", 3);
    setPort("SG2", 4);
    startServer();
    EXPECT_FALSE(portStatePanel() && portStatePanel()->isVisibleTo(form));

    port("SG")->setOpenFails(true);
    setPort("SG2", 4, true, 80, 0); // a baud rate the line cannot take
    setPort("SG3", 0, true);        // no COM number
    setPort("SG4", 8, true);
    setPort("USP2", 8, true); // the COM number of SG4, which comes first
    testsupport::CurrentTransport()->ActivateComPorts();
    for (const char *name : {"SG", "SG2", "SG3", "USP2"}) {
        EXPECT_FALSE(port(name)->isOpen()) << name;
        EXPECT_EQ(
            localNet(QStringLiteral("select Enabled from ComDB where NetName = '%1'").arg(name)).toInt(), 0)
            << name;
        EXPECT_EQ(
            vesk(QStringLiteral("select count(*) from ErrorLog where Mes like 'Порт %1 (COM%%'").arg(name))
                .toInt(),
            1)
            << name;
    }
    EXPECT_TRUE(port("SG4")->isOpen());
    EXPECT_TRUE(vesk(QStringLiteral("select Mes from ErrorLog where Mes like 'Порт USP2 %'"))
                    .toString()
                    .contains(QStringLiteral("COM8 уже занят портом SG4")));
    EXPECT_FALSE(testsupport::CurrentTransport()->TimerSG->isActive());
    ASSERT_TRUE(portStatePanel());
    EXPECT_TRUE(portStatePanel()->isVisibleTo(form));
    EXPECT_TRUE(portStatePanel()->text().contains(QStringLiteral("SG (COM3)")));
    EXPECT_TRUE(portStatePanel()->text().contains(QStringLiteral("SG2 (COM4)")));
    EXPECT_EQ(testsupport::CurrentTransport()->failedPorts().size(), 4);
    const QString row =
        vesk(QStringLiteral("select Mes from ErrorLog where Mes like 'Порт SG (%'")).toString();
    EXPECT_TRUE(row.contains(QStringLiteral("порт недоступен"))) << row.toStdString();
    EXPECT_TRUE(row.contains(QStringLiteral("Порт отключён"))) << row.toStdString();

    // Mended and enabled again: the panel goes away.
    port("SG")->setOpenFails(false);
    setPort("SG", 3, true);
    setPort("SG2", 4, false);
    setPort("SG3", 5, false);
    setPort("SG4", 6, false);
    setPort("USP2", 7, false);
    testsupport::CurrentTransport()->ActivateComPorts();
    EXPECT_TRUE(port("SG")->isOpen());
    EXPECT_FALSE(portStatePanel()->isVisibleTo(form));
}

// The triggers of a COM number belong to the port that has it open: a port that moves away from it,
// is switched off or is refused it must not take them from the port that now holds it.
TEST_F(NetModule, APortLeavingOrRefusedAComNumberLeavesItsNewOwnerIntact)
{
    setPort("SG", 3);
    setPort("SG2", 4);
    startServer();
    serial::FakePort *sg = port("SG");
    serial::FakePort *sg2 = port("SG2");

    // The two lines swap their COM numbers.
    setPort("SG", 4);
    setPort("SG2", 3);
    testsupport::CurrentTransport()->ActivateComPorts();
    // A third port refused the COM number of SG (configured before it).
    setPort("SG3", 4);
    testsupport::CurrentTransport()->ActivateComPorts();
    ASSERT_TRUE(sg->isOpen());
    ASSERT_TRUE(sg2->isOpen());
    EXPECT_FALSE(port("SG3")->isOpen());
    for (auto [p, com] : {std::pair{sg, 4}, std::pair{sg2, 3}}) {
        EXPECT_NE(LineStatusTrigger[size_t(com)], 0) << com;
        EXPECT_NE(PeriodTrigger[size_t(com)], 0) << com;
        EXPECT_EQ(PeriodTicks[size_t(com)], serial::secondsToTicks(80)) << com;
        p->injectReceived(pulseLine().left(5));
        p->injectLineError(serial::Port::Parity);
        EXPECT_EQ(p->takeWritten(), QByteArray(1, kNAK)) << com;
        EXPECT_TRUE(PortRxBuffer[size_t(com)].isEmpty()) << com;
        EXPECT_TRUE(p->triggerActive(PeriodTrigger[size_t(com)])) << com;
    }
}

TEST_F(NetModule, ComNumberAboveFiftyNineIsStoredAsFiftyNine)
{
    startServer();
    db::Table &t = testsupport::CurrentTransport()->ComDBTbl;
    ASSERT_TRUE(t.locate({QStringLiteral("NetName")}, {QStringLiteral("SG3")}));
    t.edit();
    t.setValue(QStringLiteral("ComNumber"), 60);
    t.post();
    EXPECT_EQ(localNet(QStringLiteral("select ComNumber from ComDB where NetName = 'SG3'")).toInt(), 59);
    t.edit();
    t.setValue(QStringLiteral("ComNumber"), 59);
    t.post();
    EXPECT_EQ(localNet(QStringLiteral("select ComNumber from ComDB where NetName = 'SG3'")).toInt(), 59);
}

TEST_F(NetModule, DiagnosticsRowsOnlyWhileTheSwitchIsOn)
{
    setPort("SG", 1);
    startServer();
    serial::FakePort *sg = port("SG");
    sg->injectReceived(withDC4(pulseLine("1111")));
    EXPECT_EQ(localNet(QStringLiteral("select count(*) from Receive")).toInt(), 0);
    Settings().setDiagnostics(true);
    sg->injectReceived(withDC4(pulseLine("2222")) + withDC4("bad"));
    EXPECT_EQ(localNet(QStringLiteral("select count(*) from Receive")).toInt(), 2);
    EXPECT_EQ(localNet(QStringLiteral("select EventString from Receive order by rowid limit 1")).toString(),
              QString::fromLatin1(withDC4(pulseLine("2222"))));
    EXPECT_FALSE(localNet(QStringLiteral("select EventTime from Receive")).isNull());
}

TEST_F(NetModule, ControlBytesNeedTwoFreeBytesInTheOutputBuffer)
{
    setPort("SG", 1);
    startServer();
    serial::FakePort *sg = port("SG");
    sg->setOutputStalled(true);
    ASSERT_TRUE(sg->putBlock(QByteArray(sg->outBuffSize() - 2, 'x')));
    EXPECT_TRUE(testsupport::CurrentTransport()->SendToSG(kACK));
    EXPECT_EQ(sg->outBuffFree(), 1);
    EXPECT_FALSE(testsupport::CurrentTransport()->SendToSG(kACK));
    sg->injectReceived(withDC4(pulseLine()));
    EXPECT_EQ(events, QStringList{kGoodPulse}); // decoded all the same; the ACK is dropped
    sg->drainOutput();
    EXPECT_EQ(sg->takeWritten().count(kACK), 1);
    EXPECT_FALSE(testsupport::CurrentTransport()->SendToSG2(kACK)); // closed port
}

TEST_F(NetModule, DestructionClosesThePortsAndStopsTheTimers)
{
    setPort("SG", 1);
    setPort("USP2", 2);
    startServer();
    ASSERT_TRUE(port("SG")->isOpen());
    testsupport::CurrentTransport()->DataModuleDestroy();
    EXPECT_FALSE(port("SG")->isOpen());
    EXPECT_FALSE(port("USP2")->isOpen());
    EXPECT_FALSE(testsupport::CurrentTransport()->TimerSG->isActive());
    EXPECT_FALSE(testsupport::CurrentTransport()->Timer_Test->isActive());
    EXPECT_FALSE(testsupport::CurrentTransport()->ComDBTbl.isOpen());
    EXPECT_EQ(PeriodTrigger[1], 0);
    testsupport::CurrentTransport()->DataModuleDestroy(); // a second call does nothing
}

TEST_F(NetModule, CreationStartsTheNotifierWhenAskedAndShowsTheModeInNetworkMode)
{
    // The notifier of the program folder: a script that leaves a mark in its current folder.
    const QString program = env->station.root();
    {
        QFile sms(program + QStringLiteral("/SMS"));
        ASSERT_TRUE(sms.open(QIODevice::WriteOnly));
        sms.write("#!/bin/sh\necho started > sms-started\n");
        sms.close();
        sms.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    beforeModules = [this] {
        Settings().setNotification(true);
        StartMode = 1;
    };
    startServer();
    EXPECT_TRUE(
        sys::waitUntil([&] { return QFile::exists(program + QStringLiteral("/sms-started")); }, 10000));
    EXPECT_TRUE(form->ModePanel->isVisibleTo(form));
    EXPECT_FALSE(ComputerName.isEmpty());
    EXPECT_EQ(form->ModePanel->text(), ComputerName);
    EXPECT_TRUE(testsupport::CurrentServer()->timers().WaitEvent->isActive());
    EXPECT_TRUE(testsupport::CurrentServer()->timers().WarnTimer->isActive());
    EXPECT_TRUE(testsupport::CurrentServer()->timers().TimerP99->isActive());
    EXPECT_TRUE(testsupport::CurrentTransport()->Timer_Test->isActive());
    EXPECT_TRUE(testsupport::CurrentTransport()->DevTbl.exclusive());
}

TEST_F(NetModule, ADeviceThatGoesAwayIsLoggedAndShown)
{
    // A real port on a pseudo-terminal: closing the other end is an unplugged adapter.
    serialtest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    qputenv("STATION_COM4", pty.slavePath().toLocal8Bit());
    setPort("SG", 4);
    realPorts = true;
    startServer();
    qunsetenv("STATION_COM4");
    ASSERT_TRUE(testsupport::CurrentTransport()->SG->isOpen());
    ASSERT_TRUE(pty.send(withDC4(pulseLine())));
    EXPECT_EQ(pty.readExactly(1), QByteArray(1, kACK));
    EXPECT_TRUE(serialtest::waitFor([&] { return events.size() == 1; }));

    pty.closeMaster();
    EXPECT_TRUE(serialtest::waitFor([&] { return !testsupport::CurrentTransport()->SG->isOpen(); }, 10000));
    EXPECT_TRUE(serialtest::waitFor([&] { return errorRows() == 1; }, 5000));
    EXPECT_TRUE(vesk(QStringLiteral("select Mes from ErrorLog"))
                    .toString()
                    .startsWith(QStringLiteral("Порт SG (COM4): связь с устройством потеряна")));
    ASSERT_TRUE(portStatePanel());
    EXPECT_EQ(portStatePanel()->text(), QStringLiteral("Не открыты порты: SG (COM4)"));
    EXPECT_EQ(LineStatusTrigger[4], 0);
    // The row stays enabled: the next activation opens the port again once the device is back.
    EXPECT_EQ(localNet(QStringLiteral("select Enabled from ComDB where NetName = 'SG'")).toInt(), 1);
}

TEST_F(NetModule, AnUnrecognisedContactIdLineWhoseRowIsRefusedGetsNak)
{
    // No panel has the account 777A: the line's trace is a row among the unrecognised events. A row
    // the database refuses (here a trigger, no storage fault) leaves the line unacknowledged.
    setPort("SG", 1);
    startServer();
    serial::FakePort *sg = port("SG");
    auto vesk = env->station.vesk();
    vesk->exec(QStringLiteral("create trigger NoUnknown before insert on Unknown "
                              "begin select raise(abort, 'строка не допускается'); end"));
    const QByteArray line = withDC4(contactIdLine("777A"));
    sg->injectReceived(line);
    EXPECT_EQ(sg->takeWritten(), QByteArray(1, kNAK));
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from Unknown")).toInt(), 0);
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from ErrorLog where Mes like "
                                          "'%777A без ППК не записана%строка не допускается%'"))
                  .toInt(),
              1);

    // The receiver sends it again once the row can be written: stored once, ACK.
    vesk->exec(QStringLiteral("drop trigger NoUnknown"));
    sg->injectReceived(line);
    EXPECT_EQ(sg->takeWritten(), QByteArray(1, kACK));
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from Unknown where Account = '777A'")).toInt(), 1);
}

TEST_F(NetModule, InABurstEachAckReachesTheReceiverBeforeTheNextLineIsRegistered)
{
    // A real port on a pseudo-terminal and lines that arrive together: while a line is registered,
    // the answers of the lines before it are already at the receiver's end, not held back until the
    // whole burst is stored.
    serialtest::PtyPair pty;
    ASSERT_TRUE(pty.ok());
    qputenv("STATION_COM4", pty.slavePath().toLocal8Bit());
    setPort("SG", 4);
    realPorts = true;
    startServer();
    qunsetenv("STATION_COM4");
    ASSERT_TRUE(testsupport::CurrentTransport()->SG->isOpen());

    QByteArray answers;
    std::vector<qsizetype> answeredBefore;
    onEvent = [&] {
        const qsizetype earlier = events.size() - 1;
        QElapsedTimer t;
        t.start();
        while (answers.size() < earlier && t.elapsed() < 2000) {
            pollfd p{pty.masterFd(), POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                answers += pty.readAvailable();
        }
        answeredBefore.push_back(answers.size());
    };
    constexpr int kLines = 5;
    QByteArray burst;
    for (int i = 0; i < kLines; ++i)
        burst += withDC4(pulseLine(QByteArray::number(4000 + i)));
    ASSERT_TRUE(pty.send(burst));
    ASSERT_TRUE(serialtest::waitFor([&] {
        answers += pty.readAvailable();
        return events.size() == kLines && answers.size() == kLines;
    }));
    EXPECT_EQ(answeredBefore, (std::vector<qsizetype>{0, 1, 2, 3, 4}));
    EXPECT_EQ(answers, QByteArray(kLines, kACK));
}
