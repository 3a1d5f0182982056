/*
 * Waits by running a local event loop in bounded slices until a deadline passes or a predicate
 * holds. A per-thread depth counter, raised for the length of each wait, makes inner waits return
 * at once and lets deferred work see when it may run.
 */
#include "platform/sys/Wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace sys
{

namespace
{

thread_local int waitDepth = 0;

class DepthGuard
{
public:
    DepthGuard() { ++waitDepth; }
    ~DepthGuard() { --waitDepth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

// Runs the event loop until `ms` have passed or something wakes it (any event that ends in a
// quit of the step timer); returns at the latest after `ms`.
void runEventsUpTo(int ms)
{
    if (!QCoreApplication::instance()) {
        QThread::msleep(static_cast<unsigned long>(std::max(ms, 0)));
        return;
    }
    QEventLoop loop;
    QTimer step;
    step.setSingleShot(true);
    step.setTimerType(Qt::PreciseTimer);
    QObject::connect(&step, &QTimer::timeout, &loop, &QEventLoop::quit);
    step.start(std::max(ms, 0));
    loop.exec();
}

} // namespace

bool isWaiting()
{
    return waitDepth > 0;
}

void runOutsideWaits(QObject *context, const std::function<void()> &work, int retryMs)
{
    // Without an application object no timer could fire, so the work runs directly. Otherwise each
    // retry comes back through this test and re-arms itself while a wait is still running.
    if (waitDepth == 0 || !QCoreApplication::instance()) {
        work();
        return;
    }
    QPointer<QObject> guard(context);
    QTimer::singleShot(std::max(retryMs, 1), context, [guard, work, retryMs] {
        if (guard)
            runOutsideWaits(guard, work, retryMs);
    });
}

bool processEventsFor(int ms)
{
    if (waitDepth > 0)
        return false;
    DepthGuard guard;
    // The clamp matters: QDeadlineTimer takes -1 as "forever". The loop body comes first, so even
    // 0 ms gives one pass over pending events.
    QDeadlineTimer deadline(std::max(ms, 0));
    do {
        runEventsUpTo(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
    } while (!deadline.hasExpired());
    return true;
}

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs, int stepMs)
{
    // Asked before the depth test, so a condition already met succeeds inside another wait too.
    if (predicate())
        return true;
    if (waitDepth > 0)
        return false;
    DepthGuard guard;
    stepMs = std::max(stepMs, 1);
    QDeadlineTimer deadline(std::max(timeoutMs, 0));
    while (!deadline.hasExpired()) {
        const qint64 left = deadline.remainingTime();
        // The last slice is cut to the time left: a timeout of 25 with a step of 10 gives slices
        // of about 10, 10 and 5 ms.
        runEventsUpTo(static_cast<int>(std::min<qint64>(stepMs, std::max<qint64>(left, 0))));
        if (predicate())
            return true;
    }
    return false;
}

} // namespace sys
