// Record and table locks against another program on both backends: refused at once while it holds
// them, free as soon as it is killed.
#include "BackendFixture.h"

#include "platform/db/Table.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <csignal>

using namespace db;
using dbtest::Backend;
using dbtest::BackendTest;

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
    void TearDown() override
    {
        for (auto &p : children) {
            if (p->state() != QProcess::NotRunning) {
                ::kill(pid_t(p->processId()), SIGKILL);
                p->waitForFinished(5000);
            }
        }
    }

    // Starts the helper program and waits for its first line.
    QString start(const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(DB_CHILD_PATH), args);
        EXPECT_TRUE(p->waitForStarted(10000));
        while (!p->canReadLine() && p->state() == QProcess::Running)
            p->waitForReadyRead(20000);
        const QString line = QString::fromUtf8(p->readLine()).trimmed();
        children.push_back(std::move(p));
        return line;
    }

    void killLast()
    {
        QProcess *p = children.back().get();
        ::kill(pid_t(p->processId()), SIGKILL);
        p->waitForFinished(10000);
    }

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
