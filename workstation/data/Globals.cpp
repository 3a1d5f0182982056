/*
 * Defines the process-wide values that the start dialog, the main window and the queue share.
 */
#include "workstation/data/Globals.h"

#include "platform/sys/Paths.h"

namespace ws
{

Layout CurrentLayout;
int StartMode = 0;
QString ModeText;
QString ServerPath;
QString ServerHost;
QString ServerAddress;
QString LogsPath;
QString ComputerName;
QString ApplName;
QString CurrentOperator;
int SelectedKind = -1;
QSet<int> PendingQueryIds;
bool LinkFailed = false;
QString SoundFile;
bool SoundOn = false;
QString ServerLogsDir;

QString ProgramFolder()
{
    // The slash is added only when missing, so callers can append a file name directly.
    QString p = sys::programDir();
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return p;
}

void ResetGlobals()
{
    // Repeats the initial values above; a new global needs its line here too, or a second start
    // inherits the old value.
    StartMode = 0;
    ModeText.clear();
    ServerPath.clear();
    ServerHost.clear();
    ServerAddress.clear();
    LogsPath.clear();
    ComputerName.clear();
    ApplName.clear();
    CurrentOperator.clear();
    SelectedKind = -1;
    PendingQueryIds.clear();
    LinkFailed = false;
    SoundFile.clear();
    SoundOn = false;
    ServerLogsDir.clear();
}

} // namespace ws
