#pragma once
// The live tables of a shared folder on either backend of the table engine, for tests that run the
// same cases on both: a SQLite folder in a temporary folder, or the folder's schema in a fresh
// database of the test program's throwaway PostgreSQL cluster (PgCluster::shared()).
#include "common/Schema.h"
#include "platform/db/Database.h"

#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <initializer_list>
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

// A case run on each backend: the live folder VeskDB in `dir` (SQLite) or in a fresh database of the
// cluster (PostgreSQL), holding the tables the case names, plain.
class LiveFolderTest : public ::testing::TestWithParam<Backend>
{
protected:
    void openLive(std::initializer_list<const char *> tables)
    {
        ASSERT_TRUE(dir.isValid());
        QString why;
        live = openLiveFolder(GetParam(), dir.path(), QStringLiteral("VeskDB"), &why);
        ASSERT_NE(live, nullptr) << why.toStdString();
        for (const char *table : tables)
            live->createTable(plainTableDef(table), false);
    }

    QTemporaryDir dir;
    std::shared_ptr<db::Database> live;
};

} // namespace testsupport
