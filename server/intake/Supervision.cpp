/*
 * Ties the supervision's handlers to the server's timers and gives five of them a TimerRun, which
 * keeps its timer stopped while a run is going. AstrTime and TimerUPS are only connected to their
 * handlers.
 */
#include "server/intake/Supervision.h"

#include "server/data/Heartbeat.h"
#include "server/data/ServerTimers.h"

namespace halvorne
{

// The timer pointers are copied into the runs here, so the timers must exist before this object is
// built. Passing this as owner makes Qt drop queued slices once the supervision is destroyed.
TSupervision::TSupervision(const Links &links, QObject *parent)
    : QObject(parent), links_(links), waitEventRun_(this, links.timers.WaitEvent, QStringLiteral("WaitEvent")),
      p99Run_(this, links.timers.TimerP99, QStringLiteral("TimerP99")),
      warnRun_(this, links.timers.WarnTimer, QStringLiteral("WarnTimer")),
      waitArmRun_(this, links.timers.WaitARMTimer, QStringLiteral("WaitARMTimer")),
      acRun_(this, links.timers.TimerAC, QStringLiteral("TimerAC"))
{
}

TSupervision::~TSupervision() = default;

void TSupervision::connectTimers()
{
    // Call once: these connections are not unique, so a second call would run every handler twice
    // per timeout.
    TServerTimers &t = links_.timers;
    connect(t.AstrTime, &QTimer::timeout, this, &TSupervision::AstrTimeTimer);
    connect(t.WaitEvent, &QTimer::timeout, this, &TSupervision::WaitEventTimer);
    connect(t.TimerP99, &QTimer::timeout, this, &TSupervision::TimerP99Timer);
    connect(t.WarnTimer, &QTimer::timeout, this, &TSupervision::WarnTimerTimer);
    connect(t.WaitARMTimer, &QTimer::timeout, this, &TSupervision::WaitARMTimerTimer);
    connect(t.TimerAC, &QTimer::timeout, this, &TSupervision::TimerACTimer);
    connect(t.TimerUPS, &QTimer::timeout, this, &TSupervision::TimerUPSTimer);
}

bool TSupervision::busy() const
{
    // A handler can return while its slices are still queued, so its return does not mean the work
    // is done.
    return waitEventRun_.running() || p99Run_.running() || warnRun_.running() || waitArmRun_.running() ||
           acRun_.running();
}

// The handlers are filled in by the files of their kind: the counting timers (SupervisionCounts.cpp),
// the schedules (Schedule.cpp), the watchdog (Watchdog.cpp).
void TSupervision::WaitARMTimerTimer() {}
void TSupervision::TimerACTimer() {}
void TSupervision::TimerUPSTimer() {}

} // namespace halvorne
