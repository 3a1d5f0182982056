// The server's writer of the pending-state rows and of the event flags of the workstation rows.
#include "server/data/Signalling.h"

#include "common/Schema.h"
#include "platform/db/Query.h"
#include "platform/sys/Wait.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

namespace halvorne
{

int LockObjComboLimitMs = 1000;

namespace
{

using namespace schema::typebit;

// How long a pass waits before it takes up again the rows it had to leave (a pending-state row held
// locked by a workstation).
constexpr int RetryLeftRowsMs = 3000;
// Tries of an append of a new pending-state row.
constexpr int AppendTries = 3;

bool running = false;      // a pass of UpdateObjCombo runs
bool runAgain = false;     // a pass was asked for while one ran
bool retryPlanned = false; // a later pass is planned for rows left at phase -1

enum class Kind { Alarm, Fire, Trouble, None };

Kind kindOf(int type)
{
    switch (type) {
    case Alarm:
        return Kind::Alarm;
    case Fire:
        return Kind::Fire;
    case Trouble:
    case MainsFault:
    case BatteryFault:
    case MainsRestored:
    case BatteryRestored:
        return Kind::Trouble;
    default:
        return Kind::None;
    }
}

struct NewRow {
    qint64 reId = 0;
    int objRef = 0;
    int type = 0;
    QVariant objType, armState, districtRef, recMN, ws;
    int prior = 0;
};

void planRetry(TVeskDataModule &dm)
{
    if (retryPlanned)
        return;
    retryPlanned = true;
    QTimer::singleShot(RetryLeftRowsMs, &dm, [m = &dm] {
        retryPlanned = false;
        if (!Closing)
            UpdateObjCombo(*m);
    });
}

// The new-event flag and mobile group of the event's kind.
void markKind(db::Table &oc, const NewRow &r, Kind kind)
{
    switch (kind) {
    case Kind::Alarm:
        oc.setValue(QStringLiteral("RecMN"), r.recMN);
        oc.setValue(QStringLiteral("NewAlarm"), true);
        break;
    case Kind::Fire:
        oc.setValue(QStringLiteral("NewFire"), true);
        oc.setValue(QStringLiteral("RecMN"), r.recMN);
        break;
    case Kind::Trouble:
        oc.setValue(QStringLiteral("NewTrouble"), true);
        break;
    case Kind::None:
        break;
    }
}

int priorOf(int typeEvent, int objPrior)
{
    if (typeEvent & Fire)
        return 1;
    if (typeEvent & Alarm)
        return objPrior * 100 + 1;
    return objPrior * 1000 + typeEvent;
}

// The object's workstation when that workstation has a row in the registry.
QVariant assignedWorkstation(TVeskDataModule &dm, const QVariant &ws)
{
    const QString name = ws.toString();
    if (name.isEmpty())
        return QVariant();
    const int rows =
        dm.TraficDB
            ->scalar(QStringLiteral("select count(*) from \"HandlerList\" where \"Handler\" = 1 and "
                                    "\"WorkStation\" = :PWS"),
                     {{QStringLiteral("PWS"), name}})
            .toInt();
    return rows > 0 ? QVariant(name) : QVariant();
}

// Marks one unhandled event signalled. Each row taken is marked on its own, so that no row of another
// pass is marked and no row taken here is taken again.
void markSignalled(TVeskDataModule &dm, const NewRow &r)
{
    dm.TraficDB->exec(QStringLiteral("update \"Re\" set \"Phase\" = 0 where \"Id\" = :PId"),
                      {{QStringLiteral("PId"), r.reId}});
}

// One unhandled event into its object's pending-state row. False when the row must be left at phase
// -1 for a later pass.
bool takeRow(TVeskDataModule &dm, const NewRow &r)
{
    db::Table &oc = dm.ObjComboTbl;
    const Kind kind = kindOf(r.type);
    if (oc.locate(QStringLiteral("ObjRef"), r.objRef)) {
        try {
            LockObjCombo(dm);
        } catch (const db::DbError &e) {
            if (e.category() == db::ErrorCategory::RecordLocked)
                return false; // logged by LockObjCombo
            LogError(
                QStringLiteral("Procedure UpdateObjCombo: объект %1: %2").arg(r.objRef).arg(e.message()));
            return false;
        }
        oc.setValue(QStringLiteral("ArmState"), r.armState);
        markKind(oc, r, kind);
        if ((oc.integer(QStringLiteral("TypeEvent")) & r.type) == 0) {
            const char *phase = kind == Kind::Alarm  ? "PhaseAlarm"
                                : kind == Kind::Fire ? "PhaseFire"
                                                     : "PhaseTrouble";
            oc.setValue(QString::fromLatin1(phase), 0);
        }
    } else {
        for (int attempt = 1;; ++attempt) {
            try {
                oc.append();
                break;
            } catch (const db::DbError &e) {
                if (attempt >= AppendTries) {
                    LogError(QStringLiteral("Procedure UpdateObjCombo: объект %1: строка состояния не "
                                            "добавлена: %2")
                                 .arg(r.objRef)
                                 .arg(e.message()));
                    return false;
                }
            }
        }
        oc.setValue(QStringLiteral("ObjRef"), r.objRef);
        oc.setValue(QStringLiteral("ObjType"), r.objType);
        oc.setValue(QStringLiteral("DistrictRef"), r.districtRef);
        oc.setValue(QStringLiteral("ArmState"), r.armState);
        oc.setValue(QStringLiteral("WS"), assignedWorkstation(dm, r.ws));
        markKind(oc, r, kind);
    }
    const int typeEvent = oc.integer(QStringLiteral("TypeEvent")) | r.type;
    oc.setValue(QStringLiteral("TypeEvent"), typeEvent);
    oc.setValue(QStringLiteral("Prior"), priorOf(typeEvent, r.prior));
    if (oc.isNull(QStringLiteral("ObjRef"))) {
        oc.cancel();
        AfterWriteGroup([] {
            ShowBox(QStringLiteral("Procedure UpdateObjCombo"), QStringLiteral("Добавлена пустая запись"));
        });
        LogError(QStringLiteral("%1 %2").arg(r.objRef).arg(r.objType.toInt()));
        markSignalled(dm, r);
        return true;
    }
    try {
        // The pending-state row and the mark of its event are written together.
        db::Transaction tx(*dm.TraficDB);
        oc.post();
        markSignalled(dm, r);
        tx.commit();
    } catch (const db::DbError &e) {
        db::cancelRow(oc);
        LogError(QStringLiteral("Procedure UpdateObjCombo: объект %1: %2").arg(r.objRef).arg(e.message()));
        return false;
    }
    return true;
}

void onePass(TVeskDataModule &dm)
{
    std::vector<NewRow> rows;
    {
        db::Query q(
            dm.TraficDB,
            QStringLiteral(
                "select R.\"Id\", R.\"ObjRef\", R.\"TypeEventRef\", L.\"ObjType\", L.\"ArmState\", "
                "L.\"ServiceRef\", "
                "L.\"DistrictRef\", L.\"RecMN\", L.\"Prior\", L.\"ID\", L.\"WS\" from \"Re\" R, \"ObjList\" "
                "L "
                "where R.\"Phase\" = -1 and L.\"ID\" = R.\"ObjRef\" order by R.\"DateEvent\", R.\"Id\""));
        q.open();
        for (q.first(); !q.eof(); q.next()) {
            NewRow r;
            r.reId = q.value(0).toLongLong();
            r.objRef = q.value(1).toInt();
            r.type = q.value(2).toInt();
            r.objType = q.value(3);
            r.armState = q.value(4);
            r.districtRef = q.value(6);
            r.recMN = q.value(7);
            r.prior = q.value(8).toInt();
            r.ws = q.value(10);
            rows.push_back(r);
        }
    }
    int lastType = 0xFFFF;
    bool leftRows = false;
    for (const NewRow &r : rows) {
        // A type without a handling kind stays at phase -1 and makes no pending-state row.
        if (kindOf(r.type) == Kind::None)
            continue;
        if (!takeRow(dm, r)) {
            leftRows = true;
            continue;
        }
        lastType = r.type;
    }
    if (lastType != 0xFFFF)
        NotifyHandlers(dm, 0, 0, lastType);
    if (leftRows)
        planRetry(dm);
}

} // namespace

void UpdateObjCombo(TVeskDataModule &dm)
{
    if (!dm.TraficDB)
        return;
    // A pass asked for from inside a pass (message processing while a row is locked) runs after it.
    if (running) {
        runAgain = true;
        return;
    }
    running = true;
    struct Reset {
        ~Reset() { running = false; }
    } reset;
    do {
        runAgain = false;
        onePass(dm);
    } while (runAgain);
}

void NotifyHandlers(TVeskDataModule &dm, int TypeEvent, int ObjRef, int LastTypeEvent)
{
    if (!dm.TraficDB)
        return;
    dm.TraficDB->exec(
        QStringLiteral(
            "update \"HandlerList\" set \"Event\" = 1, \"TypeEvent\" = :PType, \"ObjRef\" = :PObj, "
            "\"LastTypeEvent\" = :PLast, \"PLR\" = :PPLR, \"MesType\" = :PMes where \"Handler\" = 1"),
        {{QStringLiteral("PType"), TypeEvent},
         {QStringLiteral("PObj"), ObjRef},
         {QStringLiteral("PLast"), LastTypeEvent},
         {QStringLiteral("PPLR"), PLR},
         {QStringLiteral("PMes"), MesType}});
}

void LockObjCombo(TVeskDataModule &dm)
{
    db::Table &oc = dm.ObjComboTbl;
    if (oc.state() == db::State::Edit || oc.state() == db::State::Insert)
        return;
    const qint64 row = oc.rowId();
    // Inside the writes of an event nothing may process messages: the lock is tried once, and a
    // row held elsewhere is left for the planned later pass.
    const bool once = InWriteGroup();
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        // Message processing between the tries may have moved the cursor.
        if (oc.rowId() != row && !oc.gotoRowId(row))
            throw db::DbError(db::ErrorCategory::NotFound,
                              QStringLiteral("Record was deleted by another user (table ObjCombo)"));
        try {
            oc.edit();
            return;
        } catch (const db::DbError &e) {
            if (e.category() != db::ErrorCategory::RecordLocked)
                throw;
            if (once || elapsed.elapsed() >= LockObjComboLimitMs) {
                // One error row per object, held row and minute: the later passes try it again.
                const int objRef = oc.integer(QStringLiteral("ObjRef"));
                if (dm.LogHeldPendingRow(objRef, row))
                    LogError(
                        QStringLiteral("Procedure LockObjCombo: строка состояния объекта %1 занята другой "
                                       "программой %2 мс; событие будет передано позднее")
                            .arg(objRef)
                            .arg(elapsed.elapsed()));
                throw;
            }
        }
        if (!sys::processEventsFor(20))
            QThread::msleep(20);
    }
}

} // namespace halvorne
