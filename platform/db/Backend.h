#pragma once
// The connection and statement layer under Database, Query and Table: one interface, implemented on
// SQLite (a folder's file or a stand-alone file) and on PostgreSQL (a folder's schema on a server).
#include "platform/db/Error.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <functional>
#include <memory>

namespace db
{

enum class BackendKind { Sqlite, Postgres };

// One prepared statement in use. Parameters are 1-based; values are bound as the engine stores
// them (bindable()). A statement taken from the connection's cache goes back to it, reset and
// with its bindings cleared, when the object is destroyed.
class Statement
{
public:
    virtual ~Statement() = default;
    virtual bool isEmpty() const = 0; // only whitespace or comments
    virtual void bind(int index, const QVariant &v) = 0;
    // Binds ":Name" parameters (keys with or without ':'; keys of digits bind by position).
    virtual void bindAll(const QVariantMap &params) = 0;
    virtual bool step() = 0; // true: a row is ready
    virtual void reset() = 0;
    virtual int columnCount() const = 0;
    virtual QString columnName(int i) const = 0;
    // The engine's declaration of the column ("TIMESTAMP", "CHAR(6)"), empty when not a table column.
    virtual QString declaredType(int i) const = 0;
    virtual QVariant column(int i) const = 0; // by storage class
    virtual qint64 columnInt64(int i) const = 0;
    // Whether the statement changes nothing (its changes are not counted).
    virtual bool readOnly() const = 0;
};
using StatementPtr = std::unique_ptr<Statement>;

// One connection. Record and table locks are taken through lock holders: each data set has its
// own holder, so two data sets of one program conflict like two programs; a holder's locks go
// when it is closed, and every lock goes with the connection (a killed program leaves none).
class Connection
{
public:
    virtual ~Connection() = default;
    virtual BackendKind kind() const = 0;

    // The first statement of `sql`; kept by its text on this connection when `cached` and the text
    // is one statement. Throws DbError on a syntax error, a missing table and the like.
    virtual StatementPtr prepare(const QString &sql, bool cached = true) = 0;
    // Runs every statement of `sql` (results stepped through and dropped); the rows changed.
    virtual int exec(const QString &sql, const QVariantMap &params = {}, bool cached = true) = 0;
    // Runs every statement of `sql`, handing each prepared one to `each` (which binds and steps).
    virtual void forEachStatement(const QString &sql, const std::function<void(Statement &)> &each) = 0;
    // Drops every cached statement (one in use is dropped when it comes back).
    virtual void clearStatements() = 0;
    virtual int cachedStatements() const = 0;

    // Transactions: the statements the engine sends to begin (outermost) and to run on failure.
    virtual QString beginStatement() const = 0;
    // A transaction is open on the connection (false also when the server dropped it).
    virtual bool inTransaction() const = 0;
    // Runs a statement whose failure is of no interest (a rollback on a failure path).
    virtual bool execQuietly(const QString &sql) noexcept = 0;
    // The engine has a transaction open on the connection (from its outermost begin to the end).
    virtual void setEngineTransaction(bool open) { (void)open; }
    // How long a write waits for another connection's write lock.
    virtual void setBusyTimeout(int ms) = 0;

    // SQL of the case-insensitive (RU) order of a text expression: a comparison operand and an
    // ORDER BY term. `sqlite`: "x COLLATE RU"; PostgreSQL: the engine's key ru_key(x).
    virtual QString ruOrdered(const QString &expr) const = 0;
    // An ORDER BY term in the engine's order: blanks (NULL) first, last when descending.
    virtual QString orderTerm(const QString &expr, bool descending) const = 0;
    // "a IS NOT b" (null-aware inequality).
    virtual QString distinct(const QString &a, const QString &b) const = 0;

    // Lock holders (see above). tryLock never waits: false when another holder has a conflicting
    // lock; DbError(Io) on any other failure.
    virtual int openLockHolder() = 0;
    virtual void closeLockHolder(int holder) = 0;
    virtual bool tryLock(int holder, qint64 key, bool exclusive) = 0;
    virtual void unlock(int holder, qint64 key) = 0;
};

// The rows changed by every statement of `sql` on `c`, a convenience for the engine's own SQL.
inline int execOn(Connection &c, const QString &sql, const QVariantMap &params = {})
{
    return c.exec(sql, params, false);
}

// Makes a snapshot written into `part` durable (fsync) and puts it in place of `target`, whose
// file and journal leftovers go first; the part is removed when it cannot be synced.
void placeSnapshotFile(const QString &part, const QString &target);

} // namespace db
