// The journal selection into the workstation's own mCE: the archive index of the logs folder, the
// period, type and object rules, the row budget, files that are no archive, and the table that
// stays the workstation's own. Real archive files in a temporary folder.
#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Sql.h"
#include "support/TempStation.h"
#include "workstation/data/Selection.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace ws;

namespace
{

// The defaults let a case give just the time, type and object. The time is text in the stored
// form, so rows sort by plain comparison, and a null users pointer is written by insertCe as an
// SQL null.
struct CeRow {
    const char *time;
    int type;
    int obj;
    const char *event = "E130";
    const char *users = "Иванов";
};

// Starts from the schema's own Ce, so the test archives have the real columns, and drops the
// password, the initial rows and the indexes. With the initial rows left in, an archive meant to
// be empty could hold some.
db::TableDef ceDef(const QString &tableName = QStringLiteral("Ce"))
{
    db::TableDef def = *schema::findTable(QStringLiteral("Ce"));
    def.name = tableName;
    def.passwordProtected = false;
    def.initialRows.clear();
    def.indexes.clear();
    return def;
}

// Account and Name are worked out from the row: object 17 of type 4 gives "0017" and "Событие 4",
// which the field test reads back. The table name goes through quoteId because one test passes a
// name with a double quote in it.
void insertCe(db::Database &d, const QString &table, const std::vector<CeRow> &rows)
{
    for (const CeRow &r : rows)
        d.exec(QStringLiteral("insert into %1 (DateEvent, TypeEventRef, ObjRef, Event, Account, Name, Users, "
                              "Priority) values (:T, :Y, :O, :E, :A, :N, :U, 1)")
                   .arg(db::quoteId(table)),
               {{QStringLiteral("T"), QString::fromLatin1(r.time)},
                {QStringLiteral("Y"), r.type},
                {QStringLiteral("O"), r.obj},
                {QStringLiteral("E"), QString::fromLatin1(r.event)},
                {QStringLiteral("A"), QStringLiteral("%1").arg(r.obj, 4, 10, QLatin1Char('0'))},
                {QStringLiteral("N"), QStringLiteral("Событие %1").arg(r.type)},
                {QStringLiteral("U"), r.users ? QVariant(QString::fromUtf8(r.users)) : QVariant()}});
}

// `n` rows of type 1 of object 5, one a second from `from`.
void bulkCe(db::Database &d, const QString &table, int n, const char *from)
{
    // One recursive statement makes all the rows: k counts from 0 to n - 1, and i is added to the
    // start as seconds. n must be at least 1, since the first "select 0" gives a row even when n
    // is 0. The table name is put between plain quotes here, so it must hold none itself.
    d.exec(
        QStringLiteral("with recursive k(i) as (select 0 union all select i + 1 from k where i < :PN - 1) "
                       "insert into \"%1\" (DateEvent, TypeEventRef, ObjRef, Event, Account, Name, Priority) "
                       "select strftime('%Y-%m-%d %H:%M:%S', :PF, '+' || i || ' seconds') || '.000', 1, 5, "
                       "'E130', '0005', 'Тревога', 1 from k")
            .arg(table),
        {{QStringLiteral("PN"), n}, {QStringLiteral("PF"), QString::fromLatin1(from)}});
}

class Selection : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logs = st.root() + QStringLiteral("/ws-logs");
        QDir().mkpath(logs);
        // The live journal is emptied first: a selection reads it as well as the archives, and
        // rows left in it would change the expected counts.
        st.vesk()->exec(QStringLiteral("delete from Ce"));
    }
    // A handled-events archive (its table named `table`) with `rows`.
    void archive(const QString &name, const std::vector<CeRow> &rows,
                 const QString &table = QStringLiteral("Ce"))
    {
        auto a = db::Database::openFile(QDir(logs).filePath(name), true);
        a->createTable(ceDef(table), false);
        insertCe(*a, table, rows);
    }
    // An archive whose table is Events and not Ce. Its row is dated 2 December, inside the period
    // of the test that uses it, so the dates cannot be what keeps it out.
    void eventsArchive(const QString &name)
    {
        db::TableDef def = *schema::findTable(QStringLiteral("Events"));
        def.passwordProtected = false;
        def.initialRows.clear();
        auto a = db::Database::openFile(QDir(logs).filePath(name), true);
        a->createTable(def, false);
        a->exec(QStringLiteral("insert into Events (EventTime, Account, Event, ObjRef) values "
                               "('2026-12-02 10:00:00.000', '0001', 'E130', 1)"));
    }
    SelectionOutcome run(int type, QDate begin, QDate end, int obj = -1, bool compact = false)
    {
        // Each run gets a fresh TSelection, wired to the live journal and the log before Run. It
        // stays in sel so that the test can look at its index, table and result. The mCE.db file
        // outlives it, so a later run can meet the rows of an earlier one.
        sel.emplace(st.veskFolder(), logs);
        sel->live = st.vesk();
        sel->log = [this](const QString &l) { logLines << l; };
        SelectionParams p;
        p.selType = type;
        p.objectNumber = obj;
        p.begin = begin;
        p.end = end;
        p.compact = compact;
        return sel->Run(p);
    }
    QStringList selected(const QString &field = QStringLiteral("DateEvent"))
    {
        db::Query q;
        // True gives the oldest rows first, which is the order in which the tests list what they
        // expect.
        sel->OpenResult(q, true);
        QStringList r;
        for (q.first(); !q.eof(); q.next())
            r << q.text(field);
        return r;
    }

    testsupport::TempStation st;
    QString logs;
    QStringList logLines;
    // Declared after st and logLines, so it is destroyed before the database it points to and
    // before the list its log callback appends to.
    std::optional<TSelection> sel;
    const QDate dec1{2026, 12, 1}, dec2{2026, 12, 2}, dec3{2026, 12, 3};
};

} // namespace

TEST_F(Selection, ArchivesOutsideThePeriodEmptyAndRegistrationArchivesAreNeverRead)
{
    // Last row exactly at 00:00:00 of the start: skipped by its index row, that row included.
    archive(QStringLiteral("C1.jq"), {{"2026-11-30 10:00:00.000", 1, 1}, {"2026-12-01 00:00:00.000", 1, 1}});
    archive(QStringLiteral("C2.jq"), {{"2026-12-01 08:00:00.000", 1, 2}, {"2026-12-02 09:00:00.000", 4, 2}});
    archive(QStringLiteral("C3.jq"), {});
    eventsArchive(QStringLiteral("E4.jq"));
    // First row after the end.
    archive(QStringLiteral("C5.jq"), {{"2026-12-04 00:00:00.000", 1, 3}});
    // A second archive of the same second, and the live journal with a row just past the end.
    archive(QStringLiteral("C2_2.jq"), {{"2026-12-03 23:59:59.000", 2, 4}});
    // The first row is inside the period. The second is at 00:00:00 of 4 December, one step past
    // the last day, and must not be counted.
    insertCe(*st.vesk(), QStringLiteral("Ce"),
             {{"2026-12-03 12:00:00.000", 8, 6}, {"2026-12-04 00:00:00.000", 8, 6}});

    const SelectionOutcome out = run(3, dec1, dec3);
    ASSERT_TRUE(out.made) << out.failure.toStdString();
    // C1 ends at the very start of the period, C3 is empty, E4 holds registrations and C5 begins
    // after the end, which leaves the two archives with rows inside it.
    EXPECT_EQ(out.archivesRead, QStringList({QStringLiteral("C2.jq"), QStringLiteral("C2_2.jq")}));
    // Two rows from C2, one from C2_2 and one from the live journal.
    EXPECT_EQ(out.rows, 4);
    EXPECT_FALSE(out.budgetExhausted);
    EXPECT_EQ(
        selected(),
        QStringList({QStringLiteral("2026-12-01T08:00:00.000"), QStringLiteral("2026-12-02T09:00:00.000"),
                     QStringLiteral("2026-12-03T12:00:00.000"), QStringLiteral("2026-12-03T23:59:59.000")}))
        << selected().join(QStringLiteral(", ")).toStdString();
    // The index: every archive, the empty one with the zero time, sorted on FE.
    QStringList names;
    for (const LogArchive &a : sel->index())
        names << a.Name;
    EXPECT_EQ(names.first(), QStringLiteral("C3.jq"));
    EXPECT_EQ(sel->index().front().FE, ZeroTime());
    // All six files are in the index, E4.jq among them: being indexed does not mean being read.
    EXPECT_EQ(names.size(), 6);
}

TEST_F(Selection, FieldsAreCopiedByNameAndTheSecondOrderIsNewestFirst)
{
    archive(QStringLiteral("C1.jq"), {{"2026-12-01 08:00:00.000", 4, 17, "R001", nullptr}});
    ASSERT_TRUE(run(3, dec1, dec1).made);
    db::Query q;
    sel->OpenResult(q, false);
    ASSERT_EQ(q.recordCount(), 1);
    // The values must land under the same field names as in the archive. Account "0017" and Name
    // "Событие 4" are what insertCe made from object 17 and type 4.
    EXPECT_EQ(q.integer(QStringLiteral("ObjRef")), 17);
    EXPECT_EQ(q.integer(QStringLiteral("TypeEventRef")), 4);
    EXPECT_EQ(q.integer(QStringLiteral("Priority")), 1);
    EXPECT_EQ(q.text(QStringLiteral("Event")), QStringLiteral("R001"));
    EXPECT_EQ(q.text(QStringLiteral("Account")), QStringLiteral("0017"));
    EXPECT_EQ(q.text(QStringLiteral("Name")), QStringLiteral("Событие 4"));
    // A missing user stays null in the selection and does not turn into an empty text.
    EXPECT_TRUE(q.value(QStringLiteral("Users")).isNull());
}

TEST_F(Selection, TypesObjectAndAnEndBeforeTheStart)
{
    // One row an hour, so the expected lists follow the time order. The last row, of type 3,
    // checks that types are compared as whole values and not as bits: it comes up under selection
    // type 3 but not under 1, which takes type 1, or 5, which takes type 2.
    archive(QStringLiteral("C1.jq"), {{"2026-12-01 01:00:00.000", 1, 1},
                                      {"2026-12-01 02:00:00.000", 2, 1},
                                      {"2026-12-01 03:00:00.000", 4, 1},
                                      {"2026-12-01 04:00:00.000", 8, 2},
                                      {"2026-12-01 05:00:00.000", 16, 2},
                                      {"2026-12-01 06:00:00.000", 64, 0},
                                      {"2026-12-01 07:00:00.000", 512, 0},
                                      {"2026-12-01 08:00:00.000", 4096, 0},
                                      {"2026-12-01 09:00:00.000", 1, 0, "P00"},
                                      {"2026-12-01 10:00:00.000", 3, 0}});
    // An object of -1 means no filter, while 0 is a real number: {3, 0} gives the five rows of
    // object 0. Selection type 4 takes type 16 and, of the two rows of type 1, the one with event
    // "P00"; the 01:00 row would have come before the 16.
    struct Case {
        int type, obj;
        QStringList types;
    } cases[] = {
        {0, -1, {"4", "8"}},
        {1, -1, {"1", "1"}},
        {2, -1, {"64", "512", "4096"}},
        {3, -1, {"1", "2", "4", "8", "16", "64", "512", "4096", "1", "3"}},
        {4, -1, {"16", "1"}},
        {5, -1, {"2"}},
        {3, 2, {"8", "16"}},
        {3, 0, {"64", "512", "4096", "1", "3"}},
    };
    for (const Case &c : cases) {
        // The end date lies before the start: the start's day alone.
        ASSERT_TRUE(run(c.type, dec1, QDate(2026, 11, 1), c.obj).made);
        EXPECT_EQ(selected(QStringLiteral("TypeEventRef")), c.types)
            << "type " << c.type << " object " << c.obj;
    }
    EXPECT_EQ(SelectionObjectNumber(QString()), -1);
    // Text that is no number becomes object 0, which still filters; it does not fall back to -1
    // and show all objects.
    EXPECT_EQ(SelectionObjectNumber(QStringLiteral("abc")), 0);
    EXPECT_EQ(SelectionObjectNumber(QStringLiteral("12")), 12);
    // The cases above use types 0 to 5. A type beyond them throws and does not quietly select
    // everything.
    EXPECT_THROW(SelectionTypeCondition(6), std::exception);
}

TEST_F(Selection, TheBudgetOf40000RowsReadAcrossArchivesAndCe)
{
    // The budget is shared by all sources. 30000 + 9999 = 39999 rows stay under it; 30000 + 10000
    // = 40000 already counts as exhausted although no row is left over; with 10005 live rows the
    // copying stops at 40000 and five are not taken.
    struct Case {
        int archived, live;
        bool exhausted;
        int rows;
    } cases[] = {{30000, 9999, false, 39999}, {30000, 10000, true, 40000}, {30000, 10005, true, 40000}};
    for (const Case &c : cases) {
        // The file of the previous case is removed, so that archive() makes its table anew and the
        // rows of two cases do not add up.
        QFile::remove(QDir(logs).filePath(QStringLiteral("C1.jq")));
        // Makes just the empty table; bulkCe then fills it with one statement, much quicker than
        // 30000 single inserts.
        archive(QStringLiteral("C1.jq"), {});
        bulkCe(*db::Database::openFile(QDir(logs).filePath(QStringLiteral("C1.jq"))), QStringLiteral("Ce"),
               c.archived, "2026-12-01 00:00:01");
        st.vesk()->exec(QStringLiteral("delete from Ce"));
        // The live rows lie on the second day. The longest run, 10005 seconds from midnight, ends
        // at 02:46:44, so no row leaves the period.
        bulkCe(*st.vesk(), QStringLiteral("Ce"), c.live, "2026-12-02 00:00:00");
        const SelectionOutcome out = run(1, dec1, dec2);
        EXPECT_EQ(out.budgetExhausted, c.exhausted) << c.live;
        EXPECT_EQ(out.rows, c.rows) << c.live;
    }
}

TEST_F(Selection, OneTransactionPerArchiveAndForCe)
{
    for (int i = 1; i <= 3; ++i)
        archive(QStringLiteral("C%1.jq").arg(i), {{"2026-12-01 08:00:00.000", 1, i},
                                                  {"2026-12-01 09:00:00.000", 1, i},
                                                  {"2026-12-01 10:00:00.000", 1, i}});
    insertCe(*st.vesk(), QStringLiteral("Ce"),
             {{"2026-12-01 11:00:00.000", 1, 9}, {"2026-12-01 12:00:00.000", 1, 9}});
    int commits = 0;
    sqlite3 *hooked = nullptr;
    QList<int> progress;
    // Built by hand and not through run(), because the progress callback has to be in place before
    // Run starts.
    sel.emplace(st.veskFolder(), logs);
    sel->live = st.vesk();
    sel->progress = [&](int rows) {
        progress << rows;
        // The selection's table is opened inside Run, so its connection can be reached from here
        // at the earliest. The first call, with 0 rows, comes before the copying, so no source's
        // commit is missed. The check of hooked keeps this to one installation.
        if (!hooked && sel->table()) {
            hooked = sel->table()->handle();
            sqlite3_commit_hook(
                hooked,
                [](void *n) {
                    ++*static_cast<int *>(n);
                    // Zero lets the commit go on; any other value would make SQLite turn it into a
                    // rollback.
                    return 0;
                },
                &commits);
        }
    };
    SelectionParams p;
    p.begin = p.end = dec1;
    const SelectionOutcome out = sel->Run(p);
    EXPECT_EQ(out.rows, 11);
    EXPECT_EQ(commits, 4); // three archives and CE, eleven rows
    // Running totals, one call after each source: three rows from each of the three archives, then
    // two from the live journal.
    EXPECT_EQ(progress, QList<int>({0, 3, 6, 9, 11}));
    // The hook holds the address of the local counter, while sel lives on after the test body.
    // Left in place, a later commit on that connection would write to a variable that is gone.
    sqlite3_commit_hook(hooked, nullptr, nullptr);
}

TEST_F(Selection, HostileNamesFilesThatAreNoTableAndATableOfAnotherName)
{
    // The one plain archive. The misnamed files below hold a matching row of object 2, so opening
    // any of them would show as a "2" in the selected objects.
    archive(QStringLiteral("C1.jq"), {{"2026-12-01 08:00:00.000", 1, 1}});
    // Named against the rule: never opened, whatever is inside.
    for (const char *name : {"C2\"; drop table mCE; --.jq", "C3'.jq", "c4.jq", "C5.jq.part", "X6.jq"})
        archive(QString::fromUtf8(name), {{"2026-12-01 08:00:00.000", 1, 2}});
    // A file of the rule that holds no table.
    {
        // The name fits the rule, so the file is tried. The failure must cost this file alone and
        // leave the other archives selected.
        QFile f(QDir(logs).filePath(QStringLiteral("C7.jq")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a database at all");
    }
    // A table named after neither the file nor the journal, and one whose name would break SQL.
    archive(QStringLiteral("C8.jq"), {{"2026-12-01 09:00:00.000", 1, 8}}, QStringLiteral("Whatever"));
    // The name carries a double quote, which would end a quoted identifier, and a "%1", which a
    // later QString::arg call would fill in if the name were already part of the format string.
    archive(QStringLiteral("C9.jq"), {{"2026-12-01 10:00:00.000", 1, 9}},
            QStringLiteral("x\"; drop table mCE; --%1"));
    // A row that does not fit the selection table: dropped, counted against the budget.
    archive(QStringLiteral("C10.jq"), {{"2026-12-01 11:00:00.000", 1, 10}});
    // Written by direct SQL, since the int in CeRow cannot carry the text 'abc'.
    db::Database::openFile(QDir(logs).filePath(QStringLiteral("C10.jq")))
        ->exec(QStringLiteral("insert into Ce (DateEvent, ObjRef, TypeEventRef) values "
                              "('2026-12-01 11:30:00.000', 'abc', 1)"));

    const SelectionOutcome out = run(3, dec1, dec1);
    ASSERT_TRUE(out.made) << out.failure.toStdString();
    // In time order, 08:00 to 11:00. The 11:30 row with 'abc' is missing and is counted in
    // failedRows, while the good row of the same archive stays.
    EXPECT_EQ(selected(QStringLiteral("ObjRef")), QStringList({QStringLiteral("1"), QStringLiteral("8"),
                                                               QStringLiteral("9"), QStringLiteral("10")}));
    EXPECT_EQ(out.failedRows, 1);
    const QString log = logLines.join(QLatin1Char('\n'));
    // Files passed over are named in the log, both those refused for their name and the one that
    // could not be read.
    for (const char *name : {"C3'.jq", "c4.jq", "X6.jq", "C7.jq"})
        EXPECT_TRUE(log.contains(QString::fromUtf8(name))) << name << "\n" << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("C10.jq"))) << log.toStdString();
}

TEST_F(Selection, TheTableIsTheWorkstationsOwnAndTheCompactBuildEmptiesItRowByRow)
{
    // A marker in the shared database's mCE; the last check of this test finds it still there
    // after three selections.
    st.vesk()->exec(QStringLiteral("insert into mCE (ObjRef) values (77)"));
    archive(QStringLiteral("C1.jq"), {{"2026-12-01 08:00:00.000", 1, 1}});
    ASSERT_TRUE(run(3, dec1, dec1).made);
    EXPECT_TRUE(QFileInfo::exists(st.veskFolder() + QStringLiteral("/mCE.db")));
    EXPECT_EQ(sel->table()->scalar(QStringLiteral("select count(*) from mCE")).toInt(), 1);
    // The compact build keeps the file and takes the rows of the last selection away.
    sel->table()->exec(QStringLiteral("insert into mCE (ObjRef) values (55)"));
    // No row falls on 2 December, so the count is 0 only if both old rows went: the archive's and
    // the one with object 55. The TSelection is new here, so it finds them in the file.
    ASSERT_TRUE(run(3, dec2, dec2, -1, true).made);
    EXPECT_EQ(sel->table()->scalar(QStringLiteral("select count(*) from mCE")).toInt(), 0);
    ASSERT_TRUE(run(3, dec1, dec1).made);
    sel->Empty();
    EXPECT_EQ(sel->table()->scalar(QStringLiteral("select count(*) from mCE")).toInt(), 0);
    // The shared database's table is not touched.
    EXPECT_EQ(st.vesk()->scalar(QStringLiteral("select count(*) from mCE")).toInt(), 1);
}

TEST_F(Selection, WithoutItsReferenceCopyTheTableCannotBeMade)
{
    QTemporaryDir elsewhere;
    // The folder is empty, so there is no reference copy to make the table from. Run must answer
    // with made = false and a reason, and table() stays null.
    sel.emplace(elsewhere.path(), logs);
    SelectionParams p;
    p.begin = p.end = dec1;
    const SelectionOutcome out = sel->Run(p);
    EXPECT_FALSE(out.made);
    EXPECT_FALSE(out.failure.isEmpty());
    EXPECT_EQ(sel->table(), nullptr);
}
