#pragma once
// The two rotating backups of the station's databases (slots 1 and 2 in <backup drive>/db_bckup),
// made with the console archiver from snapshots; the backup settings of the console; the drive
// letters and the other computers' "c" folders as folders of this system.
#include <QString>
#include <QStringList>
#include <functional>

namespace halvorne
{

// Registry keys that map the original's drive letters and computers' "c" shares to folders:
// value "D:" of kDrivesKey holds the folder of drive D: ("C:" is the program folder when it is not
// set); value "PC07" of kComputersKey holds the folder that stands for "\\PC07\c".
inline constexpr const char *kDrivesKey = "\\SOFTWARE\\KESTA\\HALVORNE\\Drives";
inline constexpr const char *kComputersKey = "\\SOFTWARE\\KESTA\\HALVORNE\\Computers";

// The folder of a drive letter ("D:"), without a trailing "/"; empty when the drive is not in the
// system (not mapped, or mapped to a folder that may not be used).
QString DriveFolder(const QString &drive);
// The folder standing for "\\<computer>\c"; empty when the computer is not known.
QString ComputerFolder(const QString &computer);
// <folder of LocDrive>/db_bckup (empty when LocDrive is not in the system).
QString BackupFolder();

// Who asked for a backup: the console's button, the backup timer, the shut-down (while Closing is
// set: priority 15 and compression 1).
enum class BackupTrigger { Button, Timer, ShutDown };

// The outcome of one backup.
struct BackupResult {
    bool ok = false;
    int slot = 0;             // the slot written (1 or 2), 0 when none was chosen
    QString archive;          // the slot's archive
    QString why;              // why it failed
    QStringList copied;       // workstations that received the copy
    QStringList remoteFailed; // workstations that did not
    qint64 pausedMs = 0;      // how long reception was paused (the snapshots)
    qint64 totalMs = 0;       // the whole backup
};

// One backup (`ResCopy`): snapshots of VeskDB and LocalNetDB taken while reception is paused, the
// archive written under a temporary name, checked, renamed into the slot, then `Archiv` stored. A
// failure leaves the slot's old archive and `Archiv` as they were. In network mode, with "Копия на
// удалённом АРМ" on, the archive and its log are copied to every workstation computer's db_bckup.
//
// The archiver is never waited for: StartResCopy takes the snapshots, starts the archiver and
// returns; the rest follows from the event loop when the archiver has ended, and `done` is called
// once with the result (at once, before it returns, when the backup could not begin). Asked for
// inside another wait, the backup begins once that wait has ended; its end, its boxes and `done`
// never run inside another wait either. False when another backup, clean-up or view holds the
// archiver (`done` has then been called with that reason).
bool StartResCopy(BackupTrigger trigger, std::function<void(const BackupResult &)> done = {});
// The console's "Создать копию БД": the drive question, then StartResCopy.
bool StartCopyBtnClick(BackupTrigger trigger, std::function<void(const BackupResult &)> done = {});
// True from StartResCopy until its `done`.
bool BackupRunning();
// Waits (processing messages, at most `timeoutMs`) until a running backup has ended; true when
// none is running afterwards. Inside another wait it cannot wait and returns false at once.
bool WaitForBackup(int timeoutMs);

// The same, waiting for the end (the shut-down, and callers that need the result at once). Inside
// another wait the backup still runs, but is not waited for: the result then says so.
BackupResult ResCopy(BackupTrigger trigger);
BackupResult CopyBtnClick(BackupTrigger trigger = BackupTrigger::Button);

// How long a backup's archiver may run.
extern int BackupArchiverTimeoutMs;

// The backup settings of the console; each stores at once.
void RarPEditChange(int value);
void RarMEditChange(int value);
void RarSEditChange(int value);
void RC_PeriodChange(int periods);
void ResCopyGroupClick(int index);
// False (after the box "Такого диска в системе нет!") when the drive is not in the system.
bool DriveEditChange(const QString &drive);
// Stores the chosen folder as `Path2Save` when it differs; a folder that may not be used is refused
// with a box (false).
bool Path2SaveAfterDialog(const QString &folder);

// The backup of the shut-down, with its wait window (`askFirst`: the operator is asked first).
void RunShutDownBackup(bool askFirst);

} // namespace halvorne
