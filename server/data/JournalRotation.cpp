// Rotation of a full journal into the journal archives.
#include "server/data/VeskDataModule.h"

namespace halvorne
{

void TVeskDataModule::RotateEventsJournal()
{
    // The archives are not built yet: the registration journal keeps its rows.
}

void TVeskDataModule::RotateCeJournal()
{
    // The archives are not built yet: the handled-events journal keeps its rows.
}

} // namespace halvorne
