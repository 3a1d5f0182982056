#pragma once
// A station of a test whose two shared folders are schemas of a fresh database of the test program's
// PostgreSQL cluster: the station laid out on SQLite first (TempStation), its folders' tables loaded
// into the schemas `veskdb` and `localnetdb`, the engine configuration naming the server and the
// session's aliases VeskDB and LocalNetDB naming the schemas. A failure to set it up is a test
// failure (ok() false).
#include "ServerFixture.h"

#include "platform/db/Session.h"
#include "server/data/SharedFolders.h"
#include "support/PgStation.h"

#include <QDir>
#include <functional>
#include <memory>

namespace testsupport
{

class SchemaStation
{
public:
    // With a server environment of its own; `prepare` changes the station's SQLite folders before
    // they are moved into the schemas.
    explicit SchemaStation(const std::function<void(ServerEnv &)> &prepare = {})
        : own_(std::make_unique<ServerEnv>()), env(*own_),
          pg(QStringLiteral("bk"), PgStation::Login::SuperUser)
    {
        setUp(prepare);
    }
    // On the station of `e` (a fixture's), in a database named after `prefix`.
    SchemaStation(ServerEnv &e, const QString &prefix) : env(e), pg(prefix, PgStation::Login::SuperUser)
    {
        setUp({});
    }
    ~SchemaStation() { useFiles(); }
    SchemaStation(const SchemaStation &) = delete;
    SchemaStation &operator=(const SchemaStation &) = delete;

    // The aliases name the schemas: the shared folders are on the database server.
    void useSchemas()
    {
        for (const char *name : {"VeskDB", "LocalNetDB"}) {
            const QString folder = QString::fromLatin1(name);
            db::Session::instance().addAlias(folder, QStringLiteral("postgres:") + folder.toLower(), false);
        }
    }
    // The aliases go: the shared folders are the station's SQLite files again (left as they were).
    void useFiles()
    {
        for (const char *name : {"VeskDB", "LocalNetDB"})
            db::Session::instance().deleteAlias(QString::fromLatin1(name));
    }
    bool ok() const { return ready_; }
    std::shared_ptr<db::Database> open(const char *folder)
    {
        return halvorne::OpenSharedFolder(env.station.root(), QString::fromLatin1(folder));
    }
    QString connection() const { return QString::fromUtf8(pg.superConnection()); }
    PgCluster *cluster() const { return pg.cluster(); }

private:
    std::unique_ptr<ServerEnv> own_;

    void setUp(const std::function<void(ServerEnv &)> &prepare)
    {
        if (!pg.ok()) {
            ADD_FAILURE() << pg.error().toStdString();
            return;
        }
        if (prepare)
            prepare(env);
        pg.writeEngineIni(db::Session::instance().configFile());
        // The station's tables as laid out on SQLite, moved into their schemas.
        for (const char *name : {"VeskDB", "LocalNetDB"}) {
            const QString folder = QString::fromLatin1(name);
            auto target = db::Database::openPostgres(connection(), folder.toLower(), true);
            halvorne::LoadFolderFromFile(
                *target, db::Database::folderDatabaseFile(QDir(env.station.root()).filePath(folder)));
        }
        useSchemas();
        ready_ = true;
    }
    bool ready_ = false;

public:
    ServerEnv &env;
    PgStation pg;
};

} // namespace testsupport
