/*
 * Polls two kinds of deadline once a second, minute limits that end in an "FC" event and a single
 * alarm moment that ends in "I00", and judges opening and closing times against the clock. The
 * deadlines live in function-local statics reached through small accessors, and one driver object
 * owns the timers that look at them. An expired limit passes from TimerListCOCheck to
 * raiseExpiries, which serves its objects in slices and settles the list only in the closing
 * callback. The alarm holds one moment at a time and moves itself on from row to row of "InZone".
 * Timers need a running QCoreApplication and events need a module set by SetScheduleModule;
 * without them deadlines are recorded but nothing is raised. The minute check gathers its results
 * first and then writes them in one transaction.
 */
#include "server/intake/Schedule.h"

#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/sys/Clock.h"
#include "server/data/ErrorLog.h"
#include "server/data/EventIntake.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/IntakeSql.h"
#include "server/intake/IntakeStore.h"
#include "server/intake/Supervision.h"
#include "server/intake/TimerRun.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <vector>

namespace halvorne
{

namespace
{

constexpr int SecondsPerDay = 86400;
// The evening halves of the late rules test now < LastSecond, so second 86399 itself does not
// count as evening.
constexpr int LastSecond = SecondsPerDay - 1; // 23:59:59
// How often the timer list and the clock alarm look at the clock.
constexpr int CheckPeriodMs = 1000;
// An expiry whose event could not be stored is tried again after this.
constexpr qint64 ListRetryMs = 60000;
// An entry-delay event that could not be stored is tried again after this.
constexpr qint64 AlarmRetryMs = 10000;

// The one-second timers of the list and the alarm, and the run that raises the list's expiries.
class ScheduleDriver : public QObject
{
public:
    explicit ScheduleDriver(QObject *parent)
        : QObject(parent), listTimer(new QTimer(this)), alarmTimer(new QTimer(this)),
          listRun(this, listTimer, QStringLiteral("TimerListCO"))
    {
        listTimer->setObjectName(QStringLiteral("TimerListCO"));
        listTimer->setInterval(CheckPeriodMs);
        alarmTimer->setObjectName(QStringLiteral("Alrm"));
        alarmTimer->setInterval(CheckPeriodMs);
        // The driver is the context object of both connections, so they end with it and no check
        // is called through a deleted driver.
        connect(listTimer, &QTimer::timeout, this, [] { TimerListCOCheck(); });
        connect(alarmTimer, &QTimer::timeout, this, [] { AlrmCheck(); });
    }

    // Must stay declared before listRun: members are initialised in declaration order and listRun
    // receives listTimer in its constructor.
    QTimer *listTimer, *alarmTimer;
    TimerRun listRun;
};

// Creates the driver on first use as a child of the application object, which therefore deletes
// it. The QPointer then reads as null, and without an application no new driver is made, so
// callers have to expect null before start-up and after the application is gone.
ScheduleDriver *driver()
{
    static QPointer<ScheduleDriver> d;
    if (!d && QCoreApplication::instance())
        d = new ScheduleDriver(QCoreApplication::instance());
    return d;
}

struct TimerList {
    // Ordered by handle, not by time: each check walks the whole map, and entries due together are
    // served in ascending handle order.
    std::map<int, qint64> due; // handle -> monotonic reading at which it expires
    int lastHandle = 0;
    // Bumped when the list is emptied, so that slices of an earlier run do nothing.
    int generation = 0;
};

TimerList &timerList()
{
    static TimerList list;
    return list;
}

// The moment is held on two clocks, and whichever reaches it first fires the alarm. The wall clock
// alone would hold it back after being set back; the monotonic reading alone would ignore a clock
// set forward.
struct ClockAlarm {
    QDateTime at;
    qint64 monotonicDue = 0; // the same moment on the monotonic reading, when it was set
    qint64 holdUntil = 0;    // a failed event is tried again from this reading on
    bool enabled = false;
    // True while AlrmCheck loops, so that a nested check returns at once instead of firing the
    // same row twice.
    bool firing = false;
};

ClockAlarm &clockAlarm()
{
    static ClockAlarm alarm;
    return alarm;
}

// The module the timers work for.
QPointer<TVeskDataModule> &scheduleModule()
{
    // A QPointer, so a destroyed module reads as null and the timers then raise nothing.
    static QPointer<TVeskDataModule> module;
    return module;
}

ErrorRowLimiter &limiter()
{
    static ErrorRowLimiter l;
    return l;
}

void startTimer(QTimer *t)
{
    // A running timer is left alone because QTimer::start would begin its interval anew: calls
    // coming more often than once a second would keep putting the check off. Once Closing is set
    // no timer starts again.
    if (t && !t->isActive() && !Closing)
        t->start();
}

// ------------------------------------------------------------------ timer list expiries

struct Expiry {
    // One handle gives as many of these entries as there are objects holding it in TimerH.
    int handle;
    int objRef;
    QString account;
};

// Raises "FC" for every object of the due handles, one object per turn of the event loop.
void raiseExpiries(const std::vector<int> &handles)
{
    // Without a module the entries are not touched; they stay due and the next check finds them
    // again.
    TVeskDataModule *dm = scheduleModule();
    if (!dm || !dm->TraficDB)
        return;
    TimerList &list = timerList();
    // Shared ownership, because the slices run on later turns of the event loop, when this
    // function's locals are gone.
    auto items = std::make_shared<std::vector<Expiry>>();
    for (const int h : handles) {
        db::Query q(
            dm->TraficDB,
            QStringLiteral(
                "select \"ID\", \"LastAccount\" from \"ObjList\" where \"TimerH\" = :PH order by \"ID\""));
        q.setParam(QStringLiteral("PH"), h);
        q.open();
        if (q.eof()) {
            // No object waits for this limit any more (armed, or deleted meanwhile).
            list.due.erase(h);
            continue;
        }
        for (q.first(); !q.eof(); q.next())
            items->push_back({h, q.integer(QStringLiteral("ID")), q.text(QStringLiteral("LastAccount")).trimmed()});
    }
    if (items->empty())
        return;
    // The slices and the closing callback compare this copy with the list's current number. After
    // StopObjectTimers the two differ, and the rest of the run neither raises events nor changes
    // the list.
    const int generation = list.generation;
    // Handles whose events must come again: kept while reception is stopped, postponed after a failure.
    auto kept = std::make_shared<QSet<int>>();
    // The two sets are settled differently at the end: a kept handle retains its due time and is
    // raised by the first check that is allowed to, a failed one is moved 60 seconds on.
    auto failed = std::make_shared<QSet<int>>();
    driver()->listRun.slices(
        int(items->size()),
        [items, kept, failed, generation, module = QPointer<TVeskDataModule>(dm)](int i) {
            if (generation != timerList().generation || !module)
                return;
            const Expiry &e = (*items)[size_t(i)];
            if (ReceptionStopped()) {
                kept->insert(e.handle);
                return;
            }
            db::Database &db = *module->TraficDB;
            try {
                // An arming may have ended the limit since the list was read.
                if (db.scalar(
                          QStringLiteral(
                              "select count(*) from \"ObjList\" where \"ID\" = :PObj and \"TimerH\" = :PH"),
                          params({{"PObj", e.objRef}, {"PH", e.handle}}))
                        .toInt() == 0)
                    return;
                // An object without an account is only logged and then goes on to the update
                // below, so its TimerH is cleared as for a served object and the handle does not
                // come again on its account.
                if (e.account.isEmpty()) {
                    limiter().log(QStringLiteral("FC: no account"),
                                  QStringLiteral("Контроль снятия: у объекта %1 нет последнего пульта, "
                                                 "событие FC не зарегистрировано")
                                      .arg(e.objRef));
                } else if (!module->Intake().ServerEvent({QStringLiteral("I"), QStringLiteral("0"), e.account,
                                                          QStringLiteral("FC"), QStringLiteral("E"),
                                                          QStringLiteral("110"), QStringLiteral("00"), 4})) {
                    // A refused event counts as a failure only if reception is running. If
                    // reception stopped or closing began during the call, the handle keeps its due
                    // time instead of being postponed.
                    if (ReceptionStopped() || Closing)
                        kept->insert(e.handle);
                    else
                        failed->insert(e.handle);
                    return;
                }
                // The condition on TimerH is repeated because registering the event may take time
                // and touch the object: a new handle stored there meanwhile must not be wiped.
                // Clearing the field also keeps this object out of a later retry of the same
                // handle.
                db.exec(
                    QStringLiteral(
                        "update \"ObjList\" set \"TimerH\" = 0 where \"ID\" = :PObj and \"TimerH\" = :PH"),
                    params({{"PObj", e.objRef}, {"PH", e.handle}}));
            } catch (...) {
                limiter().log(QStringLiteral("FC: failure"),
                              QStringLiteral("Контроль снятия, объект %1: %2").arg(e.objRef).arg(CurrentErrorText()));
                failed->insert(e.handle);
            }
        },
        [items, kept, failed, generation] {
            TimerList &list = timerList();
            if (generation != list.generation)
                return;
            const qint64 now = sys::Clock::monotonicMs();
            for (const Expiry &e : *items) {
                // Looked up afresh because TimerListCODelete may have removed the entry between
                // slices. An object list with several entries for one handle also comes here more
                // than once, and after the first erase the others find nothing.
                const auto it = list.due.find(e.handle);
                if (it == list.due.end())
                    continue;
                // One failed object postpones the whole handle. If two of three objects were
                // served, their TimerH is already 0, so the retry selects only the third.
                if (failed->contains(e.handle))
                    it->second = now + ListRetryMs;
                else if (!kept->contains(e.handle))
                    list.due.erase(it);
            }
        });
}

} // namespace

// ------------------------------------------------------------------ timer list

int TimerListCOAdd(int minutes)
{
    TimerList &list = timerList();
    // Handles count up from 1 and wrap to 1 after the largest int, never giving 0, which stands
    // for "no limit" in TimerH. Numbers still in the list are skipped, so a long-lived entry is
    // not overwritten after a wrap.
    do {
        list.lastHandle = list.lastHandle == std::numeric_limits<int>::max() ? 1 : list.lastHandle + 1;
    } while (list.due.count(list.lastHandle));
    const int handle = list.lastHandle;
    // The widening to qint64 comes before the multiplication: 40000 minutes are 2,400,000,000 ms,
    // more than an int holds. 30 minutes added at reading 1,000,000 fall due at 2,800,000; a
    // negative number counts as 0 and is due at the next check.
    list.due[handle] = sys::Clock::monotonicMs() + qint64(std::max(0, minutes)) * 60000;
    if (ScheduleDriver *d = driver(); d && !d->listRun.running())
        startTimer(d->listTimer);
    return handle;
}

void TimerListCODelete(int handle)
{
    TimerList &list = timerList();
    list.due.erase(handle);
    // The last entry gone, the timer has nothing to look at and stops until TimerListCOAdd or
    // TimerListCOTimers starts it again. During a run it is not touched.
    if (list.due.empty())
        if (ScheduleDriver *d = driver(); d && !d->listRun.running())
            d->listTimer->stop();
}

bool TimerListCOHas(int handle)
{
    return timerList().due.count(handle) != 0;
}

int TimerListCOCount()
{
    return int(timerList().due.size());
}

void TimerListCOTimers(int handle)
{
    // Handle 0 must not get through: the query by TimerH would match the objects that have no
    // limit running and raise "FC" for them.
    if (handle == 0)
        return;
    // The entry is due now; kept until its events are raised.
    TimerList &list = timerList();
    const qint64 now = sys::Clock::monotonicMs();
    const auto it = list.due.find(handle);
    // A handle the list does not know, such as one found only in the database, is entered as due
    // now, so its objects still get their events. A known one is only ever moved earlier, never
    // later.
    if (it == list.due.end())
        list.due[handle] = now;
    else
        it->second = std::min(it->second, now);
    // Tries at once. If a run is in progress or reception is stopped this does nothing, and the
    // entry just made is picked up by a later tick.
    TimerListCOCheck();
    if (ScheduleDriver *d = driver(); d && !d->listRun.running())
        startTimer(d->listTimer);
}

void TimerListCOCheck()
{
    ScheduleDriver *d = driver();
    if (!d || d->listRun.running())
        return;
    TimerList &list = timerList();
    if (list.due.empty()) {
        d->listTimer->stop();
        return;
    }
    // While reception is stopped the expiries wait (the timer keeps looking).
    if (Closing || ReceptionStopped())
        return;
    const qint64 now = sys::Clock::monotonicMs();
    // Due handles are copied out first because raiseExpiries erases entries from the map, which
    // must not happen while it is being walked.
    std::vector<int> handles;
    for (const auto &[h, due] : list.due)
        if (due <= now)
            handles.push_back(h);
    if (handles.empty())
        return;
    d->listRun.run([&handles] { raiseExpiries(handles); });
}

bool TimerListCOBusy()
{
    ScheduleDriver *d = driver();
    return d && d->listRun.running();
}

// ------------------------------------------------------------------ clock alarm

void AlrmSet(const QDateTime &at)
{
    ClockAlarm &a = clockAlarm();
    a.at = at;
    // The distance to the alarm is measured on the wall clock and carried over to the monotonic
    // reading. Set at 12:00:00 for 12:00:30 it gives 30000 ms; a past or invalid time gives 0, so
    // the next check fires.
    const qint64 left = at.isValid() ? std::max<qint64>(0, sys::Clock::now().msecsTo(at)) : 0;
    a.monotonicDue = sys::Clock::monotonicMs() + left;
    // Setting the alarm cancels a pending retry delay. Code that wants to hold the alarm back has
    // to write holdUntil after calling AlrmSet.
    a.holdUntil = 0;
    a.enabled = true;
    if (ScheduleDriver *d = driver())
        startTimer(d->alarmTimer);
}

void AlrmOff()
{
    // Only the switch and the timer change; the stored time stays readable through AlrmTime and is
    // used again when a failed alarm is set anew.
    clockAlarm().enabled = false;
    if (ScheduleDriver *d = driver())
        d->alarmTimer->stop();
}

bool AlrmEnabled()
{
    return clockAlarm().enabled;
}

QDateTime AlrmTime()
{
    return clockAlarm().at;
}

void AlrmAlarm()
{
    ClockAlarm &a = clockAlarm();
    // Copies of what fired, so that the failure branch can put it back whatever registering the
    // event does to the alarm meanwhile.
    const QDateTime firedAt = a.at;
    const qint64 firedMonotonic = a.monotonicDue;
    // Switched off before anything else, so the early returns for a missing module or an empty
    // "InZone" leave the alarm off.
    AlrmOff();
    TVeskDataModule *dm = scheduleModule();
    if (!dm || !dm->TraficDB)
        return;
    db::Database &db = *dm->TraficDB;
    // The first row is the one with the lowest rowid, not the one with the earliest time.
    db::Query first(
        dm->TraficDB,
        QStringLiteral("select \"Account\", \"AlarmTime\" from \"InZone\" order by rowid limit 1"));
    first.open();
    if (first.eof())
        return;
    const QString account = first.text(QStringLiteral("Account"));
    const QDateTime alarmTime = first.dateTime(QStringLiteral("AlarmTime"));
    const QDateTime now = sys::Clock::now();
    // The alarm may still hold the time of a row that a disarming removed: a row whose own delay
    // has not run out is only waited for.
    if (alarmTime.isValid() && alarmTime != firedAt && alarmTime > now) {
        // Reached only if the row's time differs from the one that fired. With equal times the row
        // fires even when now is earlier, which is the case after the wall clock was set back and
        // the monotonic reading ended the delay.
        AlrmSet(alarmTime);
        return;
    }
    bool stored = false;
    // An exception leaves stored false, so it is handled like a refused event: the rows stay and
    // the alarm is tried again.
    try {
        stored = dm->Intake().ServerEvent({QStringLiteral("IE"), QStringLiteral("M"), account, QStringLiteral("I00"),
                                           QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("0"), 2});
    } catch (...) {
        limiter().log(QStringLiteral("I00: failure"),
                      QStringLiteral("Задержка на вход, пульт %1: %2").arg(account, CurrentErrorText()));
    }
    if (!stored) {
        // The rows stay and the alarm comes again a little later.
        if (!Closing)
            limiter().log(QStringLiteral("I00: not stored"),
                          QStringLiteral("Задержка на вход, пульт %1: событие I00 не зарегистрировано").arg(account));
        // The fields are restored by hand rather than through AlrmSet, which would work out a new
        // monotonic due time and clear the hold. The old moment is already past, so holdUntil
        // alone spaces the attempts 10 seconds apart.
        a.at = firedAt.isValid() ? firedAt : now;
        a.monotonicDue = firedAt.isValid() ? firedMonotonic : sys::Clock::monotonicMs();
        a.enabled = true;
        a.holdUntil = sys::Clock::monotonicMs() + AlarmRetryMs;
        if (ScheduleDriver *d = driver())
            startTimer(d->alarmTimer);
        return;
    }
    // Deletes by account, so several rows of one account are answered by a single event.
    db.exec(QStringLiteral("delete from \"InZone\" where \"Account\" = :PAccount"),
            params({{"PAccount", account}}));
    dm->InZoneTbl.refresh();
    db::Query next(dm->TraficDB,
                   QStringLiteral("select \"AlarmTime\" from \"InZone\" order by rowid limit 1"));
    next.open();
    if (!next.eof()) {
        // If this time is already past, the loop in AlrmCheck fires it in the same call without
        // waiting for the next tick.
        const QDateTime at = next.dateTime(QStringLiteral("AlarmTime"));
        // A row without a readable time is overdue.
        AlrmSet(at.isValid() ? at : now);
    }
}

void AlrmCheck()
{
    ClockAlarm &a = clockAlarm();
    if (Closing || a.firing)
        return;
    a.firing = true;
    // Every row already overdue fires at once, one after the other (bounded by the rows there are).
    for (int i = 0; i < 1000 && a.enabled; ++i) {
        const qint64 mono = sys::Clock::monotonicMs();
        if (mono < a.holdUntil)
            break;
        // Either clock is enough. With the wall clock set back an hour the monotonic side still
        // ends a 30-second delay on time; with it set forward past the alarm time the first side
        // fires at once.
        const bool due = (a.at.isValid() && sys::Clock::now() >= a.at) || mono >= a.monotonicDue;
        if (!due)
            break;
        try {
            AlrmAlarm();
        } catch (...) {
            limiter().log(QStringLiteral("Alrm"), QStringLiteral("Alrm: %1").arg(CurrentErrorText()));
            // AlrmAlarm switches the alarm off at its start, so an exception from it would
            // otherwise leave the remaining rows without an alarm.
            if (!a.enabled)
                AlrmSet(a.at);
            // Has to follow AlrmSet, which resets the hold to 0; in the other order the failing
            // row would be tried again every second.
            a.holdUntil = mono + AlarmRetryMs;
            break;
        }
    }
    a.firing = false;
}

// ------------------------------------------------------------------ schedule rules

namespace schedule
{

namespace
{

const char *field(const std::array<const char *, 7> &names, int day)
{
    // The day is clamped, so the index stays within the seven names: 0 gives the first, 9 the
    // last.
    return names[size_t(std::clamp(day, 1, 7) - 1)];
}

} // namespace

// The four field functions supply column names for the SQL text, where a name cannot be bound as a
// parameter. Taking them from a constant table keeps other text out of the statement.
const char *EarlyOpenField(int day)
{
    static const std::array<const char *, 7> n{"EarlyOpen1", "EarlyOpen2", "EarlyOpen3", "EarlyOpen4",
                                               "EarlyOpen5", "EarlyOpen6", "EarlyOpen7"};
    return field(n, day);
}

const char *LateOpenField(int day)
{
    static const std::array<const char *, 7> n{"LateOpen1", "LateOpen2", "LateOpen3", "LateOpen4",
                                               "LateOpen5", "LateOpen6", "LateOpen7"};
    return field(n, day);
}

const char *EarlyCloseField(int day)
{
    static const std::array<const char *, 7> n{"EarlyClose1", "EarlyClose2", "EarlyClose3", "EarlyClose4",
                                               "EarlyClose5", "EarlyClose6", "EarlyClose7"};
    return field(n, day);
}

const char *LateCloseField(int day)
{
    static const std::array<const char *, 7> n{"LateClose1", "LateClose2", "LateClose3", "LateClose4",
                                               "LateClose5", "LateClose6", "LateClose7"};
    return field(n, day);
}

int Today()
{
    // WeekDay counts only as a single digit from 1 to 7; anything else, including an empty value,
    // falls through to the clock.
    if (WeekDay.size() == 1 && WeekDay[0] >= QLatin1Char('1') && WeekDay[0] <= QLatin1Char('7'))
        return WeekDay[0].digitValue();
    // Shifts Qt's numbering to one that starts on Sunday: Monday 1 becomes 2, Saturday 6 becomes
    // 7, and Sunday 7 % 7 + 1 becomes 1.
    return sys::Clock::today().dayOfWeek() % 7 + 1; // Qt: 1 Monday .. 7 Sunday
}

// Both special results are negative, so a caller that only needs a usable time can test for < 0.
// "8:05" gives 29100, "08:05:30.250" gives 29130, blank text gives Empty and "8" gives Unreadable.
int Seconds(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return Empty;
    QTime t;
    if (value.typeId() == QMetaType::QTime)
        t = value.toTime();
    else if (value.typeId() == QMetaType::QDateTime)
        t = value.toDateTime().time();
    else {
        const QString s = value.toString().trimmed();
        if (s.isEmpty())
            return Empty;
        // "H:mm", "H:mm:ss" or "H:mm:ss.zzz" (one or two hour digits), read by hand: every run reads
        // four times of every scheduled object.
        const QStringList parts = s.split(QLatin1Char(':'));
        if (parts.size() < 2 || parts.size() > 3 || parts[0].size() < 1 || parts[0].size() > 2 ||
            parts[1].size() != 2)
            return Unreadable;
        bool okH = false, okM = false, okS = true;
        const int h = parts[0].toInt(&okH);
        const int m = parts[1].toInt(&okM);
        int sec = 0;
        if (parts.size() == 3) {
            const QString secPart = parts[2].section(QLatin1Char('.'), 0, 0);
            const QString msPart = parts[2].section(QLatin1Char('.'), 1);
            // A dot must be followed by exactly three characters, so "8:05:30." is refused. The
            // milliseconds are checked to be a number and then dropped.
            okS = secPart.size() == 2 && (parts[2].count(QLatin1Char('.')) == 0 || msPart.size() == 3);
            if (okS)
                sec = secPart.toInt(&okS);
            if (okS && !msPart.isEmpty())
                msPart.toInt(&okS);
        }
        if (!okH || !okM || !okS)
            return Unreadable;
        // The numbers are not range-checked until here: "25:00" parses, but makes an invalid QTime
        // and so ends as Unreadable.
        t = QTime(h, m, sec);
    }
    return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : Unreadable;
}

bool LateArming(int now, int open, int close, int tolerance)
{
    const int closeAndTolerance = close + tolerance; // not taken modulo a day
    if (close > open) {
        // Closed over night: late from closing plus tolerance until midnight, and after midnight
        // until the opening (once a tolerance running past midnight is over).
        const bool evening = now < LastSecond && now > closeAndTolerance;
        // Closing at 23:50 (85800) with a tolerance of 1200 gives 87000, which no evening second
        // reaches; the remainder 87000 - 86400 = 600 makes it late only after 00:10:00. With
        // closing at 18:00 the sum stays below a day, so the whole time from midnight to opening
        // is late.
        const bool morning =
            now < open && (closeAndTolerance < SecondsPerDay || now > closeAndTolerance - SecondsPerDay);
        return evening || morning;
    }
    // Closing at 02:00 and opening at 20:00 with a tolerance of 900 is late between 8100 and
    // 72000, both ends excluded. Equal times never count as late here, as long as the tolerance is
    // not negative.
    return now > closeAndTolerance && now < open;
}

bool LateDisarming(int now, int open, int close, int tolerance)
{
    const int openAndTolerance = open + tolerance; // not taken modulo a day
    const int closeLessTolerance = close - tolerance;
    // The tolerance is taken off both ends: open 9:00 to 18:00 with 900 seconds is late only
    // between 33300 and 63900. Equal times do not come here but go to the overnight rule below.
    if (close > open)
        return now > openAndTolerance && now < closeLessTolerance;
    // Open over night: late from opening plus tolerance until midnight, and after midnight until
    // the closing less tolerance (once a tolerance running past midnight is over).
    const bool evening = now < LastSecond && now > openAndTolerance;
    const bool morning = now < closeLessTolerance &&
                         (openAndTolerance < SecondsPerDay || now > openAndTolerance - SecondsPerDay);
    return evening || morning;
}

int AutoMode(int now, int open, int close)
{
    // Both boundary seconds belong to the guarded span here, while in the daytime case below they
    // belong to the open one. Closing at 02:00 and opening at 20:00 gives 1 at exactly 7200 and
    // 72000; opening at 9:00 and closing at 18:00 gives 0 at exactly 32400 and 64800. Equal times
    // give 0.
    if (open > close)
        return close <= now && now <= open ? 1 : 0;
    if (close > open)
        return open <= now && now <= close ? 0 : 1;
    return 0;
}

} // namespace schedule

// ------------------------------------------------------------------ late-arming check

void SetScheduleModule(TVeskDataModule *dm)
{
    scheduleModule() = dm;
}

bool CheckAP(TVeskDataModule &module, int objRef)
{
    TVeskDataModule *dm = &module;
    if (!dm->TraficDB)
        return false;
    using namespace schedule;
    const int d = Today();
    const int nextDay = d == 7 ? 1 : d + 1;
    // Joined to the object's lowest schedule row only, so duplicate schedule rows cannot give more
    // than one result; an object without a schedule gives none and counts as not late.
    db::Query q(
        dm->TraficDB,
        QStringLiteral(
            "select o.\"Armed\" as \"Armed\", o.\"LateClose\" as WatchClose, s.\"%1\" as LO, s.\"%2\" as LC, "
            "s.\"%3\" as NextLO from \"ObjList\" o join \"Schedule\" s on s.rowid = "
            "(select min(rowid) from \"Schedule\" where \"ObjRef\" = o.\"ID\") "
            "where o.\"ID\" = :PObj and o.\"Enabled\" = 1 and coalesce(o.\"ArmedAlways\", 0) = 0 and "
            "(o.\"LateOpen\" = 1 or o.\"LateClose\" = 1)")
            .arg(QString::fromLatin1(LateOpenField(d)), QString::fromLatin1(LateCloseField(d)),
                 QString::fromLatin1(LateOpenField(nextDay))));
    q.setParam(QStringLiteral("PObj"), objRef);
    q.open();
    if (q.eof())
        return false;
    const int lateOpen = Seconds(q.value(QStringLiteral("LO")));
    const int lateClose = Seconds(q.value(QStringLiteral("LC")));
    // The comparison with 0 covers both Empty and Unreadable: without two usable times nothing is
    // reported.
    if (lateOpen < 0 || lateClose < 0 || !q.boolean(QStringLiteral("WatchClose")))
        return false;
    const bool armed = q.boolean(QStringLiteral("Armed"));
    const int now = sys::Clock::now().time().msecsSinceStartOfDay() / 1000;
    const int t = ToleranceTime.isValid() ? ToleranceTime.msecsSinceStartOfDay() / 1000 : 0;
    const int closeAndTolerance = lateClose + t;
    if (lateClose > lateOpen) {
        const int nextOpen = Seconds(q.value(QStringLiteral("NextLO")));
        if (nextOpen < 0)
            return false;
        const bool evening = now < LastSecond && now > closeAndTolerance;
        const bool morning =
            now < nextOpen && (closeAndTolerance < SecondsPerDay || now > closeAndTolerance - SecondsPerDay);
        return (evening || morning) && !armed;
    }
    if (lateClose == lateOpen && lateClose == 0)
        return true;
    return !armed && now > closeAndTolerance && now < lateOpen;
}

void StopObjectTimers()
{
    TimerList &list = timerList();
    list.due.clear();
    // Clearing the map does not end a run in progress; the new number makes its remaining slices
    // and its closing callback return without effect. lastHandle is kept, so handles given out
    // later differ from the cleared ones.
    ++list.generation;
    if (ScheduleDriver *d = driver())
        d->listTimer->stop();
    AlrmOff();
}

// ------------------------------------------------------------------ the minute check

namespace
{

// Rows that cannot be checked: one error-log row an hour of each kind, so that a schedule left
// half filled does not push the other rows out of the short log.
ErrorRowLimiter &badRows()
{
    static ErrorRowLimiter l(3600000);
    return l;
}

// Results are collected while the select is being read and written only after it, so the loop does
// not change the tables it is reading.
struct ViolationRow {
    int objRef;
    bool lateArming, lateDisarming;
};

struct ModeChange {
    int objRef, mode;
};

// Automatic observation modes by schedule, and the violation rows of late arming and disarming.
void checkSchedules(TVeskDataModule &dm)
{
    using namespace schedule;
    // Read once, so that all objects are judged at the same moment and the violation rows carry
    // that same time.
    const QDateTime nowStamp = sys::Clock::now();
    const int now = nowStamp.time().msecsSinceStartOfDay() / 1000;
    const int tolerance = ToleranceTime.isValid() ? ToleranceTime.msecsSinceStartOfDay() / 1000 : 0;
    const int d = Today();
    // Appending '' turns a time into text but leaves NULL as NULL, so a field that is not set
    // still reaches Seconds as Empty.
    db::Query q(
        dm.TraficDB,
        QStringLiteral(
            "select o.\"ID\" as \"ID\", o.\"Armed\" as \"Armed\", o.\"LateOpen\" as WatchOpen, "
            "o.\"LateClose\" as "
            "WatchClose, o.\"MonAuto\" as \"MonAuto\", o.\"Mode\" as \"Mode\", (s.\"%1\" || '') as EO, "
            "(s.\"%2\" || '') as LO, (s.\"%3\" || '') as EC, (s.\"%4\" || '') as LC, "
            "case when exists (select 1 from \"ObjMode\" m where m.\"ObjRef\" = o.\"ID\") then 1 else 0 end "
            "as Noted "
            "from \"ObjList\" o join \"Schedule\" s on s.rowid = "
            "(select min(rowid) from \"Schedule\" where \"ObjRef\" = o.\"ID\") "
            "where o.\"Enabled\" = 1 and coalesce(o.\"ArmedAlways\", 0) = 0 and "
            "coalesce(o.\"CompLO\", 0) = 0 and coalesce(o.\"CompLC\", 0) = 0 and "
            "(o.\"LateOpen\" = 1 or o.\"LateClose\" = 1) order by o.\"ID\"")
            .arg(QString::fromLatin1(EarlyOpenField(d)), QString::fromLatin1(LateOpenField(d)),
                 QString::fromLatin1(EarlyCloseField(d)), QString::fromLatin1(LateCloseField(d))));
    q.open();
    // The columns by position, in the order of the select (read for every object of the station). The
    // times come as the stored text (an expression has no declared type), read by hand by Seconds.
    enum { ColId, ColArmed, ColWatchOpen, ColWatchClose, ColMonAuto, ColMode, ColEO, ColLO, ColEC, ColLC, ColNoted };
    std::vector<ModeChange> modes;
    std::vector<ViolationRow> violations;
    for (q.first(); !q.eof(); q.next()) {
        const int objRef = q.value(ColId).toInt();
        // Each object with its own results: nothing carries over from the one checked before.
        int open = Seconds(q.value(ColLO));
        // The early field stands in only when the late one is empty; an unreadable late field is
        // not replaced and the object is skipped below.
        if (open == Empty)
            open = Seconds(q.value(ColEO));
        int close = Seconds(q.value(ColLC));
        if (close == Empty)
            close = Seconds(q.value(ColEC));
        if (open == Unreadable || close == Unreadable) {
            badRows().log(QStringLiteral("schedule: unreadable"),
                          QStringLiteral("Расписание объекта %1: время дня %2 не читается, объект не проверен")
                              .arg(objRef)
                              .arg(d));
            continue;
        }
        if (open == Empty || close == Empty) {
            badRows().log(QStringLiteral("schedule: empty"),
                          QStringLiteral("Расписание объекта %1: не задано время открытия или закрытия дня %2, "
                                         "объект не проверен")
                              .arg(objRef)
                              .arg(d));
            continue;
        }
        // An object with automatic mode gets only its mode here and no violation row.
        if (q.value(ColMonAuto).toBool()) {
            const int mode = AutoMode(now, open, close);
            const QVariant current = q.value(ColMode);
            // Writing only a changed mode, or one still NULL, keeps most passes free of database
            // writes.
            if (current.isNull() || current.toInt() != mode)
                modes.push_back({objRef, mode});
            continue;
        }
        const bool armed = q.value(ColArmed).toBool();
        // The two flags need opposite values of armed, so at most one of them is true for an
        // object.
        const bool lateArming =
            q.value(ColWatchClose).toBool() && !armed && LateArming(now, open, close, tolerance);
        const bool lateDisarming =
            q.value(ColWatchOpen).toBool() && armed && LateDisarming(now, open, close, tolerance);
        // An object that already has a row in "ObjMode" gets no second one, so a violation lasting
        // for hours is not inserted again every pass.
        if ((lateArming || lateDisarming) && !q.value(ColNoted).toBool())
            violations.push_back({objRef, lateArming, lateDisarming});
    }
    if (modes.empty() && violations.empty())
        return;
    db::Database &db = *dm.TraficDB;
    db::Transaction tx(db);
    for (const ModeChange &m : modes) {
        // Each row has its own try, so one that fails is logged and the rest are still written and
        // committed.
        try {
            db.exec(QStringLiteral("update \"ObjList\" set \"Mode\" = :PMode where \"ID\" = :PObj"),
                    params({{"PMode", m.mode}, {"PObj", m.objRef}}));
        } catch (...) {
            badRows().log(QStringLiteral("schedule: mode"),
                          QStringLiteral("Расписание объекта %1: режим наблюдения не записан: %2")
                              .arg(m.objRef)
                              .arg(CurrentErrorText()));
        }
    }
    for (const ViolationRow &v : violations) {
        try {
            db.exec(QStringLiteral("insert into \"ObjMode\" (\"DateWrite\", \"ObjRef\", \"EventATS\", "
                                   "\"EventDTS\", \"ComplEvent\") "
                                   "values (:PNow, :PObj, :PATS, :PDTS, 0)"),
                    params({{"PNow", nowStamp},
                            {"PObj", v.objRef},
                            {"PATS", v.lateArming},
                            {"PDTS", v.lateDisarming}}));
        } catch (...) {
            badRows().log(QStringLiteral("schedule: violation"),
                          QStringLiteral("Расписание объекта %1: нарушение не записано: %2")
                              .arg(v.objRef)
                              .arg(CurrentErrorText()));
        }
    }
    tx.commit();
    // The open table is read again only when rows were to be added; mode changes do not touch it.
    if (!violations.empty() && dm.ObjModeTbl.isOpen())
        dm.ObjModeTbl.refresh();
}

} // namespace

void TSupervision::WarnTimerTimer()
{
    // A pass skipped while reception is stopped is not made up for. The rules look only at the
    // present time and state, so the next pass finds whatever still holds.
    warnRun_.run([this] {
        if (Closing || ReceptionStopped())
            return;
        checkSchedules(links_.data);
    });
}

} // namespace halvorne
