/*
 * Starts the shared digit selection with every digit selected, before any table read.
 */
#include "server/data/ContactIdMasks.h"

namespace halvorne
{

CIdMaskTable AllCIdDigitsSelected()
{
    CIdMaskTable t{};
    for (CIdMaskRow &row : t)
        row.fill(true);
    return t;
}

CIdMaskTable CIdMasks = AllCIdDigitsSelected();

} // namespace halvorne
