#include "DbFixture.h"

#include "platform/db/Query.h"

#include <QDir>

using namespace db;
using dbtest::DbTest;

namespace
{

class QueryTest : public DbTest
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
};

} // namespace

TEST_F(QueryTest, ParametersAreBoundByName)
{
    Query q(db, "SELECT Code, Name FROM HandlerList WHERE Code >= :PFrom AND Name <> :PName ORDER BY Code");
    q.setParam(":PFrom", 3);
    q.setParam("PName", "Имя 4'; DROP TABLE HandlerList; --");
    q.open();
    ASSERT_EQ(q.recordCount(), 3);
    EXPECT_EQ(q.integer("code"), 3);
    q.next();
    EXPECT_EQ(q.text("Name"), "Имя 4");
    q.next();
    q.next();
    EXPECT_TRUE(q.eof());

    Query u(db, "UPDATE HandlerList SET Phone = :P WHERE Code IN (1, 2)");
    u.setParam("P", "01");
    EXPECT_EQ(u.exec(), 2);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM HandlerList WHERE Phone='01'").toInt(), 2);
}

TEST_F(QueryTest, MacrosTakeOnlyAllowedValues)
{
    Query q(db, "SELECT Code FROM HandlerList ORDER BY %Order %Dir -- '%Order' in text stays");
    q.setMacroAllowList("Order", {"Code", "Name"});
    q.setMacroAllowList("Dir", {"ASC", "DESC"});
    q.setMacro("Order", "Code");
    q.setMacro("Dir", "DESC");
    q.open();
    EXPECT_EQ(q.integer("Code"), 5);
    EXPECT_EQ(q.expandedSql(), "SELECT Code FROM HandlerList ORDER BY Code DESC -- '%Order' in text stays");

    // Anything outside the list is refused before it reaches SQL.
    for (const QString &bad : {QString("Code; DELETE FROM HandlerList"), QString("code"), QString()}) {
        try {
            q.setMacro("Order", bad);
            FAIL() << bad.toStdString();
        } catch (const DbError &e) {
            EXPECT_EQ(e.category(), ErrorCategory::General);
        }
    }
    Query noList(db, "DELETE FROM HandlerList WHERE %Cond");
    EXPECT_THROW(noList.setMacro("Cond", "1=1"), DbError);
    Query unset(db, "SELECT * FROM HandlerList ORDER BY %Order");
    unset.setMacroAllowList("Order", {"Code"});
    EXPECT_THROW(unset.open(), DbError);
    // A literal with a percent sign is not a macro.
    Query like(db, "SELECT count(*) AS n FROM HandlerList WHERE Name LIKE '%Order%' OR Name LIKE :p");
    like.setMacroAllowList("Order", {"Code"});
    like.setParam("p", "Имя%");
    like.open();
    EXPECT_EQ(like.integer("n"), 5);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM HandlerList").toInt(), 5);
}

TEST_F(QueryTest, ArchiveAttachedByAPathWithQuotes)
{
    const QString folderWithQuotes = dir.filePath("arch'ive \"2026\"");
    ASSERT_TRUE(QDir().mkpath(folderWithQuotes));
    const QString file = folderWithQuotes + "/2026-12-17.jq";
    db->exportTable("HandlerList", file);

    db->attach(file, "arch");
    Query q(db, "SELECT count(*) AS n FROM arch.HandlerList WHERE Code > :c");
    q.setParam("c", 2);
    q.open();
    EXPECT_EQ(q.integer("n"), 3);
    db->detach("arch");
    EXPECT_THROW(db->scalar("SELECT count(*) FROM arch.HandlerList"), DbError);

    for (const QString &bad :
         {QString("a b"), QString("x; DROP TABLE HandlerList"), QString("1abc"), QString("main")})
        EXPECT_THROW(db->attach(file, bad), DbError) << bad.toStdString();
    try {
        db->attach(folderWithQuotes + "/missing.jq", "arch");
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::NotFound);
    }
    EXPECT_FALSE(QFile::exists(folderWithQuotes + "/missing.jq"));
}

TEST_F(QueryTest, TransactionsCommitTogetherOrNotAtAll)
{
    TableDef handled = dbtest::handlersDef();
    handled.name = "Handled";
    db->createTable(handled);
    {
        Transaction tx(*db);
        db->exec("INSERT INTO Handled SELECT * FROM HandlerList WHERE Code <= 2");
        db->exec("DELETE FROM HandlerList WHERE Code <= 2");
        // Left without commit: both undone.
    }
    EXPECT_EQ(db->scalar("SELECT count(*) FROM HandlerList").toInt(), 5);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM Handled").toInt(), 0);
    {
        Transaction outer(*db);
        {
            Transaction inner(*db);
            db->exec("DELETE FROM HandlerList WHERE Code = 1");
            inner.commit(); // nested: only the outer one commits
        }
        EXPECT_TRUE(db->inTransaction());
        outer.commit();
    }
    EXPECT_FALSE(db->inTransaction());
    auto other = Database::openFolder(folder);
    EXPECT_EQ(other->scalar("SELECT count(*) FROM HandlerList").toInt(), 4);
    // An inner scope that rolls back undoes its own work only; the outer one still commits.
    db->begin();
    db->exec("DELETE FROM HandlerList WHERE Code = 2");
    db->begin();
    db->exec("DELETE FROM HandlerList");
    db->rollback();
    EXPECT_TRUE(db->inTransaction());
    db->commit();
    EXPECT_EQ(other->scalar("SELECT count(*) FROM HandlerList").toInt(), 3);
}
