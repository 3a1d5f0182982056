/*
 * Carries a dispatcher's handling of one object's pending event through the phases kept in its
 * ObjCombo row: 1 once a group is sent, 2 on arrival, 4 when a reason is given. AcceptEvent sets
 * the context (ObjRef and Kind), and the later steps first check through contextRow that the row
 * still holds that kind. Row changes go through LockEvent, which locks, changes and posts. Closing
 * leaves the row alone and appends a request to QueryList instead. The ids of such requests
 * collect in the shared PendingQueryIds, and while it is not empty Close, closeWithReport and
 * ServiceRecord answer Ignored.
 */
#include "workstation/data/Handling.h"

#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"

namespace ws
{

namespace kind
{
QList<int> typesOf(int k)
{
    // Trouble is one kind for the dispatcher but five event types in the tables, so queries by
    // type need the whole list; another kind is its own single type.
    if (k == Trouble)
        return {64, 512, 1024, 2048, 4096};
    return {k};
}

// The pending type is a bit mask, so one row can hold several kinds at once: 513 (512 + 1) holds
// both Trouble and Alarm, but not Fire. A k outside the three kinds gives false, which makes
// callers treat the row as gone.
bool pendingHas(int pendingType, int k)
{
    if (k == Trouble)
        return pendingType & (64 | 512 | 1024 | 2048 | 4096);
    return (k == Alarm || k == Fire) && (pendingType & k);
}
} // namespace kind

namespace
{
// The result is used as a column name of ObjCombo. A k that is neither Alarm nor Fire falls to the
// trouble column, so callers check the kind first.
const char *newFlag(int k)
{
    switch (k) {
    case kind::Alarm:
        return "NewAlarm";
    case kind::Fire:
        return "NewFire";
    default:
        return "NewTrouble";
    }
}

const char *phaseField(int k)
{
    switch (k) {
    case kind::Alarm:
        return "PhaseAlarm";
    case kind::Fire:
        return "PhaseFire";
    default:
        return "PhaseTrouble";
    }
}

// The short form of the computer name in which WSA is written and compared. Both sides must use
// the same five-character cut, or a station would take its own rows for another's.
QString station()
{
    return ComputerName.left(5);
}

// Builds the inside of an SQL "in (...)" list from integers: Trouble gives 64,512,1024,2048,4096
// and Fire gives 2.
QString typeList(int k)
{
    QStringList t;
    for (int v : kind::typesOf(k))
        t << QString::number(v);
    return t.join(QLatin1Char(','));
}
} // namespace

// Maps a kind and phase to the buttons that make sense next: an alarm in phase 0 can be called
// out, in phase 1 only arrival is offered, in phase 2 only the reason, and in phase 4 the reason
// can be changed or the event closed. Trouble knows phases 0 and 4 alone, since no group is sent
// for it. The order of the values must follow the fields of PanelButtons.
std::optional<PanelButtons> ButtonsFor(int k, int phase)
{
    // call, pcn, ls, openAlm, arrival, reason, close
    if (k == kind::Alarm || k == kind::Fire) {
        switch (phase) {
        case 0:
            // Opening with an alarm is offered for Alarm only; Fire gets the same row with that
            // button off.
            return PanelButtons{true, true, true, k == kind::Alarm, false, false, false};
        case 1:
            return PanelButtons{false, false, false, false, true, false, false};
        case 2:
            return PanelButtons{false, false, false, false, false, true, false};
        case 4:
            return PanelButtons{false, false, false, false, false, true, true};
        default:
            return std::nullopt;
        }
    }
    if (k == kind::Trouble) {
        if (phase == 0)
            return PanelButtons{false, true, true, false, false, true, false};
        if (phase == 4)
            return PanelButtons{false, false, false, false, false, true, true};
    }
    return std::nullopt;
}

int PendingRow::phaseOf(int k) const
{
    return k == kind::Alarm ? phaseAlarm : k == kind::Fire ? phaseFire : phaseTrouble;
}

// Both tables share one connection, so a post to ObjCombo and an append to QueryList can sit in
// the same transaction. The parameter has been moved from by the time the body runs, hence db_ is
// used here.
THandling::THandling(std::shared_ptr<db::Database> db) : db_(std::move(db))
{
    combo_.setDatabase(db_);
    combo_.setTableName(QStringLiteral("ObjCombo"));
    query_.setDatabase(db_);
    query_.setTableName(QStringLiteral("QueryList"));
}

// Makes active() false, so contextRow finds nothing and the context actions answer Gone. Requests
// already waited for and remembered answers are left as they are.
void THandling::clear()
{
    ObjRef = 0;
    Kind = -1;
}

// Reads a snapshot without a lock, so the values may be stale by the time they are used; LockEvent
// reads again before it writes. An object without a pending row gives nullopt.
std::optional<PendingRow> THandling::readRow(int objRef) const
{
    db::Query q(db_, QStringLiteral("select * from \"ObjCombo\" where \"ObjRef\" = :PObj"));
    q.setParam(QStringLiteral("PObj"), objRef);
    q.open();
    if (q.eof())
        return std::nullopt;
    PendingRow r;
    r.objRef = objRef;
    r.typeEvent = q.integer(QStringLiteral("TypeEvent"));
    r.phaseAlarm = q.integer(QStringLiteral("PhaseAlarm"));
    r.phaseFire = q.integer(QStringLiteral("PhaseFire"));
    r.phaseTrouble = q.integer(QStringLiteral("PhaseTrouble"));
    r.newAlarm = q.boolean(QStringLiteral("NewAlarm"));
    r.newFire = q.boolean(QStringLiteral("NewFire"));
    r.newTrouble = q.boolean(QStringLiteral("NewTrouble"));
    r.users = q.text(QStringLiteral("Users"));
    r.wsa = q.text(QStringLiteral("WSA"));
    r.motive = q.text(QStringLiteral("Motive"));
    r.numberMN = q.text(QStringLiteral("NumberMN"));
    r.recMN = q.text(QStringLiteral("RecMN"));
    r.dateOper = q.dateTime(QStringLiteral("DateOper"));
    r.callMN = q.dateTime(QStringLiteral("CallMN"));
    r.arrivalMN = q.dateTime(QStringLiteral("ArrivalMN"));
    return r;
}

std::optional<PendingRow> THandling::contextRow() const
{
    if (!active())
        return std::nullopt;
    auto r = readRow(ObjRef);
    // The row can outlive the kind: if the alarm was closed but a trouble is still pending, the
    // row exists and yet the alarm context is over.
    if (!r || !kind::pendingHas(r->typeEvent, Kind))
        return std::nullopt;
    return r;
}

// Each round reads the row, asks if needed, then locks and compares again. A round is repeated
// only when the locked row turns out to belong to a station not yet asked about; after three such
// rounds the result is Refused. Both callbacks run before the method returns, so they may capture
// the caller's locals by reference. Exceptions other than a missing or locked record reach the
// caller.
THandling::Result THandling::LockEvent(int objRef, const std::function<void(db::Table &)> &change,
                                       const std::function<void()> &alsoWrite)
{
    // Nothing is locked while the question waits: read, ask, then lock with a bound and look again.
    bool takeOver = false;
    QString askedAbout; // the station the dispatcher agreed to take the row from
    for (int round = 0; round < 3; ++round) {
        auto row = readRow(objRef);
        if (!row)
            return Result::Gone;
        // A question is needed only when someone holds the row, that someone is at another
        // station, and this call has not already asked about that station.
        if (!row->users.isEmpty() && row->wsa != station() && row->wsa != askedAbout) {
            // The key joins object and station, for example 120/ARM02, so an answer about one
            // station is not reused when a different one holds the same object.
            const QString key = QStringLiteral("%1/%2").arg(objRef).arg(row->wsa);
            if (const auto it = answers_.constFind(key); it != answers_.constEnd()) {
                takeOver = *it; // asked already: the action is being tried again
            } else {
                const ui::Button b =
                    Box(QString(), QStringLiteral("Сообщение уже обрабатывается\rХотите обработать ?"),
                        ui::Button::Yes | ui::Button::No, ui::Icon::Warning);
                takeOver = b == ui::Button::Yes;
                answers_.insert(key, takeOver);
            }
            askedAbout = row->wsa;
        }
        if (!combo_.isOpen())
            combo_.open();
        // The row is found by object number and not by the table's position, which may be left
        // over from an earlier action on another object.
        combo_.setFilter(QStringLiteral("\"ObjRef\" = :PObj"), {{QStringLiteral("PObj"), objRef}});
        combo_.first();
        if (combo_.isEmpty())
            return Result::Gone;
        bool notFound = false;
        // Tries until the row is in edit state or lockBoundMs has passed; with 2000 ms and steps
        // of 25 ms that is at most about 80 tries. Returning true ends the wait, also for a
        // vanished row, which is why notFound is tested before locked.
        const bool locked = sys::waitUntil(
            [&] {
                try {
                    // Refreshing on every try makes the edit start from current values and notices
                    // a row deleted during the wait.
                    combo_.refresh();
                    combo_.first();
                    if (combo_.isEmpty()) {
                        notFound = true;
                        return true;
                    }
                    combo_.edit();
                    return true;
                } catch (const db::DbError &e) {
                    if (e.category() == db::ErrorCategory::NotFound) {
                        notFound = true;
                        return true;
                    }
                    // Only a record lock is worth waiting for; another database error would not
                    // pass with time and goes to the caller.
                    if (e.category() != db::ErrorCategory::RecordLocked)
                        throw;
                    return false;
                }
            },
            lockBoundMs, lockStepMs);
        if (notFound)
            return Result::Gone;
        if (!locked) {
            Box(QStringLiteral("Процедура LockedEvnt"),
                QStringLiteral("Объект %1 обрабатывается другой программой. Повторите действие.").arg(objRef),
                ui::Button::Ok, ui::Icon::Error, true);
            return Result::Locked;
        }
        // Another station may have taken the row while the question was up: ask again.
        const QString users = combo_.text(QStringLiteral("Users"));
        const QString wsa = combo_.text(QStringLiteral("WSA"));
        if (!users.isEmpty() && wsa != station() && wsa != askedAbout) {
            // Gives up the lock before the next round, since that round may open a question box
            // and the row must not stay locked while it is up.
            combo_.cancel();
            continue;
        }
        // alsoWrite may add an id to the set before the commit. The copy lets a failure put the
        // set back; an id without a request behind it would keep the closing actions answering
        // Ignored.
        const QSet<int> waitedFor = PendingQueryIds;
        try {
            if (takeOver)
                combo_.setValue(QStringLiteral("WSA"), station());
            if (change)
                change(combo_);
            // The transaction covers the post and the request together. The change itself only
            // fills the edit buffer, so it can run before the transaction starts.
            db::Transaction tx(*db_);
            combo_.post();
            if (alsoWrite)
                alsoWrite();
            tx.commit();
        } catch (...) {
            PendingQueryIds = waitedFor; // a request rolled back is waited for by nobody
            // If post already succeeded and a later step threw, the table is no longer in edit
            // state and there is nothing to cancel.
            if (combo_.state() == db::State::Edit)
                combo_.cancel();
            throw;
        }
        return Result::Done;
    }
    return Result::Refused;
}

// Takes the request by value, so stamping the station does not touch the caller's copy. The id is
// recorded only after the append has succeeded; a caller that wraps this in a transaction must
// take the id out again if the transaction fails.
qint64 THandling::appendRequest(requests::Request r)
{
    // Every request names the asking station: only WS reaches the logged event.
    r.ws = station();
    const qint64 id = requests::append(query_, r);
    PendingQueryIds.insert(int(id));
    return id;
}

// Picks the newest event by date and, for equal dates, the highest Id. It depends on the context,
// so ObjRef and Kind must be set before the call; without them the account is empty.
QString THandling::CurrentAccount() const
{
    if (!active())
        return {};
    return db_
        ->scalar(QStringLiteral(
                     "select \"Account\" from \"Re\" where \"ObjRef\" = :PObj and \"TypeEventRef\" in (") +
                     typeList(Kind) + QStringLiteral(") order by \"DateEvent\" desc, \"Id\" desc limit 1"),
                 {{QStringLiteral("PObj"), ObjRef}})
        .toString();
}

THandling::Result THandling::AcceptEvent(int objRef, int k)
{
    auto row = readRow(objRef);
    if (!row || !kind::pendingHas(row->typeEvent, k))
        return Result::Gone;
    // The context is set before the lock because the request callback reads it through
    // CurrentAccount. It therefore stays set even when LockEvent does not end in Done.
    ObjRef = objRef;
    Kind = k;
    SelectedKind = k;
    bool firstTake = false;
    QDateTime taken;
    // The first take's mark and its request are one write.
    return LockEvent(
        objRef,
        [&](db::Table &t) {
            firstTake = false;
            // An empty DateOper means nobody has taken the row yet. On a later take the first
            // operator, station and time are kept, and only the new-event flag is cleared.
            if (t.isNull(QStringLiteral("DateOper"))) {
                firstTake = true;
                taken = sys::Clock::now();
                t.setValue(QStringLiteral("DateOper"), taken);
                t.setValue(QStringLiteral("Users"), CurrentOperator);
                t.setValue(QStringLiteral("WSA"), station());
            }
            t.setValue(QString::fromLatin1(newFlag(k)), false);
        },
        [&] {
            if (!firstTake)
                return;
            requests::Request r;
            r.objRef = objRef;
            r.kind = k;
            // The same instant as in the row's DateOper, so that row and request agree; a second
            // clock reading could differ.
            r.dateOper = taken;
            r.users = CurrentOperator;
            r.report = QStringLiteral("Принято оператором");
            r.wsa = station();
            r.action = requests::LogOnly;
            r.account = CurrentAccount();
            appendRequest(r);
        });
}

THandling::Result THandling::Arrival()
{
    if (!contextRow())
        return Result::Gone;
    // Copied because messages are processed while LockEvent waits, and the context could change in
    // that time.
    const int k = Kind;
    return LockEvent(ObjRef, [k](db::Table &t) {
        t.setValue(QStringLiteral("ArrivalMN"), sys::Clock::now());
        // Trouble has no phase 2 in the button table, so for it only the arrival time is stored.
        if (k == kind::Alarm || k == kind::Fire)
            t.setValue(QString::fromLatin1(phaseField(k)), 2);
        // Only the handled kind's flag: a new alarm of the same object stays new.
        t.setValue(QString::fromLatin1(newFlag(k)), false);
    });
}

THandling::Result THandling::Reason(const QString &motive)
{
    // The limit counts the text as given, spaces included: 50 characters pass, 51 are refused, and
    // a text of spaces alone is refused too. The text is stored untrimmed.
    if (motive.trimmed().isEmpty() || motive.size() > 50)
        return Result::Refused;
    if (!contextRow())
        return Result::Gone;
    const int k = Kind;
    return LockEvent(ObjRef, [k, motive](db::Table &t) {
        t.setValue(QStringLiteral("Motive"), motive);
        if (k == kind::Alarm)
            t.setValue(QStringLiteral("ReasonCallMN"), sys::Clock::now());
        // Phase 4 applies to all three kinds and is what makes the close button available.
        t.setValue(QString::fromLatin1(phaseField(k)), 4);
        t.setValue(QString::fromLatin1(newFlag(k)), false);
    });
}

THandling::Result THandling::Close()
{
    // A request still under way may change or remove this row, so a second click must not queue
    // another close.
    if (!PendingQueryIds.isEmpty())
        return Result::Ignored;
    auto row = contextRow();
    if (!row)
        return Result::Gone;
    // The reason is taken from the row, so Reason must have been posted before. The box tells the
    // dispatcher why nothing happened.
    if (row->motive.isEmpty()) {
        Box(QStringLiteral("Недопустимое действие"), QStringLiteral("Неопределен результат осмотра"),
            ui::Button::Ok, ui::Icon::None, true);
        return Result::Refused;
    }
    requests::Request r;
    r.objRef = ObjRef;
    r.kind = Kind;
    r.dateOper = row->dateOper;
    r.dateUserEnd = sys::Clock::now();
    r.account = CurrentAccount();
    // Users names the operator who took the event and userEnd the one closing it; they differ
    // after a change of shift or a takeover.
    r.users = row->users;
    r.userEnd = CurrentOperator;
    r.report = row->motive;
    r.wsa = station();
    r.action = requests::LogAndClose;
    appendRequest(r);
    return Result::Done;
}

// Each offered name starts with a space, and ChooseGroup stores the choice unchanged, space
// included. For a kind other than Fire or Alarm only the fallback line is returned.
QStringList THandling::GroupNames() const
{
    QStringList names;
    if (Kind == kind::Fire) {
        db::Query q(
            db_, QStringLiteral(
                     "select \"Name3\" from \"Customer\" where \"ObjRef\" = :POR order by \"CustomerID\""));
        q.setParam(QStringLiteral("POR"), ObjRef);
        q.open();
        for (; !q.eof(); q.next())
            names << QLatin1Char(' ') + q.text(QStringLiteral("Name3"));
    } else if (Kind == kind::Alarm) {
        const auto row = readRow(ObjRef);
        const QString rec = row ? row->recMN : QString();
        db::Query q(db_, QStringLiteral("select \"Name\" from \"Groups\" order by rowid"));
        q.open();
        // The recommended group is put first and skipped in the loop, so it is listed once: with
        // groups A, B, C and B recommended, the order is B, A, C. An empty Groups table offers no
        // recommendation either.
        if (!q.eof())
            names << QLatin1Char(' ') + rec;
        for (; !q.eof(); q.next())
            if (q.text(QStringLiteral("Name")) != rec)
                names << QLatin1Char(' ') + q.text(QStringLiteral("Name"));
    }
    if (names.isEmpty())
        names << QStringLiteral(" Нет представителя");
    return names;
}

THandling::Result THandling::ChooseGroup(const QString &name)
{
    if (!contextRow())
        return Result::Gone;
    const int k = Kind;
    return LockEvent(ObjRef, [k, name](db::Table &t) {
        t.setValue(QStringLiteral("NumberMN"), name);
        t.setValue(QStringLiteral("CallMN"), sys::Clock::now());
        // Phase 1 means a group is on its way; ArrivedObjects looks for this value. Trouble keeps
        // its phase.
        if (k == kind::Alarm || k == kind::Fire)
            t.setValue(QString::fromLatin1(phaseField(k)), 1);
        t.setValue(QString::fromLatin1(newFlag(k)), false);
    });
}

// Unlike Close, it needs no reason in the row, because the report text is passed in. Account and
// action keep the defaults of Request.
THandling::Result THandling::closeWithReport(const QString &report)
{
    if (!PendingQueryIds.isEmpty())
        return Result::Ignored;
    auto row = contextRow();
    if (!row)
        return Result::Gone;
    requests::Request r;
    r.objRef = ObjRef;
    r.kind = Kind;
    r.dateOper = row->dateOper;
    r.dateUserEnd = sys::Clock::now();
    r.users = row->users;
    r.userEnd = CurrentOperator;
    r.report = report;
    appendRequest(r);
    return Result::Done;
}

THandling::Result THandling::Reconcile()
{
    return closeWithReport(QStringLiteral("Сверка с ПЦН"));
}

THandling::Result THandling::OpenWithAlarm()
{
    return closeWithReport(QStringLiteral("Открытие с тревогой"));
}

// The object's own service comes first as the likely choice and appears again at its place in the
// full list. An object without a matching service gets the full list alone.
QStringList THandling::ServiceNames() const
{
    QStringList names;
    db::Query own(
        db_, QStringLiteral("select S.\"Name\" from \"Service\" S, \"ObjList\" O where O.\"ID\" = :PObj and "
                            "S.\"ServiceID\" = O.\"ServiceRef\" order by S.\"Name\""));
    own.setParam(QStringLiteral("PObj"), ObjRef);
    own.open();
    for (; !own.eof(); own.next())
        names << own.text(QStringLiteral("Name"));
    db::Query all(db_, QStringLiteral("select \"Name\" from \"Service\" order by \"Name\""));
    all.open();
    for (; !all.eof(); all.next())
        names << all.text(QStringLiteral("Name"));
    return names;
}

THandling::Result THandling::ServiceRecord()
{
    if (!PendingQueryIds.isEmpty())
        return Result::Ignored;
    auto row = contextRow();
    if (!row)
        return Result::Gone;
    const QDateTime now = sys::Clock::now();
    // The monitoring row, the mode and the request in one transaction: a failure leaves nothing.
    db::Transaction tx(*db_);
    const QVariantMap obj{{QStringLiteral("PId"), ObjRef}};
    // Inserts only when no active monitoring row exists, so repeating the action does not add a
    // second one.
    if (db_->scalar(QStringLiteral(
                        "select count(*) from \"ObjMonitor\" where \"ObjId\" = :PId and \"OnMonitor\" = 1"),
                    obj)
            .toInt() == 0)
        db_->exec(QStringLiteral(
                      "insert into \"ObjMonitor\" (\"ObjId\", \"OnMonitor\", \"OnMonitorDate\", "
                      "\"TimerHndl\", \"ObjMonit\", "
                      "\"DelayMon\", \"OperatorOnMonitor\", \"RemDelay\") values (:PId, 1, :PNow, 0, 1, 60, "
                      ":POp, 60)"),
                  {{QStringLiteral("PId"), ObjRef},
                   {QStringLiteral("PNow"), db::isoDateTime(now)},
                   {QStringLiteral("POp"), CurrentOperator}});
    db_->exec(QStringLiteral("update \"ObjList\" set \"Mode\" = 0 where \"ID\" = :PId"), obj);
    requests::Request r;
    r.objRef = ObjRef;
    r.kind = Kind;
    r.dateOper = row->dateOper;
    r.users = CurrentOperator;
    r.report = QStringLiteral("Регламент ");
    const qint64 id = appendRequest(r);
    try {
        tx.commit();
    } catch (...) {
        // Only the commit needs this: if an earlier step throws, the id has not entered the set
        // yet.
        PendingQueryIds.remove(int(id));
        throw;
    }
    return Result::Done;
}

// Works on the given object without the handling context. The type condition below 3 takes in
// alarm (1) and fire (2), while the request is made out as an alarm in both cases.
THandling::Result THandling::FictitiousHandling(int objRef)
{
    if (db_->scalar(QStringLiteral(
                        "select count(*) from \"Re\" where \"ObjRef\" = :PObj and \"TypeEventRef\" < 3"),
                    {{QStringLiteral("PObj"), objRef}})
            .toInt() == 0)
        return Result::Refused;
    requests::Request r;
    r.objRef = objRef;
    r.kind = kind::Alarm;
    r.users = CurrentOperator;
    r.report = QStringLiteral("Фиктивная обработка");
    r.dateOper = sys::Clock::now();
    appendRequest(r);
    return Result::Done;
}

// Looks at the four power types in the whole event table, not just at one object or station; type
// 64 is a trouble too, but not counted here.
bool THandling::HasPowerFaults() const
{
    return db_->scalar(QStringLiteral(
                           "select count(*) from \"Re\" where \"TypeEventRef\" in (512,1024,2048,4096)"))
               .toInt() > 0;
}

int THandling::GroupClosePowerFaults()
{
    db::Query q(
        db_,
        QStringLiteral(
            "select \"ObjRef\", \"TypeEvent\" from \"ObjCombo\" where (\"WS\" = :PWS) or (\"WS\" = '') or "
            "(\"WS\" is null) order by \"Prior\", \"ObjRef\""));
    q.setParam(QStringLiteral("PWS"), ComputerName);
    q.open();
    // The rows are collected first, so the loop works on a list fixed before the first request is
    // written.
    std::vector<std::pair<int, int>> rows;
    for (; !q.eof(); q.next())
        rows.emplace_back(q.integer(QStringLiteral("ObjRef")), q.integer(QStringLiteral("TypeEvent")));
    int n = 0;
    const QDateTime now = sys::Clock::now();
    // Every request or none.
    const QSet<int> waitedFor = PendingQueryIds;
    db::Transaction tx(*db_);
    try {
        for (const auto &[obj, type] : rows) {
            // One request per set bit: a type of 1536 (1024 + 512) gives two, and 577 (512 + 64 +
            // 1) gives one, because 64 and 1 are not power faults.
            for (int bit : {512, 1024, 2048, 4096}) {
                if (!(type & bit))
                    continue;
                requests::Request r;
                r.objRef = obj;
                r.kind = bit;
                r.users = CurrentOperator;
                r.report = QStringLiteral("Групповая обработка");
                r.dateOper = now;
                appendRequest(r);
                ++n;
            }
        }
        tx.commit();
    } catch (...) {
        PendingQueryIds = waitedFor;
        throw;
    }
    return n;
}

qint64 THandling::PostRequest(const QString &report, int k)
{
    requests::Request r;
    r.objRef = 0;
    r.kind = k;
    // The UPS line reports outside any handling: the request is dated when it is made.
    r.dateOper = sys::Clock::now();
    r.users = CurrentOperator;
    r.report = report;
    r.action = requests::LogOnly;
    r.ws = station();
    // Not one of the requests the grid waits for: a UPS change neither holds the grid nor
    // releases it.
    return requests::append(query_, r);
}

QString THandling::ObjectComment(int objRef) const
{
    return db_
        ->scalar(QStringLiteral("select \"Comment\" from \"ObjList\" where \"ID\" = :PObj"),
                 {{QStringLiteral("PObj"), objRef}})
        .toString();
}

QStringList THandling::AdditionalInfo(int objRef, const QDate &today) const
{
    QStringList lines;
    const QString comment = ObjectComment(objRef);
    if (!comment.isEmpty())
        lines << comment << QString();
    db::Query tariff(db_, QStringLiteral("select \"FixFee\" from \"Teary\" where \"ObjRef\" = :PObj"));
    tariff.setParam(QStringLiteral("PObj"), objRef);
    tariff.open();
    if (!tariff.eof())
        lines << (tariff.boolean(QStringLiteral("FixFee")) ? QStringLiteral("Фиксированная оплата")
                                                           : QStringLiteral("Почасовая оплата"))
              << QString();
    // Weekday 1 Sunday .. 7 Saturday.
    const int d = today.dayOfWeek() % 7 + 1;
    db::Query s(db_, QStringLiteral("select * from \"Schedule\" where \"ObjRef\" = :PObj"));
    s.setParam(QStringLiteral("PObj"), objRef);
    s.open();
    QString guard, tech;
    if (!s.eof()) {
        auto line = [&](const char *closeF, const char *openF, const QString &head, const QString &allDay) {
            const QString c = s.text(QString::fromLatin1(closeF) + QString::number(d));
            const QString o = s.text(QString::fromLatin1(openF) + QString::number(d));
            // Different times give a span cut to five characters each, so 18:00:00 and 09:00:00
            // become 18:00-09:00. Equal times mean the whole day, and two empty ones give an empty
            // line.
            if (c != o)
                return head + c.left(5) + QLatin1Char('-') + o.left(5);
            return c.isEmpty() ? QString() : allDay;
        };
        guard = line("LateClose", "LateOpen", QStringLiteral("OC: "), QStringLiteral("ОС - Круглосуточно"));
        tech = line("EarlyClose", "EarlyOpen", QStringLiteral("TC: "), QStringLiteral("ТС - круглосуточно"));
    }
    // Both lines are added even when empty, so the last two entries are tech and guard in that
    // order.
    lines << tech << guard;
    return lines;
}

QStringList THandling::FillPhones(int customerId) const
{
    // One pass over the person's phones in table order: work (type 1), mobile (3), home (2); other
    // types are not shown.
    db::Query q(
        db_,
        QStringLiteral(
            "select \"Phone\", \"Type\" from \"PhoneList\" where (\"UserRef\" = :PUserRef) order by rowid"));
    q.setParam(QStringLiteral("PUserRef"), customerId);
    q.open();
    QStringList work, mobile, home;
    for (; !q.eof(); q.next()) {
        switch (q.integer(QStringLiteral("Type"))) {
        case 1:
            work << q.text(QStringLiteral("Phone"));
            break;
        case 3:
            mobile << q.text(QStringLiteral("Phone"));
            break;
        case 2:
            home << q.text(QStringLiteral("Phone"));
            break;
        default:
            break;
        }
    }
    // The list has three entries in a fixed order, an empty text where the person has no phone of
    // that type.
    return {work.join(QLatin1Char('\n')), mobile.join(QLatin1Char('\n')), home.join(QLatin1Char('\n'))};
}

// Arrival sets the time and phase 2 in one write, so an alarm or fire it handled is not listed;
// what remains are arrivals recorded without the phase step.
QList<int> THandling::ArrivedObjects() const
{
    db::Query q(
        db_, QStringLiteral(
                 "select \"ObjRef\" from \"ObjCombo\" where \"WSA\" = :PWS and \"ArrivalMN\" is not null and "
                 "(\"PhaseAlarm\" = 1 or \"PhaseFire\" = 1) order by \"ObjRef\""));
    q.setParam(QStringLiteral("PWS"), station());
    q.open();
    QList<int> out;
    for (; !q.eof(); q.next())
        out << q.integer(QStringLiteral("ObjRef"));
    return out;
}

THandling::Result THandling::ArrivalNotified(int objRef)
{
    auto row = readRow(objRef);
    if (!row)
        return Result::Gone;
    // If both kinds are in phase 1 the alarm is served first. The fire then still matches
    // ArrivedObjects and can be answered by a further call.
    const int k = row->phaseAlarm == 1 ? kind::Alarm : kind::Fire;
    const QDateTime arrived = row->arrivalMN;
    // The server has recorded the arrival time: keep it, raise the phase.
    Q_UNUSED(arrived);
    // The phase and the "Прибытие" request are one write.
    return LockEvent(
        objRef,
        [k](db::Table &t) {
            t.setValue(QString::fromLatin1(phaseField(k)), 2);
            t.setValue(QString::fromLatin1(newFlag(k)), false);
        },
        [&] {
            requests::Request r;
            r.objRef = objRef;
            r.kind = 0;
            r.dateOper = row->dateOper;
            r.users = CurrentOperator;
            r.report = QStringLiteral("Прибытие");
            appendRequest(r);
        });
}

bool THandling::HasNewFlags() const
{
    return db_->scalar(QStringLiteral(
                           "select count(*) from \"ObjCombo\" where \"NewAlarm\" = 1 or \"NewFire\" = 1 or "
                           "\"NewTrouble\" = 1"))
               .toInt() > 0;
}

} // namespace ws
