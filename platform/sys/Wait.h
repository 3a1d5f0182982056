#pragma once
// The one way to wait while the main thread keeps processing its messages (timers, sockets,
// serial notifications). Every wait of the programs that must not freeze the window goes through
// here, so that a wait started from inside another wait is refused instead of nesting event loops.
#include <functional>

class QObject;

namespace sys
{

// Processes events for about `ms` milliseconds. Returns false at once (processing nothing) when
// another wait of this thread is running.
bool processEventsFor(int ms);

// Processes events until `predicate` holds or `timeoutMs` has passed; the predicate is checked
// every `stepMs` milliseconds. Returns true when the predicate holds.
// A predicate that already holds returns true without waiting; otherwise a call made while another
// wait is running returns false at once.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs, int stepMs = 10);

// True while a wait of this thread is running (a handler called from inside it sees true).
bool isWaiting();

// Runs `work` at once when no wait of this thread is running; otherwise from the event loop once
// the running wait has ended (looked at every `retryMs` milliseconds; every wait is bounded, so it
// does end). Work that must not run inside another wait (start an outside program, show a box,
// wait for something itself) goes through here. `context` going away drops the work.
void runOutsideWaits(QObject *context, const std::function<void()> &work, int retryMs = 20);

} // namespace sys
