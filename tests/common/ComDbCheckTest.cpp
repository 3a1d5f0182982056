// The one check of a port row (ComDB), on the LocalNetDB of a temporary station.
#include "common/ComDbCheck.h"
#include "support/TempStation.h"

#include <gtest/gtest.h>

namespace
{

// Changes one field of the row with this NetName and posts it. Returns an empty string when the
// post goes through, otherwise the message of the DbError.
QString postEdit(db::Table &t, const char *netName, const char *field, const QVariant &value)
{
    EXPECT_TRUE(t.locate(QStringLiteral("NetName"), QString::fromLatin1(netName)));
    t.edit();
    t.setValue(QString::fromLatin1(field), value);
    try {
        t.post();
        return QString();
    } catch (const db::DbError &e) {
        // The refused edit is dropped here, so the next call starts from a table with no pending
        // change.
        t.cancel();
        return e.message();
    }
}

} // namespace

TEST(ComDbCheck, RefusesNumbersOutsideTheRangeOrTakenAndValuesOffTheirLists)
{
    testsupport::TempStation station;
    db::Table t(station.localNet(), QStringLiteral("ComDB"));
    // The check hangs on beforePost, so it runs inside post() and a refusal reaches the test as an
    // exception from there.
    t.beforePost = [](db::Table &row) { station::checkComDbRow(row); };
    t.open();
    // All cases edit the same row SG in turn, and accepted values stay stored: ComNumber goes to
    // 59, survives four refusals, then becomes 1.
    const struct {
        const char *field;
        QVariant value;
        bool accepted;
    } cases[] = {
        {"ComNumber", 59, true},  {"ComNumber", 60, false}, {"ComNumber", 0, false},
        {"ComNumber", -3, false}, {"ComNumber", 2, false}, // SG2 holds COM 2
        {"ComNumber", 1, true},   {"Baud", 19200, true},    {"Baud", 12345, false},
        {"DataBits", 7, true},    {"DataBits", 9, false},   {"StopBits", 2, true},
        {"StopBits", 3, false},   {"Parity", 4, true},      {"Parity", 5, false},

    };
    for (const auto &c : cases) {
        // The stored value is read by SQL and not through t, so the comparison shows what the
        // database holds, not what the edit buffer holds.
        const QString before = station.localNet()
                                   ->scalar(QStringLiteral("select %1 from ComDB where NetName='SG'")
                                                .arg(QString::fromLatin1(c.field)))
                                   .toString();
        const QString fault = postEdit(t, "SG", c.field, c.value);
        EXPECT_EQ(fault.isEmpty(), c.accepted)
            << c.field << " " << c.value.toString().toStdString() << " " << fault.toStdString();
        const QString after = station.localNet()
                                  ->scalar(QStringLiteral("select %1 from ComDB where NetName='SG'")
                                               .arg(QString::fromLatin1(c.field)))
                                  .toString();
        if (!c.accepted) {
            EXPECT_EQ(after, before) << c.field;
        }
    }
    // A new row is checked in every field; a stored row may keep a value nobody touched.
    station.localNet()->exec(QStringLiteral("update ComDB set Baud = 7 where NetName = 'SG3'"));
    // The update went past the table object, so its rows are read again before SG3 is edited.
    t.refresh();
    // SG3 now holds Baud 7, a value off the list, yet the post succeeds because only Enabled
    // changes.
    EXPECT_EQ(postEdit(t, "SG3", "Enabled", true), QString());
    t.append();
    t.setValue(QStringLiteral("NetName"), QStringLiteral("X"));
    t.setValue(QStringLiteral("ComNumber"), 40);
    // The same Baud 7 that SG3 may keep is refused in a row that is being added.
    t.setValue(QStringLiteral("Baud"), 7);
    EXPECT_THROW(t.post(), db::DbError);
    t.cancel();
}
