// The journal archives as the programs read them: the name rule, the checks before an archive is
// attached, and the copy of selected rows by field position in short transactions.
#include "common/JournalArchive.h"
#include "common/Schema.h"
#include "platform/db/Database.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Returns a copy of the schema's table, so a test can change its fields freely. Password
// protection and initial rows are dropped to leave a plain, empty table whose row counts come from
// the test alone. The name must be one the schema knows, as the found pointer is dereferenced at
// once.
db::TableDef journalDef(const char *name)
{
    db::TableDef def = *schema::findTable(QString::fromLatin1(name));
    def.passwordProtected = false;
    def.initialRows.clear();
    return def;
}

// A stand-alone archive file holding `def` and `rows` registration-journal rows, one a second from
// 2026-12-01 10:00:00.
void makeArchive(const QString &path, const db::TableDef &def, int rows = 0)
{
    auto a = db::Database::openFile(path, true);
    a->createTable(def, false);
    // The recursive query yields its first row before it tests the limit, so zero rows must skip
    // it. Row i lies i seconds after 10:00:00: row 10 has the time 10:00:10.000, Account '0003'
    // (10 % 7, padded to four digits) and ObjRef 10. Time order and ObjRef order are therefore the
    // same, which the copy tests rely on.
    if (rows > 0)
        a->exec(
            QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) "
                           "insert into \"%1\" (EventTime, Account, Event, LnType, ObjRef) select "
                           "strftime('%Y-%m-%d %H:%M:%S', '2026-12-01 10:00:00', '+' || i || ' seconds') "
                           "|| '.000', substr('000' || (i % 7), -4), 'E130', 3, i from n")
                .arg(def.name),
            {{QStringLiteral("PN"), rows}});
}

// Each test runs on its own fixture object and so in its own temporary folder; that is why the
// tests can all use names such as E1.jq.
class Archives : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    QString at(const QString &name) const { return dir.filePath(name); }
};

} // namespace

// The whole name must match: an upper-case E or C, ASCII digits, optionally one underscore with
// more digits, then a lower-case ".jq". The name ending in a line break is listed because a "$" in
// a regular expression also matches before a final newline.
TEST(ArchiveName, OnlyTheJournalLettersDigitsAndAnOptionalNumberCount)
{
    struct Case {
        const char *name;
        bool counts;
    } cases[] = {
        {"E15122026134722.jq", true},
        {"C0201202790503.jq", true},
        {"C0201202790503_2.jq", true},
        {"E1_12.jq", true},
        {"e15122026134722.jq", false},
        {"A15122026134722.jq", false},
        {"E.jq", false},
        {"E15122026134722.jqd", false},
        {"E15122026134722.jq.part", false},
        {"E1512_.jq", false},
        {"E1512_2_3.jq", false},
        {"E15122026134722.JQ", false},
        {"E1512 2026.jq", false},
        {"../E15122026134722.jq", false},
        {"E15122026134722.jq\n", false},
        {"E１２.jq", false}, // digits of another script
    };
    for (const Case &c : cases)
        EXPECT_EQ(journal::IsArchiveName(QString::fromUtf8(c.name)), c.counts) << c.name;
    // The first letter alone picks the journal; the number after the underscore changes nothing.
    EXPECT_EQ(journal::JournalOfArchive(QStringLiteral("E1.jq")), QStringLiteral("Events"));
    EXPECT_EQ(journal::JournalOfArchive(QStringLiteral("C1_2.jq")), QStringLiteral("Ce"));
}

TEST_F(Archives, OnlyRegularFilesNamedByTheRuleAreListed)
{
    // Listing goes by name and kind of file, not by content: C2_3.jq holds an Events table here
    // and is still listed.
    for (const char *name : {"E1.jq", "C2_3.jq", "evil.jq", "e4.jq", "real"})
        makeArchive(at(QString::fromLatin1(name)), journalDef("Events"));
    // A link and a folder with fitting names must both be turned away, although the link leads to
    // a proper archive.
    ASSERT_TRUE(QFile::link(at("real"), at("E5.jq")));
    ASSERT_TRUE(QDir().mkpath(at("E6.jq")));
    QStringList others;
    EXPECT_EQ(journal::ArchiveFiles(dir.path(), &others), (QStringList{"C2_3.jq", "E1.jq"}));
    // The test sorts these itself, so their order is left open, while the order of the archives is
    // compared as returned. Upper case sorts before lower case, which puts E5.jq ahead of e4.jq.
    others.sort();
    EXPECT_EQ(others, (QStringList{"E5.jq", "E6.jq", "e4.jq", "evil.jq"}));
}

TEST_F(Archives, AnArchiveIsAttachedOnlyWithOneTableOfTheJournalsLayout)
{
    const db::TableDef events = journalDef("Events");
    db::TableDef reordered = events;
    // Rows are copied by field position, so the same fields in another order would put values into
    // the wrong columns.
    std::swap(reordered.fields[1], reordered.fields[2]);
    db::TableDef retyped = events;
    retyped.fields.back().type = db::FieldType::Text;
    retyped.fields.back().size = 10;
    db::TableDef wider = events;
    wider.fields[3].size = 12; // an older or newer size of a text field is still the layout

    makeArchive(at("E1.jq"), events, 3);
    makeArchive(at("E2.jq"), journalDef("Ce"));
    makeArchive(at("E3.jq"), reordered);
    makeArchive(at("E4.jq"), retyped);
    makeArchive(at("E5.jq"), wider, 2);
    makeArchive(at("E6.jq"), events);
    // The journal's own table is still right in this file; the second table alone makes it unfit.
    db::Database::openFile(at("E6.jq"))->exec(QStringLiteral("create table Unknown (DateEvent TIMESTAMP)"));
    QFile junk(at("E7.jq"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a database at all, but long enough to have a header of one");
    junk.close();
    makeArchive(at("plain"), events);
    // E8.jq and e9.jq have the right content and fail for being a link and for the lower-case
    // letter. E10.jq is never made and stands for an absent file.
    ASSERT_TRUE(QFile::link(at("plain"), at("E8.jq")));
    makeArchive(at("e9.jq"), events);

    auto main = db::Database::openFolder(at("shared"), true);
    struct Case {
        const char *name;
        bool attaches;
    } cases[] = {{"E1.jq", true},  {"E2.jq", false}, {"E3.jq", false}, {"E4.jq", false}, {"E5.jq", true},
                 {"E6.jq", false}, {"E7.jq", false}, {"E8.jq", false}, {"e9.jq", false}, {"E10.jq", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.attaches) {
            const QString table =
                journal::AttachArchive(*main, at(QString::fromLatin1(c.name)), "arc", events);
            // Only E1.jq and E5.jq get this far, and they were made with 3 and 2 rows.
            EXPECT_GT(main->scalar(QStringLiteral("select count(*) from arc.\"%1\"").arg(table)).toInt(), 0);
            // Frees the alias, which the next case attaches under again.
            main->detach(QStringLiteral("arc"));
        } else {
            EXPECT_THROW(journal::AttachArchive(*main, at(QString::fromLatin1(c.name)), "arc", events),
                         db::DbError);
            // A failed check must also undo the attachment. Otherwise this query would succeed,
            // and the next case would find the alias taken.
            EXPECT_THROW(main->scalar(QStringLiteral("select count(*) from arc.sqlite_master")), db::DbError)
                << "nothing stays attached";
        }
    }
}

// The path is bound: a folder name with quotes and SQL in it is only a name.
TEST_F(Archives, TheArchivesPathIsNeverPartOfTheStatement)
{
    const QString odd = at(QStringLiteral("it's'; detach main; --\"x"));
    ASSERT_TRUE(QDir().mkpath(odd));
    makeArchive(odd + QStringLiteral("/E1.jq"), journalDef("Events"), 4);
    auto main = db::Database::openFolder(at("shared"), true);
    // The name rule looks at the file name only, so the folder may hold quotes, semicolons and
    // comment dashes.
    const QString table =
        journal::AttachArchive(*main, odd + QStringLiteral("/E1.jq"), "arc", journalDef("Events"));
    EXPECT_EQ(main->scalar(QStringLiteral("select count(*) from arc.\"%1\"").arg(table)).toInt(), 4);
    EXPECT_THROW(journal::AttachArchive(*main, at("E1.jq"), "x; drop", journalDef("Events")), db::DbError);
}

// Gives each test a live database with an empty journal and an empty selection table, mEvents, as
// the target of the copy. The database handle is a member of this class and the folder one of the
// base class, so the handle is released before the folder is removed.
class ChunkedCopyTest : public Archives
{
protected:
    void SetUp() override
    {
        main = db::Database::openFolder(at("shared"), true);
        main->createTable(journalDef("Events"), false);
        db::TableDef sel = journalDef("mEvents");
        main->createTable(sel, false);
    }
    int selected() { return main->scalar(QStringLiteral("select count(*) from mEvents")).toInt(); }
    std::shared_ptr<db::Database> main;
};

// Chunks of one row each read on from the last row taken, also across rows of the same time, and
// copy every field by position.
TEST_F(ChunkedCopyTest, ChunksReadOnInKeyOrderAndCopyFieldsByPosition)
{
    // The rows are stored out of time order, so that sorting shows. ObjRef 2, 3 and 4 share one
    // time, 9 lies before the period, and 8 has no time: a comparison with null is not true, so
    // the condition leaves it out.
    main->exec(QStringLiteral("insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, "
                              "Qualifier, ClassCode, \"Group\", "
                              "LnType, ObjRef) values "
                              "('2026-12-01 10:00:02.000', '01', '2', '0002', 'E2', 'E', '130', '02', 3, 2), "
                              "('2026-12-01 10:00:01.000', '01', '1', '0001', 'E1', 'E', '130', '01', 3, 1), "
                              "('2026-12-01 10:00:02.000', '02', '3', '0003', 'E3', 'R', '131', '03', 4, 3), "
                              "('2026-12-01 10:00:02.000', '03', '4', '0004', 'E4', 'E', '132', '04', 5, 4), "
                              "('2026-12-01 09:59:59.000', '01', '9', '0009', 'E9', 'E', '130', '09', 3, 9), "
                              "(null, '01', '8', '0008', 'E8', 'E', '130', '08', 3, 8)"));
    journal::ChunkedCopy copy(*main, QStringLiteral("mEvents"));
    copy.setSource(QStringLiteral("main"), QStringLiteral("Events"), QStringLiteral("EventTime"),
                   QStringLiteral("EventTime >= :P1"),
                   {{QStringLiteral("P1"), QStringLiteral("2026-12-01 10:00:00.000")}});
    int chunks = 0;
    // The time alone cannot mark where to read on. After ObjRef 2, asking for later times would
    // lose 3 and 4, and asking for the same time or later would bring 2 again. The limit of 20
    // keeps a copy that never ends from hanging the test.
    while (!copy.done() && chunks < 20) {
        copy.step(0, 100); // a chunk ends after its first row
        ++chunks;
        // Each chunk closes its own transaction, so nothing is held between steps.
        EXPECT_FALSE(main->inTransaction());
    }
    EXPECT_TRUE(copy.done());
    EXPECT_EQ(copy.copied(), 4);
    EXPECT_EQ(selected(), 4);
    EXPECT_EQ(main->scalar(QStringLiteral("select group_concat(ObjRef, ',') from (select ObjRef from mEvents "
                                          "order by rowid)"))
                  .toString(),
              QStringLiteral("1,2,3,4"))
        << "time order, rows of the same time in their stored order";
    // "is" also matches null with null, where "=" would drop rows with unset fields. ObjRef
    // differs in each source row, so a copied row can match just one of them.
    EXPECT_EQ(
        main->scalar(QStringLiteral("select count(*) from mEvents m join Events e on "
                                    "m.EventTime is e.EventTime and m.RcvNumber is e.RcvNumber and "
                                    "m.LnNumber is e.LnNumber and m.Account is e.Account and m.Event is "
                                    "e.Event and m.Qualifier is e.Qualifier and m.ClassCode is e.ClassCode "
                                    "and m.\"Group\" is e.\"Group\" and m.LnType is e.LnType and m.ObjRef is "
                                    "e.ObjRef"))
            .toInt(),
        4)
        << "every field by position";
}

TEST_F(ChunkedCopyTest, RowsThatDoNotFitTheirTypesAreSkippedAndTold)
{
    makeArchive(at("E1.jq"), journalDef("Events"), 10);
    {
        auto a = db::Database::openFile(at("E1.jq"));
        // SQLite keeps a value that does not fit the column's declared type, so such rows can
        // exist in an archive. Each update spoils one field in another way: text in a number, a
        // number too large, a malformed time, and a blob in a text field.
        a->exec(QStringLiteral("update Events set ObjRef = 'abc' where ObjRef = 3"));
        a->exec(QStringLiteral("update Events set LnType = 70000 where ObjRef = 5"));
        a->exec(QStringLiteral("update Events set EventTime = '2026-12-01 1x:00:07' where ObjRef = 7"));
        a->exec(QStringLiteral("update Events set Account = x'00ff' where ObjRef = 8"));
    }
    // Attaching checks the table's layout, not its values, so the spoiled rows come to light only
    // during the copy.
    const QString table = journal::AttachArchive(*main, at("E1.jq"), "arc", journalDef("Events"));
    journal::ChunkedCopy copy(*main, QStringLiteral("mEvents"));
    QStringList told;
    // The position counts the rows read, from 1, with the failed ones included: the second failure
    // is told as 5, not 4. The spoiled time of row 7 sorts behind the others, since 'x' comes
    // after the digits, and so shifts the rows that follow it.
    copy.onFailedRow = [&](int position, const QString &why) {
        told << QString::number(position) + ':' + why;
    };
    copy.setSource(QStringLiteral("arc"), table, QStringLiteral("EventTime"), QStringLiteral("1 = 1"), {});
    // A failed row has to move the reading place on as a copied one does, or this loop would not
    // end.
    while (!copy.done())
        copy.step(50, 1000);
    EXPECT_EQ(copy.copied(), 6);
    EXPECT_EQ(copy.failed(), 4);
    EXPECT_EQ(selected(), 6);
    ASSERT_EQ(told.size(), 4);
    EXPECT_TRUE(told[0].startsWith("3:ObjRef")) << told[0].toStdString();
    EXPECT_TRUE(told[1].startsWith("5:LnType")) << told[1].toStdString();
    EXPECT_EQ(
        main->scalar(QStringLiteral("select count(*) from mEvents where ObjRef in (3, 5, 7, 8)")).toInt(), 0);
}

TEST_F(ChunkedCopyTest, TheRowLimitStopsTheCopyExactly)
{
    makeArchive(at("E1.jq"), journalDef("Events"), 250);
    const QString table = journal::AttachArchive(*main, at("E1.jq"), "arc", journalDef("Events"));
    journal::ChunkedCopy copy(*main, QStringLiteral("mEvents"));
    copy.setSource(QStringLiteral("arc"), table, QStringLiteral("EventTime"), QStringLiteral("ObjRef > :P1"),
                   {{QStringLiteral("P1"), 50}});
    // The condition leaves 200 of the 250 rows, so the limit of 120 ends the copy and not the end
    // of the source. step returns the rows it copied, and the next call gets what remains; once
    // nothing remains, done() must be true.
    int left = 120;
    while (!copy.done())
        left -= copy.step(50, left);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(selected(), 120);
    // The first 120 rows past 50 run from 51 to 50 + 120 = 170, so none was skipped where one
    // chunk ended and the next began.
    EXPECT_EQ(
        main->scalar(QStringLiteral("select min(ObjRef) || '-' || max(ObjRef) from mEvents")).toString(),
        QStringLiteral("51-170"));
    // A caller's parameter may not be named CKey; setSource itself refuses it, before any step is
    // taken.
    EXPECT_THROW(copy.setSource(QStringLiteral("arc"), table, QStringLiteral("EventTime"),
                                QStringLiteral("1=1"), {{QStringLiteral("CKey"), 1}}),
                 db::DbError);
}
