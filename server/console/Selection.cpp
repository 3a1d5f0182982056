#include "server/data/Modules.h"

namespace halvorne
{

void EmptySelectionTable()
{
    // The temporary selection table of the received-events view.
}

} // namespace halvorne
