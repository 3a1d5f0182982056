// The IP transceiver servers in this process, with fake transceivers on real UDP and TCP sockets over
// loopback: status and info datagrams, Contact ID messages, receiver lines, TCP records however the
// reads split them, bad input and failed registrations.
#include "RecordingIntake.h"
#include "ServerFixture.h"

#include "platform/sys/Wait.h"
#include "server/app/Server.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/console/VeskForm.h"
#include "server/intake/Decoders.h"
#include "server/intake/PblNet.h"

#include <QNetworkDatagram>
#include <QTableView>
#include <QTcpSocket>
#include <QUdpSocket>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

// Contact ID digits with the check digit that makes the sum a multiple of 15.
QByteArray cid(std::vector<int> digits)
{
    int sum = 0;
    for (int d : digits)
        sum += d;
    int check = (15 - sum % 15) % 15;
    digits.push_back(check == 0 ? 15 : check);
    QByteArray b;
    for (int d : digits)
        b.append(char(d));
    return b;
}

// A pulse receiver line as 20 digit bytes and DC4: receiver 01, line 1, account 1234, qualifier E,
// group 1, event 130.
QByteArray digitLine()
{
    return bytes({1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 14, 1, 1, 3, 0, 0x14});
}

const QByteArray kTextLine = QByteArray("10110000001234 E1130") + '\x14';
const QString kTextEvent = QStringLiteral("01|1|1234|130|E|---|1|3");

class Transceivers : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        form = testsupport::StartServerInProcess(&recorder);
        ASSERT_TRUE(testsupport::CurrentServer()->transceivers());
        udpPort = testsupport::CurrentServer()->transceivers()->UDP_Srv->localPort();
        tcpPort = testsupport::CurrentServer()->transceivers()->TCP_Srv->serverPort();
        ASSERT_NE(udpPort, 0);
        ASSERT_NE(tcpPort, 0);
        ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
        ASSERT_GE(device.localPort(), lan::MinSourcePort);
    }
    void TearDown() override
    {
        testsupport::StopServerInProcess(form);
        env.reset();
        testsupport::ResetServerGlobals();
    }

    // Sends a datagram and returns the answer (empty when none came within `ms`).
    QByteArray datagram(const QByteArray &d, int ms = 2000)
    {
        device.writeDatagram(d, QHostAddress::LocalHost, udpPort);
        if (!sys::waitUntil([this] { return device.hasPendingDatagrams(); }, ms))
            return QByteArray();
        return device.receiveDatagram().data();
    }
    // Sends a datagram that gets no answer and lets the server take it.
    void quietDatagram(const QByteArray &d)
    {
        const int before = handled();
        device.writeDatagram(d, QHostAddress::LocalHost, udpPort);
        sys::waitUntil([&] { return handled() > before; }, 300);
    }
    int handled() { return int(events.size()); }

    // A TCP client: what the server answered within `ms` after writing `parts` (each written apart).
    QByteArray tcp(QTcpSocket &s, const std::vector<QByteArray> &parts, int answers, int ms = 3000)
    {
        QByteArray got;
        for (const QByteArray &p : parts) {
            s.write(p);
            s.flush();
            sys::waitUntil([] { return false; }, 30);
            got += s.readAll();
        }
        sys::waitUntil(
            [&] {
                got += s.readAll();
                return got.size() >= answers;
            },
            ms);
        got += s.readAll();
        return got;
    }
    bool connectClient(QTcpSocket &s)
    {
        s.connectToHost(QHostAddress::LocalHost, tcpPort);
        return sys::waitUntil(
            [&] { return s.state() == QAbstractSocket::ConnectedState && testsupport::CurrentServer()->transceivers()->clientCount() > 0; }, 3000);
    }
    int errorRows() { return env->station.vesk()->scalar("select count(*) from ErrorLog").toInt(); }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    QUdpSocket device;
    quint16 udpPort = 0, tcpPort = 0;
    QStringList events;
    bool failRegistration = false;
    testsupport::RecordingIntake recorder{[this](const IncomingEvent &e) {
        if (failRegistration)
            throw std::runtime_error("журнал недоступен");
        events << testsupport::EventText(e);
    }};
};

const QString kConnect = QStringLiteral("ME|M|0000ME|84|A|A|0|13");
const QString kDisconnect = QStringLiteral("ME|M|0000ME|74|A|A|0|13");

} // namespace

TEST_F(Transceivers, StatusAndInfoKeepTheTableAndRaiseStateChanges)
{
    env->station.vesk()->exec("insert into CentralList (ObjRef, Account, Enabled, WaitEvent, RemainderTime) "
                              "values (1, 'T300', 1, 60, 0)");
    EXPECT_TRUE(NoTransceivers);
    quietDatagram(bytes({0, 44, 1, 0, 0, 0x12}));
    ASSERT_EQ(events, QStringList{"Lan|1|T300|12|E|----|Tr|19"});
    ASSERT_EQ(testsupport::CurrentServer()->transceivers()->TrTbl->rows().size(), 1u);
    const TrRow &row = testsupport::CurrentServer()->transceivers()->TrTbl->rows().front();
    EXPECT_EQ(row.TrName, QStringLiteral("300"));
    EXPECT_EQ(row.TrIP, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(row.IP_S, 16777343);
    EXPECT_EQ(row.Md, QStringLiteral("------"));
    EXPECT_FALSE(NoTransceivers);
    EXPECT_EQ(
        env->station.vesk()->scalar("select RemainderTime from CentralList where Account = 'T300'").toInt(),
        60);

    // The same state again: nothing; no answer to either.
    quietDatagram(bytes({0, 44, 1, 0, 0, 0x12}));
    EXPECT_EQ(events.size(), 1);
    EXPECT_FALSE(device.hasPendingDatagrams());

    // Info: the row takes its texts, the state change is raised with the level.
    quietDatagram(bytes({0, 44, 1, 0xFD, 71, 0, 0, 0, 0, 10, 1, 2, 254, 0x13}));
    EXPECT_EQ(events.last(), QStringLiteral("Lan|1|T300|13|E|-71|Tr|19"));
    EXPECT_EQ(testsupport::CurrentServer()->transceivers()->TrTbl->rows().front().Md, QStringLiteral("S,GPRS"));
    EXPECT_EQ(testsupport::CurrentServer()->transceivers()->TrTbl->rows().front().SimIP, QStringLiteral("10.1.2.254"));
    EXPECT_EQ(testsupport::CurrentServer()->transceivers()->TrTbl->rows().front().Lvl, QStringLiteral("-71"));
    EXPECT_EQ(testsupport::CurrentServer()->transceivers()->TrTbl->data(testsupport::CurrentServer()->transceivers()->TrTbl->index(0, 0)).toString(), QStringLiteral("300"));
    auto *grid = form->findChild<QTableView *>(QStringLiteral("DBGrid13"));
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid->model()->rowCount(), 1);

    // Removal by name for the link supervision; the last one gone sets NoTransceivers.
    EXPECT_FALSE(testsupport::CurrentServer()->transceivers()->TrTbl->remove(QStringLiteral("301")));
    EXPECT_TRUE(testsupport::CurrentServer()->transceivers()->TrTbl->remove(QStringLiteral("300")));
    EXPECT_TRUE(NoTransceivers);
}

TEST_F(Transceivers, ContactIdAndReceiverLineDatagrams)
{
    // A receiver line before any status datagram: no reply, no event.
    EXPECT_EQ(datagram(digitLine(), 300), QByteArray());
    EXPECT_TRUE(events.isEmpty());

    // Contact ID: "OK" for a bad sum too, an event only for a good one.
    QByteArray bad = cid({1, 2, 3, 4, 3, 8, 1, 1, 3, 5, 10, 5, 10, 10, 3});
    bad[15] = char((quint8(bad[15]) % 15) + 1);
    EXPECT_EQ(datagram(bad), QByteArray("OK"));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(datagram(cid({1, 2, 3, 4, 3, 8, 1, 1, 3, 5, 10, 5, 10, 10, 3})), QByteArray("OK"));
    EXPECT_EQ(events, QStringList{"Lan|1|1239|35|E|-62|05|19"});

    // After a status datagram the receiver lines are answered: ACK with DC4, NAK without.
    quietDatagram(bytes({0, 1, 0, 0, 0, 0}));
    events.clear();
    EXPECT_EQ(datagram(digitLine()), QByteArray(1, '\x06'));
    EXPECT_EQ(events, QStringList{kTextEvent});
    QByteArray noDc4 = digitLine();
    noDc4[20] = 0x13;
    EXPECT_EQ(datagram(noDc4), QByteArray(1, '\x15'));
    QByteArray notDigits = digitLine();
    notDigits[3] = char(0x31);
    EXPECT_EQ(datagram(notDigits), QByteArray(1, '\x15'));
    EXPECT_EQ(events.size(), 1);

    // Wrong lengths and low source ports: dropped, with a diagnostics row.
    form->DiagCheck->setChecked(true);
    testsupport::CurrentServer()->transceivers()->HandleDatagram(bytes({0, 44, 1, 0xFD, 71, 0, 0, 0, 0, 10, 1, 2, 254, 3}), QHostAddress::LocalHost,
                           1035);
    EXPECT_EQ(datagram(QByteArray(15, '\x01'), 300), QByteArray());
    EXPECT_EQ(events.size(), 1);
    auto local = env->station.localNet();
    EXPECT_EQ(
        local
            ->scalar(
                "select count(*) from Receive where EventString = 'Error! Length:14 P:1035 IP:127.0.0.1'")
            .toInt(),
        1);
    EXPECT_EQ(
        local->scalar("select count(*) from Receive where EventString like 'Error! Length:15 P:%'").toInt(),
        1);

    // A Contact ID message whose event cannot be registered is not confirmed.
    failRegistration = true;
    EXPECT_EQ(datagram(cid({1, 2, 3, 4, 3, 8, 1, 1, 3, 5, 10, 5, 10, 10, 3}), 500), QByteArray());
    EXPECT_EQ(datagram(digitLine()), QByteArray(1, '\x15'));
}

TEST_F(Transceivers, TcpRecordsHoweverTheReadsSplitThem)
{
    QTcpSocket s;
    ASSERT_TRUE(connectClient(s));
    ASSERT_TRUE(sys::waitUntil([this] { return !events.isEmpty(); }, 2000));
    EXPECT_EQ(events, QStringList{kConnect});
    events.clear();

    const QByteArray ack(1, '\x06'), nak(1, '\x15');
    struct Case {
        const char *name;
        std::vector<QByteArray> parts;
        QByteArray answers;
        int records;
    } cases[] = {
        {"10 then 11", {kTextLine.left(10), kTextLine.mid(10)}, ack, 1},
        {"two records in one write", {kTextLine + kTextLine}, ack + ack, 2},
        {"7 then 14", {kTextLine.left(7), kTextLine.mid(7)}, ack, 1},
        {"35 characters", {kTextLine.left(20) + QByteArray(14, 'x') + '\x14'}, ack, 1},
        {"22 bytes of noise then a record", {QByteArray(22, 'z') + kTextLine}, nak + ack, 1},
        {"14 bytes of a cut-off record then a record",
         {QByteArray("10110000005555").left(14) + kTextLine},
         nak + ack,
         1},
        {"a 35-byte text that a piece and a record make as well",
         {QByteArray("5023 1812ABE13") + kTextLine},
         nak,
         0},
        {"a line that is no receiver line", {QByteArray(20, '\x01') + '\x14'}, nak, 0},
    };
    for (const Case &c : cases) {
        events.clear();
        EXPECT_EQ(tcp(s, c.parts, int(c.answers.size())).toHex().toStdString(),
                  c.answers.toHex().toStdString())
            << c.name;
        EXPECT_EQ(events.size(), c.records) << c.name;
        for (const QString &e : events)
            EXPECT_EQ(e, kTextEvent) << c.name;
    }

    // A record whose event cannot be registered: NAK.
    failRegistration = true;
    EXPECT_EQ(tcp(s, {kTextLine}, 1), nak);
    failRegistration = false;

    // A Contact ID line of no panel whose row among the unrecognised events is refused: NAK, nothing
    // stored; once the row can be written, the line sent again is stored once.
    auto vesk = env->station.vesk();
    const QByteArray noPanel = QByteArray("5023 18777AE13005005") + '\x14';
    vesk->exec(QStringLiteral("create trigger NoUnknown before insert on Unknown "
                              "begin select raise(abort, 'строка не допускается'); end"));
    EXPECT_EQ(tcp(s, {noPanel}, 1), nak);
    EXPECT_EQ(vesk->scalar("select count(*) from Unknown where Account = '777A'").toInt(), 0);
    vesk->exec(QStringLiteral("drop trigger NoUnknown"));
    EXPECT_EQ(tcp(s, {noPanel}, 1), ack);
    EXPECT_EQ(vesk->scalar("select count(*) from Unknown where Account = '777A'").toInt(), 1);

    // 10,000 bytes without DC4: the connection is closed, the disconnection raised.
    const int rows = errorRows();
    events.clear();
    s.write(QByteArray(10000, 'q'));
    EXPECT_TRUE(sys::waitUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(sys::waitUntil([&] { return events.contains(kDisconnect); }, 3000));
    EXPECT_EQ(errorRows(), rows + 1);

    // The server goes on: a new connection is served.
    QTcpSocket again;
    ASSERT_TRUE(connectClient(again));
    EXPECT_EQ(tcp(again, {kTextLine}, 1), ack);
}

TEST_F(Transceivers, AtMostSixtyFourClients)
{
    std::vector<std::unique_ptr<QTcpSocket>> clients;
    for (int i = 0; i < TPblNet::MaxClients; ++i) {
        clients.push_back(std::make_unique<QTcpSocket>());
        clients.back()->connectToHost(QHostAddress::LocalHost, tcpPort);
    }
    ASSERT_TRUE(sys::waitUntil([] { return testsupport::CurrentServer()->transceivers()->clientCount() == TPblNet::MaxClients; }, 10000));
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, tcpPort);
    EXPECT_TRUE(sys::waitUntil([&] { return extra.state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_EQ(testsupport::CurrentServer()->transceivers()->clientCount(), TPblNet::MaxClients);
    // One gone, a new one is taken.
    clients.front()->disconnectFromHost();
    ASSERT_TRUE(sys::waitUntil([] { return testsupport::CurrentServer()->transceivers()->clientCount() == TPblNet::MaxClients - 1; }, 5000));
    QTcpSocket next;
    next.connectToHost(QHostAddress::LocalHost, tcpPort);
    EXPECT_TRUE(sys::waitUntil([] { return testsupport::CurrentServer()->transceivers()->clientCount() == TPblNet::MaxClients; }, 5000));
    EXPECT_EQ(tcp(next, {kTextLine}, 1), QByteArray(1, '\x06'));
}
