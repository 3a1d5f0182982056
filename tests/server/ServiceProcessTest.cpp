// The real server program as a service manager runs it, day and night: its error-log rows on
// standard error, its files the station account's alone, and the workstation service answering
// while another program holds the database.
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "common/ServiceDatagrams.h"
#include "platform/sys/Registry.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkDatagram>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::ServerEnv;

namespace
{

bool waitFor(const std::function<bool()> &cond, int ms = 90000)
{
    return testsupport::pollUntil(cond, ms);
}

// A program of the build started with `env`; its standard error is kept in a file.
class Program
{
public:
    Program(const QString &name, const QStringList &args, const QProcessEnvironment &env)
    {
        proc.setProcessEnvironment(env);
        proc.setStandardErrorFile(errDir_.filePath(QStringLiteral("stderr")));
        proc.start(testsupport::program(name), args);
    }
    ~Program()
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
        QFile f(errDir_.filePath(QStringLiteral("stderr")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // SIGTERM, as a service manager stops the server; true when it ended in time.
    bool stop(int ms = 60000)
    {
        ::kill(pid_t(proc.processId()), SIGTERM);
        return proc.waitForFinished(ms);
    }
    QProcess proc;

private:
    QTemporaryDir errDir_;
};

} // namespace

TEST(ServiceProcess, ErrorLogRowsGoToStandardErrorOneLineEach)
{
    ServerEnv env;
    // A receiver line on a device that is not there: the port is switched off with an error-log row.
    env.station.localNet()->exec(
        QStringLiteral("update ComDB set ComNumber = 7, Enabled = 1, Period = 80, RemTime = 0, Baud = 9600, "
                       "DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'SG3'"));
    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("STATION_COM7"), QStringLiteral("/nonexistent/ttyS99"));
    Program server(QStringLiteral("Halvorne"), {}, e);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    auto vesk = env.station.vesk();
    ASSERT_TRUE(waitFor([&] {
        return vesk->scalar(QStringLiteral("select count(*) from ErrorLog where Mes like 'Порт SG3 (COM7%'"))
                   .toInt() == 1;
    })) << server.errors().toStdString();
    ASSERT_TRUE(waitFor([&] { return server.errors().contains(QStringLiteral("Порт SG3 (COM7")); }, 5000));
    // Started (the stop by SIGTERM is taken once the modules are up).
    ASSERT_TRUE(waitFor([&] {
        return vesk->scalar(QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                   .toInt() == 1;
    }));

    const QStringList lines = server.errors().split(QLatin1Char('\n'));
    const QString row =
        vesk->scalar(QStringLiteral("select Mes from ErrorLog where Mes like 'Порт SG3 (COM7%'")).toString();
    EXPECT_TRUE(row.contains(QStringLiteral("Порт отключён."))) << row.toStdString();
    EXPECT_TRUE(lines.contains(QStringLiteral("Halvorne: ") + row)) << server.errors().toStdString();
    // Every row of the log is on standard error, whole, on a line of its own.
    const QString all =
        vesk->scalar(QStringLiteral("select group_concat(Mes, char(1)) from ErrorLog")).toString();
    for (QString line : all.split(QChar(1))) {
        line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
        EXPECT_TRUE(lines.contains(QStringLiteral("Halvorne: ") + line)) << line.toStdString();
    }
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.proc.exitCode(), 0) << server.errors().toStdString();
}

TEST(ServiceProcess, DiscoveryIsAnsweredWhileAnotherProgramHoldsTheWriteLock)
{
    ServerEnv env;
    sys::Registry reg(env.registryFile());
    const QString key = QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts");
    const quint16 servicePort = quint16(reg.readOrCreateInteger(key, QStringLiteral("Service"), 0));
    const quint16 gprsPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("GPRS"), 0));
    // Every event is journalled, so each GPRS message is a write the main thread must wait for.
    env.station.vesk()->exec(QStringLiteral("update Password set ShortPeriod = 1"));

    Program server(QStringLiteral("Halvorne"), {}, env.processEnvironment());
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    QUdpSocket ws;
    ASSERT_TRUE(ws.bind(QHostAddress::LocalHost, 0));
    auto ask = [&](int ms) -> qint64 {
        while (ws.hasPendingDatagrams())
            ws.receiveDatagram();
        QElapsedTimer t;
        t.start();
        ws.writeDatagram(service::buildRequest("SRV", "DISP", service::Discovery), QHostAddress::LocalHost,
                         servicePort);
        while (t.elapsed() < ms) {
            if (ws.waitForReadyRead(50)) {
                const auto reply = service::parseDiscoveryReply(ws.receiveDatagram().data());
                if (reply && reply->workstation == QStringLiteral("DISP"))
                    return t.elapsed();
            }
        }
        return -1;
    };
    ASSERT_TRUE(waitFor([&] { return ask(200) >= 0; })) << "the server does not answer discovery";

    // Another program takes the database's write lock and keeps it.
    QProcess holder;
    holder.start(QStringLiteral("sqlite3"), {env.station.veskFolder() + QStringLiteral("/VeskDB.db")});
    ASSERT_TRUE(holder.waitForStarted(5000)) << "sqlite3 is missing";
    holder.write("BEGIN EXCLUSIVE;\nselect 'HELD';\n");
    QByteArray said;
    ASSERT_TRUE(waitFor(
        [&] {
            holder.waitForReadyRead(100);
            said += holder.readAllStandardOutput();
            return said.contains("HELD");
        },
        10000))
        << holder.readAllStandardError().toStdString();

    // GPRS events keep the main thread waiting for the database; each discovery right after one
    // is answered within the bound all the same.
    constexpr int kBoundMs = 1500;
    QUdpSocket gprs;
    for (int i = 0; i < 4; ++i) {
        gprs.writeDatagram(QByteArray("HDR0000") + char('1' + i) + "\x02" +
                               QByteArray::number(0x1230 + i, 16) + "zz3a\x03",
                           QHostAddress::LocalHost, gprsPort);
        QThread::msleep(150);
        const qint64 took = ask(5000);
        EXPECT_GE(took, 0) << "no answer to discovery " << i;
        EXPECT_LE(took, kBoundMs) << "discovery " << i << " waited for the database";
    }
    holder.write("ROLLBACK;\n.quit\n");
    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(10000));
    // Free again: the answers go on.
    EXPECT_GE(ask(5000), 0);
    ASSERT_TRUE(server.stop());
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
}

namespace
{

// `sql` run by the sqlite3 shell on `file` (read-only), its output trimmed.
QString sqliteValue(const QString &file, const QString &sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), file, sql});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Entries under `root` (symbolic links not followed nor judged) whose mode gives the group or
// others any access, or a reference copy not exactly 0400.
QStringList openEntries(const QString &root)
{
    QStringList out;
    auto judge = [&out](const QString &path) {
        struct stat st {
        };
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISLNK(st.st_mode))
            return;
        const unsigned mode = st.st_mode & 07777;
        const bool reference = path.contains(QStringLiteral("/Src/")) && path.endsWith(QStringLiteral(".db"));
        if ((mode & 077) != 0 || (reference && mode != 0400))
            out << QStringLiteral("%1 %2").arg(mode, 4, 8, QLatin1Char('0')).arg(path);
    };
    judge(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        judge(it.next());
    return out;
}

// Runs `program args` as the unprivileged account 65534; its exit code (-1: it did not run).
int runAsOtherAccount(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral("setpriv"),
            QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                        QStringLiteral("--clear-groups"), program} +
                args);
    if (!p.waitForFinished(20000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace

TEST(ServiceProcess, StationFilesAreTheStationAccountsAlone)
{
    // The programs must not count on the umask of whoever starts them: a usual one here.
    const mode_t oldMask = ::umask(022);
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const QString home = base.path() + QStringLiteral("/station");
    const QString config = base.path() + QStringLiteral("/config");
    const QString run = base.path() + QStringLiteral("/run");
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("STATION_HOME"), home);
    e.insert(QStringLiteral("STATION_CONFIG_DIR"), config);
    e.insert(QStringLiteral("STATION_RUNTIME_DIR"), run);
    e.insert(QStringLiteral("STATION_AUTOMATIC"), QStringLiteral("1"));
    e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    e.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));

    // The station folder as the tool lays it out, one operator, then a server run whose stop backs up.
    {
        Program tool(QStringLiteral("station-folder"), {home}, e);
        ASSERT_TRUE(tool.proc.waitForFinished(60000));
        ASSERT_EQ(tool.proc.exitCode(), 0) << tool.errors().toStdString();
        Program op(QStringLiteral("station-folder"),
                   {QStringLiteral("--add-operator"), home, QStringLiteral("Иванов"), QStringLiteral("4")},
                   e);
        op.proc.write("Пароль-1\n");
        op.proc.closeWriteChannel();
        ASSERT_TRUE(op.proc.waitForFinished(60000));
        EXPECT_EQ(op.proc.exitCode(), 0) << op.errors().toStdString();
    }
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), home + QStringLiteral("/rar")));
    const QString vesk = home + QStringLiteral("/VeskDB/VeskDB.db");
    auto serverRun = [&](int startRows) {
        Program server(QStringLiteral("Halvorne"), {}, e);
        EXPECT_TRUE(server.proc.waitForStarted(10000));
        const bool started = waitFor([&] {
            return sqliteValue(vesk,
                               QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                       .toInt() == startRows;
        });
        EXPECT_TRUE(started) << server.errors().toStdString();
        EXPECT_TRUE(server.stop());
        EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(server.proc.exitCode(), 0) << server.errors().toStdString();
        return started;
    };
    ASSERT_TRUE(serverRun(1));
    ::umask(oldMask);

    // What the programs made is there: databases, locks, references, backups, configuration.
    for (const QString &made :
         {vesk, vesk + QStringLiteral("-lock"), home + QStringLiteral("/VeskDB/Src/VeskDB.db"),
          home + QStringLiteral("/db_bckup/resdb1.rar"), config + QStringLiteral("/registry.ini")})
        EXPECT_TRUE(QFileInfo::exists(made)) << made.toStdString();
    for (const QString &root : {home, config, run})
        EXPECT_EQ(openEntries(root), QStringList()) << root.toStdString();

    if (::getuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        GTEST_SKIP() << "no second account to try with (needs root and setpriv)";
    // Another local account reaches the temporary folder, but not the station's files.
    ASSERT_EQ(::chmod(QFile::encodeName(base.path()).constData(), 0711), 0);
    const QString lockFile = vesk + QStringLiteral("-lock");
    EXPECT_NE(runAsOtherAccount(QStringLiteral("cat"), {vesk}), 0);
    // Even with the folders opened by hand, the files themselves keep it out: no copy of the
    // operators' hashes or the journal, no lock that would stop the next start.
    for (const QString &folder : {home, home + QStringLiteral("/VeskDB"), config})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    for (const QString &file : {vesk, lockFile, config + QStringLiteral("/registry.ini")})
        EXPECT_NE(runAsOtherAccount(QStringLiteral("cat"), {file}), 0) << file.toStdString();
    QByteArray said;
    EXPECT_NE(runAsOtherAccount(
                  QStringLiteral(SERVER_CHILD_PATH),
                  {QStringLiteral("open"), home + QStringLiteral("/VeskDB"), QStringLiteral("Ce")}, &said),
              0);
    EXPECT_FALSE(said.contains("OPEN")) << said.toStdString();
    EXPECT_NE(runAsOtherAccount(QStringLiteral("flock"), {QStringLiteral("-s"), QStringLiteral("-n"),
                                                          lockFile, QStringLiteral("true")}),
              0);
    ::umask(022);
    EXPECT_TRUE(serverRun(2));
    ::umask(oldMask);
}
