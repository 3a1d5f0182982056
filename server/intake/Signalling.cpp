#include "server/data/Modules.h"

namespace halvorne {

void UpdateObjCombo()
{
    // Pending-state rows are built from the unhandled events together with the event registration.
}

void StopObjectTimers()
{
    // The per-object timers of the guarding-schedule control.
}

} // namespace halvorne
