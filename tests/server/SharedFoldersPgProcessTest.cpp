// Backup, restore and the start-up check of a station whose shared folders live in PostgreSQL (a
// throwaway cluster of this test program): the backup's files restore into either backend row for
// row, a failed restore leaves the old tables, the check repairs a damaged structure.
#include "PgStation.h"
#include "StartupCheckSupport.h"

#include "platform/db/PgConfig.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/SharedFolders.h"
#include "server/data/StartupCheck.h"
#include "support/PgCluster.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

using testsupport::PgCluster;
using testsupport::PgStation;
using testsupport::ServerEnv;

namespace
{

// Every row of a table with its row id, in row id order, as text.
QList<QStringList> rowsOf(db::Database &d, const QString &table)
{
    QStringList cols{QStringLiteral("rowid")};
    for (const db::FieldDef &f : d.tableDef(table).fields)
        cols << QLatin1Char('"') + f.name + QLatin1Char('"');
    db::Query q(
        d.shared_from_this(),
        QStringLiteral("SELECT %1 FROM \"%2\" ORDER BY rowid").arg(cols.join(QStringLiteral(", ")), table));
    q.open();
    QList<QStringList> out;
    for (q.first(); !q.eof(); q.next()) {
        QStringList row;
        for (int c = 0; c < cols.size(); ++c)
            row << (q.value(c).isNull() ? QStringLiteral("<null>") : q.value(c).toString());
        out << row;
    }
    return out;
}

// Both databases hold the same tables, each of the same structure and the same rows and row ids.
void expectEqual(db::Database &a, db::Database &b)
{
    QStringList ta = a.tableNames(), tb = b.tableNames();
    for (QStringList *l : {&ta, &tb}) {
        for (QString &n : *l)
            n = n.toLower();
        l->sort();
    }
    ASSERT_EQ(ta, tb);
    for (const QString &t : ta) {
        SCOPED_TRACE(t.toStdString());
        EXPECT_TRUE(db::sameStructure(a.tableDef(t), b.tableDef(t)));
        EXPECT_EQ(rowsOf(a, t), rowsOf(b, t));
    }
}

// Rows that show what a copy could lose: Cyrillic text, blanks, a gap in the row ids.
void addRows(db::Database &vesk)
{
    vesk.exec(QStringLiteral("INSERT INTO ObjList (Name) VALUES ('Склад ё')"));
    for (int i = 0; i < 12; ++i)
        vesk.exec(QStringLiteral("INSERT INTO Events (Account, Event) VALUES (:PA, '130')"),
                  {{QStringLiteral("PA"), QString::number(1000 + i)}});
    vesk.exec(QStringLiteral("DELETE FROM Events WHERE Account = '1003'"));
    vesk.exec(QStringLiteral("INSERT INTO Groups (Name, Account) VALUES ('Группа', '1234')"));
}

} // namespace

// The aliases and the configuration lead to the schemas; a station without them stays on its files.
TEST(SharedFoldersPg, AliasesLeadToTheSchemas)
{
    PgStation st;
    ASSERT_TRUE(st.ok());
    auto vesk = st.open("VeskDB");
    EXPECT_TRUE(vesk->isPostgres());
    EXPECT_EQ(vesk->filePath(), QStringLiteral("postgres:veskdb"));
    EXPECT_TRUE(vesk->hasTable(QStringLiteral("Events")));
    // The schema holds what the folder's file held.
    expectEqual(*vesk, *st.env.station.vesk());
    db::Session::instance().deleteAlias(QStringLiteral("VeskDB"));
    EXPECT_FALSE(st.open("VeskDB")->isPostgres());
}

// A backup on PostgreSQL (both folders as of one moment, as SQLite files) restored into a station on
// SQLite, and a backup of that SQLite station restored into fresh schemas: equal row for row.
TEST(SharedFoldersPg, BackupRestoresIntoEitherBackend)
{
    PgStation st;
    ASSERT_TRUE(st.ok());
    auto vesk = st.open("VeskDB");
    auto localNet = st.open("LocalNetDB");
    addRows(*vesk);
    QTemporaryDir out;
    const QString veskCopy = out.filePath(QStringLiteral("VeskDB.db"));
    const QString localCopy = out.filePath(QStringLiteral("LocalNetDB.db"));
    db::Database::snapshotTogether({{vesk.get(), veskCopy}, {localNet.get(), localCopy}});
    for (const QString &f : {veskCopy, localCopy})
        ASSERT_TRUE(QFileInfo(f).isFile()) << f.toStdString();
    {
        // The archive's files are SQLite folder files holding every table of the schema.
        auto copy = db::Database::openFileReadOnly(veskCopy);
        EXPECT_FALSE(copy->isPostgres());
        expectEqual(*copy, *vesk);
    }

    // Into SQLite: the station's own folder files take the backup's tables.
    auto sqliteVesk = st.env.station.vesk();
    auto sqliteLocal = st.env.station.localNet();
    sqliteVesk->exec(QStringLiteral("DELETE FROM ObjList"));
    halvorne::LoadFolderFromFile(*sqliteVesk, veskCopy);
    halvorne::LoadFolderFromFile(*sqliteLocal, localCopy);
    expectEqual(*sqliteVesk, *vesk);
    expectEqual(*sqliteLocal, *localNet);
    // The row ids go on after the copied ones: none is given twice.
    const qint64 top = sqliteVesk->scalar(QStringLiteral("SELECT max(rowid) FROM Events")).toLongLong();
    sqliteVesk->exec(QStringLiteral("INSERT INTO Events (Account, Event) VALUES ('2000', '130')"));
    EXPECT_GT(sqliteVesk->scalar(QStringLiteral("SELECT max(rowid) FROM Events")).toLongLong(), top);

    // And back: a backup of the SQLite station restored into fresh schemas.
    const QString back = out.filePath(QStringLiteral("back.db"));
    sqliteVesk->snapshotTo(back);
    auto fresh = db::Database::openPostgres(QString::fromUtf8(st.database.connection),
                                            QStringLiteral("restored"), true);
    halvorne::LoadFolderFromFile(*fresh, back);
    expectEqual(*fresh, *sqliteVesk);
    const qint64 pgTop = fresh->scalar(QStringLiteral("SELECT max(rowid) FROM Events")).toLongLong();
    fresh->exec(QStringLiteral("INSERT INTO Events (Account, Event) VALUES ('2001', '130')"));
    EXPECT_GT(fresh->scalar(QStringLiteral("SELECT max(rowid) FROM Events")).toLongLong(), pgTop);
}

// A restore that fails midway (another program holds one of the tables) leaves every old table of
// the schema, rows and all, and drops none.
TEST(SharedFoldersPg, FailedRestoreLeavesTheOldTables)
{
    PgStation st;
    ASSERT_TRUE(st.ok());
    auto vesk = st.open("VeskDB");
    QTemporaryDir out;
    const QString copy = out.filePath(QStringLiteral("VeskDB.db"));
    vesk->snapshotTo(copy);
    addRows(*vesk);
    db::TableDef onlyLive = vesk->tableDef(QStringLiteral("Groups"));
    onlyLive.name = QStringLiteral("OnlyLive");
    onlyLive.indexes.clear();
    vesk->createTable(onlyLive, false);
    const QStringList tables = db::Database::openFileReadOnly(copy)->tableNames();
    ASSERT_GE(tables.size(), 2);
    QMap<QString, QList<QStringList>> before;
    for (const QString &t : vesk->tableNames())
        if (tables.contains(t, Qt::CaseInsensitive))
            before[t] = rowsOf(*vesk, t);

    // A workstation holds the copy's last table open.
    auto other = st.open("VeskDB");
    db::Table held(other, tables.last());
    held.open();
    EXPECT_THROW(halvorne::LoadFolderFromFile(*vesk, copy), db::DbError);
    held.close();
    EXPECT_FALSE(vesk->inTransaction());
    EXPECT_TRUE(vesk->hasTable(QStringLiteral("OnlyLive")));
    for (auto it = before.begin(); it != before.end(); ++it)
        EXPECT_EQ(rowsOf(*vesk, it.key()), it.value()) << it.key().toStdString();

    // Once the table is free the same restore goes through.
    halvorne::LoadFolderFromFile(*vesk, copy);
    EXPECT_FALSE(vesk->hasTable(QStringLiteral("OnlyLive")));
    expectEqual(*vesk, *db::Database::openFileReadOnly(copy));
}

// The start-up check on the database server: a missing table is replaced from the reference copy
// (the schema as it was kept as a file first), missing and extra indexes follow the reference, the
// rows of the other tables stay.
TEST(SharedFoldersPg, StartupCheckRepairsFromTheReference)
{
    PgStation st;
    ASSERT_TRUE(st.ok());
    auto vesk = st.open("VeskDB");
    addRows(*vesk);
    const db::TableDef ref = st.env.station.veskReference()->tableDef(QStringLiteral("Events"));
    ASSERT_FALSE(ref.indexes.empty());
    vesk->dropTable(QStringLiteral("Groups"));
    db::TableDef damaged = vesk->tableDef(QStringLiteral("Events"));
    damaged.indexes.erase(damaged.indexes.begin());
    vesk->matchIndexes(QStringLiteral("Events"), damaged);
    ASSERT_FALSE(db::sameStructure(vesk->tableDef(QStringLiteral("Events")), ref));
    const QList<QStringList> events = rowsOf(*vesk, QStringLiteral("Events"));
    vesk.reset();

    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    answers->press(ui::Button::Yes); // "Копировать из VeskDB\Src ?"
    QStringList replaced, rows;
    {
        halvorne::StartupCheck check(st.env.station.root());
        ASSERT_TRUE(check.run()) << answers->texts().join(QStringLiteral(" / ")).toStdString();
        replaced = check.replaced();
        rows = check.errorRows();
    }
    EXPECT_EQ(replaced, QStringList{QStringLiteral("VeskDB:Groups")});
    vesk = st.open("VeskDB");
    EXPECT_TRUE(db::sameStructure(vesk->tableDef(QStringLiteral("Groups")),
                                  st.env.station.veskReference()->tableDef(QStringLiteral("Groups"))));
    EXPECT_TRUE(db::sameStructure(vesk->tableDef(QStringLiteral("Events")), ref));
    EXPECT_EQ(rowsOf(*vesk, QStringLiteral("Events")), events);
    EXPECT_EQ(rows.filter(QStringLiteral("Индексы таблицы VeskDB:Events")).size(), 1)
        << rows.join(QStringLiteral("\n")).toStdString();
    // The schema as it was, kept before the repair: without Groups, with the rows.
    const QString kept = st.env.station.veskFolder() + QStringLiteral("/VeskDB.db.before-repair");
    ASSERT_TRUE(QFileInfo::exists(kept));
    auto before = db::Database::openFileReadOnly(kept);
    EXPECT_FALSE(before->hasTable(QStringLiteral("Groups")));
    EXPECT_EQ(rowsOf(*before, QStringLiteral("Events")), events);
}
