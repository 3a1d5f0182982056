#pragma once
// Another program's write lock on the shared database (a long transaction of the server, a backup,
// a maintenance tool) is no lost link. The workstation's writes that must not hold the window up
// (the dispatcher's actions, the poll, the UPS line, the error log) try the lock briefly and come
// back later instead of waiting for it: the dispatcher's actions from a timer of the window, the poll
// and the UPS line at their next tick.
#include "platform/db/Database.h"

#include <exception>

namespace ws
{

// How long one try waits for the write lock (the server's own writes are done well within it).
inline constexpr int kLockTryMs = 100;

// The engine's "database is locked": another connection holds the write lock. A row held by
// another program (a record lock) is not this.
bool isWriteLockBusy(const std::exception &e);

// The engine's wait on a shared folder's database, which the workstation's other writes keep.
inline constexpr int kEngineBusyWaitMs = 5000;

// While it lives, a write of `db` (the workstation's one shared database) waits at most
// kLockTryMs for the write lock; the engine's wait comes back at the end of the outermost scope.
class BriefLockWait
{
public:
    explicit BriefLockWait(db::Database *db);
    ~BriefLockWait();
    BriefLockWait(const BriefLockWait &) = delete;
    BriefLockWait &operator=(const BriefLockWait &) = delete;

private:
    db::Database *db_;
    static inline int depth_ = 0; // the main thread's scopes
};

} // namespace ws
