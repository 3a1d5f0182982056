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

// Prepared statements kept per connection for the statements the data sets run again and again.
// A statement is taken out while in use, so a nested use of the same text prepares its own.
class StmtCache
{
public:
    ~StmtCache();
    void clear();
    sqlite3_stmt *take(sqlite3 *db, const QString &sql);
    void give(const QString &sql, sqlite3_stmt *stmt);

private:
    QHash<QString, sqlite3_stmt *> stmts_;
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
    QString sql_;
};

// Runs a statement without results (or stepping through them); returns sqlite3_changes.
int execSql(sqlite3 *db, const QString &sql, const QVariantMap &params = {});

} // namespace db
