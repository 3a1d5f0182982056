#pragma once
// The server's process-wide state: one instance each, main thread only.
#include <QDate>
#include <QString>
#include <QTime>
#include <array>

namespace halvorne
{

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

// The server's process-wide values in one object, each with its value at program start. The names
// below refer to its members; ResetServerState puts every one back at once.
struct ServerState {
    // Set at shut-down, at a watchdog stop and while the serial ports are reconfigured: the intake
    // handlers, the timers, the request loop and the event registration return at once.
    bool Closing = false;
    unsigned ReceptionStopReasons = 0;
    bool StartCancelled = false;
    int ModeRC = 0;     // 0 ask, 1 automatic backup and restore
    int StartMode = 0;  // 0 local, 1 network
    QString ModeText;   // "(сетевой)", "(локальный)" or empty in automatic mode
    QString ServerPath; // the database root announced to the workstations, with a trailing "/"
    QString BasePath;
    QString LocDrive =
        QStringLiteral("C:"); // folder of the backup archives' root (the original's drive letter)
    int WaitARM = 10;         // seconds
    QString ApplName, ComputerName, CurrentOperator;
    // "Откл. уровень 3": the object-description and settings pages open without a log-in until
    // "Вкл. уровень 3" (not stored).
    bool Level3Unlocked = false;
    // The object whose persons the copy dialog of the person page copies (the last one chosen).
    int CopySourceObjId = 0;
    int MaxRE = 65535; // limit of rows of the unhandled-events table
    int EvntsCount = 0, CECount = 0;
    // Failed tries of each journal's rotation since the last one that worked.
    int EvntsRotationFailures = 0, CERotationFailures = 0;
    int BackupCountdown = 0;
    QDate CounterDay;
    // Today's weekday digit, "1" (Sunday) to "7" (Saturday), set by the one-second beat.
    QString WeekDay;
    // Runs of WaitEvent left until its ten-minute part.
    int RemTime = 10;
    std::array<int, 31> BadCallCounters{}; // indexes 1..30 used
    QTime ToleranceTime = QTime(0, 15, 0);
    bool ArchiverBusy = false;
    int TestLCValue = 0;
    bool ShutDownFailed = false; // a shut-down step failed: the exit code says so
    // The registration journals.
    bool PLR = true; // the main registration journal works
    int MesType = 0; // 4 main journal failed, 3 reserve past its warning threshold, 5 reserve full
    // No status or info datagram of a transceiver has arrived yet (set again by the link supervision
    // when the last transceiver is removed).
    bool NoTransceivers = true;
    // The settings download of the GSM modules.
    bool UspReady = false;           // set by a class-0x80 frame (the device is ready for a settings frame)
    bool MspSettingsSending = false; // set while a settings frame is being written
    int MspAckResult = -1;           // -1 waiting, 0 acknowledged (class 0x12), 1 timed out
};
extern ServerState Globals;

// Every value of the server's state back to its start value, with the event-storage state and the
// settings object (tests, between servers run in one process).
void ResetServerState();

inline bool &Closing = Globals.Closing;
inline unsigned &ReceptionStopReasons = Globals.ReceptionStopReasons;
inline bool ReceptionStopped()
{
    return ReceptionStopReasons != 0;
}
void SetReceptionStopped(StopReason reason, bool on);

inline bool &StartCancelled = Globals.StartCancelled;
inline bool &Level3Unlocked = Globals.Level3Unlocked;
inline int &CopySourceObjId = Globals.CopySourceObjId;
inline int &ModeRC = Globals.ModeRC;
inline int &StartMode = Globals.StartMode;
inline QString &ModeText = Globals.ModeText;
inline QString &ServerPath = Globals.ServerPath;
inline QString &BasePath = Globals.BasePath;
inline QString &LocDrive = Globals.LocDrive;
inline int &WaitARM = Globals.WaitARM;
inline QString &ApplName = Globals.ApplName;
inline QString &ComputerName = Globals.ComputerName;
inline QString &CurrentOperator = Globals.CurrentOperator;
inline int &MaxRE = Globals.MaxRE;
inline int &EvntsCount = Globals.EvntsCount;
inline int &CECount = Globals.CECount;
inline int &EvntsRotationFailures = Globals.EvntsRotationFailures;
inline int &CERotationFailures = Globals.CERotationFailures;
inline int &BackupCountdown = Globals.BackupCountdown;
inline QDate &CounterDay = Globals.CounterDay;
inline QString &WeekDay = Globals.WeekDay;
inline int &RemTime = Globals.RemTime;
inline std::array<int, 31> &BadCallCounters = Globals.BadCallCounters;
inline QTime &ToleranceTime = Globals.ToleranceTime;
inline bool &ArchiverBusy = Globals.ArchiverBusy;
inline int &TestLCValue = Globals.TestLCValue;
inline bool &ShutDownFailed = Globals.ShutDownFailed;
inline bool &PLR = Globals.PLR;
inline int &MesType = Globals.MesType;
inline bool &NoTransceivers = Globals.NoTransceivers;
inline bool &UspReady = Globals.UspReady;
inline bool &MspSettingsSending = Globals.MspSettingsSending;
inline int &MspAckResult = Globals.MspAckResult;

// Product designation at the head of the captions.
inline constexpr const char *kProductName = "Vesk";

// The program folder with a trailing "/".
QString ProgramFolder();

} // namespace halvorne
