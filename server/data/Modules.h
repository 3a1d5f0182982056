#pragma once
// The server's forms and data modules, created once at start in a fixed order and kept until the
// program ends, and the routines the parts call across modules.
#include <QObject>
#include <QTimer>

namespace halvorne
{

// Progress window of the start-up check.
class TCheckForm;
// The start-up database procedure runs in its creation (server/data/RemDM.h).
class TRemDM;

// The object-editing data module (server/data/EditDataModule.h).
class TEditDataModule;

// The IP transceiver servers (server/intake/PblNet.h).
class TPblNet;

class TNetDataModule;

extern TCheckForm *CheckForm;
extern TRemDM *RemDM;
extern TEditDataModule *EditDataModule;
extern TPblNet *PblNet;
extern TNetDataModule *NetDataModule;

// The forms and data modules are created by the program start (server/app/ServerModules.h).

// Gives the installation's table password to the engine.
void GiveTablePassword();
// Converts the clear-text passwords of the operators (after the table password is given) or of the
// settings store (before the store is opened) to their hashes; failures go to the error log.
enum StoredPasswords { ConvertOperators, ConvertSettings };
void ConvertStoredPasswords(StoredPasswords which);

// Routines of other parts called by the start and the shut-down.
void UpdateObjCombo();                 // pending-state rows from new unhandled events
void StopObjectTimers();               // the per-object timers of the schedule control
void EmptySelectionTable();            // the console's temporary selection table
void RunShutDownBackup(bool askFirst); // the backup of the shut-down, with its wait window

} // namespace halvorne
