/*
 * Defines the single state object, its reset and the switching of stop reasons.
 */
#include "server/data/Globals.h"

#include "platform/sys/Paths.h"
#include "server/data/ServerSettings.h"
#include "server/data/Storage.h"

namespace halvorne
{

ServerState Globals;

void ResetServerState()
{
    // Assigned in place, so the header's references stay bound.
    Globals = ServerState{};
    ResetStorageState();
    Settings().reset();
}

void SetReceptionStopped(StopReason reason, bool on)
{
    // Bits: 5 (1 and 4) with 1 cleared leaves 4, still stopped.
    if (on)
        ReceptionStopReasons |= reason;
    else
        ReceptionStopReasons &= ~unsigned(reason);
}

QString ProgramFolder()
{
    QString dir = sys::programDir();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

} // namespace halvorne
