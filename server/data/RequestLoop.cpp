#include "server/data/VeskDataModule.h"

namespace halvorne
{

void TVeskDataModule::RefreshTimerTimer()
{
    // The request loop executes the workstations' requests here.
}

} // namespace halvorne
