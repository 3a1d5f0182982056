#include "DbFixture.h"

#include "platform/db/Pbkdf2.h"
#include "platform/db/Session.h"

using namespace db;
using dbtest::DbTest;

namespace
{

class PasswordTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        Session::instance().clearTablePassword();
        TableDef d = dbtest::handlersDef();
        d.passwordProtected = true;
        db->createTable(d);
        TableDef open = dbtest::handlersDef();
        open.name = "Free";
        db->createTable(open);
    }
    void TearDown() override { Session::instance().clearTablePassword(); }

    static ErrorCategory openFails(Table &t)
    {
        try {
            t.open();
        } catch (const DbError &e) {
            return e.category();
        }
        t.close();
        return ErrorCategory::General;
    }
};

} // namespace

TEST(Pbkdf2, KnownVectors)
{
    EXPECT_EQ(pbkdf2Sha256("passwd", "salt", 1, 64).toHex(),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef"
              "317c71b845b1"
              "e30bd509112041d3a19783");
    EXPECT_EQ(pbkdf2Sha256("password", "salt", 4096, 32).toHex(),
              "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

TEST_F(PasswordTest, ProtectedTableRefusesUntilTheRightPasswordIsGiven)
{
    Table t(db, "HandlerList");
    t.open(); // no password set on the database: nothing is protected
    t.close();
    db->setPassword("Секрет-1");
    EXPECT_TRUE(db->isProtected("HandlerList.db"));
    EXPECT_FALSE(db->isProtected("Free"));
    EXPECT_EQ(openFails(t), ErrorCategory::Password);
    Session::instance().setTablePassword("wrong");
    EXPECT_EQ(openFails(t), ErrorCategory::Password);
    Session::instance().setTablePassword("Секрет-1");
    t.open();
    t.close();
    Session::instance().clearTablePassword();
    Table free(db, "Free");
    free.open();

    // Only a salted hash is stored.
    const QString all = db->scalar("SELECT group_concat(value, '|') FROM _engine_meta").toString();
    EXPECT_FALSE(all.contains("Секрет"));
    EXPECT_GE(db->scalar("SELECT value FROM _engine_meta WHERE key='password_iterations'").toInt(), 100000);

    // Another database with the same password gets another salt.
    auto second = Database::openFolder(dir.filePath("LocalNetDB"), true);
    second->setPassword("Секрет-1");
    EXPECT_NE(second->scalar("SELECT value FROM _engine_meta WHERE key='password_hash'"),
              db->scalar("SELECT value FROM _engine_meta WHERE key='password_hash'"));

    // The mark can be taken off, and an empty password ends the protection.
    db->setProtected("HandlerList", false);
    EXPECT_EQ(openFails(t), ErrorCategory::General);
    db->setProtected("HandlerList", true);
    db->setPassword(QString());
    EXPECT_EQ(openFails(t), ErrorCategory::General);
}

TEST_F(PasswordTest, SnapshotCarriesRowsStructureAndPassword)
{
    db->setPassword("p");
    Session::instance().setTablePassword("p");
    {
        Table t(db, "HandlerList");
        t.open();
        add(t, {{"Code", 1}, {"Name", "Один"}});
        add(t, {{"Code", 2}, {"Name", "Два"}});
    }
    Table keepOpen(db, "HandlerList"); // others may be working meanwhile
    keepOpen.open();
    keepOpen.edit();
    const QString copy = dir.filePath("backup/VeskDB/VeskDB.db");
    QDir().mkpath(dir.filePath("backup/VeskDB"));
    db->snapshotTo(copy);
    keepOpen.cancel();

    auto restored = Database::openFolder(dir.filePath("backup/VeskDB"));
    EXPECT_TRUE(restored->hasPassword());
    EXPECT_TRUE(sameStructure(restored->tableDef("HandlerList"), db->tableDef("HandlerList")));
    Session::instance().clearTablePassword();
    Table t(restored, "HandlerList");
    EXPECT_EQ(openFails(t), ErrorCategory::Password);
    Session::instance().setTablePassword("p");
    t.open();
    EXPECT_EQ(t.recordCount(), 2);
}

TEST_F(PasswordTest, ExportAndCopyFromReference)
{
    // A reference database under Src with initial rows.
    auto src = Database::openFolder(folder + "/Src", true);
    EXPECT_EQ(src->filePath(), folder + "/Src/VeskDB.db");
    TableDef ref = dbtest::eventsDef();
    ref.initialRows = {{1, 2, QDateTime(QDate(2026, 1, 1), QTime(0, 0)), 0, QVariant(), "Первая"},
                       {1, 2, QDateTime(QDate(2026, 1, 2), QTime(0, 0)), 0, QVariant(), "Вторая"}};
    src->createTable(ref);
    EXPECT_EQ(src->scalar("SELECT count(*) FROM Re").toInt(), 2);

    db->copyFromReference(*src, "Re.DB");
    {
        Table t(db, "Re");
        t.open();
        EXPECT_EQ(t.recordCount(), 2);
        add(t, {{"ObjRef", 5}, {"Name", "Новая"}});
        EXPECT_EQ(t.lastAutoIncrement(), 3);
    }
    EXPECT_TRUE(sameStructure(db->tableDef("Re"), ref));
    // Copying again replaces the work table.
    db->copyFromReference(*src, "Re");
    EXPECT_EQ(db->scalar("SELECT count(*) FROM Re").toInt(), 2);

    const QString out = dir.filePath("export/Re.db");
    db->exportTable("Re", out);
    auto file = Database::openFile(out);
    EXPECT_EQ(file->tableNames(), QStringList{"Re"});
    EXPECT_TRUE(sameStructure(file->tableDef(""), ref));
    Table t(file, "");
    t.open();
    EXPECT_EQ(t.recordCount(), 2);
    ASSERT_TRUE(t.locate("Id", 2));
    EXPECT_EQ(t.text("Name"), "Вторая");
}
