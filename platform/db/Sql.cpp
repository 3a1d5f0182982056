/*
 * Wraps SQLite statements in objects that prepare, bind, step and release them, and turns failures
 * into DbError with an engine category. A statement comes either straight from the connection or
 * from a cache, and its destructor finalizes it or hands it back accordingly. The execSql
 * functions drive the whole path: prepare, bind by name or position, step to the end, then count
 * changed rows. A cache serves one connection, because a hit returns the kept statement without
 * looking at the connection passed in. It must also outlive the statements taken from it.
 */
#include "platform/db/Sql.h"

#include "platform/db/Query.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <sqlite3.h>

namespace db
{

// Expects the extended code where there is one. A duplicate key can be recognised only by that:
// SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, the plain constraint code shared with
// NOT NULL and CHECK failures, which end as General.
ErrorCategory categoryOf(int code, const QString &message)
{
    switch (code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID:
        return ErrorCategory::KeyViolation;
    default:
        break;
    }
    // The low byte is the primary code, so extended variants fall under their family:
    // SQLITE_IOERR_READ, 266, becomes 10, SQLITE_IOERR.
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ErrorCategory::TableBusy;
    case SQLITE_CANTOPEN:
    case SQLITE_NOTFOUND:
        return ErrorCategory::NotFound;
    case SQLITE_IOERR:
    case SQLITE_FULL:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
        return ErrorCategory::Io;
    case SQLITE_ERROR:
        // SQLite reports a missing table or column with the generic SQLITE_ERROR, so only the
        // message text tells it from a syntax error.
        if (message.startsWith(QLatin1String("no such table")) ||
            message.startsWith(QLatin1String("no such column")))
            return ErrorCategory::NotFound;
        return ErrorCategory::General;
    default:
        return ErrorCategory::General;
    }
}

void throwSqlite(sqlite3 *db, int rc, const QString &context)
{
    int code = rc;
    QString msg;
    if (db) {
        code = sqlite3_extended_errcode(db);
        // The connection's extended code is used only if it belongs to the same primary code as
        // rc; otherwise it describes another call, and rc is kept.
        if ((code & 0xff) != (rc & 0xff))
            code = rc;
        msg = QString::fromUtf8(sqlite3_errmsg(db));
    }
    if (msg.isEmpty())
        msg = QString::fromUtf8(sqlite3_errstr(rc));
    const ErrorCategory cat = categoryOf(code, msg);
    QString text = msg;
    if (cat == ErrorCategory::KeyViolation)
        text = QStringLiteral("Key violation (%1)").arg(msg);
    if (!context.isEmpty())
        text = context + QStringLiteral(": ") + text;
    throw DbError(cat, text, code);
}

QVariant bindable(const QVariant &v)
{
    // Nulls leave before the switch, so a typed null, such as a null date, is stored as NULL and
    // not as an empty text.
    if (v.isNull() || !v.isValid())
        return QVariant();
    switch (v.typeId()) {
    case QMetaType::Bool:
        return qlonglong(v.toBool() ? 1 : 0);
    case QMetaType::QDateTime:
        return isoDateTime(v.toDateTime());
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    default:
        return v;
    }
}

QString quoteId(const QString &name)
{
    QString q = name;
    // A quote inside the name is doubled, so it cannot end the identifier early: a"b becomes
    // "a""b".
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Only the first statement of the text is prepared. When preparation fails the constructor throws
// and no destructor runs, but SQLite has then left the handle null, so nothing remains to be
// released.
Stmt::Stmt(sqlite3 *db, const QString &sql) : db_(db)
{
    const QByteArray u = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(db, u.constData(), int(u.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        throwSqlite(db, rc);
}

// The consumed length is in bytes of the UTF-8 text, not in characters, so the caller must advance
// through the same byte array.
Stmt::Stmt(sqlite3 *db, const QByteArray &utf8, int *consumed) : db_(db)
{
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &stmt_, &tail);
    if (rc != SQLITE_OK)
        throwSqlite(db, rc);
    *consumed = tail ? int(tail - utf8.constData()) : int(utf8.size());
}

// At least one place is needed: with capacity 0, give() would look for the oldest entry in an
// empty table.
StmtCache::StmtCache(int capacity) : capacity_(std::max(1, capacity)) {}

StmtCache::~StmtCache()
{
    clear();
}

void StmtCache::clear()
{
    for (const Entry &e : std::as_const(stmts_))
        sqlite3_finalize(e.stmt);
    stmts_.clear();
    // Statements in use are not in the table, so they are not finalized here; the new generation
    // makes give() finalize them on return.
    ++generation_;
}

// A plain text scan that does not parse SQL: a semicolon inside a string literal or before a
// trailing comment also gives false. That costs only the caching, since execSql then takes its
// uncached path.
bool StmtCache::cacheable(const QString &sql)
{
    const qsizetype semi = sql.indexOf(QLatin1Char(';'));
    if (semi < 0)
        return true;
    for (qsizetype i = semi + 1; i < sql.size(); ++i) {
        if (!sql.at(i).isSpace())
            return false;
    }
    return true;
}

sqlite3_stmt *StmtCache::take(sqlite3 *db, const QString &sql, quint64 &generation)
{
    generation = generation_;
    const auto it = stmts_.find(sql);
    if (it != stmts_.end()) {
        // The handle is copied before erase invalidates the iterator. With the entry gone, a
        // nested use of the same text cannot get this statement while it is being stepped.
        sqlite3_stmt *s = it->stmt;
        stmts_.erase(it);
        return s;
    }
    const QByteArray u = sql.toUtf8();
    sqlite3_stmt *s = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for a long time and reused.
    const int rc =
        sqlite3_prepare_v3(db, u.constData(), int(u.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK)
        throwSqlite(db, rc);
    return s;
}

void StmtCache::give(const QString &sql, sqlite3_stmt *stmt, quint64 generation)
{
    if (!stmt)
        return;
    // Resetting ends the statement's read but leaves its bindings, so those are cleared
    // separately; a parameter not bound in the next use is then NULL instead of an old value. The
    // result of the reset only repeats an error that step() has already thrown.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    // If two uses of one text overlapped, the first to come back takes the place and the other is
    // finalized here.
    if (generation != generation_ || stmts_.contains(sql)) {
        sqlite3_finalize(stmt);
        return;
    }
    // The scan covers at most the cache's capacity and runs only when it is full. Age counts from
    // the last return, as the clock is stamped on insertion.
    if (stmts_.size() >= capacity_) {
        auto oldest = stmts_.begin();
        for (auto it = stmts_.begin(); it != stmts_.end(); ++it) {
            if (it->lastUse < oldest->lastUse)
                oldest = it;
        }
        sqlite3_finalize(oldest->stmt);
        stmts_.erase(oldest);
    }
    stmts_.insert(sql, Entry{stmt, ++clock_});
}

Stmt::Stmt(StmtCache &cache, sqlite3 *db, const QString &sql) : db_(db), cache_(&cache), sql_(sql)
{
    stmt_ = cache.take(db, sql, generation_);
}

Stmt::~Stmt()
{
    if (stmt_ && cache_)
        cache_->give(sql_, stmt_, generation_);
    else if (stmt_)
        sqlite3_finalize(stmt_);
}

void Stmt::bind(int index, const QVariant &value)
{
    const QVariant v = bindable(value);
    int rc;
    if (!v.isValid() || v.isNull()) {
        rc = sqlite3_bind_null(stmt_, index);
    } else {
        switch (v.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Long:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar:
            rc = sqlite3_bind_int64(stmt_, index, v.toLongLong());
            break;
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            rc = sqlite3_bind_int64(stmt_, index, qint64(v.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            rc = sqlite3_bind_double(stmt_, index, v.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray b = v.toByteArray();
            // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the local array is gone before
            // the statement is stepped. The text case below relies on the same.
            rc = sqlite3_bind_blob(stmt_, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            break;
        }
        // Remaining types go in as text, including the dates and times that bindable() has already
        // made ISO strings.
        default: {
            const QByteArray t = v.toString().toUtf8();
            rc = sqlite3_bind_text(stmt_, index, t.constData(), int(t.size()), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    if (rc != SQLITE_OK)
        throwSqlite(db_, rc, QStringLiteral("Cannot bind parameter %1").arg(index));
}

void Stmt::bindAll(const QVariantMap &params)
{
    if (!stmt_)
        return;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
        const QString &key = it.key();
        bool digits = false;
        // A key of digits is a position, so "2" binds the second parameter; other keys are looked
        // up by name, with case.
        const int pos = key.toInt(&digits);
        int index = 0;
        if (digits) {
            index = pos;
        } else {
            const QString name = key.startsWith(QLatin1Char(':')) ? key : QLatin1Char(':') + key;
            index = sqlite3_bind_parameter_index(stmt_, name.toUtf8().constData());
        }
        // Names this statement does not use give index 0 and are passed over, so one parameter map
        // can serve a text of several statements. A parameter without an entry in the map stays
        // unbound, which SQLite reads as NULL.
        if (index > 0 && index <= sqlite3_bind_parameter_count(stmt_))
            bind(index, it.value());
    }
}

bool Stmt::step()
{
    if (!stmt_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The extended code is taken before the reset, which is itself a call on the connection. The
    // reset leaves the statement ready for another run, and throwSqlite does not return.
    const int code = sqlite3_extended_errcode(db_);
    sqlite3_reset(stmt_);
    throwSqlite(db_, code ? code : rc);
}

void Stmt::reset()
{
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

int Stmt::columnCount() const
{
    return stmt_ ? sqlite3_column_count(stmt_) : 0;
}

QString Stmt::columnName(int i) const
{
    return QString::fromUtf8(sqlite3_column_name(stmt_, i));
}

QString Stmt::declaredType(int i) const
{
    const char *d = sqlite3_column_decltype(stmt_, i);
    // SQLite knows a declaration only for a result that comes directly from a table column; an
    // expression such as COUNT(*) gives an empty string.
    return d ? QString::fromUtf8(d) : QString();
}

QVariant Stmt::column(int i) const
{
    // The type is that of the value in the current row, so one column can give different types
    // from row to row. Text and blobs are copied, because SQLite's pointers do not outlast the
    // next step or reset.
    switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(stmt_, i));
    case SQLITE_FLOAT:
        return sqlite3_column_double(stmt_, i);
    case SQLITE_TEXT:
        return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt_, i)),
                                 sqlite3_column_bytes(stmt_, i));
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt_, i)),
                          sqlite3_column_bytes(stmt_, i));
    default:
        return QVariant();
    }
}

int execSql(StmtCache &cache, sqlite3 *db, const QString &sql, const QVariantMap &params)
{
    if (!StmtCache::cacheable(sql))
        return execSql(db, sql, params);
    Stmt st(cache, db, sql);
    if (st.isEmpty())
        return 0;
    st.bindAll(params);
    while (st.step()) {
    }
    // sqlite3_changes keeps the count of the last changing statement, so after an update of 3 rows
    // a select would report 3 without this check.
    return sqlite3_stmt_readonly(st.get()) ? 0 : sqlite3_changes(db);
}

// Each statement is prepared only after the previous one has run, so it can use a table created
// earlier in the same text. If one fails, the exception skips the rest, and no transaction is
// opened here to group them.
int execSql(sqlite3 *db, const QString &sql, const QVariantMap &params)
{
    const QByteArray all = sql.toUtf8();
    int offset = 0;
    int changes = 0;
    while (offset < all.size()) {
        int used = 0;
        const QByteArray rest = all.mid(offset);
        Stmt st(db, rest, &used);
        // Without progress the loop would prepare the same text forever.
        if (used <= 0)
            break;
        offset += used;
        if (st.isEmpty())
            continue;
        st.bindAll(params);
        while (st.step()) {
        }
        if (!sqlite3_stmt_readonly(st.get()))
            changes += sqlite3_changes(db);
    }
    return changes;
}

} // namespace db
