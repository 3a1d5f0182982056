#pragma once
// The Contact ID digit selection shared by the receiver-line decoders (which read it) and the
// object-editing data module (which reads it again when its table is edited).
#include "common/ContactId.h"

namespace halvorne
{

// Row r-1 for class codes whose first digit is r. Every digit is selected until the table SetupCId
// has been read.
extern CIdMaskTable CIdMasks;
// Every digit selected.
CIdMaskTable AllCIdDigitsSelected();

} // namespace halvorne
