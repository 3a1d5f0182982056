// Record and table locks against another program on both backends: refused at once while it holds
// them, free as soon as it is killed.
#include "BackendFixture.h"
#include "ChildPrograms.h"

#include "platform/db/Table.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>

using namespace db;
using dbtest::Backend;
using dbtest::BackendTest;
using dbtest::editFails;

namespace
{

class BackendLockTest : public BackendTest
{
protected:
    void SetUp() override
    {
        BackendTest::SetUp();
        if (HasFatalFailure())
            return;
        db->createTable(dbtest::handlersDef());
        Table t(db, "HandlerList");
        t.open();
        row1 = add(t, {{"Code", 1}, {"Name", "один"}});
        row2 = add(t, {{"Code", 2}, {"Name", "два"}});
    }

    // Starts the helper program and waits for its first line.
    QString start(const QStringList &args)
    {
        QString line;
        children.start(args, &line);
        return line;
    }

    void killLast() { dbtest::ChildPrograms::killHard(children.last()); }

    // The server notices a killed client when its socket closes: polled, with a generous bound.
    static bool eventually(const std::function<bool()> &ok)
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (ok())
                return true;
            QThread::msleep(20);
        }
        return ok();
    }

    qint64 row1 = 0, row2 = 0;
    dbtest::ChildPrograms children;
};

} // namespace

TEST_P(BackendLockTest, ARowLockOfAnotherProgramFailsAtOnceAndDiesWithIt)
{
    ASSERT_EQ(start({"lock", location(), "HandlerList", QString::number(row1)}), "LOCKED");
    Table t(db, "HandlerList");
    t.open();
    ASSERT_TRUE(t.gotoRowId(row1));
    EXPECT_EQ(editFails(t), ErrorCategory::RecordLocked);
    ASSERT_TRUE(t.gotoRowId(row2));
    EXPECT_EQ(editFails(t), ErrorCategory::General) << "only the held row is locked";
    killLast();
    ASSERT_TRUE(t.gotoRowId(row1));
    ASSERT_TRUE(eventually([&] { return editFails(t) == ErrorCategory::General; }));
    t.edit();
    t.setValue("Phone", "after");
    t.post();
    EXPECT_EQ(t.text("Phone"), "after");
}

TEST_P(BackendLockTest, AnExclusiveOpenOfAnotherProgramRefusesOthersUntilItIsKilled)
{
    ASSERT_EQ(start({"open", location(), "HandlerList", "exclusive"}), "OPEN");
    Table t(db, "HandlerList");
    try {
        t.open();
        ADD_FAILURE() << "opened beside an exclusive open";
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::TableBusy);
    }
    killLast();
    ASSERT_TRUE(eventually([&] {
        try {
            t.open(OpenMode::Exclusive);
            return true;
        } catch (const DbError &) {
            return false;
        }
    }));
    // While we hold it exclusively, the other program is refused.
    EXPECT_EQ(start({"open", location(), "HandlerList", "shared"}), "table busy");
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendLockTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         dbtest::backendName);
