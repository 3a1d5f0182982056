#pragma once
// The server's heartbeat: once a second its row of the station registry gets ALive := now, so the
// workstations see that the server is alive.
namespace halvorne
{

// One beat: the server's registry row gets ALive := now. Skipped while reception is stopped or
// the server is closing; a failure is ignored (the next second tries again).
void Heartbeat();

} // namespace halvorne
