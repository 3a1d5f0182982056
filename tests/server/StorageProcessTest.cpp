// The real server program whose database cannot be written: a full disk (a small tmpfs in a private
// mount namespace), a write lock held by another program, a stop asked while nothing can be written,
// and a kill after a burst. Whatever a line's ACK or a datagram's echo confirmed is in a journal.
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/db/Database.h"
#include "platform/sys/Registry.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <csignal>
#include <map>

using namespace receivertest;
using testsupport::ServerEnv;

namespace
{

// The condition is polled until it holds or the time runs out; false means that it never held.
bool waitFor(const std::function<bool()> &cond, int ms = 30000)
{
    return testsupport::pollUntil(cond, ms);
}

// The server, started directly or inside the mount namespace of `holder` (nsenter), with the
// station's folder at `home`. Its standard error is kept.
class ServerProcess
{
public:
    // Only starts the process. A caller has to wait for the start itself, and for a served line
    // where it needs one. With holder at 0 the server runs directly.
    ServerProcess(const ServerEnv &env, const QProcessEnvironment &extra, qint64 holder = 0,
                  const QString &home = QString())
    {
        QProcessEnvironment e = env.processEnvironment();
        for (const QString &key : extra.keys())
            e.insert(key, extra.value(key));
        // Inserted last, so the given folder wins over both the station's own environment and the
        // extra values.
        if (!home.isEmpty())
            e.insert(QStringLiteral("STATION_HOME"), home);
        proc.setProcessEnvironment(e);
        const QString server = testsupport::program(QStringLiteral("Halvorne"));
        // nsenter enters the mount namespace and then replaces itself with the server, so the
        // process id kept here is the server's and signals reach it directly.
        if (holder > 0)
            proc.start(QStringLiteral("nsenter"), {QStringLiteral("-t"), QString::number(holder),
                                                   QStringLiteral("-m"), QStringLiteral("--"), server});
        else
            proc.start(server, {});
    }
    // Also covers a test left early by a failed assertion: the server gets a minute to end in
    // order and is killed after that, so none outlives its station.
    ~ServerProcess()
    {
        if (proc.state() != QProcess::NotRunning) {
            ::kill(pid_t(proc.processId()), SIGTERM);
            if (!proc.waitForFinished(60000)) {
                proc.kill();
                proc.waitForFinished(5000);
            }
        }
    }
    QString errors()
    {
        // Reading empties the process's buffer, so the text is collected in err and each call
        // returns everything written so far.
        err += QString::fromLocal8Bit(proc.readAllStandardError());
        return err;
    }
    // False means the server still runs after the given time. To be called only while it runs,
    // since an ended process has no id to signal.
    bool stop(int ms = 60000)
    {
        ::kill(pid_t(proc.processId()), SIGTERM);
        return proc.waitForFinished(ms);
    }
    QProcess proc;
    QString err;
};

// Changes the existing row of that name and adds none. The number ties the port to the
// environment: 5 here goes with STATION_COM5, which names the pseudo-terminal.
void setPort(ServerEnv &env, const char *name, int com)
{
    env.station.localNet()->exec(
        QStringLiteral("update ComDB set ComNumber = :PCom, Enabled = 1, Period = 600, RemTime = 0, "
                       "Baud = 9600, DataBits = 8, StopBits = 1, Parity = 0 where NetName = :PName"),
        {{QStringLiteral("PCom"), com}, {QStringLiteral("PName"), QString::fromLatin1(name)}});
}

// Every event is journalled, recognised or not ("Зап. НИ"), so each line leaves a journal row with
// its own account.
void recordEverything(ServerEnv &env)
{
    env.station.vesk()->exec(QStringLiteral("update Password set ShortPeriod = 1"));
}

QByteArray lineOf(int account)
{
    return withDC4(pulseLine(QByteArray::number(account)));
}

// The server's answer to one line (ACK, NAK, or 0 for none).
char answerTo(ReceiverPty &line, int account)
{
    // Waits for a single answer byte. Silence becomes 0, which is neither ACK nor NAK, so the
    // final loops can tell it from a refusal.
    const QByteArray got = line.exchange(lineOf(account), 1);
    return got.isEmpty() ? char(0) : got.at(0);
}

// A process that holds the database's write lock, as another program writing for a long time.
class LockHolder
{
public:
    // The lock is not yet held when the constructor returns; held() has to confirm it first.
    LockHolder(const ServerEnv &env, int seconds)
    {
        proc.setProcessEnvironment(env.processEnvironment());
        proc.start(QStringLiteral(SERVER_CHILD_PATH),
                   {QStringLiteral("hold"), env.station.veskFolder(), QString::number(seconds)});
    }
    // Killing the process is enough to free the database, because the system drops a dead
    // process's file locks.
    ~LockHolder()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // Waits up to 20 seconds for the child's line. The line is consumed, so this can be asked once
    // per holder.
    bool held() { return proc.waitForReadyRead(20000) && proc.readLine().trimmed() == QByteArray("HELD"); }
    QProcess proc;
};

// An event may land in either journal table, so both are counted: 1 is stored once, 0 is not
// stored, and 2 would be a duplicate.
int journalRows(db::Database &vesk, int account)
{
    return vesk
        .scalar(QStringLiteral("select (select count(*) from Events where Account = :PA) + "
                               "(select count(*) from Events_R where Account = :PA)"),
                {{QStringLiteral("PA"), QString::number(account)}})
        .toInt();
}

} // namespace

TEST(StorageProcess, LineIsAcknowledgedOnlyWhenStoredWhileAnotherProgramHoldsTheDatabase)
{
    ServerEnv env;
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    setPort(env, "SG", 5);
    recordEverything(env);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG";

    std::map<int, char> answers;
    // Each line gets an account of its own, 1000 to 1008 in this test, so that its journal row can
    // be found by that number.
    int account = 1000;
    answers[account] = answerTo(sg, account);
    EXPECT_EQ(answers[account], kACK);

    {
        // Another program keeps the database locked for a while: lines are answered (NAK) within a
        // few seconds each, none is acknowledged without being stored.
        LockHolder holder(env, 12);
        // Without this the first line could arrive before the lock is taken and rightly be
        // acknowledged.
        ASSERT_TRUE(holder.held());
        ++account;
        answers[account] = answerTo(sg, account);
        EXPECT_EQ(answers[account], kNAK) << "a line was acknowledged while the database was held";
        // The answers to these four are not fixed, since the 12 seconds may run out among them.
        // They are only recorded, and the journal decides at the end whether each was true.
        for (int i = 0; i < 4; ++i) {
            ++account;
            answers[account] = answerTo(sg, account);
        }
        // The holder ends by itself here, so the lines that follow meet a free database.
        ASSERT_TRUE(holder.proc.waitForFinished(30000));
    }
    // The lock is gone: the next lines are stored and acknowledged.
    for (int i = 0; i < 3; ++i) {
        ++account;
        answers[account] = answerTo(sg, account);
        EXPECT_EQ(answers[account], kACK);
    }
    EXPECT_TRUE(server.errors().contains(QStringLiteral("События не записываются в базу данных")))
        << server.errors().toStdString();

    auto vesk = env.station.vesk();
    // The row may be written a little after the first stored line, hence the wait. Exactly one is
    // expected, as there was one span without storage.
    ASSERT_TRUE(waitFor([&] {
        return vesk->scalar(QStringLiteral("select count(*) from ErrorLog where Mes like 'Запись событий "
                                           "восстановлена%'"))
                   .toInt() == 1;
    })) << "the span without storage was not recorded";
    for (const auto &[acc, answer] : answers) {
        // A line without any answer proves nothing about storage, so it fails the test instead of
        // counting as refused.
        ASSERT_TRUE(answer == kACK || answer == kNAK) << "line " << acc << " got no answer";
        EXPECT_EQ(journalRows(*vesk, acc), answer == kACK ? 1 : 0) << "line " << acc;
    }
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(server.proc.exitCode(), 0) << server.errors().toStdString();
}

TEST(StorageProcess, StopEndsWithinItsBoundWhenTheDatabaseCannotBeWritten)
{
    ServerEnv env;
    ServerProcess server(env, {});
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    // The lock must come only after the server has recorded its start; otherwise the test would
    // try a blocked start instead of a blocked stop.
    ASSERT_TRUE(waitFor([&] {
        return env.station.vesk()
                   ->scalar(QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                   .toInt() == 1;
    }));
    // Held far longer than the two minutes allowed for the stop, so the server cannot end merely
    // because the lock went away.
    LockHolder holder(env, 600);
    ASSERT_TRUE(holder.held());
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(server.stop(120000)) << "the server still runs " << took.elapsed() << " ms after SIGTERM";
    // The server has to end by itself and report the failure in its exit code; death by a signal
    // would not count.
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(server.proc.exitCode(), 0) << "a failed shut-down reported as success";
    EXPECT_TRUE(server.errors().contains(QStringLiteral("Завершение работы: шаг")))
        << server.errors().toStdString();
}

TEST(StorageProcess, EveryAcknowledgedLineSurvivesAKill)
{
    ServerEnv env;
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    setPort(env, "SG", 5);
    recordEverything(env);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(sg.waitUntilServed());
    QByteArray burst;
    // The 40 lines, accounts 2000 to 2039, go out in one write, so the server has a queue to work
    // through.
    for (int i = 0; i < 40; ++i)
        burst += lineOf(2000 + i);
    // Returns with the last answer, and the kill follows at once. Anything acknowledged but still
    // only in the server's memory would be lost.
    const QByteArray got = sg.exchange(burst, 40);
    ::kill(pid_t(server.proc.processId()), SIGKILL);
    server.proc.waitForFinished(10000);
    // Checked after the kill, so that the comparison does not give the server extra time to write.
    ASSERT_EQ(got, QByteArray(40, kACK));
    // Opened only when the server is dead, so this shows what a next start would find on disk.
    auto vesk = env.station.vesk();
    for (int i = 0; i < 40; ++i)
        EXPECT_EQ(journalRows(*vesk, 2000 + i), 1) << "acknowledged line " << 2000 + i << " lost";
}

TEST(StorageProcess, FullDiskLosesNothingThatWasAcknowledgedOrEchoed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs in a private mount namespace needs root";
    if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("nsenter")).isEmpty())
        GTEST_SKIP() << "unshare and nsenter (util-linux) are needed";

    ServerEnv env;
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    setPort(env, "SG", 5);
    recordEverything(env);
    sys::Registry reg(env.registryFile());
    const QString key = QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts");
    const quint16 gprsPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("GPRS"), 0));
    QUdpSocket echo;
    // Bound before the server starts, so no echo can be sent before somebody listens.
    ASSERT_TRUE(echo.bind(QHostAddress::LocalHost, quint16(reg.readOrCreateInteger(key, "GPRSEcho", 0))));

    // The station folder moves onto a small tmpfs that only a private mount namespace sees; a
    // holder process keeps the namespace while servers come and go.
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    qint64 stationBytes = 0;
    for (QDirIterator it(env.station.root(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        stationBytes += QFileInfo(it.next()).size();
    // Leaves about 4 MiB free beyond the station's files, rounded down to whole 4096-byte pages:
    // 10000000 bytes of files give 14192640.
    const qint64 tmpfsBytes = (stationBytes + 4 * 1024 * 1024) / 4096 * 4096;
    QProcess holder;
    // Private propagation keeps the mount out of the rest of the system. In the script $1 is the
    // mount point and $2 the station. READY appears only when both the mount and the copy worked,
    // and exec leaves the sleeping process under the id that was started.
    holder.start(
        QStringLiteral("unshare"),
        {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
         QStringLiteral("sh"), QStringLiteral("-c"),
         QStringLiteral("mount -t tmpfs -o size=%1 tmpfs \"$1\" && cp -a \"$2\"/. \"$1\"/ && echo READY "
                        "&& exec sleep 3600")
             .arg(tmpfsBytes),
         QStringLiteral("sh"), mountPoint.path(), env.station.root()});
    // Declared after the holder and so destroyed before it, also when the test is left early. With
    // the last process in the namespace gone, the tmpfs goes too.
    struct Reap {
        QProcess &p;
        ~Reap()
        {
            p.kill();
            p.waitForFinished(5000);
        }
    } reap{holder};
    // A system that does not allow such a mount skips the test, since this says nothing about the
    // server.
    if (!holder.waitForReadyRead(20000) || !holder.readAll().contains("READY"))
        GTEST_SKIP() << "no private tmpfs here: " << holder.readAllStandardError().toStdString();
    // The namespace's files as this process reaches them (SQLite would resolve the /proc link to
    // this namespace's view, so the database is read from a copy at the end).
    const QString inside = QStringLiteral("/proc/%1/root%2").arg(holder.processId()).arg(mountPoint.path());

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    std::map<int, char> lines;     // account -> answer
    std::map<int, bool> datagrams; // account (hex) -> echoed
    // Datagram accounts are written in hexadecimal from A001 on, so they cannot meet the decimal
    // accounts of the lines in the journal.
    int account = 3000, gprsAccount = 0xA000;
    QUdpSocket gprs;
    auto sendDatagram = [&] {
        const int acc = ++gprsAccount;
        // Echoes that came late for earlier datagrams are thrown away first.
        while (echo.hasPendingDatagrams())
            echo.receiveDatagram();
        // Account A001 gives the header "0000A001", and the echo is recognised by exactly these
        // eight characters.
        const QByteArray header = QByteArray::number(acc, 16).toUpper().rightJustified(8, '0');
        gprs.writeDatagram(header + '\x02' + QByteArray::number(acc, 16).toUpper() + "zz01\x03",
                           QHostAddress::LocalHost, gprsPort);
        bool echoed = false;
        QElapsedTimer t;
        t.start();
        // Waits up to 3 seconds in short steps. Only an echo equal to this datagram's own header
        // counts.
        while (!echoed && t.elapsed() < 3000) {
            if (echo.waitForReadyRead(200))
                while (echo.hasPendingDatagrams())
                    echoed = echoed || echo.receiveDatagram().data() == header;
        }
        datagrams[acc] = echoed;
        return echoed;
    };
    auto sendLine = [&] {
        const int acc = ++account;
        lines[acc] = answerTo(sg, acc);
        return lines[acc];
    };

    QString errors;
    {
        // The mount point's path is the same in both views, but only inside the namespace does it
        // show the copied station.
        ServerProcess server(env, extra, holder.processId(), mountPoint.path());
        ASSERT_TRUE(server.proc.waitForStarted(10000));
        ASSERT_TRUE(sg.waitUntilServed()) << server.errors().toStdString();
        // Both ways of intake must work before the disk fills, or the refusals below would prove
        // nothing.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(sendLine(), kACK);
            EXPECT_TRUE(sendDatagram());
        }

        // The disk fills up during intake.
        {
            QFile filler(inside + QStringLiteral("/filler"));
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'x');
            // The flush matters: QFile buffers, so a write alone could succeed although the disk
            // has no room.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
            QByteArray small(4096, 'x');
            // Smaller blocks take what is left when 64 KiB no longer fit.
            while (filler.write(small) == small.size() && filler.flush()) {
            }
        }
        int naks = 0, lost = 0;
        // The disk being full need not show at the first line, so sending goes on until enough
        // refusals are seen, at most 600 lines. Datagrams go with every fourth line only, as each
        // one without an echo costs 3 seconds.
        for (int i = 0; i < 600 && (naks < 5 || lost < 3); ++i) {
            if (sendLine() == kNAK)
                ++naks;
            if (i % 4 == 0 && !sendDatagram())
                ++lost;
        }
        EXPECT_GE(naks, 5) << "a full disk never refused a line";
        EXPECT_GE(lost, 1) << "a full disk never withheld an echo";

        // Space comes back: storing resumes by itself.
        ASSERT_TRUE(QFile::remove(inside + QStringLiteral("/filler")));
        bool resumed = false;
        // The first lines may still be refused, and their answers are recorded like the others.
        // One ACK ends the wait, and after that every line must be stored.
        for (int i = 0; i < 30 && !resumed; ++i)
            resumed = sendLine() == kACK;
        EXPECT_TRUE(resumed);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(sendLine(), kACK);
            EXPECT_TRUE(sendDatagram());
        }
        ASSERT_TRUE(server.stop());
        // Copied out, because the server object and its collected text end with this block.
        errors = server.errors();
    }
    EXPECT_TRUE(errors.contains(QStringLiteral("События не записываются в базу данных")))
        << errors.toStdString();

    // After a restart (the reserve journal merged into the main one) every confirmed event is there.
    {
        ServerProcess again(env, extra, holder.processId(), mountPoint.path());
        ASSERT_TRUE(again.proc.waitForStarted(10000));
        ASSERT_TRUE(sg.waitUntilServed());
        // An orderly stop, so the files are at rest when they are copied.
        ASSERT_TRUE(again.stop());
    }
    QTemporaryDir copy;
    ASSERT_TRUE(QDir().mkpath(copy.path() + QStringLiteral("/VeskDB")));
    // The whole folder is copied, not only the main file, because a write-ahead log beside it
    // could hold rows that the main file lacks.
    for (const QString &f : QDir(inside + QStringLiteral("/VeskDB")).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(inside + QStringLiteral("/VeskDB/") + f,
                                copy.path() + QStringLiteral("/VeskDB/") + f));
    auto vesk = db::Database::openFolder(copy.path() + QStringLiteral("/VeskDB"));
    for (const auto &[acc, answer] : lines) {
        ASSERT_TRUE(answer == kACK || answer == kNAK) << "line " << acc << " got no answer";
        // Works both ways: an ACK needs exactly one row, and a NAK needs none, since a refused
        // line may be sent again and would then be stored twice.
        EXPECT_EQ(journalRows(*vesk, acc), answer == kACK ? 1 : 0)
            << (answer == kACK ? "acknowledged line lost: " : "refused line stored: ") << acc;
    }
    for (const auto &[acc, echoed] : datagrams) {
        const int rows =
            vesk->scalar(QStringLiteral("select (select count(*) from Events where Account = :PA) + "
                                        "(select count(*) from Events_R where Account = :PA)"),
                         {{QStringLiteral("PA"), QString::number(acc, 16).toUpper()}})
                .toInt();
        // Only an echo is a promise. A missing one may just have come after the 3 seconds, so
        // those datagrams are not held to having no row.
        if (echoed) {
            EXPECT_EQ(rows, 1) << "echoed datagram " << acc << " lost";
        }
    }
    // However many lines were refused, the full disk counts as one span, and the restart must not
    // add a second record.
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from ErrorLog where Mes like 'Запись событий "
                                          "восстановлена%'"))
                  .toInt(),
              1);
}
