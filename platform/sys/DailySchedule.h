#pragma once
// A job that runs once per calendar day at a time of day, read on the station's clock (sys::Clock).
// The owner calls tick() from a timer of any period; a tick at or after the day's time runs the job
// for that day unless it ran already. A tick that finds an earlier day's run missed (the computer
// asleep, ticks drifting past midnight, the program stopped over the time) runs the job at once for
// the latest missed day; older missed days are not run again one by one.
//
// The date of the last run is kept by the owner (a registry value, a table): `loadLastRun` is read
// at every tick, so a second program or a restart sees the run of the first, and `storeLastRun` is
// called once the job has returned (also when it threw, so a failing job is not repeated every
// tick). Before any run is stored, the days before the day of the schedule's first tick are not
// caught up.
#include <QDate>
#include <QDateTime>
#include <QTime>
#include <functional>
#include <optional>

namespace sys
{

class DailySchedule
{
public:
    using Job = std::function<void(const QDate &day)>;
    using LoadLastRun = std::function<QDate()>;
    using StoreLastRun = std::function<void(const QDate &day)>;

    DailySchedule(const QTime &timeOfDay, Job job, LoadLastRun load, StoreLastRun store);

    QTime timeOfDay() const { return timeOfDay_; }

    // The day a tick at `now` must run for, given the last run (invalid: none stored) and the
    // first tick seen (the baseline when none is stored); nullopt: nothing is due.
    static std::optional<QDate> dueDay(const QDateTime &now, const QTime &timeOfDay, const QDate &lastRun,
                                       const QDateTime &firstTick);

    // Reads the clock; runs the job when a day is due. Returns the day run for, or nullopt. A tick
    // while the job runs (from within it) does nothing.
    std::optional<QDate> tick();

private:
    QTime timeOfDay_;
    Job job_;
    LoadLastRun load_;
    StoreLastRun store_;
    QDateTime firstTick_;
    bool running_ = false;
};

} // namespace sys
