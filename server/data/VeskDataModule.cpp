#include "server/data/VeskDataModule.h"

#include "common/Schema.h"
#include "common/SettingsStore.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "server/data/Boxes.h"
#include "server/data/Globals.h"
#include "server/data/SharedFolders.h"
#include "server/data/Signalling.h"
#include "server/data/StatusView.h"
#include "server/data/Storage.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>

namespace halvorne
{

namespace
{

// A held pending-state row is logged once per this time.
constexpr qint64 kHeldRowLoggedOncePerMs = 60000;

// Limits of the unhandled-events spin edit of the settings page.
constexpr int MaxRELow = 1024;
constexpr int MaxREHigh = 16384;

template <typename F> void ignoringFailures(F &&work)
{
    try {
        work();
    } catch (...) {
        // Only steps the module starts without are given here; each call says what it leaves undone.
    }
}

} // namespace

TVeskDataModule::TVeskDataModule(QObject *parent, ui::WaitService *waits)
    : QObject(parent), RefreshTimer(new QTimer(this)), waits_(waits ? waits : &noWaits_)
{
    RefreshTimer->setInterval(503);
    connect(RefreshTimer, &QTimer::timeout, this, &TVeskDataModule::RefreshTimerTimer);
    struct Bind {
        db::Table *table;
        const char *name;
    } binds[] = {
        {&EvntsTbl, "Events"},
        {&DistrictTbl, "District"},
        {&CentralTypeTbl, "CentralType"},
        {&EventTypeTbl, "EventType"},
        {&ObjComboTbl, "ObjCombo"},
        {&WorkListTbl, "WorkList"},
        {&PersonalTbl, "Personal"},
        {&ServiceTbl, "Service"},
        {&ObjListTbl, "ObjList"},
        {&CentralListTbl, "CentralList"},
        {&EventListTbl, "EventList"},
        {&QueryListTbl, "QueryList"},
        {&CETbl, "Ce"},
        {&StationSPTbl, "StationSP"},
        {&CustomerTbl, "Customer"},
        {&ScheduleTbl, "Schedule"},
        {&UnknownTbl, "Unknown"},
        {&PendingTbl, "Pending"},
        {&ObjModeTbl, "ObjMode"},
        {&ViolatModeTbl, "ViolatMode"},
        {&RETbl, "Re"},
        {&InZoneTbl, "InZone"},
        {&ObjMonitorTbl, "ObjMonitor"},
        {&TestsGSMTbl, "TestsGSM"},
        {&RemoteDataTbl, "RemoteData"},
        {&UserLoginTbl, "UserLogin"},
        {&Events_RTbl, "Events_R"},
        {&SMSTbl, "SMS"},
        {&RepCETbl, "RepCE"},
        {&HandlerListTbl, "HandlerList"},
        {&TmpEventsTbl, "TmpEvents"},
        {&TmpCETbl, "TmpCE"},
    };
    for (const auto &b : binds)
        b.table->setTableName(QString::fromLatin1(b.name));

    // The panels of the current object, and the zones of the current panel ordered by account and event.
    CentralListTbl.setMasterLink(&ObjListTbl, {QStringLiteral("ID")}, {QStringLiteral("ObjRef")});
    EventListTbl.setIndex(QStringLiteral("byAccntEvnt"));
    EventListTbl.setMasterLink(&CentralListTbl, {QStringLiteral("ObjRef"), QStringLiteral("Account")},
                               {QStringLiteral("ObjRef"), QStringLiteral("Account")});
    TestsGSMTbl.setIndex(QStringLiteral("byEventTimeDesc"));

    RETbl.beforeInsert = [this](db::Table &t) { REBeforeInsert(t); };
    RETbl.afterPost = [this](db::Table &t) { REAfterPost(t); };
    EvntsTbl.afterPost = [this](db::Table &t) { EvntsBeforeInsert(t); };
    CETbl.afterPost = [this](db::Table &t) { CEBeforeInsert(t); };
    UnknownTbl.beforeInsert = [this](db::Table &t) { UnknownTblNewRecord(t); };
}

TVeskDataModule::~TVeskDataModule()
{
    DataModuleDestroy();
}

std::vector<db::Table *> TVeskDataModule::tables()
{
    return {&EvntsTbl,      &DistrictTbl,   &CentralTypeTbl, &EventTypeTbl,   &ObjComboTbl,   &WorkListTbl,
            &PersonalTbl,   &ServiceTbl,    &ObjListTbl,     &CentralListTbl, &EventListTbl,  &QueryListTbl,
            &CETbl,         &StationSPTbl,  &CustomerTbl,    &ScheduleTbl,    &UnknownTbl,    &PendingTbl,
            &ObjModeTbl,    &ViolatModeTbl, &RETbl,          &InZoneTbl,      &ObjMonitorTbl, &TestsGSMTbl,
            &RemoteDataTbl, &UserLoginTbl,  &Events_RTbl,    &SMSTbl,         &RepCETbl,      &HandlerListTbl,
            &TmpEventsTbl,  &TmpCETbl};
}

void TVeskDataModule::VeskDataModuleCreate()
{
    // 1. Every table opens (a table that cannot be opened ends the start); the panels are walked
    //    without their master.
    TraficDB = db::Database::openAlias(QStringLiteral("TraficDB"));
    CentralListTbl.detachMaster();
    for (db::Table *t : tables()) {
        t->setDatabase(TraficDB);
        t->open();
        t->first();
    }

    // 2. Periodic-test fields left empty by older versions.
    fixPeriodicTestFields();
    indexNewUnhandledRows();
    noteLastRowsAtStart();
    CentralListTbl.attachMaster();

    // 3. The limit of unhandled events.
    readMaxRE();

    // 4. Network mode: the shared folder is reached under the program folder.
    if (StartMode == 1)
        networkAlias();

    // 5. Names of this program, computer and operator.
    ComputerName = sys::computerName();
    ApplName = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + QLatin1Char('_') +
               ComputerName;
    CurrentOperator = QStringLiteral("User ") + ComputerName;

    // 6. The station registry starts with the server's row alone.
    writeServerRow();

    // 7. Entry delays of an earlier run.
    ignoringFailures([this] {
        TraficDB->exec(QStringLiteral("delete from \"InZone\" where \"EventTime\" < :PNow"),
                       {{QStringLiteral("PNow"), sys::Clock::now()}});
        InZoneTbl.refresh();
    });

    // 8. Every post is on disk already; the journals are read afresh.
    ignoringFailures([this] {
        CETbl.refresh();
        RETbl.refresh();
    });

    // 9. The reserve registration journal goes back into the main one.
    ignoringFailures([this] { Events_RTbl.close(); });
    mergeIntoJournal(QStringLiteral("Events_R"), EvntsTbl);
    ignoringFailures([this] { Events_RTbl.open(); });

    // 10-11. Row counts of the journals; a full journal is rotated at once. Rows of the handled-events
    //        journal kept aside are merged first.
    countJournals();

    // 12. The pending-state rows take the objects' armed state.
    copyArmStates();

    // 13. The request loop and the supervision timers.
    RefreshTimer->start();
    emit watchTimersDue();
}

void TVeskDataModule::fixPeriodicTestFields()
{
    // One statement for every panel (a blank count reads as 0), instead of walking every panel.
    TraficDB->exec(
        QStringLiteral("update \"CentralList\" set \"P99\" = 0, \"WaitEvent\" = coalesce(\"WaitEvent\", 0), "
                       "\"RemainderTime\" = coalesce(\"RemainderTime\", 0) where \"P99\" is null"));
    CentralListTbl.refresh();
    CentralListTbl.first();
}

void TVeskDataModule::noteLastRowsAtStart()
{
    db::Query last(TraficDB, QStringLiteral("select (select max(\"QueryID\") from \"QueryList\") as Q, "
                                            "(select max(\"Id\") from \"Re\") as E"));
    last.open();
    LastRequestAtStart = last.value(QStringLiteral("Q")).toLongLong();
    LastEventAtStart = last.value(QStringLiteral("E")).toLongLong();
    last.close();
}

void TVeskDataModule::indexNewUnhandledRows()
{
    // The signalling looks for the unhandled rows not yet signalled (phase -1) with every event: a
    // partial index keeps that lookup as small as those rows, whatever the size of RE. It is the
    // engine's own index, no part of the table's structure.
    ignoringFailures([this] {
        TraficDB->exec(
            QStringLiteral("create index if not exists _engine_Re_NewRows on \"Re\" (\"DateEvent\", \"Id\") "
                           "where \"Phase\" = -1"));
    });
}

int TVeskDataModule::CeRows()
{
    if (ceRows_ < 0)
        ceRows_ = TraficDB->scalar(QStringLiteral("select count(*) from \"Ce\"")).toInt();
    return ceRows_;
}

void TVeskDataModule::CeRowsAdded(int rows)
{
    if (ceRows_ >= 0)
        ceRows_ += rows;
}

void TVeskDataModule::readMaxRE()
{
    // The limit of the settings store, within the range of the settings page's spin edit (which shows
    // the value at the window's show).
    int stored = settings::DefaultMaxRE;
    ignoringFailures([&stored, this] {
        db::Table store;
        settings::openStore(store, TraficDB);
        stored = settings::integer(store, QStringLiteral("MaxRE"), settings::DefaultMaxRE);
    });
    MaxRE = std::clamp(stored, MaxRELow, MaxREHigh);
}

void TVeskDataModule::networkAlias()
{
    auto &session = db::Session::instance();
    const QString folder = ProgramFolder() + QStringLiteral("VeskDB");
    ignoringFailures([&] {
        session.reinitialise();
        session.configValue(QStringLiteral("NET DIR"));
    });
    ignoringFailures([&] {
        session.reinitialise();
        session.setConfigValue(QStringLiteral("NET DIR"), folder);
    });
    ignoringFailures([&] {
        session.reinitialise();
        session.deleteAlias(QStringLiteral("TraficDB"));
    });
    ignoringFailures([&] {
        session.reinitialise();
        session.addAlias(QStringLiteral("TraficDB"),
                         SharedFolderAliasValue(ProgramFolder(), QString::fromLatin1(schema::VeskFolder)),
                         false);
    });
}

void TVeskDataModule::writeServerRow()
{
    HandlerListTbl.close();
    HandlerListTbl.open(db::OpenMode::Exclusive);
    HandlerListTbl.emptyTable();
    HandlerListTbl.close();
    HandlerListTbl.open();
    const QDateTime now = sys::Clock::now();
    db::appendRow(HandlerListTbl, [&](db::Table &row) {
        row.setValue(QStringLiteral("Handler"), false);
        row.setValue(QStringLiteral("Event"), false);
        row.setValue(QStringLiteral("WorkStation"), ComputerName);
        row.setValue(QStringLiteral("ApplName"), ApplName);
        row.setValue(QStringLiteral("Operator"), CurrentOperator);
        row.setValue(QStringLiteral("StartAppl"), now);
        row.setValue(QStringLiteral("ALive"), now);
        row.setValue(QStringLiteral("ALive_SMS"), now);
        row.setValue(QStringLiteral("Dir"), ServerPath + QStringLiteral("VeskDB"));
        row.setValue(QStringLiteral("LogsDir"), ServerPath + QStringLiteral("logs"));
    });
}

void TVeskDataModule::mergeIntoJournal(const QString &source, db::Table &journal)
{
    // The rows are appended and the source emptied in one transaction: a failure leaves both as
    // they were, so no row is lost and none is merged twice.
    ignoringFailures([&] {
        db::Table from(TraficDB, source);
        from.open();
        if (from.isEmpty())
            return;
        db::Transaction tx(*TraficDB);
        db::batchMove(from, journal, db::BatchMode::Append, true);
        from.close();
        from.emptyTable();
        tx.commit();
    });
    ignoringFailures([&] { journal.refresh(); });
}

void TVeskDataModule::countJournals()
{
    ignoringFailures([this] {
        const QString index = EvntsTbl.indexName();
        EvntsTbl.setIndex(QStringLiteral("byEventTime"));
        // A rotation that fails leaves the count at the journal's rows: the next post tries again.
        EvntsCount = EvntsTbl.recordCount();
        if (EvntsCount > JournalFullRows)
            RotateEventsJournal();
        EvntsTbl.setIndex(index);
    });
    mergeIntoJournal(QStringLiteral("Save_CE"), CETbl);
    ignoringFailures([this] {
        CECount = CETbl.recordCount();
        if (CECount > JournalFullRows)
            RotateCeJournal();
    });
}

void TVeskDataModule::copyArmStates()
{
    ui::WaitRequest request;
    request.text = QStringLiteral("Формирование состояния объектов. Подождите, пожалуйста...");
    const auto wait = waits().show(request);
    // One statement for every object: each pending-state row takes the stored state of its object.
    TraficDB->exec(
        QStringLiteral("update \"ObjCombo\" set \"ArmState\" = (select L.\"ArmState\" from \"ObjList\" L "
                       "where L.\"ID\" = \"ObjCombo\".\"ObjRef\") "
                       "where \"ObjRef\" in (select \"ID\" from \"ObjList\")"));
    ObjComboTbl.refresh();
}

// ---------------------------------------------------------------- row-count guards

void TVeskDataModule::REBeforeInsert(db::Table &)
{
    const int rows = TraficDB->scalar(QStringLiteral("select count(*) from \"Re\"")).toInt();
    if (rows > MaxRE) {
        SetReceptionStopped(StopReLimit, true);
        // One box when the limit is passed, not one per event while it stays passed.
        // The box is modal: it waits until the event's writes are committed.
        if (!reLimitBoxShown_) {
            reLimitBoxShown_ = true;
            AfterWriteGroup([] {
                ShowBox(
                    QStringLiteral("Обработка извещений"),
                    QStringLiteral("Превышено число необработанных извещений. Прием извещений остановлен."),
                    BoxOk, BoxIcon::Stop);
            });
        }
    } else {
        SetReceptionStopped(StopReLimit, false);
        reLimitBoxShown_ = false;
    }
}

void TVeskDataModule::REAfterPost(db::Table &)
{
    if (!Status().shown())
        return;
    ignoringFailures([this] {
        Status().showUnhandledCount(TraficDB->scalar(QStringLiteral("select count(*) from \"Re\"")).toInt());
    });
}

void TVeskDataModule::EvntsBeforeInsert(db::Table &table)
{
    if (Closing || ReceptionStopped())
        return;
    // The reserve journal is not rotated: its own limits are checked by the registration.
    if (table.tableName().compare(QStringLiteral("Events"), Qt::CaseInsensitive) != 0)
        return;
    if (EvntsCount < JournalFullRows) {
        ++EvntsCount;
        return;
    }
    // A rotation moves the journal: never inside the writes of an event.
    AfterWriteGroupOnce(&EvntsTbl, [this] { ignoringFailures([this] { RotateEventsJournal(); }); });
}

void TVeskDataModule::CEBeforeInsert(db::Table &)
{
    CeRowsAdded(1);
    if (Closing || ReceptionStopped())
        return;
    Status().showHandledCount(CECount);
    if (CECount < JournalFullRows)
        ++CECount;
    else
        AfterWriteGroupOnce(&CETbl, [this] { RotateCeJournal(); });
}

void TVeskDataModule::UnknownTblNewRecord(db::Table &table)
{
    const int rows = TraficDB->scalar(QStringLiteral("select count(*) from \"Unknown\"")).toInt();
    if (rows < 100)
        return;
    TraficDB->exec(QStringLiteral("delete from \"Unknown\" where rowid in "
                                  "(select rowid from \"Unknown\" order by rowid limit :PCount)"),
                   {{QStringLiteral("PCount"), rows - 50}});
    table.refresh();
}

bool TVeskDataModule::LogHeldPendingRow(int objRef, qint64 row)
{
    // Old entries go, so the map stays as small as the rows held within the last minute.
    std::erase_if(heldRowsLogged_,
                  [](const auto &e) { return e.second.elapsed() >= kHeldRowLoggedOncePerMs; });
    auto [it, added] = heldRowsLogged_.try_emplace({objRef, row});
    if (!added)
        return false;
    it->second.start();
    return true;
}

// ---------------------------------------------------------------- destruction

void TVeskDataModule::DataModuleDestroy()
{
    RefreshTimer->stop();
    for (db::Table *t : tables())
        ignoringFailures([t] { t->close(); });
    if (TraficDB) {
        for (db::Table *t : {&TmpEventsTbl, &TmpCETbl})
            ignoringFailures([t] { t->emptyTable(); });
    }
}

void TVeskDataModule::setRegisteredPrograms(const QString &text)
{
    if (text == registeredPrograms_)
        return;
    registeredPrograms_ = text;
    emit registeredProgramsChanged(text);
}

} // namespace halvorne
