// Row locks and exclusive opens against another program (db_child), and a row that is on disk when
// the post returns.
#include "LockFixture.h"

#include <csignal>

using namespace db;
using dbtest::LockTest;

TEST_F(LockTest, LockOfAnotherProgramFailsAtOnceAndDiesWithIt)
{
    QString line;
    QProcess *holder = start({"lock", folder, "HandlerList.DB", QString::number(row1)}, &line);
    ASSERT_EQ(line, "LOCKED");
    Table t(db, "HandlerList");
    t.open();
    ASSERT_TRUE(t.gotoRowId(row1));
    EXPECT_EQ(editFails(t), ErrorCategory::RecordLocked);
    ASSERT_TRUE(t.gotoRowId(row2));
    t.edit(); // only that row is held
    t.cancel();
    killHard(holder);
    ASSERT_TRUE(t.gotoRowId(row1));
    t.edit();
    t.setValue("Phone", "after");
    t.post();
    EXPECT_EQ(t.text("Phone"), "after");
}

TEST_F(LockTest, PostKeepsTheFieldAnotherProgramChangedDuringTheEdit)
{
    Table t(db, "HandlerList");
    t.open();
    ASSERT_TRUE(t.gotoRowId(row2));
    // The other program changes Phone before our edit: edit re-reads it.
    QString line;
    start({"edit", folder, "HandlerList", QString::number(row2), "Phone", "12-34"}, &line);
    ASSERT_EQ(line, "OK");
    t.edit();
    EXPECT_EQ(t.text("Phone"), "12-34");
    // While we edit, the other program's edit of the same row fails at once.
    start({"edit", folder, "HandlerList", QString::number(row2), "Phone", "99-99"}, &line);
    EXPECT_EQ(line, "record locked");
    // A plain statement (no record lock) changes Phone meanwhile; our post must not undo it.
    start({"exec", folder, "UPDATE HandlerList SET Phone='56-78' WHERE Code=2"}, &line);
    ASSERT_EQ(line, "OK");
    t.setValue("Name", "Второй");
    t.post();
    auto check = Database::openFolder(folder);
    EXPECT_EQ(check->scalar("SELECT Phone FROM HandlerList WHERE Code=2").toString(), "56-78");
    EXPECT_EQ(check->scalar("SELECT Name FROM HandlerList WHERE Code=2").toString(), "Второй");
}

TEST_F(LockTest, ExclusiveOpenAgainstOtherPrograms)
{
    QString line;
    QProcess *reader = start({"open", folder, "HandlerList", "shared"}, &line);
    ASSERT_EQ(line, "OPEN");
    Table t(db, "HandlerList");
    try {
        t.open(OpenMode::Exclusive);
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::TableBusy);
    }
    t.open(OpenMode::Shared); // sharing is fine
    t.close();
    killHard(reader);
    t.open(OpenMode::Exclusive);
    start({"open", folder, "HandlerList", "shared"}, &line);
    EXPECT_EQ(line, "table busy");
    start({"open", folder, "HandlerList", "exclusive"}, &line);
    EXPECT_EQ(line, "table busy");
    Table other(db, "HandlerList");
    EXPECT_THROW(other.open(), DbError); // in this program too
}

TEST_F(LockTest, RowIsDurableWhenPostReturns)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(DB_CHILD_PATH), {"append-and-die", folder, "HandlerList", "77"});
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    db.reset();
    auto reopened = Database::openFolder(folder);
    Table t(reopened, "HandlerList");
    t.open();
    ASSERT_TRUE(t.locate("Code", 77));
    EXPECT_EQ(t.text("Name"), "после сбоя");
    // The killed program left no lock behind.
    t.edit();
    t.cancel();
    t.close();
    t.open(OpenMode::Exclusive);
}
