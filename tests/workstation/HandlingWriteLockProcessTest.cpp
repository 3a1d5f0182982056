// Handling while another program (server_child) holds the shared database's write lock, as a long
// transaction of another program does: the dispatcher's action waits from a timer with the window
// running, says what waits, lets no other action start and is done once when the lock goes; the poll
// leaves a notification for a later tick; error rows wait in memory; past the bound a box names the
// action and nothing is written.
#include "HandlingFixture.h"

#include "platform/db/Database.h"
#include "workstation/data/LockWait.h"
#include "workstation/ui/Dispatch.h"

#include <QCoreApplication>
#include <QProcess>
#include <cerrno>
#include <gtest/gtest.h>

using namespace ws;

namespace
{

using wstest::Handling;

// Another program holding the write lock for `seconds` (killed at the end of its scope).
class WriteLockHolder
{
public:
    WriteLockHolder(const wstest::WsEnv &env, int seconds)
    {
        proc.setProcessEnvironment(env.processEnvironment());
        proc.start(QStringLiteral(SERVER_CHILD_PATH),
                   {QStringLiteral("hold"), env.station.veskFolder(), QString::number(seconds)});
    }
    ~WriteLockHolder()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    bool held() { return proc.waitForReadyRead(20000) && proc.readLine().trimmed() == QByteArray("HELD"); }
    bool stillHeld() { return proc.state() == QProcess::Running && !proc.canReadLine(); }
    QProcess proc;
};

// Polls with the event loop running, as the window's timers need it.
bool waitWithEvents(const std::function<bool()> &cond, int ms = 30000)
{
    return testsupport::pollUntil(
        [&] {
            QCoreApplication::processEvents();
            return cond();
        },
        ms);
}

class HandlingWriteLock : public Handling
{
protected:
    int notificationFlag()
    {
        return sql(QStringLiteral("select Event from HandlerList where Handler = 1")).toInt();
    }
    void notify()
    {
        exec(QStringLiteral("update HandlerList set Event = 1, TypeEvent = 1, ObjRef = 0 where Handler = 1"));
    }
    // Runs `action` while another program holds the write lock for a few seconds: the action waits
    // (said under the grid, the panel disabled), a second action and a poll do not wait and write
    // nothing, an error row waits; once the lock is gone the action is done by the retry timer.
    void underLock(const QString &name, const std::function<void()> &action)
    {
        SCOPED_TRACE(name.toStdString());
        notify(); // a notification waits for the poll
        const int errorRows = sql(QStringLiteral("select count(*) from ErrorLogWS")).toInt();
        WriteLockHolder holder(env, 5);
        ASSERT_TRUE(holder.held());
        action();
        ASSERT_TRUE(disp()->waitingForLock()) << "the action met the lock";
        EXPECT_TRUE(holder.stillHeld()) << "the click returned only after the lock was gone";
        EXPECT_TRUE(disp()->LockWaitLbl->isVisible());
        EXPECT_TRUE(disp()->LockWaitLbl->text().contains(QLatin1Char('"') + name + QLatin1Char('"')))
            << disp()->LockWaitLbl->text().toStdString();
        EXPECT_FALSE(form()->BtnPanel->isEnabled());
        // No second action starts meanwhile: neither a closing nor a taking by key.
        const auto before = requests().size();
        disp()->WriteItemClick();
        disp()->ObjGridKeyDown(Qt::Key_F2, {});
        EXPECT_EQ(requests().size(), before);
        // The poll and the error log do not wait: the notification stays, the row waits in memory.
        dm()->RefreshTimerTimer();
        dm()->LogError(QStringLiteral("запись при блокировке"));
        EXPECT_EQ(notificationFlag(), 1);
        EXPECT_EQ(dm()->errorRowsWaiting(), 1);
        EXPECT_TRUE(holder.stillHeld());
        EXPECT_TRUE(disp()->waitingForLock());
        // The window runs on while the lock lasts; then the action is done.
        ASSERT_TRUE(waitWithEvents([&] { return !disp()->waitingForLock(); }));
        EXPECT_FALSE(disp()->LockWaitLbl->isVisible());
        EXPECT_TRUE(form()->BtnPanel->isEnabledTo(form()->ObjGridPanel));
        EXPECT_FALSE(LinkFailed);
        EXPECT_FALSE(form()->closed());
        EXPECT_TRUE(boxes->captions().isEmpty()) << boxes->captions().join(QLatin1Char(',')).toStdString();
        // The next poll takes the notification and writes the waiting error row.
        dm()->RefreshTimerTimer();
        EXPECT_EQ(notificationFlag(), 0);
        EXPECT_EQ(dm()->errorRowsWaiting(), 0);
        EXPECT_EQ(sql(QStringLiteral("select Mes from ErrorLogWS order by rowid desc limit 1")).toString(),
                  ApplName + QStringLiteral(": запись при блокировке"));
        EXPECT_EQ(sql(QStringLiteral("select count(*) from ErrorLogWS")).toInt(), errorRows + 1);
    }
};

TEST_F(HandlingWriteLock, EachActionMetByTheLockWaitsWithTheWindowRunningAndIsDoneOnce)
{
    pending(101, 101, 1);
    ASSERT_NO_FATAL_FAILURE(start());
    poll();
    // Taking: the mark and its "Принято оператором" request, once.
    ASSERT_NO_FATAL_FAILURE(underLock(QStringLiteral("Принятие"), [&] { clickMark(101, 90); }));
    auto r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].report, QStringLiteral("Принято оператором"));
    EXPECT_EQ(field(101, "WSA").toString(), QStringLiteral("DSP1"));
    EXPECT_TRUE(form()->BtnPanel->isVisible());
    serverPass();
    dm()->RefreshTimerTimer();
    click(disp()->CallBtn);
    chooseMenu(disp()->CallMNPopupMenu, 0);
    ASSERT_EQ(field(101, "PhaseAlarm").toInt(), 1);
    // The arrival.
    ASSERT_NO_FATAL_FAILURE(underLock(QStringLiteral("Прибытие"), [&] { click(disp()->ArrivalBtn); }));
    EXPECT_EQ(field(101, "PhaseAlarm").toInt(), 2);
    EXPECT_FALSE(field(101, "ArrivalMN").isNull());
    EXPECT_TRUE(disp()->buttons().reason);
    // The reason is asked once, before the write; the write waits.
    int asked = 0;
    disp()->askReason = [&](int, const QString &) -> std::optional<QString> {
        ++asked;
        return QStringLiteral("Ложная тревога");
    };
    ASSERT_NO_FATAL_FAILURE(underLock(QStringLiteral("Причина"), [&] { click(disp()->MesBtn); }));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(field(101, "Motive").toString(), QStringLiteral("Ложная тревога"));
    // The closing request, once; the grid then waits for the server's pass.
    ASSERT_NO_FATAL_FAILURE(underLock(QStringLiteral("Завершить"), [&] { click(disp()->LogBtn); }));
    r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].report, QStringLiteral("Ложная тревога"));
    EXPECT_FALSE(form()->ObjGrid->isEnabled());
}

TEST_F(HandlingWriteLock, PastTheBoundABoxNamesTheActionAndNothingIsWritten)
{
    pending(101, 101, 1);
    ASSERT_NO_FATAL_FAILURE(start());
    poll();
    clickMark(101, 90);
    serverPass();
    dm()->RefreshTimerTimer();
    click(disp()->CallBtn);
    chooseMenu(disp()->CallMNPopupMenu, 0);
    disp()->lockWaitBoundMs = 800;
    WriteLockHolder holder(env, 60);
    ASSERT_TRUE(holder.held());
    click(disp()->ArrivalBtn);
    ASSERT_TRUE(disp()->waitingForLock());
    ASSERT_TRUE(waitWithEvents([&] { return !disp()->waitingForLock(); }));
    EXPECT_TRUE(holder.stillHeld());
    ASSERT_EQ(boxes->captions(), QStringList{QStringLiteral("АРМ диспетчера")});
    EXPECT_TRUE(boxes->texts().constFirst().contains(QStringLiteral("\"Прибытие\"")))
        << boxes->texts().constFirst().toStdString();
    holder.proc.kill();
    holder.proc.waitForFinished(5000);
    EXPECT_TRUE(field(101, "ArrivalMN").isNull()) << "nothing written";
    EXPECT_EQ(field(101, "PhaseAlarm").toInt(), 1);
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_FALSE(LinkFailed) << "another program's lock is no lost link";
    EXPECT_FALSE(form()->closed());
    EXPECT_FALSE(disp()->LockWaitLbl->isVisible());
    EXPECT_TRUE(form()->BtnPanel->isEnabledTo(form()->ObjGridPanel));
    EXPECT_TRUE(disp()->buttons().arrival) << "the dispatcher can try again";
}

// The server's arrival notification met by the lock: the notification is taken, the answer waits
// for a later tick and is given once.
TEST_F(HandlingWriteLock, TheArrivalNotificationIsAnsweredAtALaterTickOnce)
{
    pending(101, 101, 1);
    ASSERT_NO_FATAL_FAILURE(start());
    poll();
    clickMark(101, 90);
    {
        // A notification kept out by the lock does not end the pass: the grid still waits for the
        // taking's request, so no closing can be clicked before the server's pass.
        notify();
        WriteLockHolder holder(env, 60);
        ASSERT_TRUE(holder.held());
        EXPECT_TRUE(form()->ObjGrid->isEnabled());
        dm()->RefreshTimerTimer();
        EXPECT_EQ(notificationFlag(), 1);
        EXPECT_FALSE(form()->ObjGrid->isEnabled());
    }
    serverPass();
    dm()->RefreshTimerTimer();
    click(disp()->CallBtn);
    chooseMenu(disp()->CallMNPopupMenu, 0);
    exec(QStringLiteral("update ObjCombo set ArrivalMN = '2026-12-17 08:05:00.000' where ObjRef = 101"));
    exec(QStringLiteral("update HandlerList set Event = 1, TypeEvent = 0, ObjRef = 0, LastTypeEvent = 8192 "
                        "where Handler = 1"));
    {
        WriteLockHolder holder(env, 60);
        ASSERT_TRUE(holder.held());
        // The poll leaves the notification for a later tick.
        dm()->RefreshTimerTimer();
        EXPECT_EQ(notificationFlag(), 1) << "kept for the next tick";
        // Taken but not answered yet: the answer is kept out, nothing is written, nothing ends.
        EXPECT_FALSE(disp()->ArrivalNotification());
        EXPECT_EQ(field(101, "PhaseAlarm").toInt(), 1);
        EXPECT_FALSE(LinkFailed);
        EXPECT_FALSE(form()->closed());
    }
    EXPECT_TRUE(requests().isEmpty());
    dm()->RefreshTimerTimer();
    EXPECT_EQ(notificationFlag(), 0);
    EXPECT_EQ(field(101, "PhaseAlarm").toInt(), 2);
    ASSERT_EQ(requests().size(), 1);
    EXPECT_EQ(requests()[0].report, QStringLiteral("Прибытие"));
    dm()->RefreshTimerTimer();
    EXPECT_EQ(requests().size(), 1) << "answered once";
    EXPECT_TRUE(boxes->captions().isEmpty());
}

// Other engine failures still end the program: the lock is told apart by its code.
TEST(WriteLockBusy, OnlyAnotherConnectionsWriteLockCounts)
{
    EXPECT_TRUE(
        isWriteLockBusy(db::DbError(db::ErrorCategory::TableBusy, QStringLiteral("database is locked"), 5)));
    EXPECT_TRUE(
        isWriteLockBusy(db::DbError(db::ErrorCategory::TableBusy, QStringLiteral("locked"), 5 | (2 << 8))));
    EXPECT_TRUE(isWriteLockBusy(db::DbError(db::ErrorCategory::TableBusy, QStringLiteral("locked"), 6)));
    EXPECT_FALSE(
        isWriteLockBusy(db::DbError(db::ErrorCategory::TableBusy, QStringLiteral("in use"), EAGAIN)));
    EXPECT_FALSE(
        isWriteLockBusy(db::DbError(db::ErrorCategory::RecordLocked, QStringLiteral("row"), EAGAIN)));
    EXPECT_FALSE(isWriteLockBusy(db::DbError(db::ErrorCategory::Io, QStringLiteral("disk"), 10)));
    EXPECT_FALSE(isWriteLockBusy(std::runtime_error("other")));
}

} // namespace
