/*
 * Presents a database table as a cursor. rows_ lists the row ids that the index, range, filter and
 * master link select, pos_ points into that list, and current_ holds the values of the one row
 * under the cursor. Edits collect in buffer_, with assigned_ marking the fields to write, until
 * post() stores them or cancel() drops them. Moves first settle a pending edit through
 * checkBrowseMode(), and changes of the selection rebuild the list in reloadRows(). A new current
 * row is passed on to linked detail tables, while observers hear of changes through tell().
 * Whole-table work runs under an exclusive table lock.
 */
#include "platform/db/Table.h"

#include "platform/db/Backend.h"
#include "platform/db/LockFile.h"
#include "platform/db/PgBackend.h"
#include "platform/db/Query.h"
#include "platform/db/Sql.h"

#include <algorithm>
#include <cerrno>

namespace db
{

namespace
{

// One null value per field, so that a row can be indexed by field number before anything has been
// read or set.
QVariantList blankRow(size_t n)
{
    QVariantList r;
    r.reserve(qsizetype(n));
    for (size_t i = 0; i < n; ++i)
        r << QVariant();
    return r;
}

bool isTextType(FieldType t)
{
    return t == FieldType::Text || t == FieldType::Memo;
}

} // namespace

Table::Table() = default;

Table::Table(std::shared_ptr<Database> db, const QString &tableName) : db_(std::move(db)), name_(tableName) {}

Table::~Table()
{
    try {
        close();
    } catch (...) {
        // A destructor may not throw: what a failed close leaves goes with the database connection.
    }
    // The two ends of a master link point at each other with plain pointers, so the table that
    // goes first must clear both directions. close() has run before this, while the details could
    // still ask this table for its state.
    if (master_)
        std::erase(master_->details_, this);
    for (Table *d : details_) {
        d->master_ = nullptr;
        d->masterAttached_ = false;
    }
}

void Table::setDatabase(std::shared_ptr<Database> db)
{
    if (isOpen())
        throw DbError(ErrorCategory::General, QStringLiteral("Cannot change the database of an open table"));
    db_ = std::move(db);
}

void Table::setTableName(const QString &name)
{
    if (isOpen())
        throw DbError(ErrorCategory::General, QStringLiteral("Cannot rename an open table"));
    name_ = name;
}

// When a handler such as beforePost calls this, the exception leaves post() before anything is
// written, and the row stays in edit or insert.
[[noreturn]] void Table::abort(const QString &why)
{
    throw DbError(ErrorCategory::Aborted, why.isEmpty() ? QStringLiteral("Operation aborted") : why);
}

void Table::ensureOpen() const
{
    if (state_ == State::Inactive)
        throw DbError(ErrorCategory::General, QStringLiteral("Table %1 is not open").arg(name_));
}

void Table::ensureBrowse() const
{
    ensureOpen();
    if (state_ != State::Browse)
        throw DbError(ErrorCategory::General, QStringLiteral("Table %1 is being edited").arg(name_));
}

// Settles a pending edit before the cursor or the list changes. One assigned field is enough for a
// post; an untouched row is cancelled. Detail fields that append() copies from the master go
// through setValue() and so count as assigned. If the post fails, its exception also stops the
// move that asked for it.
void Table::checkBrowseMode()
{
    ensureOpen();
    if (state_ == State::Edit || state_ == State::Insert) {
        if (std::find(assigned_.begin(), assigned_.end(), true) != assigned_.end())
            post();
        else
            cancel();
    }
}

// ---------------------------------------------------------------- open and close

void Table::takeTableLock(OpenMode mode)
{
    // The lock goes by stored_, the resolved name, so open() must resolve the name first. The
    // holder stays open until close(), because row locks are taken through it as well.
    Connection &c = db_->connection();
    lockHolder_ = c.openLockHolder();
    if (!c.tryLock(lockHolder_, LockFile::tableByte(stored_), mode == OpenMode::Exclusive)) {
        // A refused lock leaves no holder behind, and open() has not changed the state yet, so the
        // table simply stays closed.
        c.closeLockHolder(lockHolder_);
        lockHolder_ = -1;
        throw DbError(
            ErrorCategory::TableBusy,
            mode == OpenMode::Exclusive
                ? QStringLiteral("Table %1 is open in another program: exclusive access refused").arg(stored_)
                : QStringLiteral("Table %1 is open exclusively in another program").arg(stored_),
            EAGAIN);
    }
}

// Fills two lists that run parallel to def_.fields: quoted_ for reading and written_ for storing.
// They differ on PostgreSQL alone, where an auto-increment field is read under its own name but
// written through rowid.
void Table::setDefinition(TableDef def)
{
    def_ = std::move(def);
    quoted_.clear();
    written_.clear();
    const bool pg = postgres();
    for (const FieldDef &f : def_.fields) {
        quoted_ << quoteId(f.name);
        written_ << (pg && f.type == FieldType::AutoInc ? QStringLiteral("rowid") : quoteId(f.name));
    }
}

void Table::open(OpenMode mode)
{
    // A table that is already open keeps the mode it has, even if the call asks for another one.
    if (isOpen())
        return;
    if (!db_)
        throw DbError(ErrorCategory::NotFound, QStringLiteral("Table %1 has no database").arg(name_));
    stored_ = db_->resolveTable(name_);
    db_->checkAccess(stored_);
    setDefinition(db_->tableDef(stored_));
    // setIndex() takes a name unchecked while the table is closed; the check happens here, once
    // the definition is known and before a lock is taken.
    if (!index_.isEmpty() && !currentIndex())
        throw DbError(ErrorCategory::NotFound,
                      QStringLiteral("Index %1 not found in %2").arg(index_, stored_));
    takeTableLock(mode);
    mode_ = mode;
    // The state changes before the rows are read, because reloadRows() wakes the detail tables,
    // and they show no rows for a master that is still inactive.
    state_ = State::Browse;
    try {
        pos_ = 0;
        reloadRows(0); // lands on the first row
        bof_ = true;
        eof_ = rows_.empty();
    } catch (...) {
        // A failed first read is undone completely, the table lock included, so that open() can be
        // tried again.
        state_ = State::Inactive;
        db_->connection().closeLockHolder(lockHolder_);
        lockHolder_ = -1;
        rows_.clear();
        throw;
    }
    tell(Change::Rows);
    notifyScroll();
}

// Unposted changes are dropped here without a post and without the cancel handlers. Callers that
// want them stored must post first.
void Table::close()
{
    if (state_ == State::Inactive)
        return;
    if (state_ == State::Edit || state_ == State::Insert) {
        releaseRowLock();
        state_ = State::Browse;
    }
    // The row lock must go before its holder does, since unlocking needs the holder.
    releaseRowLock();
    db_->connection().closeLockHolder(lockHolder_);
    lockHolder_ = -1;
    state_ = State::Inactive;
    rows_.clear();
    current_.clear();
    buffer_.clear();
    assigned_.clear();
    pos_ = -1;
    eof_ = bof_ = true;
    mode_ = OpenMode::Shared;
    // The state is inactive by now, so open details that are browsing reload with a false
    // condition and become empty.
    notifyDetails();
    tell(Change::Rows);
}

// ---------------------------------------------------------------- cursor

const IndexDef *Table::currentIndex() const
{
    // Null stands both for the primary order and for a name the definition does not have. open()
    // and setIndex() tell the two apart by looking at index_ as well.
    if (index_.isEmpty())
        return nullptr;
    for (const IndexDef &ix : def_.indexes) {
        if (ix.name.compare(index_, Qt::CaseInsensitive) == 0)
            return &ix;
    }
    return nullptr;
}

// With no index chosen, the primary key gives the order. A table without one yields an empty list,
// which the callers take as plain row id order.
QStringList Table::indexFields() const
{
    if (index_.isEmpty())
        return def_.primaryKey;
    const IndexDef *ix = currentIndex();
    return ix ? ix->fields : QStringList();
}

bool Table::postgres() const
{
    return db_ && db_->isPostgres();
}

// Gives the expression by which an index field is sorted. The order clause, range bounds and
// findNearest() share it, because a comparison under other rules than the sort would cut the list
// in the wrong place. On SQLite the collation is attached to the column; on PostgreSQL text fields
// alone are wrapped.
QString Table::indexColumn(const QString &field, const QString &qualifier) const
{
    const IndexDef *ix = currentIndex();
    const QString c = qualifier + quoteId(field);
    if (!ix || !ix->caseInsensitive)
        return c;
    if (!postgres())
        return c + QStringLiteral(" COLLATE RU");
    const FieldDef *f = def_.field(field);
    return f && isTextType(f->type) ? db_->connection().ruOrdered(c) : c;
}

// The counterpart of indexColumn() for the parameter side. PostgreSQL needs the same wrapping on
// both sides, whereas in SQLite the collation named on the column already governs the comparison.
QString Table::indexValue(const QString &field, const QString &param) const
{
    const IndexDef *ix = currentIndex();
    const FieldDef *f = def_.field(field);
    if (postgres() && ix && ix->caseInsensitive && f && isTextType(f->type))
        return db_->connection().ruOrdered(param);
    return param;
}

QString Table::orderClause() const
{
    const QStringList fields = indexFields();
    const IndexDef *ix = currentIndex();
    QStringList parts;
    const Connection &c = db_->connection();
    for (const QString &f : fields)
        parts << c.orderTerm(indexColumn(f), ix && ix->descending);
    // The row id breaks ties, so rows with equal keys have one fixed order. It ascends even on a
    // descending index: keys 5, 5, 7 in rows 1, 2, 3 are listed as 3, 1, 2. placeOfNewRow() relies
    // on exactly this order.
    parts << QStringLiteral("rowid");
    return QStringLiteral(" ORDER BY ") + parts.join(QStringLiteral(", "));
}

// Builds the condition that decides which rows belong to the list and adds its values to params.
// Generated names carry their own prefixes (_rs, _re, _m here; _l, _k, _n in the searches), so
// they do not collide with one another.
QString Table::whereClause(QVariantMap &params) const
{
    QStringList conds;
    if (!filter_.isEmpty()) {
        // The parentheses keep an OR inside the filter from breaking up the conditions joined to
        // it with AND.
        conds << QLatin1Char('(') + filter_ + QLatin1Char(')');
        for (auto it = filterParams_.constBegin(); it != filterParams_.constEnd(); ++it)
            params.insert(it.key(), it.value());
    }
    if (hasRange_) {
        const QStringList fields = indexFields();
        const IndexDef *ix = currentIndex();
        const bool desc = ix && ix->descending;
        // Compares the leading index fields as one row value, so the first field that differs
        // decides. On an ascending index over X and Y, the start values 4 and 7 give (X, Y) >= (4,
        // 7): X=4 with Y=9 is in, X=4 with Y=6 is out, and X=5 is in whatever Y holds.
        auto bound = [&](const QVariantList &values, const QString &tag, const char *op) {
            QStringList lhs, rhs;
            for (int i = 0; i < values.size() && i < fields.size(); ++i) {
                const FieldDef *f = def_.field(fields.at(i));
                const QVariant v = toStorage(*f, values.at(i));
                if (v.isNull())
                    break; // a blank bound leaves that field and the ones after it open
                const QString name = QStringLiteral("_%1%2").arg(tag).arg(i);
                lhs << indexColumn(f->name);
                rhs << indexValue(f->name, QLatin1Char(':') + name);
                params.insert(name, v);
            }
            if (!lhs.isEmpty())
                conds << QStringLiteral("(%1) %2 (%3)")
                             .arg(lhs.join(QStringLiteral(", ")), QLatin1String(op),
                                  rhs.join(QStringLiteral(", ")));
        };
        // Start means the first row in list order. A descending list begins with the highest key,
        // so both operators turn round.
        bound(rangeStart_, QStringLiteral("rs"), desc ? "<=" : ">=");
        bound(rangeEnd_, QStringLiteral("re"), desc ? ">=" : "<=");
    }
    if (master_ && masterAttached_) {
        // A detail has nothing to show while its master is closed or empty, so the condition is
        // made false instead of being left out, which would list the whole table.
        if (!master_->isOpen() || master_->rows_.empty() || master_->pos_ < 0) {
            conds << (postgres() ? QStringLiteral("false") : QStringLiteral("0"));
        } else {
            for (int i = 0; i < detailFields_.size(); ++i) {
                const FieldDef *f = def_.field(detailFields_.at(i));
                if (!f)
                    throw DbError(ErrorCategory::NotFound,
                                  QStringLiteral("Field %1 not found").arg(detailFields_.at(i)));
                // value() reads the master's edit buffer while the master is in edit or insert, so
                // the link follows the values the master shows at that moment.
                const QVariant v = toStorage(*f, master_->value(masterFields_.at(i)));
                // An equals comparison with NULL is never true in SQL, so a blank master field
                // needs IS NULL to find the blank details.
                if (v.isNull()) {
                    conds << quoteId(f->name) + QStringLiteral(" IS NULL");
                } else {
                    const QString name = QStringLiteral("_m%1").arg(i);
                    conds << quoteId(f->name) + QStringLiteral(" = :") + name;
                    params.insert(name, v);
                }
            }
        }
    }
    return conds.join(QStringLiteral(" AND "));
}

// Tells without a query whether a new row goes last. It needs the unrestricted list, an id above
// the last one listed, and an order led by the row id or an ascending auto-increment field. With
// rows 3, 7, 9, id 10 qualifies; id 8 does not and is left to placeOfNewRow().
bool Table::appendsAtTheEnd(qint64 newRowId) const
{
    if (!filter_.isEmpty() || hasRange_ || (master_ && masterAttached_))
        return false;
    if (!rows_.empty() && newRowId <= rows_.back())
        return false;
    const QStringList fields = indexFields();
    if (fields.isEmpty())
        return true; // row id order
    const FieldDef *first = def_.field(fields.first());
    const IndexDef *ix = currentIndex();
    return first && first->type == FieldType::AutoInc && !(ix && ix->descending);
}

// Finds the list position of a stored row by binary search, letting the database compare two rows
// per step. The result -1 means the place cannot be told this way, and writePost() then reads the
// whole list again.
int Table::placeOfNewRow(qint64 newRowId) const
{
    if (!filter_.isEmpty() || hasRange_ || (master_ && masterAttached_))
        return -1;
    // The row id is in the list already when another program deleted the row of that id after the
    // list was read, and SQLite gave the id again.
    if (std::find(rows_.begin(), rows_.end(), newRowId) != rows_.end())
        return -1;
    // "Row ?1 comes before row ?2" in the order of the list (the fields of the index, then the row
    // id), with the order's own rules: blanks first (last on a descending index), the index's
    // collation, values compared by their storage class.
    const QStringList fields = indexFields();
    const IndexDef *ix = currentIndex();
    const bool desc = ix && ix->descending;
    // The CASE walks the index fields in order, and the first field in which the two rows differ
    // gives the answer. The null-safe test treats two blanks as equal, so they pass on to the next
    // field and in the end to the row id.
    QString expr = fields.isEmpty() ? QString() : QStringLiteral("CASE");
    for (const QString &f : fields) {
        const QString a = indexColumn(f, QStringLiteral("p."));
        const QString b =
            postgres() ? indexColumn(f, QStringLiteral("n.")) : QStringLiteral("n.") + quoteId(f);
        const QString before = desc ? QStringLiteral("(%2 IS NULL OR (%1 IS NOT NULL AND %1 > %2))")
                                    : QStringLiteral("(%1 IS NULL OR (%2 IS NOT NULL AND %1 < %2))");
        expr += QStringLiteral(" WHEN %1 THEN ").arg(db_->connection().distinct(a, b)) + before.arg(a, b);
    }
    expr += fields.isEmpty() ? QStringLiteral("p.rowid < n.rowid")
                             : QStringLiteral(" ELSE p.rowid < n.rowid END");
    const QString sql = QStringLiteral("SELECT %1 FROM %2 AS p, %2 AS n WHERE p.rowid = ?1 AND n.rowid = ?2")
                            .arg(expr, quoteId(stored_));
    StatementPtr st = db_->connection().prepare(sql);
    size_t lo = 0;
    size_t hi = rows_.size();
    // Rows before lo precede the new row, and rows from hi on follow it. In a list of four where
    // the new row belongs after the second, mid 2 sets hi to 2, mid 1 sets lo to 2, and the answer
    // is 2.
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        st->reset();
        st->bind(1, rows_[mid]);
        st->bind(2, newRowId);
        // No result means one of the two rows is gone from the table, so the list is out of date
        // and the search cannot be trusted.
        if (!st->step())
            return -1;
        if (st->columnInt64(0) != 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return int(lo);
}

// Rebuilds the list and puts the cursor back on keepRowId. If that is 0 or no longer listed, the
// old position number is kept within the new bounds: position 5 in a list that shrank to three
// rows becomes 2. Callers that want the first row therefore follow up with moveTo(0).
void Table::reloadRows(qint64 keepRowId, const QVariantList *known)
{
    QVariantMap params;
    const QString where = whereClause(params);
    const QString sql =
        QStringLiteral("SELECT rowid FROM %1%2%3")
            .arg(quoteId(stored_), where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where,
                 orderClause());
    // The new list is collected apart from rows_, so a failing query leaves the old list and
    // cursor as they were. The inner block ends the statement before details and observers run.
    std::vector<qint64> rows;
    {
        StatementPtr st = db_->connection().prepare(sql);
        st->bindAll(params);
        while (st->step())
            rows.push_back(st->columnInt64(0));
    }
    const int oldPos = pos_;
    rows_ = std::move(rows);
    pos_ = -1;
    if (keepRowId != 0) {
        const auto it = std::find(rows_.begin(), rows_.end(), keepRowId);
        if (it != rows_.end())
            pos_ = int(it - rows_.begin());
    }
    if (pos_ < 0 && !rows_.empty())
        pos_ = std::clamp(oldPos, 0, int(rows_.size()) - 1);
    // A caller that has just written the row passes its values in known and saves a read. They are
    // used only if the cursor really landed on that row.
    if (known && pos_ >= 0 && rows_[size_t(pos_)] == keepRowId) {
        current_ = *known;
        notifyDetails();
    } else {
        loadCurrent(true);
    }
    // Taken after loading, since loadCurrent() may have dropped the last remaining ids. Callers
    // that move to an end set the flags again themselves.
    eof_ = bof_ = rows_.empty();
    tell(Change::Rows);
}

// Returns false when the row no longer exists and leaves out unchanged in that case. The columns
// come in the order of def_.fields, which is what lets the loop match types by number.
bool Table::readRow(qint64 rowId, QVariantList &out) const
{
    StatementPtr st =
        db_->connection().prepare(QStringLiteral("SELECT %1 FROM %2 WHERE rowid=?")
                                      .arg(quoted_.join(QStringLiteral(", ")), quoteId(stored_)));
    st->bind(1, rowId);
    if (!st->step())
        return false;
    out.clear();
    for (size_t i = 0; i < def_.fields.size(); ++i)
        out << fromStorage(def_.fields[i].type, st->column(int(i)));
    return true;
}

void Table::loadCurrent(bool forward)
{
    // A row another program deleted since the list was read is dropped from the list.
    for (;;) {
        if (rows_.empty()) {
            pos_ = -1;
            current_ = blankRow(def_.fields.size());
            break;
        }
        pos_ = std::clamp(pos_, 0, int(rows_.size()) - 1);
        if (readRow(rows_[size_t(pos_)], current_))
            break;
        // Once the id is erased, its successor sits at the same position, so a forward move stays
        // and a backward move steps down. With rows 4, 7, 9 and 7 gone, forward shows 9 and
        // backward shows 4. The loop ends because a failed read shortens the list by one.
        rows_.erase(rows_.begin() + pos_);
        if (!forward && pos_ > 0)
            --pos_;
    }
    notifyDetails();
}

void Table::notifyDetails()
{
    // Works on a copy, because a detail's reload can run handlers that link or unlink tables.
    const auto details = details_;
    for (Table *d : details)
        d->masterMoved();
}

void Table::notifyScroll()
{
    tell(Change::Scroll);
    if (afterScroll)
        afterScroll(*this);
}

void Table::tell(Change change)
{
    if (observers_.empty())
        return;
    const auto observers = observers_; // an observer may remove itself
    for (const auto &o : observers)
        o.second(*this, change);
}

// Returns the number that removeObserver() takes; numbers are not reused. Since tell() walks a
// copy, an observer added or removed during a round counts from the next round on.
int Table::addObserver(Observer observer)
{
    const int id = nextObserver_++;
    observers_.emplace_back(id, std::move(observer));
    return id;
}

void Table::removeObserver(int id)
{
    observers_.erase(
        std::remove_if(observers_.begin(), observers_.end(), [id](const auto &o) { return o.first == id; }),
        observers_.end());
}

QVariantList Table::rowAt(int pos) const
{
    if (!isOpen() || pos < 0 || pos >= int(rows_.size()))
        return {};
    // The row under the cursor comes from memory, with unposted changes during an edit. A row
    // being inserted has no place in the list yet, so this position goes on showing the stored
    // row. Other positions cost a query per call.
    if (pos == pos_)
        return (state_ == State::Edit) ? buffer_ : current_;
    QVariantList out;
    if (!readRow(rows_[size_t(pos)], out))
        return {};
    return out;
}

void Table::setRecNo(int pos)
{
    checkBrowseMode();
    // Compared after checkBrowseMode(), because a post can move the cursor and change the list.
    if (rows_.empty() || pos == pos_)
        return;
    moveTo(std::clamp(pos, 0, int(rows_.size()) - 1));
    bof_ = pos_ <= 0;
    eof_ = false;
    notifyScroll();
}

void Table::moveTo(int pos)
{
    pos_ = pos;
    loadCurrent(true);
}

// Gives 0 when there is no current row, which is also the value that tells reloadRows() to keep
// none.
qint64 Table::rowId() const
{
    return (pos_ >= 0 && pos_ < int(rows_.size())) ? rows_[size_t(pos_)] : 0;
}

void Table::first()
{
    checkBrowseMode();
    moveTo(0);
    bof_ = true;
    eof_ = rows_.empty();
    notifyScroll();
}

// Loads backwards, so if the last row has been deleted meanwhile, the one before it becomes
// current.
void Table::last()
{
    checkBrowseMode();
    pos_ = int(rows_.size()) - 1;
    loadCurrent(false);
    eof_ = true;
    bof_ = rows_.empty();
    notifyScroll();
}

void Table::next()
{
    checkBrowseMode();
    if (rows_.empty()) {
        eof_ = bof_ = true;
        return;
    }
    // Moving past the last row leaves the cursor on it and only raises the end flag, without a
    // scroll notice. A loop over the table tests that flag after next().
    if (pos_ >= int(rows_.size()) - 1) {
        eof_ = true;
        return;
    }
    const qint64 was = rowId();
    moveTo(pos_ + 1);
    // If the rows ahead turn out to be deleted, loading falls back to the row the move began on.
    // With rows 4, 7, 9, the cursor on 7 and 9 gone, the id is 7 again, and that counts as the
    // end.
    if (rows_.empty() || rowId() == was || pos_ < 0) {
        eof_ = true;
        return;
    }
    eof_ = bof_ = false;
    notifyScroll();
}

void Table::prior()
{
    checkBrowseMode();
    if (rows_.empty()) {
        eof_ = bof_ = true;
        return;
    }
    if (pos_ <= 0) {
        bof_ = true;
        return;
    }
    const qint64 was = rowId();
    pos_ -= 1;
    loadCurrent(false);
    // The mirror of next(): when the rows before have been deleted, the starting row slides to the
    // front, and the same id means the beginning was reached.
    if (rows_.empty() || rowId() == was) {
        bof_ = true;
        return;
    }
    eof_ = bof_ = false;
    notifyScroll();
}

bool Table::gotoRowId(qint64 id)
{
    checkBrowseMode();
    if (!positionOn(id))
        return false;
    notifyScroll();
    return true;
}

// Moves to a row by id and reads the list again once if the id is not in it. A row that the
// filter, range or master link excludes is still not found. Scroll notices are left to the
// callers.
bool Table::positionOn(qint64 id)
{
    auto it = std::find(rows_.begin(), rows_.end(), id);
    if (it == rows_.end()) {
        // Perhaps another program added it since the list was read.
        reloadRows(rowId());
        it = std::find(rows_.begin(), rows_.end(), id);
        if (it == rows_.end())
            return false;
    }
    moveTo(int(it - rows_.begin()));
    // The row may have been deleted after it was listed; loading then settles on a neighbour,
    // which must not pass for a hit.
    if (rowId() != id)
        return false;
    eof_ = bof_ = false;
    return true;
}

void Table::refresh()
{
    checkBrowseMode();
    reloadRows(rowId());
}

// Finds the first match in list order, counted from the top and not from the cursor, under the
// same restrictions as the list. The condition is joined with AND as it stands, so callers must
// not pass a bare OR in it.
std::optional<qint64> Table::firstMatch(const QString &condition, const QVariantMap &extra) const
{
    QVariantMap params;
    QString where = whereClause(params);
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        params.insert(it.key(), it.value());
    if (!condition.isEmpty())
        where = where.isEmpty() ? condition : where + QStringLiteral(" AND ") + condition;
    StatementPtr st = db_->connection().prepare(
        QStringLiteral("SELECT rowid FROM %1%2%3 LIMIT 1")
            .arg(quoteId(stored_), where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where,
                 orderClause()));
    st->bindAll(params);
    if (!st->step())
        return std::nullopt;
    // Row id 0 is a real row where the key is the row id (object 0 of the register).
    return st->columnInt64(0);
}

bool Table::locate(const QStringList &fields, const QVariantList &values, LocateOptions opts)
{
    checkBrowseMode();
    if (fields.size() != values.size() || fields.isEmpty())
        throw DbError(ErrorCategory::General, QStringLiteral("Locate needs one value per field"));
    QStringList conds;
    QVariantMap params;
    for (int i = 0; i < fields.size(); ++i) {
        const FieldDef *f = def_.field(fields.at(i));
        if (!f)
            throw DbError(ErrorCategory::NotFound,
                          QStringLiteral("Field %1 not found in %2").arg(fields.at(i), stored_));
        const QString col = quoteId(f->name);
        // Search text is taken as given, without the field's storage conversion, and an empty text
        // looks for blank fields.
        QVariant v = isTextType(f->type) ? QVariant(values.at(i).toString()) : toStorage(*f, values.at(i));
        if (isTextType(f->type) && v.toString().isEmpty())
            v = QVariant();
        if (v.isNull()) {
            conds << col + QStringLiteral(" IS NULL");
            continue;
        }
        const QString p = QStringLiteral("_l%1").arg(i);
        params.insert(p, v);
        if (isTextType(f->type)) {
            // A partial match compares as many leading characters as the search text has: looking
            // for "Iv" tests substr(column, 1, 2), so "Ivory" is found. Fields that are not text
            // ignore both options.
            QString lhs =
                opts.partialKey ? QStringLiteral("substr(%1, 1, %2)").arg(col).arg(v.toString().size()) : col;
            if (opts.caseInsensitive)
                conds << QStringLiteral("ru_fold(%1) = ru_fold(:%2)").arg(lhs, p);
            else
                conds << QStringLiteral("%1 = :%2").arg(lhs, p);
        } else {
            conds << QStringLiteral("%1 = :%2").arg(col, p);
        }
    }
    const std::optional<qint64> id = firstMatch(conds.join(QStringLiteral(" AND ")), params);
    if (!id || !positionOn(*id))
        return false;
    notifyScroll();
    return true;
}

// Looks for an exact match on the leading fields of the current index. Fewer values than fields
// are allowed: on an index over A and B, a single value matches on A alone. Blank values match
// blank fields here, whereas findNearest() stops at them.
bool Table::findKey(const QVariantList &values)
{
    checkBrowseMode();
    const QStringList fields = indexFields();
    if (fields.isEmpty() || values.isEmpty() || values.size() > fields.size())
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Table %1: the key does not fit the index").arg(stored_));
    const IndexDef *ix = currentIndex();
    QStringList conds;
    QVariantMap params;
    for (int i = 0; i < values.size(); ++i) {
        const FieldDef *f = def_.field(fields.at(i));
        const QVariant v = toStorage(*f, values.at(i));
        const QString col = quoteId(f->name);
        if (v.isNull()) {
            conds << col + QStringLiteral(" IS NULL");
            continue;
        }
        const QString p = QStringLiteral("_k%1").arg(i);
        params.insert(p, v);
        // On a case-insensitive index the key is matched with case folded on both sides.
        if (ix && ix->caseInsensitive && isTextType(f->type))
            conds << QStringLiteral("ru_fold(%1) = ru_fold(:%2)").arg(col, p);
        else
            conds << QStringLiteral("%1 = :%2").arg(col, p);
    }
    const std::optional<qint64> id = firstMatch(conds.join(QStringLiteral(" AND ")), params);
    if (!id || !positionOn(*id))
        return false;
    notifyScroll();
    return true;
}

// Goes to the first row at or after the key in list order. With keys 10, 20, 30, the value 15
// lands on 20, and 35 finds nothing and goes to the last row. On a descending index the list runs
// 30, 20, 10, and 25 lands on 20.
void Table::findNearest(const QVariantList &values)
{
    checkBrowseMode();
    const QStringList fields = indexFields();
    if (fields.isEmpty() || values.size() > fields.size())
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Table %1: the key does not fit the index").arg(stored_));
    const IndexDef *ix = currentIndex();
    QStringList lhs, rhs;
    QVariantMap params;
    for (int i = 0; i < values.size(); ++i) {
        const FieldDef *f = def_.field(fields.at(i));
        const QVariant v = toStorage(*f, values.at(i));
        // A blank value ends the key, so the fields after it play no part. If the first value is
        // blank, the search takes the top row of the list.
        if (v.isNull())
            break;
        const QString p = QStringLiteral("_n%1").arg(i);
        lhs << indexColumn(f->name);
        rhs << indexValue(f->name, QLatin1Char(':') + p);
        params.insert(p, v);
    }
    std::optional<qint64> id;
    if (lhs.isEmpty())
        id = firstMatch(QString(), {});
    else
        id = firstMatch(QStringLiteral("(%1) %2 (%3)")
                            .arg(lhs.join(QStringLiteral(", ")),
                                 ix && ix->descending ? QStringLiteral("<=") : QStringLiteral(">="),
                                 rhs.join(QStringLiteral(", "))),
                        params);
    if (!id || !positionOn(*id)) {
        // last() sends its own scroll notice, hence the early return.
        last();
        return;
    }
    notifyScroll();
}

// ---------------------------------------------------------------- index, range, filter, master

void Table::setIndex(const QString &indexName)
{
    QString name = indexName.trimmed();
    // The word "primary" selects the primary key order, which is kept as an empty index name.
    if (name.compare(QLatin1String("primary"), Qt::CaseInsensitive) == 0)
        name.clear();
    if (!isOpen()) {
        index_ = name;
        hasRange_ = false;
        return;
    }
    checkBrowseMode();
    // Kept so that an unknown name leaves the table on the index it had, matching the order of the
    // list in memory.
    const QString old = index_;
    index_ = name;
    if (!name.isEmpty()) {
        const IndexDef *ix = currentIndex();
        if (!ix) {
            index_ = old;
            throw DbError(ErrorCategory::NotFound,
                          QStringLiteral("Index %1 not found in %2").arg(name, stored_));
        }
        index_ = ix->name;
    }
    // Range values are matched to index fields by position, so they mean nothing on another index.
    hasRange_ = false;
    reloadRows(rowId());
}

// On a closed table the values are just stored, without a check of their number; whereClause()
// ignores those beyond the index's fields. On an open one the cursor goes to the first row of the
// range.
void Table::setRange(const QVariantList &start, const QVariantList &end)
{
    const QStringList fields = indexFields();
    if (isOpen() && (fields.isEmpty() || start.size() > fields.size() || end.size() > fields.size()))
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Table %1: the range does not fit the index").arg(stored_));
    rangeStart_ = start;
    rangeEnd_ = end;
    hasRange_ = true;
    if (!isOpen())
        return;
    checkBrowseMode();
    reloadRows(0);
    moveTo(0);
    bof_ = true;
    eof_ = rows_.empty();
}

// Goes back to the unrestricted list with the cursor on the same row, if there was one.
void Table::cancelRange()
{
    hasRange_ = false;
    rangeStart_.clear();
    rangeEnd_.clear();
    if (!isOpen())
        return;
    checkBrowseMode();
    reloadRows(rowId());
}

void Table::setFilter(const QString &condition, const QVariantMap &params)
{
    const QString oldFilter = filter_;
    const QVariantMap oldParams = filterParams_;
    filter_ = condition.trimmed();
    filterParams_.clear();
    // Names are kept without the leading colon, so callers may write a parameter either way.
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        filterParams_.insert(it.key().startsWith(QLatin1Char(':')) ? it.key().mid(1) : it.key(), it.value());
    if (!isOpen())
        return;
    checkBrowseMode();
    try {
        reloadRows(0);
    } catch (...) {
        // A faulty condition shows up when the query runs. The old filter is put back and the list
        // read again before the error goes on, so the table remains usable.
        filter_ = oldFilter;
        filterParams_ = oldParams;
        reloadRows(rowId());
        throw;
    }
    moveTo(0);
    bof_ = true;
    eof_ = rows_.empty();
}

void Table::clearFilter()
{
    // Without a filter the row list is what it would be after clearing it: no need to read it again.
    if (filter_.isEmpty() && filterParams_.isEmpty())
        return;
    filter_.clear();
    filterParams_.clear();
    if (!isOpen())
        return;
    checkBrowseMode();
    reloadRows(rowId());
}

// Field names pair up by position, master with detail. An earlier link is taken out first, because
// a detail has a single master. On a closed detail the link takes effect when open() reads the
// rows.
void Table::setMasterLink(Table *master, const QStringList &masterFields, const QStringList &detailFields)
{
    if (!master || master == this || masterFields.isEmpty() || masterFields.size() != detailFields.size())
        throw DbError(ErrorCategory::General, QStringLiteral("Invalid master link of %1").arg(name_));
    if (master_)
        std::erase(master_->details_, this);
    master_ = master;
    master_->details_.push_back(this);
    masterFields_ = masterFields;
    detailFields_ = detailFields;
    masterAttached_ = true;
    masterMoved();
}

// Suspends the link but keeps the master and the field lists, so attachMaster() can restore it.
// The detail then lists its rows regardless of the master, with the cursor staying on its row.
void Table::detachMaster()
{
    masterAttached_ = false;
    if (isOpen() && state_ == State::Browse) {
        reloadRows(rowId());
        notifyScroll();
    }
}

void Table::attachMaster()
{
    if (!master_)
        return;
    masterAttached_ = true;
    masterMoved();
}

void Table::masterMoved()
{
    // A detail in edit or insert is left alone: reloading would move the cursor away from the row
    // whose changes are still in the buffer.
    if (!isOpen() || !master_ || !masterAttached_ || state_ != State::Browse)
        return;
    // Loading the new row notifies this table's own details in turn, so a move of the top master
    // runs down the whole chain.
    reloadRows(0);
    moveTo(0);
    bof_ = true;
    eof_ = rows_.empty();
    notifyScroll();
}

// ---------------------------------------------------------------- fields

QVariant Table::value(const QString &field) const
{
    const int i = def_.fieldIndex(field);
    if (i < 0) {
        if (!isOpen())
            throw DbError(ErrorCategory::General, QStringLiteral("Table %1 is not open").arg(name_));
        throw DbError(ErrorCategory::NotFound,
                      QStringLiteral("Field %1 not found in %2").arg(field, stored_));
    }
    // During an edit or insert the unposted values are returned. After close() the definition is
    // still there but the row is empty, so a known field reads as null.
    const QVariantList &row = (state_ == State::Edit || state_ == State::Insert) ? buffer_ : current_;
    return i < row.size() ? row.at(i) : QVariant();
}

bool Table::isNull(const QString &field) const
{
    return value(field).isNull();
}

// Dates and times get a fixed format that does not depend on the user's locale.
QString Table::text(const QString &field) const
{
    const QVariant v = value(field);
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return isoDateTime(v.toDateTime());
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    default:
        return v.toString();
    }
}

int Table::integer(const QString &field) const
{
    return value(field).toInt();
}

bool Table::boolean(const QString &field) const
{
    return value(field).toBool();
}

double Table::number(const QString &field) const
{
    return value(field).toDouble();
}

QDateTime Table::dateTime(const QString &field) const
{
    const QVariant v = value(field);
    if (v.typeId() == QMetaType::QDate)
        return QDateTime(v.toDate(), QTime(0, 0));
    return v.toDateTime();
}

QDate Table::date(const QString &field) const
{
    return value(field).toDate();
}

QTime Table::time(const QString &field) const
{
    return value(field).toTime();
}

void Table::setValue(const QString &field, const QVariant &v)
{
    if (state_ != State::Edit && state_ != State::Insert)
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Table %1 is not in edit or insert mode").arg(name_));
    const int i = def_.fieldIndex(field);
    if (i < 0)
        throw DbError(ErrorCategory::NotFound,
                      QStringLiteral("Field %1 not found in %2").arg(field, stored_));
    const FieldDef &f = def_.fields[size_t(i)];
    // An auto-increment number may be given to a new row, but on an existing row it can be changed
    // only if the table allows it.
    if (f.type == FieldType::AutoInc && state_ == State::Edit && !autoIncEditable_)
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Field %1 of %2 is read-only").arg(f.name, stored_));
    // The value passes through its storage form and back, so the buffer holds what a later read
    // from the database would give.
    buffer_[i] = fromStorage(f.type, toStorage(f, v));
    // Marks the field as set even when the value is the old one, so it will be written and
    // checkBrowseMode() will post the row.
    assigned_[size_t(i)] = true;
    tell(Change::Field);
}

// ---------------------------------------------------------------- editing

void Table::releaseRowLock()
{
    // lockedRow_ returns to 0 after the unlock, so paths that overlap, as in close(), do not
    // unlock twice.
    if (lockedRow_ != 0) {
        db_->connection().unlock(lockHolder_, LockFile::rowByte(stored_, lockedRow_));
        lockedRow_ = 0;
    }
}

void Table::edit()
{
    ensureOpen();
    if (state_ == State::Edit || state_ == State::Insert)
        return;
    // With no row to edit, the call starts a new one instead, and the insert handlers run in place
    // of the edit handlers.
    if (rows_.empty()) {
        append();
        return;
    }
    if (beforeEdit)
        beforeEdit(*this);
    // The row is locked first and read afterwards. In the opposite order another program could
    // change it between the two steps, and the edit would start from old values.
    const qint64 id = rowId();
    if (!db_->connection().tryLock(lockHolder_, LockFile::rowByte(stored_, id), true))
        throw DbError(ErrorCategory::RecordLocked,
                      QStringLiteral("Record locked by another user (table %1)").arg(stored_), EAGAIN);
    lockedRow_ = id;
    QVariantList fresh;
    bool found = false;
    try {
        found = readRow(id, fresh);
    } catch (...) {
        releaseRowLock();
        throw;
    }
    if (!found) {
        // The row is gone, so its lock has no use, and the list is read again to drop it before
        // the error is raised.
        releaseRowLock();
        reloadRows(0);
        throw DbError(ErrorCategory::NotFound,
                      QStringLiteral("Record was deleted by another user (table %1)").arg(stored_));
    }
    current_ = fresh;
    buffer_ = fresh;
    assigned_.assign(def_.fields.size(), false);
    state_ = State::Edit;
    tell(Change::State);
    if (afterEdit)
        afterEdit(*this);
}

// Starts a blank row in the buffer; rows_ and the cursor stay as they are until the post. Fields
// that nobody sets are left out of the INSERT and take the database defaults.
void Table::append()
{
    checkBrowseMode();
    if (beforeInsert)
        beforeInsert(*this);
    buffer_ = blankRow(def_.fields.size());
    assigned_.assign(def_.fields.size(), false);
    // setValue() refuses to work outside edit and insert, so the state must change before the link
    // fields and onNewRecord fill the row.
    state_ = State::Insert;
    try {
        if (master_ && masterAttached_ && master_->isOpen() && !master_->rows_.empty()) {
            for (int i = 0; i < detailFields_.size(); ++i)
                setValue(detailFields_.at(i), master_->value(masterFields_.at(i)));
        }
        if (onNewRecord)
            onNewRecord(*this);
    } catch (...) {
        state_ = State::Browse;
        buffer_.clear();
        assigned_.clear();
        throw;
    }
    tell(Change::State);
    if (afterInsert)
        afterInsert(*this);
}

void Table::post()
{
    if (state_ != State::Edit && state_ != State::Insert)
        return;
    // Runs outside the try block, so an exception from this handler does not reach onPostError.
    if (beforePost)
        beforePost(*this);
    try {
        writePost();
    } catch (...) {
        // The row stays in edit or insert; the handler may put its own error in place of this one.
        if (onPostError)
            onPostError(*this);
        throw;
    }
    if (afterPost)
        afterPost(*this);
}

void Table::writePost()
{
    // cols and which run in parallel: the column to write and the number of the field whose value
    // goes with it. Unassigned fields stay out of the statement, so an update does not touch them.
    QStringList cols;
    std::vector<int> which;
    for (size_t i = 0; i < def_.fields.size(); ++i) {
        if (assigned_[i]) {
            cols << written_.at(qsizetype(i));
            which.push_back(int(i));
        }
    }
    // RETURNING gives the row as stored, so no second read is needed after the write.
    const QString returning = QStringLiteral(" RETURNING rowid, ") + quoted_.join(QStringLiteral(", "));
    // Column 0 is the row id, so field i is found in column i + 1. Without a returned row the
    // result is false and id and values keep what they had.
    auto readReturned = [&](Statement &st, qint64 &id, QVariantList &values) {
        if (!st.step())
            return false;
        id = st.columnInt64(0);
        values.clear();
        for (size_t i = 0; i < def_.fields.size(); ++i)
            values << fromStorage(def_.fields[i].type, st.column(int(i) + 1));
        // Stepping to the end completes the statement; outside a transaction SQLite commits the
        // write only then.
        while (st.step()) {
        }
        return true;
    };
    if (state_ == State::Edit) {
        qint64 id = lockedRow_ ? lockedRow_ : rowId();
        QVariantList values;
        bool haveValues = false;
        if (!which.empty()) {
            QStringList sets;
            for (const QString &c : cols)
                sets << c + QStringLiteral(" = ?");
            StatementPtr st = db_->connection().prepare(
                QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?%3")
                    .arg(quoteId(stored_), sets.join(QStringLiteral(", ")), returning));
            // Parameters are numbered in the order of which, with the row id last: for two changed
            // fields, 1 and 2 are the values and 3 is the id.
            int k = 1;
            for (int i : which)
                st->bind(k++, toStorage(def_.fields[size_t(i)], buffer_.at(i)));
            st->bind(k, id);
            // An update that returns no row matched none, which means the row disappeared.
            if (!readReturned(*st, id, values))
                throw DbError(ErrorCategory::NotFound,
                              QStringLiteral("Record was deleted by another user (table %1)").arg(stored_));
            haveValues = true;
        }
        // The order needs a new list only when a field it depends on changed.
        bool reorder = !filter_.isEmpty();
        // Index fields cover the range as well, and link fields decide whether the row still
        // belongs to the master. A filter forces a new list whatever was changed, since its text
        // is not examined for field names.
        const QStringList orderFields = indexFields() + (masterAttached_ ? detailFields_ : QStringList());
        for (int i : which)
            reorder = reorder || orderFields.contains(def_.fields[size_t(i)].name, Qt::CaseInsensitive);
        releaseRowLock();
        // From here value() reads current_ instead of the buffer, which the detail tables depend
        // on when they are notified below.
        state_ = State::Browse;
        buffer_.clear();
        assigned_.clear();
        if (reorder) {
            reloadRows(id, haveValues ? &values : nullptr);
        } else if (haveValues) {
            current_ = values;
            notifyDetails();
        } else {
            loadCurrent(true);
        }
    } else {
        QString sql;
        // SQL does not accept an empty column list, so a row without assigned fields needs its own
        // form of INSERT.
        if (which.empty()) {
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteId(stored_));
        } else {
            QStringList marks;
            for (size_t i = 0; i < which.size(); ++i)
                marks << QStringLiteral("?");
            sql =
                QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                    .arg(quoteId(stored_), cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
        }
        StatementPtr st = db_->connection().prepare(sql + returning);
        int k = 1;
        for (int i : which)
            st->bind(k++, toStorage(def_.fields[size_t(i)], buffer_.at(i)));
        qint64 id = 0;
        QVariantList values;
        readReturned(*st, id, values);
        for (size_t i = 0; i < def_.fields.size(); ++i) {
            if (def_.fields[i].type != FieldType::AutoInc)
                continue;
            // An auto-increment field holds the row id, so the returned id is the number the new
            // row received.
            lastAutoInc_ = id;
            if (assigned_[i] && postgres())
                db_->pgRaiseRowIds(stored_, id); // a number given by the program
        }
        state_ = State::Browse;
        buffer_.clear();
        assigned_.clear();
        // Journals grow at the end of their order; a row of another order (the unhandled events
        // by object) is put in its place. Neither reads the whole list again.
        int place = -1;
        if (appendsAtTheEnd(id)) {
            place = int(rows_.size());
        } else {
            try {
                place = placeOfNewRow(id);
            } catch (const DbError &) {
                place = -1; // the row is stored: the list is read again instead of failing the post
            }
        }
        if (place >= 0) {
            // The new id goes straight into the list and the returned values become the current
            // row, so the usual insert needs no further read of the table.
            rows_.insert(rows_.begin() + place, id);
            pos_ = place;
            current_ = values;
            eof_ = bof_ = false;
            notifyDetails();
        } else {
            reloadRows(id, &values);
        }
    }
    tell(Change::Rows);
    tell(Change::State);
}

// An exception from beforeCancel keeps the row in edit or insert. Afterwards the row at the cursor
// is read from the database again; for an insert that is the row the cursor stood on before.
void Table::cancel()
{
    if (state_ != State::Edit && state_ != State::Insert)
        return;
    if (beforeCancel)
        beforeCancel(*this);
    releaseRowLock();
    state_ = State::Browse;
    buffer_.clear();
    assigned_.clear();
    loadCurrent(true);
    tell(Change::State);
    if (afterCancel)
        afterCancel(*this);
}

void Table::remove()
{
    ensureOpen();
    // A row that was never stored has nothing to delete, so cancelling it is enough.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (rows_.empty())
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Table %1 is empty: nothing to delete").arg(stored_));
    // An edit already holds the lock on its row, so remove() uses that one and takes a lock itself
    // only while browsing.
    const bool ownLock = state_ != State::Edit;
    const qint64 id = ownLock ? rowId() : lockedRow_;
    if (ownLock) {
        if (!db_->connection().tryLock(lockHolder_, LockFile::rowByte(stored_, id), true))
            throw DbError(ErrorCategory::RecordLocked,
                          QStringLiteral("Record locked by another user (table %1)").arg(stored_), EAGAIN);
        lockedRow_ = id;
    }
    try {
        if (beforeDelete)
            beforeDelete(*this);
        db_->connection().exec(QStringLiteral("DELETE FROM %1 WHERE rowid = :id").arg(quoteId(stored_)),
                               {{QStringLiteral("id"), id}});
    } catch (...) {
        // After a failure just the lock taken here is given back. A row that was being edited
        // keeps its lock, its buffer and its state.
        if (ownLock)
            releaseRowLock();
        throw;
    }
    releaseRowLock();
    state_ = State::Browse;
    buffer_.clear();
    assigned_.clear();
    // Searched by id and not by pos_, because the beforeDelete handler may have changed the list.
    const auto it = std::find(rows_.begin(), rows_.end(), id);
    if (it != rows_.end())
        rows_.erase(it);
    // The following row takes the freed position: deleting 7 from 4, 7, 9 leaves the cursor on 9,
    // and deleting 9 leaves it on 7.
    loadCurrent(true);
    // The flags are raised if the table became empty and otherwise keep their values, so a loop
    // that deletes rows can go on testing them.
    eof_ = rows_.empty() || eof_;
    bof_ = rows_.empty() || bof_;
    tell(Change::Rows);
    tell(Change::State);
    if (afterDelete)
        afterDelete(*this);
}

// ---------------------------------------------------------------- whole table

void Table::withExclusive(const std::function<void()> &work)
{
    // An open table must already be exclusive; the lock is not upgraded here. The work may rebuild
    // the table, so the definition and the row list are read again afterwards.
    if (isOpen()) {
        if (!exclusive())
            throw DbError(ErrorCategory::TableBusy,
                          QStringLiteral("Table %1 must be opened exclusively").arg(stored_));
        checkBrowseMode();
        work();
        setDefinition(db_->tableDef(stored_));
        reloadRows(rowId());
        return;
    }
    // A closed table is opened just for the work and closed again on success and on failure, so
    // the exclusive lock is not left behind.
    open(OpenMode::Exclusive);
    try {
        work();
    } catch (...) {
        close();
        throw;
    }
    close();
}

void Table::emptyTable()
{
    withExclusive([this] { db_->connection().exec(QStringLiteral("DELETE FROM %1").arg(quoteId(stored_))); });
}

void Table::pack()
{
    // The table is rewritten compactly with every row id kept; a whole-file VACUUM could renumber
    // the rows of other tables that other programs have open.
    withExclusive([this] {
        if (postgres())
            return; // the server keeps the table compact itself (autovacuum); row ids stay as they are
        const TableDef def = db_->tableDef(stored_);
        // Maps the lower-case name of a field to its own column, and the same definition is passed
        // as old and new, so the rebuild changes neither the fields nor their values.
        QMap<QString, QString> expr;
        for (const FieldDef &f : def.fields)
            expr.insert(f.name.toLower(), quoteId(f.name));
        db_->rebuildTable(def, def, expr);
    });
}

void Table::rebuildIndexes()
{
    withExclusive([this] {
        // SQLite rebuilds the indexes of a table when REINDEX is given its name; PostgreSQL wants
        // the word TABLE before it.
        const QString sql = postgres() ? QStringLiteral("REINDEX TABLE %1") : QStringLiteral("REINDEX %1");
        db_->connection().exec(sql.arg(quoteId(stored_)));
    });
}

// ---------------------------------------------------------------- batch move

int batchMove(Table &source, Table &dest, BatchMode mode, bool ignoreKeyViolations)
{
    // Pending edits on both sides are settled first, so that the source rows are copied with their
    // latest values.
    source.checkBrowseMode();
    dest.checkBrowseMode();
    QStringList cols;
    std::vector<std::pair<int, int>> map; // dest field, source field
    for (size_t j = 0; j < dest.def_.fields.size(); ++j) {
        const FieldDef &f = dest.def_.fields[j];
        if (f.type == FieldType::AutoInc && mode == BatchMode::Append)
            continue; // appended rows take new numbers
        // Fields are matched by name. A destination field the source lacks is left out of the
        // INSERT and takes its default.
        const int s = source.def_.fieldIndex(f.name);
        if (s < 0)
            continue;
        cols << dest.written_.at(qsizetype(j));
        map.emplace_back(int(j), s);
    }
    Database &ddb = *dest.db_;
    int written = 0;
    // The delete and the inserts share one transaction that is committed after the last row, so a
    // copy does not commit an emptied table on its own.
    Transaction tx(ddb);
    if (mode == BatchMode::Copy)
        ddb.connection().exec(QStringLiteral("DELETE FROM %1").arg(quoteId(dest.stored_)));
    QString sql;
    if (cols.isEmpty()) {
        sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteId(dest.stored_));
    } else {
        QStringList marks;
        for (int i = 0; i < cols.size(); ++i)
            marks << QStringLiteral("?");
        sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(quoteId(dest.stored_), cols.join(QStringLiteral(", ")),
                       marks.join(QStringLiteral(", ")));
    }
    StatementPtr ins = ddb.connection().prepare(sql, false);
    // The source's own list is used, so its filter, range and master link limit what is moved and
    // its order is the order of insertion. readRow() leaves the source's cursor where it is.
    const std::vector<qint64> rows = source.rows_;
    QVariantList values;
    for (qint64 id : rows) {
        // A row deleted since the source was listed is passed over and does not count as written.
        if (!source.readRow(id, values))
            continue;
        int k = 1;
        for (const auto &[j, s] : map)
            ins->bind(k++, toStorage(dest.def_.fields[size_t(j)], values.at(s)));
        try {
            ins->step();
            ++written;
        } catch (const DbError &e) {
            // The statement must be reset before new values can be bound, after a failure too. A
            // row skipped for its key is not counted.
            ins->reset();
            if (e.category() == ErrorCategory::KeyViolation && ignoreKeyViolations)
                continue;
            throw;
        }
        ins->reset();
    }
    // Copy keeps the numbers of the source, so the table's row id counter has to be raised to the
    // highest of them: for 3, 8 and 12 the call passes 12.
    if (ddb.isPostgres()) {
        for (size_t j = 0; j < dest.def_.fields.size(); ++j) {
            if (dest.def_.fields[j].type == FieldType::AutoInc && mode == BatchMode::Copy)
                ddb.connection().exec(
                    QStringLiteral("SELECT _engine_raise_rowid(:t, (SELECT max(rowid) FROM %1))")
                        .arg(quoteId(dest.stored_)),
                    {{QStringLiteral("t"), foldName(dest.stored_)}});
        }
    }
    tx.commit();
    // The inserts went past the destination's list, so it is read again, with the cursor kept on
    // its row if that still exists.
    dest.reloadRows(dest.rowId());
    return written;
}

// Meant for use while another exception is being handled: nothing is thrown from here, so the
// first error is not replaced.
void cancelRow(Table &table) noexcept
{
    try {
        if (table.isOpen() && table.state() != State::Browse)
            table.cancel();
    } catch (...) {
        // The data set could not even be cancelled: the error that led here is the one to report.
    }
}

// Adds a row in one call, with fill setting its values between append() and post(). If a step
// fails, the half-made row is cancelled and the original error goes on to the caller.
void appendRow(Table &table, const std::function<void(Table &)> &fill)
{
    try {
        table.append();
        fill(table);
        table.post();
    } catch (...) {
        cancelRow(table);
        throw;
    }
}

} // namespace db
