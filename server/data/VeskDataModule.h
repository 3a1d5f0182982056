#pragma once
// The server's event data module: the journals, the pending-state rows, the station registry and
// the other event and state tables; the request loop runs on its timer.
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/ui/WaitService.h"
#include "server/data/EventIntake.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <map>
#include <memory>
#include <utility>

namespace halvorne
{

// Rows of the registration journal at which a journal counts as full, and the reserve journal's
// warning threshold (90 % of it).
inline constexpr int JournalFullRows = 29000;
inline constexpr int ReserveWarningRows = JournalFullRows * 9 / 10;

class TVeskDataModule : public QObject
{
    Q_OBJECT
public:
    // `waits` shows the wait windows of long steps (none: nothing is shown).
    explicit TVeskDataModule(QObject *parent = nullptr, ui::WaitService *waits = nullptr);
    ~TVeskDataModule() override;

    // Opens and prepares the tables, writes the server's registry row, starts the request loop.
    void VeskDataModuleCreate();
    // Stops the timers, closes the tables and empties the scratch tables.
    void DataModuleDestroy();
    void RefreshTimerTimer();

    // Data-set events.
    void REBeforeInsert(db::Table &table);      // unhandled events over MaxRE stop reception
    void REAfterPost(db::Table &table);         // counter of unhandled events
    void EvntsBeforeInsert(db::Table &table);   // after each post to the registration journal
    void CEBeforeInsert(db::Table &table);      // after each post to the handled-events journal
    void UnknownTblNewRecord(db::Table &table); // keeps the unrecognised events short

    // Rotation of a full journal into the journal archives.
    void RotateEventsJournal();
    void RotateCeJournal();

    std::shared_ptr<db::Database> TraficDB;
    db::Table EvntsTbl, DistrictTbl, CentralTypeTbl, EventTypeTbl, ObjComboTbl, WorkListTbl, PersonalTbl,
        ServiceTbl, ObjListTbl, CentralListTbl, EventListTbl, QueryListTbl, CETbl, StationSPTbl, CustomerTbl,
        ScheduleTbl, UnknownTbl, PendingTbl, ObjModeTbl, ViolatModeTbl, RETbl, InZoneTbl, ObjMonitorTbl,
        TestsGSMTbl, RemoteDataTbl, UserLoginTbl, Events_RTbl, SMSTbl, RepCETbl, HandlerListTbl, TmpEventsTbl,
        TmpCETbl;
    QTimer *RefreshTimer;

    // A pending-state row held by another program is logged once a minute per object and row: true
    // when this hold is to be logged now.
    bool LogHeldPendingRow(int objRef, qint64 row);

    // The newest request and unhandled event when this start opened the tables. A close request left
    // from before a restart covers only the events that were there before it (the memory of what it
    // covered at its first execution did not survive the restart).
    qint64 LastRequestAtStart = 0;
    qint64 LastEventAtStart = 0;

    // Rows of the handled-events journal Ce, counted once and then kept (not recounted per close).
    int CeRows();
    void CeRowsAdded(int rows);

    // Network mode: the programs of the station registry as the request loop last read them
    // ("Зарегистрированы:" and one line per row). The console shows it as the hint of its network
    // button and disables its clean-up button while it is set.
    QString registeredPrograms() const { return registeredPrograms_; }
    void setRegisteredPrograms(const QString &text);

    ui::WaitService &waits() { return *waits_; }
    // Where the events this module raises go (the registration); unconnected until it is set.
    void SetEventIntake(EventIntake *intake) { intake_ = intake ? intake : &UnconnectedIntake(); }
    EventIntake &Intake() const { return *intake_; }

signals:
    // The supervision timers of the server may start (end of the creation).
    void watchTimersDue();
    void registeredProgramsChanged(const QString &text);

private:
    std::map<std::pair<int, qint64>, QElapsedTimer> heldRowsLogged_;
    int ceRows_ = -1;
    std::vector<db::Table *> tables();
    void fixPeriodicTestFields();
    void indexNewUnhandledRows();
    void noteLastRowsAtStart();
    void readMaxRE();
    void networkAlias();
    void writeServerRow();
    void mergeIntoJournal(const QString &source, db::Table &journal);
    void countJournals();
    void copyArmStates();
    bool reLimitBoxShown_ = false;
    ui::NoWaitWindows noWaits_;
    ui::WaitService *waits_;
    QString registeredPrograms_;
    EventIntake *intake_ = &UnconnectedIntake();
};

} // namespace halvorne
