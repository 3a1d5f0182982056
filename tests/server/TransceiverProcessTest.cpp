// The IP transceiver servers of the real server program: a fake transceiver on loopback sends a
// status datagram, a Contact ID message and receiver lines over UDP and TCP to the ports the registry
// store gives the server; the journal rows are read from the station's tables.
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/sys/Registry.h"

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <csignal>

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

// Waits for a datagram on `s` without an event loop of this process.
QByteArray answer(QUdpSocket &s, int ms = 5000)
{
    if (!s.waitForReadyRead(ms))
        return QByteArray();
    return s.receiveDatagram().data();
}

} // namespace

TEST(TransceiverProcess, DatagramsAndTcpRecordsBecomeJournalRows)
{
    ServerEnv env;
    auto db = env.station.vesk();
    db->exec(QStringLiteral("update Password set ShortPeriod = 1")); // every event journalled
    sys::Registry reg(env.registryFile());
    reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts"), false);
    const quint16 udpPort = quint16(reg.readInteger(QStringLiteral("TransceiverUDP")));
    const quint16 tcpPort = quint16(reg.readInteger(QStringLiteral("TransceiverTCP")));
    ASSERT_NE(udpPort, 0);
    ASSERT_NE(tcpPort, 0);

    QProcess server;
    server.setProcessEnvironment(env.processEnvironment());
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(testsupport::program(QStringLiteral("Halvorne")), {});
    ASSERT_TRUE(server.waitForStarted(10000));

    // The TCP server is up once a connection is accepted.
    QTcpSocket tcp;
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            tcp.abort();
            tcp.connectToHost(QHostAddress::LocalHost, tcpPort);
            return tcp.waitForConnected(500);
        },
        30000))
        << "the transceiver TCP port did not open";

    QUdpSocket device;
    ASSERT_TRUE(device.bind(QHostAddress::LocalHost, 0));
    // Status of transceiver 300, then a receiver line (taken only once a transceiver is known).
    device.writeDatagram(bytes({0, 44, 1, 0, 0, 0x12}), QHostAddress::LocalHost, udpPort);
    ASSERT_TRUE(testsupport::pollUntil([&] {
        return db->scalar("select count(*) from Events where RcvNumber = 'Lan' and Account = 'T300' and "
                          "Event = '12' "
                          "and \"Group\" = 'Tr' and LnType = 19")
                   .toInt() == 1;
    })) << "no state event";
    device.writeDatagram(bytes({1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 0, 14, 1, 1, 3, 0, 0x14}),
                         QHostAddress::LocalHost, udpPort);
    EXPECT_EQ(answer(device), QByteArray(1, '\x06'));
    // Contact ID: A4 1234, level 3, qualifier 1, event 3 5, group A5 (05), zone, check digit.
    device.writeDatagram(bytes({1, 2, 3, 4, 3, 8, 1, 1, 3, 5, 10, 5, 10, 10, 3, 6}), QHostAddress::LocalHost,
                         udpPort);
    EXPECT_EQ(answer(device), QByteArray("OK"));
    // Noise first, then a record split over two writes.
    const QByteArray line = QByteArray("10220000004321 E2131") + '\x14';
    tcp.write(QByteArray(5, 'n') + '\x14' + line.left(9));
    tcp.flush();
    QThread::msleep(50);
    tcp.write(line.mid(9));
    tcp.flush();
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < 2 && t.elapsed() < 10000) {
        if (tcp.waitForReadyRead(200))
            got += tcp.readAll();
    }
    EXPECT_EQ(got, QByteArray("\x15\x06"));

    auto events = [&](const char *where) {
        return db->scalar(QStringLiteral("select count(*) from Events where ") + QString::fromLatin1(where))
            .toInt();
    };
    EXPECT_EQ(events("RcvNumber = '01' and Account = '1234' and Event = '130' and LnType = 3"), 1);
    EXPECT_EQ(events("RcvNumber = 'Lan' and LnNumber = '1' and Account = '1239' and Event = '35' and "
                     "ClassCode = '-62' and \"Group\" = '05' and LnType = 19"),
              1);
    EXPECT_EQ(events("RcvNumber = '02' and Account = '4321' and Event = '131' and LnType = 3"), 1);
    EXPECT_GE(events("RcvNumber = 'ME' and Account = '0000ME' and Event = '84' and LnType = 13"), 1);

    ::kill(pid_t(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(30000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
}

TEST(TransceiverProcess, APieceOfACutOffRecordBeforeAWholeOneIsDroppedAndTheRecordJournalled)
{
    ServerEnv env;
    auto db = env.station.vesk();
    db->exec(QStringLiteral("update Password set ShortPeriod = 1")); // every event journalled
    sys::Registry reg(env.registryFile());
    reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts"), false);
    const quint16 tcpPort = quint16(reg.readInteger(QStringLiteral("TransceiverTCP")));
    ASSERT_NE(tcpPort, 0);

    QProcess server;
    server.setProcessEnvironment(env.processEnvironment());
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(testsupport::program(QStringLiteral("Halvorne")), {});
    ASSERT_TRUE(server.waitForStarted(10000));
    QTcpSocket tcp;
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            tcp.abort();
            tcp.connectToHost(QHostAddress::LocalHost, tcpPort);
            return tcp.waitForConnected(500);
        },
        30000))
        << "the transceiver TCP port did not open";
    auto readAnswers = [&](qsizetype count) {
        QByteArray got;
        QElapsedTimer t;
        t.start();
        while (got.size() < count && t.elapsed() < 10000) {
            if (tcp.waitForReadyRead(200))
                got += tcp.readAll();
        }
        return got;
    };
    auto events = [&](const QString &where) {
        return db->scalar(QStringLiteral("select count(*) from Events where ") + where).toInt();
    };

    // 14 bytes of a record the transceiver broke off, then a whole record: 35 bytes ending with DC4,
    // in one write. The piece gets NAK, the record ACK; only the record is journalled.
    const QByteArray cutOff = QByteArray("10110000005555 E1140").left(14);
    const QByteArray line = QByteArray("10220000004321 E2131") + '\x14';
    ASSERT_EQ((cutOff + line).size(), 35);
    tcp.write(cutOff + line);
    tcp.flush();
    EXPECT_EQ(readAnswers(2), QByteArray("\x15\x06"));
    EXPECT_TRUE(testsupport::pollUntil(
        [&] {
            return events(QStringLiteral("RcvNumber = '02' and Account = '4321' and Event = '131'")) == 1;
        },
        10000))
        << "the whole record was not journalled";
    // The piece with the head of the record would read as account 5555 on receiver 01.
    EXPECT_EQ(events(QStringLiteral("Account = '5555' or RcvNumber = '01'")), 0);

    // A 35-character text whose last 21 bytes could be a record as well: neither is taken (NAK), and
    // the record sent again alone is journalled once.
    const QByteArray cidPiece = QByteArray("5023 1812ABE130").left(14);
    tcp.write(cidPiece + line);
    tcp.flush();
    EXPECT_EQ(readAnswers(1), QByteArray("\x15"));
    tcp.write(line);
    tcp.flush();
    EXPECT_EQ(readAnswers(1), QByteArray("\x06"));
    EXPECT_TRUE(testsupport::pollUntil(
        [&] {
            return events(QStringLiteral("RcvNumber = '02' and Account = '4321' and Event = '131'")) == 2;
        },
        10000));
    EXPECT_EQ(events(QStringLiteral("Account like '12AB%' or RcvNumber = '01'")), 0);
    // Each refusal left its row in the error log.
    EXPECT_GE(db->scalar(QStringLiteral(
                             "select count(*) from ErrorLog where Mes like '%байты вне записи отброшены%'"))
                  .toInt(),
              1);

    ::kill(pid_t(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(30000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
}
