#pragma once
// The SQLite implementation of the connection layer: prepared statements cached by text
// (StmtCache), record and table locks on the lock file beside the database file.
#include "platform/db/Backend.h"
#include "platform/db/Sql.h"

struct sqlite3;

namespace db
{

class LockFile;

class SqliteConnection final : public Connection
{
public:
    // `lockFile` may be null until the database is open; the connection does not own the handle.
    explicit SqliteConnection(sqlite3 *handle);
    ~SqliteConnection() override;

    void setLockFile(LockFile *lockFile) { lockFile_ = lockFile; }
    sqlite3 *handle() const { return db_; }
    StmtCache &cache() { return cache_; }

    BackendKind kind() const override { return BackendKind::Sqlite; }
    StatementPtr prepare(const QString &sql, bool cached = true) override;
    int exec(const QString &sql, const QVariantMap &params = {}, bool cached = true) override;
    void forEachStatement(const QString &sql, const std::function<void(Statement &)> &each) override;
    void clearStatements() override { cache_.clear(); }
    int cachedStatements() const override { return cache_.size(); }
    QString beginStatement() const override { return QStringLiteral("BEGIN IMMEDIATE"); }
    bool inTransaction() const override;
    bool execQuietly(const QString &sql) noexcept override;
    void setBusyTimeout(int ms) override;
    QString ruOrdered(const QString &expr) const override { return expr + QStringLiteral(" COLLATE RU"); }
    QString orderTerm(const QString &expr, bool descending) const override
    {
        return descending ? expr + QStringLiteral(" DESC") : expr;
    }
    QString distinct(const QString &a, const QString &b) const override
    {
        return QStringLiteral("%1 IS NOT %2").arg(a, b);
    }
    int openLockHolder() override;
    void closeLockHolder(int holder) override;
    bool tryLock(int holder, qint64 key, bool exclusive) override;
    void unlock(int holder, qint64 key) override;

private:
    sqlite3 *db_;
    StmtCache cache_;
    LockFile *lockFile_ = nullptr;
    // The bounded wait for a lock another connection holds: short polls instead of SQLite's own
    // back-off, whose sleeps of up to 100 ms let a waiter sleep on long after the lock is free.
    struct BusyWait {
        int timeoutMs = 0;
        qint64 startedMs = 0;
    } busy_;
};

} // namespace db
