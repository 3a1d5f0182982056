#pragma once
// The server's heartbeat: once a second its row of the station registry gets ALive := now, so the
// workstations see that the server is alive.
namespace halvorne
{

class TVeskDataModule;

// One beat: the server's registry row in the tables of `module` gets ALive := now, whatever stops
// reception; skipped only while the server is closing. A failure is ignored (the next second tries
// again).
void Heartbeat(TVeskDataModule &module);

} // namespace halvorne
