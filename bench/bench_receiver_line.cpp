// One receiver line of the transport module on a pseudo-terminal: lines per second through the port,
// and the time from the DC4 byte to the ACK byte (median and 99th percentile), against the time a
// 21-byte line takes on the wire at 9600 baud (8N1: 10 bits a byte). The registration is replaced by
// a counter, so the numbers are those of the port, the framing and the decoding.
//
// A second thread plays the alarm receiver on the master side; the module runs on the main thread's
// event loop as in the server. Short run: bench_receiver_line [lines] [samples] [burst].
//
// Last, a burst: a receiver that was cut off sends its backlog at once, and each registration costs
// a durable SQLite commit (WAL, synchronous=FULL) as the server's does. Each line's ACK must leave
// right after its commit, not when the whole burst is stored: the time from the burst to the first
// ACK is printed against the commit time (target: within 2 commits).
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "server/data/EventIntake.h"
#include "server/intake/Decoders.h"
#include "server/intake/NetDataModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;

QByteArray pulseLine(int n)
{
    // "1", receiver 01, line 1, six blanks, account, blank, qualifier E, group 1, event 13; DC4.
    const QByteArray account = QByteArray::number(1000 + n % 9000);
    return "1011      " + account + " E113 " + char(0x14);
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
    }
    return true;
}

// Reads until `count` ACK bytes came; false after 10 s without progress.
bool readAcks(int fd, int count)
{
    int seen = 0;
    char buf[4096];
    while (seen < count) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            return false;
        const ssize_t n = ::read(fd, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i)
            seen += buf[i] == 0x06 ? 1 : 0;
    }
    return true;
}

struct Results {
    bool ok = false;
    double linesPerSecond = 0;
    std::vector<double> latencyMs;
    // The burst: from its write to the first and to the last ACK.
    double firstAckMs = 0;
    double lastAckMs = 0;
    int commitsAtFirstAck = 0; // commits done when the first ACK was read
    int commitsAtLastAck = 0;
};

// Registrations during the burst commit one row each, durably; the commit times are kept.
struct Committer {
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    std::atomic<bool> on{false};
    std::atomic<int> done{0}; // commits of the burst so far
    std::vector<double> commitMs;

    bool open(const QString &file)
    {
        if (sqlite3_open(file.toUtf8().constData(), &db) != SQLITE_OK ||
            sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                         "CREATE TABLE Burst (n INTEGER, Account TEXT)",
                         nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;
        return sqlite3_prepare_v2(db, "INSERT INTO Burst VALUES (?, ?)", -1, &insert, nullptr) == SQLITE_OK;
    }
    void commit(const QString &account)
    {
        const auto s = Clock::now();
        const QByteArray a = account.toUtf8();
        sqlite3_bind_int(insert, 1, int(commitMs.size()));
        sqlite3_bind_text(insert, 2, a.constData(), int(a.size()), SQLITE_TRANSIENT);
        sqlite3_step(insert); // autocommit: one durable commit
        sqlite3_reset(insert);
        commitMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        ++done;
    }
    ~Committer()
    {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
};

void playReceiver(int master, int lines, int samples, int burst, Committer *committer, Results *out)
{
    // The module is ready when a DC4 alone is answered.
    for (int i = 0; i < 100 && !out->ok; ++i) {
        writeAll(master, QByteArray(1, char(0x14)));
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char c = 0;
            out->ok = ::read(master, &c, 1) == 1 && c == 0x06;
        }
    }
    if (!out->ok)
        return;

    // Throughput: lines written in blocks of 32 while the answers are read.
    const auto t0 = Clock::now();
    int written = 0;
    int acked = 0;
    while (acked < lines) {
        if (written < lines && written - acked < 256) {
            QByteArray block;
            for (int i = 0; i < 32 && written < lines; ++i, ++written)
                block += pulseLine(written);
            if (!writeAll(master, block)) {
                out->ok = false;
                return;
            }
        }
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, written < lines ? 0 : 10000) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i)
                acked += buf[i] == 0x06 ? 1 : 0;
        } else if (written >= lines) {
            out->ok = false;
            return;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    out->linesPerSecond = lines / std::max(seconds, 1e-9);

    // Latency: one line at a time, the DC4 handed over last, the time until its ACK.
    for (int i = 0; i < samples; ++i) {
        const QByteArray line = pulseLine(i);
        if (!writeAll(master, line.left(line.size() - 1))) {
            out->ok = false;
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        const auto s = Clock::now();
        if (!writeAll(master, QByteArray(1, char(0x14))) || !readAcks(master, 1)) {
            out->ok = false;
            return;
        }
        out->latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
    }

    // The burst, written at once; every registration now commits.
    committer->on = true;
    QByteArray block;
    for (int i = 0; i < burst; ++i)
        block += pulseLine(i);
    const auto b0 = Clock::now();
    if (!writeAll(master, block)) {
        out->ok = false;
        return;
    }
    int burstAcked = 0;
    char buf[4096];
    while (burstAcked < burst) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            out->ok = false;
            return;
        }
        const ssize_t n = ::read(master, buf, sizeof buf);
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != 0x06)
                continue;
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - b0).count();
            const int commits = committer->done.load();
            if (burstAcked++ == 0) {
                out->firstAckMs = ms;
                out->commitsAtFirstAck = commits;
            }
            out->lastAckMs = ms;
            out->commitsAtLastAck = commits;
        }
    }
    committer->on = false;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int lines = argc > 1 ? std::max(1, atoi(argv[1])) : 3000;
    const int samples = argc > 2 ? std::max(1, atoi(argv[2])) : 300;
    const int burst = argc > 3 ? std::max(1, atoi(argv[3])) : 150;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("STATION_CONFIG_DIR", QDir(dir.path()).filePath("config").toLocal8Bit());
    station::createStationFolder(dir.path());
    auto &session = db::Session::instance();
    session.addAlias(QStringLiteral("LocalNetDB"), QDir(dir.path()).filePath("LocalNetDB"), false);
    session.addAlias(QStringLiteral("TraficDB"), QDir(dir.path()).filePath("VeskDB"), false);
    db::Database::openFolder(QDir(dir.path()).filePath("LocalNetDB"))
        ->exec(QStringLiteral("update ComDB set Enabled = 1, ComNumber = 1, DataBits = 8, Parity = 0, "
                              "StopBits = 1, Period = 80 where NetName = 'SG'"));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return 1;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const char *slave = ::ptsname(master);
    {
        const int fd = ::open(slave, O_RDWR | O_NOCTTY);
        termios tio{};
        if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        if (fd >= 0)
            ::close(fd);
    }
    qputenv("STATION_COM1", slave);

    Committer committer;
    if (!committer.open(QDir(dir.path()).filePath("burst.db"))) {
        std::fprintf(stderr, "no commit database\n");
        return 1;
    }
    std::atomic<int> registered{0};
    // In place of the registration: each event counted, and a commit of its own while asked for.
    class Recorder : public halvorne::EventIntake
    {
    public:
        Recorder(std::atomic<int> &registered, Committer &committer)
            : registered_(registered), committer_(committer)
        {
        }

    protected:
        bool Register(const halvorne::IncomingEvent &e, Source) override
        {
            ++registered_;
            if (committer_.on)
                committer_.commit(e.Account);
            return true;
        }

    private:
        std::atomic<int> &registered_;
        Committer &committer_;
    } recorder(registered, committer);
    auto *module = new halvorne::TNetDataModule(recorder);
    module->NetDataModuleCreate();
    if (!module->SG->isOpen()) {
        std::fprintf(stderr, "SG did not open on %s\n", slave);
        return 1;
    }

    Results results;
    std::thread receiver([&] {
        playReceiver(master, lines, samples, burst, &committer, &results);
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    receiver.join();
    delete module;
    ::close(master);
    if (!results.ok) {
        std::fprintf(stderr, "the receiver line did not answer\n");
        return 1;
    }

    const double wireMs = 21 * 10 * 1000.0 / 9600.0;
    std::printf("receiver line on a pseudo-terminal (registration counted, not stored)\n");
    std::printf("  lines through one port:  %.0f lines/s (%d lines, %d registered)\n", results.linesPerSecond,
                lines, registered.load());
    std::printf("  at 9600 baud the wire carries %.1f lines/s (%.2f ms a line)\n", 1000.0 / wireMs, wireMs);
    std::printf("  DC4 to ACK: median %.3f ms, 99th percentile %.3f ms (%d samples)\n",
                percentile(results.latencyMs, 0.5), percentile(results.latencyMs, 0.99), samples);
    std::printf("  99th percentile = %.1f %% of one line's wire time\n",
                100.0 * percentile(results.latencyMs, 0.99) / wireMs);
    const double commitMs = percentile(committer.commitMs, 0.5);
    std::printf("burst of %d lines written at once, a durable commit per line (median commit %.3f ms, "
                "%zu commits)\n",
                burst, commitMs, committer.commitMs.size());
    std::printf(
        "  first ACK read after %.3f ms, when %d commits were done; last ACK after %.3f ms (%d commits)\n",
        results.firstAckMs, results.commitsAtFirstAck, results.lastAckMs, results.commitsAtLastAck);
    std::printf("  target: first ACK within 2 commits of the burst: %s\n",
                results.commitsAtFirstAck <= 2 ? "met" : "NOT met");
    return 0;
}
