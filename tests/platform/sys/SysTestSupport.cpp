/*
 * Starts the test executable again as a helper and talks to it over standard output. The Helper
 * constructor puts helperVariable in the child's environment and passes the role as arguments; in
 * the child, the initialiser of helperHook hands these to runRole(). The role answers through
 * say(), nextLine() gathers the output in m_buffer and cuts it at newlines, and waitExit() reports
 * how the process ended. ScopedEnv and PrivateFolders change the environment of the test process
 * itself, which a Helper made afterwards copies.
 */
#include "SysTestSupport.h"
#include "support/HelperProcess.h"

#include "platform/sys/QuitChannel.h"
#include "platform/sys/Registry.h"
#include "platform/sys/SingleInstance.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace systest
{

namespace
{

constexpr char helperVariable[] = "STATION_SYS_TEST_HELPER";

// Flushes every line because standard output to a pipe is block buffered: HELD would otherwise
// stay in the buffer while the role sleeps, and nextLine() would time out.
void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

// QStringList::value() gives an empty string for a missing argument, so a short command line
// reaches a role as empty text or 0, not as an out-of-range access.
int runRole(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const QString role = args.value(0);
    if (role == "lock") {
        sys::SingleInstance instance(args.value(1));
        if (!instance.tryAcquire()) {
            say(instance.state() == sys::SingleInstance::State::Busy ? "BUSY" : "FAILED");
            return 3;
        }
        say("HELD");
        // pause() returns after a handled signal, hence the loop. The instance stays in scope, so
        // the lock is held until the process is killed.
        for (;;)
            ::pause();
    }
    if (role == "listen") {
        const auto listener = args.size() > 2
                                  ? std::make_unique<sys::QuitListener>(args.value(1), args.value(2))
                                  : std::make_unique<sys::QuitListener>(args.value(1));
        sys::QuitListener *active = listener.get();
        if (!active->isListening()) {
            say("FAILED " + active->errorString().toUtf8());
            return 4;
        }
        QObject::connect(active, &sys::QuitListener::quitRequested, &app, [&app] {
            say("QUIT");
            app.exit(0);
        });
        say("LISTENING");
        return app.exec();
    }
    if (role == "args") {
        // Hex keeps an argument with newlines on one line, and the prefix makes an empty argument
        // visible: "ab" prints A6162, an empty one just A.
        for (const QString &arg : args.mid(1))
            say("A" + arg.toUtf8().toHex());
        say("END");
        return 0;
    }
    if (role == "exit")
        return args.value(1).toInt();
    if (role == "sleep") {
        QThread::msleep(args.value(1).toULong());
        return 0;
    }
    if (role == "stdin") {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly))
            return 7;
        const QByteArray all = in.readAll(); // returns at end of file only
        say("EOF " + QByteArray::number(all.size()));
        return 0;
    }
    if (role == "pwd") {
        say(QDir::currentPath().toUtf8());
        return 0;
    }
    if (role == "touch-later") {
        QThread::msleep(args.value(1).toULong());
        QFile file(args.value(2));
        return file.open(QIODevice::WriteOnly) ? 0 : 5;
    }
    if (role == "regwrite") {
        sys::Registry registry(args.value(1));
        if (!registry.openKey(args.value(2), true) || !registry.writeString(args.value(3), args.value(4)))
            return 6;
        say("DONE");
        return 0;
    }
    say("UNKNOWN ROLE");
    return 99;
}

// Runs before main() in a helper process; the test program proper never starts there.
const bool helperHook = testsupport::runHelperRoleIfAsked(helperVariable, runRole);

} // namespace

// A null value removes the variable, an empty one sets it to empty text. m_old stays unset if the
// variable did not exist, which tells the destructor to remove it.
ScopedEnv::ScopedEnv(const char *name, const QString &value) : m_name(name)
{
    if (qEnvironmentVariableIsSet(name))
        m_old = qgetenv(name);
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

ScopedEnv::~ScopedEnv()
{
    if (m_old)
        qputenv(m_name.constData(), *m_old);
    else
        qunsetenv(m_name.constData());
}

// Sets the paths only; neither folder is created here. m_env is declared after m_dir, so the
// variables are restored before the temporary folder is deleted.
PrivateFolders::PrivateFolders()
{
    m_env.push_back(std::make_unique<ScopedEnv>("STATION_RUNTIME_DIR", runtime()));
    m_env.push_back(std::make_unique<ScopedEnv>("STATION_CONFIG_DIR", config()));
}

QString Helper::program()
{
    return QCoreApplication::applicationFilePath();
}

Helper::Helper(const QStringList &role)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(helperVariable, "1");
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program(), role);
    m_process.waitForStarted(20000);
}

Helper::~Helper()
{
    // Needed for roles that do not end by themselves, such as lock after HELD.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(20000);
    }
}

// One read can bring several lines or half of one, so the rest stays in m_buffer for the next
// call. Reading comes before the state check, so lines left by a process that has already ended
// are still returned.
QString Helper::nextLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        m_buffer += m_process.readAllStandardOutput();
        const qsizetype end = m_buffer.indexOf('\n');
        if (end >= 0) {
            const QByteArray line = m_buffer.left(end);
            m_buffer.remove(0, end + 1);
            return QString::fromUtf8(line);
        }
        if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning)
            return QString();
        // At least 1 ms, since a negative time would mean waiting without limit.
        m_process.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
    }
}

// waitForFinished() also returns false for a process that ended earlier, so the state decides
// whether it was a timeout. A crash or kill gives -2.
int Helper::waitExit(int timeoutMs)
{
    if (!m_process.waitForFinished(timeoutMs) && m_process.state() != QProcess::NotRunning)
        return -1;
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
}

void Helper::killHard()
{
    m_process.kill();
    m_process.waitForFinished(20000);
}

} // namespace systest
