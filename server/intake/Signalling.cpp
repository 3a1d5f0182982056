#include "server/data/Modules.h"
#include "server/intake/EventRegistration.h"

namespace halvorne
{

void UpdateObjCombo()
{
    // Pending-state rows are built from the unhandled events together with the event registration.
}

void NotifyHandlers() {}

bool PLR = true;
int MesType = 0;

void ProcessEvent(const QString &, const QString &, const QString &, const QString &, const QString &,
                  const QString &, const QString &, int)
{
}

void PostSystemMessage(const QString &, const QString &, int) {}

void StopObjectTimers()
{
    // The per-object timers of the guarding-schedule control.
}

} // namespace halvorne
