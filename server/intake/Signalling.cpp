#include "server/intake/EventRegistration.h"

namespace halvorne
{

void UpdateObjCombo()
{
    // Pending-state rows are built from the unhandled events together with the event registration.
}

void NotifyHandlers() {}

} // namespace halvorne
