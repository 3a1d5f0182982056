/*
 * Holds one process-wide callback and calls it on each request, so no connection is cached here.
 */
#include "server/data/EventDatabase.h"

#include "platform/db/Database.h"

namespace halvorne
{

namespace
{
EventDatabaseSource source;
}

void SetEventDatabase(EventDatabaseSource s)
{
    source = std::move(s);
}

std::shared_ptr<db::Database> EventDatabase()
{
    return source ? source() : nullptr;
}

} // namespace halvorne
