#pragma once
// The workstation's data module: the start (WorkStStart.cpp), the shared tables (WorkStTables.cpp),
// and the three timers that follow the server (WorkStTimers.cpp): the poll (577 ms), the server
// supervision (45 s) and sound and colour (5 s). It shows no window of its own: the start dialog is
// handed in by the program, the wait windows come from the injected wait service.
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/ui/WaitService.h"

#include <QDateTime>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace ws
{

class MainView;
class TSelection;

struct ObjComboCalc {
    bool AlarmEvent, FireEvent, TroubleEvent, WarnEvent;
};

// How the start dialog ended.
struct StartOutcome {
    bool goOn = false;
    QString failure; // why the start ended (the text of the box shown); empty when cancelled
};
// The start dialog (the program's window, workstation/ui/StartForm.h): it decides the mode and the
// aliases.
using StartDialog = std::function<StartOutcome()>;

class TWorkStDataModule : public QObject
{
    Q_OBJECT
public:
    // `waits` shows the wait windows of the start (it outlives the module); without it none is shown.
    explicit TWorkStDataModule(ui::WaitService *waits = nullptr, QObject *parent = nullptr);
    ~TWorkStDataModule() override;

    // Creation: the start dialog (without one the mode and aliases are set already), then
    // OpenModule(). Throws ProgramEnd when the program must end.
    void WorkStDataModuleCreate(const StartDialog &startDialog = {});
    // Creation steps 2 to 10: the probe, the table password, the tables, the server's row.
    void OpenModule();
    // Closes everything, writes the stop row and deletes the aliases; runs once.
    void WorkStDataModuleDestroy();
    bool destroyed() const { return destroyed_; }
    // The box of a server whose heartbeat stands still is up (the workstation closes once it is
    // answered).
    bool serverLostBoxUp() const { return serverLostBoxUp_; }

    void RefreshTimerTimer();
    void SPTimerTimer();
    void SoundTimerTimer();
    // The second half of the sound tick, after the blink.
    void SoundTimerAfterBlink();

    // A table that failed to open: the box "<file> <message>" / "Фатальная ошибка"; then the end.
    [[noreturn]] void ReportFatalTableError(const QString &file, const QString &message);
    // A row of the workstation's error log (date, program name, message); failures are ignored. A
    // row kept out by another program's write lock waits in memory (dated when it was logged) and
    // is written, in order, by a later row or poll; nothing waits for the lock.
    void LogError(const QString &message);
    // The rows still kept out.
    int errorRowsWaiting() const { return int(waitingErrors_.size()); }
    // The same row in the error log of the shared tables `folder` names (a folder or an alias value
    // "postgres:<schema>"), before the module has opened them.
    static void LogErrorTo(const QString &folder, const QString &message);

    // Calculated fields.
    static ObjComboCalc ObjComboTblCalcFields(int typeEvent);
    static QString TextATS(const QVariant &eventATS);
    static QString TextDTS(const QVariant &eventDTS);
    static QString Armeder(const QVariant &armed);
    // The text of one time of the weekly arming report: "HH:MM", "-" for midnight, "" when empty.
    static QString RepCOTimeText(const QVariant &time);

    // Scroll handlers: the panel's phones of the current unhandled event.
    void RETblBeforeScroll();
    // The pending table's scroll handler does nothing.
    void ObjComboTblAfterScroll() {}
    // The phones of the panel with `account`: Phone, then PhoneM and PhoneM1, each only when set;
    // nullopt when there is no such panel.
    std::optional<QString> PanelPhones(const QString &account);

    // Stops every timer of the module (and the window's through the view).
    void stopAllTimers();
    void startTimers();

    void setView(MainView *view) { view_ = view; }
    MainView *view() const { return view_; }

    // The pending rows as this workstation sees them (its filter binds the computer name).
    void setWorkstationFilter(const QString &computerName);
    int pendingRowCount();

    std::shared_ptr<db::Database> WorkStDB;
    db::Table ObjComboTbl, QueryListTbl, ObjListTbl, CentralListTbl, CustomerTbl, ServiceTbl, DistrictTbl,
        NotifiATbl, NotifiFTbl, NotifiTTbl, RETbl, PersonalTbl, CETbl, HLTbl, MessagesTbl, StationTbl,
        EventListTbl, SheduleTbl, PndngTbl, UsersTbl, UserLogTbl, ObjTypeTbl, ObjModeTbl, MesViolTbl, MenTbl,
        GRTbl, ObjMonitorTbl, TearyTbl, Evnts, Evnts_R, mRep, RepCOTbl, RepCODTbl;
    // Fault lists of the main window.
    db::Query FaultACQr, FaultDCQr, FaultPwrQr, FaultLnkQr, FaultLnkGSMQr;

    // The workstation's own selection table mCE (its folder VeskDB, never the shared database); set by
    // the journal page, emptied at the server's end.
    std::shared_ptr<TSelection> Selection;

    QTimer *RefreshTimer, *SPTimer, *SoundTimer, *BlinkTimer;

    QDateTime LastServerAlive;
    int LastMesType = 0;
    bool LastPLR = true;
    bool EventsMainJournal = true; // which journal the events view shows
    int SeenViolations = 0;

private:
    std::vector<std::pair<db::Table *, const char *>> tables();
    // This workstation's row of HandlerList: the condition and its parameters.
    static QString ownRow();
    static QVariantMap ownRowParams();
    bool serverRowExists();
    bool waitForServerRow();
    void serverEnd();
    void linkFailure(const QString &caption, const QString &text);
    // The box of the still heartbeat was answered: the workstation closes without the question.
    void serverLostAnswered();
    void updateClockOffset(const QDateTime &serverTime);
    // Runs a handler: restarts `timer` afterwards unless the handler ended it; a failure is logged
    // and handed to `onFailure`.
    void guarded(QTimer *timer, const char *name, const std::function<void()> &work,
                 const std::function<void(const std::exception &)> &onFailure);

    std::unique_ptr<ui::WaitService> ownWaits_; // when none was given
    ui::WaitService *waits_;
    MainView *view_ = nullptr;
    bool ended_ = false; // a handler ended the timers for good
    // The box of a still heartbeat is up: the supervision waits for it, the poll and the sound go on.
    bool serverLostBoxUp_ = false;
    bool destroyed_ = false;
    bool opened_ = false;
    // Writes the error rows kept out so far, oldest first, until the lock keeps one out again.
    void flushErrorRows();
    std::deque<std::pair<QDateTime, QString>> waitingErrors_;
    static constexpr int kMaxWaitingErrors = 500;
    // A mobile group's arrival the poll could not answer yet (the write was kept out).
    bool arrivalDue_ = false;
};

extern TWorkStDataModule *WorkStDataModule;

} // namespace ws
