#include "server/data/Heartbeat.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"


namespace halvorne
{

void Heartbeat(TVeskDataModule &module)
{
    // A stopped reception does not stop the beat: the beat tells the workstations that the server
    // process lives (the reception state reaches them through PLR and MesType).
    if (Closing || !module.TraficDB)
        return;
    try {
        module.TraficDB->exec(
            QStringLiteral("update \"HandlerList\" set \"ALive\" = :PNow where \"Handler\" = 0"),
            {{QStringLiteral("PNow"), db::isoDateTime(sys::Clock::now())}});
    } catch (...) {
        // A busy or failing table: the next second beats again.
    }
}

} // namespace halvorne
