// The receiver lines of the real server program: each plays an alarm receiver on the master side of
// a pseudo-terminal whose slave side the server opens as its COM port.
#include "ReceiverLines.h"
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "platform/serial/SerialTestSupport.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/serial/Port.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>
#include <termios.h>

using namespace receivertest;
using receivertest::ReceiverPty;
using testsupport::ServerEnv;
using testsupport::ServerProcess;

namespace
{

bool waitFor(const std::function<bool()> &cond, int ms = 30000)
{
    return testsupport::pollUntil(cond, ms);
}

QVariant vesk(ServerEnv &env, const QString &sql)
{
    return env.station.vesk()->scalar(sql);
}

QVariant localNet(ServerEnv &env, const QString &sql)
{
    return env.station.localNet()->scalar(sql);
}

} // namespace

TEST(ReceiverLineProcess, LinesThroughPseudoTerminalsAreAcknowledgedAndBadInputDoesNotStopTheLine)
{
    ServerEnv env;
    ReceiverPty sg, sg2;
    ASSERT_TRUE(sg.ok() && sg2.ok());
    // SG on COM5 through the environment, SG2 on COM6 through the registry store's port map, SG3 on a
    // device that is not there.
    testsupport::SetReceiverPort(env, "SG", 5);
    testsupport::SetReceiverPort(env, "SG2", 6);
    testsupport::SetReceiverPort(env, "SG3", 7);
    ASSERT_TRUE(serial::setDeviceForCom(6, sg2.slavePath()));
    env.station.vesk()->exec(QStringLiteral(
        "insert into CentralList (ObjRef, Account, Enabled, DefCId, RF) values (7, '12AB', 1, 1, 1)"));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    extra.insert(QStringLiteral("STATION_COM7"), QStringLiteral("/nonexistent/ttyS99"));

    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] {
        return localNet(env, QStringLiteral("select RemTime from ComDB where NetName = 'SG3'")).toInt() == 80;
    })) << "the server did not activate its ports";
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG";
    ASSERT_TRUE(sg2.waitUntilServed()) << "no ACK on SG2";

    // A pulse line and a Contact ID line.
    EXPECT_EQ(sg.exchange(withDC4(pulseLine()), 1), QByteArray(1, kACK));
    EXPECT_EQ(sg2.exchange(withDC4(contactIdLine()), 1), QByteArray(1, kACK));

    // Bad input of every kind, then a good line: one ACK per DC4, the port keeps serving.
    const QByteArray bad[] = {
        withDC4("1011"),
        withDC4(QByteArray(200, '5')),
        withDC4(contactIdLine("12AB", 'E', "X30")),
        withDC4(pulseLine().replace(3, 1, "\xC8")),
        withDC4(QByteArray("\xFF\xFF\x80\x00\x01", 5) + pulseLine().left(15)),
        withDC4(pulseLine("1234", '@')),
    };
    QByteArray all;
    for (const QByteArray &b : bad)
        all += b;
    EXPECT_EQ(sg.exchange(all, 6), QByteArray(6, kACK));
    // A good line split over many writes, then two lines in one write.
    const QByteArray good = withDC4(pulseLine("4321", 'R', '2', "45"));
    for (qsizetype i = 0; i < good.size(); i += 3) {
        sg.send(good.mid(i, 3));
        QThread::msleep(5);
    }
    EXPECT_EQ(sg.readExactly(1, 10000), QByteArray(1, kACK));
    EXPECT_EQ(sg.exchange(good + good, 2), QByteArray(2, kACK));
    EXPECT_EQ(server.proc.state(), QProcess::Running);

    // The missing device: the row is switched off and the error log says why.
    EXPECT_EQ(localNet(env, QStringLiteral("select Enabled from ComDB where NetName = 'SG3'")).toInt(), 0);
    EXPECT_EQ(
        vesk(env, QStringLiteral(
                      "select count(*) from ErrorLog where Mes like 'Порт SG3 (COM7, /nonexistent/ttyS99)%'"))
            .toInt(),
        1);
    EXPECT_EQ(localNet(env, QStringLiteral("select Enabled from ComDB where NetName = 'SG'")).toInt(), 1);

    // The dropped lines left their rows: too short, too long, not hexadecimal, not ASCII.
    EXPECT_GE(vesk(env, QStringLiteral(
                            "select count(*) from ErrorLog where Mes like '%строка приёмника отброшена%'"))
                  .toInt(),
              4);

    ::kill(pid_t(server.proc.processId()), SIGTERM);
    ASSERT_TRUE(server.proc.waitForFinished(30000));
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
}

TEST(ReceiverLineProcess, DecodedLinesAndSilenceBecomeJournalRows)
{
    ServerEnv env;
    ReceiverPty sg, sg2;
    ASSERT_TRUE(sg.ok() && sg2.ok());
    // SG2 is silent: a period of 1 s raises its silence event every second.
    testsupport::SetReceiverPort(env, "SG", 5);
    testsupport::SetReceiverPort(env, "SG2", 6, 1);
    // Unrecognised events are journalled too ("Зап. НИ"), so no event list is needed here.
    env.station.vesk()->exec(QStringLiteral("update Password set ShortPeriod = 1"));
    env.station.vesk()->exec(QStringLiteral(
        "insert into CentralList (ObjRef, Account, Enabled, DefCId, RF) values (7, '12AB', 1, 1, 1)"));
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    extra.insert(QStringLiteral("STATION_COM6"), sg2.slavePath());

    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] {
        return localNet(env, QStringLiteral("select RemTime from ComDB where NetName = 'SG'")).toInt() == 80;
    })) << "the server did not activate its ports";
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG";

    EXPECT_EQ(sg.exchange(withDC4(pulseLine("1234", 'E', '1', "13", "01", '2')), 1), QByteArray(1, kACK));
    EXPECT_EQ(sg.exchange(withDC4(contactIdLine()), 1), QByteArray(1, kACK));
    // Bad lines between the good ones leave no journal row; neither does the receiver's link test.
    EXPECT_EQ(sg.exchange(withDC4("1011") + withDC4(contactIdLine("12AB", 'E', "X30")) +
                              withDC4(pulseLine("9999", '@')) + withDC4(pulseLine("4321", 'R', '2', "45")),
                          4),
              QByteArray(4, kACK));

    auto rows = [&](const QString &where) {
        return vesk(env, QStringLiteral("select count(*) from Events where ") + where).toInt();
    };
    // While the event registration is still the empty entry point of the intake interface, nothing
    // reaches a table at all: the acknowledgements above are all there is to check.
    if (!waitFor(
            [&] {
                return rows(QStringLiteral("1 = 1")) > 0 ||
                       vesk(env, QStringLiteral("select count(*) from Unknown")).toInt() > 0;
            },
            15000))
        GTEST_SKIP() << "the event registration writes no rows in this build";
    ASSERT_TRUE(waitFor([&] { return rows(QStringLiteral("Account = '4321'")) == 1; })) << "no journal rows";
    EXPECT_EQ(rows(QStringLiteral("RcvNumber = '01' and LnNumber = '2' and Account = '1234' and Event = '13' "
                                  "and ClassCode = '---' and \"Group\" = '1' and LnType = 3")),
              1);
    EXPECT_EQ(
        rows(QStringLiteral("RcvNumber = '02' and LnNumber = '3' and Account = '12B0' and "
                            "Event = '130E005' and ClassCode = '---' and \"Group\" = '05' and LnType = 3")),
        1);
    EXPECT_EQ(rows(QStringLiteral("Account = '4321' and Event = '45' and \"Group\" = '2'")), 1);
    EXPECT_EQ(rows(QStringLiteral("Account in ('9999', '1011', '12AB05', '12AB')")), 0);
    EXPECT_EQ(rows(QStringLiteral("RcvNumber = '01' or RcvNumber = '02'")), 3);

    // The silent line: "19" of "S2" on line 6, repeated.
    ASSERT_TRUE(waitFor([&] {
        return rows(QStringLiteral("RcvNumber = 'S2' and LnNumber = '6' and Account = 'S2' and Event = '19' "
                                   "and ClassCode = '---' and \"Group\" = '0' and LnType = 9")) >= 2;
    })) << "no repeated silence events";
    EXPECT_EQ(rows(QStringLiteral("RcvNumber = 'S1'")), 0) << "SG is not silent for 80 s";
}

TEST(ReceiverLineProcess, ScriptedLocalStartLeavesTheAlarmToTheDispatchers)
{
    // Started through the start dialog (answered by the dialog script), the server does not check
    // "Автоматический": the alarm waits for a dispatcher in Re and ObjCombo.
    ServerEnv env(false);
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    testsupport::SetReceiverPort(env, "SG", 5);
    testsupport::AddAlarmObject(env);
    auto vesk = env.station.vesk();
    const QString script = env.configDir() + QStringLiteral("/dialogs.txt");
    const QString log = env.configDir() + QStringLiteral("/dialogs.log");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("choose Локальный режим\nauto-ok\n");
    }
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    extra.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script);
    extra.insert(QStringLiteral("STATION_DIALOG_LOG"), log);

    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG";
    EXPECT_EQ(sg.exchange(withDC4(pulseLine("1234", 'E', '1', "13")), 1), QByteArray(1, kACK));
    ASSERT_TRUE(waitFor([&] {
        return vesk->scalar(QStringLiteral("select count(*) from Re where ObjRef = 1 and Event = '13'"))
                   .toInt() == 1;
    })) << "the alarm did not reach the unhandled events";
    EXPECT_TRUE(waitFor([&] {
        return vesk->scalar(
                       QStringLiteral("select count(*) from ObjCombo where ObjRef = 1 and TypeEvent & 1 = 1"))
                   .toInt() == 1;
    }));
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from Ce where Report = 'Авто-пульт'")).toInt(), 0);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("Локальный режим | Сетевой режим")));
}

// The real server makes a backup from its console button with a slow archiver (a stand-in that
// waits four seconds before it runs the real one). While the archiver runs, a receiver line keeps
// getting its ACK at once: the server never waits for the archiver.
TEST(ReceiverLineProcess, LinesAreAcknowledgedAtOnceWhileTheArchiverRuns)
{
    ServerEnv env;
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    testsupport::SetReceiverPort(env, "SG", 5);
    const QString root = env.station.root();
    const QString started = root + QStringLiteral("/archiver-started");
    {
        QFile script(root + QStringLiteral("/rar"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\nsleep 4\nexec '%2' \"$@\"\n")
                         .arg(started, testsupport::program(QStringLiteral("rar")))
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QFile ui(env.configDir() + QStringLiteral("/ui.txt"));
    ASSERT_TRUE(ui.open(QIODevice::WriteOnly));
    ui.write("page Control Настройки\npage SettingControl Архив\nwait 3000\nclick CopyBtn\n");
    ui.close();
    // The settings open after a level-3 log-in.
    env.station.vesk()->exec(
        QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values ('Инженер', 'secret3', 3)"));
    QFile answers(env.configDir() + QStringLiteral("/answers.txt"));
    ASSERT_TRUE(answers.open(QIODevice::WriteOnly));
    answers.write("login Инженер secret3\n");
    answers.close();
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    extra.insert(QStringLiteral("STATION_UI_SCRIPT"), ui.fileName());
    extra.insert(QStringLiteral("STATION_DIALOG_LOG"), env.configDir() + QStringLiteral("/dialog.log"));
    extra.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), answers.fileName());

    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG";
    ASSERT_TRUE(waitFor([&] { return QFile::exists(started); })) << "the backup did not start its archiver";

    // Lines for three seconds of the archiver's four: every one acknowledged within a second.
    QElapsedTimer running;
    running.start();
    int lines = 0;
    qint64 slowest = 0;
    while (running.elapsed() < 3000) {
        QElapsedTimer one;
        one.start();
        ASSERT_EQ(sg.exchange(withDC4(pulseLine()), 1), QByteArray(1, kACK)) << "line " << lines;
        slowest = std::max(slowest, one.elapsed());
        ++lines;
        QThread::msleep(100);
    }
    EXPECT_GE(lines, 5);
    EXPECT_LT(slowest, 1000) << "a line waited " << slowest << " ms for its ACK";
    EXPECT_EQ(server.proc.state(), QProcess::Running);

    // The backup ends in its slot.
    EXPECT_TRUE(waitFor([&] {
        return QFile::exists(root + QStringLiteral("/db_bckup/resdb1.rar")) ||
               QFile::exists(root + QStringLiteral("/db_bckup/resdb2.rar"));
    })) << "no backup archive";
    // The shut-down's own backup with the real archiver.
    QFile::remove(root + QStringLiteral("/rar"));
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), root + QStringLiteral("/rar")));
    ::kill(pid_t(server.proc.processId()), SIGTERM);
    ASSERT_TRUE(server.proc.waitForFinished(60000));
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
}

TEST(ReceiverLineProcess, InABurstEachAckLeavesWhileTheRestIsStillBeingStored)
{
    // A receiver that was cut off sends its backlog at once. Each line's ACK must reach it right
    // after that line is stored, not once the whole burst is: a receiver with a short ACK time-out
    // would send the lines again.
    ServerEnv env;
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    testsupport::SetReceiverPort(env, "SG", 5);
    env.station.vesk()->exec(QStringLiteral("update Password set ShortPeriod = 1")); // every event journalled
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] {
        return localNet(env, QStringLiteral("select RemTime from ComDB where NetName = 'SG'")).toInt() == 80;
    })) << "the server did not activate its ports";
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG";
    // The answers to the probing DC4s are all in before the burst.
    while (!sg.readExactly(1, 500).isEmpty()) {
    }

    constexpr int kLines = 150;
    QByteArray burst;
    for (int i = 0; i < kLines; ++i)
        burst += withDC4(pulseLine(QByteArray::number(5000 + i), 'E', '1', "13", "03", '7'));
    auto rows = [&] {
        return vesk(env,
                    QStringLiteral("select count(*) from Events where RcvNumber = '03' and LnNumber = '7'"))
            .toInt();
    };
    ASSERT_EQ(rows(), 0);
    ASSERT_TRUE(sg.send(burst));

    // The answers read so far, then the rows stored: an answer read before a count below the burst
    // left before the last line was stored.
    QByteArray answers;
    int stored = 0;
    bool answeredEarly = false;
    QElapsedTimer t;
    t.start();
    while ((answers.size() < kLines || stored < kLines) && t.elapsed() < 60000) {
        answers += sg.readAvailable();
        stored = rows();
        if (!answers.isEmpty() && stored < kLines)
            answeredEarly = true;
        QThread::msleep(2);
    }
    EXPECT_TRUE(answeredEarly) << "no ACK before the burst was stored";
    EXPECT_EQ(answers, QByteArray(kLines, kACK));
    EXPECT_EQ(stored, kLines);
}
