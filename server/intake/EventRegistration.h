#pragma once
// The registration: the server's intake of every event, and the signalling of the workstations.
#include "server/data/ErrorLog.h"
#include "server/data/EventIntake.h"
#include "server/data/Globals.h"
#include "server/data/Signalling.h"
#include "server/data/VeskDataModule.h"

#include <QPointer>
#include <QString>
#include <exception>

namespace halvorne
{

class TDispatchChannels;
class TDispatchExport;

// Journal state sent to the workstations with each signal.
// (PLR, the main registration journal works, and MesType, 4 main journal failed, 3 reserve past its
// warning threshold, 5 reserve full: in the server's state, server/data/Globals.h.)

// JournalFullRows and ReserveWarningRows: server/data/VeskDataModule.h.

// The values looked up for the event being registered. Each registration has its own: a registration
// nested in another (an event raised by the classification, or one run while a step waits) leaves the
// running one's values as they are.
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

// Registers the events of every entry in the event data module it is given: event list,
// registration journal (or its reserve), controller and object, linked accounts, last-event
// fields, then the classification, all in one transaction. An entry returns true when the event is
// durably stored (in the journal, the reserve journal or, unrecognised, in Unknown): only then may
// its sender be confirmed. False while Closing is set, when the module is gone and when nothing could
// be stored (the failure is reported: status bar, standard error, error row, reception stopped until
// writes succeed again).
class TEventRegistration final : public EventIntake
{
public:
    explicit TEventRegistration(TVeskDataModule &module);

    // One registration whose looked-up values are left in `context` (the classification reads those
    // of an event it raised); `context` is left as it was when the registration does not start.
    bool RegisterEvent(const IncomingEvent &event, TEventContext &context);

    TVeskDataModule &DataModule() const { return module_; }

    // The export of the dispatch queue: a child of the data module, made with the first request
    // (none once the module is gone). Its rows go out through the channels handed here (the
    // transport module's, once it is made).
    TDispatchExport *DispatchExporter();
    void SetDispatchChannels(TDispatchChannels *channels);
    // After a row of the dispatch queue was posted: the unsent rows are sent.
    void R_DTblAfterPost();

protected:
    bool Register(const IncomingEvent &event, Source source) override;

private:
    TVeskDataModule &module_;
    QPointer<TVeskDataModule> alive_;
    QPointer<TDispatchExport> exporter_;
    QPointer<TDispatchChannels> channels_;
};

// The signalling of the workstations (UpdateObjCombo, NotifyHandlers, LockObjCombo):
// server/data/Signalling.h.

// A failure of the database as a whole (full, read-only, I/O error, held locked), not of one table.
bool IsStorageError(const std::exception_ptr &error);

} // namespace halvorne
