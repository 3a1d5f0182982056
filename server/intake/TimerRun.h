#pragma once
// One run of a periodic handler of the server: its timer is stopped while the run lasts and starts
// again at its end on every path (an exception included), unless the server is closing or the run
// ended the timer for good. A failure goes to the error log, at most one row a minute per timer.
// Work that raises one event after another is cut into slices that run on the event loop, one per
// turn, so the lines, sockets and the other timers are served between them; the run ends after
// the last slice.
#include "server/intake/IntakeStore.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

namespace halvorne
{

class TimerRun
{
public:
    // `owner` holds this run (its slices end with it).
    TimerRun(QObject *owner, QTimer *timer, QString name);

    // Runs `body` as one run. Nothing happens while an earlier run's slices are still going.
    void run(const std::function<void()> &body);
    // Inside a run: `count` slices `step(0)` .. `step(count - 1)`, one per turn of the event loop,
    // then `after` (which may start more slices); the run ends when no more slices follow. A
    // slice's exception is logged and ends the run; so does the server's closing.
    void slices(int count, std::function<void(int)> step, std::function<void()> after = {});
    // Inside a run: the timer is not started again at the run's end.
    void endForGood() { forGood_ = true; }
    // Writes the current exception to the error log (limited) under this timer's name.
    void logFailure();

    bool running() const { return active_; }
    QTimer *timer() const { return timer_; }
    const QString &name() const { return name_; }

private:
    void end();
    void nextSlice(int i, int count, const std::function<void(int)> &step, const std::function<void()> &after);

    QObject *owner_;
    QPointer<QTimer> timer_;
    QString name_;
    bool active_ = false, deferred_ = false, forGood_ = false;
    ErrorRowLimiter limiter_;
};

} // namespace halvorne
