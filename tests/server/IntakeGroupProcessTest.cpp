// The real server program taking four receiver lines and a GPRS unit at once, on a disk slow enough
// that what waits is stored in groups, killed (SIGKILL) while a group is being committed: every line
// acknowledged and every datagram echoed before the kill is in the journal.
#include "ReceiverLines.h"
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "support/Poll.h"

#include "platform/db/Database.h"
#include "platform/sys/Registry.h"

#include <QFile>
#include <QProcess>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace receivertest;
using testsupport::ServerEnv;

namespace
{

int journalRows(db::Database &vesk, const QString &account)
{
    return vesk
        .scalar(QStringLiteral("select (select count(*) from Events where Account = :PA) + "
                               "(select count(*) from Events_R where Account = :PA)"),
                {{QStringLiteral("PA"), account}})
        .toInt();
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// What one source sent and how it was answered: account -> answered (ACK or echo).
struct Answers {
    std::mutex m;
    std::map<QString, bool> confirmed;
    std::atomic<int> acks{0};
    void add(const QString &account, bool ok)
    {
        std::lock_guard<std::mutex> lock(m);
        confirmed[account] = ok;
        if (ok)
            ++acks;
    }
};

} // namespace

TEST(IntakeGroupProcess, EveryInputConfirmedBeforeAKillInTheMiddleOfAGroupIsStored)
{
    ServerEnv env;
    // Unrecognised events are journalled too, so the journal shows what was stored.
    env.station.vesk()->exec(QStringLiteral("update Password set ShortPeriod = 1"));
    std::vector<std::unique_ptr<ReceiverPty>> lines;
    const char *names[] = {"SG", "SG2", "SG3", "SG4"};
    QProcessEnvironment e = env.processEnvironment();
    for (int i = 0; i < 4; ++i) {
        lines.push_back(std::make_unique<ReceiverPty>());
        ASSERT_TRUE(lines.back()->ok());
        testsupport::SetReceiverPort(env, names[i], 5 + i, 600);
        e.insert(QStringLiteral("STATION_COM%1").arg(5 + i), lines.back()->slavePath());
    }
    sys::Registry reg(env.registryFile());
    const QString key = QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts");
    const quint16 gprsPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("GPRS"), 0));
    const quint16 echoPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("GPRSEcho"), 0));
    const int sendFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int echoFd = ::socket(AF_INET, SOCK_DGRAM, 0);
    struct Fds {
        int a, b;
        ~Fds()
        {
            ::close(a);
            ::close(b);
        }
    } fds{sendFd, echoFd};
    const sockaddr_in echoAddr = loopback(echoPort);
    ASSERT_EQ(::bind(echoFd, reinterpret_cast<const sockaddr *>(&echoAddr), sizeof echoAddr), 0);
    timeval wait{0, 200 * 1000};
    ::setsockopt(echoFd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

    // A slow disk: every commit of the server takes 30 ms once it is up, so the inputs that arrive
    // meanwhile wait and go together into the next group.
    const QString commitDelay = env.configDir() + QStringLiteral("/commit-delay");
    e.insert(QStringLiteral("STATION_TEST_COMMIT_DELAY"), commitDelay);
    testsupport::ServerProcess running(env, e);
    QProcess &server = running.proc;
    ASSERT_TRUE(server.waitForStarted(10000));
    for (auto &line : lines)
        ASSERT_TRUE(line->waitUntilServed()) << "a receiver line got no ACK";
    {
        QFile f(commitDelay);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("30") > 0);
    }

    // Each receiver sends its next line as soon as its previous one is answered; the GPRS unit
    // its next datagram as soon as the previous one is echoed (or given up after a while).
    std::atomic<bool> stop{false};
    Answers answers;
    std::vector<std::thread> sources;
    for (int i = 0; i < 4; ++i) {
        sources.emplace_back([&, i] {
            for (int n = 0; !stop; ++n) {
                const QByteArray account = QByteArray::number(1000 * (i + 1) + n);
                lines[size_t(i)]->send(withDC4(pulseLine(account)));
                const QByteArray got = lines[size_t(i)]->readExactly(1, 3000);
                answers.add(QString::fromLatin1(account), got == QByteArray(1, kACK));
                if (got.isEmpty())
                    return;
            }
        });
    }
    sources.emplace_back([&] {
        const sockaddr_in to = loopback(gprsPort);
        for (int n = 0; !stop; ++n) {
            const QByteArray account = "A" + QByteArray::number(n).rightJustified(3, '0');
            const QByteArray header = "GK" + QByteArray::number(n).rightJustified(6, '0');
            const QByteArray d = header + '\x02' + account + "zz01" + '\x03';
            ::sendto(sendFd, d.constData(), size_t(d.size()), 0, reinterpret_cast<const sockaddr *>(&to),
                     sizeof to);
            bool echoed = false;
            for (int tries = 0; tries < 10 && !echoed; ++tries) {
                char buf[64];
                const ssize_t got = ::recv(echoFd, buf, sizeof buf, 0);
                echoed = got > 0 && QByteArray(buf, int(got)) == header;
            }
            answers.add(QString::fromLatin1(account), echoed);
        }
    });

    // Inputs flow for a while; then the server dies, most likely within a commit (it spends most
    // of its time there).
    const bool flowing = testsupport::pollUntil([&] { return answers.acks >= 60; }, 60000);
    ::kill(pid_t(server.processId()), SIGKILL);
    server.waitForFinished(10000);
    stop = true;
    for (auto &t : sources)
        t.join();
    ASSERT_TRUE(flowing) << "the inputs were not answered";

    auto vesk = env.station.vesk();
    int confirmed = 0;
    for (const auto &[account, ok] : answers.confirmed) {
        if (!ok)
            continue;
        ++confirmed;
        EXPECT_EQ(journalRows(*vesk, account), 1) << "confirmed input " << account.toStdString() << " lost";
    }
    EXPECT_GE(confirmed, 60);
}
