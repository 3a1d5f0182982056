#include "platform/sys/DailySchedule.h"

#include "platform/sys/Clock.h"

namespace sys
{

DailySchedule::DailySchedule(const QTime &timeOfDay, Job job, LoadLastRun load, StoreLastRun store)
    : timeOfDay_(timeOfDay), job_(std::move(job)), load_(std::move(load)), store_(std::move(store))
{
}

std::optional<QDate> DailySchedule::dueDay(const QDateTime &now, const QTime &timeOfDay, const QDate &lastRun,
                                           const QDateTime &firstTick)
{
    if (!now.isValid())
        return std::nullopt;
    // The latest day whose time has come.
    QDate day = now.date();
    if (now.time() < timeOfDay)
        day = day.addDays(-1);
    if (lastRun.isValid()) {
        // A stored run of that day or later (a clock set back) leaves nothing to do.
        if (lastRun >= day)
            return std::nullopt;
        return day;
    }
    // Nothing stored yet: the days before the first tick's day are not caught up.
    if (firstTick.isValid() && QDateTime(day, timeOfDay) < firstTick &&
        !(firstTick.date() == day && firstTick.time() >= timeOfDay))
        return std::nullopt;
    return day;
}

std::optional<QDate> DailySchedule::tick()
{
    if (running_)
        return std::nullopt;
    const QDateTime now = Clock::now();
    if (!firstTick_.isValid())
        firstTick_ = now;
    const QDate last = load_ ? load_() : QDate();
    const std::optional<QDate> day = dueDay(now, timeOfDay_, last, firstTick_);
    if (!day)
        return std::nullopt;
    running_ = true;
    struct Done {
        DailySchedule *self;
        QDate day;
        ~Done()
        {
            self->running_ = false;
            try {
                if (self->store_)
                    self->store_(day);
            } catch (...) {
                // Not stored: the next tick runs the day again, which is the safe side.
            }
        }
    } done{this, *day};
    if (job_)
        job_(*day);
    return day;
}

} // namespace sys
