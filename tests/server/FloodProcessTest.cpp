// The real server program under a GPRS flood that outruns its disk: GPRS equipment sends 200
// datagrams of five messages a second while every commit is held 4 ms (250 commits a second). A
// receiver line and a TCP transceiver keep getting their answers, the heartbeat keeps moving, and
// no datagram is echoed before all its messages are stored.
#include "ReceiverLines.h"
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/sys/Registry.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace receivertest;
using testsupport::ServerEnv;

namespace
{

constexpr int kMessagesPerDatagram = 5;

QByteArray gprsAccount(int seq)
{
    return QByteArray::number(seq, 16).toUpper().rightJustified(4, '0');
}

// Datagram `seq`: header "FL" and six digits, then five messages of account hex(seq), events 01..05.
QByteArray gprsDatagram(int seq)
{
    QByteArray d = "FL" + QByteArray::number(seq).rightJustified(6, '0');
    for (int i = 1; i <= kMessagesPerDatagram; ++i)
        d += '\x02' + gprsAccount(seq) + "zz" + QByteArray::number(i).rightJustified(2, '0') + '\x03';
    return d;
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// GPRS equipment on its own thread: a datagram every 5 ms, and the echoes collected as they come.
class GprsFlood
{
public:
    GprsFlood(quint16 gprsPort, quint16 echoPort) : to_(loopback(gprsPort))
    {
        sendFd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        echoFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const sockaddr_in echo = loopback(echoPort);
        bound_ = sendFd_ >= 0 && echoFd_ >= 0 &&
                 ::bind(echoFd_, reinterpret_cast<const sockaddr *>(&echo), sizeof echo) == 0;
    }
    ~GprsFlood()
    {
        stop();
        ::close(sendFd_);
        ::close(echoFd_);
    }
    bool ok() const { return bound_; }
    void start()
    {
        thread_ = std::thread([this] { run(); });
    }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int sent() const { return sent_; }
    std::vector<int> echoed()
    {
        std::lock_guard<std::mutex> lock(m_);
        return echoed_;
    }

private:
    void run()
    {
        auto next = std::chrono::steady_clock::now();
        for (int seq = 1; !stop_; ++seq) {
            const QByteArray d = gprsDatagram(seq);
            ::sendto(sendFd_, d.constData(), size_t(d.size()), 0, reinterpret_cast<const sockaddr *>(&to_),
                     sizeof to_);
            sent_ = seq;
            readEchoes();
            next += std::chrono::milliseconds(5);
            std::this_thread::sleep_until(next);
        }
        readEchoes();
    }
    void readEchoes()
    {
        char buf[64];
        for (;;) {
            const ssize_t n = ::recv(echoFd_, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            const QByteArray header(buf, int(n));
            std::lock_guard<std::mutex> lock(m_);
            if (header.startsWith("FL"))
                echoed_.push_back(header.mid(2).toInt());
        }
    }

    sockaddr_in to_;
    int sendFd_ = -1, echoFd_ = -1;
    bool bound_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::mutex m_;
    std::vector<int> echoed_;
    std::thread thread_;
};

// Reads until `count` bytes came or `ms` passed, keeping this process's event loop running.
QByteArray tcpAnswer(QTcpSocket &s, int count, int ms)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (got.size() < count && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        s.waitForReadyRead(20);
        got += s.readAll();
    }
    return got;
}

// A TCP record of a receiver line: pulse, receiver 02, line 2, account `account`, event 131.
QByteArray tcpRecord(const QByteArray &account)
{
    return "1022000000" + account + " E2131" + '\x14';
}

} // namespace

TEST(FloodProcess, LinesTransceiversAndHeartbeatAreServedWhileGprsOutrunsTheDisk)
{
    ServerEnv env;
    // Unrecognised events are journalled too, so the journal shows what was stored.
    env.station.vesk()->exec(QStringLiteral("update Password set ShortPeriod = 1"));
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    testsupport::SetReceiverPort(env, "SG", 5);
    sys::Registry reg(env.registryFile());
    const QString key = QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts");
    const quint16 gprsPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("GPRS"), 0));
    const quint16 echoPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("GPRSEcho"), 0));
    const quint16 tcpPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("TransceiverTCP"), 0));
    GprsFlood flood(gprsPort, echoPort);
    ASSERT_TRUE(flood.ok());

    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    // The disk: every commit held 4 ms once the server is up (250 commits a second).
    const QString commitDelay = env.configDir() + QStringLiteral("/commit-delay");
    e.insert(QStringLiteral("STATION_TEST_COMMIT_DELAY"), commitDelay);
    auto setCommitDelay = [&](int ms) {
        QFile f(commitDelay);
        return f.open(QIODevice::WriteOnly) && f.write(QByteArray::number(ms)) > 0;
    };
    QProcess server;
    server.setProcessEnvironment(e);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(testsupport::program(QStringLiteral("Halvorne")), {});
    ASSERT_TRUE(server.waitForStarted(10000));
    struct Stop {
        QProcess &p;
        ~Stop()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } stopServer{server};

    auto db = env.station.vesk();
    // The server is up once it beats; its ports are open by then.
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            return !db->scalar(QStringLiteral("select ALive from HandlerList where Handler = 0")).isNull();
        },
        60000))
        << "no heartbeat";
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG";
    QTcpSocket tcp;
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            tcp.abort();
            tcp.connectToHost(QHostAddress::LocalHost, tcpPort);
            return tcp.waitForConnected(500);
        },
        30000))
        << "the transceiver TCP port did not open";

    // The heartbeat as the server stamps it, sampled while the test waits for its answers: how old
    // the stamp was at each look (a test held up itself only looks less often).
    std::vector<QDateTime> beats;
    qint64 stalest = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        try {
            const QDateTime alive =
                db->scalar(QStringLiteral("select ALive from HandlerList where Handler = 0")).toDateTime();
            const QDateTime now = QDateTime::currentDateTime();
            if (!alive.isValid())
                return;
            stalest = std::max(stalest, alive.msecsTo(now));
            if (beats.empty() || beats.back() != alive)
                beats.push_back(alive);
        } catch (const std::exception &) {
            // A moment of a busy table: the next sample reads it.
        }
    });
    ASSERT_TRUE(setCommitDelay(4));
    sampler.start(100);
    // The server's start settles first: the stamp moves twice.
    ASSERT_TRUE(serialtest::waitFor([&] { return beats.size() >= 3; }, 20000))
        << "the heartbeat does not move";
    beats.clear();
    stalest = 0;

    flood.start();
    QStringList lineAccounts, tcpAccounts;
    QElapsedTimer running;
    running.start();
    for (int round = 0; running.elapsed() < 5000; ++round) {
        SCOPED_TRACE(round);
        const QByteArray lineAccount = "8" + QByteArray::number(round).rightJustified(3, '0');
        QElapsedTimer answer;
        answer.start();
        sg.send(withDC4(pulseLine(lineAccount)));
        ASSERT_EQ(sg.readExactly(1, 5000), QByteArray(1, kACK))
            << "the receiver line got no ACK within 5 s (" << answer.elapsed() << " ms)";
        lineAccounts << QString::fromLatin1(lineAccount);

        const QByteArray tcpAccount = "9" + QByteArray::number(round).rightJustified(3, '0');
        answer.restart();
        tcp.write(tcpRecord(tcpAccount));
        tcp.flush();
        ASSERT_EQ(tcpAnswer(tcp, 1, 5000), QByteArray(1, kACK))
            << "the transceiver got no ACK within 5 s (" << answer.elapsed() << " ms)";
        tcpAccounts << QString::fromLatin1(tcpAccount);
        serialtest::waitFor([] { return false; }, 150); // a pause between rounds, the sampler running
    }
    flood.stop();
    sampler.stop();
    setCommitDelay(0);

    // The heartbeat moved all along: never older than 2 s.
    EXPECT_GE(beats.size(), 4u);
    EXPECT_LT(stalest, 2000) << "the heartbeat stood still";

    // The flood really outran the disk: far from every datagram was confirmed.
    const std::vector<int> echoed = flood.echoed();
    EXPECT_LT(int(echoed.size()), flood.sent() / 2) << "the disk kept up with the flood";
    // An echo confirms a datagram whose messages are all stored.
    const std::set<int> echoedSet(echoed.begin(), echoed.end());
    int unstored = 0;
    for (int seq : echoedSet) {
        const int stored =
            db->scalar(QStringLiteral("select count(*) from Events where Account = :PA and Event between "
                                      "'01' and '05'"),
                       {{QStringLiteral("PA"), QString::fromLatin1(gprsAccount(seq))}})
                .toInt();
        if (stored < kMessagesPerDatagram)
            ++unstored;
    }
    EXPECT_EQ(unstored, 0) << "datagrams echoed before their messages were stored";
    // And what was acknowledged on the line and over TCP is stored.
    auto storedRows = [&](const QString &account) {
        return db
            ->scalar(QStringLiteral("select count(*) from Events where Account = :PA"),
                     {{QStringLiteral("PA"), account}})
            .toInt();
    };
    for (const QString &a : lineAccounts + tcpAccounts)
        EXPECT_GE(storedRows(a), 1) << a.toStdString();

    ::kill(pid_t(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(30000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
}
