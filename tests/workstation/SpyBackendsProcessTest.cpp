// The print protocol's collection (archives that are SQLite files, then the live journal Ce) with the
// shared tables in a SQLite folder and in a PostgreSQL schema: the same rows in the same order, with
// their objects' names, on both.
#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "support/LiveFolder.h"
#include "workstation/data/SpyProtocol.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::Backend;

namespace
{

// Dates in this test fall in December 2026, so a row is told by its day and hour; at(10, 8) is the
// 10th at 08:00:00.
QDateTime at(int day, int h, int m = 0, int s = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(h, m, s));
}

// One journal row reduced to the fields the cases tell apart; the other columns are constants in
// insertCe. The report doubles as the row's identity in the expected lists and is decoded as UTF-8
// on insert.
struct CeRow {
    int type;
    QDateTime when;
    int object;
    const char *report;
};

// Serves the archives and the live journal alike, so their rows differ only in what CeRow carries.
// The table name goes into the text because a name cannot be a bound parameter; the varying values
// are bound.
void insertCe(db::Database &d, const QString &table, const CeRow &r)
{
    d.exec(
        QStringLiteral("insert into \"%1\" (Priority, TypeEventRef, DateEvent, Event, ObjRef, Account, Name, "
                       "Users, Report) values (1, :PT, :PD, 'E130', :PO, '0012', 'Тревога', 'Иванов', :PR)")
            .arg(table),
        {{QStringLiteral("PT"), r.type},
         {QStringLiteral("PD"), db::isoDateTime(r.when)},
         {QStringLiteral("PO"), r.object},
         {QStringLiteral("PR"), QString::fromUtf8(r.report)}});
}

// Archives are SQLite files on both backends; the test parameter changes only where the shared
// tables are. SetUp lays out rows around the window the test asks for, from the 9th to the 12th at
// 23:59.
class SpyBothBackends : public testsupport::LiveFolderTest
{
protected:
    void SetUp() override
    {
        openLive({"ObjList", "Ce"});
        // A fatal assertion inside openLive leaves only that helper, so SetUp has to stop here
        // itself before it uses live.
        if (HasFatalFailure())
            return;
        // Object 103 is used by an archived row but has no entry here, and 102 has a null address:
        // the test expects an empty string for both gaps.
        live->exec(QStringLiteral("insert into ObjList (rowid, Name, Adres) values "
                                  "(101, 'Склад №5', 'ул. Лесная, 7'), (102, 'Аптека', null)"));
        ASSERT_TRUE(QDir().mkpath(logs()));
        // The rows а2 and а3 share 10 December 09:00, so their order in the result tests how equal
        // times are kept: as inserted.
        archive("C1.jq", {{1, at(10, 8), 101, "а1"}, {4, at(10, 9), 102, "а2"}, {1, at(10, 9), 103, "а3"}});
        // б1 is inserted before the earlier б0, yet б0 must come out first, so reading in
        // insertion order would fail.
        archive("C2.jq", {{1, at(11, 8), 101, "б1"}, {64, at(11, 7), 101, "б0"}});
        // This archive ends before the window opens on the 9th, and its name must not appear among
        // the sources.
        archive("C3.jq", {{1, at(1, 8), 101, "старый"}});
        // ж1 and ж2 tie at 08:00, ж0 is earlier but inserted second, and "после" on the 13th lies
        // past the end of the window.
        for (const CeRow &r : {CeRow{1, at(12, 8), 101, "ж1"}, CeRow{2, at(12, 7), 102, "ж0"},
                               CeRow{1, at(12, 8), 101, "ж2"}, CeRow{1, at(13, 1), 101, "после"}})
            insertCe(*live, QStringLiteral("Ce"), r);
    }
    QString logs() const { return dir.filePath(QStringLiteral("logs")); }
    // The logs folder must exist first, since SQLite creates a file but not its folder. An archive
    // gets no ObjList, so names in the result have to come from the shared tables.
    void archive(const char *name, const QList<CeRow> &rows)
    {
        const db::TableDef def = testsupport::plainTableDef("Ce");
        auto a = db::Database::openFile(QDir(logs()).filePath(QString::fromLatin1(name)), true);
        a->createTable(def, false);
        for (const CeRow &r : rows)
            insertCe(*a, def.name, r);
    }
};

} // namespace

TEST_P(SpyBothBackends, ArchivesThenCeByTimeWithTheirObjects)
{
    // Kind 3 takes all the event types used here, kind 0 only type 1 and kind 4 only type 2. So
    // kind 0 with object 101 drops б0, which is of type 64. With budget 4, C1 gives three rows and
    // C2 one, then the run stops before the live journal. With budget 3, C2 is still listed though
    // none of its rows fit. Sources also name files that gave no row, as the kind 4 case shows.
    struct Case {
        int kind;
        std::optional<int> object;
        int budget;
        QStringList reports;
        bool exceeded;
        QStringList sources;
    } cases[] = {
        {3,
         std::nullopt,
         100,
         {"а1", "а2", "а3", "б0", "б1", "ж0", "ж1", "ж2"},
         false,
         {"C1.jq", "C2.jq", "CE.db"}},
        {0, 101, 100, {"а1", "б1", "ж1", "ж2"}, false, {"C1.jq", "C2.jq", "CE.db"}},
        {4, std::nullopt, 100, {"ж0"}, false, {"C1.jq", "C2.jq", "CE.db"}},
        {3, std::nullopt, 4, {"а1", "а2", "а3", "б0"}, true, {"C1.jq", "C2.jq"}},
        {3, std::nullopt, 3, {"а1", "а2", "а3"}, true, {"C1.jq", "C2.jq"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("kind %1 budget %2").arg(c.kind).arg(c.budget).toStdString());
        // A new collection for each case keeps the rows of the previous one out of the counts.
        ws::SpyCollection run(live);
        const ws::SpyCollection::Result r =
            run.collect({c.kind, at(9, 0), at(12, 23, 59), c.object}, logs(), c.budget);
        EXPECT_EQ(r.budgetExceeded, c.exceeded);
        EXPECT_EQ(r.rows, int(c.reports.size()));
        EXPECT_EQ(r.sources, c.sources);
        EXPECT_EQ(run.rowCount(), int(c.reports.size()));
        const QList<QVariantMap> rows = run.rows();
        QStringList reports;
        for (const QVariantMap &row : rows) {
            reports << row.value("Report").toString();
            const int object = row.value("ObjRef").toInt();
            // A null QString equals an empty one, so this accepts either for object 103.
            EXPECT_EQ(row.value("ObjName").toString(), object == 101   ? QStringLiteral("Склад №5")
                                                       : object == 102 ? QStringLiteral("Аптека")
                                                                       : QString());
            EXPECT_EQ(row.value("Adres").toString(),
                      object == 101 ? QStringLiteral("ул. Лесная, 7") : QString());
            // SQLite has no date type of its own, so the value's type is checked as well as its
            // text: both backends must hand out the same types.
            EXPECT_EQ(row.value("DateEvent").typeId(), QMetaType::QDateTime);
            EXPECT_EQ(row.value("TypeEventRef").typeId(), QMetaType::Int);
        }
        // Comparing whole lists checks order, duplicates and missing rows at once.
        EXPECT_EQ(reports, c.reports);
    }
}

// The generator puts the backend's name into the test name, so a failure shows which storage it
// belongs to.
INSTANTIATE_TEST_SUITE_P(BothBackends, SpyBothBackends, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend> &p) {
                             return testsupport::backendName(p.param);
                         });
