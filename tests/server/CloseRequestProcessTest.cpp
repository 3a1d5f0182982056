// A dispatcher's close against the real server program: alarms arrive on a receiver line (a
// pseudo-terminal), the close request is placed in QueryList as a workstation places it, and the
// server's request loop executes it.
#include "ReceiverLines.h"
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "common/Requests.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <csignal>

using namespace receivertest;
using testsupport::ServerEnv;
using testsupport::ServerProcess;

TEST(CloseRequestProcess, AlarmsRegisteredAfterTheClickStayPendingAndNew)
{
    // Local start through the start dialog, without automatic handling: alarms wait for a dispatcher.
    ServerEnv env(false);
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    testsupport::SetReceiverPort(env, "SG", 5);
    testsupport::AddAlarmObject(env);
    auto vesk = env.station.vesk();
    const QString script = env.configDir() + QStringLiteral("/dialogs.txt");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("choose Локальный режим\nauto-ok\n");
    }
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    extra.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script);
    extra.insert(QStringLiteral("STATION_DIALOG_LOG"), env.configDir() + QStringLiteral("/dialogs.log"));

    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG";
    auto count = [&](const QString &sql) { return vesk->scalar(sql).toInt(); };
    auto alarm = [&] { return sg.exchange(withDC4(pulseLine("1234", 'E', '1', "13")), 1); };

    // The alarm the dispatcher sees.
    ASSERT_EQ(alarm(), QByteArray(1, kACK));
    ASSERT_TRUE(testsupport::pollUntil(
        [&] { return count(QStringLiteral("select count(*) from Re where ObjRef = 1")) == 1; }, 20000));
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            return count(QStringLiteral(
                       "select count(*) from ObjCombo where ObjRef = 1 and TypeEvent & 1")) == 1;
        },
        20000));

    // The click; two more alarms are registered before the request reaches the table (the ACK comes
    // only once an alarm is stored).
    const QDateTime click = QDateTime::currentDateTime();
    QThread::msleep(5);
    ASSERT_EQ(alarm(), QByteArray(1, kACK));
    ASSERT_EQ(alarm(), QByteArray(1, kACK));
    ASSERT_EQ(count(QStringLiteral("select count(*) from Re where ObjRef = 1")), 3);

    // "Сверка с ПЦН" as the workstation writes it: dated by the click.
    requests::Request r;
    r.objRef = 1;
    r.kind = 1;
    r.dateOper = click.addSecs(-10);
    r.dateUserEnd = click;
    r.users = QStringLiteral("Петров");
    r.userEnd = QStringLiteral("Петров");
    r.report = QStringLiteral("Сверка с ПЦН");
    r.ws = QStringLiteral("WS01");
    {
        db::Table queryList(vesk, QString::fromLatin1(requests::Table));
        queryList.open();
        requests::append(queryList, r);
    }
    // One more arrives while the request waits for the loop.
    ASSERT_EQ(alarm(), QByteArray(1, kACK));

    ASSERT_TRUE(testsupport::pollUntil(
        [&] { return count(QStringLiteral("select count(*) from QueryList")) == 0; }, 20000))
        << "the server did not execute the request";
    // Only the alarm from before the click was closed; every closed row happened before its close.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Ce where Report = 'Сверка с ПЦН'")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Ce where DateEvent > DateUserEnd")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Re where ObjRef = 1")), 3);
    EXPECT_EQ(
        vesk->scalar(QStringLiteral("select count(*) from Re where ObjRef = 1 and DateEvent <= :PClick"),
                     {{QStringLiteral("PClick"), db::isoDateTime(click)}})
            .toInt(),
        0);
    // The object still waits for a dispatcher, with a new alarm.
    EXPECT_EQ(count(QStringLiteral(
                  "select count(*) from ObjCombo where ObjRef = 1 and TypeEvent & 1 and NewAlarm = 1 and "
                  "PhaseAlarm = 0")),
              1);
    EXPECT_EQ(server.proc.state(), QProcess::Running);
}
