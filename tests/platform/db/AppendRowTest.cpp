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

} // namespace
