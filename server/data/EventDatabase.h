#pragma once
// The event data module's database (alias TraficDB) for the server's process-wide services that
// work on it outside any module: the error log, the write groups and the storage state, the
// operator log-in and its journal, the backup and the clean-up. The program's start hands it over
// as a source that reads the module it owns (server/app/Server.h); no source, or a module whose
// database is not open yet, gives none.
#include <functional>
#include <memory>

namespace db
{
class Database;
}

namespace halvorne
{

using EventDatabaseSource = std::function<std::shared_ptr<db::Database>()>;
void SetEventDatabase(EventDatabaseSource source);
std::shared_ptr<db::Database> EventDatabase();

} // namespace halvorne
