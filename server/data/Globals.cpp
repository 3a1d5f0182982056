#include "server/data/Globals.h"

#include "platform/sys/Paths.h"

namespace halvorne
{

bool Closing = false;
unsigned ReceptionStopReasons = 0;
bool StartCancelled = false;
int ModeRC = 0;
int StartMode = 0;
QString ModeText;
QString ServerPath;
QString BasePath;
QString LocDrive = QStringLiteral("C:");
int WaitARM = 10;
QString ApplName, ComputerName, CurrentOperator, SysPassword;
int MaxRE = 65535;
int EvntsCount = 0, CECount = 0;
int BackupCountdown = 0;
QDate CounterDay;
std::array<int, 31> BadCallCounters{};
QTime ToleranceTime(0, 15, 0);
bool ArchiverBusy = false;
int TestLCValue = 0;

void SetReceptionStopped(StopReason reason, bool on)
{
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
