// IP transceiver messages per second registered by the server, against the GPRS datagrams of the
// same station and the same registration: Contact ID datagrams over UDP (each answered "OK") and
// receiver-line records over one TCP connection (each answered ACK), one in flight at a time, on a
// station of 1,000 objects. The event data module alone, no main window. Short run:
// bench_transceivers [messages].
#include "bench/BenchStation.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/sys/Wait.h"
#include "server/app/Server.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/PblNet.h"
#include "server/intake/UdpServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <cstdio>
#include <functional>

namespace
{

constexpr int kObjects = 1000;

// Accounts without the digit 0 (a Contact ID digit 0 travels as 10 and reads back as "A").
QString account(int i)
{
    return QStringLiteral("%1")
        .arg(i, 4, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QLatin1Char('0'), QLatin1Char('A'));
}

// Builds the message as 16 raw byte values from 1 to 15, not as text: four account digits, eleven
// fixed digits and a check digit.
QByteArray contactId(int i)
{
    const QString a = account(i);
    std::vector<int> d;
    for (QChar c : a)
        d.push_back(QString(c).toInt(nullptr, 16));
    for (int v : {3, 8, 1, 1, 3, 1, 10, 10, 10, 10, 1})
        d.push_back(v);
    int sum = 0;
    for (int v : d)
        sum += v;
    // The check digit brings the sum of all digits to a multiple of 15. For i = 1 the account AAA1
    // gives 31 and the fixed digits 58, so 89 % 15 = 14 and the check is 1, total 90. A sum
    // already divisible by 15 gives 0, which is sent as 15.
    const int check = (15 - sum % 15) % 15;
    d.push_back(check == 0 ? 15 : check);
    QByteArray b;
    for (int v : d)
        b.append(char(v));
    return b;
}

// Object 1 gives "1011", six spaces, "AAA1 E131 " and the closing byte 0x14, which ends the record
// in the TCP stream.
QByteArray record(int i)
{
    return "1011      " + account(i).toLatin1() + " E131 " + char(0x14);
}

int journal(halvorne::TVeskDataModule &dataModule)
{
    return dataModule.TraficDB->scalar(QStringLiteral("select count(*) from Events")).toInt();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // A count that is not a number reads as 0 and is raised to 1, so each run sends something.
    const int messages = argc > 1 ? std::max(1, atoi(argv[1])) : 1500;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = bench::makeBenchStation(dir, {"TraficDB"});
    bench::seedBenchObjects(root, kObjects, account);

    using namespace halvorne;
    auto *dataModule = new TVeskDataModule;
    Server::ConnectServices(dataModule);
    dataModule->VeskDataModuleCreate();
    dataModule->RefreshTimer->stop();
    MaxRE = 1 << 30;

    TEventRegistration registration(*dataModule);
    dataModule->SetEventIntake(&registration);
    TPblNet net(registration, dataModule);
    // Port 0 lets the system pick free ports, so the real numbers are read back from the sockets
    // afterwards.
    net.DataModuleCreate(TransceiverPorts{0, 0});
    const quint16 udpPort = net.UDP_Srv->localPort();
    const quint16 tcpPort = net.TCP_Srv->serverPort();
    TUdpServices gprs(registration, dataModule);
    // Bound before gprs starts, because its port number is one of the start parameters. The GPRS
    // path counts its answers here and not on the sending socket.
    QUdpSocket echo;
    echo.bind(QHostAddress::LocalHost, 0);
    gprs.Start(UdpPorts{0, echo.localPort(), 0});
    const quint16 gprsPort = gprs.JQ_GPRS->localPort();

    QUdpSocket device, sender;
    device.bind(QHostAddress::LocalHost, 0);
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, tcpPort);
    client.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Both ends must know of the connection before the first record, or accepting it would be
    // timed as part of a message.
    sys::waitUntil(
        [&] { return client.state() == QAbstractSocket::ConnectedState && net.clientCount() == 1; }, 3000, 0);

    // One message of each path in turn, so that a machine whose load drifts weighs on all three alike.
    struct Path {
        qint64 ns = 0;
        int answered = 0, registered = 0;
    } cid, tcp, gprsPath;
    // Times one send and adds the result to its path. The journal is counted before the clock
    // starts and after it is read, so the two queries cost the path nothing. The difference
    // belongs to this path because no other message is in flight; a row written after the second
    // count would be credited to the next call.
    auto timed = [dataModule](Path &p, const std::function<int()> &send) {
        const int before = journal(*dataModule);
        QElapsedTimer t;
        t.start();
        p.answered += send();
        p.ns += t.nsecsElapsed();
        p.registered += journal(*dataModule) - before;
    };
    // Returns the number of "OK" replies, 0 if none came within 2 seconds; the time waited still
    // counts. The object number runs from 1 to 1000 and wraps: i = 999 gives 1000, i = 1000 gives
    // 1 again. All waiting datagrams are drained so that none is left to end the next wait early.
    auto sendCid = [&](int i) {
        device.writeDatagram(contactId(1 + i % kObjects), QHostAddress::LocalHost, udpPort);
        sys::waitUntil([&device] { return device.hasPendingDatagrams(); }, 2000, 0);
        int n = 0;
        while (device.hasPendingDatagrams())
            n += device.receiveDatagram().data() == "OK" ? 1 : 0;
        return n;
    };
    // Counts the ACK bytes (0x06) in whatever has arrived, since TCP keeps no message borders.
    auto sendRecord = [&](int i) {
        client.write(record(1 + i % kObjects));
        sys::waitUntil([&client] { return client.bytesAvailable() > 0; }, 2000, 0);
        return int(client.readAll().count(char(0x06)));
    };
    auto sendGprs = [&](int i) {
        // For i = 0 this is HDR10000, byte 0x02, AAA1zz31, byte 0x03. Starting at 10000 keeps the
        // number five digits long up to i = 89999.
        const QByteArray d = "HDR" + QByteArray::number(10000 + i) + '\x02' +
                             account(1 + i % kObjects).toLatin1() + "zz31\x03";
        sender.writeDatagram(d, QHostAddress::LocalHost, gprsPort);
        sys::waitUntil([&echo] { return echo.hasPendingDatagrams(); }, 2000, 0);
        int n = 0;
        // Unlike the Contact ID path, any datagram counts here, whatever it holds.
        while (echo.hasPendingDatagrams()) {
            echo.receiveDatagram();
            ++n;
        }
        return n;
    };
    // Warm-up, not counted.
    Path warm;
    // Sends 100 messages by each path, so first-use costs fall into a total that is not printed.
    // Their journal rows stay, which does no harm as only differences are counted.
    for (int i = 0; i < 100; ++i) {
        timed(warm, [&] { return sendGprs(i); });
        timed(warm, [&] { return sendCid(i); });
        timed(warm, [&] { return sendRecord(i); });
    }
    // An optional second argument limits the run to one path: "cid", "tcp", or any other text for
    // GPRS. The other paths then keep zero totals.
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();
    for (int i = 0; i < messages; ++i) {
        if (!only.isEmpty()) {
            timed(only == "cid"   ? cid
                  : only == "tcp" ? tcp
                                  : gprsPath,
                  [&] { return only == "cid"   ? sendCid(i)
                               : only == "tcp" ? sendRecord(i)
                                               : sendGprs(i); });
            continue;
        }
        // The order turns each round, so no path always follows the same one.
        const std::function<void()> steps[3] = {[&] { timed(cid, [&] { return sendCid(i); }); },
                                                [&] { timed(tcp, [&] { return sendRecord(i); }); },
                                                [&] { timed(gprsPath, [&] { return sendGprs(i); }); }};
        // Round 0 runs cid, tcp, gprs; round 1 runs tcp, gprs, cid; round 2 runs gprs, cid, tcp;
        // then the cycle repeats.
        for (int k = 0; k < 3; ++k)
            steps[(i + k) % 3]();
    }

    // The services were built on the data module, so they are shut down before it is deleted, and
    // the server's pointer to it is cleared last.
    client.disconnectFromHost();
    gprs.Stop();
    net.DataModuleDestroy();
    delete dataModule;
    Server::ConnectServices(nullptr);

    // Counts journal rows, not answers, over the path's own time: 1500 rows in 3 seconds give
    // 500/s. The lower limit of 1 ns avoids dividing by zero for a path that never ran.
    auto rate = [](const Path &p) { return p.registered * 1e9 / double(std::max<qint64>(1, p.ns)); };
    const double udpRate = rate(cid), tcpRate = rate(tcp), gprsRate = rate(gprsPath);
    std::printf("messages sent per path:             %d\n", messages);
    std::printf("Contact ID datagrams: %d answered, %d registered, %.0f/s (%.0f %% of GPRS)\n", cid.answered,
                cid.registered, udpRate, 100.0 * udpRate / gprsRate);
    std::printf("TCP records:          %d answered, %d registered, %.0f/s (%.0f %% of GPRS)\n", tcp.answered,
                tcp.registered, tcpRate, 100.0 * tcpRate / gprsRate);
    std::printf("GPRS datagrams:       %d echoed,   %d registered, %.0f/s\n", gprsPath.answered,
                gprsPath.registered, gprsRate);
    return 0;
}
