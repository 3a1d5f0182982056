// The second half of a registration: by the object's observation mode and the event's type bits the
// event is recorded at once in the handled-events journal or queued for the dispatchers, and its side
// effects follow (notification and dispatch queues, arming state, entry delay, power faults).
#include "common/Schema.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/DispatchExport.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/IntakeSql.h"
#include "server/intake/Registration.h"
#include "server/intake/Schedule.h"

#include <algorithm>
#include <array>

namespace halvorne
{

namespace
{

using namespace schema::typebit;

// The five reports of events recorded without a dispatcher.
const QString ReportAuto = QStringLiteral("Авто-пульт");
const QString ReportTest = QStringLiteral("Тестовое извещение");
const QString ReportAutoRecord = QStringLiteral("Автозапись");
const QString ReportArming = QStringLiteral("Постановка/Снятие");
const QString ReportObservation = QStringLiteral("Наблюдение");

// A row of the handled-events journal for an event recorded without a dispatcher.
void writeCE(const TRegistration &reg, const QString &report, int type)
{
    db::Table &ce = reg.Dm.CETbl;
    const QDateTime now = sys::Clock::now();
    db::appendRow(ce, [&](db::Table &row) {
        row.setValue(QStringLiteral("ObjRef"), reg.Ctx.Ev.ObjRef);
        row.setValue(QStringLiteral("DistrictRef"), reg.Ctx.Obj.DistrictRef);
        row.setValue(QStringLiteral("Account"), reg.Account);
        row.setValue(QStringLiteral("Event"), reg.Event);
        row.setValue(QStringLiteral("TypeEventRef"), type);
        row.setValue(QStringLiteral("Name"), reg.Ctx.Ev.Name);
        row.setValue(QStringLiteral("DateEvent"), now);
        row.setValue(QStringLiteral("DateOper"), now);
        row.setValue(QStringLiteral("Users"), ComputerName);
        row.setValue(QStringLiteral("Report"), report);
    });
}

void writeCE(const TRegistration &reg, const QString &report)
{
    writeCE(reg, report, reg.Ctx.Ev.TypeEventRef);
}

// "Авто-пульт": a failure is logged and the registration goes on.
void writeAutoCE(const TRegistration &reg, int type)
{
    try {
        writeCE(reg, ReportAuto, type);
    } catch (const std::exception &) {
        LogCurrentError(QStringLiteral("Авто-пульт: событие %1 %2 не записано").arg(reg.Account, reg.Event));
    }
}

// A row of the unhandled events for the dispatchers, then the pending-state rows.
void writeRE(const TRegistration &reg, int type)
{
    const TEventContext &ctx = reg.Ctx;
    db::Table &re = reg.Dm.RETbl;
    db::appendRow(re, [&](db::Table &row) {
        row.setValue(QStringLiteral("ObjRef"), ctx.Ev.ObjRef);
        row.setValue(QStringLiteral("Account"), reg.Account);
        row.setValue(QStringLiteral("Event"), reg.Event);
        row.setValue(QStringLiteral("TypeEventRef"), type);
        row.setValue(QStringLiteral("Name"), ctx.Ev.Name);
        row.setValue(QStringLiteral("Enabled"), ctx.Ev.Enabled);
        row.setValue(QStringLiteral("Visibled"), ctx.Ev.Visibled);
        row.setValue(QStringLiteral("Alarm"), ctx.Ev.Alarm);
        row.setValue(QStringLiteral("Priority"), ctx.Ev.Prior);
        row.setValue(QStringLiteral("DateEvent"), sys::Clock::now());
        row.setValue(QStringLiteral("Phase"), -1);
    });
    UpdateObjCombo(reg.Dm);
}

// The notification flag of the responsible persons' rows for a kind of event; the column names come
// from this fixed list only.
enum class Notify { Alarm, Fire, Trouble, Close, Open, TAC, RAC, TDC, RDC };

const char *notifyColumn(Notify n)
{
    switch (n) {
    case Notify::Alarm:
        return "SendAlarm";
    case Notify::Fire:
        return "SendFire";
    case Notify::Trouble:
        return "SendTrouble";
    case Notify::Close:
        return "SendClose";
    case Notify::Open:
        return "SendOpen";
    case Notify::TAC:
        return "SendTAC";
    case Notify::RAC:
        return "SendRAC";
    case Notify::TDC:
        return "SendTDC";
    case Notify::RDC:
        return "SendRDC";
    }
    return "SendAlarm";
}

// Rows of the notification queue, one per person's telephone whose flag for this kind is set.
// Failures are logged; the registration goes on.
void queueNotifications(const TRegistration &reg, Notify kind)
{
    db::Table &sms = reg.Dm.SMSTbl;
    try {
        db::Query q(
            reg.Dm.TraficDB,
            QStringLiteral(
                "select \"Phone\", \"e_mail\", \"CallVoice\", \"SendMSG\", \"SendSMS\" from \"PhoneList\" "
                "where \"ObjRef\" = :PObj and \"%1\" = 1 order by rowid")
                .arg(QString::fromLatin1(notifyColumn(kind))));
        q.setParam(QStringLiteral("PObj"), reg.Ctx.Ev.ObjRef);
        q.open();
        if (q.eof())
            return;
        const QDateTime now = sys::Clock::now();
        const QString text =
            QStringLiteral("%1:%2 %3 %4")
                .arg(reg.Ctx.Ev.ObjRef)
                .arg(reg.Ctx.Obj.Name, now.toString(QStringLiteral("dd.MM.yyyy H:mm:ss")), reg.Ctx.Ev.Name);
        const QString evType =
            QStringLiteral("%1").arg(reg.Ctx.Ev.TypeEventRef & 0xFFFF, 4, 16, QLatin1Char('0')).toUpper();
        // The rows of one event reach the queue together.
        db::Transaction tx(reg.Db());
        for (q.first(); !q.eof(); q.next()) {
            db::appendRow(sms, [&](db::Table &row) {
                row.setValue(QStringLiteral("ObjRef"), reg.Ctx.Ev.ObjRef);
                row.setValue(QStringLiteral("Event"), reg.Event);
                row.setValue(QStringLiteral("EvType"), evType);
                row.setValue(QStringLiteral("EvDate"), now);
                row.setValue(QStringLiteral("Phone"), q.value(QStringLiteral("Phone")));
                row.setValue(QStringLiteral("e_mail"), q.value(QStringLiteral("e_mail")));
                row.setValue(QStringLiteral("CallVoice"), q.value(QStringLiteral("CallVoice")));
                row.setValue(QStringLiteral("SendMsg"), q.value(QStringLiteral("SendMSG")));
                row.setValue(QStringLiteral("SendSMS"), q.value(QStringLiteral("SendSMS")));
                row.setValue(QStringLiteral("Text"), text);
            });
        }
        tx.commit();
    } catch (const std::exception &) {
        LogCurrentError(
            QStringLiteral("Оповещение: событие %1 %2 не поставлено в очередь").arg(reg.Account, reg.Event));
    }
}

// A row of the dispatch queue for the 112 service; a failed post is tried once more.
void queueDispatch(TRegistration &reg)
{
    reg.DispatchQueued = true;
    db::Table &rd = reg.Dm.RemoteDataTbl;
    auto fill = [&](db::Table &row) {
        row.setValue(QStringLiteral("ObjRef"), reg.Ctx.Ev.ObjRef);
        row.setValue(QStringLiteral("EventType"), 1);
        row.setValue(QStringLiteral("Account"), reg.Account);
        row.setValue(QStringLiteral("EventCode"), reg.Event);
        row.setValue(QStringLiteral("EventName"), reg.Ctx.Ev.Name);
        row.setValue(QStringLiteral("ObjName"), reg.Ctx.Obj.Name);
        row.setValue(QStringLiteral("ObjAdr"), reg.Ctx.Obj.Adres);
        row.setValue(QStringLiteral("EventDateTime"), sys::Clock::now());
        row.setValue(QStringLiteral("Send"), false);
        row.setValue(QStringLiteral("SendOper"), false);
    };
    try {
        db::appendRow(rd, fill);
    } catch (...) {
        db::appendRow(rd, fill);
    }
}

// Pending edits of the module's object and controller tables are posted.
void postPendingEdits(TVeskDataModule &dm)
{
    for (db::Table *t : {&dm.ObjListTbl, &dm.CentralListTbl}) {
        if (t->isOpen() && t->state() != db::State::Browse)
            t->post();
    }
}

void commonEnd(TRegistration &reg)
{
    postPendingEdits(reg.Dm);
    // The sending processes messages: it waits for the event's commit.
    if (reg.DispatchQueued)
        AfterWriteGroup([dm = QPointer<TVeskDataModule>(&reg.Dm), owner = &reg.Owner] {
            if (dm)
                owner->R_DTblAfterPost();
        });
}

Notify notifyOf(int type)
{
    switch (type) {
    case Fire:
        return Notify::Fire;
    case Trouble:
        return Notify::Trouble;
    default:
        return Notify::Alarm;
    }
}

// Alarm, fire, trouble: for the dispatchers (or recorded at once in automatic mode), notifications,
// and fires to the 112 service. False when the registration ends without the common end.
bool dispatcherEvent(TRegistration &reg, int type)
{
    if (AutoOn())
        writeAutoCE(reg, type);
    else
        writeRE(reg, type);
    if (SmsOn())
        queueNotifications(reg, notifyOf(type));
    if (type == Fire) {
        if (!Channel1On() && !Channel2On())
            return false;
        queueDispatch(reg);
    }
    return true;
}

// Arming and disarming. False when the registration ends without the common end.
bool armingEvent(TRegistration &reg, int type)
{
    const TEventContext &ctx = reg.Ctx;
    const int objRef = ctx.Ev.ObjRef;
    // 1. A disarming ends the entry delays of its panel.
    if (type == Disarming) {
        const int zones = reg.Db().scalar(QStringLiteral("select count(*) from \"InZone\"")).toInt();
        if (zones > 0) {
            reg.Db().exec(QStringLiteral("delete from \"InZone\" where \"Account\" = :PAccount"),
                          params({{"PAccount", reg.Account}}));
            reg.Dm.InZoneTbl.refresh();
            if (reg.Db().scalar(QStringLiteral("select count(*) from \"InZone\"")).toInt() == 0)
                AlrmOff();
        }
    }
    // 2. The record.
    writeCE(reg, ReportArming);
    // 3. A panel not counted in the object's armed state changes nothing more.
    if (!ctx.Cntr.IncludeArmed)
        return true;
    // The panel's, the object's and the pending-state row's armed state are written together.
    db::Transaction tx(reg.Db());
    const QDateTime now = sys::Clock::now();
    // 4. The panel.
    reg.Db().exec(
        type == Arming
            ? QStringLiteral("update \"CentralList\" set \"Armed\" = 1, \"TimeArmed\" = :PNow "
                             "where \"Enabled\" = 1 and \"ObjRef\" = :PObj and \"Account\" = :PAccount")
            : QStringLiteral("update \"CentralList\" set \"Armed\" = 0, \"TimeDisArmed\" = :PNow "
                             "where \"Enabled\" = 1 and \"ObjRef\" = :PObj and \"Account\" = :PAccount"),
        params({{"PNow", now}, {"PObj", objRef}, {"PAccount", reg.Account}}));
    // 5-6. The object's armed state over its counted panels.
    bool armedAll = true, armedAny = false;
    {
        db::Query q(reg.Dm.TraficDB,
                    QStringLiteral(
                        "select \"Armed\" from \"CentralList\" where \"ObjRef\" = :PObj and \"Enabled\" = 1 "
                        "and \"IncludeArmed\" = 1"));
        q.setParam(QStringLiteral("PObj"), objRef);
        q.open();
        for (q.first(); !q.eof(); q.next()) {
            const bool armed = q.boolean(QStringLiteral("Armed"));
            armedAll = armedAll && armed;
            armedAny = armedAny || armed;
        }
    }
    const int armState = armedAll ? 1 : (armedAny ? 2 : 0);
    // 7. The object.
    int timerH = ctx.Obj.TimerH;
    QVariantMap p = params({{"PArmed", armedAll},
                            {"PState", armState},
                            {"PNow", now},
                            {"PUsers", ctx.Ev.Name.left(30)},
                            {"PObj", objRef}});
    QString sets;
    if (armedAll) {
        sets = QStringLiteral("\"TimeArmed\" = :PNow, \"CompLC\" = 0");
        reg.Db().exec(
            QStringLiteral(
                "update \"Customer\" set \"Armed\" = 0 where \"CustomerID\" = (select \"CustomerID\" from "
                "\"Customer\" where \"ObjRef\" = :PObj and \"Armed\" = 1 order by \"CustomerID\" limit 1)"),
            params({{"PObj", objRef}}));
        reg.Db().exec(
            QStringLiteral(
                "update \"Customer\" set \"Armed\" = 1 where \"CustomerID\" = (select \"CustomerID\" from "
                "\"Customer\" where \"ObjRef\" = :PObj and \"CodeU\" = :PCode order by \"CustomerID\" limit "
                "1)"),
            params({{"PObj", objRef}, {"PCode", reg.Event}}));
        if (timerH != 0) {
            TimerListCODelete(timerH);
            timerH = 0;
        }
    } else {
        if (ctx.Obj.CtrCO) {
            // A disarm-to-arm limit still running from an earlier disarming starts again.
            if (timerH != 0)
                TimerListCODelete(timerH);
            timerH = TimerListCOAdd(ctx.Obj.TimeCO);
        }
        sets = QStringLiteral("\"TimeDisArmed\" = :PNow, \"CompLO\" = 0");
    }
    p.insert(QStringLiteral("PTimer"), timerH);
    reg.Db().exec(
        QStringLiteral("update \"ObjList\" set \"Armed\" = :PArmed, \"ArmState\" = :PState, ") + sets +
            QStringLiteral(
                ", \"ArmedUsers\" = :PUsers, \"TimerH\" = :PTimer where \"Enabled\" = 1 and \"ID\" = :PObj"),
        p);
    // 8. The pending-state row and the workstations.
    reg.Db().exec(QStringLiteral("update \"ObjCombo\" set \"ArmState\" = :PState where \"ObjRef\" = :PObj"),
                  params({{"PState", armState}, {"PObj", objRef}}));
    tx.commit();
    NotifyHandlers(reg.Dm, type, objRef, 0xFFFF);
    // 9. Notifications.
    if (SmsOn())
        queueNotifications(reg, type == Arming ? Notify::Close : Notify::Open);
    // 10. A disarming outside the schedule raises "S00" (never from "S00" itself).
    if (ctx.Obj.MakeS00 && !armedAll && ctx.Obj.Armed && reg.Event != QLatin1String("S00") &&
        CheckAP(reg.Dm, objRef)) {
        postPendingEdits(reg.Dm);
        // The signal names what "S00" found (its own values; this event's stay as they are).
        TEventContext raised = reg.Ctx;
        reg.Owner.RegisterEvent({QStringLiteral("IS"), QStringLiteral("I"), reg.Account,
                                 QStringLiteral("S00"), QStringLiteral("E"), QStringLiteral("110"),
                                 QStringLiteral("00"), 4},
                                raised);
        NotifyHandlers(reg.Dm, raised.Ev.TypeEventRef, raised.Ev.ObjRef, 0xFFFF);
        return false;
    }
    return true;
}

QTime timeOf(const QVariant &v)
{
    if (v.typeId() == QMetaType::QTime)
        return v.toTime();
    return QTime::fromString(v.toString().left(8), QStringLiteral("HH:mm:ss"));
}

// Entry delay: the alarm at once outside the day's entry-delay window, else an entry-delay row.
void entryDelayEvent(TRegistration &reg)
{
    // Today's fields of the schedule, from this fixed list only (1 Sunday to 7 Saturday).
    static const std::array<const char *, 7> onFields{"OnETA1", "OnETA2", "OnETA3", "OnETA4",
                                                      "OnETA5", "OnETA6", "OnETA7"};
    static const std::array<const char *, 7> offFields{"OffETA1", "OffETA2", "OffETA3", "OffETA4",
                                                       "OffETA5", "OffETA6", "OffETA7"};
    const QDateTime now = sys::Clock::now();
    const int day = now.date().dayOfWeek() % 7; // 0 Sunday .. 6 Saturday
    bool immediate = false;
    if (reg.Ctx.Obj.OffETA) {
        db::Query q(reg.Dm.TraficDB, QStringLiteral("select \"%1\" as OnT, \"%2\" as OffT from \"Schedule\" "
                                                    "where \"ObjRef\" = :PObj order by rowid")
                                         .arg(QString::fromLatin1(onFields[size_t(day)]),
                                              QString::fromLatin1(offFields[size_t(day)])));
        q.setParam(QStringLiteral("PObj"), reg.Ctx.Ev.ObjRef);
        q.open();
        if (!q.eof() && !q.value(QStringLiteral("OnT")).isNull() &&
            !q.value(QStringLiteral("OffT")).isNull()) {
            const QTime on = timeOf(q.value(QStringLiteral("OnT")));
            const QTime off = timeOf(q.value(QStringLiteral("OffT")));
            const QTime t = now.time();
            immediate = on.isValid() && off.isValid() && (t < on || t > off);
        }
    }
    if (immediate) {
        if (AutoOn())
            writeAutoCE(reg, EntryDelay);
        else
            writeRE(reg, Alarm);
        if (SmsOn())
            queueNotifications(reg, Notify::Alarm);
        return;
    }
    db::Table &z = reg.Dm.InZoneTbl;
    db::appendRow(z, [&](db::Table &row) {
        row.setValue(QStringLiteral("AlarmTime"), now.addSecs(reg.Ctx.Cntr.WaitOpen));
        row.setValue(QStringLiteral("EventTime"), now);
        row.setValue(QStringLiteral("Account"), reg.Account);
    });
    if (reg.Db().scalar(QStringLiteral("select count(*) from \"InZone\"")).toInt() == 1)
        AlrmSet(reg.Db().scalar(QStringLiteral("select \"AlarmTime\" from \"InZone\"")).toDateTime());
}

// Mains and battery faults and restores, and the fault group. False when the registration ends
// without the common end.
bool faultEvent(TRegistration &reg, int type)
{
    if (reg.Ctx.Ev.GZ) {
        writeCE(reg, ReportAutoRecord);
    } else {
        if (SmsOn()) {
            switch (type) {
            case MainsFault:
                queueNotifications(reg, Notify::TAC);
                break;
            case BatteryFault:
                queueNotifications(reg, Notify::TDC);
                break;
            case MainsRestored:
                queueNotifications(reg, Notify::RAC);
                break;
            case BatteryRestored:
                queueNotifications(reg, Notify::RDC);
                break;
            default:
                break;
            }
        }
        if (AutoOn())
            writeAutoCE(reg, type);
        else
            writeRE(reg, type);
    }
    // Mains and battery both faulty: "F00" (never from "F00" itself).
    if ((type == MainsFault || type == BatteryFault) && reg.Ctx.Obj.FaultAC && reg.Ctx.Obj.FaultDC &&
        reg.Event != QLatin1String("F00")) {
        postPendingEdits(reg.Dm);
        TEventContext raised = reg.Ctx;
        reg.Owner.RegisterEvent({QStringLiteral("IS"), QStringLiteral("I"), reg.Account,
                                 QStringLiteral("F00"), reg.Qualifier, reg.ClassCode, reg.Group, 4},
                                raised);
        return false;
    }
    return true;
}

} // namespace

void ClassifyEvent(TRegistration &reg)
{
    const int type = reg.Ctx.Ev.TypeEventRef;

    // Observation only: recorded, nothing for the dispatchers; arming and tests are still classified.
    if (reg.Ctx.ModeSum < 2 && type != Arming && type != Disarming && type != Test) {
        writeCE(reg, ReportObservation);
        if (reg.Ln != QLatin1String("T") && reg.Ctx.Cntr.T_Type && type != Test)
            ResetLinkSupervision(reg);
        return;
    }

    // The base panel of a transceiver-type controller restarts its link supervision.
    static const std::array<int, 6> baseTypes{22, 23, 64, 65, 66, 67};
    if (reg.LnNumber != QLatin1String("I") && type != Test &&
        std::find(baseTypes.begin(), baseTypes.end(), reg.Ctx.Cntr.TypeRef) != baseTypes.end()) {
        const QString base = reg.Account.left(reg.Ctx.Cntr.RF ? 2 : 4) + QStringLiteral("00");
        reg.Db().exec(QStringLiteral("update \"CentralList\" set \"RemainderTime\" = \"WaitEvent\" "
                                     "where \"ObjRef\" = :PObj and \"Account\" = :PAccount"),
                      params({{"PObj", reg.Ctx.Ev.ObjRef}, {"PAccount", base}}));
        reg.Db().exec(QStringLiteral("update \"ObjList\" set \"FaultLnk\" = 0 where \"ID\" = :PObj"),
                      params({{"PObj", reg.Ctx.Ev.ObjRef}}));
    }

    switch (type) {
    case Alarm:
    case Fire:
    case Trouble:
        if (!dispatcherEvent(reg, type))
            return;
        break;
    case Test:
        ResetLinkSupervision(reg);
        writeCE(reg, ReportTest);
        return;
    case AutoRecord:
        writeCE(reg, ReportAutoRecord);
        return;
    case GroupArrival:
        reg.Db().exec(
            QStringLiteral("update \"ObjCombo\" set \"ArrivalMN\" = :PNow where \"ObjRef\" = :PObj"),
            params({{"PNow", sys::Clock::now()}, {"PObj", reg.Ctx.Ev.ObjRef}}));
        NotifyHandlers(reg.Dm, 0, 0, GroupArrival);
        return;
    case Arming:
    case Disarming:
        if (!armingEvent(reg, type))
            return;
        break;
    case EntryDelay:
        entryDelayEvent(reg);
        break;
    case MainsFault:
    case BatteryFault:
    case MainsRestored:
    case BatteryRestored:
    case FaultGroup:
        if (!faultEvent(reg, type))
            return;
        break;
    default:
        break;
    }
    commonEnd(reg);
}

} // namespace halvorne
