// The copy of journal rows from archives (stand-alone SQLite files, opened read-only) and from the
// live journal into a selection table, with the live tables in a SQLite folder and in a PostgreSQL
// schema: the same cases give the same rows in the same order on both.
#include "common/JournalArchive.h"
#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "support/LiveFolder.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::Backend;

namespace
{

// An archive of the registration journal: `rows` rows, the i-th (from 1) at 10:00:00 + i seconds of
// 2026-12-01 with ObjRef i.
void makeArchive(const QString &path, const db::TableDef &def, int rows)
{
    auto a = db::Database::openFile(path, true);
    a->createTable(def, false);
    db::Transaction tx(*a);
    for (int i = 1; i <= rows; ++i)
        a->exec(QStringLiteral("insert into \"%1\" (EventTime, Account, Event, LnType, ObjRef) values "
                               "(:t, :a, 'E130', 3, :o)")
                    .arg(def.name),
                {{QStringLiteral("t"), QDateTime(QDate(2026, 12, 1), QTime(10, 0)).addSecs(i)},
                 {QStringLiteral("a"), QStringLiteral("%1").arg(i % 7, 4, 10, QLatin1Char('0'))},
                 {QStringLiteral("o"), i}});
    tx.commit();
}

class ArchiveCopy : public testsupport::LiveFolderTest
{
protected:
    void SetUp() override { openLive({"Events", "mEvents"}); }
    QString at(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // A column of the selection table in the order its rows were written.
    QStringList column(const QString &table, const QString &field)
    {
        db::Query q(live, QStringLiteral("select \"%1\" from \"%2\" order by rowid").arg(field, table));
        q.open();
        QStringList out;
        for (q.first(); !q.eof(); q.next())
            out << q.value(0).toString();
        return out;
    }

    std::shared_ptr<db::Database> archive(const char *name, const db::TableDef &layout, QString *table)
    {
        std::shared_ptr<db::Database> opened;
        *table = journal::CheckArchive(at(name), layout, &opened).name;
        return opened;
    }
};

} // namespace

// An archive (with rows that do not fit and a text wider than the live field), then the live
// journal, one row a chunk: the rows of the period by time, each source in turn, the bad rows told.
TEST_P(ArchiveCopy, ArchiveThenLiveRowsInTimeOrderWithTheBadOnesTold)
{
    db::TableDef wider = testsupport::plainTableDef("Events");
    wider.fields[3].size = 10; // Account of an older layout
    makeArchive(at("E1.jq"), wider, 10);
    {
        auto a = db::Database::openFile(at("E1.jq"));
        a->exec(QStringLiteral("update Events set ObjRef = 'abc' where ObjRef = 3"));
        a->exec(QStringLiteral("update Events set LnType = 70000 where ObjRef = 5"));
        a->exec(QStringLiteral("update Events set EventTime = '2026-12-01 1x:00:07' where ObjRef = 7"));
        a->exec(QStringLiteral("update Events set Account = x'00ff' where ObjRef = 8"));
        a->exec(QStringLiteral("update Events set Account = 'ABCDEFGHIJ' where ObjRef = 9"));
        // Out of time order in the file: read by time all the same.
        a->exec(QStringLiteral("update Events set EventTime = '2026-12-01 10:00:00.500' where ObjRef = 6"));
    }
    live->exec(QStringLiteral("insert into Events (EventTime, Account, Event, LnType, ObjRef) values "
                              "('2026-12-01 10:00:20.000', '0022', 'E1', 3, 22), "
                              "('2026-12-01 10:00:11.000', '0021', 'E1', 3, 21), "
                              "('2026-12-01 10:00:20.000', '0023', 'E1', 3, 23), "
                              "(null, '0029', 'E1', 3, 29), "
                              "('2026-12-01 09:00:00.000', '0028', 'E1', 3, 28)"));

    journal::ChunkedCopy copy(*live, QStringLiteral("mEvents"));
    QStringList told;
    copy.onFailedRow = [&](int position, const QString &why) {
        told << QString::number(position) + ':' + why;
    };
    const QString condition = QStringLiteral("EventTime >= :P1");
    const QVariantMap params{{QStringLiteral("P1"), QStringLiteral("2026-12-01 10:00:00.000")}};
    QString table;
    copy.setSource(archive("E1.jq", testsupport::plainTableDef("Events"), &table), table,
                   QStringLiteral("EventTime"), condition, params);
    int chunks = 0;
    while (!copy.done() && chunks < 40) {
        copy.step(0, 100); // a chunk ends after its first row
        ++chunks;
        EXPECT_FALSE(live->inTransaction());
    }
    EXPECT_EQ(chunks, 11) << "ten rows, then a read that finds none";
    copy.dropSource();
    copy.setSource(live, QStringLiteral("Events"), QStringLiteral("EventTime"), condition, params);
    while (!copy.done())
        copy.step(1000, 100);

    EXPECT_EQ(column(QStringLiteral("mEvents"), QStringLiteral("ObjRef")),
              (QStringList{"6", "1", "2", "4", "9", "10", "21", "22", "23"}));
    ASSERT_EQ(told.size(), 4);
    EXPECT_TRUE(told[0].startsWith("4:ObjRef")) << told[0].toStdString();
    EXPECT_TRUE(told[1].startsWith("6:LnType")) << told[1].toStdString();
    EXPECT_TRUE(told[2].startsWith("7:Account")) << told[2].toStdString();
    EXPECT_TRUE(told[3].startsWith("10:EventTime")) << told[3].toStdString() << " (its text sorts last)";
    EXPECT_EQ(copy.copied(), 9);
    // A SQLite file keeps a text wider than its field whole; a server's column holds its size.
    const QStringList accounts = column(QStringLiteral("mEvents"), QStringLiteral("Account"));
    ASSERT_EQ(accounts.size(), 9);
    EXPECT_EQ(accounts[4],
              GetParam() == Backend::Postgres ? QStringLiteral("ABCDEF") : QStringLiteral("ABCDEFGHIJ"));
    EXPECT_EQ(column(QStringLiteral("mEvents"), QStringLiteral("EventTime")).first(),
              QStringLiteral("2026-12-01T10:00:00.500"));
}

// The row limit ends the copy exactly, also past the rows one read of a server brings.
TEST_P(ArchiveCopy, TheRowLimitStopsTheCopyExactlyAcrossReads)
{
    makeArchive(at("E1.jq"), testsupport::plainTableDef("Events"), 700);
    QString table;
    journal::ChunkedCopy copy(*live, QStringLiteral("mEvents"));
    copy.setSource(archive("E1.jq", testsupport::plainTableDef("Events"), &table), table,
                   QStringLiteral("EventTime"), QStringLiteral("ObjRef > :P1"), {{QStringLiteral("P1"), 50}});
    int left = 600;
    while (!copy.done())
        left -= copy.step(60000, left);
    EXPECT_EQ(left, 0);
    const QStringList refs = column(QStringLiteral("mEvents"), QStringLiteral("ObjRef"));
    ASSERT_EQ(refs.size(), 600);
    EXPECT_EQ(refs.first(), QStringLiteral("51"));
    EXPECT_EQ(refs.last(), QStringLiteral("650"));
    EXPECT_THROW(copy.setSource(live, QStringLiteral("Events"), QStringLiteral("EventTime"),
                                QStringLiteral("1=1"), {{QStringLiteral("CRow"), 1}}),
                 db::DbError);
}

// A row its table refuses (a duplicate key) is skipped and told; the rows after it in the same
// transaction are kept.
TEST_P(ArchiveCopy, ARowTheTableRefusesIsSkippedAndTheChunkGoesOn)
{
    db::TableDef unique = testsupport::plainTableDef("mEvents");
    unique.name = QStringLiteral("mUnique");
    db::IndexDef key;
    key.name = QStringLiteral("byObj");
    key.fields = QStringList{QStringLiteral("ObjRef")};
    key.unique = true;
    unique.indexes = {key};
    live->createTable(unique, false);
    live->exec(QStringLiteral("insert into Events (EventTime, Account, Event, LnType, ObjRef) values "
                              "('2026-12-01 10:00:01.000', '0001', 'E1', 3, 1), "
                              "('2026-12-01 10:00:02.000', '0002', 'E1', 3, 2), "
                              "('2026-12-01 10:00:03.000', '0003', 'E1', 3, 2), "
                              "('2026-12-01 10:00:04.000', '0004', 'E1', 3, 4)"));
    journal::ChunkedCopy copy(*live, QStringLiteral("mUnique"));
    QList<int> told;
    copy.onFailedRow = [&](int position, const QString &) { told << position; };
    copy.setSource(live, QStringLiteral("Events"), QStringLiteral("EventTime"), QStringLiteral("1 = 1"), {});
    while (!copy.done())
        copy.step(60000, 100);
    EXPECT_EQ(told, QList<int>{3});
    EXPECT_EQ(copy.copied(), 3);
    EXPECT_EQ(column(QStringLiteral("mUnique"), QStringLiteral("Account")),
              (QStringList{"0001", "0002", "0004"}));
}

// Rows selected by name into another database (the spy protocol's scratch file): from an archive and
// from the live journal, in time order, at most the rows asked.
TEST_P(ArchiveCopy, RowsByNameFromAnArchiveAndTheLiveJournal)
{
    makeArchive(at("E1.jq"), testsupport::plainTableDef("Events"), 5);
    live->exec(QStringLiteral("insert into Events (EventTime, Account, Event, LnType, ObjRef) values "
                              "('2026-12-01 10:00:09.000', '0009', 'E1', 3, 9), "
                              "('2026-12-01 10:00:08.000', '0008', 'E1', 3, 8), "
                              "('2026-12-01 10:00:07.000', '0007', 'E1', 3, 7)"));
    auto scratch = db::Database::openFile(at("scratch.db"), true);
    scratch->exec(QStringLiteral("create table Picked (ObjRef INTEGER, Account CHAR(6))"));
    const QStringList fields{QStringLiteral("ObjRef"), QStringLiteral("Account")};
    QString table;
    auto arc = archive("E1.jq", testsupport::plainTableDef("Events"), &table);
    EXPECT_EQ(journal::CopyRowsByName(*arc, table, *scratch, QStringLiteral("main"), QStringLiteral("Picked"),
                                      fields, QStringLiteral("ObjRef <> :P1"), {{QStringLiteral("P1"), 2}},
                                      QStringLiteral("EventTime"), 100),
              4);
    EXPECT_EQ(journal::CopyRowsByName(*live, QStringLiteral("Events"), *scratch, QStringLiteral("main"),
                                      QStringLiteral("Picked"), fields, QStringLiteral("1 = 1"), {},
                                      QStringLiteral("EventTime"), 2),
              2);
    db::Query q(scratch, QStringLiteral("select group_concat(ObjRef, ',') from (select ObjRef from Picked "
                                        "order by rowid)"));
    q.open();
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("1,3,4,5,7,8"));
    if (GetParam() == Backend::Postgres) {
        EXPECT_THROW(journal::CopyRowsByName(*arc, table, *live, QStringLiteral("temp"),
                                             QStringLiteral("mEvents"), fields, QStringLiteral("1 = 1"), {},
                                             QStringLiteral("EventTime"), 1),
                     db::DbError)
            << "a server connection has no schema of SQLite's";
    }
}

INSTANTIATE_TEST_SUITE_P(BothBackends, ArchiveCopy, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend> &p) {
                             return testsupport::backendName(p.param);
                         });
