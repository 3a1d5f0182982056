// Backup, restore, the start-up check and the conversion of a station whose shared folders live in
// PostgreSQL (a throwaway cluster of this test program): the backup takes both folders as of one
// moment and its files restore into either backend row for row, a failed restore leaves the old
// tables, the check repairs a damaged structure, the conversion leaves what it leaves on SQLite.
#include "ConversionSupport.h"
#include "SchemaStation.h"
#include "StartupCheckSupport.h"

#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/Conversion.h"
#include "server/data/SharedFolders.h"
#include "server/data/StartupCheck.h"
#include "support/PgStation.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <functional>
#include <libpq-fe.h>
#include <memory>
#include <thread>

using testsupport::SchemaStation;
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

struct PgConnDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};
using PgConn = std::unique_ptr<PGconn, PgConnDeleter>;

// Runs SQL on a connection of the test's own; the first value of its first row (empty when none).
// A failure is a test failure naming the statement.
QString pgRun(PGconn *c, const QString &sql)
{
    PGresult *r = PQexec(c, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(r);
    EXPECT_TRUE(status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        << sql.toStdString() << ": " << PQresultErrorMessage(r);
    const QString value = status == PGRES_TUPLES_OK && PQntuples(r) > 0 && PQnfields(r) > 0
                              ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                              : QString();
    PQclear(r);
    return value;
}

} // namespace

// The aliases and the configuration lead to the schemas; a station without them stays on its files.
TEST(SharedFoldersPg, AliasesLeadToTheSchemas)
{
    SchemaStation st;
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
    SchemaStation st;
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
    auto fresh = db::Database::openPostgres(st.connection(), QStringLiteral("restored"), true);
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
    SchemaStation st;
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
    SchemaStation st;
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

// The schema conversion of the start on the database server: a station of an older layout, moved
// into its schemas, ends up as the same conversion leaves its SQLite files - the same questions in
// the same order, the same structures, rows and row ids - and a second start there changes nothing.
TEST(SharedFoldersPg, ConversionGivesWhatItGivesOnSqlite)
{
    SchemaStation st(conversiontest::buildOldStation);
    ASSERT_TRUE(st.ok());
    struct Result {
        QStringList texts, errorRows, restructured;
    };
    // Hidden event descriptions: the empty pair kept, (77, 9999) deleted; the panel of object 555 kept.
    const auto convert = [&] {
        ui::ScopedScriptedAnswerer answers;
        answers->setAutoOk(true);
        answers->press(ui::Button::No).press(ui::Button::Yes).press(ui::Button::No);
        halvorne::ConversionRun run;
        run.programFolder = st.env.station.root();
        halvorne::ConvertTables(run);
        EXPECT_EQ(answers->pendingAnswers(), 0);
        return Result{answers->texts(), run.errorRows, run.restructured};
    };
    const Result onPg = convert();
    EXPECT_TRUE(st.open("VeskDB")->isPostgres());
    EXPECT_TRUE(onPg.errorRows.filter(QStringLiteral("не выполнено")).isEmpty())
        << onPg.errorRows.join(QStringLiteral("\n")).toStdString();
    EXPECT_TRUE(onPg.restructured.contains(QStringLiteral("VeskDB:ObjList")))
        << onPg.restructured.join(QStringLiteral(", ")).toStdString();
    const QString pgConnection = st.connection();
    auto pgVesk = db::Database::openPostgres(pgConnection, QStringLiteral("veskdb"));
    auto pgLocal = db::Database::openPostgres(pgConnection, QStringLiteral("localnetdb"));
    for (const QString &t : conversiontest::kListed)
        EXPECT_TRUE(db::sameStructure(pgVesk->tableDef(t), st.env.station.veskReference()->tableDef(t)))
            << t.toStdString();

    // The same run over the station's SQLite files, still of the older layout.
    st.useFiles();
    const Result onSqlite = convert();
    EXPECT_FALSE(st.open("VeskDB")->isPostgres());
    EXPECT_EQ(onPg.texts, onSqlite.texts);
    EXPECT_EQ(onPg.errorRows, onSqlite.errorRows);
    EXPECT_EQ(onPg.restructured, onSqlite.restructured);
    expectEqual(*pgVesk, *st.env.station.vesk());
    expectEqual(*pgLocal, *st.env.station.localNet());

    // A second start on the server: nothing to convert, no row changed.
    const auto allRows = [&] {
        QStringList out;
        for (db::Database *d : {pgVesk.get(), pgLocal.get()})
            for (const QString &t : d->tableNames())
                for (const QStringList &row : rowsOf(*d, t))
                    out << t + QLatin1Char('|') + row.join(QLatin1Char('|'));
        return out;
    };
    const QStringList before = allRows();
    st.useSchemas();
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);
    answers->press(ui::Button::No).press(ui::Button::No);
    halvorne::ConversionRun again;
    again.programFolder = st.env.station.root();
    halvorne::ConvertTables(again);
    EXPECT_TRUE(again.restructured.isEmpty()) << again.restructured.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(again.errorRows.isEmpty()) << again.errorRows.join(QStringLiteral("\n")).toStdString();
    EXPECT_EQ(answers->boxes().size(), 2) << answers->texts().join(QStringLiteral(" / ")).toStdString();
    EXPECT_EQ(allRows(), before);
}

// A backup takes both folders as of one moment. A writer commits a pair of rows into the two schemas
// in one order and another pair in the other order, each row in its own transaction, while the
// backup is under way (held at a table of each schema that another program has locked, so the rows
// land between the start of the backup and its end): a copy holds a pair's row exactly when the
// other copy holds the same pair's row.
TEST(SharedFoldersPg, BothFoldersOfABackupAreOfOneMoment)
{
    SchemaStation st;
    ASSERT_TRUE(st.ok());
    auto vesk = st.open("VeskDB");
    auto localNet = st.open("LocalNetDB");
    // The backup waits below for the locks of the other program: a generous bound instead of 5 s.
    vesk->setBusyTimeout(120000);
    localNet->setBusyTimeout(120000);

    const QByteArray conninfo = st.pg.superConnection();
    PgConn locker(PQconnectdb(conninfo.constData()));
    PgConn writer(PQconnectdb(conninfo.constData()));
    PgConn watcher(PQconnectdb(conninfo.constData()));
    for (PGconn *c : {locker.get(), writer.get(), watcher.get()})
        ASSERT_EQ(PQstatus(c), CONNECTION_OK) << PQerrorMessage(c);
    const auto column = [&](const char *schema, const char *table, const char *name) {
        return pgRun(writer.get(),
                     QStringLiteral("SELECT quote_ident(column_name) FROM information_schema.columns "
                                    "WHERE table_schema = '%1' AND table_name = '%2' AND "
                                    "lower(column_name) = '%3'")
                         .arg(QLatin1String(schema), QLatin1String(table), QLatin1String(name)));
    };
    const QString account = column("veskdb", "events", "account");
    const QString eventString = column("localnetdb", "receive", "eventstring");
    ASSERT_FALSE(account.isEmpty());
    ASSERT_FALSE(eventString.isEmpty());
    pgRun(locker.get(), QStringLiteral("BEGIN; LOCK TABLE veskdb.objlist, localnetdb.devices IN ACCESS "
                                       "EXCLUSIVE MODE"));

    std::atomic<bool> backupWaited{false};
    std::thread other([&] {
        // Until the backup waits for a lock (bounded), then the rows, then the tables free again.
        for (int i = 0; i < 1200 && !backupWaited; ++i) {
            backupWaited =
                pgRun(watcher.get(), QStringLiteral("SELECT count(*) FROM pg_locks WHERE NOT granted "
                                                    "AND database = (SELECT oid FROM pg_database "
                                                    "WHERE datname = current_database())"))
                    .toInt() > 0;
            if (!backupWaited)
                QThread::msleep(50);
        }
        const QString intoVesk = QStringLiteral("INSERT INTO veskdb.events (%1) VALUES ('%2')");
        const QString intoLocal = QStringLiteral("INSERT INTO localnetdb.receive (%1) VALUES ('%2')");
        pgRun(writer.get(), intoLocal.arg(eventString, QStringLiteral("pair-1")));
        pgRun(writer.get(), intoVesk.arg(account, QStringLiteral("9001")));
        pgRun(writer.get(), intoVesk.arg(account, QStringLiteral("9002")));
        pgRun(writer.get(), intoLocal.arg(eventString, QStringLiteral("pair-2")));
        pgRun(locker.get(), QStringLiteral("ROLLBACK"));
    });
    QTemporaryDir out;
    const QString veskCopy = out.filePath(QStringLiteral("VeskDB.db"));
    const QString localCopy = out.filePath(QStringLiteral("LocalNetDB.db"));
    EXPECT_NO_THROW(db::Database::snapshotTogether({{vesk.get(), veskCopy}, {localNet.get(), localCopy}}));
    other.join();
    EXPECT_TRUE(backupWaited) << "the backup never waited for the locked tables";

    // Every row is stored; the copies agree on each pair.
    EXPECT_EQ(
        vesk->scalar(QStringLiteral("SELECT count(*) FROM Events WHERE Account IN ('9001', '9002')")).toInt(),
        2);
    EXPECT_EQ(localNet->scalar(QStringLiteral("SELECT count(*) FROM Receive WHERE EventString LIKE 'pair-%'"))
                  .toInt(),
              2);
    ASSERT_TRUE(QFileInfo::exists(veskCopy) && QFileInfo::exists(localCopy));
    auto veskBackup = db::Database::openFileReadOnly(veskCopy);
    auto localBackup = db::Database::openFileReadOnly(localCopy);
    for (const auto &[pair, key] : {std::pair{"pair-1", "9001"}, std::pair{"pair-2", "9002"}}) {
        SCOPED_TRACE(pair);
        const int inVesk = veskBackup
                               ->scalar(QStringLiteral("SELECT count(*) FROM Events WHERE Account = :k"),
                                        {{QStringLiteral("k"), QString::fromLatin1(key)}})
                               .toInt();
        const int inLocal =
            localBackup
                ->scalar(QStringLiteral("SELECT count(*) FROM Receive WHERE EventString = :k"),
                         {{QStringLiteral("k"), QString::fromLatin1(pair)}})
                .toInt();
        EXPECT_EQ(inVesk, inLocal);
    }
}
