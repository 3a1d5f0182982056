#pragma once
// Thin RAII layer over the SQLite C API used inside the engine.
#include "platform/db/Error.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantMap>

struct sqlite3;
struct sqlite3_stmt;

namespace db
{

// Throws the DbError for a SQLite result code, with the connection's message.
[[noreturn]] void throwSqlite(sqlite3 *db, int rc, const QString &context = QString());
ErrorCategory categoryOf(int extendedCode, const QString &message);

// A value as SQLite stores it: times become ISO text, booleans 0/1.
QVariant bindable(const QVariant &v);

// Quotes an identifier for SQL text ("Events" -> "\"Events\"").
QString quoteId(const QString &name);

// Prepared statements kept per connection, keyed by their SQL text, so a statement run again and
// again is parsed once. A statement is taken out while in use (a second use of the same text at the
// same time, such as a nested one, prepares its own) and comes back reset, with its bindings cleared,
// so no idle statement holds a read transaction. The cache is bounded: the statement used longest
// ago goes first. A schema change re-prepares a statement by itself (SQLite does it on the next
// step); clear() drops every statement, and one in use at that moment is finalized when it comes
// back (attach and detach clear, so a statement of a detached database is never used again).
class StmtCache
{
public:
    explicit StmtCache(int capacity = 256);
    ~StmtCache();
    StmtCache(const StmtCache &) = delete;
    StmtCache &operator=(const StmtCache &) = delete;

    void clear();
    int size() const { return int(stmts_.size()); }
    int capacity() const { return capacity_; }
    // Whether `sql` is one statement (what follows its only ';' is blank): only such texts are kept.
    static bool cacheable(const QString &sql);

    // Null for a text of only blanks or comments. `generation` receives the cache's generation,
    // handed back with the statement.
    sqlite3_stmt *take(sqlite3 *db, const QString &sql, quint64 &generation);
    void give(const QString &sql, sqlite3_stmt *stmt, quint64 generation);

private:
    struct Entry {
        sqlite3_stmt *stmt = nullptr;
        quint64 lastUse = 0;
    };
    QHash<QString, Entry> stmts_;
    int capacity_;
    quint64 generation_ = 0;
    quint64 clock_ = 0;
};

class Stmt
{
public:
    Stmt(StmtCache &cache, sqlite3 *db, const QString &sql);
    // Prepares the first statement of `sql`; `tail` receives what follows it.
    Stmt(sqlite3 *db, const QString &sql);
    Stmt(sqlite3 *db, const QByteArray &utf8, int *consumed);
    ~Stmt();
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;

    bool isEmpty() const { return stmt_ == nullptr; } // only whitespace or comments
    void bind(int index, const QVariant &v);          // 1-based
    // Binds ":Name" parameters (keys with or without ':'; keys of digits bind by position).
    void bindAll(const QVariantMap &params);
    bool step(); // true: a row is ready
    void reset();
    int columnCount() const;
    QString columnName(int i) const;
    QString declaredType(int i) const;
    QVariant column(int i) const; // by storage class
    sqlite3_stmt *get() const { return stmt_; }

private:
    sqlite3 *db_;
    sqlite3_stmt *stmt_ = nullptr;
    StmtCache *cache_ = nullptr;
    quint64 generation_ = 0;
    QString sql_;
};

// Runs a statement without results (or stepping through them); returns sqlite3_changes.
int execSql(sqlite3 *db, const QString &sql, const QVariantMap &params = {});
// The same through the connection's statement cache (a text of several statements is prepared
// each time, as above).
int execSql(StmtCache &cache, sqlite3 *db, const QString &sql, const QVariantMap &params = {});

} // namespace db
