#include "server/data/Modules.h"

namespace halvorne
{

void StopObjectTimers()
{
    // The per-object timers of the guarding-schedule control.
}

} // namespace halvorne
