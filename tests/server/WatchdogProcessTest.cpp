// The real server with the workstation watchdog on and no workstation: it raises "ARM!", shows the
// emergency box and ends a minute after its show, and its heartbeat beats every second meanwhile,
// also while reception is stopped by unhandled events over MaxRE.
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "support/Poll.h"

#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/sys/Registry.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <set>

using namespace receivertest;
using testsupport::ServerEnv;
using testsupport::ServerProcess;

TEST(WatchdogProcess, WithoutAWorkstationItStopsAMinuteAfterItsShowAndBeatsMeanwhileOverMaxRE)
{
    // Local mode by the start dialog (no automatic handling), so an alarm waits in the unhandled
    // events; the table already holds more than the limit.
    ServerEnv env(false);
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    testsupport::SetReceiverPort(env, "SG", 5, 600);
    auto vesk = env.station.vesk();
    vesk->exec(QStringLiteral("update Password set CheckFQ = 1, MaxRE = 1024"));
    testsupport::AddAlarmObject(env);
    vesk->exec(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 1030) "
                              "insert into RE (ObjRef, TypeEventRef, Phase, DateEvent, Priority) "
                              "select 1, 1, 1, :PD, 5 from n"),
               {{QStringLiteral("PD"), db::isoDateTime(QDateTime::currentDateTime().addSecs(-3600))}});
    {
        sys::Registry reg(env.registryFile());
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\WaitARM"), true);
        reg.writeString(QStringLiteral("WaitARM"), QStringLiteral("1"));
    }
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
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            return vesk->scalar(QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                       .toInt() == 1;
        },
        90000));
    QElapsedTimer sinceShow;
    sinceShow.start();

    // An alarm over the limit stops reception.
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG";
    EXPECT_EQ(sg.exchange(withDC4(pulseLine("1234", 'E', '1', "13")), 1), QByteArray(1, kACK));
    ASSERT_TRUE(testsupport::pollUntil([&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) &&
               QString::fromUtf8(f.readAll()).contains(QStringLiteral("Прием извещений остановлен"));
    })) << "reception was not stopped by the limit";

    // The heartbeat goes on every second: ten seconds give about ten stamps, no gap over two.
    std::set<QString> beats;
    QElapsedTimer watch;
    watch.start();
    QString last;
    QElapsedTimer sinceChange;
    sinceChange.start();
    qint64 longestGap = 0;
    while (watch.elapsed() < 10000) {
        const QString alive =
            vesk->scalar(QStringLiteral("select ALive from HandlerList where Handler = 0")).toString();
        if (alive != last) {
            if (!last.isEmpty())
                longestGap = std::max(longestGap, sinceChange.elapsed());
            last = alive;
            sinceChange.restart();
            beats.insert(alive);
        }
        QThread::msleep(100);
    }
    EXPECT_GE(beats.size(), 7u) << "the heartbeat stood still while reception was stopped";
    EXPECT_LE(longestGap, 2500);

    // A minute after the show: "ARM!", the box, the end.
    ASSERT_TRUE(server.proc.waitForFinished(int(std::max<qint64>(1000, 110000 - sinceShow.elapsed()))))
        << "the server still runs " << sinceShow.elapsed() << " ms after its show";
    const qint64 ended = sinceShow.elapsed();
    EXPECT_GE(ended, 55000) << "stopped before the watchdog's first run";
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.proc.exitCode(), 5);
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from Unknown where Event = 'ARM!'")).toInt(), 1);
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString dialogs = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(dialogs.contains(QStringLiteral(
        "Аварийное завершение работы\tНет активных приложений \"АРМ диспетчера\"! Приложение \"Сервер "
        "извещений\" остановлено.")))
        << dialogs.toStdString();
    // The stop skips the shut-down steps: no question, no end time in the start row.
    EXPECT_FALSE(dialogs.contains(QStringLiteral("Завершить работу программы ?")));
}
