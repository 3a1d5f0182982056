/*
 * Keeps one process-wide handler for events; installing another replaces it, and its result goes
 * back to the raiser unchanged.
 */
#include "server/data/EventSink.h"

#include "server/data/ErrorLog.h"

namespace halvorne
{

namespace
{

EventSink &sink()
{
    // Built on first use, so even a call during static initialisation finds it.
    static EventSink installed;
    return installed;
}

} // namespace

void SetEventSink(EventSink s)
{
    sink() = std::move(s);
}

bool RaiseEvent(const IncomingEvent &event)
{
    if (!sink()) {
        LogError(QStringLiteral("Событие %1/%2 %3 %4 не зарегистрировано: регистрация не подключена")
                     .arg(event.RcvNumber, event.LnNumber, event.Account, event.Event));
        return false;
    }
    return sink()(event);
}

} // namespace halvorne
