#pragma once
// The server's process-wide state: one instance each, main thread only.
#include <QDate>
#include <QString>
#include <QTime>
#include <array>

namespace halvorne
{

// Set at shut-down, at a watchdog stop and while the serial ports are reconfigured: the intake
// handlers, the timers, the request loop and the event registration return at once.
extern bool Closing;
// Why reception is stopped. Each reason is kept apart so that one clearing does not undo another
// (a journal rotation ending must not restart reception stopped by a full unhandled-events table).
enum StopReason : unsigned {
    StopRotation = 1,    // a journal is being rotated
    StopBackup = 2,      // a backup runs
    StopReLimit = 4,     // the unhandled-events table is over its limit
    StopReserveFull = 8, // the reserve registration journal is full
    StopWatchdog = 16,   // the workstation watchdog stopped the server
    StopStorage = 32,    // events cannot be stored (full or failing disk, database held locked)
};
extern unsigned ReceptionStopReasons;
inline bool ReceptionStopped()
{
    return ReceptionStopReasons != 0;
}
void SetReceptionStopped(StopReason reason, bool on);

extern bool StartCancelled;
extern int ModeRC;         // 0 ask, 1 automatic backup and restore
extern int StartMode;      // 0 local, 1 network
extern QString ModeText;   // "(сетевой)", "(локальный)" or empty in automatic mode
extern QString ServerPath; // the database root announced to the workstations, with a trailing "/"
extern QString BasePath;
extern QString LocDrive; // folder of the backup archives' root (the original's drive letter)
extern int WaitARM;      // seconds
extern QString ApplName, ComputerName, CurrentOperator, SysPassword;
extern int MaxRE; // limit of rows of the unhandled-events table
extern int EvntsCount, CECount;
extern int BackupCountdown;
extern QDate CounterDay;
extern std::array<int, 31> BadCallCounters; // indexes 1..30 used
extern QTime ToleranceTime;
extern bool ArchiverBusy;
extern int TestLCValue;

// Product designation at the head of the captions.
inline constexpr const char *kProductName = "Vesk";

// The program folder with a trailing "/".
QString ProgramFolder();

} // namespace halvorne
