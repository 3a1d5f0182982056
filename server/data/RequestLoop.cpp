// The request loop of the event data module: every 503 ms it folds the dispatchers' answers to
// schedule deviations into the object register and executes the requests that the workstations
// append to QueryList (operator actions logged as events, closing of an object's unhandled events of
// one kind). It is the only place where rows leave the unhandled-events table RE.
#include "server/data/VeskDataModule.h"

#include "common/Requests.h"
#include "platform/db/Query.h"
#include "platform/db/Sql.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/Signalling.h"
#include "server/data/StatusView.h"

#include <map>
#include <optional>
#include <set>
#include <vector>

namespace halvorne
{

namespace
{

const char *const kBoxCaption = "Vesk: Procedure \"RefreshTimer\"";
const char *const kCeCaption = "Журнал обработанных извещений";
constexpr int kNoPhaseChange = requests::NoPhaseChange;
constexpr int kCeWarnRows = 899999;
constexpr int kCeFullRows = 999999;

QString str(const char *s)
{
    return QString::fromUtf8(s);
}

// One row of QueryList as the loop reads it.
struct Request {
    qint64 id = 0;
    int objRef = 0;
    int typeEvent = 0; // bitwise complement of the kind (common/Requests.h)
    int ocp = 0;       // requests::Action: 1 log only, 2 log and close, anything else close only
    QString report, account, ws, users, userEnd;
    QVariant dateOper, dateUserEnd;

    int kind() const { return requests::kindOf(typeEvent); }
};

Request readRequest(const db::Query &q)
{
    // Read through the shared encoding, so the loop and the workstations that write the rows agree.
    const requests::Request c = requests::read(q);
    Request r;
    r.id = c.queryId;
    r.objRef = c.objRef;
    r.typeEvent = requests::encodeKind(c.kind);
    r.ocp = c.action;
    r.report = c.report.left(127);
    r.account = c.account.left(8);
    r.ws = c.ws.left(6);
    r.users = c.users.left(100);
    r.userEnd = c.userEnd.left(100);
    r.dateOper = c.dateOper.isValid() ? QVariant(c.dateOper) : QVariant();
    r.dateUserEnd = c.dateUserEnd.isValid() ? QVariant(c.dateUserEnd) : QVariant();
    return r;
}

template <class Step> void survive(Step &&step)
{
    try {
        step();
    } catch (...) {
        LogCurrentError();
    }
}

bool supervisionOn()
{
    return Settings().supervision();
}

// The event that logs an operator action, or none.
struct LoggedEvent {
    QString account, code;
};

std::optional<LoggedEvent> loggedEvent(const Request &r)
{
    const int kind = r.kind();
    const QString zero = QStringLiteral("0000");
    if (r.ocp == requests::LogOnly) {
        if (!supervisionOn())
            return std::nullopt;
        switch (kind) {
        case 1:
            return LoggedEvent{r.account, QStringLiteral("ORA")};
        case 2:
            return LoggedEvent{r.account, QStringLiteral("ORF")};
        case 3:
        case 7:
            return LoggedEvent{r.account, r.report};
        case 64:
            return LoggedEvent{r.account, QStringLiteral("ORT")};
        default:
            return LoggedEvent{zero, QStringLiteral("ETE")};
        }
    }
    if (r.ocp == requests::LogAndClose) {
        switch (kind) {
        case 1:
            return supervisionOn() ? std::optional(LoggedEvent{r.account, QStringLiteral("OCA")})
                                   : std::nullopt;
        case 2:
            return supervisionOn() ? std::optional(LoggedEvent{r.account, QStringLiteral("OCF")})
                                   : std::nullopt;
        case 64:
            return supervisionOn() ? std::optional(LoggedEvent{r.account, QStringLiteral("OCT")})
                                   : std::nullopt;
        default:
            return LoggedEvent{zero, QStringLiteral("ETE")}; // logged even without supervision
        }
    }
    return std::nullopt;
}

void registerLoggedEvent(TVeskDataModule &m, const Request &r)
{
    if (const auto e = loggedEvent(r))
        m.Intake().WorkstationEvent({r.ws, QStringLiteral("1"), e->account, e->code, QStringLiteral("Q"),
                                     QStringLiteral("AAA"), QStringLiteral("00"), 4});
}

// The RE rows of one kind: the trouble kind takes its whole group.
QString kindCondition(int kind)
{
    // The kind itself is bound; the other types of its group are our own constants.
    QStringList parts{QStringLiteral("(\"TypeEventRef\"=:PTypeEvent)")};
    for (int type : requests::typesClosedBy(kind))
        if (type != kind)
            parts << QStringLiteral("(\"TypeEventRef\"=%1)").arg(type);
    return QStringLiteral("(") + parts.join(QStringLiteral(" or ")) + QStringLiteral(")");
}

// Appends one row to the handled journal; values go through the field types (sizes, times, blanks).
void appendHandled(db::Database &database, const db::TableDef &ce, const QVariantMap &values)
{
    QStringList cols, marks;
    QVariantMap params;
    int n = 0;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const db::FieldDef *f = ce.field(it.key());
        if (!f)
            throw db::DbError(db::ErrorCategory::NotFound,
                              QStringLiteral("Field %1 not found in table Ce").arg(it.key()));
        const QString p = QStringLiteral("P%1").arg(n++);
        cols << db::quoteId(f->name);
        marks << QLatin1Char(':') + p;
        params.insert(p, db::toStorage(*f, it.value()));
    }
    database.exec(QStringLiteral("insert into \"Ce\" (%1) values (%2)")
                      .arg(cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                  params);
}

// Requests whose pending-state row was held by a workstation: executed again by a later pass,
// without logging their action a second time.
std::set<qint64> deferred;
// The unhandled rows a close request covers, by request: the rows of its object and kind that existed
// when it was first executed. A later pass of the same request (its pending-state row was held, or
// the move was dropped by the engine) moves only those; an event that arrived meanwhile stays.
std::map<qint64, std::set<qint64>> covered;

class RequestPass
{
public:
    explicit RequestPass(TVeskDataModule &m) : m_(m) {}

    void run();

    bool pendingChanged = false; // a pending-state row was found for a close request
    QString lastReport;          // Report of the last request read

private:
    void close(const Request &r);
    // Moves the object's RE rows of the kind into CE; false when a row could not be moved.
    bool moveEvents(const Request &r, const QVariantMap &pending);
    void updatePendingRow(const Request &r);
    void warnJournalFilling(int rowsBefore);

    TVeskDataModule &m_;
    QString label_ = QStringLiteral("QueryListTbl.Open");
};

void RequestPass::run()
{
    db::Query requests(m_.TraficDB, QStringLiteral("select * from \"QueryList\" order by \"QueryID\""));
    try {
        m_.QueryListTbl.refresh();
        requests.open();
        std::set<qint64> seen;
        for (requests.first(); !requests.eof(); requests.next()) {
            const Request r = readRequest(requests);
            lastReport = r.report;
            seen.insert(r.id);
            if (r.ocp == 1) {
                registerLoggedEvent(m_, r);
                survive([&] {
                    m_.TraficDB->exec(QStringLiteral("delete from \"QueryList\" where \"QueryID\"=:PRID"),
                                      {{QStringLiteral("PRID"), r.id}});
                });
                continue;
            }
            if (r.ocp == 2 && !deferred.count(r.id))
                registerLoggedEvent(m_, r);
            try {
                close(r);
            } catch (const db::DbError &e) {
                if (e.category() != db::ErrorCategory::RecordLocked)
                    throw;
                // A workstation keeps the pending-state row: the request waits for a later pass
                // (its events are already moved, its action already logged).
                deferred.insert(r.id);
                continue;
            }
            deferred.erase(r.id);
            covered.erase(r.id);
            try {
                m_.TraficDB->exec(QStringLiteral("delete from \"QueryList\" where \"QueryID\"=:PRID"),
                                  {{QStringLiteral("PRID"), r.id}});
            } catch (...) {
                // The rest waits for the next pass.
                LogCurrentError();
                break;
            }
        }
        if (requests.eof()) {
            std::erase_if(deferred, [&seen](qint64 id) { return !seen.count(id); });
            std::erase_if(covered, [&seen](const auto &c) { return !seen.count(c.first); });
        }
        m_.QueryListTbl.refresh();
        requests.close();
    } catch (...) {
        requests.close();
        LogCurrentError();
        ShowBox(str(kBoxCaption), label_, BoxOk);
    }
}

void RequestPass::close(const Request &r)
{
    // A request whose kind names no event type (an empty or zero TypeEvent) would clear every pending
    // bit and drop the object from the dispatchers' view while its events wait: refuse it.
    if (r.kind() <= 0) {
        LogError(QStringLiteral("Запрос %1 объекта %2 без вида извещения (TypeEvent %3) не выполнен")
                     .arg(r.id)
                     .arg(r.objRef)
                     .arg(r.typeEvent));
        return;
    }
    db::Table &combo = m_.ObjComboTbl;
    if (!combo.locate(QStringLiteral("ObjRef"), r.objRef))
        return;
    pendingChanged = true;
    label_ = QStringLiteral("REQr make");
    combo.refresh();
    QVariantMap pending;
    for (const char *f : {"DistrictRef", "NumberMN", "CallMN", "ArrivalMN", "ReasonCallMN"})
        pending.insert(str(f), combo.value(str(f)));
    if (moveEvents(r, pending))
        updatePendingRow(r);
}

void RequestPass::warnJournalFilling(int rowsBefore)
{
    const auto reg = [this](const char *code) {
        m_.Intake().ServerEvent({QStringLiteral("MS"), QStringLiteral("T"), QStringLiteral("0000"), str(code),
                                 QStringLiteral("1"), QStringLiteral("130"), QStringLiteral("00"), 4});
    };
    if (rowsBefore > kCeFullRows) {
        reg("MQFF");
        ShowBox(str(kCeCaption),
                QStringLiteral("Журнал обработанных извещений заполнен! Обработанные извещения "
                               "сохраняются, но необходимо срочно выполнить очистку журнала."),
                BoxOk, BoxIcon::Stop);
    } else if (rowsBefore > kCeWarnRows) {
        reg("MQF");
        ShowBox(str(kCeCaption),
                QStringLiteral("Внимание! Журнал обработанных извещений заполнен на 90%. Необходимо "
                               "выполнить очистку."),
                BoxOk, BoxIcon::Warning);
    }
}

bool RequestPass::moveEvents(const Request &r, const QVariantMap &pending)
{
    db::Database &database = *m_.TraficDB;
    const int kind = r.kind();
    const QVariantMap select{{QStringLiteral("PObjRef"), r.objRef}, {QStringLiteral("PTypeEvent"), kind}};
    db::Query rows(
        m_.TraficDB,
        QStringLiteral("select * from \"Re\" where (\"ObjRef\"=:PObjRef) and ") + kindCondition(kind) +
            QStringLiteral(" order by \"ObjRef\", \"TypeEventRef\", \"DateEvent\", \"Priority\", \"Id\""));
    for (auto it = select.constBegin(); it != select.constEnd(); ++it)
        rows.setParam(it.key(), it.value());
    rows.open();
    // The rows of the first execution of this request, kept by their identifiers.
    auto known = covered.find(r.id);
    if (known == covered.end()) {
        // A close covers the events registered no later than the request's own time (its closing
        // time, else the time it was made): what came after the dispatcher's click was never seen,
        // however soon the request is executed. A request written before this start also leaves
        // the events registered after the start, whatever their clock says.
        const bool leftFromBefore = r.id <= m_.LastRequestAtStart;
        const QVariant closedAt = r.dateUserEnd.isValid() ? r.dateUserEnd : r.dateOper;
        const QDateTime until = closedAt.isValid() ? closedAt.toDateTime() : QDateTime();
        std::set<qint64> ids;
        for (rows.first(); !rows.eof(); rows.next()) {
            const qint64 id = rows.value(QStringLiteral("Id")).toLongLong();
            if (leftFromBefore && id > m_.LastEventAtStart)
                continue;
            const QDateTime at = rows.value(QStringLiteral("DateEvent")).toDateTime();
            if (until.isValid() && at.isValid() && at > until)
                continue;
            ids.insert(id);
        }
        known = covered.emplace(r.id, std::move(ids)).first;
    }
    const std::set<qint64> &mine = known->second;
    int toMove = 0;
    for (rows.first(); !rows.eof(); rows.next())
        toMove += mine.count(rows.value(QStringLiteral("Id")).toLongLong()) ? 1 : 0;
    if (toMove == 0)
        return true;

    // The warnings come before the move: the move holds the database's write lock, and a box or a
    // registered event must not keep the workstations waiting on it.
    const int ceRows = m_.CeRows();
    for (int i = 0; i < toMove; ++i)
        warnJournalFilling(ceRows + i);

    label_ = QStringLiteral("CE.Append");
    const db::TableDef ce = database.tableDef(QStringLiteral("Ce"));
    int moved = 0;
    std::vector<std::exception_ptr> failures;
    {
        // One transaction for the request: each row is appended to CE and deleted from RE together,
        // by its own identifier, so a row that could not be journalled stays unhandled and a row
        // that arrived meanwhile is not touched.
        db::Transaction tx(database);
        for (rows.first(); !rows.eof(); rows.next()) {
            if (!mine.count(rows.value(QStringLiteral("Id")).toLongLong()))
                continue; // arrived after the request was first executed
            QVariantMap values;
            for (const char *f : {"TypeEventRef", "DateEvent", "Event", "ObjRef", "Account", "Name"})
                values.insert(str(f), rows.value(str(f)));
            values.insert(QStringLiteral("DateOper"), r.dateOper);
            values.insert(QStringLiteral("DateUserEnd"), r.dateUserEnd);
            values.insert(QStringLiteral("Users"), r.users);
            values.insert(QStringLiteral("UserEnd"), r.userEnd);
            values.insert(QStringLiteral("Report"), r.report);
            values.insert(QStringLiteral("DistrictRef"), pending.value(QStringLiteral("DistrictRef")));
            values.insert(QStringLiteral("NumberMN"), pending.value(QStringLiteral("NumberMN")));
            for (const auto &[to, from] : {std::pair{"CallMN", "CallMN"}, std::pair{"ArrivalMN", "ArrivalMN"},
                                           std::pair{"ReasonMN", "ReasonCallMN"}}) {
                const QVariant v = pending.value(str(from));
                if (!v.isNull())
                    values.insert(str(to), v);
            }
            database.exec(QStringLiteral("savepoint MoveRow"));
            try {
                appendHandled(database, ce, values);
                database.exec(QStringLiteral("delete from \"Re\" where \"Id\"=:PId"),
                              {{QStringLiteral("PId"), rows.value(QStringLiteral("Id"))}});
                database.exec(QStringLiteral("release MoveRow"));
                ++moved;
            } catch (...) {
                const std::exception_ptr error = std::current_exception();
                bool undone = true;
                try {
                    database.exec(QStringLiteral("rollback to MoveRow"));
                    database.exec(QStringLiteral("release MoveRow"));
                } catch (...) {
                    undone = false;
                }
                // The engine dropped the whole transaction: nothing of this request was moved.
                if (!undone)
                    std::rethrow_exception(error);
                failures.push_back(error);
            }
        }
        tx.commit();
    }

    for (const auto &e : failures)
        LogError(e);
    // The journal's own bookkeeping (row counters, rotation) follows each new row, outside the move.
    // The journal is not read again: it only grows at its end.
    survive([&] {
        if (m_.CETbl.afterPost)
            for (int i = 0; i < moved; ++i)
                m_.CETbl.afterPost(m_.CETbl);
    });
    m_.RETbl.refresh();
    Status().showUnhandledCount(m_.RETbl.recordCount());
    return failures.empty();
}

void RequestPass::updatePendingRow(const Request &r)
{
    db::Table &combo = m_.ObjComboTbl;
    // Registering an event on the way may have moved the cursor.
    combo.refresh();
    if (!combo.locate(QStringLiteral("ObjRef"), r.objRef))
        return;
    const int kind = r.kind();
    LockObjCombo(m_);
    if (kind == 1) {
        for (const char *f : {"NumberMN", "RecMN", "CallMN", "ArrivalMN", "ReasonCallMN", "Motive"})
            combo.clearValue(str(f));
    }
    const int type = combo.integer(QStringLiteral("TypeEvent"));
    int left = requests::pendingTypeAfter(type, kind);
    // Unhandled rows of the kind that the request did not cover (they arrived after it was first
    // executed) keep their bits: the dispatchers still have them to handle.
    {
        db::Query rest(
            m_.TraficDB,
            QStringLiteral("select distinct \"TypeEventRef\" from \"Re\" where (\"ObjRef\"=:PObjRef) and ") +
                kindCondition(kind));
        rest.setParam(QStringLiteral("PObjRef"), r.objRef);
        rest.setParam(QStringLiteral("PTypeEvent"), kind);
        rest.open();
        bool remaining = false;
        for (rest.first(); !rest.eof(); rest.next()) {
            left |= type & rest.integer(QStringLiteral("TypeEventRef"));
            remaining = true;
        }
        // For the dispatchers they are new events of the kind.
        const char *phase = kind == 1    ? "PhaseAlarm"
                            : kind == 2  ? "PhaseFire"
                            : kind == 64 ? "PhaseTrouble"
                                         : nullptr;
        const char *fresh = kind == 1    ? "NewAlarm"
                            : kind == 2  ? "NewFire"
                            : kind == 64 ? "NewTrouble"
                                         : nullptr;
        if (remaining && phase) {
            combo.setValue(str(phase), 0);
            combo.setValue(str(fresh), true);
        }
    }
    if (left != 0) {
        const int objectPrior =
            m_.TraficDB
                ->scalar(QStringLiteral("select \"Prior\" from \"ObjList\" where \"ID\"=:PId"),
                         {{QStringLiteral("PId"), r.objRef}})
                .toInt();
        combo.setValue(QStringLiteral("TypeEvent"), left);
        combo.setValue(QStringLiteral("Prior"), requests::pendingPriority(left, objectPrior));
        combo.post();
    } else {
        // The row is held by this data set since LockObjCombo, so no workstation can refuse the delete.
        combo.remove();
    }
}

void refreshQuietly(db::Table &t)
{
    survive([&] { t.refresh(); });
}

// Step 3: a lone pending-state row without an object is a leftover; it goes.
void dropEmptyPendingRow(TVeskDataModule &m)
{
    try {
        m.ObjComboTbl.refresh();
        if (m.ObjComboTbl.recordCount() == 1) {
            m.ObjComboTbl.first();
            if (m.ObjComboTbl.isNull(QStringLiteral("ObjRef"))) {
                m.ObjComboTbl.remove();
                m.ObjComboTbl.refresh();
            }
        }
    } catch (...) {
        LogCurrentError(QStringLiteral("Пустая строка ObjCombo не удалена"));
    }
}

// Step 5: the console of a network station lists the registered programs (the console's network
// button shows the text as its hint and disables its clean-up button, through the module's signal).
void showRegisteredPrograms(TVeskDataModule &m)
{
    QString hint = QStringLiteral("Зарегистрированы:\r\n");
    db::Query q(m.TraficDB, QStringLiteral("select * from \"HandlerList\""));
    q.open();
    for (q.first(); !q.eof(); q.next())
        hint += q.text(QStringLiteral("WorkStation")) +
                (q.boolean(QStringLiteral("Handler")) ? QStringLiteral(" - станция")
                                                      : QStringLiteral(" - сервер")) +
                QStringLiteral("\r\n");
    m.setRegisteredPrograms(hint);
}

// Step 6: the dispatchers' answers to schedule deviations go into the object register.
void foldScheduleAnswers(TVeskDataModule &m)
{
    db::Database &database = *m.TraficDB;
    const QString sql = QStringLiteral(
        "select \"ObjRef\", \"EventDTS\", \"EventATS\" from \"ObjMode\" where \"ComplEvent\"=1");
    if (database.scalar(QStringLiteral("select count(*) from \"ObjMode\" where \"ComplEvent\"=1")).toInt() ==
        0)
        return;
    db::Transaction tx(database);
    db::Query answers(m.TraficDB, sql);
    answers.open();
    for (answers.first(); !answers.eof(); answers.next()) {
        const QVariant id = answers.value(QStringLiteral("ObjRef"));
        database.exec(
            QStringLiteral("update \"ObjList\" set \"CompLO\"=:PLO, \"CompLC\"=:PLC where \"ID\"=:PId"),
            {{QStringLiteral("PLO"), answers.boolean(QStringLiteral("EventDTS")) ? 1 : 0},
             {QStringLiteral("PLC"), answers.boolean(QStringLiteral("EventATS")) ? 1 : 0},
             {QStringLiteral("PId"), id}});
        database.exec(QStringLiteral("delete from \"ObjMode\" where \"ObjRef\"=:PId"),
                      {{QStringLiteral("PId"), id}});
    }
    tx.commit();
}

bool passRunning = false;

} // namespace

void TVeskDataModule::RefreshTimerTimer()
{
    // 1. Nothing while the server closes; the timer keeps running.
    if (Closing || passRunning || !TraficDB)
        return;
    passRunning = true;
    // 2. and 10. The timer is off for the pass and on again after it, whatever happens in between.
    RefreshTimer->stop();
    struct Restart {
        TVeskDataModule *m;
        ~Restart()
        {
            passRunning = false;
            m->RefreshTimer->start();
        }
    } restart{this};

    // 3.
    dropEmptyPendingRow(*this);
    // 4.
    refreshQuietly(ObjMonitorTbl);
    refreshQuietly(ObjListTbl);
    refreshQuietly(CentralListTbl);
    // 5.
    if (StartMode == 1)
        survive([this] { showRegisteredPrograms(*this); });
    // 6.
    survive([this] { foldScheduleAnswers(*this); });
    refreshQuietly(ObjModeTbl);

    // 7.
    RequestPass pass(*this);
    pass.run();

    // 8. A pending-state edit left by a failed step is written, or at least its lock released.
    survive([this] {
        if (ObjComboTbl.state() == db::State::Edit || ObjComboTbl.state() == db::State::Insert) {
            try {
                ObjComboTbl.post();
            } catch (...) {
                db::cancelRow(ObjComboTbl);
                throw;
            }
        }
        ObjComboTbl.refresh();
    });

    // 9. The workstations refresh their problem lists; a fire passed on to the dispatch service
    // signals nothing more.
    if (pass.pendingChanged && pass.lastReport.trimmed() != QStringLiteral("Передать \"Пожар\""))
        survive([this] { NotifyHandlers(*this, 1, 0, kNoPhaseChange); });
}

} // namespace halvorne
