/*
 * Prepares the databases at start-up: passwords and registry values first, then StartupCheck with
 * restore and conversion plugged in as callbacks. run() decides whether to go on, and the rows
 * noted along the way are gathered in ErrorRows.
 */
#include "server/data/RemDM.h"

#include "platform/sys/Registry.h"
#include "server/data/Backup.h"
#include "server/data/Conversion.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/data/Restore.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/data/StartupCheck.h"

#include <QDir>

namespace halvorne
{

TRemDM::TRemDM(QObject *parent) : QObject(parent) {}

bool TRemDM::DataModuleCreate()
{
    // 1. The table password; clear-text operator passwords become hashes (also in the reference
    // copy, before it is made read-only).
    GiveTablePassword();
    ConvertStoredPasswords(ConvertOperators);

    // 2. Registry values: the backup drive and the workstation watchdog period.
    {
        sys::Registry reg;
        LocDrive = ReadLocDrive(reg);
        WaitARM = ReadWaitARM(reg, WaitARM);
    }
    // Relative paths now resolve against the program folder, wherever the program was launched
    // from.
    QDir::setCurrent(ProgramFolder());

    StartupCheck check(ProgramFolder());
    check.progress = progress;
    if (showProgress)
        showProgress(true);
    // Notes on an interrupted restore are taken before a new one starts and precede its rows. Each
    // call replaces RestoreRows.
    check.restore = [this, &check] {
        RecoverInterruptedRestore(ProgramFolder());
        const QStringList recovered = TakeRestoreNotes();
        RestoreRun run;
        run.programFolder = ProgramFolder();
        run.backupFolder = BackupFolder();
        run.modeRC = ModeRC;
        run.progress = check.progress;
        const bool goOn = RestoreAtStart(run);
        RestoreRows = run.errorRows;
        RestoreRows = recovered + RestoreRows;
        return goOn;
    };
    QStringList conversionRows;
    // Conversion errors do not stop the start: true is returned and they survive only as rows.
    check.convert = [&check, &conversionRows] {
        ConversionRun run;
        run.programFolder = ProgramFolder();
        run.progress = check.progress;
        run.askOperator = !Settings().autoHandling();
        ConvertTables(run);
        conversionRows = run.errorRows;
        return true;
    };
    const bool ok = check.run();
    // Joined after run(), because the callbacks fill the first two lists.
    ErrorRows = RestoreRows + conversionRows + check.errorRows();
    if (showProgress)
        showProgress(false);
    return ok;
}

} // namespace halvorne
