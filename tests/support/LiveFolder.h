#pragma once
// The live tables of a shared folder on either backend of the table engine, for tests that run the
// same cases on both: a SQLite folder in a temporary folder, or the folder's schema in a fresh
// database of the test program's throwaway PostgreSQL cluster (PgCluster::shared()).
#include "common/Schema.h"
#include "platform/db/Database.h"

#include <QString>
#include <memory>
#include <string>

namespace testsupport
{

enum class Backend { Sqlite, Postgres };

// "Sqlite" or "Postgres", for the names of parameterised cases.
std::string backendName(Backend backend);

// Opens (creating it) the shared folder `folder` ("VeskDB") on `backend`: on SQLite under `parent`,
// on PostgreSQL as the schema of that name in lower case of a new database of the cluster. Null with
// a one-line reason in `why` when the cluster cannot be had.
std::shared_ptr<db::Database> openLiveFolder(Backend backend, const QString &parent, const QString &folder,
                                             QString *why);

// A table of the station's schema as such a test makes it: no password mark, no initial rows.
inline db::TableDef plainTableDef(const char *name)
{
    db::TableDef def = *schema::findTable(QString::fromLatin1(name));
    def.passwordProtected = false;
    def.initialRows.clear();
    return def;
}

} // namespace testsupport
