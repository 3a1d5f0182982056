#include "workstation/data/LockWait.h"

#include "platform/db/Error.h"

namespace ws
{

namespace
{
// SQLite's primary result codes of a lock held by another connection.
constexpr int kSqliteBusy = 5, kSqliteLocked = 6;
} // namespace

bool isWriteLockBusy(const std::exception &e)
{
    const auto *d = dynamic_cast<const db::DbError *>(&e);
    if (!d || d->category() != db::ErrorCategory::TableBusy)
        return false;
    const int primary = d->nativeCode() & 0xff;
    return primary == kSqliteBusy || primary == kSqliteLocked;
}

BriefLockWait::BriefLockWait(db::Database *db) : db_(db)
{
    // Scopes nest (an action's error row inside the poll): only the outermost sets and restores.
    if (!db_ || ++depth_ > 1)
        return;
    db_->setBusyTimeout(kLockTryMs);
}

BriefLockWait::~BriefLockWait()
{
    if (db_ && --depth_ == 0)
        db_->setBusyTimeout(kEngineBusyWaitMs);
}

} // namespace ws
