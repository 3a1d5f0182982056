/*
 * Runs a handler's body as one run that may spread over several event loop turns. A body that
 * calls slices() defers the end; otherwise run() ends it at once. Ending restarts the timer, so
 * its interval counts from the end of the work.
 */
#include "server/intake/TimerRun.h"

#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"

namespace halvorne
{

TimerRun::TimerRun(QObject *owner, QTimer *timer, QString name)
    : owner_(owner), timer_(timer), name_(std::move(name))
{
}

void TimerRun::run(const std::function<void()> &body)
{
    // A call during a run is dropped, not queued.
    if (active_)
        return;
    active_ = true;
    deferred_ = false;
    forGood_ = false;
    if (timer_)
        timer_->stop();
    try {
        body();
    } catch (...) {
        logFailure();
        deferred_ = false;
    }
    if (!deferred_)
        end();
}

void TimerRun::slices(int count, std::function<void(int)> step, std::function<void()> after)
{
    deferred_ = true;
    nextSlice(0, count, step, after);
}

void TimerRun::nextSlice(int i, int count, const std::function<void(int)> &step, const std::function<void()> &after)
{
    QTimer::singleShot(0, owner_, [this, i, count, step, after] {
        if (Closing) {
            end();
            return;
        }
        try {
            // With count 2, turns 0 and 1 call step and turn 2 calls after; count 0 goes straight
            // to after.
            if (i < count) {
                step(i);
                nextSlice(i + 1, count, step, after);
                return;
            }
            // Cleared before after(), which may call slices() again and set it; left set, the run
            // would never end.
            deferred_ = false;
            if (after)
                after();
        } catch (...) {
            // A throwing step skips the remaining slices and after().
            logFailure();
            deferred_ = false;
        }
        if (!deferred_)
            end();
    });
}

void TimerRun::end()
{
    active_ = false;
    deferred_ = false;
    if (timer_ && !Closing && !forGood_)
        timer_->start();
}

void TimerRun::logFailure()
{
    limiter_.log(name_, QStringLiteral("%1: %2").arg(name_, CurrentErrorText()));
}

} // namespace halvorne
