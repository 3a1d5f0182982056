#pragma once
// A data set on one table: a cursor in index order over a range and a filter, with the edit
// states of the original table component. Every post and delete is committed before it returns.
#include "platform/db/Database.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace db
{

enum class OpenMode { Shared, Exclusive };
enum class State { Inactive, Browse, Edit, Insert };

struct LocateOptions {
    bool caseInsensitive = false;
    bool partialKey = false; // text fields match by prefix
};

class Table
{
public:
    using Hook = std::function<void(Table &)>;

    Table();
    Table(std::shared_ptr<Database> db, const QString &tableName);
    ~Table();
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    void setDatabase(std::shared_ptr<Database> db);
    std::shared_ptr<Database> database() const { return db_; }
    void setTableName(const QString &name);
    QString tableName() const { return name_; }

    void open(OpenMode mode = OpenMode::Shared);
    void close(); // cancels a pending edit, releases locks
    bool isOpen() const { return state_ != State::Inactive; }
    bool exclusive() const { return mode_ == OpenMode::Exclusive; }
    State state() const { return state_; }
    const TableDef &def() const { return def_; }

    // Navigation over the current index, range, filter and master link.
    void first();
    void last();
    void next();
    void prior();
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool isEmpty() const { return rows_.empty(); }
    int recordCount() const { return int(rows_.size()); }
    int recNo() const { return pos_; } // 0-based, -1 when empty
    qint64 rowId() const;              // the stored row of the cursor, 0 when none
    bool gotoRowId(qint64 rowId);
    // Re-reads the row list and the current row; keeps the cursor on the same row when it exists.
    void refresh();

    bool locate(const QStringList &fields, const QVariantList &values, LocateOptions opts = {});
    bool locate(const QString &field, const QVariant &value, LocateOptions opts = {})
    {
        return locate(QStringList{field}, QVariantList{value}, opts);
    }
    // Finds the first row whose leading fields of the current index equal `values`.
    bool findKey(const QVariantList &values);
    // Positions on the first row whose leading index fields are >= `values`.
    void findNearest(const QVariantList &values);

    // Index: a named secondary index, or "" for the primary key (natural order for a heap table).
    void setIndex(const QString &indexName);
    QString indexName() const { return index_; }
    QStringList indexFields() const;

    // Range over the leading fields of the current index (both ends included).
    void setRange(const QVariantList &start, const QVariantList &end);
    void cancelRange();
    // Filter: a SQL condition on the table's fields; values come only as bound parameters.
    void setFilter(const QString &condition, const QVariantMap &params = {});
    void clearFilter();

    // Master-detail: the detail shows the rows whose `detailFields` equal the master's
    // `masterFields` in its current row; the detail follows each move of the master.
    void setMasterLink(Table *master, const QStringList &masterFields, const QStringList &detailFields);
    void detachMaster(); // stops following, shows every row
    void attachMaster(); // follows again
    Table *master() const { return master_; }

    // Fields of the current row (of the edit buffer in Edit and Insert).
    QVariant value(const QString &field) const;
    bool isNull(const QString &field) const;
    QString text(const QString &field) const;
    int integer(const QString &field) const;
    bool boolean(const QString &field) const;
    double number(const QString &field) const;
    QDateTime dateTime(const QString &field) const;
    QDate date(const QString &field) const;
    QTime time(const QString &field) const;
    // Assignment in Edit or Insert: text cut to its declared size, blank text kept as NULL.
    void setValue(const QString &field, const QVariant &v);
    void clearValue(const QString &field) { setValue(field, QVariant()); }

    // Editing. edit() locks the row for this data set and re-reads it; another program's lock
    // fails at once with RecordLocked. post() writes only the assigned fields, commits, unlocks.
    void edit();
    void append();
    void insert() { append(); }
    void post();
    void cancel();
    void remove(); // deletes the current row (locks it first)
    // The auto-increment value of the row posted last by this data set.
    qint64 lastAutoIncrement() const { return lastAutoInc_; }

    // Whole-table operations (Exclusive open needed for empty, pack and index rebuild).
    void emptyTable();
    void pack();
    void rebuildIndexes();

    // Rows by position in the current order, read without moving the cursor (grids). The row in
    // edit shows its edit buffer. An empty list when `pos` is outside the rows or the row is gone.
    QVariantList rowAt(int pos) const;
    // Moves the cursor to the row at `pos` (0-based), as a scroll.
    void setRecNo(int pos);

    // Observers (grids, data-aware controls): told after every change of the rows, the cursor,
    // the state or a field of the edit buffer. Any number may listen besides the hooks.
    enum class Change { Rows, Scroll, State, Field };
    using Observer = std::function<void(Table &, Change)>;
    int addObserver(Observer observer);
    void removeObserver(int id);

    // An auto-increment field is read-only in edit unless this is set (a register that renumbers its
    // rows on purpose).
    void setAutoIncEditable(bool on) { autoIncEditable_ = on; }

    // Hooks. A before-hook refuses by calling abort() (or throwing DbError).
    Hook beforeEdit, afterEdit, beforeInsert, afterInsert, onNewRecord, beforePost, afterPost, beforeCancel,
        afterCancel, beforeDelete, afterDelete, afterScroll;
    // Called when the write of a post fails, inside the handler of the failure (std::current_exception()
    // gives it); the error goes on to the caller unless the hook throws another in its place.
    Hook onPostError;
    [[noreturn]] static void abort(const QString &why = QString());

private:
    friend int batchMove(Table &source, Table &dest, BatchMode mode, bool ignoreKeyViolations);

    void writePost();
    void checkBrowseMode(); // posts assigned changes, else cancels, as before every move
    bool readRow(qint64 rowId, QVariantList &out) const;
    void loadCurrent(bool forward);
    const IndexDef *currentIndex() const;
    // "f" (with `qualifier`, "p.") in the index's order: the RU order of a case-insensitive index.
    QString indexColumn(const QString &field, const QString &qualifier = QString()) const;
    // A bound value compared with indexColumn(field).
    QString indexValue(const QString &field, const QString &param) const;
    bool postgres() const;
    std::optional<qint64> firstMatch(const QString &condition, const QVariantMap &params) const;
    bool positionOn(qint64 rowId);
    void notifyDetails();
    void notifyScroll();
    void withExclusive(const std::function<void()> &work);
    void ensureOpen() const;
    void ensureBrowse() const;
    void reloadRows(qint64 keepRowId, const QVariantList *known = nullptr);
    bool appendsAtTheEnd(qint64 newRowId) const;
    // The place of a newly stored row in the list, found by a binary search over the list with one
    // point read per step; -1 when the list must be read again instead (a filter, range or master
    // link decides which rows belong, or a row of the list is gone).
    int placeOfNewRow(qint64 newRowId) const;
    void moveTo(int pos);
    QString orderClause() const;
    QString whereClause(QVariantMap &params) const;
    void masterMoved();
    void releaseRowLock();
    void takeTableLock(OpenMode mode);
    void tell(Change change);

    std::shared_ptr<Database> db_;
    QString name_;   // as given
    QString stored_; // as stored
    TableDef def_;
    QStringList quoted_;  // the fields' names quoted for SQL text, in the order of def_
    QStringList written_; // the columns written for them (an auto-increment field on PostgreSQL: rowid)
    void setDefinition(TableDef def);
    OpenMode mode_ = OpenMode::Shared;
    State state_ = State::Inactive;
    QString index_;
    QVariantList rangeStart_, rangeEnd_;
    bool hasRange_ = false;
    QString filter_;
    QVariantMap filterParams_;
    Table *master_ = nullptr;
    QStringList masterFields_, detailFields_;
    bool masterAttached_ = false;
    std::vector<Table *> details_;

    std::vector<qint64> rows_;
    int pos_ = -1;
    bool eof_ = true, bof_ = true;
    QVariantList current_; // values of the current row
    QVariantList buffer_;  // edit buffer
    std::vector<bool> assigned_;
    qint64 lockedRow_ = 0;
    qint64 lastAutoInc_ = 0;
    int lockHolder_ = -1; // this data set's own lock holder on the connection
    std::vector<std::pair<int, Observer>> observers_;
    int nextObserver_ = 1;
    bool autoIncEditable_ = false;
};

// Appends one row of `table`: `fill` assigns its values, then the row is posted (committed). When
// `fill` or the post throws, the pending row is cancelled, so no half row and no row lock remain, and
// the error goes on to the caller.
void appendRow(Table &table, const std::function<void(Table &)> &fill);
// Cancels a pending edit or append, if there is one; never throws (for failure paths).
void cancelRow(Table &table) noexcept;

// Cancels a pending edit or append of `table` when the scope is left before the row was posted or
// cancelled (an exception, an early return), so no row lock outlives the step that took it.
class EditGuard
{
public:
    explicit EditGuard(Table &table) : table_(table) {}
    ~EditGuard() { cancelRow(table_); }
    EditGuard(const EditGuard &) = delete;
    EditGuard &operator=(const EditGuard &) = delete;

private:
    Table &table_;
};

} // namespace db
