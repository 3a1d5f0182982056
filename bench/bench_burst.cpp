// The district burst against the real server program: many panels report at once. The server runs
// as a process (offscreen) on a station of 10,000 objects while, for 20 s,
//   - 4 receiver lines on pseudo-terminals each send their next line as soon as its ACK came (the
//     line taking its wire time at 9600 baud after the ACK),
//   - 64 TCP transceiver clients each send their next record as soon as its answer came,
//   - GPRS equipment sends 200 datagrams of 5 messages a second.
// Printed: events per second (events = journal rows added, archived ones included), events per
// durable commit (the server's fsync/fdatasync calls, counted by the slow-disk library loaded into
// it), the server's processor time per event (from /proc) and the ceiling it sets, the raw one-row
// durable commit rate measured in the same run on the same folder (before and after the burst),
// the ACK times of each receiver line (the first ACK of the burst, median, 99th percentile, the
// longest), the inputs not answered within 10 s, the oldest heartbeat stamp seen, and then the
// time from DC4 to ACK of a single paced line on the quiet server.
//
// The whole run is made twice: with the disk as it is, and with the slowed disk (3 ms more for
// every fsync/fdatasync, the server and the raw loop alike).
//
// bench_burst [--seconds N] [--objects N] [--baud N] [--delay-us N] [--datagrams N]
//             [--only normal|slow] [--automatic 0|1]
#include "bench/BenchStation.h"
#include "bench/BurstSupport.h"
#include "platform/db/Database.h"
#include "platform/sys/Registry.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
constexpr char kDC4 = 0x14, kACK = 0x06, kNAK = 0x15;
constexpr int kReceiverLines = 4;
constexpr int kTcpClients = 64; // the transceiver server's limit
constexpr int kMessagesPerDatagram = 5;
constexpr int kAnswerLimitMs = 10000;
constexpr int kPacedLines = 200;

struct Options {
    int seconds = 20;
    int objects = 10000;
    int baud = 9600;
    int delayUs = 3000;
    int datagramsPerSecond = 200;
    bool automatic = false; // the automatic start: alarms recorded as handled at once
    QString only;
};

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Four characters from "123456789BCDEF" (no 0 or A, which the account conversions change).
QByteArray account(int i)
{
    static const char digits[] = "123456789BCDEF";
    QByteArray a(4, '1');
    for (int k = 3; k >= 0; --k, i /= 14)
        a[k] = digits[i % 14];
    return a;
}

// A pulse line with its DC4: receiver `rcv`, line 1, the account, qualifier E, group 1, the event.
QByteArray pulseLine(const QByteArray &rcv, const QByteArray &acct, const QByteArray &event)
{
    return "1" + rcv + "1      " + acct + " E1" + event.leftJustified(3, ' ') + kDC4;
}

// One alarm in ten, the rest periodic tests.
QByteArray eventOf(QRandomGenerator &r)
{
    return r.bounded(10) == 0 ? QByteArray("13") : QByteArray("31");
}

sockaddr_in loopback(quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

quint16 freePort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a = loopback(0);
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// What one source saw: answers, refusals, inputs left without an answer for 10 s (a line or a
// client then sends the input again; a datagram echoed later than that), datagrams never echoed
// (not confirmed: more than the server could store), answer times.
struct SourceStats {
    int sent = 0, acked = 0, naked = 0, unanswered = 0, neverEchoed = 0;
    double firstAckMs = -1; // from the start of the burst
    std::vector<double> latencyMs;
    Clock::time_point lastAnswer{};
    void merge(const SourceStats &o)
    {
        sent += o.sent;
        acked += o.acked;
        naked += o.naked;
        unanswered += o.unanswered;
        neverEchoed += o.neverEchoed;
        latencyMs.insert(latencyMs.end(), o.latencyMs.begin(), o.latencyMs.end());
        lastAnswer = std::max(lastAnswer, o.lastAnswer);
        if (o.firstAckMs >= 0 && (firstAckMs < 0 || o.firstAckMs < firstAckMs))
            firstAckMs = o.firstAckMs;
    }
};

// The sources' shared state: no new input once `sending` is false; `quit` ends every wait for
// answers (set 15 s after the stop at the latest).
struct Burst {
    Clock::time_point start;
    std::atomic<bool> sending{true};
    std::atomic<bool> quit{false};
    QRandomGenerator random{20261218};
    std::mutex randomLock;
    int objects = 0;
    QByteArray randomAccount()
    {
        std::lock_guard<std::mutex> l(randomLock);
        return account(1 + int(random.bounded(objects)));
    }
    QByteArray randomEvent()
    {
        std::lock_guard<std::mutex> l(randomLock);
        return eventOf(random);
    }
};

// An input in flight on a line or a connection: resent after a NAK or after 10 s without an answer.
struct InFlight {
    QByteArray bytes;
    Clock::time_point sentAt;
    bool open = false;
};

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 1000) < 0)
            return false;
    }
    return true;
}

// One alarm receiver on the master side of a pseudo-terminal.
class ReceiverLine
{
public:
    ReceiverLine()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        slave_ = QString::fromLocal8Bit(::ptsname(master_));
        // Raw before the server opens it, so nothing written is echoed back; the slave stays open
        // here so the settings hold.
        slaveFd_ = ::open(QFile::encodeName(slave_).constData(), O_RDWR | O_NOCTTY);
        termios tio{};
        if (slaveFd_ >= 0 && ::tcgetattr(slaveFd_, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(slaveFd_, TCSANOW, &tio);
        }
    }
    ~ReceiverLine()
    {
        if (slaveFd_ >= 0)
            ::close(slaveFd_);
        if (master_ >= 0)
            ::close(master_);
    }
    bool ok() const { return master_ >= 0 && slaveFd_ >= 0; }
    QString slavePath() const { return slave_; }

    // DC4 alone until the server answers ACK; then whatever else came is read away.
    bool waitUntilServed(int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            writeAll(master_, QByteArray(1, kDC4));
            if (readAnswer(500) == kACK) {
                while (readAnswer(100) != 0) {
                }
                return true;
            }
        }
        return false;
    }

    // The next ACK or NAK within `ms`; 0 when none came.
    char readAnswer(int ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (pending_ > 0) {
                const char c = buf_[next_++];
                --pending_;
                if (c == kACK || c == kNAK)
                    return c;
                continue;
            }
            const int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
            if (left < 0)
                return 0;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, std::max(left, 0)) <= 0)
                return 0;
            const ssize_t n = ::read(master_, buf_, sizeof buf_);
            if (n > 0) {
                pending_ = int(n);
                next_ = 0;
            }
        }
    }

    // Lines one at a time on an otherwise quiet server, each DC4 written 1 ms after the rest of its
    // line and `pauseMs` after the previous ACK: the times from the DC4 to the ACK.
    std::vector<double> pacedLatency(int count, int pauseMs)
    {
        std::vector<double> ms;
        for (int i = 0; i < count; ++i) {
            const QByteArray line = pulseLine("01", account(1 + i), "31");
            writeAll(master_, line.left(line.size() - 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto t = Clock::now();
            writeAll(master_, QByteArray(1, kDC4));
            if (readAnswer(kAnswerLimitMs) == kACK)
                ms.push_back(msSince(t));
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        return ms;
    }

    // The burst on this line: each line written as soon as the previous one's ACK came and its own
    // wire time passed; resent after a NAK or after 10 s without an answer.
    void run(Burst &burst, const QByteArray &rcv, double wireMs, SourceStats &stats)
    {
        InFlight f;
        for (;;) {
            if (!f.open) {
                if (!burst.sending)
                    return;
                if (wireMs > 0 && stats.sent > 0) // the first line of the burst is ready at its start
                    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wireMs));
                f.bytes = pulseLine(rcv, burst.randomAccount(), burst.randomEvent());
                f.open = true;
                ++stats.sent;
                f.sentAt = Clock::now();
                if (!writeAll(master_, f.bytes))
                    return;
            }
            const char answer = readAnswer(100);
            const double waited = msSince(f.sentAt);
            if (answer == kACK) {
                stats.latencyMs.push_back(waited);
                ++stats.acked;
                stats.lastAnswer = Clock::now();
                if (stats.firstAckMs < 0)
                    stats.firstAckMs = msSince(burst.start);
                f.open = false;
            } else if (answer == kNAK || waited >= kAnswerLimitMs) {
                if (answer == kNAK)
                    ++stats.naked;
                else
                    ++stats.unanswered;
                if (!burst.sending || burst.quit)
                    return;
                if (wireMs > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(wireMs));
                f.sentAt = Clock::now();
                if (!writeAll(master_, f.bytes))
                    return;
            } else if (burst.quit) {
                return;
            }
        }
    }

private:
    int master_ = -1, slaveFd_ = -1;
    QString slave_;
    char buf_[256];
    int pending_ = 0, next_ = 0;
};

// The TCP transceiver clients, all on one thread: each sends its next record as soon as the
// previous one was answered; a NAK or 10 s of silence sends the same record again.
class TcpClients
{
public:
    bool connectAll(quint16 port, int count, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (int(fds_.size()) < count && t.elapsed() < ms) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            const sockaddr_in a = loopback(port);
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            fds_.push_back(fd);
        }
        flights_.resize(fds_.size());
        return int(fds_.size()) == count;
    }
    ~TcpClients()
    {
        for (int fd : fds_)
            ::close(fd);
    }

    // Every client one record and its ACK (the server took each connection); false otherwise.
    bool warmUp(Burst &burst)
    {
        SourceStats s;
        for (size_t i = 0; i < fds_.size(); ++i)
            send(i, burst, s);
        const auto until = Clock::now() + std::chrono::seconds(30);
        while (s.acked < int(fds_.size()) && Clock::now() < until)
            poll(burst, s, false);
        return s.acked == int(fds_.size());
    }

    void run(Burst &burst, SourceStats &stats)
    {
        for (size_t i = 0; i < fds_.size(); ++i)
            send(i, burst, stats);
        for (;;) {
            const bool any =
                std::any_of(flights_.begin(), flights_.end(), [](const InFlight &f) { return f.open; });
            if ((!burst.sending && !any) || burst.quit)
                return;
            poll(burst, stats, true);
        }
    }

private:
    void send(size_t i, Burst &burst, SourceStats &stats)
    {
        InFlight &f = flights_[i];
        f.bytes = pulseLine("02", burst.randomAccount(), burst.randomEvent());
        f.open = true;
        f.sentAt = Clock::now();
        ++stats.sent;
        writeAll(fds_[i], f.bytes);
    }

    void poll(Burst &burst, SourceStats &stats, bool next)
    {
        std::vector<pollfd> p(fds_.size());
        for (size_t i = 0; i < fds_.size(); ++i)
            p[i] = pollfd{fds_[i], POLLIN, 0};
        ::poll(p.data(), nfds_t(p.size()), 100);
        for (size_t i = 0; i < fds_.size(); ++i) {
            InFlight &f = flights_[i];
            char buf[64];
            ssize_t n = 0;
            if (p[i].revents & POLLIN)
                n = ::read(fds_[i], buf, sizeof buf);
            for (ssize_t k = 0; k < n; ++k) {
                if (!f.open || (buf[k] != kACK && buf[k] != kNAK))
                    continue;
                if (buf[k] == kACK) {
                    stats.latencyMs.push_back(msSince(f.sentAt));
                    ++stats.acked;
                    stats.lastAnswer = Clock::now();
                    if (stats.firstAckMs < 0)
                        stats.firstAckMs = msSince(burst.start);
                    f.open = false;
                    if (next && burst.sending)
                        send(i, burst, stats);
                } else {
                    ++stats.naked;
                    f.sentAt = Clock::now();
                    writeAll(fds_[i], f.bytes);
                }
            }
            if (f.open && msSince(f.sentAt) >= kAnswerLimitMs) {
                ++stats.unanswered;
                if (burst.sending) {
                    f.sentAt = Clock::now();
                    writeAll(fds_[i], f.bytes);
                } else {
                    f.open = false;
                }
            }
        }
    }

    std::vector<int> fds_;
    std::vector<InFlight> flights_;
};

// GPRS equipment: datagrams of five messages at a steady pace, their echoes collected; a datagram
// echoed later than 10 s after it was sent is counted unanswered; one never echoed (until 10 s after
// the last datagram) was not confirmed. The equipment does not resend in this run.
class GprsSender
{
public:
    GprsSender(quint16 gprsPort, quint16 echoPort) : to_(loopback(gprsPort))
    {
        sendFd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        echoFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        const sockaddr_in echo = loopback(echoPort);
        bound_ = sendFd_ >= 0 && echoFd_ >= 0 &&
                 ::bind(echoFd_, reinterpret_cast<const sockaddr *>(&echo), sizeof echo) == 0;
    }
    ~GprsSender()
    {
        ::close(sendFd_);
        ::close(echoFd_);
    }
    bool ok() const { return bound_; }

    // Datagrams until one is echoed (the socket is open).
    bool warmUp(Burst &burst, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            sendOne(burst);
            pollfd p{echoFd_, POLLIN, 0};
            if (::poll(&p, 1, 500) > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                readEchoes(burst, nullptr);
                return true;
            }
        }
        return false;
    }

    void run(Burst &burst, int perSecond, SourceStats &stats)
    {
        sent_.clear();
        const auto period = std::chrono::nanoseconds(1000000000 / std::max(1, perSecond));
        auto next = Clock::now();
        while (burst.sending) {
            sendOne(burst);
            ++stats.sent;
            readEchoes(burst, &stats);
            next += period;
            std::this_thread::sleep_until(next);
        }
        // The echoes still to come, for at most 10 s after the last datagram.
        const auto until = Clock::now() + std::chrono::milliseconds(kAnswerLimitMs);
        while (stats.acked < stats.sent && Clock::now() < until && !burst.quit) {
            pollfd p{echoFd_, POLLIN, 0};
            ::poll(&p, 1, 50);
            readEchoes(burst, &stats);
        }
        stats.neverEchoed += int(sent_.size());
    }

private:
    void sendOne(Burst &burst)
    {
        const int seq = ++seq_;
        QByteArray d = "BU" + QByteArray::number(seq).rightJustified(6, '0');
        for (int i = 0; i < kMessagesPerDatagram; ++i)
            d += '\x02' + burst.randomAccount() + "zz" + burst.randomEvent() + '\x03';
        sent_[seq] = Clock::now();
        ::sendto(sendFd_, d.constData(), size_t(d.size()), 0, reinterpret_cast<const sockaddr *>(&to_),
                 sizeof to_);
    }
    void readEchoes(Burst &burst, SourceStats *stats)
    {
        char buf[128];
        for (;;) {
            const ssize_t n = ::recv(echoFd_, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            const QByteArray header(buf, int(n));
            if (!header.startsWith("BU"))
                continue;
            const auto it = sent_.find(header.mid(2).toInt());
            if (it == sent_.end())
                continue;
            if (stats) {
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - it->second).count();
                stats->latencyMs.push_back(ms);
                stats->unanswered += ms >= kAnswerLimitMs ? 1 : 0;
                ++stats->acked;
                stats->lastAnswer = Clock::now();
                if (stats->firstAckMs < 0)
                    stats->firstAckMs = msSince(burst.start);
            }
            sent_.erase(it);
        }
    }

    sockaddr_in to_;
    int sendFd_ = -1, echoFd_ = -1;
    bool bound_ = false;
    int seq_ = 0;
    std::map<int, Clock::time_point> sent_;
};

// The heartbeat as the server stamps it (HandlerList, Handler 0), read by a connection of its own
// every 100 ms: the oldest stamp seen.
class HeartbeatWatch
{
public:
    explicit HeartbeatWatch(const QString &databaseFile) : file_(databaseFile) {}
    ~HeartbeatWatch() { stop(); }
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
    qint64 stalestMs() const { return stalest_; }
    int samples() const { return samples_; }

private:
    void run()
    {
        sqlite3 *h = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(file_).constData(), &h, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK)
            return;
        sqlite3_busy_timeout(h, 50);
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(h, "select ALive from HandlerList where Handler = 0", -1, &st, nullptr);
        while (!stop_) {
            if (st && sqlite3_step(st) == SQLITE_ROW) {
                const QString text =
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
                QDateTime alive = QDateTime::fromString(text, Qt::ISODateWithMs);
                if (!alive.isValid())
                    alive = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
                if (!alive.isValid())
                    alive = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
                if (alive.isValid()) {
                    stalest_ = std::max(stalest_.load(), alive.msecsTo(QDateTime::currentDateTime()));
                    ++samples_;
                }
            }
            if (st)
                sqlite3_reset(st);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        sqlite3_finalize(st);
        sqlite3_close(h);
    }

    QString file_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> stalest_{0};
    std::atomic<int> samples_{0};
};

qint64 countRows(const QString &file, const char *table)
{
    sqlite3 *h = nullptr;
    qint64 n = -1;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &h, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_busy_timeout(h, 5000);
        sqlite3_stmt *st = nullptr;
        const QByteArray sql = "select count(*) from " + QByteArray(table);
        if (sqlite3_prepare_v2(h, sql.constData(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(h);
    return n;
}

// The journal's rows: the registration journal and its archives ("logs/E*.jq").
qint64 journalRows(const QString &root)
{
    qint64 n = countRows(db::Database::folderDatabaseFile(root + QStringLiteral("/VeskDB")), "Events");
    const QDir logs(root + QStringLiteral("/logs"));
    for (const QString &f : logs.entryList({QStringLiteral("E*.jq")}, QDir::Files))
        n += std::max<qint64>(0, countRows(logs.filePath(f), "Events"));
    return n;
}

struct PhaseResult {
    bool ok = false;
    QString failure;
    double rawBefore = 0, rawAfter = 0;
    double seconds = 0;
    qint64 events = 0;
    std::uint64_t syncs = 0;
    double cpuMs = 0;
    int archives = 0;
    SourceStats lines[kReceiverLines], tcp, gprs;
    qint64 stalestBeatMs = 0;
    int beatSamples = 0;
    std::vector<double> pacedMs; // a single paced line after the burst, DC4 to ACK
    QStringList boxes;
    double rawRate() const { return (rawBefore + rawAfter) / 2; }
};

void seedStation(const QString &root, int objects)
{
    bench::seedBenchObjects(root, objects, [](int i) { return QString::fromLatin1(account(i)); });
    auto vesk = db::Database::openFolder(root + QStringLiteral("/VeskDB"));
    vesk->exec(QStringLiteral(
        "insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Alarm, Name, Prior) "
        "select ObjRef, Account, '13', 1, 1, 1, 1, 'Тревога', 2 from CentralList"));
    // No workstation watchdog (no workstation runs); unrecognised events journalled as well.
    vesk->exec(QStringLiteral("update Password set CheckFQ = 0, ShortPeriod = 1"));
    auto localNet = db::Database::openFolder(root + QStringLiteral("/LocalNetDB"));
    const char *ports[kReceiverLines] = {"SG", "SG2", "SG3", "SG4"};
    for (int i = 0; i < kReceiverLines; ++i)
        localNet->exec(
            QStringLiteral("update ComDB set ComNumber = :PCom, Enabled = 1, Period = 80, RemTime = 0, "
                           "Baud = 9600, DataBits = 8, StopBits = 1, Parity = 0 where NetName = :PName"),
            {{QStringLiteral("PCom"), i + 1}, {QStringLiteral("PName"), QString::fromLatin1(ports[i])}});
}

PhaseResult runPhase(const Options &o, int delayUs)
{
    PhaseResult r;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        r.failure = QStringLiteral("no temporary folder");
        return r;
    }
    const QString root = bench::makeBenchStation(dir, {});
    const QString config = dir.filePath(QStringLiteral("config"));
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QDir().mkpath(config);
    QDir().mkpath(runtime);
    seedStation(root, o.objects);

    const quint16 gprsPort = freePort(SOCK_DGRAM), echoPort = freePort(SOCK_DGRAM);
    const quint16 tcpPort = freePort(SOCK_STREAM);
    {
        sys::Registry reg(config + QStringLiteral("/registry.ini"));
        // Dispatchers handle the alarms (they go to the unhandled list); with the automatic start
        // the server would record them as handled at once.
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\AutoVesk"), true);
        reg.writeBool(QStringLiteral("AutoVesk"), o.automatic);
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts"), true);
        reg.writeInteger(QStringLiteral("GPRS"), gprsPort);
        reg.writeInteger(QStringLiteral("GPRSEcho"), echoPort);
        reg.writeInteger(QStringLiteral("Service"), freePort(SOCK_DGRAM));
        reg.writeInteger(QStringLiteral("TransceiverUDP"), freePort(SOCK_DGRAM));
        reg.writeInteger(QStringLiteral("TransceiverTCP"), tcpPort);
    }
    QFile script(config + QStringLiteral("/dialogs.txt"));
    if (!script.open(QIODevice::WriteOnly) || script.write("choose Локальный режим\nauto-ok\n") <= 0) {
        r.failure = QStringLiteral("no dialog script");
        return r;
    }
    script.close();

    std::vector<std::unique_ptr<ReceiverLine>> lines;
    for (int i = 0; i < kReceiverLines; ++i) {
        lines.push_back(std::make_unique<ReceiverLine>());
        if (!lines.back()->ok()) {
            r.failure = QStringLiteral("no pseudo-terminal");
            return r;
        }
    }

    const QString rawFile = dir.filePath(QStringLiteral("raw.db"));
    r.rawBefore = bench::rawCommitRateOf("--raw-commits", rawFile, 1500, delayUs);

    const QString syncCount = dir.filePath(QStringLiteral("server-syncs"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATION_HOME"), root);
    env.insert(QStringLiteral("STATION_CONFIG_DIR"), config);
    env.insert(QStringLiteral("STATION_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script.fileName());
    env.insert(QStringLiteral("STATION_DIALOG_LOG"), config + QStringLiteral("/dialogs.log"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (int i = 0; i < kReceiverLines; ++i)
        env.insert(QStringLiteral("STATION_COM%1").arg(i + 1), lines[size_t(i)]->slavePath());
    bench::addSlowDisk(env, delayUs, syncCount);
    QProcess server;
    server.setProcessEnvironment(env);
    server.setStandardOutputFile(QProcess::nullDevice());
    const QString serverLog = dir.filePath(QStringLiteral("server.log"));
    server.setStandardErrorFile(serverLog);
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Halvorne"), {});
    struct Stop {
        QProcess &p;
        ~Stop()
        {
            if (p.state() != QProcess::NotRunning) {
                ::kill(pid_t(p.processId()), SIGTERM);
                if (!p.waitForFinished(30000)) {
                    p.kill();
                    p.waitForFinished(5000);
                }
            }
        }
    } stopServer{server};
    auto fail = [&](const QString &why) {
        r.failure = why;
        QFile log(serverLog);
        if (log.open(QIODevice::ReadOnly))
            r.failure += QStringLiteral("; server's standard error (end):\n") +
                         QString::fromUtf8(log.readAll().right(2000));
        return r;
    };
    if (!server.waitForStarted(10000))
        return fail(QStringLiteral("the server did not start"));

    // Up and serving: each line answers, each TCP client's first record is answered, a datagram is
    // echoed.
    Burst burst;
    burst.objects = o.objects;
    for (int i = 0; i < kReceiverLines; ++i)
        if (!lines[size_t(i)]->waitUntilServed(90000))
            return fail(QStringLiteral("receiver line %1 not served").arg(i + 1));
    TcpClients tcp;
    if (!tcp.connectAll(tcpPort, kTcpClients, 30000) || !tcp.warmUp(burst))
        return fail(QStringLiteral("the transceiver clients were not served"));
    GprsSender gprs(gprsPort, echoPort);
    if (!gprs.ok() || !gprs.warmUp(burst, 30000))
        return fail(QStringLiteral("no GPRS echo"));
    HeartbeatWatch beat(db::Database::folderDatabaseFile(root + QStringLiteral("/VeskDB")));
    beat.start();
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the warm-up's commits settle

    const qint64 events0 = journalRows(root);
    const std::uint64_t syncs0 = bench::readSyncCount(syncCount);
    const double cpu0 = bench::processCpuMs(server.processId());
    burst.start = Clock::now();
    const double wireMs = o.baud > 0 ? 21 * 10 * 1000.0 / o.baud : 0;
    std::vector<std::thread> threads;
    const QByteArray receivers[kReceiverLines] = {"01", "03", "04", "05"};
    for (int i = 0; i < kReceiverLines; ++i)
        threads.emplace_back([&, i] { lines[size_t(i)]->run(burst, receivers[i], wireMs, r.lines[i]); });
    threads.emplace_back([&] { tcp.run(burst, r.tcp); });
    threads.emplace_back([&] { gprs.run(burst, o.datagramsPerSecond, r.gprs); });
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    burst.sending = false;
    // Every source waits for its last answers at most 10 s; the quit flag is a last resort.
    std::thread guard([&] {
        const auto until = Clock::now() + std::chrono::milliseconds(kAnswerLimitMs + 5000);
        while (Clock::now() < until && !burst.quit)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        burst.quit = true;
    });
    for (auto &t : threads)
        t.join();
    burst.quit = true;
    guard.join();
    beat.stop();

    SourceStats all;
    for (const auto &l : r.lines)
        all.merge(l);
    all.merge(r.tcp);
    all.merge(r.gprs);
    const auto end = std::max(all.lastAnswer, burst.start + std::chrono::seconds(o.seconds));
    r.seconds = std::chrono::duration<double>(end - burst.start).count();
    r.cpuMs = bench::processCpuMs(server.processId()) - cpu0;
    r.syncs = bench::readSyncCount(syncCount) - syncs0;
    r.events = journalRows(root) - events0;
    r.archives =
        int(QDir(root + QStringLiteral("/logs")).entryList({QStringLiteral("E*.jq")}, QDir::Files).size());
    r.stalestBeatMs = beat.stalestMs();
    r.beatSamples = beat.samples();
    // A single paced line once the server is quiet again: no journal row added for half a second.
    for (qint64 rows = -1, now = journalRows(root); rows != now && msSince(end) < 60000;
         now = journalRows(root)) {
        rows = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    r.pacedMs = lines[0]->pacedLatency(kPacedLines, 20);
    if (server.state() != QProcess::Running)
        return fail(
            QStringLiteral("the server ended during the burst (exit code %1)").arg(server.exitCode()));

    ::kill(pid_t(server.processId()), SIGTERM);
    if (!server.waitForFinished(60000))
        return fail(QStringLiteral("the server did not end within 60 s of SIGTERM"));
    r.rawAfter = bench::rawCommitRateOf("--raw-commits", rawFile, 1500, delayUs);
    // Boxes the server showed besides its start dialog (a limit reached, a storage failure).
    QFile boxes(config + QStringLiteral("/dialogs.log"));
    if (boxes.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : boxes.readAll().split('\n'))
            if (!line.isEmpty() && !line.contains("Сетевой режим"))
                r.boxes << QString::fromUtf8(line);
    }
    r.ok = true;
    return r;
}

void printSource(const char *name, const SourceStats &s)
{
    const double longest =
        s.latencyMs.empty() ? 0.0 : *std::max_element(s.latencyMs.begin(), s.latencyMs.end());
    std::printf("  %-16s %7d %7d %5d %6d %7d %9.1f %9.2f %9.2f %9.2f\n", name, s.sent, s.acked, s.naked,
                s.unanswered, s.neverEchoed, s.firstAckMs, bench::percentile(s.latencyMs, 0.5),
                bench::percentile(s.latencyMs, 0.99), longest);
}

void printPhase(const char *title, const PhaseResult &r)
{
    std::printf("== %s\n", title);
    if (!r.ok) {
        std::printf("  FAILED: %s\n", qPrintable(r.failure));
        return;
    }
    const double raw = r.rawRate();
    const double commitMs = raw > 0 ? 1000.0 / raw : 0;
    const double rate = double(r.events) / std::max(1e-9, r.seconds);
    const double cpuUs = 1000.0 * r.cpuMs / double(std::max<qint64>(1, r.events));
    const double ceiling = cpuUs > 0 ? 1e6 / cpuUs : 0;
    const double perCommit = double(r.events) / double(std::max<std::uint64_t>(1, r.syncs));
    std::printf("  raw one-row durable commits: %.0f/s before the burst, %.0f/s after (one commit %.2f ms)\n",
                r.rawBefore, r.rawAfter, commitMs);
    std::printf("  events stored: %lld in %.1f s (%d journal archive(s) made): %.0f events/s = %.2f x raw\n",
                static_cast<long long>(r.events), r.seconds, r.archives, rate, rate / std::max(1.0, raw));
    std::printf("  server's durable commits (fsync/fdatasync): %llu, %.2f events per commit\n",
                static_cast<unsigned long long>(r.syncs), perCommit);
    std::printf("  server's CPU: %.0f ms, %.0f us/event, CPU ceiling %.0f events/s (rate = %.2f x ceiling)\n",
                r.cpuMs, cpuUs, ceiling, rate / std::max(1.0, ceiling));
    SourceStats all;
    for (const auto &l : r.lines)
        all.merge(l);
    const int lineAcks = int(all.latencyMs.size());
    const int lineAcksInTime = int(std::count_if(all.latencyMs.begin(), all.latencyMs.end(),
                                                 [&](double ms) { return ms <= 2 * commitMs; }));
    all.merge(r.tcp);
    all.merge(r.gprs);
    const qint64 confirmed = qint64(all.acked - r.gprs.acked) + qint64(r.gprs.acked) * kMessagesPerDatagram;
    std::printf("  events of confirmed inputs: %lld (stored but not confirmed: %lld)\n",
                static_cast<long long>(confirmed), static_cast<long long>(r.events - confirmed));
    std::printf("  %-16s %7s %7s %5s %6s %7s %9s %9s %9s %9s\n", "source", "sent", "answer", "NAK", ">10 s",
                "no echo", "first ms", "median ms", "p99 ms", "max ms");
    for (int i = 0; i < kReceiverLines; ++i) {
        const QByteArray name = "line SG" + (i ? QByteArray::number(i + 1) : QByteArray());
        printSource(name.constData(), r.lines[i]);
    }
    printSource("64 TCP clients", r.tcp);
    printSource("GPRS datagrams", r.gprs);
    std::printf(
        "  (first: the source's first answer after the burst began; median, p99, max: from sending an\n"
        "  input to its answer; >10 s: answered late or not at all, sent again; no echo: not confirmed)\n");
    std::printf("  receiver lines' ACKs within two commit times (%.2f ms): %d of %d (%.1f %%)\n",
                2 * commitMs, lineAcksInTime, lineAcks, 100.0 * lineAcksInTime / std::max(1, lineAcks));
    std::printf("  a single paced line after the burst, DC4 to ACK: median %.2f ms, p99 %.2f ms (%zu of %d "
                "answered)\n",
                bench::percentile(r.pacedMs, 0.5), bench::percentile(r.pacedMs, 0.99), r.pacedMs.size(),
                kPacedLines);
    std::printf(
        "  oldest heartbeat stamp seen: %lld ms (the server beats once a second; %d looks, every 100 ms)\n",
        static_cast<long long>(r.stalestBeatMs), r.beatSamples);
    for (const QString &box : r.boxes)
        std::printf("  the server showed: %s\n", qPrintable(box));
    auto verdict = [](bool met) { return met ? "met" : "NOT met"; };
    std::printf(
        "  targets: events/commit >= 8: %s; rate >= 0.8 x CPU ceiling: %s; rate >= 2 x raw where raw < "
        "1000/s: %s;\n           every input answered within 10 s: %s; heartbeat never older than 2 s: "
        "%s; line ACKs within two commit times: %s\n",
        verdict(perCommit >= 8), verdict(rate >= 0.8 * ceiling),
        raw >= 1000 ? "not applicable" : verdict(rate >= 2 * raw), verdict(all.unanswered == 0),
        verdict(r.stalestBeatMs <= 2000), verdict(lineAcksInTime == lineAcks));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--raw-commits") == 0) {
        std::printf("%.1f\n", bench::rawCommitLoop(QString::fromLocal8Bit(argv[2]), atoll(argv[3])));
        return 0;
    }
    QCoreApplication app(argc, argv);
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const QByteArray k(argv[i]);
        const QByteArray v(argv[i + 1]);
        if (k == "--seconds")
            o.seconds = std::max(1, v.toInt());
        else if (k == "--objects")
            o.objects = std::max(1, v.toInt());
        else if (k == "--baud")
            o.baud = std::max(0, v.toInt());
        else if (k == "--delay-us")
            o.delayUs = std::max(0, v.toInt());
        else if (k == "--datagrams")
            o.datagramsPerSecond = std::max(1, v.toInt());
        else if (k == "--only")
            o.only = QString::fromLatin1(v);
        else if (k == "--automatic")
            o.automatic = v == "1";
        else {
            std::fprintf(stderr, "usage: bench_burst [--seconds N] [--objects N] [--baud N] [--delay-us N] "
                                 "[--datagrams N] [--only normal|slow] [--automatic 0|1]\n");
            return 2;
        }
    }
    if (bench::slowDiskLibrary().isEmpty()) {
        std::fprintf(stderr, "libbench_slow_fsync.so is missing beside the program\n");
        return 1;
    }
    std::printf("district burst: %d objects, %d s, %d receiver lines (%d baud), %d TCP clients, %d GPRS "
                "datagrams/s of %d messages\n",
                o.objects, o.seconds, kReceiverLines, o.baud, kTcpClients, o.datagramsPerSecond,
                kMessagesPerDatagram);
    std::fflush(stdout);
    bool ok = true;
    if (o.only.isEmpty() || o.only == QLatin1String("normal")) {
        const PhaseResult r = runPhase(o, 0);
        printPhase("the disk as it is", r);
        ok = ok && r.ok;
        std::fflush(stdout);
    }
    if (o.only.isEmpty() || o.only == QLatin1String("slow")) {
        const PhaseResult r = runPhase(o, o.delayUs);
        const QByteArray title =
            "slowed disk: " + QByteArray::number(o.delayUs) + " us more per fsync/fdatasync";
        printPhase(title.constData(), r);
        ok = ok && r.ok;
    }
    return ok ? 0 : 1;
}
