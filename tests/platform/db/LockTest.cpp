#include "DbFixture.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>

using namespace db;
using dbtest::DbTest;

namespace
{

class LockTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        db->createTable(dbtest::handlersDef());
        Table t(db, "HandlerList");
        t.open();
        row1 = add(t, {{"Code", 1}, {"Name", "Один"}});
        row2 = add(t, {{"Code", 2}, {"Name", "Два"}});
    }

    void TearDown() override
    {
        for (auto &p : children) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    // Starts the helper program and waits for its first line.
    QProcess *start(const QStringList &args, QString *firstLine = nullptr)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(DB_CHILD_PATH), args);
        EXPECT_TRUE(p->waitForStarted(10000));
        QString line;
        while (!p->canReadLine() && p->state() == QProcess::Running)
            p->waitForReadyRead(20000);
        line = QString::fromUtf8(p->readLine()).trimmed();
        if (firstLine)
            *firstLine = line;
        children.push_back(std::move(p));
        return children.back().get();
    }

    static void killHard(QProcess *p)
    {
        ::kill(pid_t(p->processId()), SIGKILL);
        p->waitForFinished(10000);
    }

    static ErrorCategory editFails(Table &t)
    {
        try {
            t.edit();
        } catch (const DbError &e) {
            return e.category();
        }
        t.cancel();
        return ErrorCategory::General;
    }

    qint64 row1 = 0, row2 = 0;
    std::vector<std::unique_ptr<QProcess>> children;
};

} // namespace

TEST_F(LockTest, TwoDataSetsOfOneProgramConflictLikeTwoPrograms)
{
    Table a(db, "HandlerList"), b(db, "HandlerList");
    a.open();
    b.open();
    a.edit();
    EXPECT_EQ(editFails(b), ErrorCategory::RecordLocked);
    EXPECT_THROW(b.remove(), DbError);
    b.next();
    b.edit(); // another row is free
    b.cancel();
    b.first();
    a.cancel(); // cancel releases
    b.edit();
    EXPECT_EQ(editFails(a), ErrorCategory::RecordLocked);
    b.setValue("Phone", "1");
    b.post(); // post releases
    a.edit();
    a.cancel();
}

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
