#pragma once
// The table engine on either backend: a SQLite folder in a temporary folder, or a schema of a fresh
// database of the test program's PostgreSQL cluster.
#include "DbFixture.h"
#include "support/PgCluster.h"

#include "platform/db/Database.h"

#include <QDir>

namespace dbtest
{

enum class Backend { Sqlite, Postgres };

inline std::string backendName(const ::testing::TestParamInfo<Backend> &info)
{
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}

class BackendTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        folder = dir.filePath(QStringLiteral("VeskDB"));
        if (GetParam() == Backend::Postgres) {
            QString why;
            cluster = testsupport::PgCluster::shared(&why);
            ASSERT_NE(cluster, nullptr) << why.toStdString();
            const auto made = cluster->createDatabase(QStringLiteral("engine"), &why);
            ASSERT_FALSE(made.name.isEmpty()) << why.toStdString();
            dbname = made.name;
            connection = QString::fromUtf8(made.connection);
        }
        db = open(true);
    }

    bool postgres() const { return GetParam() == Backend::Postgres; }

    // Another connection to the same tables, as another program has it.
    std::shared_ptr<db::Database> open(bool create = false)
    {
        if (postgres())
            return db::Database::openPostgres(connection, QStringLiteral("VeskDB"), create);
        return db::Database::openFolder(folder, create);
    }
    std::shared_ptr<db::Database> openReadOnly()
    {
        if (postgres())
            return db::Database::openPostgres(connection, QStringLiteral("VeskDB"), false, true);
        return db::Database::openFileReadOnly(db::Database::folderDatabaseFile(folder));
    }
    // The name another program gives to open these tables (db_child).
    QString location() const { return postgres() ? QStringLiteral("pg:veskdb@") + connection : folder; }

    // Appends one row through a data set; returns its row id.
    static qint64 add(db::Table &t, const QVariantMap &values) { return appendValues(t, values); }

    QTemporaryDir dir;
    QString folder;
    testsupport::PgCluster *cluster = nullptr;
    QString dbname;
    QString connection;
    std::shared_ptr<db::Database> db;
};

} // namespace dbtest
