#include "server/intake/EventRegistration.h"
#include "server/intake/IntakeSql.h"

#include "common/Schema.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/Registration.h"

#include <QStringList>
#include <stdexcept>

namespace halvorne
{

bool AutoOn()
{
    return Settings().autoHandling();
}

bool SmsOn()
{
    return Settings().notification();
}

bool Channel1On()
{
    return Settings().channel1();
}

bool Channel2On()
{
    return Settings().channel2();
}

bool RecordUnknownOn()
{
    return Settings().recordUnknown();
}

namespace
{

using namespace schema::typebit;

// One row of the registration journal (of the main journal, or of the reserve one after a failure).
void appendJournalRow(TVeskDataModule &dm, const QString &rcv, const QString &ln, const QString &account,
                      const QString &event, const QString &qualifier, const QString &classCode,
                      const QString &group, int lnType, int objRef)
{
    db::appendRow(dm.EvntsTbl, [&](db::Table &j) {
        j.setValue(QStringLiteral("EventTime"), sys::Clock::now());
        j.setValue(QStringLiteral("RcvNumber"), rcv);
        j.setValue(QStringLiteral("LnNumber"), ln);
        j.setValue(QStringLiteral("Account"), account);
        j.setValue(QStringLiteral("Event"), event);
        j.setValue(QStringLiteral("Qualifier"), qualifier);
        j.setValue(QStringLiteral("ClassCode"), classCode);
        j.setValue(QStringLiteral("Group"), group);
        j.setValue(QStringLiteral("LnType"), lnType);
        j.setValue(QStringLiteral("ObjRef"), objRef);
    });
}

// A journal-state row: written directly into the journal, not through the registration.
void appendStateRow(TVeskDataModule &dm, const QString &event)
{
    appendJournalRow(dm, QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0000"), event,
                     QStringLiteral("1"), QStringLiteral("130"), QStringLiteral("00"), 4, 0);
}

bool onReserveJournal(TVeskDataModule &dm)
{
    return dm.EvntsTbl.tableName().compare(QStringLiteral("Events_R"), Qt::CaseInsensitive) == 0;
}

// A row of the unhandled-events table for a condition of the server itself (object 0).
void postSystemMessage(TVeskDataModule &dm, const QString &Event, const QString &Name, int TypeEventRef)
{
    db::appendRow(dm.RETbl, [&](db::Table &re) {
        re.setValue(QStringLiteral("ObjRef"), 0);
        re.setValue(QStringLiteral("Account"), QStringLiteral("0000"));
        re.setValue(QStringLiteral("Event"), Event);
        re.setValue(QStringLiteral("TypeEventRef"), TypeEventRef);
        re.setValue(QStringLiteral("Name"), Name);
        re.setValue(QStringLiteral("Enabled"), true);
        re.setValue(QStringLiteral("Visibled"), true);
        re.setValue(QStringLiteral("Alarm"), true);
        re.setValue(QStringLiteral("Priority"), 1);
        re.setValue(QStringLiteral("DateEvent"), sys::Clock::now());
        re.setValue(QStringLiteral("Phase"), -1);
    });
    UpdateObjCombo(dm);
}

// The limits of the reserve journal, checked after every append to it. False when it is full: the
// event is journalled but goes no further and reception stops.
bool checkReserveJournal(TVeskDataModule &dm)
{
    int rows = 0;
    try {
        rows = dm.TraficDB->scalar(QStringLiteral("select count(*) from \"Events_R\"")).toInt();
    } catch (...) {
        // The row is in the journal, but how full the journal is stays unknown: the event goes on
        // (its alarm must not wait for a count), the stop state stays as it was, and the error log
        // says that the limits were not checked.
        LogCurrentError(QStringLiteral("Заполнение резервного журнала регистрации не проверено"));
        return true;
    }
    if (rows > JournalFullRows) {
        if (MesType != 5) {
            try {
                appendStateRow(dm, QStringLiteral("RLRF"));
                postSystemMessage(dm, QStringLiteral("RLRF"),
                                  QStringLiteral("Резервный журнал регистрации заполнен"), Trouble);
            } catch (...) {
                LogCurrentError(QStringLiteral("Строка RLRF резервного журнала не записана"));
            }
            MesType = 5;
        }
        SetReceptionStopped(StopReserveFull, true);
        return false;
    }
    if (rows >= ReserveWarningRows) {
        if (MesType != 3) {
            try {
                appendStateRow(dm, QStringLiteral("RL90"));
                postSystemMessage(dm, QStringLiteral("RL90"),
                                  QStringLiteral("Резервный журнал регистрации заполнен на 90%"), Trouble);
            } catch (...) {
                LogCurrentError(QStringLiteral("Строка RL90 резервного журнала не записана"));
            }
            MesType = 3;
        }
    }
    SetReceptionStopped(StopReserveFull, false);
    return true;
}

// Step 6: the event's journal row, inside the event's write group. A failure fails the group; the
// fallback to the reserve journal follows the rolled-back group (RegisterEvent). False when the
// registration must end here (the reserve journal is full).
bool journalEvent(const TRegistration &reg)
{
    db::Table &j = reg.Dm.EvntsTbl;
    try {
        j.clearFilter();
    } catch (...) {
        // A filter left on the journal hides rows from its view only; the append below goes on.
    }
    appendJournalRow(reg.Dm, reg.Rcv, reg.Ln, reg.Account, reg.Event, QString(), reg.ClassCode, reg.Group,
                     reg.LnType, reg.Ctx.Ev.ObjRef);
    if (onReserveJournal(reg.Dm))
        return checkReserveJournal(reg.Dm);
    return true;
}

// The main journal failed: the reserve journal takes over until the program ends, with its state
// row and the message for the dispatchers (each failure of these is ignored).
void switchToReserveJournal(TVeskDataModule &dm, const QString &why)
{
    db::Table &j = dm.EvntsTbl;
    PLR = false;
    try {
        j.close();
        j.setTableName(QStringLiteral("Events_R"));
        j.open();
        WriteGroup group;
        appendStateRow(dm, QStringLiteral("PLRT"));
        postSystemMessage(dm, QStringLiteral("PLRT"),
                          QStringLiteral("Основной журнал регистрации неисправен"), Trouble);
        group.commit();
        MesType = 4;
    } catch (...) {
        LogCurrentError(QStringLiteral("Строка PLRT резервного журнала не записана"));
    }
    LogError(QStringLiteral("Основной журнал регистрации неисправен: %1").arg(why));
}

void writeUnknown(const TRegistration &reg)
{
    try {
        db::appendRow(reg.Dm.UnknownTbl, [&](db::Table &u) {
            u.setValue(QStringLiteral("DateEvent"), sys::Clock::now());
            u.setValue(QStringLiteral("Account"), reg.Account);
            u.setValue(QStringLiteral("Event"), reg.Event);
            u.setValue(QStringLiteral("Phone"), reg.LnNumber);
        });
    } catch (...) {
        // A database that takes no writes fails the registration; any other failure is logged.
        if (IsStorageError(std::current_exception()) || reg.Db().transactionLost())
            throw;
        LogCurrentError(QStringLiteral("Unknown: событие %1 %2 не записано").arg(reg.Account, reg.Event));
    }
}

} // namespace

void ResetLinkSupervision(const TRegistration &reg)
{
    db::Transaction tx(reg.Db());
    reg.Db().exec(QStringLiteral("update \"CentralList\" set \"RemainderTime\" = \"WaitEvent\" "
                                 "where \"Enabled\" = 1 and \"ObjRef\" = :PObj and \"Account\" = :PAccount"),
                  params({{"PObj", reg.Ctx.Ev.ObjRef}, {"PAccount", reg.Account}}));
    reg.Db().exec(QStringLiteral("update \"ObjList\" set \"FaultLnk\" = 0 where \"ID\" = :PObj"),
                  params({{"PObj", reg.Ctx.Ev.ObjRef}}));
    tx.commit();
}

namespace
{

// Steps 3 to 13 of one registration, inside the event's write group.
void registerSteps(TRegistration reg)
{
    TEventContext &ctx = reg.Ctx;
    // The accounts this event was registered under: a link back to one of them is a cycle.
    QStringList chain{reg.Account};
    for (;;) {
        ctx = TEventContext{};

        // 3. The event list.
        db::Query q(
            reg.Dm.TraficDB,
            QStringLiteral("select \"ObjRef\", \"Account\", \"LinkAccount\", \"Name\", \"Enabled\", "
                           "\"Visibled\", \"Alarm\", \"Prior\", "
                           "\"TypeEventRef\", \"GZ\" from \"EventList\" "
                           "where \"Enabled\" = 1 and \"Account\" = :PAccount and \"Event\" = :PEvent "
                           "order by \"ObjRef\""));
        q.setParam(QStringLiteral("PAccount"), reg.Account);
        q.setParam(QStringLiteral("PEvent"), reg.Event);
        q.open();
        if (q.eof()) {
            // 4. Unrecognised: one row of the unrecognised events; the journal only with the option.
            q.close();
            writeUnknown(reg);
            if (!RecordUnknownOn())
                return;
        } else {
            // 5. The event part of the context.
            ctx.Ev.ObjRef = q.integer(QStringLiteral("ObjRef"));
            ctx.Ev.TypeEventRef = q.integer(QStringLiteral("TypeEventRef"));
            ctx.Ev.LinkAccount = q.text(QStringLiteral("LinkAccount")).left(6);
            ctx.Ev.Name = q.text(QStringLiteral("Name")).left(150);
            ctx.Ev.Enabled = q.boolean(QStringLiteral("Enabled"));
            ctx.Ev.Visibled = q.boolean(QStringLiteral("Visibled"));
            ctx.Ev.Alarm = q.boolean(QStringLiteral("Alarm"));
            ctx.Ev.Prior = q.integer(QStringLiteral("Prior"));
            ctx.Ev.GZ = q.boolean(QStringLiteral("GZ"));
            q.close();
        }

        // 6. The registration journal (or its reserve).
        if (!journalEvent(reg))
            return;

        // 7. Event quota of the panel.
        reg.Db().exec(QStringLiteral("update \"CentralList\" set \"SecondaryCard\" = \"SecondaryCard\" - 1 "
                                     "where \"Enabled\" = 1 and \"Account\" = :PAccount and \"Manual\" = 1 "
                                     "and \"PrimaryCard\" > 0 and \"SecondaryCard\" > 0"),
                      params({{"PAccount", reg.Account}}));

        // 8. The controller.
        db::Query c(
            reg.Dm.TraficDB,
            QStringLiteral(
                "select \"ObjRef\", \"Account\", \"T_Type\", \"IncludeArmed\", \"Mode\", \"WaitOpen\", "
                "\"TypeRef\", \"RF\" "
                "from \"CentralList\" where \"Enabled\" = 1 and \"Account\" = :PAccount order by rowid"));
        c.setParam(QStringLiteral("PAccount"), reg.Account);
        c.open();
        if (c.eof())
            return;
        ctx.Cntr.T_Type = c.boolean(QStringLiteral("T_Type"));
        ctx.Cntr.IncludeArmed = c.boolean(QStringLiteral("IncludeArmed"));
        ctx.Cntr.CntrMode = c.integer(QStringLiteral("Mode"));
        ctx.Cntr.WaitOpen = c.integer(QStringLiteral("WaitOpen"));
        if (ctx.Cntr.WaitOpen == 0)
            ctx.Cntr.WaitOpen = 1;
        ctx.Cntr.TypeRef = c.integer(QStringLiteral("TypeRef"));
        ctx.Cntr.RF = c.boolean(QStringLiteral("RF"));
        c.close();

        // 9. The object.
        db::Query o(reg.Dm.TraficDB, QStringLiteral("select \"Name\", \"Adres\", \"FaultAC\", \"FaultDC\", "
                                                    "\"DistrictRef\", \"Armed\", \"Mode\", \"MakeS00\", "
                                                    "\"CtrCO\", \"TimeCO\", \"TimerH\", \"OffETA\" from "
                                                    "\"ObjList\" where \"Enabled\" = 1 and \"ID\" = :PId"));
        o.setParam(QStringLiteral("PId"), ctx.Ev.ObjRef);
        o.open();
        if (o.eof())
            return;
        ctx.Obj.Name = o.text(QStringLiteral("Name"));
        ctx.Obj.Adres = o.text(QStringLiteral("Adres"));
        ctx.Obj.FaultAC = o.boolean(QStringLiteral("FaultAC"));
        ctx.Obj.FaultDC = o.boolean(QStringLiteral("FaultDC"));
        ctx.Obj.DistrictRef = o.integer(QStringLiteral("DistrictRef"));
        ctx.Obj.Armed = o.boolean(QStringLiteral("Armed"));
        ctx.Obj.ObMode = o.integer(QStringLiteral("Mode"));
        ctx.Obj.MakeS00 = o.boolean(QStringLiteral("MakeS00"));
        ctx.Obj.CtrCO = o.boolean(QStringLiteral("CtrCO"));
        ctx.Obj.TimeCO = o.integer(QStringLiteral("TimeCO"));
        ctx.Obj.TimerH = o.integer(QStringLiteral("TimerH"));
        ctx.Obj.OffETA = o.boolean(QStringLiteral("OffETA"));
        ctx.ModeSum = ctx.Cntr.CntrMode + ctx.Obj.ObMode;
        o.close();

        // 10. Any event of a panel that counts every event as a test restarts its link supervision.
        if (reg.Ln != QLatin1String("I") && ctx.Cntr.T_Type && ctx.Ev.TypeEventRef != Test)
            ResetLinkSupervision(reg);

        // 11. An event of a linked account is registered again under that account.
        if (ctx.Ev.TypeEventRef == LinkedAccount) {
            const QString next = ctx.Ev.LinkAccount;
            if (chain.contains(next)) {
                LogError(QStringLiteral("Цикл связанных ППК: %1 -> %2, событие %3 далее не обрабатывается")
                             .arg(chain.join(QStringLiteral(" -> ")), next, reg.Event));
                return;
            }
            chain << next;
            reg.Account = next;
            reg.Rcv = QStringLiteral("SI");
            reg.Ln = QStringLiteral("T");
            continue;
        }
        break;
    }

    // 12. The object's last event, and the link and power faults the event reports.
    const QDateTime now = sys::Clock::now();
    QString sets =
        QStringLiteral("\"LastAccount\" = :PAccount, \"LastEvent\" = :PEvent, \"TypeEvent\" = :PType");
    if (reg.Event == QLatin1String("P00"))
        sets += QStringLiteral(", \"FaultLnk\" = 1, \"FaultLnkDate\" = :PNow");
    if (reg.Event == QLatin1String("M00"))
        sets += QStringLiteral(
            ", \"FaultLnkGSM\" = 1, \"CntM00\" = coalesce(\"CntM00\", 0) + 1, \"FaultLnkGSMDate\" = :PNow");
    switch (ctx.Ev.TypeEventRef) {
    case MainsFault:
        sets += QStringLiteral(", \"FaultAC\" = 1, \"FaultACDate\" = :PNow");
        ctx.Obj.FaultAC = true;
        break;
    case MainsRestored:
        sets += QStringLiteral(", \"FaultAC\" = 0");
        break;
    case BatteryFault:
        sets += QStringLiteral(", \"FaultDC\" = 1, \"FaultDCDate\" = :PNow");
        ctx.Obj.FaultDC = true;
        break;
    case BatteryRestored:
        sets += QStringLiteral(", \"FaultDC\" = 0");
        break;
    default:
        break;
    }
    QVariantMap p = params({{"PAccount", reg.Account},
                            {"PEvent", reg.Event.left(3)},
                            {"PType", ctx.Ev.TypeEventRef},
                            {"PId", ctx.Ev.ObjRef}});
    if (sets.contains(QLatin1String(":PNow")))
        p.insert(QStringLiteral("PNow"), now);
    reg.Db().exec(QStringLiteral("update \"ObjList\" set ") + sets +
                      QStringLiteral(" where \"Enabled\" = 1 and \"ID\" = :PId"),
                  p);

    // 13. Classification and actions.
    ClassifyEvent(reg);
}

QString eventText(const TRegistration &reg)
{
    return QStringLiteral("%1/%2 %3 %4").arg(reg.Rcv, reg.Ln, reg.Account, reg.Event);
}

// The event's journal row alone, committed at once; false when it could not be written.
bool journalRowAlone(const TRegistration &reg)
{
    try {
        appendJournalRow(reg.Dm, reg.Rcv, reg.Ln, reg.Account, reg.Event, QString(), reg.ClassCode, reg.Group,
                         reg.LnType, reg.Ctx.Ev.ObjRef);
        if (onReserveJournal(reg.Dm))
            checkReserveJournal(reg.Dm);
        return true;
    } catch (...) {
        return false;
    }
}

// After a rolled-back group the module's data sets may list rows that were never committed: their row
// lists are read again (a failure is rare; a full re-read is fine then).
void refreshAfterRollback(TVeskDataModule &dm)
{
    for (db::Table *t : {&dm.EvntsTbl, &dm.RETbl, &dm.ObjComboTbl, &dm.CETbl, &dm.UnknownTbl, &dm.SMSTbl,
                         &dm.RemoteDataTbl, &dm.InZoneTbl, &dm.ObjListTbl, &dm.CentralListTbl}) {
        try {
            if (t->isOpen() && t->state() != db::State::Browse)
                t->cancel();
            if (t->isOpen())
                t->refresh();
        } catch (...) {
            // The same fault as the event's own, which its caller logs; the table is read at next use.
        }
    }
}

// The event's write group failed and was rolled back: the event must still reach a journal before
// it is acknowledged. A database that takes no writes at all (full, read-only, failing, held
// locked) is not tried again: the sender gets NAK or no echo and sends the event again.
bool fallBack(const TRegistration &reg, const std::exception_ptr &error)
{
    const QString why = ErrorText(error);
    if (IsStorageError(error)) {
        ReportStorageFailure(why);
        LogError(QStringLiteral("Событие %1 не записано (отправителю не подтверждено): %2")
                     .arg(eventText(reg), why));
        return false;
    }
    if (!onReserveJournal(reg.Dm)) {
        // The journal itself works: the event is kept there, its processing failed.
        if (journalRowAlone(reg)) {
            ReportStorageWorks();
            LogError(QStringLiteral("Событие %1 записано в журнал регистрации, но не обработано: %2")
                         .arg(eventText(reg), why));
            return true;
        }
        // The main journal fails: the reserve journal takes over and the registration runs again.
        switchToReserveJournal(reg.Dm, why);
        try {
            WriteGroup group;
            registerSteps(reg);
            group.commit();
            ReportStorageWorks();
            return true;
        } catch (...) {
            if (IsStorageError(std::current_exception())) {
                ReportStorageFailure(ErrorText(std::current_exception()));
                return false;
            }
        }
    }
    if (journalRowAlone(reg)) {
        ReportStorageWorks();
        LogError(QStringLiteral("Событие %1 записано в резервный журнал регистрации, но не обработано: %2")
                     .arg(eventText(reg), why));
        return true;
    }
    ReportStorageFailure(why);
    LogError(QStringLiteral("Событие %1 не записано ни в основной, ни в резервный журнал регистрации "
                            "(отправителю не подтверждено): %2")
                 .arg(eventText(reg), why));
    return false;
}

} // namespace

bool IsStorageError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const db::DbError &e) {
        switch (e.category()) {
        case db::ErrorCategory::Io:
        case db::ErrorCategory::TableBusy:
            return true;
        default:
            return false;
        }
    } catch (...) {
        return false;
    }
}

TEventRegistration::TEventRegistration(TVeskDataModule &module) : module_(module), alive_(&module) {}

bool TEventRegistration::Register(const IncomingEvent &event, Source)
{
    TEventContext context;
    return RegisterEvent(event, context);
}

bool TEventRegistration::RegisterEvent(const IncomingEvent &event, TEventContext &context)
{
    const QString &RcvNumber = event.RcvNumber, &LnNumber = event.LnNumber, &Account = event.Account,
                  &Event = event.Event, &Qualifier = event.Qualifier, &ClassCode = event.ClassCode,
                  &Group = event.Group;
    const int LnType = event.LnType;
    // 1. Nothing while the server stops or reconfigures its ports.
    if (Closing || !alive_ || !module_.TraficDB)
        return false;

    // 2. Working copies.
    TRegistration reg{*this, module_, context};
    reg.Rcv = RcvNumber.left(4);
    reg.Ln = LnNumber.left(4);
    reg.Account = Account.left(6);
    reg.Event = Event.left(7);
    reg.LnNumber = LnNumber;
    reg.Qualifier = Qualifier;
    reg.ClassCode = ClassCode;
    reg.Group = Group;
    reg.LnType = LnType;

    // An event raised by the classification of another ("S00", "F00") is written with it, under a
    // savepoint of its own: its failure is logged and leaves the outer event as it is.
    if (InWriteGroup()) {
        try {
            WriteGroup group;
            registerSteps(reg);
            group.commit();
            return true;
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (reg.Db().transactionLost())
                std::rethrow_exception(error);
            LogError(
                QStringLiteral("Событие %1 не зарегистрировано: %2").arg(eventText(reg), ErrorText(error)));
            return false;
        }
    }

    // One event, one commit: its journal row, the panel and object updates, its record or queued
    // row, the pending-state row and the workstations' signal. Nothing is acknowledged before it.
    std::exception_ptr error;
    try {
        WriteGroup group;
        registerSteps(reg);
        group.commit();
    } catch (...) {
        error = std::current_exception();
    }
    if (error)
        refreshAfterRollback(module_);
    const bool stored = error ? fallBack(reg, error) : true;
    if (stored)
        ReportStorageWorks();
    // Error rows of the registration waited for its end.
    if (!StorageFailed() && KeptErrorRows() > 0)
        WriteKeptErrorRows();
    return stored;
}

} // namespace halvorne
