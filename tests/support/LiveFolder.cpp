/*
 * Opens a test's shared folder on the backend asked for, with SQLite going straight to a path and
 * PostgreSQL first getting a new database from the shared cluster.
 */
#include "support/LiveFolder.h"

#include "support/PgCluster.h"

#include <QDir>

namespace testsupport
{

std::string backendName(Backend backend)
{
    return backend == Backend::Postgres ? "Postgres" : "Sqlite";
}

std::shared_ptr<db::Database> openLiveFolder(Backend backend, const QString &parent, const QString &folder,
                                             QString *why)
{
    if (backend == Backend::Sqlite)
        return db::Database::openFolder(QDir(parent).filePath(folder), true);
    PgCluster *cluster = PgCluster::shared(why);
    if (!cluster)
        return nullptr;
    const PgCluster::Database made = cluster->createDatabase(QStringLiteral("live"), why);
    if (made.name.isEmpty())
        return nullptr;
    // PostgreSQL calls get databases live_1, live_2 and so on; "VeskDB" becomes schema "veskdb".
    return db::Database::openPostgres(QString::fromUtf8(made.connection), folder.toLower(), true);
}

} // namespace testsupport
