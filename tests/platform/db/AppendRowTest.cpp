// Appending a row with the cancel on failure: no half row, no pending state, the error goes on.
#include "DbFixture.h"

#include <stdexcept>

using namespace db;
using dbtest::DbTest;

namespace
{

class AppendRowTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        db->createTable(dbtest::handlersDef());
        t.setDatabase(db);
        t.setTableName(QStringLiteral("HandlerList"));
        t.open();
    }
    int rows() { return db->scalar(QStringLiteral("select count(*) from HandlerList")).toInt(); }
    Table t;
};

TEST_F(AppendRowTest, FailureWhileFillingOrPostingCancelsTheRowAndGoesOn)
{
    appendRow(t, [](Table &r) {
        r.setValue(QStringLiteral("Code"), 1);
        r.setValue(QStringLiteral("Name"), QStringLiteral("первый"));
    });
    ASSERT_EQ(rows(), 1);

    struct Case {
        const char *why;
        std::function<void(Table &)> fill;
    } cases[] = {
        {"the filling throws",
         [](Table &r) {
             r.setValue(QStringLiteral("Code"), 2);
             throw std::runtime_error("no value");
         }},
        {"the post violates the key", [](Table &r) { r.setValue(QStringLiteral("Code"), 1); }},
        {"an unknown field", [](Table &r) { r.setValue(QStringLiteral("Nope"), 1); }},
    };
    for (const auto &c : cases) {
        EXPECT_ANY_THROW(appendRow(t, c.fill)) << c.why;
        EXPECT_EQ(t.state(), State::Browse) << c.why;
        EXPECT_EQ(rows(), 1) << c.why;
        // The data set takes the next row at once.
        appendRow(t, [](Table &r) { r.setValue(QStringLiteral("Code"), 9); });
        EXPECT_EQ(rows(), 2) << c.why;
        db->exec(QStringLiteral("delete from HandlerList where Code = 9"));
        t.refresh();
    }
}

TEST_F(AppendRowTest, CancelPendingNeverThrows)
{
    cancelRow(t); // nothing pending
    t.append();
    cancelRow(t);
    EXPECT_EQ(t.state(), State::Browse);
    Table closed;
    cancelRow(closed);
}

// A step that leaves its edit by an exception leaves no pending row and no row lock: another data
// set edits the row at once, and the values of the abandoned edit are gone. A posted edit stays.
TEST_F(AppendRowTest, EditGuardCancelsAnEditLeftByAnException)
{
    appendRow(t, [](Table &r) {
        r.setValue(QStringLiteral("Code"), 1);
        r.setValue(QStringLiteral("Name"), QStringLiteral("первый"));
    });
    const auto name = [this] {
        return db->scalar(QStringLiteral("select Name from HandlerList where Code = 1")).toString();
    };
    EXPECT_THROW(
        {
            EditGuard guard(t);
            t.edit();
            t.setValue(QStringLiteral("Name"), QStringLiteral("брошенный"));
            throw std::runtime_error("the step fails");
        },
        std::runtime_error);
    EXPECT_EQ(t.state(), State::Browse);
    EXPECT_EQ(name(), QStringLiteral("первый"));

    Table other(db, QStringLiteral("HandlerList"));
    other.open();
    ASSERT_TRUE(other.locate(QStringLiteral("Code"), 1));
    other.edit(); // the row lock was released
    other.setValue(QStringLiteral("Name"), QStringLiteral("второй"));
    other.post();

    {
        EditGuard guard(t);
        t.refresh();
        t.edit();
        t.setValue(QStringLiteral("Name"), QStringLiteral("третий"));
        t.post();
    }
    EXPECT_EQ(name(), QStringLiteral("третий"));
}

} // namespace
