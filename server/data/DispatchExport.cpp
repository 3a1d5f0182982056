// The dispatch queue to the 112 service: the unsent rows are offered to the dispatch channels.
#include "server/data/VeskDataModule.h"

namespace halvorne
{

void TVeskDataModule::R_DTblAfterPost()
{
    // The sending is not built yet: the rows wait unsent in the queue.
}

} // namespace halvorne
