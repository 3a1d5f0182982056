// The guarding-schedule control: the minute check of the schedules (automatic observation modes,
// late arming and disarming), the late-arming check of a disarming, the clock alarm of the entry
// delays and the disarm-to-arm time limits. The clock is faked and moved; the handlers and checks
// are called directly.
#include "RoadStation.h"

#include "platform/sys/Clock.h"
#include "server/data/Globals.h"
#include "server/data/ServerTimers.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/Schedule.h"
#include "server/intake/Supervision.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

using namespace halvorne;

namespace
{

// Wednesday: today's schedule fields end in 4, tomorrow's in 5.
const QDate Today(2026, 12, 16);

// Takes "HH:mm:ss" on the fixed day; QDateTime turns a text that cannot be read into midnight, so
// a mistyped time would not stop a case.
QDateTime at(const char *time)
{
    return QDateTime(Today, QTime::fromString(QString::fromLatin1(time), QStringLiteral("HH:mm:ss")));
}

// Runs without the window, so it makes its own timers and supervision and links them to the
// registration and data module of the base fixture. Tests set a schedule, flags and the fake
// clock, then call a handler and read the tables.
class ScheduleControl : public testsupport::RoadStation
{
protected:
    ScheduleControl() { withWindow_ = false; }
    void SetUp() override
    {
        RoadStation::SetUp();
        // Faked after the base set-up, so the station itself starts on the real clock and the
        // cases begin at 10:00:00.
        sys::Clock::setFake(at("10:00:00"));
        timers_ = std::make_unique<TServerTimers>();
        supervision_ = std::make_unique<TSupervision>(TSupervision::Links{*timers_, *registration, *events_});
        // The account of the object's last event, which later receives "FC"; the station's own
        // rows leave it unset.
        sql("update ObjList set LastAccount = '1234'");
        // The server's own events are known to the panels' event lists.
        sql("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Alarm, Name, Prior) "
            "values (1, '1234', 'I00', 1, 1, 1, 1, 'Нет снятия', 1), (1, '1235', 'I00', 1, 1, 1, 1, 'Нет снятия', 1), "
            "(1, '1234', 'FC', 1, 1, 1, 1, 'Не взят', 1), (1, '1235', 'FC', 1, 1, 1, 1, 'Не взят', 1), "
            "(1, '1234', 'S00', 1, 1, 1, 1, 'Снятие вне расписания', 1)");
    }
    void TearDown() override
    {
        // Expiries still waiting on the event loop are let out while the station they write to
        // exists.
        waitForExpiries();
        // The supervision was handed the timers, so it goes before them, and both go before the
        // base fixture deletes the data module.
        supervision_.reset();
        timers_.reset();
        RoadStation::TearDown();
    }

    // Today's schedule of an object (times "HH:MM:SS" or empty).
    void schedule(int obj, const QString &lateOpen, const QString &lateClose, const QString &earlyOpen = QString(),
                  const QString &earlyClose = QString())
    {
        // Replaces the object's row, so an object has one schedule row however often a case calls
        // this. Tomorrow's fields are not filled: a test that needs LateOpen5 sets it afterwards.
        sql("delete from Schedule where ObjRef = :PObj", {{"PObj", obj}});
        // An empty text becomes null, which means no time set; "08:00:00" is stored as
        // "08:00:00.000".
        auto v = [](const QString &t) { return t.isEmpty() ? QVariant() : QVariant(t + QStringLiteral(".000")); };
        sql("insert into Schedule (ObjRef, LateOpen4, LateClose4, EarlyOpen4, EarlyClose4) "
            "values (:PObj, :PLO, :PLC, :PEO, :PEC)",
            {{"PObj", obj}, {"PLO", v(lateOpen)}, {"PLC", v(lateClose)}, {"PEO", v(earlyOpen)}, {"PEC", v(earlyClose)}});
    }
    void warnRun()
    {
        // Calls the timer's handler in place of waiting a minute. The check behind it makes sure
        // the run has ended within the call, so the tables are final when this returns.
        supervision_->WarnTimerTimer();
        EXPECT_FALSE(supervision_->warnRun().running());
    }
    // Raises the due disarm-to-arm expiries and waits (bounded) for their events on the event loop.
    void checkExpiries()
    {
        // The check only starts the expiries; their events come from later turns of the event
        // loop.
        TimerListCOCheck();
        waitForExpiries();
    }
    // Turns the event loop until no expiry is pending. The bound of ten seconds is measured in
    // real time, since the fake clock stands still here and would never end the loop.
    void waitForExpiries()
    {
        QElapsedTimer t;
        t.start();
        while (TimerListCOBusy() && t.elapsed() < 10000)
            QCoreApplication::processEvents();
        EXPECT_FALSE(TimerListCOBusy());
    }
    // Adds a further panel to object 1, not armed. waitOpen is its entry delay in seconds: 60 with
    // an alarm at 10:00:01 ends at 10:01:01.
    void panel(const QString &account, int waitOpen)
    {
        sql("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, WaitOpen, Armed) "
            "values (1, :PA, 1, 1, 1, :PW, 0)",
            {{"PA", account}, {"PW", waitOpen}});
    }
    // Adds an event row for a panel, with the event code as its name. The type decides what the
    // event does: in these tests 256 starts an entry delay, 8 disarms, 4 arms and 1 is a plain
    // alarm.
    void zone(const QString &account, const QString &event, int type)
    {
        sql("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Alarm, Name, Prior) "
            "values (1, :PA, :PE, :PT, 1, 1, 1, :PE, 3)",
            {{"PA", account}, {"PE", event}, {"PT", type}});
    }

    // Declared before supervision_, so it is also destroyed after it when TearDown did not get as
    // far as the resets.
    std::unique_ptr<TServerTimers> timers_;
    std::unique_ptr<TSupervision> supervision_;
};

} // namespace

// Late arming and late disarming of one object, by its flags, its armed state and the time.
TEST_F(ScheduleControl, ViolationRowsByTheSchedule)
{
    // The tolerance is 15 minutes and its last minute still belongs to it: closing at 20:00 gives
    // no row at 20:15 and one at 20:16. Before closing it works the other way: an armed object is
    // left alone at 19:46 but reported at 19:44.
    struct Case {
        const char *name;
        // An early time is used where the late one is empty: closing 19:00 gives a row at 19:16. A
        // late time wins where both are set: with 08:00 over 07:00, 08:10 is still within the
        // tolerance. With neither closing time there is no row.
        const char *lateOpen, *lateClose, *earlyOpen, *earlyClose;
        // watchOpen goes to LateOpen and lets late disarming be reported, watchClose goes to
        // LateClose and does so for late arming. An unarmed object with watchOpen alone therefore
        // gets nothing after closing.
        bool watchOpen, watchClose, armed;
        // Times past midnight are the hard cases. Closing 23:50 plus 15 minutes is 00:05 of the
        // next day, so 00:03 gives no row and 00:07 does; opening 00:10 plus 15 minutes is 00:25,
        // so an armed object is reported at 00:26.
        const char *now;
        // The expected EventATS (late arming) and EventDTS (late disarming); in the rows expected
        // here just one of them is 1.
        int ats, dts; // -1: no row
    } cases[] = {
        {"not armed 16 min after closing", "08:00:00", "20:00:00", "", "", true, true, false, "20:16:00", 1, 0},
        {"not armed within the tolerance", "08:00:00", "20:00:00", "", "", true, true, false, "20:15:00", -1, -1},
        {"not armed before the opening", "08:00:00", "20:00:00", "", "", true, true, false, "07:59:00", 1, 0},
        {"armed 16 min after opening", "08:00:00", "20:00:00", "", "", true, true, true, "08:16:00", 0, 1},
        {"armed within the tolerance", "08:00:00", "20:00:00", "", "", true, true, true, "08:15:00", -1, -1},
        {"armed close to the closing", "08:00:00", "20:00:00", "", "", true, true, true, "19:46:00", -1, -1},
        {"armed while open", "08:00:00", "20:00:00", "", "", true, true, true, "19:44:00", 0, 1},
        {"only late disarming watched", "08:00:00", "20:00:00", "", "", true, false, false, "20:16:00", -1, -1},
        {"only late arming watched", "08:00:00", "20:00:00", "", "", false, true, true, "12:00:00", -1, -1},
        {"early times stand in", "", "", "07:00:00", "19:00:00", true, true, false, "19:16:00", 1, 0},
        {"a late time before an early one", "08:00:00", "", "07:00:00", "19:00:00", true, true, true, "08:10:00", -1, -1},
        {"no closing time", "08:00:00", "", "", "", true, true, false, "20:16:00", -1, -1},
        // Closed over midnight: closing 23:50, opening 00:10, tolerance 00:15.
        {"midnight: before the tolerance is over", "00:10:00", "23:50:00", "", "", true, true, false, "23:59:00", -1, -1},
        {"midnight: tolerance carried past midnight", "00:10:00", "23:50:00", "", "", true, true, false, "00:03:00", -1, -1},
        {"midnight: not armed after the tolerance", "00:10:00", "23:50:00", "", "", true, true, false, "00:07:00", 1, 0},
        {"midnight: not armed after the opening", "00:10:00", "23:50:00", "", "", true, true, false, "00:11:00", -1, -1},
        {"midnight: armed after the opening", "00:10:00", "23:50:00", "", "", true, true, true, "00:26:00", 0, 1},
        {"midnight: armed within the tolerance", "00:10:00", "23:50:00", "", "", true, true, true, "00:20:00", -1, -1},
        {"midnight: armed before the closing", "00:10:00", "23:50:00", "", "", true, true, true, "23:36:00", -1, -1},
        {"midnight: armed while open", "00:10:00", "23:50:00", "", "", true, true, true, "23:34:00", 0, 1},
        // Open over midnight: opening 23:50, closing 08:00.
        {"open at night: armed within the tolerance", "23:50:00", "08:00:00", "", "", true, true, true, "00:03:00", -1, -1},
        {"open at night: armed after the tolerance", "23:50:00", "08:00:00", "", "", true, true, true, "00:06:00", 0, 1},
        {"open at night: armed close to the closing", "23:50:00", "08:00:00", "", "", true, true, true, "07:46:00", -1, -1},
        {"open at night: not armed after closing", "23:50:00", "08:00:00", "", "", true, true, false, "08:16:00", 1, 0},
        {"open at night: not armed after opening", "23:50:00", "08:00:00", "", "", true, true, false, "23:51:00", -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A row left by the case before would keep the object from getting a new one.
        sql("delete from ObjMode");
        schedule(1, c.lateOpen, c.lateClose, c.earlyOpen, c.earlyClose);
        // No condition is needed, as the station has a single object in this test.
        sql("update ObjList set LateOpen = :PO, LateClose = :PC, Armed = :PA",
            {{"PO", c.watchOpen}, {"PC", c.watchClose}, {"PA", c.armed}});
        sys::Clock::setFake(at(c.now));
        warnRun();
        if (c.ats < 0) {
            EXPECT_EQ(count("ObjMode"), 0);
            continue;
        }
        // Stops the whole test if it fails: the selects below have no condition and make sense for
        // a single row only.
        ASSERT_EQ(count("ObjMode"), 1);
        EXPECT_EQ(scalar("select EventATS from ObjMode").toInt(), c.ats);
        EXPECT_EQ(scalar("select EventDTS from ObjMode").toInt(), c.dts);
        EXPECT_EQ(scalar("select ComplEvent from ObjMode").toInt(), 0);
        EXPECT_EQ(scalar("select ObjRef from ObjMode").toInt(), 1);
        // The row carries the moment of the faked clock, which does not move during the run.
        EXPECT_EQ(scalar("select DateWrite from ObjMode").toDateTime(), sys::Clock::now());
    }
}

TEST_F(ScheduleControl, OneRowPerObjectAndCompletedOrAlwaysGuardedObjectsAreLeftAlone)
{
    schedule(1, "08:00:00", "20:00:00");
    sql("update ObjList set LateOpen = 1, LateClose = 1, Armed = 0");
    sys::Clock::setFake(at("20:16:00"));
    warnRun();
    // A minute later the violation still holds, but the row already there is enough.
    sys::Clock::advance(60000);
    warnRun();
    EXPECT_EQ(count("ObjMode"), 1);

    for (const char *flag : {"CompLC", "CompLO", "ArmedAlways"}) {
        SCOPED_TRACE(flag);
        // Without this the count would stay at 1 from the earlier runs, and that row alone would
        // hold back a new one.
        sql("delete from ObjMode");
        // The chosen flag appears twice in the statement and the later assignment has to count, so
        // exactly one of the three is set in a pass.
        sql(QStringLiteral("update ObjList set CompLC = 0, CompLO = 0, ArmedAlways = 0, %1 = 1").arg(flag));
        warnRun();
        EXPECT_EQ(count("ObjMode"), 0);
    }
    // With the three flags cleared again, Enabled = 0 is the one thing left that can hold the row
    // back.
    sql("update ObjList set CompLC = 0, CompLO = 0, ArmedAlways = 0, Enabled = 0");
    warnRun();
    EXPECT_EQ(count("ObjMode"), 0);
}

// Each object's results start afresh: an object watching only late disarming never gets EventATS,
// whatever the object checked before it found.
TEST_F(ScheduleControl, LateDisarmingOnlyNeverGetsLateArming)
{
    // Both new objects watch late disarming alone: object 2 is armed and object 3 is not.
    sql("insert into ObjList (ID, Name, Enabled, Mode, Armed, LateOpen, LateClose) values "
        "(2, 'Офис', 1, 1, 1, 1, 0), (3, 'Киоск', 1, 1, 0, 1, 0)");
    schedule(1, "08:00:00", "20:00:00");
    schedule(2, "06:00:00", "20:00:00");
    schedule(3, "08:00:00", "20:00:00");
    sql("update ObjList set LateOpen = 1, LateClose = 1, Armed = 0 where ID = 1");
    // At 07:59 object 1 is unarmed before its opening, which is late arming. Object 2 is armed
    // well past 06:15, which is late disarming. Object 3 is unarmed before its opening but does
    // not watch that, so a row for it could only come from a result carried over.
    sys::Clock::setFake(at("07:59:00"));
    warnRun();
    EXPECT_EQ(scalar("select EventATS from ObjMode where ObjRef = 1").toInt(), 1);
    EXPECT_EQ(scalar("select EventATS from ObjMode where ObjRef = 2").toInt(), 0);
    EXPECT_EQ(scalar("select EventDTS from ObjMode where ObjRef = 2").toInt(), 1);
    EXPECT_EQ(count("ObjMode", "ObjRef = 3"), 0);
}

// Mode is expected to be 0 in the open hours and 1 outside them, checked to the second at both
// ends.
TEST_F(ScheduleControl, AutomaticObservationFollowsTheSchedule)
{
    struct Case {
        // With opening before closing, the two moments themselves count as open: 08:00:00 and
        // 20:00:00 give 0, a second outside gives 1. With the open hours over midnight (20:00 to
        // 08:00) both moments give 1, while 21:00 and 07:00 give 0. Equal times of 09:00 give 0 at
        // noon.
        const char *lateOpen, *lateClose, *now;
        int mode;
    } cases[] = {
        {"08:00:00", "20:00:00", "07:59:59", 1}, {"08:00:00", "20:00:00", "08:00:00", 0},
        {"08:00:00", "20:00:00", "12:00:00", 0}, {"08:00:00", "20:00:00", "20:00:00", 0},
        {"08:00:00", "20:00:00", "20:00:01", 1}, {"20:00:00", "08:00:00", "08:00:00", 1},
        {"20:00:00", "08:00:00", "20:00:00", 1}, {"20:00:00", "08:00:00", "21:00:00", 0},
        {"20:00:00", "08:00:00", "07:00:00", 0}, {"09:00:00", "09:00:00", "12:00:00", 0},
    };
    sql("update ObjList set MonAuto = 1, LateOpen = 0, LateClose = 1, Armed = 0");
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1-%2 at %3").arg(c.lateOpen, c.lateClose, c.now).toStdString());
        schedule(1, c.lateOpen, c.lateClose);
        // Starts from the opposite mode, so the expected value can only come from the run.
        sql("update ObjList set Mode = :PM", {{"PM", 1 - c.mode}});
        sys::Clock::setFake(at(c.now));
        warnRun();
        EXPECT_EQ(scalar("select Mode from ObjList").toInt(), c.mode);
    }
    // An automatic object gets no violation rows.
    EXPECT_EQ(count("ObjMode"), 0);

    // Not switched: neither late time watched, or a completed violation.
    schedule(1, "08:00:00", "20:00:00");
    // Noon is inside the open hours, where the schedule asks for mode 0; the mode staying at 1
    // below shows that no switch took place.
    sys::Clock::setFake(at("12:00:00"));
    for (const char *flags : {"LateOpen = 0, LateClose = 0", "LateClose = 1, CompLO = 1", "LateClose = 1, CompLC = 1"}) {
        SCOPED_TRACE(flags);
        // Clears the completed flags first and then applies the case's own values, so one case
        // does not leak into the next.
        sql(QStringLiteral("update ObjList set Mode = 1, CompLO = 0, CompLC = 0, %1").arg(flags));
        warnRun();
        EXPECT_EQ(scalar("select Mode from ObjList").toInt(), 1);
    }
}

TEST_F(ScheduleControl, BadScheduleRowsAreSkippedAndTheRunGoesOn)
{
    sql("insert into ObjList (ID, Name, Enabled, Mode, Armed, LateOpen, LateClose) values "
        "(2, 'Офис', 1, 1, 0, 1, 1), (3, 'Киоск', 1, 1, 0, 1, 1)");
    // The early closing is empty too, so nothing can stand in for the missing time.
    schedule(1, "08:00:00", "");
    schedule(2, "08:00:00", "20:00:00");
    // Written past the helper, which would have added ".000" to the text.
    sql("update Schedule set LateClose4 = 'вечер' where ObjRef = 2");
    // The sound schedule belongs to the last object inserted; its row shows that the two bad ones
    // did not end the run.
    schedule(3, "08:00:00", "20:00:00");
    sql("update ObjList set LateOpen = 1, LateClose = 1, Armed = 0 where ID = 1");
    // A Wednesday a week on: the rows of the other cases are over an hour old.
    sys::Clock::setFake(QDateTime(Today.addDays(7), QTime(20, 16)));
    warnRun();
    EXPECT_EQ(count("ObjMode"), 1);
    EXPECT_EQ(count("ObjMode", "ObjRef = 3 and EventATS = 1"), 1);
    // One row for each kind of fault names the first object skipped (an empty time, a time that cannot
    // be read); the rows stay few: the next runs add none within the hour.
    EXPECT_EQ(count("ErrorLog", "Mes like 'Расписание объекта 1:%не задано%'"), 1);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Расписание объекта 2:%не читается%'"), 1);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Расписание объекта%'"), 2);
    // Removed so that the next run has a row to write: finding it again proves the run took place
    // while the error log did not grow.
    sql("delete from ObjMode");
    sys::Clock::advance(60000);
    warnRun();
    EXPECT_EQ(count("ErrorLog", "Mes like 'Расписание объекта%'"), 2);
    EXPECT_EQ(count("ObjMode"), 1);
}

TEST_F(ScheduleControl, NothingWhileReceptionIsStopped)
{
    schedule(1, "08:00:00", "20:00:00");
    sql("update ObjList set LateOpen = 1, LateClose = 1, Armed = 0");
    sys::Clock::setFake(at("20:16:00"));
    SetReceptionStopped(StopReLimit, true);
    warnRun();
    EXPECT_EQ(count("ObjMode"), 0);
    // The timer stays on during the stop, so the check resumes by itself afterwards.
    EXPECT_TRUE(timers_->WarnTimer->isActive());
    // The clock has not moved: the violation skipped during the stop is found by the first run
    // after it.
    SetReceptionStopped(StopReLimit, false);
    warnRun();
    EXPECT_EQ(count("ObjMode"), 1);
}

// A run that fails writes one error-log row a minute and the timer runs again.
TEST_F(ScheduleControl, FailedRunIsLoggedOnceAMinuteAndTheTimerGoesOn)
{
    schedule(1, "08:00:00", "20:00:00");
    sql("update ObjList set LateOpen = 1, LateClose = 1, Armed = 0");
    sys::Clock::setFake(at("20:16:00"));
    // The data module's own table is closed first, so that the drop does not meet an open table.
    events_->ObjModeTbl.close();
    sql("drop table ObjMode");
    // The helper also checks that the failed run does not stay marked as running, which would
    // block the ones after it.
    warnRun();
    EXPECT_EQ(count("ErrorLog", "Mes like 'WarnTimer%'"), 1);
    EXPECT_TRUE(timers_->WarnTimer->isActive());
    // Half a minute after the first failure the second one adds no row.
    sys::Clock::advance(30000);
    warnRun();
    EXPECT_EQ(count("ErrorLog", "Mes like 'WarnTimer%'"), 1);
    EXPECT_TRUE(timers_->WarnTimer->isActive());
    // Now 61 seconds after the logged failure, so the minute is over and a second row is due.
    sys::Clock::advance(31000);
    warnRun();
    EXPECT_EQ(count("ErrorLog", "Mes like 'WarnTimer%'"), 2);
    EXPECT_TRUE(timers_->WarnTimer->isActive());
}

// The late-arming check of a disarming (tolerance 00:15; today's late times, tomorrow's opening).
TEST_F(ScheduleControl, CheckAPByTheSchedule)
{
    // Closing 20:00 plus the tolerance is 20:15, so an unarmed object is not late at 20:14 and is
    // late at 20:16. It is late before the opening too. Over midnight the limit for a 23:50
    // closing is 00:05: 00:03 is in time, 00:07 is late.
    struct Case {
        const char *name;
        // nextOpen is tomorrow's opening. After a 20:00 closing, leaving it empty makes the answer
        // false at 21:00; after a closing at 00:10 today's opening is enough, so 00:30 is late and
        // 08:30 is not.
        const char *lateOpen, *lateClose, *nextOpen;
        bool watchClose, armed;
        const char *now;
        bool late;
    } cases[] = {
        {"after closing and tolerance", "08:00:00", "20:00:00", "08:00:00", true, false, "20:16:00", true},
        {"within the tolerance", "08:00:00", "20:00:00", "08:00:00", true, false, "20:14:00", false},
        {"before the opening", "08:00:00", "20:00:00", "08:00:00", true, false, "07:00:00", true},
        {"during the day", "08:00:00", "20:00:00", "08:00:00", true, false, "12:00:00", false},
        {"armed", "08:00:00", "20:00:00", "08:00:00", true, true, "21:00:00", false},
        {"late arming not watched", "08:00:00", "20:00:00", "08:00:00", false, false, "21:00:00", false},
        {"no opening tomorrow", "08:00:00", "20:00:00", "", true, false, "21:00:00", false},
        {"no closing today", "08:00:00", "", "08:00:00", true, false, "21:00:00", false},
        {"both midnight", "00:00:00", "00:00:00", "", true, false, "12:00:00", true},
        {"closed early in the day", "08:00:00", "00:10:00", "", true, false, "00:30:00", true},
        {"opened after an early closing", "08:00:00", "00:10:00", "", true, false, "08:30:00", false},
        {"midnight: within the tolerance", "00:10:00", "23:50:00", "00:10:00", true, false, "00:03:00", false},
        {"midnight: after the tolerance", "00:10:00", "23:50:00", "00:10:00", true, false, "00:07:00", true},
        {"midnight: before midnight", "00:10:00", "23:50:00", "00:10:00", true, false, "23:59:00", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        schedule(1, c.lateOpen, c.lateClose);
        // Has to follow schedule(), which replaces the row and leaves tomorrow's opening null.
        sql("update Schedule set LateOpen5 = :PN",
            {{"PN", QString::fromLatin1(c.nextOpen).isEmpty() ? QVariant()
                                                               : QVariant(QString::fromLatin1(c.nextOpen) + ".000")}});
        // LateOpen stays 1 throughout, so watchClose alone decides whether late arming is looked
        // at.
        sql("update ObjList set LateOpen = 1, LateClose = :PC, Armed = :PA", {{"PC", c.watchClose}, {"PA", c.armed}});
        sys::Clock::setFake(at(c.now));
        EXPECT_EQ(CheckAP(*testsupport::CurrentEvents(), 1), c.late);
    }
    // No schedule row, or the object disabled.
    sys::Clock::setFake(at("21:00:00"));
    schedule(1, "08:00:00", "20:00:00");
    sql("update Schedule set LateOpen5 = '08:00:00.000'");
    // The schedule and time are those of a late object, so the disabled object is the sole reason
    // for the false answer; enabling it turns the same data to true.
    sql("update ObjList set LateClose = 1, Armed = 0, Enabled = 0");
    EXPECT_FALSE(CheckAP(*testsupport::CurrentEvents(), 1));
    sql("update ObjList set Enabled = 1");
    EXPECT_TRUE(CheckAP(*testsupport::CurrentEvents(), 1));
    sql("delete from Schedule");
    EXPECT_FALSE(CheckAP(*testsupport::CurrentEvents(), 1));
}

// A disarming outside the schedule raises "S00" through the check.
TEST_F(ScheduleControl, DisarmingOutsideTheScheduleRaisesS00)
{
    zone("1234", "R401", 8);
    schedule(1, "08:00:00", "20:00:00");
    // At 21:00 the check needs tomorrow's opening as well, or it would find nothing late.
    sql("update Schedule set LateOpen5 = '08:00:00.000'");
    sql("update CentralList set Armed = 1");
    // The object and its panel start armed, so that "R401" is a real disarming; MakeS00 asks for
    // the event.
    sql("update ObjList set Armed = 1, ArmState = 1, MakeS00 = 1, LateOpen = 1, LateClose = 1");
    sys::Clock::setFake(at("21:00:00"));
    alarmFrom("1234", "R401");
    EXPECT_EQ(count("Events", "Event = 'S00' and RcvNumber = 'IS' and Account = '1234'"), 1);

    // Inside the day nothing more.
    sql("update CentralList set Armed = 1");
    sql("update ObjList set Armed = 1, ArmState = 1");
    sys::Clock::setFake(at("12:00:00"));
    alarmFrom("1234", "R401");
    // The count still includes the first event, so 1 means that noon added nothing.
    EXPECT_EQ(count("Events", "Event = 'S00'"), 1);
}

// ------------------------------------------------------------------ entry delays

TEST_F(ScheduleControl, SecondEntryDelayWaitsForTheFirstAlarm)
{
    // Its delay of 60 seconds is longer than the 45 of panel 1234, so the later alarm also ends
    // later.
    panel("1235", 60);
    zone("1234", "E134", 256);
    zone("1235", "E134", 256);
    alarmFrom("1234", "E134"); // alarm at 10:00:45
    sys::Clock::advance(1000);
    alarmFrom("1235", "E134"); // its delay ends at 10:01:01
    // There is one alarm clock for the waiting rows and it stays on the earliest end; the second
    // delay does not move it.
    EXPECT_EQ(AlrmTime(), at("10:00:45"));

    sys::Clock::setFake(at("10:00:44"));
    AlrmCheck();
    EXPECT_EQ(count("Events", "Event = 'I00'"), 0);
    // Reached, also when the check comes after that second.
    sys::Clock::setFake(at("10:00:46"));
    // Raises the event of the finished delay, removes its InZone row and sets the alarm to the
    // next row, here 10:01:01.
    AlrmCheck();
    EXPECT_EQ(count("Events", "Event = 'I00' and RcvNumber = 'IE' and LnNumber = 'M' and Account = '1234' and "
                              "LnType = 2"),
              1);
    EXPECT_EQ(count("InZone"), 1);
    EXPECT_TRUE(AlrmEnabled());
    EXPECT_EQ(AlrmTime(), at("10:01:01"));

    sys::Clock::setFake(at("10:01:05"));
    // Nothing is left waiting after this row, so the alarm is switched off.
    AlrmCheck();
    EXPECT_EQ(count("Events", "Event = 'I00' and Account = '1235'"), 1);
    EXPECT_EQ(count("InZone"), 0);
    EXPECT_FALSE(AlrmEnabled());
}

// A delay that ended before the check is raised in the same call as the one ahead of it.
TEST_F(ScheduleControl, OverdueEntryDelayFiresAtOnce)
{
    // With no delay its row ends at the moment of the alarm, 10:00:01.
    panel("1235", 0);
    zone("1234", "E134", 256);
    zone("1235", "E134", 256);
    alarmFrom("1234", "E134"); // 10:00:45
    sys::Clock::advance(1000);
    alarmFrom("1235", "E134"); // 10:00:01, already past when the first fires
    sys::Clock::setFake(at("10:00:50"));
    // At 10:00:50 both ends, 10:00:45 and 10:00:01, have passed, so one check empties InZone.
    AlrmCheck();
    EXPECT_EQ(count("Events", "Event = 'I00' and Account = '1234'"), 1);
    EXPECT_EQ(count("Events", "Event = 'I00' and Account = '1235'"), 1);
    EXPECT_EQ(count("InZone"), 0);
    EXPECT_FALSE(AlrmEnabled());

    // A time set in the past fires at the next check, not a day later.
    sql("insert into InZone (Account, EventTime, AlarmTime) values ('1234', '2026-12-16 10:00:00.000', "
        "'2026-12-16 10:00:10.000')");
    // The clock still reads 10:00:50, so this alarm is set 40 seconds into the past.
    AlrmSet(at("10:00:10"));
    AlrmCheck();
    // The count includes the event raised earlier for this account.
    EXPECT_EQ(count("Events", "Event = 'I00' and Account = '1234'"), 2);
}

// The alarm left on the time of a row that a disarming removed does not end another row's delay early.
TEST_F(ScheduleControl, RemovedRowsTimeDoesNotCutTheNextDelay)
{
    // 120 seconds from 10:00:00 end at 10:02:00, well after the delay that is going to be removed.
    panel("1235", 120);
    zone("1234", "E134", 256);
    zone("1235", "E134", 256);
    zone("1234", "R401", 8);
    alarmFrom("1234", "E134"); // 10:00:45
    alarmFrom("1235", "E134"); // 10:02:00
    // The disarming takes the row of 1234 away but leaves the alarm on its time, 10:00:45.
    alarmFrom("1234", "R401");
    EXPECT_EQ(count("InZone"), 1);
    sys::Clock::setFake(at("10:00:46"));
    // The alarm is due but no row is: nothing is raised and the alarm moves to the remaining row's
    // end.
    AlrmCheck();
    EXPECT_EQ(count("Events", "Event = 'I00'"), 0);
    EXPECT_EQ(AlrmTime(), at("10:02:00"));
    sys::Clock::setFake(at("10:02:00"));
    AlrmCheck();
    EXPECT_EQ(count("Events", "Event = 'I00' and Account = '1235'"), 1);
}

// Setting the clock back does not hold an entry delay past its length.
TEST_F(ScheduleControl, ClockSetBackDoesNotHoldTheEntryDelay)
{
    zone("1234", "E134", 256);
    alarmFrom("1234", "E134"); // 10:00:45
    // setFake is a jump of the clock and does not count as time gone by; advance does. The clock
    // reads 09:00:46 at the end, far short of 10:00:45, yet 46 seconds have passed and the
    // 45-second delay is over.
    sys::Clock::setFake(at("09:00:00"));
    sys::Clock::advance(44000);
    AlrmCheck();
    EXPECT_EQ(count("Events", "Event = 'I00'"), 0);
    sys::Clock::advance(2000);
    AlrmCheck();
    EXPECT_EQ(count("Events", "Event = 'I00'"), 1);
}

// ------------------------------------------------------------------ disarm-to-arm limits

class DisarmToArm : public ScheduleControl
{
protected:
    // Adds a second panel to the object, so that the account of the last event can differ from the
    // disarmed one, and arms everything so that "R401" starts the limit.
    void SetUp() override
    {
        ScheduleControl::SetUp();
        panel("1235", 0);
        zone("1234", "R401", 8);
        zone("1235", "E130", 1);
        sql("update CentralList set Armed = 1");
        // CtrCO turns the limit on and TimeCO is its length in minutes.
        sql("update ObjList set Armed = 1, ArmState = 1, CtrCO = 1, TimeCO = 30");
    }
    // Disarms panel 1234: the object's limit starts; its handle.
    int disarm()
    {
        alarmFrom("1234", "R401");
        // The handle ties the object to its entry in the timer list; 0 in TimerH means no limit is
        // running.
        const int h = scalar("select TimerH from ObjList").toInt();
        EXPECT_NE(h, 0);
        EXPECT_TRUE(TimerListCOHas(h));
        return h;
    }
    int fc() { return count("Events", "Event = 'FC'"); }
};

// "FC" goes to the account of the object's last event, not to the panel that was disarmed.
TEST_F(DisarmToArm, ExpiryRaisesFCToTheLastAccount)
{
    const int h = disarm();
    // Makes 1235 the account of the object's last event without arming or disarming anything.
    alarmFrom("1235", "E130");
    sys::Clock::advance(29 * 60000);
    checkExpiries();
    EXPECT_EQ(fc(), 0);
    // Thirty minutes to the second since the disarming: the limit ends when it is reached, not
    // after it.
    sys::Clock::advance(60000);
    checkExpiries();
    EXPECT_EQ(count("Events", "Event = 'FC' and RcvNumber = 'I' and LnNumber = '0' and Account = '1235' and "
                              "LnType = 4"),
              1);
    // The handle is cleared in the object and in the list, so a later check has nothing to raise
    // again.
    EXPECT_EQ(scalar("select TimerH from ObjList").toInt(), 0);
    EXPECT_FALSE(TimerListCOHas(h));
    // Once only.
    sys::Clock::advance(60 * 60000);
    checkExpiries();
    EXPECT_EQ(fc(), 1);
}

// The limit runs on time gone by, not on the clock's reading.
TEST_F(DisarmToArm, ClockJumpsNeitherShortenNorLengthenTheLimit)
{
    disarm();
    // Set forward three hours: the limit has still 30 minutes to go.
    sys::Clock::setFake(at("13:00:00"));
    checkExpiries();
    EXPECT_EQ(fc(), 0);
    // Set back: it ends all the same after its 30 minutes.
    sys::Clock::setFake(at("08:00:00"));
    // 29 minutes 59 seconds of real passing; the two seconds below take it past 30 minutes, though
    // the clock reads only about 08:30.
    sys::Clock::advance(29 * 60000 + 59000);
    checkExpiries();
    EXPECT_EQ(fc(), 0);
    sys::Clock::advance(2000);
    checkExpiries();
    EXPECT_EQ(fc(), 1);
}

// An arming within the limit removes its entry at once, so a check after 31 minutes finds nothing
// due.
TEST_F(DisarmToArm, ArmingEndsTheLimit)
{
    zone("1234", "E401", 4);
    const int h = disarm();
    alarmFrom("1234", "E401");
    EXPECT_FALSE(TimerListCOHas(h));
    sys::Clock::advance(31 * 60000);
    checkExpiries();
    EXPECT_EQ(fc(), 0);
}

// An expiry while reception is stopped is kept and raised once reception runs again; while the
// server closes nothing is raised.
TEST_F(DisarmToArm, ExpiryDuringStoppedReceptionIsRaisedAfterwards)
{
    const int h = disarm();
    sys::Clock::advance(31 * 60000);
    SetReceptionStopped(StopReLimit, true);
    checkExpiries();
    // The expiry is also called directly by its handle, so both ways in are tried while reception
    // is stopped.
    TimerListCOTimers(h);
    waitForExpiries();
    EXPECT_EQ(fc(), 0);
    // The entry and the object's handle must both survive, or the expiry could not be raised
    // later.
    EXPECT_TRUE(TimerListCOHas(h));
    EXPECT_EQ(scalar("select TimerH from ObjList").toInt(), h);

    SetReceptionStopped(StopReLimit, false);
    // Reception runs again here, so Closing alone holds the event back.
    Closing = true;
    TimerListCOTimers(h);
    waitForExpiries();
    EXPECT_EQ(fc(), 0);
    Closing = false;

    // The kept expiry is still due and is raised by an ordinary check, without a new disarming.
    checkExpiries();
    EXPECT_EQ(fc(), 1);
    EXPECT_EQ(scalar("select TimerH from ObjList").toInt(), 0);
    EXPECT_FALSE(TimerListCOHas(h));
}

// Several objects expiring together are raised one per turn of the event loop.
TEST_F(DisarmToArm, ExpiriesOfSeveralObjectsComeAsSlices)
{
    const int h = disarm();
    // Gives object 2 the same handle, so one expiry has two objects to serve, with "FC" going to a
    // different account for each.
    sql("insert into ObjList (ID, Name, Enabled, Mode, LastAccount, TimerH) values (2, 'Офис', 1, 1, '1235', :PH)",
        {{"PH", h}});
    sys::Clock::advance(31 * 60000);
    // Called without the waiting helper to see the state in between: work is pending but no event
    // has been written yet.
    TimerListCOCheck();
    EXPECT_TRUE(TimerListCOBusy());
    EXPECT_EQ(fc(), 0);
    waitForExpiries();
    EXPECT_EQ(count("Events", "Event = 'FC' and Account = '1234'"), 1);
    EXPECT_EQ(count("Events", "Event = 'FC' and Account = '1235'"), 1);
    // The handle is cleared for both objects once their events are out.
    EXPECT_EQ(count("ObjList", "TimerH <> 0"), 0);
}
