#pragma once
// The restore of both database folders from the newest good backup archive, at start, before any
// table is opened. An archive is extracted into a staging folder, every database in it verified
// (opens, passes the integrity check, takes the installation's table password), and only then does
// each folder's database take the place of the live one by a rename, the replaced file kept as
// "<file>.before-restore-<yyyyMMdd-HHmmss>". A swap cut off midway is undone at the next start:
// the swap's journal names exactly the files it moves, and only those are put back.
#include "server/data/StartupCheck.h"

#include <QString>
#include <QStringList>

namespace halvorne
{

// The two backup slots in the backup folder.
inline constexpr const char *kRestoreStaging = "restore.staging"; // in the program folder
inline constexpr const char *kRestoreJournal = "restore.journal"; // in the program folder

struct RestoreRun {
    QString programFolder; // with or without a trailing "/"
    QString backupFolder;  // BackupFolder() of server/data/Backup.h; empty: not in the system
    int modeRC = 0;        // not 0: automatic, without the question
    CheckProgress progress;
    int archiverTimeoutMs = 30 * 60 * 1000;

    // Results.
    bool restored = false;
    QString restoredFrom; // the archive
    QStringList errorRows;
};

// Puts back the work folders' databases when a restore was cut off during its swap (its journal is
// still there): only the files that journal names. A journal that cannot be read as one moves
// nothing and is kept as "restore.journal.bad". Returns a row for the error log, or an empty text
// when nothing was to be done.
// The row is also kept for TakeRestoreNotes().
QString RecoverInterruptedRestore(const QString &programFolder);
// The rows kept by RecoverInterruptedRestore since the last call (for the error log, written once
// the start-up check has let go of the tables).
QStringList TakeRestoreNotes();

// The restore step of the start-up check. False when the program must end (a box said why).
bool RestoreAtStart(RestoreRun &run);

} // namespace halvorne
