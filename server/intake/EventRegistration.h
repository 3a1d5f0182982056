#pragma once
// The server's single entry for every event, and the signalling of the workstations.
#include "server/data/ErrorLog.h"

#include <QString>
#include <exception>

namespace halvorne
{

// Registers one event: event list, registration journal (or its reserve), controller and object,
// linked accounts, last-event fields, then the classification, all in one transaction. True when the
// event is durably stored (in the journal, the reserve journal or, unrecognised, in Unknown): only
// then may its sender be acknowledged. False while Closing is set and when nothing could be stored
// (the failure is reported: status bar, standard error, error row, reception stopped until writes
// succeed again).
bool ProcessEvent(const QString &RcvNumber, const QString &LnNumber, const QString &Account,
                  const QString &Event, const QString &Qualifier, const QString &ClassCode,
                  const QString &Group, int LnType);

// A row of the unhandled-events table for a condition of the server itself (object 0).
void PostSystemMessage(const QString &Event, const QString &Name, int TypeEventRef);

// Journal state sent to the workstations with each signal.
extern bool PLR;    // the main registration journal works
extern int MesType; // 4 main journal failed, 3 reserve past its warning threshold, 5 reserve full

// Rows of the registration journal at which a journal counts as full, and the reserve journal's
// warning threshold (90 % of it).
inline constexpr int JournalFullRows = 29000;
inline constexpr int ReserveWarningRows = JournalFullRows * 9 / 10;

// The values looked up for the event being registered; overwritten by every registration, also by
// a nested one.
struct TEventContext {
    struct {
        int ObjRef = 0;
        int TypeEventRef = 0;
        QString LinkAccount;
        QString Name;
        bool Enabled = false, Visibled = false, Alarm = false;
        int Prior = 0;
        bool GZ = false;
    } Ev; // event list row
    struct {
        bool RF = false;
        int CntrMode = 0;
        bool IncludeArmed = false;
        int TypeRef = 0;
        int WaitOpen = 1; // seconds, 0 taken as 1
        bool T_Type = false;
    } Cntr; // controller row
    struct {
        QString Name, Adres;
        int ObMode = 0;
        bool Armed = false, FaultAC = false, FaultDC = false;
        int DistrictRef = 0;
        bool MakeS00 = false, CtrCO = false, OffETA = false;
        int TimeCO = 0;
        int TimerH = 0;
    } Obj;           // object row
    int ModeSum = 0; // controller mode + object mode: below 2 means observation only
};
extern TEventContext EventContext;

// Pending-state rows from the new unhandled events (phase -1).
void UpdateObjCombo();
// Raises the event flag in every workstation row of the station registry, with the journal state.
// `LastTypeEvent` 0xFFFF: a signal without new unhandled events.
void NotifyHandlers(int TypeEvent, int ObjRef, int LastTypeEvent);
// Puts the current row of the pending-state table into edit mode. A row that another program keeps
// locked is tried again, with message processing between the tries, for LockObjComboLimitMs; then
// an error-log row is written and the lock error (db::DbError, RecordLocked) is thrown.
void LockObjCombo();
extern int LockObjComboLimitMs;

// A failure of the database as a whole (full, read-only, I/O error, held locked), not of one table.
bool IsStorageError(const std::exception_ptr &error);

} // namespace halvorne
