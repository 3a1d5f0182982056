// The real server program on a temporary station: start, second copy, stop.
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "common/ServiceDatagrams.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/sys/Registry.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QThread>
#include <QUdpSocket>
#include <csignal>

using testsupport::ServerEnv;

namespace
{

// Reads the station's database from the test process while the server may still be writing it. A
// single read can therefore come too early; values a running server has yet to store are polled
// through waitFor().
QVariant scalar(ServerEnv &env, const QString &sql)
{
    return env.station.vesk()->scalar(sql);
}

// Repeats `cond` until it holds or `ms` milliseconds have passed. The condition may act as well as
// look: the UDP test sends its request anew on each round.
bool waitFor(const std::function<bool()> &cond, int ms = 20000)
{
    return testsupport::pollUntil(cond, ms);
}

// Differs from testsupport::ServerProcess, which the using declaration above does not bring in: it
// takes the text of a dialog script and keeps the log for the checks. Its destructor kills at
// once, so a test that wants the ordered stop sends SIGTERM itself and waits.
class ServerProcess
{
public:
    explicit ServerProcess(const ServerEnv &env, const QString &script = QString())
    {
        QProcessEnvironment e = env.processEnvironment();
        if (!script.isEmpty()) {
            // The object's address in the name keeps the scripts and logs apart when two servers
            // run on one environment, as in the second-copy check.
            scriptFile_ = env.configDir() + QStringLiteral("/script-%1.txt").arg(quintptr(this));
            QFile f(scriptFile_);
            f.open(QIODevice::WriteOnly);
            // `f` is closed at the end of this block, so the script is complete on disk before the
            // process starts.
            f.write(script.toUtf8());
            e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), scriptFile_);
            logFile_ = scriptFile_ + QStringLiteral(".log");
            e.insert(QStringLiteral("STATION_DIALOG_LOG"), logFile_);
        }
        proc.setProcessEnvironment(e);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(testsupport::program(QStringLiteral("Halvorne")), {});
    }
    ~ServerProcess()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    QString dialogLog() const
    {
        QFile f(logFile_);
        // Empty without a script or while no log exists yet, so it can also be printed in a
        // failure message of a server still running.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QProcess proc;

private:
    QString scriptFile_, logFile_;
};

} // namespace

TEST(ServerProcess, StartsRegistersItselfAndStopsInOrder)
{
    ServerEnv env;
    // Empty settings are filled at show; a stored value is kept.
    env.station.vesk()->exec(
        QStringLiteral("update Password set MaxRE = NULL, AutoSave = NULL, X_TestGSM = NULL, "
                       "MaxEvnts = 700000"));
    // A workstation row of an earlier run must not survive the start.
    env.station.vesk()->exec(QStringLiteral("insert into HandlerList (Handler, WorkStation, ApplName) "
                                            "values (1, 'OLD', 'WorkStation_OLD')"));
    // The console archiver in the program folder, as scripts/demo.sh installs it: the stop backs up.
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), env.station.root() + "/rar"));

    // Started only after the rows and the archiver link are in place, since the checks are about
    // what the start makes of them.
    ServerProcess server(env);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    // Start row and settings are separate writes, so both are awaited before the plain reads
    // below. The NULL set above reads as 0, which keeps the poll going until the server has put
    // 16000 there.
    ASSERT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                       .toInt() == 1 &&
               scalar(env, QStringLiteral("select MaxRE from Password")).toInt() == 16000;
    })) << "the server did not write its start row and settings";

    // One row with Handler 0 means that the OLD row, which had Handler 1, is gone and only the
    // server's own is left.
    EXPECT_EQ(scalar(env, QStringLiteral("select count(*) from HandlerList")).toInt(), 1);
    EXPECT_EQ(scalar(env, QStringLiteral("select Handler from HandlerList")).toInt(), 0);
    EXPECT_TRUE(
        scalar(env, QStringLiteral("select ApplName from HandlerList")).toString().startsWith("Halvorne_"));
    // Open while the server runs; after SIGTERM the same column must be filled.
    EXPECT_TRUE(scalar(env, QStringLiteral("select EndAppl from HandlerList")).isNull());
    // AutoSave and X_TestGSM were set to NULL above, so 2 and 143 are the server's own defaults,
    // while the stored 700000 stays.
    EXPECT_EQ(scalar(env, QStringLiteral("select AutoSave from Password")).toInt(), 2);
    EXPECT_EQ(scalar(env, QStringLiteral("select X_TestGSM from Password")).toInt(), 143);
    EXPECT_EQ(scalar(env, QStringLiteral("select MaxEvnts from Password")).toInt(), 700000);

    // The registry store got the server's keys; the automatic start leaves backup mode "1".
    {
        // The fallback "?" differs from the expected values, so a key the server had not written
        // would fail the comparison.
        sys::Registry reg(env.registryFile());
        EXPECT_EQ(
            reg.readOrCreateString(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\ModeRC"), "ModeRC", "?"),
            "1");
        EXPECT_EQ(
            reg.readOrCreateString(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\DrvRC"), "LocDrive", "?"),
            "C:");
        EXPECT_EQ(
            reg.readOrCreateString(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\WaitARM"), "WaitARM", "?"),
            "10");
    }

    // A second copy refuses to start and leaves the first alone.
    {
        // Runs on the same environment while the first server is alive; the script answers its
        // message box, as nobody is there to press a button.
        ServerProcess second(env, QStringLiteral("auto-ok\n"));
        ASSERT_TRUE(second.proc.waitForFinished(20000));
        EXPECT_NE(second.proc.exitCode(), 0);
        EXPECT_TRUE(second.dialogLog().contains(QStringLiteral("уже загружено")));
        // The log puts the title of a box before a tab and its text after it, so this also
        // requires the refusal to be the first box shown.
        EXPECT_TRUE(second.dialogLog().startsWith(QStringLiteral("Повторный запуск приложения\t")));
    }
    EXPECT_EQ(server.proc.state(), QProcess::Running);

    // The system stops the server: the end time and the stop row are written.
    ::kill(pid_t(server.proc.processId()), SIGTERM);
    ASSERT_TRUE(server.proc.waitForFinished(20000));
    // A process that dies of the signal itself reports CrashExit; NormalExit shows that the server
    // handled SIGTERM and left through its own shut-down.
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(scalar(env, QStringLiteral("select EndAppl from HandlerList")).isNull());
    EXPECT_EQ(
        scalar(env, QStringLiteral("select count(*) from StationSP where DateTimeOff is not null")).toInt(),
        1);
    EXPECT_EQ(scalar(env, QStringLiteral("select count(*) from ErrorLog")).toInt(), 0);
    // The automatic backup mode made the stop's backup into slot 1 of the program folder's drive.
    EXPECT_TRUE(QFile::exists(env.station.root() + "/db_bckup/resdb1.rar"));
    EXPECT_TRUE(QFile::exists(env.station.root() + "/db_bckup/logarch1.lg"));
    EXPECT_EQ(scalar(env, QStringLiteral("select Archiv from Password")).toInt(), 2);
}

// Both runs share one station: the refused one must leave the table missing, or the second would
// have nothing to offer.
TEST(ServerProcess, MissingTableIsOfferedFromTheReferenceOrEndsTheStart)
{
    ServerEnv env;
    env.station.vesk()->dropTable(QStringLiteral("StationSP"));
    // The start-up check finds the start journal missing and offers its reference copy. Refused,
    // the program ends with a message, never hangs.
    {
        // The answers are used in order: No to the offer to copy the table, then OK to the closing
        // message.
        ServerProcess server(env, QStringLiteral("press No\nauto-ok\n"));
        ASSERT_TRUE(server.proc.waitForFinished(30000));
        EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(server.proc.exitCode(), 0);
        // The doubled backslash is C++ escaping; the log holds a single one.
        EXPECT_TRUE(server.dialogLog().startsWith(QStringLiteral(
            "Ошибка открытия таблицы\tНе открывается таблица StationSP. Копировать из VeskDB\\Src ?")))
            << server.dialogLog().toStdString();
        EXPECT_TRUE(server.dialogLog().contains(
            QStringLiteral("Не открывается таблица StationSP. Завершение работы приложения.")));
        EXPECT_FALSE(env.station.vesk()->hasTable(QStringLiteral("StationSP")));
    }
    // Accepted, the table comes back empty and the server starts.
    ServerProcess server(env, QStringLiteral("press Yes\nauto-ok\n"));
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    // hasTable() comes first so that the count is not queried while the table is still missing.
    ASSERT_TRUE(waitFor([&] {
        return env.station.vesk()->hasTable(QStringLiteral("StationSP")) &&
               scalar(env, QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                       .toInt() == 1;
    })) << server.dialogLog().toStdString();
}

TEST(ServerProcess, MissingSettingsStoreEndsTheStartWithTheFatalBox)
{
    ServerEnv env;
    env.station.vesk()->dropTable(QStringLiteral("Password"));
    // The main window reads the settings store while it is created: the program must end with a
    // message, not abort.
    ServerProcess server(env, QStringLiteral("auto-ok\n"));
    ASSERT_TRUE(server.proc.waitForFinished(30000));
    // An exception that ended in abort() would show here as CrashExit.
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(server.proc.exitCode(), 0);
    EXPECT_TRUE(server.dialogLog().startsWith(QStringLiteral("Фатальная ошибка\t")))
        << server.dialogLog().toStdString();
    EXPECT_TRUE(server.dialogLog().contains(QStringLiteral("Выполнение приложения прекращено.")));
}

TEST(ServerProcess, AnswersWorkstationsAndGprsEquipmentOverUdp)
{
    ServerEnv env;
    sys::Registry reg(env.registryFile());
    const QString key = QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts");
    // ServerEnv has already stored a free port under each name, so the fallback 0 is not what
    // comes back.
    const quint16 servicePort = quint16(reg.readOrCreateInteger(key, QStringLiteral("Service"), 0));
    const quint16 gprsPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("GPRS"), 0));
    QUdpSocket echo;
    // Bound before the server starts, so the echo has a receiver from the beginning.
    ASSERT_TRUE(echo.bind(QHostAddress::LocalHost, quint16(reg.readOrCreateInteger(key, "GPRSEcho", 0))));

    ServerProcess server(env);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    QUdpSocket ws;
    // Port 0 lets the system choose one; the answer comes back to the port the request was sent
    // from.
    ASSERT_TRUE(ws.bind(QHostAddress::LocalHost, 0));
    QByteArray reply;
    // The server answers once it is up; ask until it does.
    ASSERT_TRUE(waitFor([&] {
        // Sent again on each round because a datagram that arrives before the server listens is
        // lost.
        ws.writeDatagram(service::buildRequest("SRV", "DISP", service::Discovery), QHostAddress::LocalHost,
                         servicePort);
        if (!ws.waitForReadyRead(200))
            return false;
        reply = ws.receiveDatagram().data();
        return true;
    }));
    const auto parsed = service::parseDiscoveryReply(reply);
    ASSERT_TRUE(parsed);
    // The server reports its folder with a closing slash, which root() lacks.
    EXPECT_EQ(parsed->root, env.station.root() + QStringLiteral("/"));

    QUdpSocket gprs;
    // The literal is split because a hex escape takes all hex digits that follow: joined, \x02
    // would swallow the 00CD after it.
    gprs.writeDatagram("HEADER01\x02"
                       "00CDzz2e\x03",
                       QHostAddress::LocalHost, gprsPort);
    ASSERT_TRUE(echo.waitForReadyRead(5000));
    // The echo carries only the eight bytes before \x02, and it arrives at the GPRSEcho port, not
    // at the sending socket.
    EXPECT_EQ(echo.receiveDatagram().data(), QByteArray("HEADER01"));
    // From "00CDzz2e" the first four characters become the account and the last two the event,
    // stored in upper case as 2E. Polled, since the echo may arrive before the row is written.
    EXPECT_TRUE(waitFor([&] {
        return scalar(env,
                      QStringLiteral("select count(*) from Unknown where Account = '00CD' and Event = '2E'"))
                   .toInt() == 1;
    }));
    ::kill(pid_t(server.proc.processId()), SIGTERM);
    // Stopped by hand, since the destructor would kill the process and leave the ordered end
    // unchecked.
    ASSERT_TRUE(server.proc.waitForFinished(20000));
}
