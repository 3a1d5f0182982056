#pragma once
// The signalling of the workstations over the shared tables: the pending-state rows (ObjCombo) from
// the new unhandled events, and the event flag of the station registry.
namespace halvorne
{

class TVeskDataModule;

// Pending-state rows of `dm` from its new unhandled events (phase -1).
void UpdateObjCombo(TVeskDataModule &dm);
// Raises the event flag in every workstation row of the station registry, with the journal state.
// `LastTypeEvent` 0xFFFF: a signal without new unhandled events.
void NotifyHandlers(TVeskDataModule &dm, int TypeEvent, int ObjRef, int LastTypeEvent);
// Puts the current row of the pending-state table of `dm` into edit mode. A row that another program keeps
// locked is tried again, with message processing between the tries, for LockObjComboLimitMs; then
// an error-log row is written and the lock error (db::DbError, RecordLocked) is thrown.
void LockObjCombo(TVeskDataModule &dm);
extern int LockObjComboLimitMs;

} // namespace halvorne
