// The server's workstation watchdog with the real WorkStation: while the workstation runs (its
// keep-alives stamp its row) the server runs on; once it has ended, the server raises the event named
// after it and "ARM!" and stops.
#include "WsFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/db/Database.h"
#include "platform/sys/Registry.h"

#include "support/ScriptedProgram.h"
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <csignal>

#include <gtest/gtest.h>

using wstest::WsEnv;

namespace
{

using Program = testsupport::ScriptedProgram;

} // namespace

TEST(WatchdogProcess, TheRealWorkstationKeepsTheServerRunningAndItsEndStopsTheServer)
{
    WsEnv env;
    env.configureServer(true);
    auto vesk = env.station.vesk();
    vesk->exec(QStringLiteral("update Password set CheckFQ = 1"));
    {
        sys::Registry reg(env.registryFile());
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\WaitARM"), true);
        reg.writeString(QStringLiteral("WaitARM"), QStringLiteral("2"));
    }
    Program server(QStringLiteral("Halvorne"), env.processEnvironment(), QStringLiteral("auto-ok\n"),
                   env.configDir());
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            return vesk->scalar(QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                       .toInt() == 1;
        },
        90000))
        << server.dialogLog().toStdString();
    QElapsedTimer sinceShow;
    sinceShow.start();
    auto ws = std::make_unique<Program>(QStringLiteral("WorkStation"), env.processEnvironment(),
                                        QStringLiteral("choose Локальный режим\nauto-ok\n"), env.configDir());
    ASSERT_TRUE(testsupport::pollUntil([&] {
        return vesk->scalar(QStringLiteral("select count(*) from HandlerList where Handler = 1 and "
                                           "WorkStation = 'DSP1'"))
                   .toInt() == 1;
    })) << ws->dialogLog().toStdString();

    // Well past the watchdog's first run (60 s after the show) and some of its later ones.
    EXPECT_FALSE(server.proc.waitForFinished(int(std::max<qint64>(1000, 75000 - sinceShow.elapsed()))))
        << "the server stopped beside a live workstation: " << server.dialogLog().toStdString();
    EXPECT_EQ(
        vesk->scalar(QStringLiteral("select count(*) from Unknown where Event in ('DSP1', 'ARM!')")).toInt(),
        0);

    // The workstation ends: a minute later its row is silent, and no keep-alive comes.
    ::kill(pid_t(ws->proc.processId()), SIGTERM);
    ASSERT_TRUE(ws->proc.waitForFinished(30000));
    ws.reset();
    QElapsedTimer sinceEnd;
    sinceEnd.start();
    ASSERT_TRUE(server.proc.waitForFinished(100000)) << "the server still runs without a workstation";
    EXPECT_GE(sinceEnd.elapsed(), 50000) << "the server stopped before the workstation was a minute silent";
    EXPECT_EQ(server.proc.exitCode(), 5);
    EXPECT_GE(vesk->scalar(QStringLiteral("select count(*) from Unknown where Event = 'DSP1'")).toInt(), 1);
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from Unknown where Event = 'ARM!'")).toInt(), 1);
    EXPECT_TRUE(server.dialogLog().contains(QStringLiteral("Аварийное завершение работы\t")))
        << server.dialogLog().toStdString();
}
