#pragma once
// What the benchmarks that measure against the disk share: the slow-disk library (an LD_PRELOAD
// library built beside the benchmarks that delays and counts every fsync/fdatasync of the
// processes it is loaded into), the raw one-row durable commit loop, and the processor time of a
// process read from /proc.
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

namespace bench
{

// The library beside the benchmark programs; empty when it was not built.
inline QString slowDiskLibrary()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/libbench_slow_fsync.so");
    return QFileInfo::exists(path) ? path : QString();
}

// `env` with the slow-disk library loaded: each fsync/fdatasync waits `delayUs` more (0: counted
// only) and the calls are counted in `countFile` (see readSyncCount).
inline void addSlowDisk(QProcessEnvironment &env, int delayUs, const QString &countFile)
{
    const QString lib = slowDiskLibrary();
    const QString preload = env.value(QStringLiteral("LD_PRELOAD"));
    env.insert(QStringLiteral("LD_PRELOAD"), preload.isEmpty() ? lib : lib + QLatin1Char(':') + preload);
    env.insert(QStringLiteral("BENCH_FSYNC_DELAY_US"), QString::number(delayUs));
    if (!countFile.isEmpty())
        env.insert(QStringLiteral("BENCH_FSYNC_COUNT_FILE"), countFile);
    // A sanitized build wants its runtime first in the list of libraries; the library needs none of it.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                                                   QStringLiteral("verify_asan_link_order=0"));
}

// The calls counted so far in `countFile` by the processes that loaded the library with it.
inline std::uint64_t readSyncCount(const QString &countFile)
{
    std::uint64_t n = 0;
    const int fd = ::open(QFile::encodeName(countFile).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::pread(fd, &n, sizeof n, 0) != ssize_t(sizeof n))
            n = 0;
        ::close(fd);
    }
    return n;
}

// Processor time (user and system, all threads) of process `pid` in milliseconds; -1 when unknown.
inline double processCpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = f.readAll();
    // The command name is in parentheses and may hold blanks: the fields follow the last ')'.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // Fields 14 and 15 of the line (utime, stime) are 11 and 12 after the name and the state.
    if (fields.size() < 13)
        return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / ticks;
}

// One-row durable commits (WAL, synchronous=FULL, one insert per commit) into a new table of
// `file` for `ms` milliseconds, in this process: rows per second.
inline double rawCommitLoop(const QString &file, qint64 ms)
{
    sqlite3 *h = nullptr;
    auto check = [&h](int rc) {
        if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
            std::fprintf(stderr, "sqlite: %s\n", h ? sqlite3_errmsg(h) : "no handle");
            std::exit(1);
        }
    };
    check(sqlite3_open(QFile::encodeName(file).constData(), &h));
    check(sqlite3_exec(h,
                       "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; CREATE TABLE IF NOT EXISTS "
                       "RawEvents (EventTime TIMESTAMP, Account CHAR(6), Event CHAR(7), ObjRef INTEGER)",
                       nullptr, nullptr, nullptr));
    sqlite3_stmt *st = nullptr;
    check(sqlite3_prepare_v2(h, "INSERT INTO RawEvents VALUES (?, ?, 'E130', ?)", -1, &st, nullptr));
    QElapsedTimer timer;
    timer.start();
    int rows = 0;
    while (timer.elapsed() < ms) {
        const QByteArray when =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        const QByteArray account = QByteArray::number(rows % 10000);
        sqlite3_bind_text(st, 1, when.constData(), int(when.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, account.constData(), int(account.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, rows % 10000);
        check(sqlite3_step(st)); // autocommit: one durable commit per row
        sqlite3_reset(st);
        ++rows;
    }
    const double rate = rows * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rate;
}

// The raw loop in a child process (this program with `rawArgument`, `file` and `ms`), under the slow
// disk when `delayUs` is not negative: rows per second, or 0 when the child failed.
inline double rawCommitRateOf(const char *rawArgument, const QString &file, qint64 ms, int delayUs)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (delayUs >= 0)
        addSlowDisk(env, delayUs, QString());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(rawArgument), file, QString::number(ms)});
    if (!child.waitForFinished(int(ms) + 60000) || child.exitCode() != 0)
        return 0;
    return child.readAllStandardOutput().trimmed().toDouble();
}

inline double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

} // namespace bench
