/*
 * Checks starting a child process from an argument list, waiting for it under a time limit and
 * reading how it ended. The result of a wait is the exit code or one of the special values
 * NotStarted, TimedOut, Crashed and Busy. Most children are the test helper, whose first argument
 * picks its role; STATION_SYS_TEST_HELPER is put in the environment before it starts, and the
 * child inherits it. Waiting keeps the event loop running, and several tests depend on that.
 */
#include "SysTestSupport.h"

#include "platform/sys/ProgramRunner.h"
#include "platform/sys/Wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <gtest/gtest.h>

using sys::ProgramRunner;

namespace
{

// Runs the helper in `role` and returns its output lines (up to END for the args role).
QStringList runAndCollect(const QStringList &role, const QString &workDir = QString())
{
    ProgramRunner runner(systest::Helper::program(), role, workDir);
    // A child gets its copy of the environment when it starts, so the variable is needed just
    // around start() and can be removed while the helper still runs.
    qputenv("STATION_SYS_TEST_HELPER", "1");
    runner.setCaptureOutput(true);
    const bool started = runner.start();
    qunsetenv("STATION_SYS_TEST_HELPER");
    // Failures come back as a one-line list because a fatal gtest assertion needs a void function;
    // the caller's comparison then fails and can show the word.
    if (!started)
        return {"NOT STARTED"};
    if (runner.waitFinished(30000) != 0)
        return {"FAILED"};
    // Skipping empty parts drops the piece after the last line end. An empty argument is not lost,
    // as its line still holds the marker character.
    return QString::fromUtf8(runner.output()).split('\n', Qt::SkipEmptyParts);
}

// For tests that start the helper themselves; it must be built before start(). Do not call
// runAndCollect() in its scope, as that removes the variable on its way out.
class HelperEnv
{
public:
    HelperEnv() { qputenv("STATION_SYS_TEST_HELPER", "1"); }
    ~HelperEnv() { qunsetenv("STATION_SYS_TEST_HELPER"); }
};

} // namespace

TEST(ProgramRunner, EveryArgumentArrivesWhole)
{
    // Each of these could change on the way if a shell or a joined command line came between:
    // separators, quotes, expansions, a trailing backslash, an empty argument, a wildcard,
    // non-ASCII letters.
    const QStringList args = {"plain",
                              "with spaces",
                              "semi;colon && rm -rf /tmp/x",
                              "\"double\" 'single'",
                              "$(echo injected) `id` $HOME",
                              "back\\slash\\",
                              "",
                              "*.?b*",
                              "кириллица",
                              "a | b > c"};
    const QStringList lines = runAndCollect(QStringList{"args"} + args);
    // One line per argument plus END. This has to be an ASSERT, since the loop below indexes the
    // lines.
    ASSERT_EQ(lines.size(), args.size() + 1) << lines.join('\n').toStdString();
    // A line is one marker character and the argument's UTF-8 bytes in hex, so "plain" follows its
    // marker as 706c61696e. Hex keeps odd characters from upsetting the split into lines.
    for (int i = 0; i < args.size(); ++i)
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromHex(lines.at(i).mid(1).toLatin1())), args.at(i));
    EXPECT_EQ(lines.last(), "END");
}

TEST(ProgramRunner, SystemEchoGetsOneArgument)
{
    ProgramRunner runner("/bin/echo", {"a; echo b", "c d"});
    runner.setCaptureOutput(true);
    ASSERT_TRUE(runner.start()) << runner.errorString().toStdString();
    EXPECT_EQ(runner.waitFinished(30000), 0);
    // echo joins its arguments with one space. A shell would have cut at the semicolon and printed
    // two lines, "a" and "b c d".
    EXPECT_EQ(runner.output(), "a; echo b c d\n");
}

TEST(ProgramRunner, ExitCodesAreReturned)
{
    HelperEnv env;
    // 0 to 255 is the range of exit codes a Unix parent gets to see, so both ends are tried.
    for (int code : {0, 1, 3, 42, 255}) {
        ProgramRunner runner(systest::Helper::program(), {"exit", QString::number(code)});
        ASSERT_TRUE(runner.start());
        EXPECT_EQ(runner.waitFinished(30000), code);
        EXPECT_FALSE(runner.isRunning());
    }
}

TEST(ProgramRunner, MissingProgramIsAFailedStart)
{
    QTemporaryDir tmp;
    // These must fail in start() itself, with a message, and a later wait must answer NotStarted.
    const struct {
        QString program;
        QString workDir;
    } cases[] = {
        {tmp.path() + "/Rar.exe", {}},          // no such file
        {tmp.path(), {}},                       // a folder
        {"no-such-program-on-path-4711", {}},   // not on PATH
        {"/bin/echo", tmp.path() + "/missing"}, // working folder missing
        {QString(), {}},
    };
    for (const auto &c : cases) {
        ProgramRunner runner(c.program, {}, c.workDir);
        EXPECT_FALSE(runner.start()) << c.program.toStdString();
        EXPECT_FALSE(runner.errorString().isEmpty());
        EXPECT_EQ(runner.waitFinished(100), ProgramRunner::NotStarted);
    }
    // The content is a valid script, but QFile creates files without the execute bit.
    QFile notExecutable(tmp.path() + "/script");
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.write("#!/bin/sh\nexit 0\n");
    notExecutable.close();
    ProgramRunner runner(notExecutable.fileName());
    EXPECT_FALSE(runner.start());
}

TEST(ProgramRunner, TimeLimitAndKill)
{
    HelperEnv env;
    ProgramRunner runner(systest::Helper::program(), {"sleep", "60000"});
    ASSERT_TRUE(runner.start());
    EXPECT_GT(runner.processId(), 0);
    // Running out of time ends the wait, not the child. It goes on until kill(), and that end is
    // reported as Crashed, not as an exit code.
    EXPECT_EQ(runner.waitFinished(50), ProgramRunner::TimedOut);
    EXPECT_TRUE(runner.isRunning());
    runner.kill();
    EXPECT_EQ(runner.waitFinished(30000), ProgramRunner::Crashed);
}

TEST(ProgramRunner, WorkingFolder)
{
    QTemporaryDir tmp;
    const QStringList lines = runAndCollect({"pwd"}, tmp.path());
    ASSERT_EQ(lines.size(), 1);
    // Both sides are resolved, because the temporary folder may be reached through a link while
    // the child reports the real path.
    EXPECT_EQ(QFileInfo(lines.first()).canonicalFilePath(), QFileInfo(tmp.path()).canonicalFilePath());
}

TEST(ProgramRunner, ChildReadsNoInput)
{
    const QStringList lines = runAndCollect({"stdin"});
    EXPECT_EQ(lines, QStringList{"EOF 0"});
}

TEST(ProgramRunner, EventsAreProcessedWhileWaiting)
{
    HelperEnv env;
    ProgramRunner runner(systest::Helper::program(), {"sleep", "200"});
    ASSERT_TRUE(runner.start());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    EXPECT_EQ(runner.waitFinished(30000), 0);
    // A timer fires only from a running event loop, so a tick shows that the wait processed
    // events.
    EXPECT_GT(ticks, 0);
}

// Inside another wait the runner neither blocks nor nests: it answers Busy at once, the child runs
// on, and its end still arrives through finished() while the outer wait keeps processing events.
TEST(ProgramRunner, WaitInsideAnotherWaitNeverBlocks)
{
    HelperEnv env;
    ProgramRunner runner(systest::Helper::program(), {"sleep", "300"});
    // -100 stands for "finished() has not arrived yet"; the helper is expected to end with 0.
    int inner = 0, ended = -100;
    qint64 innerMs = -1;
    QObject::connect(&runner, &ProgramRunner::finished, [&](int code) { ended = code; });
    // The zero timer fires once the outer waitUntil() below processes events, which puts the inner
    // wait inside it. If the start fails, `ended` stays -100 and the outer wait fails after its 30
    // s.
    QTimer::singleShot(0, [&] {
        if (!runner.start())
            return;
        QElapsedTimer t;
        t.start();
        inner = runner.waitFinished(30000);
        innerMs = t.elapsed();
    });
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(5);
    ASSERT_TRUE(sys::waitUntil([&] { return ended != -100; }, 30000));
    EXPECT_EQ(inner, ProgramRunner::Busy);
    EXPECT_GE(innerMs, 0);
    EXPECT_LT(innerMs, 200) << "the inner call blocked";
    EXPECT_EQ(ended, 0);
    EXPECT_GT(ticks, 10) << "the outer wait stopped processing events";
}

TEST(ProgramRunner, DetachedChildOutlivesTheRunner)
{
    HelperEnv env;
    QTemporaryDir tmp;
    const QString marker = tmp.path() + "/done";
    qint64 pid = 0;
    {
        // The runner is destroyed at the end of the block, before the helper has written its
        // marker, so the marker shows that the child was not ended along with it.
        ProgramRunner runner(systest::Helper::program(), {"touch-later", "100", marker});
        ASSERT_TRUE(runner.startDetached(&pid));
    }
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(sys::waitUntil([&] { return QFileInfo::exists(marker); }, 30000));

    ProgramRunner missing(tmp.path() + "/SMS.exe");
    EXPECT_FALSE(missing.startDetached());
    EXPECT_FALSE(missing.errorString().isEmpty());
}
