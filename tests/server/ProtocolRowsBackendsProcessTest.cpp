// The rows a printed or exported protocol reads from RepCE, with the live tables in a SQLite folder and
// in a PostgreSQL schema: the same rows, names and order on both.
#include "common/Schema.h"
#include "platform/db/Database.h"
#include "server/data/Protocols.h"
#include "support/LiveFolder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::Backend;

namespace
{

// Each parameter value runs the single test here with the live tables on one backend. The fixture
// opens both tables and stores two objects, the test adds journal rows through the same `live`
// database and reads them back, first as a whole list and then row by row through a callback. The
// expected values are literals common to both parameters, so a backend that places nulls or equal
// times differently fails. The objects have to be stored before the reading, because a row whose
// ObjRef finds no object is dropped.
class ProtocolRowsBothBackends : public testsupport::LiveFolderTest
{
protected:
    void SetUp() override
    {
        openLive({"ObjList", "RepCE"});
        // A fatal assertion inside openLive() ends only that function, so the set-up has to look
        // for it before it uses `live`.
        if (HasFatalFailure())
            return;
        // The object's number is its row id on both backends.
        live->exec(QStringLiteral("insert into ObjList (rowid, Name, Adres) values "
                                  "(101, 'Склад', 'ул. Ленина, 1'), (102, 'Ёлка', null)"));
    }
};

} // namespace

TEST_P(ProtocolRowsBothBackends, RowsOfExistingObjectsByTimeThenStoredOrder)
{
    // Rows go in out of time order and each carries a Report of its own to recognise it by. "б"
    // and "в" share 10:00:02 and show the order of a tie, and object 999 was not stored.
    live->exec(QStringLiteral(
        "insert into RepCE (DateEvent, ObjRef, Account, Event, Name, DateOper, Users, ReasonMN, NumberMN, "
        "CallMN, ArrivalMN, Report) values "
        "('2026-12-01 10:00:02.000', 101, '0101', 'E130', 'Тревога', '2026-12-01 10:01:00.000', 'Иванов', "
        "'2026-12-01 10:05:00.000', '7', '2026-12-01 10:02:00.000', '2026-12-01 10:03:00.000', 'б'), "
        "('2026-12-01 10:00:01.000', 102, '0102', 'E131', 'Пожар', null, null, null, null, null, null, 'а'), "
        "('2026-12-01 10:00:02.000', 101, '0101', 'R130', 'Снятие', null, null, null, null, null, null, "
        "'в'), "
        "('2026-12-01 09:00:00.000', 999, '0999', 'E130', 'Нет объекта', null, null, null, null, null, null, "
        "'нет'), "
        "(null, 101, '0101', 'E130', 'Без времени', null, null, null, null, null, null, 'ноль')"));
    const QVector<halvorne::ProtocolRow> rows = halvorne::ReadProtocolRows(*live);
    QStringList reports;
    for (const halvorne::ProtocolRow &r : rows)
        reports << r.Report;
    EXPECT_EQ(reports, (QStringList{"ноль", "а", "б", "в"}))
        << "a row without a time first, then by time, rows of one time as stored; no row without its object";
    ASSERT_EQ(rows.size(), 4);
    const halvorne::ProtocolRow &b = rows[2];
    EXPECT_EQ(b.DateEvent, QDateTime(QDate(2026, 12, 1), QTime(10, 0, 2)));
    EXPECT_EQ(b.ObjRef, 101);
    EXPECT_EQ(b.ObjName, QStringLiteral("Склад"));
    EXPECT_EQ(b.Adres, QStringLiteral("ул. Ленина, 1"));
    EXPECT_EQ(b.Account, QStringLiteral("0101"));
    EXPECT_EQ(b.Event, QStringLiteral("E130"));
    EXPECT_EQ(b.Name, QStringLiteral("Тревога"));
    EXPECT_EQ(b.DateOper, QDateTime(QDate(2026, 12, 1), QTime(10, 1)));
    EXPECT_EQ(b.Users, QStringLiteral("Иванов"));
    EXPECT_EQ(b.ReasonMN, QDateTime(QDate(2026, 12, 1), QTime(10, 5)));
    EXPECT_EQ(b.NumberMN, QStringLiteral("7"));
    EXPECT_EQ(b.CallMN, QDateTime(QDate(2026, 12, 1), QTime(10, 2)));
    EXPECT_EQ(b.ArrivalMN, QDateTime(QDate(2026, 12, 1), QTime(10, 3)));
    EXPECT_FALSE(rows[0].DateEvent.isValid());
    // Object 102 has a null Adres, which arrives as an empty text.
    EXPECT_TRUE(rows[1].Adres.isEmpty());
    EXPECT_FALSE(rows[1].DateOper.isValid());
    int seen = 0;
    // The callback returns true at the first row (1 < 2) and false at the second, so two of the
    // four rows are visited.
    halvorne::ForEachProtocolRow(*live, [&](const halvorne::ProtocolRow &) { return ++seen < 2; });
    EXPECT_EQ(seen, 2) << "the reading stops when asked";
}

INSTANTIATE_TEST_SUITE_P(BothBackends, ProtocolRowsBothBackends,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend> &p) {
                             return testsupport::backendName(p.param);
                         });
