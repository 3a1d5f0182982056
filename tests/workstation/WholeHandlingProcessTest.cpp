// A whole handling through the real WorkStation driven by its UI script, beside the real server
// (local mode by its start dialog, no automatic handling) and its receiver line on a
// pseudo-terminal: F2 takes the alarm, "Передача" and the group from CallMNPopupMenu, "Прибытие"
// while another program holds the database's write lock with a notification waiting, the reason in
// its dialog, "Завершить"; then F2 and Ctrl+F9 on the next object, and a selection of the first
// object's handled events on the journal page.
#include "WsFixture.h"
#include "server/ReceiverPty.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"

#include "support/ScriptedProgram.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>

#include <gtest/gtest.h>

using wstest::WsEnv;

namespace
{

QString readFile(const QString &path)
{
    return testsupport::readTextFile(path);
}

void touch(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

using Program = testsupport::ScriptedProgram;

// Another program holding the write lock until told to let it go, then `seconds` more; the
// statement is committed right before the lock is taken.
class WriteLockHolder
{
public:
    WriteLockHolder(const WsEnv &env, int seconds, const QString &statement)
    {
        proc.setProcessEnvironment(env.processEnvironment());
        proc.start(QStringLiteral(SERVER_CHILD_PATH), {QStringLiteral("hold-until"), env.station.veskFolder(),
                                                       QString::number(seconds), statement});
    }
    void letGo()
    {
        proc.write("go\n");
        proc.waitForBytesWritten(5000);
    }
    ~WriteLockHolder()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    bool held() { return proc.waitForReadyRead(30000) && proc.readLine().trimmed() == QByteArray("HELD"); }
    bool stillHeld() { return proc.state() == QProcess::Running && !proc.canReadLine(); }
    QProcess proc;
};

} // namespace

TEST(WholeHandlingProcess, AScriptHandlesAnAlarmThroughTheWindowAndTheArrivalOutlastsAWriteLock)
{
    using receivertest::pulseLine;
    using receivertest::withDC4;
    WsEnv env;
    env.configureServer(false);
    const QProcessEnvironment base = env.processEnvironment();
    {
        QProcess folder;
        folder.setProcessEnvironment(base);
        folder.start(testsupport::program(QStringLiteral("station-folder")),
                     {QStringLiteral("--demo-object"), env.station.root()});
        ASSERT_TRUE(folder.waitForFinished(60000));
        ASSERT_EQ(folder.exitCode(), 0);
    }
    const QString wsFolder = env.configDir() + QStringLiteral("/ws");
    {
        QProcess folder;
        folder.setProcessEnvironment(base);
        folder.start(testsupport::program(QStringLiteral("station-folder")),
                     {QStringLiteral("--workstation"), wsFolder});
        ASSERT_TRUE(folder.waitForFinished(60000));
        ASSERT_EQ(folder.exitCode(), 0);
    }
    auto vesk = env.station.vesk();
    // A second object, less urgent than the demo object; one group for both.
    vesk->exec(QStringLiteral("insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, Armed, ArmState) "
                              "values (2, 'Школа', 'ул. Школьная, 2', 1, 1, 5, 0, 0)"));
    vesk->exec(
        QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, WaitOpen, "
                       "Armed) values (2, '2345', 1, 1, 1, 45, 0)"));
    vesk->exec(
        QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                       "Alarm, Name, Prior) values (2, '2345', '13', 1, 1, 1, 1, 'Тревога', 4)"));
    vesk->exec(QStringLiteral("update ObjList set RecMN = 'ГБР-7'"));
    vesk->exec(QStringLiteral("delete from Groups"));
    vesk->exec(QStringLiteral("insert into Groups (Name) values ('ГБР-7')"));
    // The dispatcher who registers at the window's show (the server's start hashes the password).
    vesk->exec(QStringLiteral(
        "insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'верный-7', 2)"));
    env.station.localNet()->exec(
        QStringLiteral("update ComDB set ComNumber = 5, Enabled = 1, Period = 80, RemTime = 0, Baud = 9600, "
                       "DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'SG'"));
    receivertest::ReceiverPty line;
    ASSERT_TRUE(line.ok());
    QProcessEnvironment serverEnv = base;
    serverEnv.insert(QStringLiteral("STATION_COM5"), line.slavePath());
    const QString serverDir = env.configDir() + QStringLiteral("/server");
    QDir().mkpath(serverDir);
    Program server(QStringLiteral("Halvorne"), serverEnv, QStringLiteral("choose Локальный режим\nauto-ok\n"),
                   serverDir);
    const auto scalar = [&](const QString &sql) { return vesk->scalar(sql); };
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            return scalar(QStringLiteral("select count(*) from HandlerList where Handler = 0")).toInt() == 1;
        },
        60000))
        << server.dialogLog().toStdString();
    ASSERT_TRUE(line.waitUntilServed()) << server.dialogLog().toStdString();

    // The script: signals between it and this test are files of `sig`.
    const QString sig = env.configDir() + QStringLiteral("/sig");
    QDir().mkpath(sig);
    const QString notify =
        QStringLiteral("update HandlerList set Event = 1, TypeEvent = 1, ObjRef = 0 where Handler = 1");
    const QStringList steps{
        QStringLiteral("await ObjGrid"),
        QStringLiteral("key F2"),
        // The buttons come with the taking; the poll disables the grid's panel at its next tick
        // until the server has executed the taking's request.
        QStringLiteral("await CallBtn"),
        QStringLiteral("click CallBtn"),
        QStringLiteral("menu CallMNPopupMenu ГБР-7"),
        QStringLiteral("await ArrivalBtn"),
        QStringLiteral("dump EvntTypeLbl %1/sent").arg(sig),
        QStringLiteral("await %1/locked").arg(sig),
        // The requests are executed (the test waited for it): once the poll has seen that, the
        // panel stays enabled, so the wait below can be seen.
        QStringLiteral("await ArrivalBtn"),
        QStringLiteral("click ArrivalBtn"),
        // The row itself may be held by the server for a moment (its own write waits for the lock
        // too), and the window runs the next steps meanwhile: the label shows once the write waits.
        QStringLiteral("await LockWaitLbl"),
        QStringLiteral("dump LockWaitLbl %1/waiting").arg(sig),
        QStringLiteral("await MesBtn"), // the arrival is written once the lock has gone
        QStringLiteral("click MesBtn"),
        QStringLiteral("set MessageBox Ложная тревога"),
        QStringLiteral("click SaveBtn"),
        QStringLiteral("await LogBtn"),
        QStringLiteral("click LogBtn"),
        QStringLiteral("dump LockWaitLbl %1/closed").arg(sig),
        QStringLiteral("await %1/next").arg(sig),
        QStringLiteral("await ObjGrid"),
        QStringLiteral("key F2"),
        QStringLiteral("await ObjGrid"),
        QStringLiteral("key Ctrl+F9"),
        QStringLiteral("dump ObjGrid %1/done").arg(sig),
        // The journal: all types of the first object's handled events of today.
        QStringLiteral("await %1/journal").arg(sig),
        QStringLiteral("page StaticControl Журнал обработки"),
        QStringLiteral("click VsBtnAll"),
        QStringLiteral("set SelObj 1"),
        QStringLiteral("key Return"),
        QStringLiteral("await SelObj"), // kept out of reach while the selection runs
        QStringLiteral("dump LogName %1/count").arg(sig),
        QStringLiteral("dump Login %1/selected").arg(sig),
    };
    QFile ui(sig + QStringLiteral("/handling.ui"));
    ASSERT_TRUE(ui.open(QIODevice::WriteOnly));
    ui.write(steps.join(QLatin1Char('\n')).toUtf8());
    ui.close();
    QProcessEnvironment wsEnv = base;
    wsEnv.insert(QStringLiteral("STATION_HOME"), wsFolder);
    wsEnv.insert(QStringLiteral("STATION_UI_SCRIPT"), ui.fileName());
    Program ws(QStringLiteral("WorkStation"), wsEnv,
               QStringLiteral("choose Локальный режим\nauto-ok\nlogin Иванов верный-7\n"), env.configDir());
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            return scalar(QStringLiteral("select count(*) from HandlerList where Handler = 1")).toInt() == 1;
        },
        60000))
        << ws.dialogLog().toStdString();
    // The alarm of the demo panel.
    ASSERT_EQ(line.exchange(withDC4(pulseLine("1234", 'E', '1', "13")), 1),
              QByteArray(1, receivertest::kACK));
    // What the workstation's window did and what the tables hold, for a failure's message.
    const auto why = [&] {
        QString out = ws.dialogLog().right(3000) + QStringLiteral("after the closing click: ") +
                      readFile(sig + QStringLiteral("/closed")) + QLatin1Char('\n');
        // Every column through ifnull: one blank column (a new row's phase) would drop the whole
        // row from group_concat and make a row that is there look gone.
        for (const char *q : {"select group_concat(QueryID || ' ' || ifnull(ObjRef, '-') || ' ' || "
                              "ifnull(TypeEvent, '-') || ' ' || ifnull(Report, ''), '; ') from QueryList",
                              "select group_concat(rowid || ' ' || ifnull(ObjRef, '-') || ' ' || "
                              "ifnull(TypeEvent, '-') || ' ' || ifnull(PhaseAlarm, '-') || ' ' || "
                              "ifnull(WS, '-') || ' ' || ifnull(Motive, ''), '; ') from ObjCombo",
                              "select group_concat(ObjRef || ' ' || ifnull(Report, ''), '; ') from Ce",
                              "select group_concat(Mes, '; ') from ErrorLog",
                              "select group_concat(Mes, '; ') from ErrorLogWS"}) {
            try {
                out += QString::fromLatin1(q) + QStringLiteral(" => ") +
                       scalar(QString::fromLatin1(q)).toString() + QLatin1Char('\n');
            } catch (const std::exception &e) {
                out += QString::fromLocal8Bit(e.what()) + QLatin1Char('\n');
            }
        }
        return out.toStdString();
    };
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return QFileInfo::exists(sig + QStringLiteral("/sent")); }, 90000))
        << why();
    EXPECT_EQ(scalar(QStringLiteral("select NumberMN from ObjCombo where ObjRef = 1")).toString().trimmed(),
              QStringLiteral("ГБР-7"));
    EXPECT_EQ(scalar(QStringLiteral("select PhaseAlarm from ObjCombo where ObjRef = 1")).toInt(), 1);
    // The server's pass of the taking's request, else the poll would keep the grid's panel (and the
    // wait's label in it) disabled while the lock keeps the server out.
    ASSERT_TRUE(testsupport::pollUntil(
        [&] { return scalar(QStringLiteral("select count(*) from QueryList")).toInt() == 0; }, 60000))
        << why();

    // Another program takes the write lock right after a notification for this workstation and
    // keeps it until the window has shown that the arrival waits (the click comes while the lock is
    // held however slow the machine), then 2 s more: the action is retried, never refused.
    WriteLockHolder holder(env, 2, notify);
    ASSERT_TRUE(holder.held());
    touch(sig + QStringLiteral("/locked"));
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return QFileInfo::exists(sig + QStringLiteral("/waiting")); }, 60000))
        << "the click on \"Прибытие\" under the lock never showed the wait\n"
        << why();
    // The window answered the script's next step while the lock lasted, and said what waits.
    EXPECT_TRUE(holder.stillHeld()) << "the lock holder ended early";
    EXPECT_TRUE(readFile(sig + QStringLiteral("/waiting")).contains(QStringLiteral("\"Прибытие\"")))
        << readFile(sig + QStringLiteral("/waiting")).toStdString();
    EXPECT_TRUE(scalar(QStringLiteral("select ArrivalMN from ObjCombo where ObjRef = 1")).isNull());
    EXPECT_EQ(scalar(QStringLiteral("select Event from HandlerList where Handler = 1")).toInt(), 1)
        << "the notification waits";
    holder.letGo();
    ASSERT_TRUE(holder.proc.waitForFinished(30000));
    EXPECT_EQ(holder.proc.readAll().trimmed(), QByteArray("FREE"));
    // The arrival is written once the lock has gone; the notification is taken after.
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return QFileInfo::exists(sig + QStringLiteral("/closed")); }, 60000))
        << why();
    EXPECT_TRUE(testsupport::pollUntil([&] {
        return scalar(QStringLiteral("select Event from HandlerList where Handler = 1")).toInt() == 0;
    })) << "the notification was not taken";
    // The server's pass closes the object: one journal row with the arrival and the reason.
    ASSERT_TRUE(testsupport::pollUntil(
        [&] { return scalar(QStringLiteral("select count(*) from ObjCombo where ObjRef = 1")).toInt() == 0; },
        60000))
        << why();
    db::Query ce(vesk, QStringLiteral("select * from Ce where ObjRef = 1"));
    ce.open();
    ASSERT_FALSE(ce.eof());
    EXPECT_EQ(ce.text(QStringLiteral("Report")), QStringLiteral("Ложная тревога"));
    EXPECT_FALSE(ce.value(QStringLiteral("CallMN")).isNull());
    EXPECT_FALSE(ce.value(QStringLiteral("ArrivalMN")).isNull());
    EXPECT_EQ(ce.text(QStringLiteral("NumberMN")).trimmed(), QStringLiteral("ГБР-7"));
    ce.next();
    EXPECT_TRUE(ce.eof()) << "one journal row of the handling";

    // The next object: F2 takes it, Ctrl+F9 closes it fictitiously.
    ASSERT_EQ(line.exchange(withDC4(pulseLine("2345", 'E', '1', "13")), 1),
              QByteArray(1, receivertest::kACK));
    ASSERT_TRUE(testsupport::pollUntil([&] {
        return scalar(QStringLiteral("select count(*) from ObjCombo where ObjRef = 2")).toInt() == 1;
    })) << server.dialogLog().toStdString();
    // Its row and the workstations' flag are one commit of the server: the flag cleared after the
    // row is there means the workstation's grid shows it.
    ASSERT_TRUE(testsupport::pollUntil([&] {
        return scalar(QStringLiteral("select Event from HandlerList where Handler = 1")).toInt() == 0;
    })) << why();
    touch(sig + QStringLiteral("/next"));
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return QFileInfo::exists(sig + QStringLiteral("/done")); }, 60000))
        << why();
    EXPECT_TRUE(testsupport::pollUntil(
        [&] {
            return scalar(QStringLiteral("select count(*) from Ce where ObjRef = 2 and Report = 'Фиктивная "
                                         "обработка'"))
                       .toInt() == 1;
        },
        30000))
        << why();

    // The journal page selects the first object's handled event of this run: one row, its
    // operator and reason; the second object's is left out.
    touch(sig + QStringLiteral("/journal"));
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return QFileInfo::exists(sig + QStringLiteral("/selected")); }, 60000))
        << why();
    EXPECT_EQ(readFile(sig + QStringLiteral("/count")).trimmed(), QStringLiteral("1"));
    const QStringList selected =
        readFile(sig + QStringLiteral("/selected")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(selected.size(), 1) << readFile(sig + QStringLiteral("/selected")).toStdString();
    const QStringList cells = selected.first().split(QLatin1Char('\t'));
    ASSERT_GE(cells.size(), 11) << selected.first().toStdString();
    EXPECT_EQ(cells.at(0).trimmed(), QStringLiteral("1"));
    EXPECT_EQ(cells.at(1).trimmed(), QStringLiteral("1234"));
    EXPECT_EQ(cells.at(5).trimmed(), QStringLiteral("Иванов"));
    EXPECT_EQ(cells.at(7).trimmed(), QStringLiteral("Ложная тревога"));
    EXPECT_FALSE(cells.at(8).trimmed().isEmpty()) << "the call time";
    EXPECT_FALSE(cells.at(10).trimmed().isEmpty()) << "the arrival time";

    // No step failed and no box but the start's.
    const QString log = ws.dialogLog();
    EXPECT_FALSE(log.contains(QStringLiteral("\tfailed: "))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Нет связи"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Ошибка доступа к таблицам"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("не выполнено"))) << log.toStdString();
    EXPECT_EQ(ws.proc.state(), QProcess::Running);
}
