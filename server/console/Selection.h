#pragma once
// The console's temporary selection table of the received-events view.

namespace halvorne
{

// Empties the selection table (the shut-down).
void EmptySelectionTable();

} // namespace halvorne
