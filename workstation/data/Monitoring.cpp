/*
 * Puts an object or one of its panels into observation and takes it out again. Each change writes
 * two things in one transaction: the period's row in ObjMonitor and the Mode of the item. The
 * begin, both statements and the commit run through step, which turns a std::exception into an
 * ObservationError with the place code of that step, so the caller learns where the write stopped.
 * ObservationMinutes is the separate check of the typed duration that comes before a start.
 */
#include "workstation/data/Monitoring.h"

#include "platform/db/Error.h"
#include "platform/db/Query.h"

#include <functional>

namespace ws
{

std::optional<int> ObservationMinutes(const QString &typed)
{
    bool ok = false;
    // toInt clears ok for empty text, fractions and numbers too large for an int, so "45.5" gives
    // nothing. " 45 " gives 45, while 30001 converts but fails the range test.
    const int minutes = typed.trimmed().toInt(&ok);
    if (!ok || minutes < 0 || minutes > MaxObservationMinutes)
        return std::nullopt;
    return minutes;
}

int ObservationPlaceCode(ObservedItem::Level level, bool modeStep)
{
    if (level == ObservedItem::Object)
        return modeStep ? 17 : 16;
    return modeStep ? 19 : 18;
}

namespace
{

QString errorText(const std::exception &e)
{
    if (const auto *d = dynamic_cast<const db::DbError *>(&e))
        return d->message();
    return QString::fromLocal8Bit(e.what());
}

// One step of the transaction: a failure carries the step's place code.
void step(int code, const std::function<void()> &work)
{
    try {
        work();
    } catch (const ObservationError &) {
        // ObservationError is itself a std::exception, so this handler must come first; otherwise
        // an error that already has a place code would be given this step's code instead.
        throw;
    } catch (const std::exception &e) {
        throw ObservationError(code, errorText(e));
    }
}

// Mode of the object or the panel: 0 in observation, 1 normal.
void setMode(db::Database &db, const ObservedItem &item, int mode)
{
    // An object is found by its ID alone and its panels keep their own Mode. A panel needs ObjRef
    // and Account together.
    step(ObservationPlaceCode(item.level, true), [&] {
        if (item.level == ObservedItem::Object)
            db.exec(QStringLiteral("update \"ObjList\" set \"Mode\" = :PM where \"ID\" = :PId"),
                    {{QStringLiteral("PM"), mode}, {QStringLiteral("PId"), item.objRef}});
        else
            db.exec(QStringLiteral("update \"CentralList\" set \"Mode\" = :PM where \"ObjRef\" = :PId and "
                                   "\"Account\" = :PA"),
                    {{QStringLiteral("PM"), mode},
                     {QStringLiteral("PId"), item.objRef},
                     {QStringLiteral("PA"), item.account}});
    });
}

// Runs `work` in one transaction; the begin and the commit count as the commit's step.
void inTransaction(db::Database &db, const std::function<void()> &work)
{
    // The optional lets the transaction begin inside a step and still live until the commit. If
    // work throws, the commit is skipped and the error keeps the code of the step that failed.
    std::optional<db::Transaction> tx;
    step(ObservationCommitCode, [&] { tx.emplace(db); });
    work();
    step(ObservationCommitCode, [&] { tx->commit(); });
}

} // namespace

void StartObservation(db::Database &db, const ObservedItem &item, int minutes, const QString &operatorName,
                      const QDateTime &now)
{
    inTransaction(db, [&] {
        // DelayMon and RemDelay start equal: a duration of 30 writes 30 to both. ObjMonit stores
        // the level, 1 or 2, by which EndObservation finds the row again.
        step(ObservationPlaceCode(item.level, false), [&] {
            db.exec(
                QStringLiteral(
                    "insert into \"ObjMonitor\" (\"ObjId\", \"Account\", \"Event\", \"OnMonitor\", "
                    "\"OnMonitorDate\", "
                    "\"OffMonitorDate\", \"TimerHndl\", \"ObjMonit\", \"DelayMon\", \"OperatorOnMonitor\", "
                    "\"OperatorOffMonitor\", \"RemDelay\") values (:PId, :PA, NULL, 1, :PNow, NULL, 100, "
                    ":POM, "
                    ":PMin, :POp, NULL, :PMin)"),
                {{QStringLiteral("PId"), item.objRef},
                 {QStringLiteral("PA"),
                  item.level == ObservedItem::Object ? QStringLiteral("Все") : item.account},
                 {QStringLiteral("PNow"), db::isoDateTime(now)},
                 {QStringLiteral("POM"), int(item.level)},
                 {QStringLiteral("PMin"), minutes},
                 {QStringLiteral("POp"), operatorName}});
        });
        setMode(db, item, 0);
    });
}

void EndObservation(db::Database &db, const ObservedItem &item, const QString &operatorName,
                    const QDateTime &now)
{
    inTransaction(db, [&] {
        step(ObservationPlaceCode(item.level, false), [&] {
            QVariantMap p{{QStringLiteral("POffD"), db::isoDateTime(now)},
                          {QStringLiteral("PU"), operatorName},
                          {QStringLiteral("PId"), item.objRef},
                          {QStringLiteral("POM"), int(item.level)}};
            QString where =
                QStringLiteral(" where \"OnMonitor\" = 1 and \"ObjId\" = :PId and \"ObjMonit\" = :POM");
            // Without the account condition, ending one panel would close the open periods of the
            // object's other panels too. An object's own row is already told apart by ObjMonit =
            // 1.
            if (item.level == ObservedItem::Panel) {
                where += QStringLiteral(" and \"Account\" = :PA");
                p.insert(QStringLiteral("PA"), item.account);
            }
            db.exec(
                QStringLiteral("update \"ObjMonitor\" set \"OnMonitor\" = 0, \"OffMonitorDate\" = :POffD, "
                               "\"OperatorOffMonitor\" = :PU") +
                    where,
                p);
        });
        // The number of rows closed is not checked, so Mode returns to 1 even when no period was
        // open.
        setMode(db, item, 1);
    });
}

} // namespace ws
