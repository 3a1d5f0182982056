#include "server/data/Heartbeat.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"


namespace halvorne
{

void Heartbeat()
{
    if (Closing || ReceptionStopped() || !VeskDataModule || !VeskDataModule->TraficDB)
        return;
    try {
        VeskDataModule->TraficDB->exec(
            QStringLiteral("update HandlerList set ALive = :PNow where Handler = 0"),
            {{QStringLiteral("PNow"), db::isoDateTime(sys::Clock::now())}});
    } catch (...) {
        // A busy or failing table: the next second beats again.
    }
}

} // namespace halvorne
