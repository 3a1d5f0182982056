/*
 * Opens the workstation's tables, polls them on timers and signs the station off at the end.
 * WorkStDataModuleCreate runs the start dialog and then OpenModule, where a fatal failure throws
 * ProgramEnd. After startTimers, the ticks read HandlerList, in which Handler = 0 marks the
 * server's row and Handler = 1 a workstation's, and pass what they find to the window through
 * view_. SoundOn and SoundFile carry the choice of sound from the refresh and supervision ticks to
 * the sound tick. ended_ and destroyed_ keep a finished run from starting its timers again.
 */
#include "workstation/data/WorkStDataModule.h"

#include "common/TablePassword.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/MainView.h"
#include "workstation/data/Settings.h"
#include "workstation/ui/StartForm.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ws
{

TWorkStDataModule *WorkStDataModule = nullptr;

MainView::~MainView() = default;

namespace
{

// Shown by the supervision tick while the program runs; the next text belongs to the start, when
// the registry or the server's row cannot be had.
const QString kServerMissing = QStringLiteral("Приложение \"Сервер сообщений\" не выполняется !");
const QString kServerNotRunning = QStringLiteral("Приложение \"Сервер извещений\" не выполняется.");

// Colours given as 0xBBGGRR.
QColor bgr(unsigned v)
{
    // The lowest byte is red: 0xCAFEC7 becomes red C7, green FE, blue CA, a pale green.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

QVariantMap ownRowParams()
{
    return {{QStringLiteral("PWS"), ComputerName}, {QStringLiteral("PAN"), ApplName}};
}

void setParams(db::Query &q, const QVariantMap &params)
{
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        q.setParam(it.key(), it.value());
}

// Picks this workstation's own registry row. A statement that uses it must be given PWS and PAN,
// as ownRowParams does.
const QString kOwnRow = QStringLiteral("WorkStation = :PWS and ApplName = :PAN and Handler = 1");

// A small window with a text and, while the start waits for the server, a cancel button.
class Splash : public QWidget
{
public:
    explicit Splash(const QString &text, bool cancellable)
        : QWidget(nullptr, Qt::SplashScreen | Qt::WindowStaysOnTopHint)
    {
        auto *v = new QVBoxLayout(this);
        v->addWidget(new QLabel(text));
        if (cancellable) {
            auto *b = new QPushButton(QStringLiteral("Отказ"));
            b->setObjectName(QStringLiteral("SplashCancel"));
            // The click only sets the flag; waitForServerRow reads it in its wait condition and
            // ends the wait.
            QObject::connect(b, &QPushButton::clicked, [this] { cancelled = true; });
            v->addWidget(b);
        }
        if (qobject_cast<QApplication *>(QCoreApplication::instance()))
            show();
    }
    bool cancelled = false;
};

} // namespace

TWorkStDataModule::TWorkStDataModule(QObject *parent)
    : QObject(parent), RefreshTimer(new QTimer(this)), SPTimer(new QTimer(this)),
      SoundTimer(new QTimer(this)), BlinkTimer(new QTimer(this))
{
    // Published before the tables are open, so code that goes through the global pointer may meet
    // a module without a database.
    WorkStDataModule = this;
    const Settings &s = settings();
    RefreshTimer->setInterval(s.refreshMs);
    SPTimer->setInterval(s.spMs);
    SoundTimer->setInterval(s.soundMs);
    // The blink timer fires once for each sound tick and is started by SoundTimerTimer, not by
    // startTimers.
    BlinkTimer->setSingleShot(true);
    BlinkTimer->setInterval(s.blinkMs);
    connect(RefreshTimer, &QTimer::timeout, this, &TWorkStDataModule::RefreshTimerTimer);
    connect(SPTimer, &QTimer::timeout, this, &TWorkStDataModule::SPTimerTimer);
    connect(SoundTimer, &QTimer::timeout, this, &TWorkStDataModule::SoundTimerTimer);
    connect(BlinkTimer, &QTimer::timeout, this, &TWorkStDataModule::SoundTimerAfterBlink);
    // Only the names are set here. The database is not known until OpenModule, after the start
    // dialog has settled the aliases.
    for (auto &[t, name] : tables())
        t->setTableName(QString::fromLatin1(name));
    // Details of the current pending row.
    for (db::Table *d : {&CustomerTbl, &NotifiATbl, &NotifiFTbl, &NotifiTTbl, &RETbl})
        d->setMasterLink(&ObjComboTbl, {QStringLiteral("ObjRef")}, {QStringLiteral("ObjRef")});
    ServiceTbl.setIndex(QString());
}

TWorkStDataModule::~TWorkStDataModule()
{
    // Does nothing if the closing was already run by hand, as destroyed_ is then set.
    WorkStDataModuleDestroy();
    // A newer module may have taken over the global pointer; it is cleared only when it still
    // points here.
    if (WorkStDataModule == this)
        WorkStDataModule = nullptr;
}

std::vector<std::pair<db::Table *, const char *>> TWorkStDataModule::tables()
{
    // The one list of the module's tables: the constructor names them from it, OpenModule opens
    // them in this order and the closing goes through it again. A table left out here would get
    // neither a name nor a database.
    return {{&ObjComboTbl, "ObjCombo.DB"},
            {&QueryListTbl, "QueryList.DB"},
            {&ObjListTbl, "ObjList.DB"},
            {&CentralListTbl, "CentralList.DB"},
            {&CustomerTbl, "Customer.db"},
            {&ServiceTbl, "Service.db"},
            {&DistrictTbl, "District.DB"},
            {&NotifiATbl, "NotifiAlarm.DB"},
            {&NotifiFTbl, "NotifiFire.DB"},
            {&NotifiTTbl, "NotifiTrouble.DB"},
            {&RETbl, "Re.DB"},
            {&PersonalTbl, "Personal.DB"},
            {&CETbl, "Ce.DB"},
            {&HLTbl, "HandlerList.DB"},
            {&MessagesTbl, "Messages.db"},
            {&StationTbl, "StationWS1.db"},
            {&EventListTbl, "EventList.DB"},
            {&SheduleTbl, "Schedule.DB"},
            {&PndngTbl, "Pending.DB"},
            {&UsersTbl, "VeskUsers.DB"},
            {&UserLogTbl, "UserLogin.db"},
            {&ObjTypeTbl, "ObjType.db"},
            {&ObjModeTbl, "ObjMode.db"},
            {&MesViolTbl, "MesViolat.DB"},
            {&MenTbl, "Men.db"},
            {&GRTbl, "Groups.DB"},
            {&ObjMonitorTbl, "ObjMonitor.db"},
            {&TearyTbl, "Teary.DB"},
            {&Evnts, "Events.DB"},
            {&Evnts_R, "Events_R.DB"},
            {&mCE, "mCE"},
            {&mRep, "RepCE"},
            {&RepCOTbl, "RepCO"},
            {&RepCODTbl, "RepCOD.DB"}};
}

void TWorkStDataModule::WorkStDataModuleCreate(bool withStartDialog)
{
    // 1. The start dialog decides the mode and the aliases.
    if (withStartDialog) {
        TStartForm start;
        // ProgramEnd carries the exit code up to the caller: 0 for a refusal by the operator, 1
        // with the reason for a start that failed.
        if (start.runStart() != TStartForm::GoOn) {
            // "Отказ" ends the program as asked; a failed start says so in its exit code.
            if (start.failure().isEmpty())
                throw ProgramEnd(0);
            throw ProgramEnd(1, start.failure());
        }
    }
    OpenModule();
}

void TWorkStDataModule::OpenModule()
{
    // 2. The station registry as a probe: without it the server does not run.
    try {
        // The connection made for the probe is kept, and all tables and queries below use it.
        WorkStDB = db::Database::openAlias(QStringLiteral("WorkStDB"));
        db::Table probe(WorkStDB, QStringLiteral("HandlerList.DB"));
        // The password has to be set before the probe opens its table. A reason for a missing
        // password is not asked for here; step 4 reads it again and reports one.
        const auto password = station::readTablePassword();
        if (password)
            db::Session::instance().setTablePassword(*password);
        probe.open();
        probe.close();
    } catch (const std::exception &e) {
        Box(QStringLiteral("Завершение работы"), kServerNotRunning, ui::Button::Ok, ui::Icon::Error, true);
        // The box shows the plain text, while the cause from the exception goes only into the
        // program's end message.
        throw ProgramEnd(1, kServerNotRunning + QStringLiteral(" (") + QString::fromLocal8Bit(e.what()) +
                                QLatin1Char(')'));
    }

    // 3-5. The tables, in their order, under the splash.
    Splash splash(QStringLiteral("Проверка и открытие баз данных. Подождите, пожалуйста..."), false);
    // Names the table or step being worked on, so that the handlers below can say where the start
    // failed. It must be set before each step that can throw.
    QString current;
    try {
        current = QStringLiteral("Password");
        // 4. The table password (an installation setting).
        QString why;
        // No password and no reason means that none is set, and the start goes on without one. A
        // reason means that it could not be read, which ends the start under the name "Password".
        if (const auto password = station::readTablePassword(&why))
            db::Session::instance().setTablePassword(*password);
        else if (!why.isEmpty())
            throw std::runtime_error(why.toStdString());
        for (auto &[t, name] : tables()) {
            current = QString::fromLatin1(name);
            t->setDatabase(WorkStDB);
            t->open();
        }
        // The journal is opened in the loop like the others, which shows that it can be, and is
        // not kept open.
        current = QStringLiteral("Ce.DB");
        CETbl.close();
        ObjMonitorTbl.setFilter(QStringLiteral("OnMonitor = 1"));
        RETbl.setFilter(QStringLiteral("TypeEventRef < 3"));
        ObjComboTbl.setIndex(QString());
    } catch (const db::DbError &e) {
        ReportFatalTableError(current, e.message());
    } catch (const std::exception &e) {
        ReportFatalTableError(current, QString::fromLocal8Bit(e.what()));
    }
    // Hidden before the next step, since that may show a splash of its own or a box.
    splash.hide();

    // 6. The server's row: a bounded wait with a way out.
    if (!waitForServerRow()) {
        Box(QStringLiteral("Завершение работы"), kServerNotRunning, ui::Button::Ok, ui::Icon::Error, true);
        throw ProgramEnd(1, kServerNotRunning);
    }

    try {
        // 7. The server's heartbeat and logs folder.
        current = QStringLiteral("HandlerList.DB");
        db::Query q(WorkStDB, QStringLiteral("select ALive, LogsDir from HandlerList where Handler = 0"));
        q.open();
        if (!q.eof()) {
            // The first supervision tick compares the server's heartbeat with this value, so a
            // server that has stood still since the start is noticed at that tick.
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
            {&FaultACQr, "select ID, Name, Adres, FaultACDate from ObjList where FaultAC = 1 "
                         "order by FaultACDate desc"},
            {&FaultDCQr, "select ID, Name, Adres, FaultDCDate from ObjList where FaultDC = 1 "
                         "order by FaultDCDate desc"},
            {&FaultPwrQr,
             "select ID, Name, Adres from ObjList where FaultAC = 1 and FaultDC = 1 order by ID"},
            {&FaultLnkQr, "select ID, Name, Adres, FaultLnkDate from ObjList where FaultLnk = 1 order by ID"},
            {&FaultLnkGSMQr, "select ID, Name, Adres, FaultLnkGSMDate from ObjList where FaultLnkGSM = 1 "
                             "order by ID"},
        };
        // Opened here, so a failing statement ends the start and does not surface later in a
        // window. FaultPwrQr takes the objects with both supplies at fault, so they also appear in
        // the first two lists.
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
        // The "exists" keeps the state of pending rows whose object is not in ObjList; without it
        // the subquery would find nothing and set them to null.
        WorkStDB->exec(QStringLiteral("update ObjCombo set ArmState = (select o.ArmState from ObjList o "
                                      "where o.ID = ObjCombo.ObjRef) "
                                      "where exists (select 1 from ObjList o where o.ID = ObjCombo.ObjRef)"));
        ObjComboTbl.refresh();
    } catch (const std::exception &e) {
        LogError(QStringLiteral("ArmState: ") + QString::fromLocal8Bit(e.what()));
    }
    // Reached only when none of the steps above has thrown.
    opened_ = true;
}

bool TWorkStDataModule::serverRowExists()
{
    return WorkStDB->scalar(QStringLiteral("select count(*) from HandlerList where Handler = 0")).toInt() > 0;
}

bool TWorkStDataModule::waitForServerRow()
{
    // A first look without a window: when the server's row is there already, no splash appears. A
    // read that fails counts as a row that is not there yet, here and in the wait below.
    try {
        if (serverRowExists())
            return true;
    } catch (...) {
    }
    Splash splash(QStringLiteral("Ожидание сервера извещений. Подождите, пожалуйста..."), true);
    return sys::waitUntil(
               [&] {
                   // Cancelling answers true so that the wait ends at once; the test of
                   // `cancelled` after the wait then turns the result into false. A wait that runs
                   // out gives false by itself.
                   if (splash.cancelled)
                       return true;
                   try {
                       return serverRowExists();
                   } catch (...) {
                       return false;
                   }
               },
               settings().serverRowWaitMs, 100) &&
           !splash.cancelled;
}

void TWorkStDataModule::ReportFatalTableError(const QString &file, const QString &message)
{
    Box(QStringLiteral("Фатальная ошибка"), file + QLatin1Char(' ') + message, ui::Button::Ok, ui::Icon::None,
        true);
    // Does not return, so OpenModule never goes on after a failed step. Thrown from inside a catch
    // block, ProgramEnd is not caught by the other handlers of the same try.
    throw ProgramEnd(1, file + QLatin1Char(' ') + message);
}

namespace
{

void writeErrorRow(db::Database &database, const QString &message)
{
    // The program's name counts towards the 255 characters, so a long message loses its end.
    database.exec(QStringLiteral("insert into ErrorLogWS (ErDate, Mes) values (:PDate, :PMes)"),
                  {{QStringLiteral("PDate"), db::isoDateTime(sys::Clock::now())},
                   {QStringLiteral("PMes"), (ApplName + QStringLiteral(": ") + message).left(255)}});
}

} // namespace

void TWorkStDataModule::LogError(const QString &message)
{
    try {
        // Errors can be reported before OpenModule has made the connection; those are dropped.
        if (!WorkStDB)
            return;
        writeErrorRow(*WorkStDB, message);
    } catch (...) {
        // The error log is the last place a failure can go.
    }
}

void TWorkStDataModule::LogErrorTo(const QString &folder, const QString &message)
{
    try {
        // Serves a folder that this module has not opened, so the password is set first and the
        // connection lasts for this one row.
        if (const auto password = station::readTablePassword())
            db::Session::instance().setTablePassword(*password);
        writeErrorRow(*db::Database::openFolder(folder), message);
    } catch (...) {
        // The error log is the last place a failure can go.
    }
}

void TWorkStDataModule::WorkStDataModuleDestroy()
{
    // Both the destructor and a direct call lead here. The flag is set before the work begins, so
    // the sign-off rows are written once, and guarded will not start a timer again from here on.
    if (destroyed_)
        return;
    destroyed_ = true;
    RefreshTimer->stop();
    SPTimer->stop();
    SoundTimer->stop();
    BlinkTimer->stop();
    for (auto &[t, name] : tables()) {
        // Each table has its own try, so one that fails to close does not leave the rest open.
        try {
            t->close();
        } catch (...) {
        }
    }
    for (db::Query *q : {&FaultACQr, &FaultDCQr, &FaultPwrQr, &FaultLnkQr, &FaultLnkGSMQr})
        q->close();
    // Without a connection there is no registry to sign off in, and the aliases stay as they are.
    if (!WorkStDB)
        return;
    // This workstation's registry row says that it has ended.
    if (!ApplName.isEmpty()) {
        // An empty program name would match no proper row, hence the test above. A failure here
        // does not keep the stop row from being written.
        try {
            WorkStDB->exec(QStringLiteral("update HandlerList set EndAppl = :PNow where ") + kOwnRow,
                           {{QStringLiteral("PWS"), ComputerName},
                            {QStringLiteral("PAN"), ApplName},
                            {QStringLiteral("PNow"), db::isoDateTime(sys::Clock::now())}});
        } catch (...) {
            // The stop row below tells the same; nothing more can be done about the registry here.
        }
    }
    // The stop row; without it the aliases stay, so the failure can be looked into.
    try {
        WorkStDB->exec(QStringLiteral("insert into StationWS1 (Station, DateTimeOff) values (:PSt, :POff)"),
                       {{QStringLiteral("PSt"), ApplName},
                        {QStringLiteral("POff"), db::isoDateTime(sys::Clock::now())}});
    } catch (...) {
        return;
    }
    auto &session = db::Session::instance();
    for (const char *alias : {"LocalWork", "WorkStDB"}) {
        // The two aliases are removed independently: a failure with LocalWork still leaves the
        // attempt for WorkStDB.
        try {
            session.reinitialise();
            session.deleteAlias(QString::fromLatin1(alias));
        } catch (...) {
        }
    }
}

void TWorkStDataModule::setWorkstationFilter(const QString &computerName)
{
    // Shows the rows assigned to this computer and those assigned to none. SoundTimerAfterBlink
    // repeats the same rule in its own statement; if they differed, a sound could play for a row
    // that the operator does not see.
    ObjComboTbl.setFilter(QStringLiteral("(WS = :PWS) or (WS = '') or (WS is null)"),
                          {{QStringLiteral("PWS"), computerName}});
}

int TWorkStDataModule::pendingRowCount()
{
    return ObjComboTbl.recordCount();
}

void TWorkStDataModule::startTimers()
{
    // Clears the mark of an earlier end; while it is set, the ticks return without doing anything.
    ended_ = false;
    RefreshTimer->start();
    SPTimer->start();
    SoundTimer->start();
}

void TWorkStDataModule::stopAllTimers()
{
    RefreshTimer->stop();
    SPTimer->stop();
    SoundTimer->stop();
    // Stopped as well, since a blink under way would otherwise still reach SoundTimerAfterBlink.
    BlinkTimer->stop();
    if (view_)
        view_->stopWindowTimers();
}

void TWorkStDataModule::guarded(QTimer *timer, const char *name, const std::function<void()> &work,
                                const std::function<void(const std::exception &)> &onFailure)
{
    // The timer rests while its work runs, so a box opened by the work, during which other events
    // go on, cannot bring in a second tick of the same timer.
    timer->stop();
    try {
        work();
    } catch (const db::DbError &e) {
        // The failure is logged before onFailure, which may show a box and close the window. An
        // exception thrown by onFailure itself is not caught here.
        LogError(QString::fromLatin1(name) + QStringLiteral(": ") + e.message());
        onFailure(e);
    } catch (const std::exception &e) {
        LogError(QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
        onFailure(e);
    }
    // The work may have ended the run through serverEnd or linkFailure, so the flags are read
    // after it. The supervision timer also stays off while the box about the lost server is up, or
    // each period would add another box.
    if (!ended_ && !destroyed_ && !(timer == SPTimer && serverLostBoxUp_))
        timer->start();
}

void TWorkStDataModule::serverLostAnswered()
{
    // Lowered first, also when the run has ended meanwhile, so that neither the mark nor the alarm
    // outlives the box.
    serverLostBoxUp_ = false;
    SoundOn = false;
    if (ended_ || destroyed_)
        return; // closed meanwhile (the server's end, a link failure)
    ended_ = true;
    stopAllTimers();
    if (view_)
        view_->closeWithoutQuestion();
}

void TWorkStDataModule::serverEnd()
{
    // The server shuts down: the workstation closes without a question.
    ended_ = true;
    stopAllTimers();
    try {
        WorkStDB->exec(QStringLiteral("delete from mCE"));
    } catch (...) {
    }
    if (view_)
        view_->closeWithoutQuestion();
}

void TWorkStDataModule::linkFailure(const QString &caption, const QString &text)
{
    // All three steps come before the box: ticks that arrive while it is up find the run ended,
    // and the window finds LinkFailed set when it is told to close.
    LinkFailed = true;
    ended_ = true;
    stopAllTimers();
    Box(caption, text, ui::Button::Ok, ui::Icon::Error, true);
    if (view_)
        view_->closeWithQuestion(); // after a link failure the close goes through without the question
}

void TWorkStDataModule::RefreshTimerTimer()
{
    if (ended_)
        return;
    guarded(
        RefreshTimer, "RefreshTimerTimer",
        [this] {
            // 1. The server's end.
            HLTbl.refresh();
            db::Query srv(WorkStDB, QStringLiteral("select EndAppl from HandlerList where Handler = 0"));
            srv.open();
            // A filled EndAppl in the server's row is the server's sign-off, the same column that
            // this workstation fills in its own row at the end. A missing row is not treated as an
            // end here; the supervision tick deals with that.
            if (!srv.eof() && !srv.value(QStringLiteral("EndAppl")).isNull()) {
                serverEnd();
                return;
            }
            // 2.
            ObjModeTbl.refresh();
            CustomerTbl.refresh();
            RETbl.refresh();
            ObjComboTbl.refresh();
            // 3. This workstation's row.
            db::Query own(
                WorkStDB,
                QStringLiteral("select Event, TypeEvent, ObjRef, LastTypeEvent from HandlerList where ") +
                    kOwnRow);
            setParams(own, ownRowParams());
            own.open();
            if (!own.eof()) {
                // 4. A notification.
                if (own.boolean(QStringLiteral("Event"))) {
                    // Both values are copied out before the statement below sets them to 0.
                    // LastTypeEvent is not cleared and can be read later.
                    const int typeEvent = own.integer(QStringLiteral("TypeEvent"));
                    const int objRef = own.integer(QStringLiteral("ObjRef"));
                    // Clearing the flag takes the notification, so the next tick does not handle
                    // it again. It happens before the handling: if a later step fails, this
                    // notification is not repeated.
                    WorkStDB->exec(
                        QStringLiteral("update HandlerList set Event = 0, TypeEvent = 0, ObjRef = 0 "
                                       "where ") +
                            kOwnRow,
                        ownRowParams());
                    HLTbl.refresh();
                    const int total = pendingRowCount();
                    if (view_) {
                        view_->refreshProblemGrid();
                        // The window gets the number of rows to show and the true total. With 12
                        // pending rows and a layout limit of 8 it gets 8 and 12.
                        view_->showProblemGrid(std::min(total, CurrentLayout.maxProblemRows), total);
                    }
                    // With no pending rows left there is nothing to sound for; step 7 may still
                    // turn the sound on again for violations.
                    if (total == 0)
                        SoundOn = false;
                    // 5. A mobile group's arrival: answered by the station handling the object.
                    if (objRef == 0 && typeEvent == 0 &&
                        own.integer(QStringLiteral("LastTypeEvent")) == 8192 && view_)
                        view_->arrivalNotified();
                    // 6. An arming change.
                    if (objRef != 0 && typeEvent != 0) {
                        // For example, TypeEvent 4 with ObjRef 17 reads object 17, copies its
                        // ArmState to its pending rows and reports it as set under guard. Type 8
                        // reports it as taken off guard; other types update the rows but leave the
                        // status line alone.
                        db::Query obj(WorkStDB,
                                      QStringLiteral("select ID, Name, ArmState, LastAccount from ObjList "
                                                     "where ID = :PID"));
                        obj.setParam(QStringLiteral("PID"), objRef);
                        obj.open();
                        if (!obj.eof()) {
                            const QString head = obj.text(QStringLiteral("ID")) + QStringLiteral("-") +
                                                 obj.text(QStringLiteral("Name"));
                            // The pending row takes the object's arming state; when it cannot, the
                            // status line says so after the change, and the error log keeps why.
                            QString failed;
                            // Has a try of its own, because a failure that reached guarded would
                            // show the table error box and ask the window to close. Here it only
                            // changes the text and colour of the status line.
                            try {
                                WorkStDB->exec(
                                    QStringLiteral("update ObjCombo set ArmState = :PAS where ObjRef = :POR"),
                                    {{QStringLiteral("PAS"), obj.value(QStringLiteral("ArmState"))},
                                     {QStringLiteral("POR"), objRef}});
                            } catch (const db::DbError &e) {
                                failed = e.message();
                            } catch (const std::exception &e) {
                                failed = QString::fromLocal8Bit(e.what());
                            }
                            if (!failed.isEmpty())
                                LogError(QStringLiteral("Состояние охраны объекта %1 не записано: %2")
                                             .arg(head, failed));
                            const QString note =
                                failed.isEmpty()
                                    ? QString()
                                    : QStringLiteral(" - ошибка записи состояния охраны: ") + failed;
                            const QString when =
                                sys::Clock::now().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
                            // A failed write shows in the trouble colour, not in the colour of success.
                            const auto colour = [&](unsigned ok) {
                                // 0x00FFFF is red FF, green FF, blue 00, the same yellow as the
                                // default TroubleColor.
                                return bgr(failed.isEmpty() ? ok : 0x00FFFF);
                            };
                            if (view_ && typeEvent == 4)
                                view_->setArmedStatus(colour(0xCAFEC7),
                                                      head + QStringLiteral(" установлен под охрану ") +
                                                          when + note,
                                                      obj.text(QStringLiteral("LastAccount")));
                            else if (view_ && typeEvent == 8)
                                view_->setArmedStatus(colour(0xFEC5C5),
                                                      head + QStringLiteral(" снят с охраны ") + when + note,
                                                      obj.text(QStringLiteral("LastAccount")));
                        } else {
                            Box(QStringLiteral("Постановка/снятие"),
                                QStringLiteral("Ошибка номера объекта-") + QString::number(objRef));
                        }
                    }
                }
            }
            // 7. Violations of the guarding mode.
            const int violations = ObjModeTbl.recordCount();
            // SeenViolations is the count already taken note of, so the warning sounds only while
            // there are more than that.
            const bool newViolations = violations > SeenViolations;
            if (view_)
                view_->setWarnButtonVisible(violations > 0);
            // The warning never replaces a sound that is already on, and it is silenced only if
            // the current file is still Warn.wav. That keeps this step from turning off the alarm
            // for a lost server.
            if (!SoundOn && newViolations) {
                SoundFile = QStringLiteral("Warn.wav");
                SoundOn = true;
            } else if (SoundFile == QLatin1String("Warn.wav") && SoundOn && !newViolations) {
                SoundOn = false;
            }
            // 8. The requests this workstation waits for: by their QueryID alone.
            if (!PendingQueryIds.isEmpty()) {
                // A request is finished when its row has gone from QueryList. The ones still there
                // are collected in a new set, as the set being walked must not change; the grid
                // stays busy until that set is empty.
                QSet<int> left;
                for (int id : std::as_const(PendingQueryIds)) {
                    if (WorkStDB
                            ->scalar(QStringLiteral("select count(*) from QueryList where QueryID = :PID"),
                                     {{QStringLiteral("PID"), id}})
                            .toInt() > 0)
                        left.insert(id);
                }
                PendingQueryIds = left;
                if (view_)
                    view_->setGridBusy(!left.isEmpty());
            }
            if (view_)
                view_->pollDone();
        },
        [this](const std::exception &) {
            // 9.
            Box(QStringLiteral("Процедура RefreshTimerTimer"), QStringLiteral("Ошибка доступа к таблицам!"),
                ui::Button::Ok, ui::Icon::Error, true);
            // Unlike linkFailure, this does not set ended_, so the poll goes on if the window
            // stays open.
            if (view_)
                view_->closeWithQuestion();
        });
}

void TWorkStDataModule::updateClockOffset(const QDateTime &serverTime)
{
    // The current offset is taken off first, or it would be counted twice. With an offset of 5 s
    // and now() at 12:00:05, the bare clock is 12:00:00; a server time of 12:00:07 then gives an
    // offset of 7 s.
    const QDateTime local = sys::Clock::now().addMSecs(-sys::Clock::offset());
    sys::Clock::setOffset(local.msecsTo(serverTime));
}

void TWorkStDataModule::SPTimerTimer()
{
    if (ended_ || serverLostBoxUp_)
        return;
    guarded(
        SPTimer, "SPTimerTimer",
        [this] {
            // 1-2. The server's row.
            HLTbl.refresh();
            db::Query srv(WorkStDB, QStringLiteral("select ALive from HandlerList where Handler = 0"));
            srv.open();
            if (srv.eof()) {
                // The sound is only marked here; the sound tick plays it while the box is up, and
                // the mark is lowered after the answer.
                SoundFile = QStringLiteral("Alarm.wav");
                SoundOn = true;
                Box(QStringLiteral("Отказ оборудования"), kServerMissing, ui::Button::Ok, ui::Icon::Error,
                    true);
                SoundOn = false;
                if (view_)
                    view_->closeWithQuestion();
                return;
            }
            // Kept for step 5. The journal state is handled in between, so it is reported even on
            // a tick that finds the heartbeat standing still.
            const QDateTime alive = srv.dateTime(QStringLiteral("ALive"));
            // 3-4. The journal state the server left in this workstation's row.
            db::Query own(WorkStDB, QStringLiteral("select MesType, PLR from HandlerList where ") + kOwnRow);
            setParams(own, ownRowParams());
            own.open();
            if (!own.eof()) {
                const int mesType = own.integer(QStringLiteral("MesType"));
                // Only a change is announced, or the same box would come back each period. A
                // return to 0 is remembered without a box, so the same state is announced again
                // when it recurs.
                if (mesType != LastMesType) {
                    LastMesType = mesType;
                    const QString journal = QStringLiteral("Журнал регистрации извещений");
                    const QString queue = QStringLiteral("Очередь извещений");
                    switch (mesType) {
                    case 1:
                        Box(queue, QStringLiteral("Очередь извещений заполнена"));
                        break;
                    case 2:
                        Box(queue, QStringLiteral("Очередь извещений заполнена на 90%"));
                        break;
                    case 3:
                        Box(journal, QStringLiteral("Основной журнал регистрации извещений заполнен"));
                        break;
                    case 4:
                        Box(journal, QStringLiteral("Основной журнал регистрации извещений неисправен"));
                        break;
                    case 5:
                        Box(journal, QStringLiteral("Резервный журнал регистрации извещений заполнен"));
                        break;
                    default:
                        break;
                    }
                }
                const QVariant plr = own.value(QStringLiteral("PLR"));
                // A null says nothing about which journal is in use and leaves the display as it
                // is.
                if (!plr.isNull() && plr.toBool() != LastPLR) {
                    LastPLR = plr.toBool();
                    EventsMainJournal = LastPLR;
                    if (view_)
                        view_->setJournalView(
                            LastPLR,
                            LastPLR ? QString(59, QLatin1Char(' ')) +
                                          QStringLiteral("Основной журнал регистрации")
                                    : QString(46, QLatin1Char(' ')) +
                                          QStringLiteral("Внимание! Включен резервный журнал регистрации"));
                }
            }
            // 5. The heartbeat.
            if (alive != LastServerAlive) {
                LastServerAlive = alive;
                if (StartMode == 1 && alive.isValid())
                    updateClockOffset(alive);
                return;
            }
            // The heartbeat stands still: the alarm sounds every sound tick and the poll goes on
            // while the box is up (it does not hold the program in a loop of its own); the answer
            // closes the workstation without the question. The supervision waits for the answer.
            serverLostBoxUp_ = true;
            SoundFile = QStringLiteral("Alarm.wav");
            SoundOn = true;
            ui::MessageRequest box;
            box.caption = QStringLiteral("Отказ оборудования");
            box.text = kServerMissing;
            box.icon = ui::Icon::Error;
            box.topMost = CurrentLayout.compact;
            ui::Dialogs::noticeBox(box, this, [this](ui::Button) { serverLostAnswered(); });
        },
        [this](const std::exception &) {
            // 7.
            linkFailure(QStringLiteral("Процедура SPTimer"), QStringLiteral("Нет связи с трансивером!"));
        });
}

void TWorkStDataModule::SoundTimerTimer()
{
    if (ended_)
        return;
    // 1. The status bar goes grey for the blink; the rest follows when the blink is over, so nothing
    //    waits here.
    SoundTimer->stop();
    if (view_)
        view_->setFolderBarColor(QApplication::palette().color(QPalette::Button));
    // The period is read again at each blink, so a changed setting takes effect without a new
    // start.
    BlinkTimer->start(settings().blinkMs);
}

void TWorkStDataModule::SoundTimerAfterBlink()
{
    if (ended_)
        return;
    guarded(
        SoundTimer, "SoundTimerTimer",
        [this] {
            // 2. The new-event flags of this workstation's pending rows.
            db::Query q(
                WorkStDB,
                QStringLiteral("select max(coalesce(NewAlarm, 0)) as A, max(coalesce(NewFire, 0)) as F, "
                               "max(coalesce(NewTrouble, 0)) as T from ObjCombo "
                               "where (NewAlarm = 1 or NewFire = 1 or NewTrouble = 1) "
                               "and (WS = :PWS or WS = '' or WS is null)"));
            q.setParam(QStringLiteral("PWS"), ComputerName);
            q.open();
            const bool fire = !q.eof() && q.value(QStringLiteral("F")).toInt() != 0;
            const bool alarm = !q.eof() && q.value(QStringLiteral("A")).toInt() != 0;
            const bool trouble = !q.eof() && q.value(QStringLiteral("T")).toInt() != 0;
            // 3. Fire before alarm before trouble.
            const Settings &s = settings();
            // One kind wins for both the file and the colour. With none of them the bar stays in
            // the grey of the blink.
            if (fire) {
                SoundFile = QStringLiteral("Fire.wav");
                if (view_)
                    view_->setFolderBarColor(s.FireColor);
            } else if (alarm) {
                SoundFile = QStringLiteral("Alarm.wav");
                if (view_)
                    view_->setFolderBarColor(s.AlarmColor);
            } else if (trouble) {
                SoundFile = QStringLiteral("Trouble.wav");
                if (view_)
                    view_->setFolderBarColor(s.TroubleColor);
            }
            // 4.
            if (fire || alarm || trouble)
                ui::sound().play(SoundFile, ui::Sound::WhenBusy::Skip);
            // Covers sounds asked for elsewhere, the warning or the lost server, when no pending
            // row is new. If one is, SoundFile was replaced just above, so the more urgent event
            // is what is heard.
            if (SoundOn)
                ui::sound().play(SoundFile, ui::Sound::WhenBusy::Skip);
        },
        [this](const std::exception &) {
            // 6.
            linkFailure(QStringLiteral("АРМ диспетчера"), QStringLiteral("Нет связи с трансивером! (11)"));
        });
}

std::optional<QString> TWorkStDataModule::PanelPhones(const QString &account)
{
    db::Query q(WorkStDB,
                QStringLiteral("select Phone, PhoneM, PhoneM1 from CentralList where Account = :PAcc"));
    q.setParam(QStringLiteral("PAcc"), account);
    q.open();
    // An unknown account gives no value, while a known one without phones gives an empty text.
    // RETblBeforeScroll relies on the difference: the first leaves the shown phones alone, the
    // second clears them.
    if (q.eof())
        return std::nullopt;
    QStringList parts;
    for (const char *f : {"Phone", "PhoneM", "PhoneM1"}) {
        const QString v = q.text(QString::fromLatin1(f)).trimmed();
        if (!v.isEmpty())
            parts << v;
    }
    return parts.join(QLatin1Char(' '));
}

void TWorkStDataModule::RETblBeforeScroll()
{
    if (!RETbl.isOpen() || RETbl.isEmpty() || !view_)
        return;
    try {
        if (const auto phones = PanelPhones(RETbl.text(QStringLiteral("Account"))))
            view_->setPhonesText(*phones);
    } catch (const std::exception &e) {
        // Only logged, so a failed lookup does not disturb moving through the rows.
        LogError(QStringLiteral("RETblBeforeScroll: ") + QString::fromLocal8Bit(e.what()));
    }
}

ObjComboCalc TWorkStDataModule::ObjComboTblCalcFields(int typeEvent)
{
    // Tests single bits, so several results can be true at once. 514 is 512 + 2: the first is
    // false and the other three are true, because 512 belongs to the third mask and is also tested
    // alone.
    return {(typeEvent & 1) != 0, (typeEvent & 2) != 0, (typeEvent & (64 | 512 | 1024 | 2048 | 4096)) != 0,
            (typeEvent & 512) != 0};
}

QString TWorkStDataModule::TextATS(const QVariant &eventATS)
{
    return eventATS.toBool() ? QStringLiteral("Не сдан") : QString();
}

QString TWorkStDataModule::TextDTS(const QVariant &eventDTS)
{
    return eventDTS.toBool() ? QStringLiteral("Не снят") : QString();
}

QString TWorkStDataModule::Armeder(const QVariant &armed)
{
    return armed.toBool() ? QStringLiteral("=>") : QString();
}

QString TWorkStDataModule::RepCOTimeText(const QVariant &time)
{
    if (time.isNull() || !time.isValid())
        return QString();
    const QTime t = time.toTime();
    if (!t.isValid())
        return QString();
    // Midnight prints as a dash, whereas a time that is missing or invalid prints as nothing.
    if (t == QTime(0, 0))
        return QStringLiteral("-");
    return t.toString(QStringLiteral("hh:mm"));
}

} // namespace ws
