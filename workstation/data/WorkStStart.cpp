// The data module's start and end: the start dialog, the probe, the tables, the wait for the
// server's row, the error log, and the close with the stop row.
#include "workstation/data/LockWait.h"
#include "workstation/data/WorkStDataModule.h"

#include "common/TablePassword.h"
#include "platform/db/PgConfig.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/MainView.h"
#include "workstation/data/Settings.h"
#include "workstation/data/SharedTables.h"

namespace ws
{

TWorkStDataModule *WorkStDataModule = nullptr;

MainView::~MainView() = default;

namespace
{

const QString kServerNotRunning = QStringLiteral("Приложение \"Сервер извещений\" не выполняется.");

} // namespace

TWorkStDataModule::TWorkStDataModule(ui::WaitService *waits, QObject *parent)
    : QObject(parent), RefreshTimer(new QTimer(this)), SPTimer(new QTimer(this)),
      SoundTimer(new QTimer(this)), BlinkTimer(new QTimer(this)),
      ownWaits_(waits ? nullptr : std::make_unique<ui::NoWaitWindows>()),
      waits_(waits ? waits : ownWaits_.get())
{
    WorkStDataModule = this;
    const Settings &s = settings();
    RefreshTimer->setInterval(s.refreshMs);
    SPTimer->setInterval(s.spMs);
    SoundTimer->setInterval(s.soundMs);
    BlinkTimer->setSingleShot(true);
    BlinkTimer->setInterval(s.blinkMs);
    connect(RefreshTimer, &QTimer::timeout, this, &TWorkStDataModule::RefreshTimerTimer);
    connect(SPTimer, &QTimer::timeout, this, &TWorkStDataModule::SPTimerTimer);
    connect(SoundTimer, &QTimer::timeout, this, &TWorkStDataModule::SoundTimerTimer);
    connect(BlinkTimer, &QTimer::timeout, this, &TWorkStDataModule::SoundTimerAfterBlink);
    for (auto &[t, name] : tables())
        t->setTableName(QString::fromLatin1(name));
    // Details of the current pending row.
    for (db::Table *d : {&CustomerTbl, &NotifiATbl, &NotifiFTbl, &NotifiTTbl, &RETbl})
        d->setMasterLink(&ObjComboTbl, {QStringLiteral("ObjRef")}, {QStringLiteral("ObjRef")});
    ServiceTbl.setIndex(QString());
}

TWorkStDataModule::~TWorkStDataModule()
{
    WorkStDataModuleDestroy();
    if (WorkStDataModule == this)
        WorkStDataModule = nullptr;
}

void TWorkStDataModule::WorkStDataModuleCreate(const StartDialog &startDialog)
{
    // 1. The start dialog decides the mode and the aliases.
    if (startDialog) {
        const StartOutcome outcome = startDialog();
        if (!outcome.goOn) {
            // "Отказ" ends the program as asked; a failed start says so in its exit code.
            if (outcome.failure.isEmpty())
                throw ProgramEnd(0);
            throw ProgramEnd(1, outcome.failure);
        }
    }
    OpenModule();
}

void TWorkStDataModule::OpenModule()
{
    // 2. The station registry as a probe: without it the server does not run.
    try {
        WorkStDB = db::Database::openAlias(QStringLiteral("WorkStDB"));
        db::Table probe(WorkStDB, QStringLiteral("HandlerList.DB"));
        const auto password = station::tablePassword();
        if (password)
            db::Session::instance().setTablePassword(*password);
        probe.open();
        probe.close();
    } catch (const std::exception &e) {
        const QString what = QString::fromLocal8Bit(e.what());
        const auto alias = db::Session::instance().aliasPath(QStringLiteral("WorkStDB"));
        if (alias && db::pgconfig::aliasSchema(*alias)) {
            // The tables on a database server: the box names what is wrong (the server, a setting,
            // the password file, the role, another station) instead of blaming the server program,
            // and the module's end writes nothing there.
            WorkStDB.reset();
            const QString text = QStringLiteral("Таблицы станции на сервере базы данных не открыты: ") +
                                 TablesOpenFailure(*alias, what);
            Box(QStringLiteral("Завершение работы"), text, ui::Button::Ok, ui::Icon::Error, true);
            throw ProgramEnd(1, text);
        }
        Box(QStringLiteral("Завершение работы"), kServerNotRunning, ui::Button::Ok, ui::Icon::Error, true);
        throw ProgramEnd(1, kServerNotRunning + QStringLiteral(" (") + what + QLatin1Char(')'));
    }

    // 3-5. The tables, in their order, under the splash.
    ui::WaitRequest opening;
    opening.text = QStringLiteral("Проверка и открытие баз данных. Подождите, пожалуйста...");
    opening.objectName = QStringLiteral("OpenSplash");
    opening.kind = ui::WaitRequest::Kind::Splash;
    auto splash = waits_->show(opening);
    QString current;
    try {
        current = QStringLiteral("Password");
        // 4. The table password (an installation setting).
        QString why;
        if (const auto password = station::tablePassword(&why))
            db::Session::instance().setTablePassword(*password);
        else if (!why.isEmpty())
            throw std::runtime_error(why.toStdString());
        for (auto &[t, name] : tables()) {
            current = QString::fromLatin1(name);
            t->setDatabase(WorkStDB);
            t->open();
        }
        current = QStringLiteral("Ce.DB");
        CETbl.close();
        ObjMonitorTbl.setFilter(QStringLiteral("\"OnMonitor\" = 1"));
        RETbl.setFilter(QStringLiteral("\"TypeEventRef\" < 3"));
        ObjComboTbl.setIndex(QString());
    } catch (const db::DbError &e) {
        ReportFatalTableError(current, e.message());
    } catch (const std::exception &e) {
        ReportFatalTableError(current, QString::fromLocal8Bit(e.what()));
    }
    splash.reset();

    // 6. The server's row: a bounded wait with a way out.
    if (!waitForServerRow()) {
        Box(QStringLiteral("Завершение работы"), kServerNotRunning, ui::Button::Ok, ui::Icon::Error, true);
        throw ProgramEnd(1, kServerNotRunning);
    }

    try {
        // 7. The server's heartbeat and logs folder.
        current = QStringLiteral("HandlerList.DB");
        db::Query q(
            WorkStDB,
            QStringLiteral("select \"ALive\", \"LogsDir\" from \"HandlerList\" where \"Handler\" = 0"));
        q.open();
        if (!q.eof()) {
            LastServerAlive = q.dateTime(QStringLiteral("ALive"));
            ServerLogsDir = q.text(QStringLiteral("LogsDir")).left(250);
        }
        // 8. The report table closes; the fault lists are ready.
        mRep.close();
        current = QStringLiteral("ObjList.DB");
        struct Fault {
            db::Query *q;
            const char *sql;
        } faults[] = {
            {&FaultACQr,
             "select \"ID\", \"Name\", \"Adres\", \"FaultACDate\" from \"ObjList\" where \"FaultAC\" = 1 "
             "order by \"FaultACDate\" desc"},
            {&FaultDCQr,
             "select \"ID\", \"Name\", \"Adres\", \"FaultDCDate\" from \"ObjList\" where \"FaultDC\" = 1 "
             "order by \"FaultDCDate\" desc"},
            {&FaultPwrQr, "select \"ID\", \"Name\", \"Adres\" from \"ObjList\" where \"FaultAC\" = 1 and "
                          "\"FaultDC\" = 1 order by \"ID\""},
            {&FaultLnkQr, "select \"ID\", \"Name\", \"Adres\", \"FaultLnkDate\" from \"ObjList\" where "
                          "\"FaultLnk\" = 1 order by \"ID\""},
            {&FaultLnkGSMQr, "select \"ID\", \"Name\", \"Adres\", \"FaultLnkGSMDate\" from \"ObjList\" where "
                             "\"FaultLnkGSM\" = 1 "
                             "order by \"ID\""},
        };
        for (const auto &f : faults) {
            f.q->setDatabase(WorkStDB);
            f.q->setSql(QString::fromLatin1(f.sql));
            f.q->open();
        }
    } catch (const db::DbError &e) {
        ReportFatalTableError(current, e.message());
    } catch (const std::exception &e) {
        ReportFatalTableError(current, QString::fromLocal8Bit(e.what()));
    }

    // 10. The pending rows take the objects' arming state, in one statement: a row the server
    //     holds at this moment is no reason to end the start.
    try {
        WorkStDB->exec(QStringLiteral(
            "update \"ObjCombo\" set \"ArmState\" = (select o.\"ArmState\" from \"ObjList\" o "
            "where o.\"ID\" = \"ObjCombo\".\"ObjRef\") "
            "where exists (select 1 from \"ObjList\" o where o.\"ID\" = \"ObjCombo\".\"ObjRef\")"));
        ObjComboTbl.refresh();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("ArmState: ") + QString::fromLocal8Bit(e.what()));
    }
    opened_ = true;
}

bool TWorkStDataModule::serverRowExists()
{
    return WorkStDB->scalar(QStringLiteral("select count(*) from \"HandlerList\" where \"Handler\" = 0"))
               .toInt() > 0;
}

bool TWorkStDataModule::waitForServerRow()
{
    try {
        if (serverRowExists())
            return true;
    } catch (...) {
        // The registry cannot be read yet: the bounded wait below looks again.
    }
    ui::WaitRequest waiting;
    waiting.text = QStringLiteral("Ожидание сервера извещений. Подождите, пожалуйста...");
    waiting.objectName = QStringLiteral("ServerWaitSplash");
    waiting.kind = ui::WaitRequest::Kind::Splash;
    waiting.cancellable = true;
    const auto splash = waits_->show(waiting);
    return sys::waitUntil(
               [&] {
                   if (splash->cancelled())
                       return true;
                   try {
                       return serverRowExists();
                   } catch (...) {
                       return false;
                   }
               },
               settings().serverRowWaitMs, 100) &&
           !splash->cancelled();
}

void TWorkStDataModule::ReportFatalTableError(const QString &file, const QString &message)
{
    Box(QStringLiteral("Фатальная ошибка"), file + QLatin1Char(' ') + message, ui::Button::Ok, ui::Icon::None,
        true);
    throw ProgramEnd(1, file + QLatin1Char(' ') + message);
}

namespace
{

void writeErrorRow(db::Database &database, const QString &message, const QDateTime &when = sys::Clock::now())
{
    database.exec(QStringLiteral("insert into \"ErrorLogWS\" (\"ErDate\", \"Mes\") values (:PDate, :PMes)"),
                  {{QStringLiteral("PDate"), db::isoDateTime(when)},
                   {QStringLiteral("PMes"), (ApplName + QStringLiteral(": ") + message).left(255)}});
}

} // namespace

void TWorkStDataModule::LogError(const QString &message)
{
    if (!WorkStDB)
        return;
    waitingErrors_.emplace_back(sys::Clock::now(), message);
    // A lock that lasts must not fill the memory: the oldest rows give way.
    while (waitingErrors_.size() > size_t(kMaxWaitingErrors))
        waitingErrors_.pop_front();
    flushErrorRows();
}

void TWorkStDataModule::flushErrorRows()
{
    if (!WorkStDB)
        return;
    BriefLockWait brief(WorkStDB.get());
    while (!waitingErrors_.empty()) {
        try {
            writeErrorRow(*WorkStDB, waitingErrors_.front().second, waitingErrors_.front().first);
        } catch (const std::exception &e) {
            if (isWriteLockBusy(e))
                return; // another program writes: the rows wait for a later row or poll
            // The error log is the last place a failure can go.
        } catch (...) {
            // Nor for a failure of another kind: the row is given up.
        }
        waitingErrors_.pop_front();
    }
}

void TWorkStDataModule::LogErrorTo(const QString &folder, const QString &message)
{
    try {
        if (const auto password = station::tablePassword())
            db::Session::instance().setTablePassword(*password);
        writeErrorRow(*OpenTablesOf(folder), message);
    } catch (...) {
        // The error log is the last place a failure can go.
    }
}

void TWorkStDataModule::WorkStDataModuleDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    RefreshTimer->stop();
    SPTimer->stop();
    SoundTimer->stop();
    BlinkTimer->stop();
    for (auto &[t, name] : tables()) {
        try {
            t->close();
        } catch (...) {
            // The module ends: a table that cannot close cleanly ends with it.
        }
    }
    for (db::Query *q : {&FaultACQr, &FaultDCQr, &FaultPwrQr, &FaultLnkQr, &FaultLnkGSMQr})
        q->close();
    if (!WorkStDB)
        return;
    // This workstation's registry row says that it has ended.
    if (!ApplName.isEmpty()) {
        try {
            WorkStDB->exec(QStringLiteral("update \"HandlerList\" set \"EndAppl\" = :PNow where ") + ownRow(),
                           {{QStringLiteral("PWS"), ComputerName},
                            {QStringLiteral("PAN"), ApplName},
                            {QStringLiteral("PNow"), db::isoDateTime(sys::Clock::now())}});
        } catch (...) {
            // The stop row below tells the same; nothing more can be done about the registry here.
        }
    }
    // The stop row; without it the aliases stay, so the failure can be looked into.
    try {
        WorkStDB->exec(
            QStringLiteral("insert into \"StationWS1\" (\"Station\", \"DateTimeOff\") values (:PSt, :POff)"),
            {{QStringLiteral("PSt"), ApplName},
             {QStringLiteral("POff"), db::isoDateTime(sys::Clock::now())}});
    } catch (...) {
        return;
    }
    auto &session = db::Session::instance();
    for (const char *alias : {"LocalWork", "WorkStDB"}) {
        try {
            session.reinitialise();
            session.deleteAlias(QString::fromLatin1(alias));
        } catch (...) {
            // An alias that is not set has nothing to delete.
        }
    }
}

} // namespace ws
