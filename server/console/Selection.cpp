#include "server/console/Selection.h"

namespace halvorne
{

void EmptySelectionTable()
{
    // The temporary selection table of the received-events view.
}

} // namespace halvorne
