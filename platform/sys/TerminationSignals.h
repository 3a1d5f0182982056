#pragma once
// SIGTERM and SIGINT, the system's request to stop a program, as one call on the event loop.
//
// The signal handler only writes a byte to a socket pair (async-signal-safe, non-blocking, so a
// storm of signals can neither block it nor grow anything); a socket notifier owned by `context`
// reads the byte on the context's thread and calls `onSignal` there, once. Signals that come while
// the stop is under way, or after it, are read and dropped. A later call replaces the earlier
// callback (its notifier is deleted). False (with the reason in `error`) when the socket pair cannot
// be made: the signals then keep their default action.
#include <QString>
#include <functional>

class QObject;

namespace sys
{

bool onTerminationSignal(QObject *context, std::function<void()> onSignal, QString *error = nullptr);

} // namespace sys
