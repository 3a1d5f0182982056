// The prepared statements a connection keeps by SQL text: reused statements read the database as it
// is now, hold no read transaction, never serve two users at once, and forget a detached database.
#include "DbFixture.h"

#include "platform/db/Query.h"
#include "platform/db/Sql.h"

#include <QFile>
#include <limits>
#include <sqlite3.h>

using namespace db;
using dbtest::DbTest;

namespace
{

class StmtCacheTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        db->createTable(dbtest::handlersDef());
        Table t(db, "HandlerList");
        t.open();
        for (int i = 1; i <= 5; ++i)
            add(t, {{"Code", i}, {"Name", QString("Имя %1").arg(i)}});
    }

    // A second connection to the same file, as another program has it.
    std::shared_ptr<Database> other() { return Database::openFolder(folder); }

    // An archive file with `rows` rows in its table Events.
    QString archive(const QString &name, int rows)
    {
        const QString path = dir.filePath(name);
        auto a = Database::openFile(path, true);
        a->exec("CREATE TABLE Events (Code INTEGER)");
        a->exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < :PN) "
                "INSERT INTO Events SELECT i FROM n",
                {{"PN", rows}});
        return path;
    }

    // Statements of the connection that are in the middle of a run (they would hold a snapshot).
    static int busyStatements(sqlite3 *h)
    {
        int busy = 0;
        for (sqlite3_stmt *s = sqlite3_next_stmt(h, nullptr); s; s = sqlite3_next_stmt(h, s))
            busy += sqlite3_stmt_busy(s) ? 1 : 0;
        return busy;
    }
};

} // namespace

TEST_F(StmtCacheTest, ReusedStatementsSeeWritesOfAnotherConnection)
{
    const QString count = "SELECT count(*) FROM HandlerList WHERE Code >= :PFrom";
    Query q(db, "SELECT Name FROM HandlerList WHERE Code = :PCode");
    q.setParam("PCode", 7);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(db->scalar(count, {{"PFrom", 1}}).toInt(), 5 + round);
        q.open();
        EXPECT_EQ(q.recordCount(), round == 0 ? 0 : 1) << round;
        auto writer = other();
        writer->exec("INSERT INTO HandlerList (Code, Name) VALUES (:PC, :PN)",
                     {{"PC", round == 0 ? 7 : 100 + round},
                      {"PN", round == 0 ? QString("Семь") : QString("Ещё %1").arg(round)}});
    }
    q.open();
    EXPECT_EQ(q.text("Name"), "Семь");
    EXPECT_EQ(db->scalar(count, {{"PFrom", 100}}).toInt(), 2);
}

TEST_F(StmtCacheTest, TwoUsesOfTheSameTextAtOnceGetTheirOwnStatements)
{
    StmtCache cache;
    const QString sql = "SELECT Code FROM HandlerList WHERE Code >= ? ORDER BY Code";
    sqlite3_stmt *first = nullptr;
    {
        Stmt outer(cache, db->handle(), sql);
        outer.bind(1, 1);
        ASSERT_TRUE(outer.step());
        first = outer.get();
        {
            Stmt inner(cache, db->handle(), sql);
            EXPECT_NE(inner.get(), outer.get());
            inner.bind(1, 4);
            std::vector<int> codes;
            while (inner.step())
                codes.push_back(int(sqlite3_column_int(inner.get(), 0)));
            EXPECT_EQ(codes, (std::vector<int>{4, 5}));
        }
        // The outer run goes on where it was, undisturbed by the inner one.
        std::vector<int> rest;
        while (outer.step())
            rest.push_back(int(sqlite3_column_int(outer.get(), 0)));
        EXPECT_EQ(rest, (std::vector<int>{2, 3, 4, 5}));
    }
    // Both came back; one copy of the text is kept.
    EXPECT_EQ(cache.size(), 1);
    Stmt again(cache, db->handle(), sql);
    EXPECT_TRUE(again.get() != nullptr);
    EXPECT_EQ(cache.size(), 0); // taken out while in use
    (void)first;
}

TEST_F(StmtCacheTest, IdleStatementsHoldNoReadTransaction)
{
    // Reads through every cached path, one of them left after its first row.
    EXPECT_EQ(db->scalar("SELECT Code FROM HandlerList ORDER BY Code").toInt(), 1);
    Query q(db, "SELECT Code FROM HandlerList");
    q.open();
    EXPECT_EQ(q.recordCount(), 5);
    db->exec("SELECT Code FROM HandlerList");
    Table t(db, "HandlerList");
    t.open();
    t.last();
    EXPECT_EQ(busyStatements(db->handle()), 0);
    EXPECT_NE(sqlite3_get_autocommit(db->handle()), 0);

    // Another connection writes and checkpoints the whole log away: nothing pins an old snapshot.
    auto writer = other();
    writer->exec("INSERT INTO HandlerList (Code, Name) VALUES (50, 'Пятьдесят')");
    sqlite3_stmt *st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(writer->handle(), "PRAGMA wal_checkpoint(TRUNCATE)", -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 0) << "the checkpoint was blocked by a reader";
    EXPECT_EQ(sqlite3_column_int(st, 1), 0);
    sqlite3_finalize(st);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM HandlerList").toInt(), 6);
}

TEST_F(StmtCacheTest, StatementsOfADetachedArchiveAreNotReused)
{
    const QString a = archive("a.jq", 3);
    const QString b = archive("b.jq", 7);
    const QString sql = "SELECT count(*) FROM arch.Events";
    db->attach(a, "arch");
    EXPECT_EQ(db->scalar(sql).toInt(), 3);
    Query q(db, "SELECT Code FROM arch.Events ORDER BY Code DESC");
    q.open();
    EXPECT_EQ(q.integer("Code"), 3);
    db->detach("arch"); // the cached statements do not keep it attached
    EXPECT_THROW(db->scalar(sql), DbError);

    db->attach(b, "arch");
    EXPECT_EQ(db->scalar(sql).toInt(), 7);
    q.open();
    EXPECT_EQ(q.integer("Code"), 7);
    db->detach("arch");

    // A statement in use while the cache was cleared is not kept when it comes back.
    StmtCache cache;
    {
        Stmt st(cache, db->handle(), "SELECT 1");
        cache.clear();
    }
    EXPECT_EQ(cache.size(), 0);
}

TEST_F(StmtCacheTest, AFailedUseDoesNotSpoilTheNext)
{
    const QString insert = "INSERT INTO HandlerList (Code, Name, Phone) VALUES (:PC, :PN, :PP)";
    // A key violation after binding every parameter.
    try {
        db->exec(insert, {{"PC", 1}, {"PN", "Дубль"}, {"PP", "123"}});
        FAIL() << "a duplicate key was stored";
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::KeyViolation);
    }
    // The next use binds anew: a parameter left out is blank, not the value of the failed use.
    EXPECT_EQ(db->exec(insert, {{"PC", 60}, {"PN", "Шестьдесят"}}), 1);
    EXPECT_TRUE(db->scalar("SELECT Phone FROM HandlerList WHERE Code = 60").isNull());

    // An error in the middle of a select's run.
    Query q(db, "SELECT abs(:PX)");
    q.setParam("PX", std::numeric_limits<qint64>::min());
    EXPECT_THROW(q.open(), DbError);
    q.setParam("PX", -5);
    q.open();
    EXPECT_EQ(q.value(0).toInt(), 5);
    EXPECT_EQ(busyStatements(db->handle()), 0);
}

TEST_F(StmtCacheTest, ASchemaChangeIsSeenByAReusedStatement)
{
    Query q(db, "SELECT * FROM HandlerList WHERE Code = 1");
    q.open();
    EXPECT_EQ(q.fieldNames().size(), 3);
    auto writer = other();
    writer->exec("ALTER TABLE HandlerList ADD COLUMN Extra VARCHAR(5)");
    writer->exec("UPDATE HandlerList SET Extra = 'x' WHERE Code = 1");
    q.open();
    EXPECT_EQ(q.fieldNames().size(), 4);
    EXPECT_EQ(q.text("Extra"), "x");
    EXPECT_EQ(q.text("Name"), "Имя 1");
}

TEST_F(StmtCacheTest, TheCacheIsBoundedAndKeepsTheRecentlyUsed)
{
    StmtCache cache(2);
    auto run = [&](const QString &sql) {
        Stmt st(cache, db->handle(), sql);
        EXPECT_TRUE(st.step());
        return sqlite3_column_int(st.get(), 0);
    };
    sqlite3_stmt *kept = nullptr;
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= 4; ++i) {
            EXPECT_EQ(run(QString("SELECT %1").arg(i)), i);
            EXPECT_LE(cache.size(), 2);
        }
    }
    // The last two texts stay prepared: taking one gives the kept statement back.
    {
        Stmt st(cache, db->handle(), "SELECT 4");
        kept = st.get();
    }
    Stmt st(cache, db->handle(), "SELECT 4");
    EXPECT_EQ(st.get(), kept);
    EXPECT_EQ(cache.size(), 1);
}

TEST_F(StmtCacheTest, TextsOfSeveralStatementsStillRunWhole)
{
    EXPECT_FALSE(
        StmtCache::cacheable("UPDATE HandlerList SET Phone = '1'; UPDATE HandlerList SET Name = 'x'"));
    EXPECT_TRUE(StmtCache::cacheable("SELECT 1;  \n"));
    db->exec("UPDATE HandlerList SET Phone = '1' WHERE Code = 1; UPDATE HandlerList SET Phone = '2' WHERE "
             "Code = 2");
    EXPECT_EQ(
        db->scalar("SELECT group_concat(Phone, ',') FROM HandlerList WHERE Phone IS NOT NULL").toString(),
        "1,2");
    Query q(db, "CREATE TEMP TABLE t AS SELECT 5 AS v; SELECT v FROM t");
    q.open();
    EXPECT_EQ(q.integer("v"), 5);
}

TEST_F(StmtCacheTest, TheConnectionClosesWithItsCachedStatements)
{
    const QString file = db->filePath();
    db->scalar("SELECT count(*) FROM HandlerList");
    Query q(db, "SELECT Name FROM HandlerList");
    q.open();
    q.setDatabase(nullptr);
    ASSERT_TRUE(QFile::exists(file + "-wal"));
    db.reset(); // finalizes the cache, then closes: the last connection folds its log in and removes it
    EXPECT_FALSE(QFile::exists(file + "-wal"));
}

// A row appended to a list in key order is put in its place without reading the list again; the
// list is the one a fresh read gives, for the primary key (with blank key fields), a descending
// index and a case-insensitive one.
class PlaceOfNewRowTest : public DbTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(PlaceOfNewRowTest, AppendedRowsStandWhereAFreshReadPutsThem)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, "Re");
    t.open();
    t.setIndex(GetParam());
    auto rows = [](Table &table) {
        std::vector<qint64> ids;
        for (table.first(); !table.eof(); table.next())
            ids.push_back(table.rowId());
        return ids;
    };
    const char *names[] = {"б", "А", "а", "Б", "в", ""};
    for (int i = 0; i < 40; ++i) {
        t.append();
        if (i % 7 != 3)
            t.setValue("ObjRef", (i * 5) % 6);
        t.setValue("TypeEventRef", i % 2);
        if (i % 5 != 0)
            t.setValue("DateEvent", QDateTime(QDate(2026, 12, 1 + (i * 3) % 4), QTime(10, 0)));
        t.setValue("Priority", 1);
        t.setValue("Name", QString::fromUtf8(names[i % 6]));
        t.post();
        const qint64 added = t.rowId();
        EXPECT_EQ(t.value("Id").toLongLong(), added); // the cursor stands on the new row
        Table fresh(db, "Re");
        fresh.open();
        fresh.setIndex(GetParam());
        const std::vector<qint64> expected = rows(fresh);
        ASSERT_EQ(rows(t), expected) << "after row " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, PlaceOfNewRowTest,
                         ::testing::Values("", "byDateDesc", "byName", "byObjName"));

// SQLite gives a row id again once the row that had it is deleted; when another program deleted it
// after the list was read, the list still holds that id: the post reads the list again.
TEST_F(StmtCacheTest, ARowIdGivenAgainAfterAnotherProgramsDeleteIsNotListedTwice)
{
    TableDef notes;
    notes.name = "Notes";
    notes.fields = {{"Code", FieldType::Integer, 0}, {"Name", FieldType::Text, 10}};
    notes.passwordProtected = false;
    db->createTable(notes);
    for (const char *name : {"Notes", "HandlerList"}) {
        SCOPED_TRACE(name);
        Table t(db, name);
        t.open();
        if (t.isEmpty()) {
            for (int i = 1; i <= 5; ++i)
                add(t, {{"Code", i}, {"Name", QString("Имя %1").arg(i)}});
        }
        const qint64 last = [&] {
            t.last();
            return t.rowId();
        }();
        other()->exec(QString("DELETE FROM %1 WHERE rowid = :PR").arg(name), {{"PR", last}});
        EXPECT_EQ(add(t, {{"Code", 9}, {"Name", "Девять"}}), last); // the same id again
        EXPECT_EQ(t.integer("Code"), 9);
        std::vector<qint64> ids;
        for (t.first(); !t.eof(); t.next())
            ids.push_back(t.rowId());
        EXPECT_EQ(ids, (std::vector<qint64>{1, 2, 3, 4, 5}));
    }
}
