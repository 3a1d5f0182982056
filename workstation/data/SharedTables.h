#pragma once
// Where the workstation finds the station's shared tables: the SQLite folder VeskDB (of this
// computer, or of the server's computer through the network folder), or a schema of the database
// server that this computer's engine configuration names (its [PostgreSQL] group, its password file
// and its persistent alias VeskDB = "postgres:veskdb").
#include "platform/db/Database.h"

#include <QString>
#include <memory>

namespace ws
{

// The value of the alias VeskDB when it names a schema ("postgres:veskdb") and the engine
// configuration holds the database server's group; empty when the station's tables are files.
QString PostgresTablesAlias();

// Opens the shared tables an alias value names: a schema of the configured database server, or the
// database of a folder.
std::shared_ptr<db::Database> OpenTablesOf(const QString &aliasValue);

// One line naming why the tables of `aliasValue` do not open, for the operator's box and the
// standard error: for a schema the check of the settings, the password file, the database server,
// the role and the station the schema belongs to; `fallback` when that check finds nothing wrong
// (or the value names a folder).
QString TablesOpenFailure(const QString &aliasValue, const QString &fallback);

} // namespace ws
