#pragma once
// A station of a test whose two shared folders are schemas of a fresh database of the test program's
// PostgreSQL cluster: the station laid out on SQLite first (TempStation), its folders' tables
// loaded into the schemas `veskdb` and `localnetdb`, the engine configuration naming the server and
// the session's aliases VeskDB and LocalNetDB naming the schemas. A failure to set it up is a test
// failure (ok() false).
#include "ServerFixture.h"

#include "platform/db/PgConfig.h"
#include "platform/db/Session.h"
#include "server/data/SharedFolders.h"
#include "support/PgCluster.h"

#include <QDir>
#include <memory>

namespace testsupport
{

class PgStation
{
public:
    // With a server environment of its own.
    PgStation() : own_(std::make_unique<ServerEnv>()), env(*own_) { setUp(QStringLiteral("bk")); }
    // On the station of `env` (a fixture's), in a database named after `prefix`.
    explicit PgStation(ServerEnv &e, const QString &prefix = QStringLiteral("st")) : env(e) { setUp(prefix); }
    ~PgStation()
    {
        for (const char *name : {"VeskDB", "LocalNetDB"})
            db::Session::instance().deleteAlias(QString::fromLatin1(name));
    }
    PgStation(const PgStation &) = delete;
    PgStation &operator=(const PgStation &) = delete;

    bool ok() const { return cluster && !database.name.isEmpty(); }
    std::shared_ptr<db::Database> open(const char *folder)
    {
        return halvorne::OpenSharedFolder(env.station.root(), QString::fromLatin1(folder));
    }

private:
    std::unique_ptr<ServerEnv> own_;

public:
    ServerEnv &env;
    PgCluster *cluster = nullptr;
    PgCluster::Database database;

private:
    void setUp(const QString &prefix)
    {
        QString why;
        cluster = PgCluster::shared(&why);
        if (!cluster) {
            ADD_FAILURE() << why.toStdString();
            return;
        }
        database = cluster->createDatabase(prefix, &why);
        if (database.name.isEmpty()) {
            ADD_FAILURE() << why.toStdString();
            return;
        }
        db::PgSettings s;
        s.host = cluster->socketDir();
        s.port = cluster->port();
        s.dbname = database.name;
        s.user = QString::fromLatin1(PgCluster::SuperUser);
        db::pgconfig::writeSettings(db::Session::instance().configFile(), s);
        // The station's tables as laid out on SQLite, moved into their schemas.
        for (const char *name : {"VeskDB", "LocalNetDB"}) {
            const QString folder = QString::fromLatin1(name);
            auto target =
                db::Database::openPostgres(QString::fromUtf8(database.connection), folder.toLower(), true);
            halvorne::LoadFolderFromFile(
                *target, db::Database::folderDatabaseFile(QDir(env.station.root()).filePath(folder)));
            db::Session::instance().addAlias(folder, QStringLiteral("postgres:") + folder.toLower(), false);
        }
    }
};

} // namespace testsupport
