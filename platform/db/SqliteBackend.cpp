/*
 * Runs the connection interface on SQLite. Prepared statements come from a cache keyed by their
 * text or are compiled for a single use, and callers step them through a thin wrapper that
 * forwards to Stmt. Scripts of several statements are cut up and handed to a callback one at a
 * time. Lock calls pass through to LockFile, and a busy handler working on the connection's own
 * wait record decides how long SQLite keeps trying for a lock.
 */
#include "platform/db/SqliteBackend.h"

#include "platform/db/LockFile.h"

#include <QElapsedTimer>
#include <QThread>
#include <optional>
#include <sqlite3.h>

namespace db
{

namespace
{

class SqliteStatement final : public Statement
{
public:
    SqliteStatement(StmtCache &cache, sqlite3 *db, const QString &sql) : st_(std::in_place, cache, db, sql) {}
    SqliteStatement(sqlite3 *db, const QString &sql) : st_(std::in_place, db, sql) {}
    SqliteStatement(sqlite3 *db, const QByteArray &utf8, int *consumed)
        : st_(std::in_place, db, utf8, consumed)
    {
    }

    bool isEmpty() const override { return st_->isEmpty(); }
    void bind(int index, const QVariant &v) override { st_->bind(index, v); }
    void bindAll(const QVariantMap &params) override { st_->bindAll(params); }
    bool step() override { return st_->step(); }
    void reset() override { st_->reset(); }
    int columnCount() const override { return st_->columnCount(); }
    QString columnName(int i) const override { return st_->columnName(i); }
    QString declaredType(int i) const override { return st_->declaredType(i); }
    QVariant column(int i) const override { return st_->column(i); }
    qint64 columnInt64(int i) const override { return sqlite3_column_int64(st_->get(), i); }
    // Empty text compiles to a null handle and counts as read-only, as there is nothing in it that
    // could write.
    bool readOnly() const override { return !st_->get() || sqlite3_stmt_readonly(st_->get()); }

private:
    std::optional<Stmt> st_;
};

} // namespace

SqliteConnection::SqliteConnection(sqlite3 *handle) : db_(handle) {}

SqliteConnection::~SqliteConnection()
{
    // Cached statements are finalized here, before the owner closes the handle: SQLite refuses a
    // plain close while statements are still open on it.
    cache_.clear();
}

StatementPtr SqliteConnection::prepare(const QString &sql, bool cached)
{
    if (cached && StmtCache::cacheable(sql))
        return std::make_unique<SqliteStatement>(cache_, db_, sql);
    return std::make_unique<SqliteStatement>(db_, sql);
}

int SqliteConnection::exec(const QString &sql, const QVariantMap &params, bool cached)
{
    return cached ? execSql(cache_, db_, sql, params) : execSql(db_, sql, params);
}

void SqliteConnection::forEachStatement(const QString &sql, const std::function<void(Statement &)> &each)
{
    // Text that the cache accepts is run as one statement, without the splitting below.
    if (StmtCache::cacheable(sql)) {
        SqliteStatement st(cache_, db_, sql);
        if (!st.isEmpty())
            each(st);
        return;
    }
    // Offsets count UTF-8 bytes, not QString characters. Each piece is compiled after the callback
    // for the piece before it has returned, so a script can create a table and then fill it.
    const QByteArray all = sql.toUtf8();
    int offset = 0;
    while (offset < all.size()) {
        int used = 0;
        const QByteArray rest = all.mid(offset);
        SqliteStatement st(db_, rest, &used);
        // No progress means the rest holds nothing to compile; going on would loop forever at the
        // same offset.
        if (used <= 0)
            break;
        offset += used;
        if (!st.isEmpty())
            each(st);
    }
}

bool SqliteConnection::inTransaction() const
{
    // SQLite switches autocommit off from BEGIN until COMMIT or ROLLBACK, so 0 means a transaction
    // is open.
    return sqlite3_get_autocommit(db_) == 0;
}

bool SqliteConnection::execQuietly(const QString &sql) noexcept
{
    return sqlite3_exec(db_, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// SQLite calls the handler while another connection holds the lock; it answers 1 to try again:
// every millisecond for the first 20 tries, then every 2 ms, until the bound has passed.
void SqliteConnection::setBusyTimeout(int ms)
{
    busy_.timeoutMs = ms;
    if (ms <= 0) {
        sqlite3_busy_handler(db_, nullptr, nullptr);
        return;
    }
    sqlite3_busy_handler(
        db_,
        [](void *arg, int tries) -> int {
            auto *b = static_cast<BusyWait *>(arg);
            // One clock serves the connections of the whole process. Only differences between its
            // readings count, so it does not matter when it was started.
            static QElapsedTimer clock = [] {
                QElapsedTimer t;
                t.start();
                return t;
            }();
            const qint64 now = clock.elapsed();
            // Try 0 opens a new wait. With a bound of 50 and a start at 1000, the first call at
            // 1050 or later returns 0, and SQLite reports the database as busy.
            if (tries == 0)
                b->startedMs = now;
            if (now - b->startedMs >= b->timeoutMs)
                return 0;
            QThread::usleep(tries < 20 ? 1000 : 2000);
            return 1;
        },
        &busy_);
}

int SqliteConnection::openLockHolder()
{
    return lockFile_ ? lockFile_->openDescription() : -1;
}

void SqliteConnection::closeLockHolder(int holder)
{
    LockFile::closeDescription(holder);
}

bool SqliteConnection::tryLock(int holder, qint64 key, bool exclusive)
{
    return LockFile::tryLock(holder, key, exclusive);
}

void SqliteConnection::unlock(int holder, qint64 key)
{
    LockFile::unlock(holder, key);
}

} // namespace db
