// The README's commands, taken from README.md and run as written by bash from a copy of the tree
// whose build/bin is this build's programs: the demo server in local mode on a receiver line, the
// demo alarm, a workstation beside the server (with the README's relative paths and with the same
// paths made absolute), the first operator, and a workstation started after the server stopped.
#include "ProgramRun.h"
#include "common/Password.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/types.h>

using programs::Outcome;

namespace
{

// The indented code blocks of README.md.
QStringList readmeBlocks()
{
    QFile f(QStringLiteral(STATION_SOURCE_DIR "/README.md"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList blocks;
    QStringList current;
    bool previousBlank = true;
    for (const QString &line : QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'))) {
        const bool code = line.startsWith(QLatin1String("    ")) && (previousBlank || !current.isEmpty());
        if (code) {
            current << line.mid(4);
        } else if (!current.isEmpty()) {
            blocks << current.join(QLatin1Char('\n'));
            current.clear();
        }
        previousBlank = line.trimmed().isEmpty();
    }
    if (!current.isEmpty())
        blocks << current.join(QLatin1Char('\n'));
    return blocks;
}

// The one block holding `text`.
QString block(const QStringList &blocks, const QString &text)
{
    QString found;
    for (const QString &b : blocks)
        if (b.contains(text)) {
            EXPECT_TRUE(found.isEmpty()) << "two README blocks hold " << text.toStdString();
            found = b;
        }
    EXPECT_FALSE(found.isEmpty()) << "no README block holds " << text.toStdString();
    return found;
}

// A process of the group that a block's bash leads, by its command name.
pid_t findInGroup(pid_t group, const QString &name)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromLatin1(stat.readAll());
        const int open = text.indexOf(QLatin1Char('(')), close = text.lastIndexOf(QLatin1Char(')'));
        if (open < 0 || close < open)
            continue;
        const QStringList rest = text.mid(close + 2).split(QLatin1Char(' '));
        // After the name: state, parent, process group.
        if (text.mid(open + 1, close - open - 1) == name && rest.size() > 2 && rest.at(2).toInt() == group)
            return pid;
    }
    return 0;
}

bool groupAlive(pid_t group)
{
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

// A README block running in the background in a process group of its own (as in a terminal).
class Background
{
public:
    Background(const QString &script, const QProcessEnvironment &env, const QString &folder)
    {
        proc.setProcessEnvironment(env);
        proc.setWorkingDirectory(folder);
        proc.start(QStringLiteral("setsid"), {QStringLiteral("/bin/bash"), QStringLiteral("-c"), script});
        proc.waitForStarted(10000);
    }
    ~Background()
    {
        // What is left of the block (the background socat) ends as on a closed terminal.
        if (group() > 0 && groupAlive(group())) {
            ::kill(-group(), SIGTERM);
            if (!testsupport::pollUntil([this] { return !groupAlive(group()); }, 5000))
                ::kill(-group(), SIGKILL);
        }
        proc.waitForFinished(5000);
    }
    pid_t group() const { return pid_t(proc.processId()); }
    // Stops the program `name` of the block as the system would (SIGTERM) and waits for the block's
    // end; the block's exit code is the program's.
    int stop(const QString &name, int timeoutMs = 60000)
    {
        const pid_t pid = findInGroup(group(), name);
        if (pid <= 0)
            return -100;
        ::kill(pid, SIGTERM);
        if (!proc.waitForFinished(timeoutMs))
            return -101;
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -102;
    }
    QString errors() { return QString::fromUtf8(proc.readAllStandardError()); }
    QProcess proc;
};

class Tree
{
public:
    Tree()
    {
        root = dir.path() + QStringLiteral("/tree");
        QDir().mkpath(root + QStringLiteral("/build"));
        QDir().mkpath(dir.path() + QStringLiteral("/elsewhere"));
        // The tree: the README and the scripts, with the programs already built in build/bin.
        const Outcome copy = programs::runShell(
            QStringLiteral("cp -a '%1/README.md' '%1/scripts' '%2/' && ln -s '%3' '%2/build/bin'")
                .arg(QStringLiteral(STATION_SOURCE_DIR), root, testsupport::binDir()),
            QProcessEnvironment::systemEnvironment(), dir.path());
        copied = copy.exitCode == 0;
        env = programs::sandboxEnvironment(dir.path());
        // As the README says for a machine without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // The demo station's shared tables read with the sqlite3 command, as the README does.
    QString sql(const QString &statement) const
    {
        const Outcome r = programs::runProgram(
            QStringLiteral("sqlite3"), {root + QStringLiteral("/demo-station/VeskDB/VeskDB.db"), statement},
            env, root);
        return r.out.trimmed();
    }
    // `script` with the README's relative paths made absolute.
    QString absolute(QString script) const
    {
        return script.replace(QStringLiteral("demo-station/"), root + QStringLiteral("/demo-station/"))
            .replace(QStringLiteral(" demo-station "),
                     QLatin1Char(' ') + root + QStringLiteral("/demo-station "))
            .replace(QStringLiteral("./build/bin/"), root + QStringLiteral("/build/bin/"))
            .replace(QRegularExpression(QStringLiteral("(^|\\s)build/bin/")),
                     QStringLiteral("\\1") + root + QStringLiteral("/build/bin/"));
    }
    QString elsewhere() const { return dir.path() + QStringLiteral("/elsewhere"); }

    QTemporaryDir dir;
    QString root;
    QProcessEnvironment env;
    bool copied = false;
};

bool waitFor(const std::function<bool()> &condition, int ms = 90000)
{
    return testsupport::pollUntil(condition, ms);
}

} // namespace

TEST(ReadmeCommands, DemoAlarmWorkstationAndOperatorAsWritten)
{
    if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        GTEST_SKIP() << "socat and sqlite3 are needed (scripts/install-deps.sh installs them)";
    const QStringList blocks = readmeBlocks();
    const QString demo = block(blocks, QStringLiteral("STATION_COM1=/tmp/vesk-sg ./scripts/demo.sh --local"));
    const QString alarm = block(blocks, QStringLiteral("printf '1011"));
    const QString query = block(blocks, QStringLiteral("sqlite3 demo-station/VeskDB/VeskDB.db"));
    const QString workstation = block(blocks, QStringLiteral("build/bin/WorkStation"));
    const QString addOperator = block(blocks, QStringLiteral("--add-operator demo-station"));
    const QString setMaster = block(blocks, QStringLiteral("--set-master-password demo-station"));
    ASSERT_FALSE(demo.isEmpty() || alarm.isEmpty() || query.isEmpty() || workstation.isEmpty() ||
                 addOperator.isEmpty() || setMaster.isEmpty());

    Tree tree;
    ASSERT_TRUE(tree.copied);

    // The demo server in local mode with the receiver line on the pseudo-terminal pair.
    Background server(demo, tree.env, tree.root);
    ASSERT_TRUE(waitFor([&] {
        return tree.sql(QStringLiteral(
                   "select count(*) from HandlerList where Handler = 0 and EndAppl is null")) ==
               QLatin1String("1");
    })) << "the demo server did not start: "
        << server.errors().toStdString();

    // The alarm line; the README's query then shows it waiting for a dispatcher.
    const Outcome line = programs::runShell(alarm, tree.env, tree.root);
    ASSERT_EQ(line.exitCode, 0) << line.err.toStdString();
    QString shown;
    EXPECT_TRUE(waitFor([&] {
        shown = programs::runShell(query, tree.env, tree.root).out;
        return shown.startsWith(QStringLiteral("1|1234|13\n"));
    })) << shown.toStdString();

    // The workstation beside it, with the README's relative paths (from the checkout) and with
    // the same paths absolute (from another folder): it stays up until it is stopped.
    struct Variant {
        const char *name;
        QString script, folder;
    } const variants[] = {{"relative", workstation, tree.root},
                          {"absolute", tree.absolute(workstation), tree.elsewhere()}};
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        Background ws(v.script, tree.env, v.folder);
        const auto started = [&] {
            return tree.sql(QStringLiteral("select count(*) from HandlerList where Handler = 1 and "
                                           "EndAppl is null")) == QLatin1String("1");
        };
        // A workstation that ends at once need not be waited for.
        waitFor([&] { return started() || ws.proc.waitForFinished(0); });
        ASSERT_TRUE(started()) << "the workstation did not start (exit code " << ws.proc.exitCode()
                               << "): " << ws.errors().toStdString();
        // The workstation's poll runs every 577 ms: one that ended it would have done so by now.
        QThread::msleep(1500);
        ASSERT_TRUE(findInGroup(ws.group(), QStringLiteral("WorkStation")) > 0) << ws.errors().toStdString();
        EXPECT_EQ(ws.stop(QStringLiteral("WorkStation")), 0) << ws.errors().toStdString();
        EXPECT_EQ(tree.sql(QStringLiteral(
                      "select count(*) from HandlerList where Handler = 1 and EndAppl is null")),
                  QStringLiteral("0"));
    }

    // The first operator, the password on standard input; then one more with absolute paths.
    const Outcome first = programs::runShell(addOperator, tree.env, tree.root, QByteArray("пароль-1\n"));
    EXPECT_EQ(first.exitCode, 0) << first.err.toStdString();
    const Outcome second = programs::runShell(
        tree.absolute(addOperator).replace(QStringLiteral("Иванов"), QStringLiteral("Петров")), tree.env,
        tree.elsewhere(), QByteArray("пароль-2\n"));
    EXPECT_EQ(second.exitCode, 0) << second.err.toStdString();
    EXPECT_EQ(tree.sql(QStringLiteral("select UserName, AccLevel from VeskUsers order by UserName")),
              QStringLiteral("Иванов|4\nПетров|4"));
    // The master password, as written: the new one on standard input; an empty line changes nothing.
    const QString masterFile = tree.root + QStringLiteral("/demo-station/config/master-password");
    const Outcome master = programs::runShell(setMaster, tree.env, tree.root, QByteArray("мастер-2\n"));
    EXPECT_EQ(master.exitCode, 0) << master.err.toStdString();
    QFile written(masterFile);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray hash = written.readAll();
    written.close();
    EXPECT_TRUE(station::checkPassword(QString::fromLatin1(hash.trimmed()), QStringLiteral("мастер-2")));
    EXPECT_EQ(programs::runShell(setMaster, tree.env, tree.root, QByteArray("\n")).exitCode, 1);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), hash);
    // Without the station's configuration the tool says what is missing, in Russian, and writes
    // nothing.
    const Outcome unconfigured =
        programs::runShell(QStringLiteral("./build/bin/station-folder --add-operator demo-station Сидоров 4"),
                           tree.env, tree.root, QByteArray("пароль-3\n"));
    EXPECT_EQ(unconfigured.exitCode, 1);
    const QStringList lines = unconfigured.ownErrorLines(QStringLiteral("station-folder"));
    ASSERT_EQ(lines.size(), 1) << unconfigured.err.toStdString();
    EXPECT_TRUE(lines.first().contains(QStringLiteral("STATION_CONFIG_DIR=demo-station/config")));
    EXPECT_FALSE(lines.first().contains(QRegularExpression(QStringLiteral("[A-Za-z]{4,} [a-z]{3,}"))))
        << "a message not in Russian: " << lines.first().toStdString();
    EXPECT_EQ(tree.sql(QStringLiteral("select count(*) from VeskUsers")), QStringLiteral("2"));

    // The server stops in order.
    EXPECT_EQ(server.stop(QStringLiteral("Halvorne")), 0) << server.errors().toStdString();
    EXPECT_EQ(tree.sql(QStringLiteral(
                  "select count(*) from HandlerList where Handler = 0 and EndAppl is not null")),
              QStringLiteral("1"));

    // A workstation started now says why it cannot work, stamps its row and fails.
    const Outcome late = programs::runShell(workstation, tree.env, tree.root, {}, 90000);
    ASSERT_TRUE(late.finished) << late.err.toStdString();
    EXPECT_EQ(late.exitCode, 1) << late.err.toStdString();
    const QStringList why = late.ownErrorLines(QStringLiteral("WorkStation"));
    ASSERT_EQ(why.size(), 1) << late.err.toStdString();
    EXPECT_TRUE(why.first().contains(QStringLiteral("Приложение \"Сервер извещений\" не выполняется.")))
        << why.first().toStdString();
    EXPECT_EQ(
        tree.sql(QStringLiteral("select count(*) from HandlerList where Handler = 1 and EndAppl is null")),
        QStringLiteral("0"));
    EXPECT_EQ(tree.sql(QStringLiteral("select count(*) from HandlerList where Handler = 1")),
              QStringLiteral("1"));
}
