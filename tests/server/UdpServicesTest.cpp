// GPRS datagrams and the workstation service over real UDP sockets on loopback.
#include "ServerFixture.h"

#include "common/ServiceDatagrams.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/InputTurn.h"
#include "server/intake/NetDataModule.h"
#include "server/intake/UdpServices.h"
#include "support/Poll.h"

#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

using namespace halvorne;
using testsupport::ServerEnv;

// Checks how GPRS datagrams are cut into messages, and then how a UDP service object in this
// process answers, stores and supervises them. The later tests start a server with its own station
// database and put a second set of UDP services on the server's intake, with loopback sockets
// playing the sender, the echo receiver and the workstation. Most input travels through those
// sockets; handlers are called directly where a test must control the moment or skip a wait.
// Outcomes are read from the replies, the station's tables and the state of the silence timer.
TEST(GprsMessages, SplitTakesOnlyWellFormedMessages)
{
    // The literals are broken after each \x02 because a hex escape takes in every hex digit that
    // follows: "\x0200ab" would be read as one oversized character.
    struct Case {
        QByteArray rest;
        QStringList expected; // "account/event"
    } cases[] = {
        {"\x02"
         "00abXX1f\x03",
         {"00AB/1F"}},
        {"\x02"
         "1234zz01\x03\x02"
         "5678zz02\x03",
         {"1234/01", "5678/02"}},
        {"\x02"
         "12G4zz01\x03\x02"
         "5678zz02\x03",
         {"5678/02"}}, // non-hex account skipped, next kept
        {"\x02"
         "123401\x03",
         {"1234/01"}}, // nothing between
        {"\x02"
         "12301\x03\x02"
         "5678zz02\x03",
         {"5678/02"}}, // too short to hold both
        {"\x02\x03", {}},
        {"\x02"
         "1234zz01",
         {}}, // no ETX
        {"garbage\x03\x02"
         "1234zz0G\x03",
         {}}, // ETX before STX, non-hex event
        {"\x02"
         " 1234z01\x03",
         {}}, // a blank is not a hex digit
        {"", {}},
    };
    // The first four characters between STX and ETX are the account and the last two the event,
    // both given back in upper case: "00abXX1f" yields 00AB/1F and the XX is ignored. Six
    // characters are therefore the minimum, which "12301" misses by one.
    for (const auto &c : cases) {
        QStringList got;
        for (const GprsMessage &m : SplitGprsMessages(c.rest))
            got << m.account + "/" + m.event;
        EXPECT_EQ(got, c.expected) << c.rest.toHex().toStdString();
    }
}

namespace
{

// Gives each test a fresh server and station database, with the UDP services on ports of their
// own.
class UdpServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        form = testsupport::StartServerInProcess();
        udp = new TUdpServices(testsupport::CurrentEvents()->Intake(), testsupport::CurrentEvents(), form);
        UdpPorts ports;
        // Port 0 lets the system choose a free port, so the tests don't depend on fixed ones; the
        // real numbers are read back from the sockets after Start.
        ports.gprs = 0;
        ports.service = 0;
        // The echo socket must be bound before Start, because its port is part of the settings
        // passed there.
        ASSERT_TRUE(echo.bind(QHostAddress::LocalHost, 0));
        ports.gprsEcho = echo.localPort();
        udp->Start(ports);
        gprsPort = udp->JQ_GPRS->localPort();
        servicePort = udp->JQ_Net->localPort();
        ASSERT_NE(gprsPort, 0);
        ASSERT_NE(servicePort, 0);
    }
    void TearDown() override
    {
        // The server stops while its environment still exists; env holds the database the server
        // works on.
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    // The services run in this same thread, so the wait has to keep the event loop turning or no
    // reply could ever be sent. An empty result means that nothing came in time.
    QByteArray waitDatagram(QUdpSocket &s, int ms = 3000)
    {
        if (!sys::waitUntil([&s] { return s.hasPendingDatagrams(); }, ms))
            return QByteArray();
        return s.receiveDatagram().data();
    }
    QVariant scalar(const QString &sql) { return env->station.vesk()->scalar(sql); }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    TUdpServices *udp = nullptr;
    QUdpSocket echo;
    quint16 gprsPort = 0, servicePort = 0;
};

} // namespace

TEST_F(UdpServer, GprsDatagramsAreEchoedAndRegistered)
{
    QUdpSocket sender;
    const QByteArray header("HDR00001");
    sender.writeDatagram(header + "\x02"
                                  "00abXX1f\x03\x02"
                                  "G000zz01\x03",
                         QHostAddress::LocalHost, gprsPort);
    // Only the first eight bytes come back, not the messages after them.
    EXPECT_EQ(waitDatagram(echo), header);
    EXPECT_TRUE(udp->Timer_GPRS->isActive());
    // The keep-alive is echoed too and registers nothing.
    sender.writeDatagram("KESTAINF\x02"
                         "1234zz01\x03",
                         QHostAddress::LocalHost, gprsPort);
    EXPECT_EQ(waitDatagram(echo), QByteArray("KESTAINF"));
    // Seven bytes: no echo.
    sender.writeDatagram("1234567", QHostAddress::LocalHost, gprsPort);
    EXPECT_TRUE(waitDatagram(echo, 300).isEmpty());
    // A datagram of 1000 bytes and more: the header is echoed, a message past the first 1000 bytes is
    // not read.
    QByteArray big = "BIGHEAD1" + QByteArray(990, 'z') +
                     "\x02"
                     "4321zz09\x03";
    // The filler ends at byte 998, so STX and the '4' are the last of the first 1000 bytes and the
    // rest of the message lies beyond them.
    sender.writeDatagram(big, QHostAddress::LocalHost, gprsPort);
    EXPECT_EQ(waitDatagram(echo), QByteArray("BIGHEAD1"));

    // Unknown accounts land in the table of unrecognised events, in order.
    EXPECT_EQ(scalar("select count(*) from Unknown").toInt(), 1);
    EXPECT_EQ(scalar("select Account || '/' || Event from Unknown").toString(), QStringLiteral("00AB/1F"));
}

TEST_F(UdpServer, AFloodIsTakenInTurnsAndEachDatagramEchoedOnlyOnceItsMessagesAreStored)
{
    // Twenty datagrams of five messages each wait in the socket before the handler runs.
    QUdpSocket sender;
    const int datagrams = 20;
    for (int i = 0; i < datagrams; ++i) {
        QByteArray d = "TURN" + QByteArray::number(i).rightJustified(4, '0');
        // Accounts run from hex 1000 to 1013 (1000 + 19), one per datagram, which is the range the
        // query below counts.
        for (int m = 1; m <= 5; ++m)
            d += '\x02' + QByteArray::number(0x1000 + i, 16).toUpper() + "zz0" + QByteArray::number(m) +
                 '\x03';
        ASSERT_EQ(sender.writeDatagram(d, QHostAddress::LocalHost, gprsPort), d.size());
    }
    // This wait must not run the event loop: the socket's own notification would start taking
    // datagrams before the direct call below.
    ASSERT_TRUE(testsupport::pollUntil([&] { return udp->JQ_GPRS->hasPendingDatagrams(); }, 3000));
    // The poll proves only that one datagram has arrived; the pause gives the others time to queue
    // up.
    QThread::msleep(100);
    auto stored = [&] {
        return scalar("select count(*) from Unknown where Account between '1000' and '1013'").toInt();
    };
    QStringList echoes;
    auto takeEchoes = [&] {
        while (echo.hasPendingDatagrams())
            echoes << QString::fromLatin1(echo.receiveDatagram().data());
    };

    // One call is one turn: a bounded batch of messages, the rest still waiting in the socket.
    udp->JQ_GPRSDataReceived();
    const int firstTurn = stored();
    EXPECT_GE(firstTurn, 1);
    EXPECT_LE(firstTurn, InputTurnItems);
    // Holds only if the turn leaves a whole datagram unread: of the 100 messages queued, taking
    // the 96th would already have opened the twentieth datagram.
    EXPECT_TRUE(udp->JQ_GPRS->hasPendingDatagrams());
    QThread::msleep(50);
    takeEchoes();
    // A datagram taken only in part is not echoed yet.
    EXPECT_LE(echoes.size() * 5, firstTurn);
    // A remainder means the turn ended inside a datagram; on a multiple of five none is open, so
    // the timer's state is not checked here.
    if (firstTurn % 5 != 0) {
        EXPECT_FALSE(udp->Timer_GPRS->isActive()) << "a datagram is still being taken";
    }

    // The event loop gives the socket its further turns until every datagram is echoed, in order.
    EXPECT_TRUE(sys::waitUntil(
        [&] {
            takeEchoes();
            return echoes.size() >= datagrams;
        },
        10000));
    QStringList expected;
    for (int i = 0; i < datagrams; ++i)
        expected << QStringLiteral("TURN%1").arg(i, 4, 10, QLatin1Char('0'));
    // Comparing whole lists also catches a datagram echoed twice or out of turn.
    EXPECT_EQ(echoes, expected);
    EXPECT_EQ(stored(), datagrams * 5);
    EXPECT_TRUE(udp->Timer_GPRS->isActive());
}

TEST_F(UdpServer, FailedRegistrationStillEchoesAndKeepsTheSilenceWatch)
{
    // The event list cannot be read: every registration of the datagram fails.
    env->station.vesk()->exec("alter table EventList rename to EventListGone");
    udp->HandleGprsDatagram(QByteArray("HDRFAIL1\x02"
                                       "00abXX1f\x03\x02"
                                       "00cdXX2e\x03"),
                            QHostAddress::LocalHost);
    EXPECT_EQ(waitDatagram(echo), QByteArray("HDRFAIL1"));
    EXPECT_TRUE(udp->Timer_GPRS->isActive());
    // One row per message: the first failure must not keep the second message from being tried.
    EXPECT_EQ(scalar("select count(*) from ErrorLog").toInt(), 2)
        << scalar("select group_concat(Mes, ' | ') from ErrorLog").toString().toStdString();
}

TEST_F(UdpServer, GprsSilenceRaisesElevenOnlyWithAnEnabledGprsPanel)
{
    // Called directly instead of waiting for the timer to run out. CentralList has no GPRS panel
    // yet, so silence raises nothing.
    udp->Timer_GPRSTimer();
    EXPECT_EQ(scalar("select count(*) from Unknown where Event = '11'").toInt(), 0);
    env->station.vesk()->exec("insert into CentralList (ObjRef, Account, Enabled) values (1, 'GPRS', 1)");
    udp->Timer_GPRSTimer();
    EXPECT_EQ(scalar("select count(*) from Unknown where Account = 'GPRS' and Event = '11'").toInt(), 1);
}

TEST_F(UdpServer, DiscoveryIsAnsweredToTheSendersPort)
{
    ServerPath = QStringLiteral("//10.1.2.3/opt/station/");
    // The service was started in SetUp, before ServerPath was changed, so it is refreshed before
    // the request is sent.
    udp->RefreshServiceIdentity();
    QUdpSocket ws;
    ASSERT_TRUE(ws.bind(QHostAddress::LocalHost, 0)); // not the usual 7774: the reply must still come
    ws.writeDatagram(service::buildRequest("SRV", "DISPATCH", service::Discovery), QHostAddress::LocalHost,
                     servicePort);
    const QByteArray reply = waitDatagram(ws);
    const auto parsed = service::parseDiscoveryReply(reply);
    ASSERT_TRUE(parsed) << reply.toHex().toStdString();
    // Names travel cut to four characters: DISPATCH comes back as DISP, and the server's name is
    // shortened likewise.
    EXPECT_EQ(parsed->workstation, QStringLiteral("DISP"));
    EXPECT_EQ(parsed->server, ComputerName.left(4));
    EXPECT_EQ(parsed->root, ServerPath);
}

TEST_F(UdpServer, KeepAliveStampsTheWorkstationRow)
{
    auto db = env->station.vesk();
    db->exec("insert into HandlerList (Handler, WorkStation, ApplName, ALive) values "
             "(1, 'DISP', 'WorkStation_DISP', '2020-01-01 00:00:00.000'),"
             "(1, 'OPER77', 'WorkStation_OPER77', '2020-01-01 00:00:00.000')");
    QUdpSocket ws;
    ASSERT_TRUE(ws.bind(QHostAddress::LocalHost, 0));
    struct Case {
        const char *name;
        const char *row; // the row whose ALive must move, or nullptr
    } cases[] = {{"DISP", "DISP"}, {"OPER77", "OPER77"}, {"NOBODY", nullptr}};
    for (const auto &c : cases) {
        // Both rows go back to the old stamp, so the count below sees only what this request
        // moved.
        db->exec("update HandlerList set ALive = '2020-01-01 00:00:00.000' where Handler = 1");
        ws.writeDatagram(service::buildRequest("SRV", c.name, service::KeepAlive), QHostAddress::LocalHost,
                         servicePort);
        const QByteArray reply = waitDatagram(ws);
        // NOBODY gets the same reply although no row matches; only the stamping depends on the
        // row.
        ASSERT_EQ(reply.size(), service::KeepAliveReplySize) << c.name;
        EXPECT_EQ(reply[10], 'A');
        const int moved = scalar("select count(*) from HandlerList where Handler = 1 and "
                                 "ALive > '2021-01-01'")
                              .toInt();
        EXPECT_EQ(moved, c.row ? 1 : 0) << c.name;
        if (c.row) {
            // The count above shows that one row moved, not which one; this query ties it to the
            // workstation that asked.
            const int stamped =
                scalar(QStringLiteral("select count(*) from HandlerList where WorkStation = '%1' "
                                      "and ALive > '2021'")
                           .arg(QString::fromLatin1(c.row)))
                    .toInt();
            EXPECT_EQ(stamped, 1) << c.name;
        }
    }
}

TEST_F(UdpServer, MalformedServiceDatagramsGetNoAnswer)
{
    QUdpSocket ws;
    ASSERT_TRUE(ws.bind(QHostAddress::LocalHost, 0));
    const QByteArray good = service::buildRequest("SRV", "DISP", service::Discovery);
    QByteArray badCrc = good;
    // XOR with a nonzero value changes the byte whatever it held, so the request is sure to differ
    // from the good one.
    badCrc[11] = char(badCrc[11] ^ 0x55);
    QByteArray unknownCommand = service::buildRequest("SRV", "DISP", 'X');
    for (const QByteArray &d :
         {good.left(12), good + QByteArray(1, '\0'), badCrc, unknownCommand, QByteArray(1000, '\x7f')}) {
        ws.writeDatagram(d, QHostAddress::LocalHost, servicePort);
        // Silence can only be shown by waiting out the full 300 ms, so the five datagrams cost
        // about 1.5 seconds.
        EXPECT_TRUE(waitDatagram(ws, 300).isEmpty()) << d.size();
    }
}
