#pragma once
// The server's single entry for every event, and the signalling of the workstations.
#include "server/data/ErrorLog.h"
#include "server/data/EventSink.h"
#include "server/data/Globals.h"
#include "server/data/Signalling.h"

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
bool ProcessEvent(const IncomingEvent &event);
// The older form with the event's eight values, kept for callers that use it.
inline bool ProcessEvent(const QString &RcvNumber, const QString &LnNumber, const QString &Account,
                         const QString &Event, const QString &Qualifier, const QString &ClassCode,
                         const QString &Group, int LnType)
{
    return ProcessEvent(
        IncomingEvent{RcvNumber, LnNumber, Account, Event, Qualifier, ClassCode, Group, LnType});
}

// A row of the unhandled-events table for a condition of the server itself (object 0).
void PostSystemMessage(const QString &Event, const QString &Name, int TypeEventRef);

// Journal state sent to the workstations with each signal.
// (PLR, the main registration journal works, and MesType, 4 main journal failed, 3 reserve past its
// warning threshold, 5 reserve full: in the server's state, server/data/Globals.h.)

// JournalFullRows and ReserveWarningRows: server/data/VeskDataModule.h.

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

// The signalling of the workstations (UpdateObjCombo, NotifyHandlers, LockObjCombo):
// server/data/Signalling.h.

// A failure of the database as a whole (full, read-only, I/O error, held locked), not of one table.
bool IsStorageError(const std::exception_ptr &error);

} // namespace halvorne
