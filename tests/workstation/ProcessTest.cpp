// The real programs: WorkStation and Sorvane as processes, beside the real server.
#include "WsFixture.h"
#include "platform/serial/SerialTestSupport.h"
#include "server/ReceiverPty.h"
#include "support/Paths.h"
#include "support/Poll.h"
#include "workstation/data/Settings.h"
#include "workstation/devices/DevicePorts.h"

#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"

#include "support/ScriptedProgram.h"
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <csignal>

#include <gtest/gtest.h>

using wstest::WsEnv;

namespace
{

// Programs start and write their rows at their own pace, so tests wait on a condition here instead
// of sleeping a fixed time. The default of 30 s is a deadline for a hung program; a caller passes
// its own where a step needs a tighter bound or more time.
bool waitFor(const std::function<bool()> &cond, int ms = 30000)
{
    return testsupport::pollUntil(cond, ms);
}

// Meant to be called inside a waitFor condition: the workstation's UI script rewrites the dumped
// files while the test runs, so each poll has to read the text again.
QString readFile(const QString &path)
{
    return testsupport::readTextFile(path);
}

using Program = testsupport::ScriptedProgram;

// Asks the station's tables from the test's side, so a check sees what the programs really wrote
// and not what their windows or logs claim. Named parameters such as :PAN are bound from `p`.
QVariant scalar(WsEnv &env, const QString &sql, const QVariantMap &p = {})
{
    return env.station.vesk()->scalar(sql, p);
}

// Runs a maintenance command of station-folder in the environment `env`.
void runStationFolder(const QProcessEnvironment &env, const QStringList &args)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(testsupport::program(QStringLiteral("station-folder")), args);
    // ASSERT macros need a function returning void, and a failure here leaves this helper only;
    // the calling test goes on with its next line.
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
}

// Lists the alias names that the configuration file holds. Tests call it after the workstation has
// ended, to prove that its own alias WorkStDB was not left behind for the next start.
QStringList persistentAliases(const WsEnv &env)
{
    QSettings ini(env.configDir() + QStringLiteral("/engine.ini"), QSettings::IniFormat);
    ini.beginGroup(QStringLiteral("Aliases"));
    return ini.childKeys();
}

} // namespace

// Both builds are started in turn as a second copy in the environment of the running first one.
// Each must refuse with a box and end by itself with code 1, and the first copy must survive both
// attempts.
TEST(WorkstationProcess, OneWorkstationPerComputerWhicheverBuild)
{
    WsEnv env;
    // The station's own row stands in for a running server, so the first copy stays up.
    wstest::insertServerRow(env.station, sys::Clock::now());
    // The child process shares no memory with the test, so the alias has to be in place before the
    // program is started.
    db::Session::instance().addAlias(QStringLiteral("TraficDB"), env.station.veskFolder(), true);
    Program first(QStringLiteral("WorkStation"), env.processEnvironment(),
                  QStringLiteral("choose Локальный режим\nauto-ok\n"), env.configDir());
    ASSERT_TRUE(first.proc.waitForStarted(10000));
    // The registry row shows that the first copy has got through its start. Launching the second
    // copy earlier would make it a race which of the two is refused.
    ASSERT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select count(*) from HandlerList where Handler = 1")).toInt() == 1;
    })) << first.dialogLog().toStdString();
    for (const char *name : {"WorkStation", "Sorvane"}) {
        SCOPED_TRACE(name);
        // The script has no answer for the start dialog, because the refusal must come before that
        // dialog; auto-ok only dismisses the refusal's box.
        Program second(QString::fromLatin1(name), env.processEnvironment(), QStringLiteral("auto-ok\n"),
                       env.configDir());
        ASSERT_TRUE(second.proc.waitForFinished(30000));
        EXPECT_EQ(second.proc.exitCode(), 1);
        // A log line is the box's caption, a tab and its text. Checking the start of the log, not
        // just any place in it, proves that the refusal was the first box shown.
        EXPECT_TRUE(second.dialogLog().startsWith(QStringLiteral(
            "Ошибка: Повторный запуск приложения\tПриложение \"Рабочая станция\" уже загружено !")))
            << second.dialogLog().toStdString();
    }
    EXPECT_EQ(first.proc.state(), QProcess::Running);
}

TEST(WorkstationProcess, AComputerNameOverFourCharactersIsToldAtStartAndTheStartGoesOn)
{
    WsEnv env;
    // Eight characters against the limit of four named in the message. The row looked for below
    // carries the full name, so the test also shows that the name is registered uncut.
    env.setComputerName(QStringLiteral("DISPATCH"));
    wstest::insertServerRow(env.station, sys::Clock::now());
    db::Session::instance().addAlias(QStringLiteral("TraficDB"), env.station.veskFolder(), true);
    Program ws(QStringLiteral("WorkStation"), env.processEnvironment(),
               QStringLiteral("choose Локальный режим\nauto-ok\n"), env.configDir());
    ASSERT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select count(*) from HandlerList where Handler = 1 and "
                                          "WorkStation = 'DISPATCH'"))
                   .toInt() == 1;
    })) << ws.dialogLog().toStdString();
    const QString log = ws.dialogLog();
    // The warning has to open the log, ahead of the entry of the start dialog which the script
    // answers.
    EXPECT_TRUE(
        log.startsWith(QStringLiteral("Запуск приложения\tИмя компьютера \"DISPATCH\" длиннее 4 символов")))
        << log.toStdString();
    EXPECT_FALSE(ws.proc.waitForFinished(500)) << "the workstation ended";
}

TEST(WorkstationProcess, StartedWhileTheServerIsStoppedItSaysWhyStampsItsRowAndFails)
{
    WsEnv env;
    // The row a stopped server leaves: its end time stamped. The workstation's row of an earlier
    // run is reused.
    wstest::insertServerRow(env.station, sys::Clock::now().addSecs(-600), true);
    db::Session::instance().addAlias(QStringLiteral("TraficDB"), env.station.veskFolder(), true);
    // Both builds run one after the other on the same tables, so the second turn also meets the
    // row which the first turn stamped.
    for (const char *name : {"WorkStation", "Sorvane"}) {
        SCOPED_TRACE(name);
        Program ws(QString::fromLatin1(name), env.processEnvironment(),
                   QStringLiteral("choose Локальный режим\nauto-ok\n"), env.configDir());
        ASSERT_TRUE(ws.proc.waitForFinished(30000)) << "the workstation keeps waiting";
        // Checked before the code, because an exit code means something only after a normal exit;
        // a crash must not pass as the expected failure.
        EXPECT_EQ(ws.proc.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(ws.proc.exitCode(), 1);
        EXPECT_TRUE(ws.dialogLog().contains(
            QStringLiteral("Завершение работы\tПриложение \"Сервер извещений\" не выполняется.\n")))
            << ws.dialogLog().toStdString();
        // ApplName is the program's name with the computer's name added, DSP1 unless a test sets
        // another. Each turn therefore finds its own row, first WorkStation_DSP1 and then
        // Sorvane_DSP1, and not the one of the other build.
        EXPECT_EQ(scalar(env,
                         QStringLiteral("select count(*) from HandlerList where Handler = 1 and "
                                        "ApplName = :PAN and EndAppl is not null"),
                         {{QStringLiteral("PAN"), QString::fromLatin1(name) + QStringLiteral("_DSP1")}})
                      .toInt(),
                  1);
    }
    // Checked once after both turns: a row with no end time would make an ended workstation look
    // as if it were still running.
    EXPECT_EQ(scalar(env, QStringLiteral("select count(*) from HandlerList where Handler = 1 and "
                                         "EndAppl is null"))
                  .toInt(),
              0);
}

TEST(WorkstationProcess, AlarmOfTheServerIsShownWithItsSoundAndSigtermEndsInOrder)
{
    WsEnv env;
    wstest::insertServerRow(env.station, sys::Clock::now());
    db::Session::instance().addAlias(QStringLiteral("TraficDB"), env.station.veskFolder(), true);
    Program ws(QStringLiteral("Sorvane"), env.processEnvironment(),
               QStringLiteral("choose Локальный режим\nauto-ok\n"), env.configDir());
    // The filter on ApplName shows that the row belongs to the Sorvane build. The notification
    // below is an update of this row, so it would change nothing if it were sent before the
    // registration.
    ASSERT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select count(*) from HandlerList where Handler = 1 and "
                                          "ApplName = 'Sorvane_DSP1'"))
                   .toInt() == 1;
    })) << ws.dialogLog().toStdString();
    // What the server does with an alarm: the pending row and the event flag of the registry row.
    env.station.vesk()->exec(QStringLiteral("insert into ObjList (ID, Name) values (1, 'Склад')"));
    // The pending row goes in before the event flag is raised. The workstation polls on its own
    // timer, so with the flag first it could take the notification while there was still no alarm
    // to show.
    env.station.vesk()->exec(
        QStringLiteral("insert into ObjCombo (Prior, ObjRef, TypeEvent, NewAlarm) values (501, 1, 1, 1)"));
    env.station.vesk()->exec(QStringLiteral("update HandlerList set Event = 1, TypeEvent = 1, ObjRef = 1 "
                                            "where Handler = 1"));
    // The workstation sets Event back to 0 when it takes a notification, so the zero is the sign
    // that its poll ran after the update above.
    EXPECT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select Event from HandlerList where Handler = 1")).toInt() == 0;
    })) << "the poll did not take the notification";
    // Sounds go to a log, so the test can check them by file name. The tab and the line end around
    // the name make it match as a whole field.
    EXPECT_TRUE(waitFor([&] { return ws.soundLog().contains(QStringLiteral("\tAlarm.wav\n")); }, 20000))
        << "no alarm sound";
    EXPECT_TRUE(QFileInfo::exists(env.station.root() + QStringLiteral("/logs"))) << "the logs folder";

    ::kill(pid_t(ws.proc.processId()), SIGTERM);
    ASSERT_TRUE(ws.proc.waitForFinished(20000));
    // A process killed by SIGTERM itself would be reported as a crash exit. A normal exit with
    // code 0 shows that the program caught the signal and closed in its usual order.
    EXPECT_EQ(ws.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ws.proc.exitCode(), 0);
    EXPECT_FALSE(ws.dialogLog().contains(QStringLiteral("Завершить работу программы ?")));
    // The closing time in the station's journal is written during an orderly end, so this row
    // shows that the shutdown got as far as the tables.
    EXPECT_EQ(scalar(env, QStringLiteral("select count(*) from StationWS1 where Station = 'Sorvane_DSP1' and "
                                         "DateTimeOff is not null"))
                  .toInt(),
              1);
    EXPECT_FALSE(persistentAliases(env).contains(QStringLiteral("WorkStDB")));
}

TEST(WorkstationProcess, BesideTheRealServerItEndsWhenTheServerEnds)
{
    WsEnv env;
    // With true the server comes up without asking for its start mode, so its script needs only
    // auto-ok. Tests that pass false must add a choose line to that script.
    env.configureServer(true);
    Program server(QStringLiteral("Halvorne"), env.processEnvironment(), QStringLiteral("auto-ok\n"),
                   env.configDir());
    // The workstation may start only after the server's row, Handler = 0, is there; without a
    // running server it would end at once with code 1.
    ASSERT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select count(*) from HandlerList where Handler = 0")).toInt() == 1;
    })) << server.dialogLog().toStdString();
    Program ws(QStringLiteral("WorkStation"), env.processEnvironment(),
               QStringLiteral("choose Локальный режим\nauto-ok\n"), env.configDir());
    ASSERT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select count(*) from HandlerList where Handler = 1")).toInt() == 1;
    })) << ws.dialogLog().toStdString();
    ::kill(pid_t(server.proc.processId()), SIGTERM);
    ASSERT_TRUE(server.proc.waitForFinished(30000));
    // No signal is sent to the workstation. It must notice the server's end by itself, and this
    // counts as a normal end with code 0, unlike a start beside a stopped server, which gives 1.
    ASSERT_TRUE(ws.proc.waitForFinished(30000)) << "the workstation did not follow the server";
    EXPECT_EQ(ws.proc.exitCode(), 0);
    EXPECT_FALSE(ws.dialogLog().contains(QStringLiteral("Завершить работу программы ?")));
    EXPECT_EQ(
        scalar(env, QStringLiteral("select count(*) from StationWS1 where DateTimeOff is not null")).toInt(),
        1);
    EXPECT_FALSE(persistentAliases(env).contains(QStringLiteral("WorkStDB")));
}

TEST(WorkstationProcess, NetworkModeFindsTheServerOfAnotherComputer)
{
    // Two computers: the server's configuration and program folder, and the workstation's.
    WsEnv server;
    server.configureServer(true);
    server.setComputerName(QStringLiteral("SRV1"));
    // The workstation sends its keep-alives while the supervision switch is on.
    server.station.vesk()->exec(QStringLiteral("update Password set CheckFQ = 1"));
    // A second environment with its own configuration, registry and station folder. Nothing in it
    // leads to the server's tables, so the workstation can reach them only through the server's
    // answer.
    WsEnv ws;
    ws.setComputerName(QStringLiteral("DSP2"));
    // The UPS line on a pseudo-terminal: the port opens, so the show raises no box about it.
    serialtest::PtyPair upsLine;
    ws.setDevicePort(QString::fromLatin1(::ws::UpsPortValue), WsEnv::kUpsCom, upsLine.slavePath());
    {
        sys::Registry reg(ws.registryFile());
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Network"), true);
        // The question has to go to the port of the server's environment, so that number is
        // written into the workstation's registry, not the one of its own environment.
        reg.writeInteger(QStringLiteral("ServicePort"), server.servicePort);
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Servers"), true);
        reg.writeString(QStringLiteral("TS01"), QStringLiteral("127.0.0.1"));
        // Of the seven names TS00 to TS06 only TS01 points at the address where the server
        // answers. The rest go to another loopback address, so the search must cope with servers
        // that stay silent.
        for (const char *silent : {"TS00", "TS02", "TS03", "TS04", "TS05", "TS06"})
            reg.writeString(QString::fromLatin1(silent), QStringLiteral("127.0.0.2"));
    }
    Program halvorne(QStringLiteral("Halvorne"), server.processEnvironment(), QStringLiteral("auto-ok\n"),
                     server.configDir());
    ASSERT_TRUE(waitFor([&] {
        return scalar(server, QStringLiteral("select count(*) from HandlerList where Handler = 0")).toInt() ==
               1;
    }));
    Program dsp(QStringLiteral("WorkStation"), ws.processEnvironment(),
                QStringLiteral("choose Сетевой режим\nauto-ok\n"), ws.configDir());
    // The row is looked for in the server's station, not in the workstation's own, which proves
    // that DSP2 opened the tables of the other computer.
    ASSERT_TRUE(waitFor([&] {
        return scalar(server, QStringLiteral("select count(*) from HandlerList where Handler = 1 and "
                                             "WorkStation = 'DSP2'"))
                   .toInt() == 1;
    })) << dsp.dialogLog().toStdString();
    // The keep-alive reaches the server: it stamps the workstation's alive time.
    const QDateTime first =
        scalar(server, QStringLiteral("select ALive from HandlerList where WorkStation = 'DSP2'"))
            .toDateTime();
    // The first time is read after the registration, so only a later stamp makes the comparison
    // true; the value written at registration is not enough.
    EXPECT_TRUE(waitFor([&] {
        return scalar(server, QStringLiteral("select ALive from HandlerList where WorkStation = 'DSP2'"))
                   .toDateTime() > first;
    })) << "no keep-alive stamped";
    // The workstation's engine configuration points at the announced root.
    QSettings ini(ws.configDir() + QStringLiteral("/engine.ini"), QSettings::IniFormat);
    // QSettings reads this as the key NET DIR in the group PARADOX. The closing slash belongs to
    // the root as the server announces it and must be kept.
    EXPECT_EQ(ini.value(QStringLiteral("PARADOX/NET DIR")).toString(),
              server.station.root() + QStringLiteral("/"));
    // The start dialog was answered by the script, and no box was raised but the registration, which
    // the script leaves open.
    EXPECT_EQ(dsp.dialogLog(),
              QStringLiteral("Запуск \"АРМ диспетчера Orvel\"\tЛокальный режим | Сетевой режим\n"
                             "Регистрация\tРегистрация оператора\n"))
        << dsp.dialogLog().toStdString();
}

// The station as a dispatcher meets it: the server started in local mode by its start dialog (no
// automatic handling) with the demo object and its receiver line on a pseudo-terminal, and
// WorkStation on its own program folder, running on its own timers. A UI script inside the
// workstation writes what its window shows every 40 ms.
TEST(WorkstationProcess, AlarmFromTheReceiverLineReachesTheGridWithSoundAndColour)
{
    using receivertest::pulseLine;
    using receivertest::withDC4;
    WsEnv env;
    env.configureServer(false);
    const QProcessEnvironment base = env.processEnvironment();
    // The demo object comes first: the arming event inserted below refers to it as ObjRef 1 and
    // uses its account 1234.
    runStationFolder(base, {QStringLiteral("--demo-object"), env.station.root()});
    const QString wsFolder = env.configDir() + QStringLiteral("/ws");
    runStationFolder(base, {QStringLiteral("--workstation"), wsFolder});
    // An arming event of the demo panel beside its alarm.
    env.station.vesk()->exec(QStringLiteral(
        "insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Alarm, Name, "
        "Prior) values (1, '1234', '40', 4, 1, 1, 0, 'Взятие', 5)"));
    env.station.localNet()->exec(
        QStringLiteral("update ComDB set ComNumber = 5, Enabled = 1, Period = 80, RemTime = 0, Baud = 9600, "
                       "DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'SG'"));
    receivertest::ReceiverPty line;
    ASSERT_TRUE(line.ok());

    QProcessEnvironment serverEnv = base;
    // The number in STATION_COM5 must match ComNumber = 5 set in ComDB above; together they lead
    // the server's receiver line to this pseudo-terminal.
    serverEnv.insert(QStringLiteral("STATION_COM5"), line.slavePath());
    Program server(QStringLiteral("Halvorne"), serverEnv, QStringLiteral("choose Локальный режим\nauto-ok\n"),
                   env.configDir());
    ASSERT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select count(*) from HandlerList where Handler = 0")).toInt() == 1;
    })) << server.dialogLog().toStdString();
    ASSERT_TRUE(line.waitUntilServed()) << server.dialogLog().toStdString();
    // The server's heartbeat moves every second.
    const QDateTime firstBeat =
        scalar(env, QStringLiteral("select ALive from HandlerList where Handler = 0")).toDateTime();
    EXPECT_TRUE(waitFor(
        [&] {
            return scalar(env, QStringLiteral("select ALive from HandlerList where Handler = 0"))
                       .toDateTime() > firstBeat;
        },
        10000))
        << "no heartbeat of the server";

    const QString shown = env.configDir() + QStringLiteral("/shown");
    QDir().mkpath(shown);
    QStringList steps;
    // The waits alone add up to 1500 times 40 ms, which is 60 s, so the window is still being
    // dumped while the test goes through its steps. Each round rewrites the same three files,
    // which therefore hold the latest state.
    for (int i = 0; i < 1500; ++i)
        steps << QStringLiteral("wait 40") << QStringLiteral("dump ObjGrid %1/grid.txt").arg(shown)
              << QStringLiteral("colour FolderBar %1/bar.txt").arg(shown)
              << QStringLiteral("dump ArmedStatusBarPanel0 %1/armed.txt").arg(shown);
    QFile ui(shown + QStringLiteral("/watch.ui"));
    ASSERT_TRUE(ui.open(QIODevice::WriteOnly));
    ui.write(steps.join(QLatin1Char('\n')).toUtf8());
    ui.close();
    QProcessEnvironment wsEnv = base;
    // Set only in the workstation's copy of the environment, so the server keeps running on the
    // base one.
    wsEnv.insert(QStringLiteral("STATION_HOME"), wsFolder);
    wsEnv.insert(QStringLiteral("STATION_UI_SCRIPT"), ui.fileName());
    Program ws(QStringLiteral("WorkStation"), wsEnv, QStringLiteral("choose Локальный режим\nauto-ok\n"),
               env.configDir());
    ASSERT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select count(*) from HandlerList where Handler = 1")).toInt() == 1;
    })) << ws.dialogLog().toStdString();
    // The colour is the second dump of a round, so once bar.txt exists the script is running and
    // the grid has been dumped at least once. Only then is the alarm sent.
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(shown + QStringLiteral("/bar.txt")); }));

    // The alarm of the demo panel.
    ASSERT_EQ(line.exchange(withDC4(pulseLine("1234", 'E', '1', "13")), 1),
              QByteArray(1, receivertest::kACK));
    QElapsedTimer pending;
    ASSERT_TRUE(waitFor([&] {
        return scalar(env, QStringLiteral("select count(*) from ObjCombo where ObjRef = 1")).toInt() == 1;
    })) << server.dialogLog().toStdString();
    // Started when the pending row is seen, so the time the server needs for the line does not
    // count against the workstation.
    pending.start();
    // One poll period (577 ms) plus a margin of 1000 ms for the 40-ms window dumps, the 50-ms polls
    // of this test and a sanitizer build on a shared machine.
    constexpr int kPollMs = 577, kMarginMs = 1000;
    ASSERT_TRUE(waitFor(
        [&] { return readFile(shown + QStringLiteral("/grid.txt")).contains(QStringLiteral("Демо-объект")); },
        10000))
        << ws.dialogLog().right(2000).toStdString();
    // The wait above allows 10 s, so an alarm that never comes and one that comes late fail with
    // different messages. The bound here is 577 + 1000 = 1577 ms.
    EXPECT_LE(pending.elapsed(), kPollMs + kMarginMs) << "the alarm reached the grid late";
    EXPECT_EQ(scalar(env, QStringLiteral("select Event from HandlerList where Handler = 1")).toInt(), 0)
        << "the notification was not taken";
    // The next sound tick (every 5 s) plays the alarm and colours the status bar.
    EXPECT_TRUE(waitFor([&] { return ws.soundLog().contains(QStringLiteral("\tAlarm.wav\n")); }, 12000))
        << "no alarm sound";
    // The file must hold exactly the name of the default alarm colour, since this environment sets
    // no other.
    EXPECT_TRUE(waitFor(
        [&] { return readFile(shown + QStringLiteral("/bar.txt")) == ws::Settings{}.AlarmColor.name(); },
        12000))
        << readFile(shown + QStringLiteral("/bar.txt")).toStdString();

    // The arming of the same panel: the status line names the object.
    ASSERT_EQ(line.exchange(withDC4(pulseLine("1234", 'E', '1', "40")), 1),
              QByteArray(1, receivertest::kACK));
    // Only the beginning is compared: the object's number 1, its name and the fixed words. What
    // follows them in the panel is left open.
    EXPECT_TRUE(waitFor(
        [&] {
            return readFile(shown + QStringLiteral("/armed.txt"))
                .startsWith(QStringLiteral("1-Демо-объект установлен под охрану "));
        },
        10000))
        << readFile(shown + QStringLiteral("/armed.txt")).toStdString();

    // The server ends: the workstation follows without the question, writes its stop row and
    // deletes its aliases.
    ::kill(pid_t(server.proc.processId()), SIGTERM);
    ASSERT_TRUE(server.proc.waitForFinished(60000));
    ASSERT_TRUE(ws.proc.waitForFinished(30000)) << "the workstation did not follow the server";
    EXPECT_EQ(ws.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ws.proc.exitCode(), 0);
    EXPECT_FALSE(ws.dialogLog().contains(QStringLiteral("Завершить работу программы ?")));
    EXPECT_EQ(scalar(env, QStringLiteral("select count(*) from StationWS1 where Station = 'WorkStation_DSP1' "
                                         "and DateTimeOff is not null"))
                  .toInt(),
              1);
    EXPECT_FALSE(persistentAliases(env).contains(QStringLiteral("WorkStDB")));
}

// A network workstation with the supervision switch on samples its UPS line; a pseudo-terminal has
// no DSR, so the line reads low and the workstation requests "73" once. The real server executes
// the request: the registration journal's row names this workstation as its receiver.
TEST(WorkstationProcess, AUpsChangeOfANetworkWorkstationReachesTheServersJournal)
{
    WsEnv server;
    server.configureServer(true);
    server.setComputerName(QStringLiteral("SRV1"));
    // The request names no panel: the server journals it with its option for unrecognised events.
    server.station.vesk()->exec(QStringLiteral("update Password set CheckFQ = 1, ShortPeriod = 1"));
    WsEnv ws;
    // A name that no other test uses; the journal query below selects by it, so a row counts only
    // if this workstation was its source.
    ws.setComputerName(QStringLiteral("UP3"));
    serialtest::PtyPair upsLine;
    ws.setDevicePort(QString::fromLatin1(::ws::UpsPortValue), WsEnv::kUpsCom, upsLine.slavePath());
    {
        sys::Registry reg(ws.registryFile());
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Network"), true);
        reg.writeInteger(QStringLiteral("ServicePort"), server.servicePort);
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Servers"), true);
        reg.writeString(QStringLiteral("TS01"), QStringLiteral("127.0.0.1"));
        for (const char *silent : {"TS00", "TS02", "TS03", "TS04", "TS05", "TS06"})
            reg.writeString(QString::fromLatin1(silent), QStringLiteral("127.0.0.2"));
    }
    Program halvorne(QStringLiteral("Halvorne"), server.processEnvironment(), QStringLiteral("auto-ok\n"),
                     server.configDir());
    ASSERT_TRUE(waitFor([&] {
        return scalar(server, QStringLiteral("select count(*) from HandlerList where Handler = 0")).toInt() ==
               1;
    }));
    Program dsp(QStringLiteral("WorkStation"), ws.processEnvironment(),
                QStringLiteral("choose Сетевой режим\nauto-ok\n"), ws.configDir());
    const QString journal =
        QStringLiteral("select count(*) from Events where RcvNumber = 'UP3' and Event = '73'");
    // The wait accepts one row or more. If the request came twice, the wait would still end at
    // once and the exact count below would report it, instead of the test running into the
    // deadline.
    ASSERT_TRUE(waitFor([&] { return scalar(server, journal).toInt() >= 1; }, 60000))
        << dsp.dialogLog().toStdString();
    // Executed and deleted by the server's request loop; requested once.
    EXPECT_TRUE(waitFor(
        [&] { return scalar(server, QStringLiteral("select count(*) from QueryList")).toInt() == 0; }));
    // Counted only after the request list is empty: a second request still waiting there would
    // otherwise be missed.
    EXPECT_EQ(scalar(server, journal).toInt(), 1);
    // The state of the line does not change during the test, so no event but the single 73 may be
    // journalled for it.
    EXPECT_EQ(scalar(server, QStringLiteral("select count(*) from Events where Event = '83'")).toInt(), 0);
    EXPECT_FALSE(dsp.dialogLog().contains(QStringLiteral("Отключен контроль")))
        << dsp.dialogLog().toStdString();
}
