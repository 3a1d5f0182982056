// The engine's contract on both backends, from one set of cases.
#include "BackendFixture.h"

#include "platform/db/Backend.h"
#include "platform/db/Collation.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"

#include <QRandomGenerator>
#include <algorithm>

using namespace db;
using dbtest::Backend;
using dbtest::BackendTest;

namespace
{

// General stands for two outcomes here: the callable returned normally, or it threw a DbError of
// that category. The other categories come from a throw. Exceptions of other types are not caught
// and fail the test.
ErrorCategory failureOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const DbError &e) {
        return e.category();
    }
    return ErrorCategory::General;
}

// Walks the data set itself from first to last, so the result follows its current index, range,
// filter and master link. The cursor is left past the last row, so position it again before
// reading a field. A null field adds an empty string.
QStringList column(Table &t, const QString &field)
{
    QStringList out;
    for (t.first(); !t.eof(); t.next())
        out << t.text(field);
    return out;
}

// A detail table of the handlers: their phones.
TableDef phonesDef()
{
    TableDef d;
    d.name = QStringLiteral("Phones");
    d.fields = {{QStringLiteral("Code"), FieldType::Integer, 0},
                {QStringLiteral("Number"), FieldType::Text, 12}};
    // The index holds Number after Code, so the phones of one code come sorted by number whatever
    // order they were appended in.
    d.indexes = {
        {QStringLiteral("byCode"), {QStringLiteral("Code"), QStringLiteral("Number")}, false, false, false}};
    d.passwordProtected = false;
    return d;
}

// Adds nothing to the fixture; it gives these cases a suite name of their own, which the
// instantiation below runs once per backend.
class EngineSuite : public BackendTest
{
};

} // namespace

// Writes through one connection and reads back through a second, so the values compared have come
// from storage and not from the writer's data set.
TEST_P(EngineSuite, ValuesKeepTheirTypesAndBlanksAreStoredAsNull)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, QStringLiteral("Re"));
    t.open();
    // The 345 milliseconds are deliberate: a backend that stored whole seconds would fail the
    // comparisons below.
    const QDateTime when(QDate(2026, 12, 17), QTime(10, 11, 12, 345));
    const qint64 full = add(t, {{"ObjRef", 123456},
                                {"TypeEventRef", -5},
                                {"DateEvent", when},
                                {"Priority", 0},
                                {"Name", "Ёлка-12345"},
                                {"Note", "0012"},
                                {"Handled", false},
                                {"Day", QDate(2026, 1, 2)},
                                {"At", QTime(23, 59, 58, 7)},
                                {"Sum", 12.5},
                                {"Level", -0.25}});
    // An empty string and an invalid QDateTime are both blanks, and both must come back as null.
    // Fields left out of the map, such as Sum, must be null as well.
    const qint64 blank = add(t, {{"ObjRef", 1}, {"Name", ""}, {"Note", ""}, {"DateEvent", QDateTime()}});
    t.close();

    auto again = open();
    // The table was created as Re; opening it as re shows that the name is matched without regard
    // to case.
    Table r(again, QStringLiteral("re"));
    r.open();
    ASSERT_TRUE(r.gotoRowId(full));
    EXPECT_EQ(r.integer("ObjRef"), 123456);
    EXPECT_EQ(r.integer("TypeEventRef"), -5);
    EXPECT_EQ(r.dateTime("DateEvent"), when);
    // Ten characters go in and six come back. The size counts characters and not bytes: the four
    // Cyrillic letters would take two bytes each in UTF-8.
    EXPECT_EQ(r.text("Name"), "Ёлка-1"); // cut to its size
    EXPECT_EQ(r.value("Note"), QVariant(QString("0012")));
    // False here and the zero Priority below must stay distinct from null; the blank row checks
    // the other side of that rule.
    EXPECT_EQ(r.value("Handled"), QVariant(false));
    EXPECT_EQ(r.value("Priority"), QVariant(0));
    EXPECT_EQ(r.date("Day"), QDate(2026, 1, 2));
    EXPECT_EQ(r.time("At"), QTime(23, 59, 58, 7));
    EXPECT_DOUBLE_EQ(r.number("Sum"), 12.5);
    EXPECT_DOUBLE_EQ(r.number("Level"), -0.25);
    EXPECT_EQ(r.integer("Id"), int(full));
    ASSERT_TRUE(r.gotoRowId(blank));
    for (const char *f : {"Name", "Note", "DateEvent", "Handled", "Day", "At", "Sum", "Priority"})
        EXPECT_TRUE(r.isNull(f)) << f;

    // Raw SQL sees the same stored forms on both backends.
    EXPECT_EQ(again
                  ->scalar("SELECT count(*) FROM Re WHERE DateEvent = '2026-12-17 10:11:12.345' AND "
                           "Day = '2026-01-02' AND At = '23:59:58.007' AND Handled = 0 AND Priority = 0")
                  .toInt(),
              1);
    EXPECT_EQ(again->scalar("SELECT count(*) FROM Re WHERE Name IS NULL AND Note IS NULL").toInt(), 1);
    EXPECT_EQ(again->scalar("SELECT DateEvent FROM Re WHERE ObjRef = :o", {{"o", 123456}}), QVariant(when));
    // Raw SQL can name rowid on both backends, and the row id returned by add is the value it
    // matches.
    Query q(again, "SELECT Note, Sum FROM Re WHERE rowid = :PId");
    q.setParam("PId", full);
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    // PostgreSQL folds unquoted names to lower case, so the capitals have to be put back for
    // callers that look fields up by name.
    EXPECT_EQ(q.fieldNames(), (QStringList{"Note", "Sum"})); // as the fields were named
    EXPECT_EQ(q.text("Note"), "0012");
    EXPECT_DOUBLE_EQ(q.value("Sum").toDouble(), 12.5);

    // A value that does not fit its type is refused at assignment on both.
    r.edit();
    EXPECT_EQ(failureOf([&] { r.setValue("TypeEventRef", 40000); }), ErrorCategory::General);
    r.cancel();
}

// Programs keep row ids as references, so an id must stay retired after its row is deleted. A
// plain SQLite rowid would not do: it takes the largest present plus one and would hand out b
// again.
TEST_P(EngineSuite, RowIdsAreNeverReusedAndAnAutoIncrementIsTheRowId)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, QStringLiteral("Re"));
    t.open();
    const qint64 a = add(t, {{"ObjRef", 1}});
    const qint64 b = add(t, {{"ObjRef", 2}});
    EXPECT_EQ(t.lastAutoIncrement(), b);
    EXPECT_EQ(t.integer("Id"), int(b));
    // The row removed must be the one with the highest id, since that is the id a largest-plus-one
    // scheme would reuse.
    ASSERT_TRUE(t.gotoRowId(b));
    t.remove();
    const qint64 c = add(t, {{"ObjRef", 3}});
    EXPECT_GT(c, b) << "a deleted row's id came back";
    EXPECT_GT(b, a);
    // A number the program gives is kept, and later rows go past it.
    const qint64 given = add(t, {{"ObjRef", 4}, {"Id", 100}});
    EXPECT_EQ(given, 100);
    EXPECT_EQ(t.integer("Id"), 100);
    const qint64 next = add(t, {{"ObjRef", 5}});
    EXPECT_EQ(next, 101);
    EXPECT_EQ(db->scalar("SELECT max(rowid) FROM Re").toLongLong(), 101);
}

TEST_P(EngineSuite, CursorsFollowIndexRangeFilterAndMaster)
{
    db->createTable(dbtest::handlersDef());
    db->createTable(phonesDef());
    Table h(db, QStringLiteral("HandlerList"));
    h.open();
    // Code is the position plus one, so the codes expected below can be read off this list: Жуков
    // is 1, ёлкин 2, Еремин 3 and Adams 7.
    const QStringList names{"Жуков", "ёлкин", "Еремин", "Борисов", "абрамов", "Ярцев", "Adams", "borisov"};
    for (int i = 0; i < names.size(); ++i)
        add(h, {{"Code", i + 1}, {"Name", names.at(i)}});
    // With no index chosen, the rows come in the order they were appended.
    EXPECT_EQ(column(h, "Code"), (QStringList{"1", "2", "3", "4", "5", "6", "7", "8"}));
    h.setIndex("byName");
    // Latin names come before Cyrillic ones and case is ignored. The letter ё sorts as its own
    // letter after е: were the two equal, ёлкин would stand before Еремин, because л comes before
    // р.
    EXPECT_EQ(column(h, "Name"),
              (QStringList{"Adams", "borisov", "абрамов", "Борисов", "Еремин", "ёлкин", "Жуков", "Ярцев"}));
    // A bound is compared as a whole value, not as a prefix. Борисов sorts after "б" and is in;
    // ёлкин sorts after the upper bound "ё" and is out.
    h.setRange({"б"}, {"ё"});
    EXPECT_EQ(column(h, "Name"), (QStringList{"Борисов", "Еремин"}));
    h.cancelRange();
    EXPECT_TRUE(h.findKey({"ЁЛКИН"}));
    EXPECT_EQ(h.integer("Code"), 2);
    // With both options set, the search ignores case and accepts the beginning of a value, so
    // "жук" finds Жуков.
    EXPECT_TRUE(h.locate("Name", "жук", {true, true}));
    EXPECT_EQ(h.integer("Code"), 1);
    // No name begins with в, so the cursor stops at the first name that sorts after it, Еремин.
    h.findNearest({"в"});
    EXPECT_EQ(h.text("Name"), "Еремин");
    // Codes 5, 6 and 7 pass, which are абрамов, Ярцев and Adams. They still come in name order, so
    // the filter works together with the index.
    h.setFilter("Code > :c AND Code < 8", {{"c", 4}});
    EXPECT_EQ(column(h, "Name"), (QStringList{"Adams", "абрамов", "Ярцев"}));
    h.clearFilter();
    h.setIndex("");

    Table p(db, QStringLiteral("Phones"));
    p.setIndex("byCode");
    p.open();
    add(p, {{"Code", 1}, {"Number", "111"}});
    add(p, {{"Code", 2}, {"Number", "222"}});
    add(p, {{"Code", 2}, {"Number", "221"}});
    // The link takes a pointer to the master. Here p is declared after h and so is destroyed
    // first.
    p.setMasterLink(&h, {"Code"}, {"Code"});
    // Moving the master is enough: the detail rows read next are those of code 2, with no call on
    // p in between. 221 precedes 222 because of the byCode index.
    ASSERT_TRUE(h.gotoRowId(2));
    EXPECT_EQ(column(p, "Number"), (QStringList{"221", "222"}));
    p.append(); // a new detail row takes the master's key
    p.setValue("Number", "223");
    p.post();
    EXPECT_EQ(p.integer("Code"), 2);
    EXPECT_EQ(p.recordCount(), 3);
    h.first();
    EXPECT_EQ(column(p, "Number"), QStringList{"111"});
    p.detachMaster();
    // Without the link the whole table shows again: one phone of code 1 and three of code 2.
    EXPECT_EQ(p.recordCount(), 4);
}

// Covers a failed post outside a transaction, the same inside one, a nested transaction that is
// undone, and a full rollback.
TEST_P(EngineSuite, KeyViolationsFailThePostAndSavepointsUndoOnlyTheirOwnWork)
{
    db->createTable(dbtest::handlersDef());
    Table h(db, QStringLiteral("HandlerList"));
    h.open();
    add(h, {{"Code", 1}, {"Name", "один"}});
    h.append();
    h.setValue("Code", 1);
    EXPECT_EQ(failureOf([&] { h.post(); }), ErrorCategory::KeyViolation);
    // A refused post leaves the row pending, so the caller can correct the values and post again
    // or must cancel, as here.
    EXPECT_EQ(h.state(), State::Insert);
    h.cancel();

    // A failed statement inside a transaction fails alone, as on SQLite.
    db->begin();
    add(h, {{"Code", 2}});
    h.append();
    h.setValue("Code", 2);
    EXPECT_EQ(failureOf([&] { h.post(); }), ErrorCategory::KeyViolation);
    h.cancel();
    // This append is the real check on PostgreSQL, where an error makes the server refuse further
    // statements until the transaction, or a savepoint within it, is rolled back.
    add(h, {{"Code", 3}});
    {
        // A Transaction opened inside a running one covers just its own part. It leaves the block
        // without a commit, so its destructor undoes code 4, while codes 2 and 3 stay with the
        // outer transaction.
        Transaction inner(*db);
        add(h, {{"Code", 4}});
    } // rolled back: only its own row goes
    db->commit();
    EXPECT_FALSE(db->transactionLost());
    // A second connection sees committed rows only, so the count of 3 (codes 1, 2 and 3) shows
    // what the commit really stored.
    auto other = open();
    EXPECT_EQ(other->scalar("SELECT count(*) FROM HandlerList").toInt(), 3);
    EXPECT_EQ(other->scalar("SELECT count(*) FROM HandlerList WHERE Code = 4").toInt(), 0);
    // A rolled back transaction leaves nothing.
    db->begin();
    add(h, {{"Code", 5}});
    db->rollback();
    EXPECT_EQ(other->scalar("SELECT count(*) FROM HandlerList WHERE Code = 5").toInt(), 0);
}

TEST_P(EngineSuite, RecordAndTableLocksConflictBetweenConnectionsAndDataSets)
{
    db->createTable(dbtest::handlersDef());
    Table a(db, QStringLiteral("HandlerList"));
    a.open();
    const qint64 row = add(a, {{"Code", 1}, {"Name", "один"}});
    add(a, {{"Code", 2}, {"Name", "два"}});
    ASSERT_TRUE(a.gotoRowId(row));
    // Edit takes the row lock and holds it until the post further down; the refusals in between
    // depend on it.
    a.edit();

    auto other = open();
    Table b(other, QStringLiteral("HandlerList"));
    b.open();
    ASSERT_TRUE(b.gotoRowId(row));
    EXPECT_EQ(failureOf([&] { b.edit(); }), ErrorCategory::RecordLocked);
    // Two data sets of one program conflict like two programs.
    Table same(db, QStringLiteral("HandlerList"));
    same.open();
    ASSERT_TRUE(same.gotoRowId(row));
    EXPECT_EQ(failureOf([&] { same.edit(); }), ErrorCategory::RecordLocked);
    // Another row is free.
    same.last();
    same.edit();
    same.cancel();

    a.setValue("Name", "первый");
    a.post();
    b.edit(); // released by the post
    b.cancel();

    Table ex(db, QStringLiteral("HandlerList"));
    // An exclusive open is refused while any data set has the table open, even one on the same
    // connection. That is why b, same and a are all closed before the next try.
    EXPECT_EQ(failureOf([&] { ex.open(OpenMode::Exclusive); }), ErrorCategory::TableBusy);
    b.close();
    same.close();
    a.close();
    ex.open(OpenMode::Exclusive);
    Table shared(other, QStringLiteral("HandlerList"));
    EXPECT_EQ(failureOf([&] { shared.open(); }), ErrorCategory::TableBusy);
    // Dropping a table is subject to the table lock too, so another connection cannot remove it
    // from under its exclusive holder.
    EXPECT_EQ(failureOf([&] { other->dropTable("HandlerList"); }), ErrorCategory::TableBusy);
    ex.close();
    shared.open();
}

TEST_P(EngineSuite, StructureIsReadBackAsCreated)
{
    const TableDef events = dbtest::eventsDef();
    db->createTable(events);
    db->createTable(dbtest::handlersDef());
    // Re was created first, yet HandlerList is listed first: the names come back sorted.
    EXPECT_EQ(db->tableNames(), (QStringList{"HandlerList", "Re"}));
    // A name is accepted in another case and with a .DB ending; resolveTable gives back the
    // spelling used at creation.
    EXPECT_TRUE(db->hasTable("re.DB"));
    EXPECT_EQ(db->resolveTable("HANDLERLIST"), "HandlerList");
    auto other = open();
    const TableDef back = other->tableDef("Re");
    EXPECT_TRUE(sameStructure(back, events));
    EXPECT_EQ(back.fields, events.fields);
    EXPECT_EQ(back.primaryKey, events.primaryKey);
    ASSERT_EQ(back.indexes.size(), events.indexes.size());
    EXPECT_EQ(back.indexes, events.indexes);
    EXPECT_EQ(failureOf([&] { db->createTable(events); }), ErrorCategory::General);
    db->dropTable("re");
    // The other connection read this structure a moment ago, and must still notice that the table
    // is gone.
    EXPECT_FALSE(other->hasTable("Re"));
    EXPECT_EQ(failureOf([&] { Table(other, "Re").open(); }), ErrorCategory::NotFound);
}

TEST_P(EngineSuite, ProtectedTablesNeedTheTablePassword)
{
    // The session is one object for the whole process, so a password set by an earlier test would
    // still be there and make the refusals below disappear.
    Session::instance().clearTablePassword();
    TableDef d = dbtest::handlersDef();
    d.passwordProtected = true;
    db->createTable(d);
    Table t(db, QStringLiteral("HandlerList"));
    // The mark on the table asks for nothing by itself. Opening needs the password once the
    // database has one as well.
    t.open(); // no password on the database yet
    t.close();
    db->setPassword("секрет");
    EXPECT_TRUE(db->isProtected("handlerlist"));
    EXPECT_EQ(failureOf([&] { t.open(); }), ErrorCategory::Password);
    Session::instance().setTablePassword("wrong");
    EXPECT_EQ(failureOf([&] { t.open(); }), ErrorCategory::Password);
    Session::instance().setTablePassword("секрет");
    t.open();
    t.close();
    // Taking the mark off frees this table although the database keeps its password, so the open
    // below must work with none in the session.
    db->setProtected("HandlerList", false);
    Session::instance().clearTablePassword();
    t.open();
}

TEST_P(EngineSuite, AReadOnlyOpenReadsAndRefusesWrites)
{
    db->createTable(dbtest::handlersDef());
    {
        Table t(db, QStringLiteral("HandlerList"));
        t.open();
        add(t, {{"Code", 1}, {"Name", "один"}});
    }
    auto ro = openReadOnly();
    EXPECT_TRUE(ro->isReadOnly());
    Table r(ro, QStringLiteral("HandlerList"));
    r.open();
    // No cursor call comes before this: an open data set already stands on its first row.
    EXPECT_EQ(r.text("Name"), "один");
    r.append();
    r.setValue("Code", 2);
    // Append and setValue touch just the pending row, so they succeed on a read-only database. The
    // post is the first step that writes, and it is refused.
    EXPECT_EQ(failureOf([&] { r.post(); }), ErrorCategory::Io);
    r.cancel();
    EXPECT_EQ(db->scalar("SELECT count(*) FROM HandlerList").toInt(), 1);
}

TEST_P(EngineSuite, ExportsReferenceCopiesAndSnapshotsKeepRowsAndRowIds)
{
    db->createTable(dbtest::eventsDef());
    Table t(db, QStringLiteral("Re"));
    t.open();
    add(t, {{"ObjRef", 1}, {"Name", "один"}});
    add(t, {{"ObjRef", 2}, {"Name", "два"}, {"Id", 50}});
    // Id 50 was given by the program, so this row gets 51.
    const qint64 dropped = add(t, {{"ObjRef", 3}});
    // Add leaves the cursor on the row it appended, so this removes row 51.
    t.remove(); // row 51 was given: no copy may give it again
    t.close();
    ASSERT_EQ(dropped, 51);

    // An export is a stand-alone SQLite file on both backends.
    const QString file = dir.filePath(QStringLiteral("Re-export.db"));
    db->exportTable("Re", file);
    auto exported = Database::openFileReadOnly(file);
    // The group_concat function belongs to SQLite. It can be used in both runs because the export
    // is a SQLite file whichever backend it came from.
    EXPECT_EQ(
        exported
            ->scalar(
                "SELECT group_concat(x, ',') FROM (SELECT rowid || ':' || Name AS x FROM Re ORDER BY rowid)")
            .toString(),
        "1:один,50:два");

    // The work table replaced by a reference copy: rows, row ids and the sequence.
    auto reference = Database::openFolder(dir.filePath(QStringLiteral("Ref/Src")), true);
    reference->createTable(dbtest::eventsDef());
    {
        Table r(reference, QStringLiteral("Re"));
        r.open();
        add(r, {{"ObjRef", 7}, {"Id", 70}, {"Name", "семь"}});
    }
    db->copyFromReference(*reference, "Re");
    Table w(db, QStringLiteral("Re"));
    w.open();
    // The copy replaces and does not merge: rows 1 and 50 are gone and the reference's single row
    // remains.
    ASSERT_EQ(w.recordCount(), 1);
    EXPECT_EQ(w.integer("Id"), 70);
    // The numbering goes on from the highest id copied, 70, and not from the 51 this table had
    // reached.
    EXPECT_EQ(add(w, {{"ObjRef", 8}}), 71);
    w.close();

    // A snapshot holds every table, the protection marks and the password record.
    TableDef secret = dbtest::handlersDef();
    secret.passwordProtected = true;
    db->createTable(secret);
    db->setPassword("секрет");
    const QString snap = dir.filePath(QStringLiteral("snapshot.db"));
    db->snapshotTo(snap);
    auto copy = Database::openFileReadOnly(snap);
    EXPECT_EQ(copy->tableNames(), (QStringList{"HandlerList", "Re"}));
    EXPECT_TRUE(copy->isProtected("HandlerList"));
    EXPECT_FALSE(copy->isProtected("Re"));
    EXPECT_EQ(
        copy->scalar("SELECT group_concat(rowid, ',') FROM (SELECT rowid FROM Re ORDER BY rowid)").toString(),
        "70,71");
    EXPECT_TRUE(sameStructure(copy->tableDef("Re"), dbtest::eventsDef()));
}

TEST_P(EngineSuite, StructureChangesKeepRowsRowIdsAndTheSequence)
{
    db->createTable(dbtest::eventsDef());
    {
        Table t(db, QStringLiteral("Re"));
        t.open();
        add(t, {{"ObjRef", 1}, {"Name", "Ёлка-1"}, {"Note", "длинная заметка"}});
        add(t, {{"ObjRef", 2}, {"Name", "Ель"}, {"Id", 40}});
        add(t, {{"ObjRef", 3}});
        t.remove(); // 41 was given
    }
    db->addField("Re", {QStringLiteral("Extra"), FieldType::Integer, 0});
    // Shortening a field cuts the values already stored: "Ёлка-1" becomes "Ёлк", while "Ель" just
    // fits.
    db->resizeField("Re", "Name", 3);
    db->dropField("Re", "Priority"); // part of the primary key: the key keeps its other fields
    const TableDef after = db->tableDef("Re");
    EXPECT_TRUE(after.field("Extra"));
    EXPECT_FALSE(after.field("Priority"));
    EXPECT_EQ(after.field("Name")->size, 3);
    EXPECT_EQ(after.primaryKey, (QStringList{"ObjRef", "TypeEventRef", "DateEvent", "Id"}));
    EXPECT_EQ(after.indexes.size(), 3u);

    Table t(db, QStringLiteral("Re"));
    t.open();
    EXPECT_EQ(column(t, "Name"), (QStringList{"Ёлк", "Ель"}));
    EXPECT_EQ(column(t, "Id"), (QStringList{"1", "40"}));
    EXPECT_EQ(column(t, "Note"), (QStringList{"длинная заметка", ""}));
    // Row 41 was deleted before the structure changed, so the highest id present is 40. Getting 42
    // shows that the numbering was carried over and not worked out again from the rows.
    EXPECT_EQ(add(t, {{"ObjRef", 4}, {"Extra", 7}}), 42) << "a row id came back after the rebuild";
    t.close();

    // The indexes of a reference: the missing made, the extra dropped, the rows kept.
    TableDef reference = after;
    // The reference now lacks one index the table has and gains one it has not, so the first match
    // makes two changes, one drop and one creation. The second match must find nothing to do.
    reference.indexes.erase(reference.indexes.begin());
    reference.indexes.push_back({QStringLiteral("byExtra"), {QStringLiteral("Extra")}, false, true, false});
    EXPECT_EQ(db->matchIndexes("Re", reference), 2);
    EXPECT_EQ(db->matchIndexes("Re", reference), 0);
    EXPECT_TRUE(sameStructure(db->tableDef("Re"), reference));
    EXPECT_TRUE(db->checkTable("Re").isEmpty());
    t.setIndex("byExtra");
    t.open();
    // The row with Extra 7 was appended last but comes first here: the two older rows have no
    // Extra, and byExtra puts them after it.
    EXPECT_EQ(t.integer("Extra"), 7);
    EXPECT_EQ(t.recordCount(), 3);
}

INSTANTIATE_TEST_SUITE_P(Backends, EngineSuite, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         dbtest::backendName);

// ---------------------------------------------------------------- PostgreSQL only

namespace
{

// These cases need the cluster and dbname members, which the fixture fills in for PostgreSQL
// alone, so the suite is instantiated with that one backend.
class PostgresOnly : public BackendTest
{
};

} // namespace

// The loss is reported once as Io and not hidden behind a silent retry, so the caller learns that
// its work may not have been done. The next call then connects by itself.
TEST_P(PostgresOnly, ALostConnectionIsAnInputOutputFailureAndTheNextUseConnectsAgain)
{
    db->createTable(dbtest::handlersDef());
    EXPECT_EQ(db->scalar("SHOW synchronous_commit").toString(), "on")
        << "a post must wait for a durable commit";
    QString why;
    ASSERT_TRUE(cluster->terminateSessions(dbname, &why)) << why.toStdString();
    EXPECT_EQ(failureOf([&] { db->scalar("SELECT count(*) FROM HandlerList"); }), ErrorCategory::Io);
    EXPECT_EQ(db->scalar("SELECT count(*) FROM HandlerList").toInt(), 0);
}

// Statements a piece of work took from the connection before the loss was noticed (the first one
// to run notices it and the connection is made again) run on the new session too: each is prepared
// again there, not run under a name the new session never heard of.
TEST_P(PostgresOnly, StatementsTakenBeforeALostConnectionRunOnTheNewSession)
{
    db->createTable(dbtest::handlersDef());
    Table t(db, QStringLiteral("HandlerList"));
    t.open();
    add(t, {{"Code", 7}});
    const QString countSql = QStringLiteral("SELECT count(*) FROM HandlerList");
    const QString maxSql = QStringLiteral("SELECT max(Code) FROM HandlerList");
    // Both texts run once on the old session, so the prepare calls below ask for statements that
    // session has already seen.
    db->scalar(countSql);
    db->scalar(maxSql);
    QString why;
    ASSERT_TRUE(cluster->terminateSessions(dbname, &why)) << why.toStdString();
    // The sessions are already gone, but prepare does not notice. The first step is what reports
    // the loss, and that leaves b as a statement taken before it was known.
    db::StatementPtr a = db->connection().prepare(countSql);
    db::StatementPtr b = db->connection().prepare(maxSql);
    EXPECT_EQ(failureOf([&] { a->step(); }), ErrorCategory::Io);
    // The failed statement is reset and stepped again as the same object; it does not have to be
    // prepared anew by the caller.
    a->reset();
    ASSERT_TRUE(a->step());
    EXPECT_EQ(a->columnInt64(0), 1);
    try {
        // Nothing has failed on b itself, so it is stepped without a reset. The catch turns a
        // failure into a message that names the cause.
        ASSERT_TRUE(b->step());
    } catch (const DbError &e) {
        FAIL() << "a statement of the lost session ran under its old name: " << e.message().toStdString();
    }
    EXPECT_EQ(b->columnInt64(0), 7);
    // This resets the pointers and so lets go of the statements, unlike a->reset() above, which
    // rewinds the statement.
    a.reset();
    b.reset();
    // The open table goes on on the new session: its cursor reads and its row is edited.
    ASSERT_TRUE(t.gotoRowId(t.rowId()));
    t.edit();
    t.setValue("Code", 8);
    t.post();
    EXPECT_EQ(db->scalar(maxSql).toInt(), 8);
}

TEST_P(PostgresOnly, WrongSettingsAreClearFailures)
{
    // The create argument is left out, so a schema that does not exist is reported and not made.
    EXPECT_EQ(failureOf([&] { Database::openPostgres(connection, "OtherStation"); }),
              ErrorCategory::NotFound);
    EXPECT_EQ(failureOf([&] { Database::openPostgres(connection, "bad-name; drop", true); }),
              ErrorCategory::General);
    try {
        // The host is a socket directory, where the port is part of the socket's file name.
        // Nothing listens on port 1 there, so the attempt fails without touching the running
        // server.
        Database::openPostgres(QStringLiteral("host=%1 port=1 dbname=x").arg(cluster->socketDir()), "veskdb");
        ADD_FAILURE() << "connected to nothing";
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::Io);
        EXPECT_TRUE(e.message().contains("database server")) << e.message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, PostgresOnly, ::testing::Values(Backend::Postgres), dbtest::backendName);

// ---------------------------------------------------------------- both at once

namespace
{

// Russian and Latin names in every case, with ё and е, shared prefixes and names equal but for case.
QStringList manyNames(int count)
{
    const QStringList stems{"ёлка", "елка",    "Ёж",  "еж",   "Жук",  "жук",  "Яна", "Abc",
                            "abc",  "ABC",     "Zed", "zeta", "Щука", "щука", "Эхо", "Ева",
                            "Ель",  "Ёмкость", "Ъ",   "ь",    "Öl",   "ol"};
    const QString letters =
        QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюяАБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"
                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ -.");
    // The seed is fixed, so each run builds the same names and a failure can be repeated.
    QRandomGenerator gen(20261218);
    QStringList out;
    while (out.size() < count) {
        QString s = stems.at(int(gen.bounded(stems.size())));
        // Zero to five letters are added. With zero the bare stem is used, which makes exact
        // repeats and names that differ only in case common in a long list.
        const int extra = int(gen.bounded(6));
        for (int i = 0; i < extra; ++i)
            s += letters.at(int(gen.bounded(letters.size())));
        out << s.left(20);
    }
    return out;
}

} // namespace

// A plain test and not a parameterised one, because it holds both databases at once and compares
// their orders with each other and with compareRu.
TEST(EngineBothBackends, TheRuOrderOfTwoThousandNamesIsTheSame)
{
    QString why;
    auto *cluster = testsupport::PgCluster::shared(&why);
    ASSERT_NE(cluster, nullptr) << why.toStdString();
    const auto made = cluster->createDatabase(QStringLiteral("order"), &why);
    ASSERT_FALSE(made.name.isEmpty()) << why.toStdString();
    QTemporaryDir dir;
    const QStringList names = manyNames(2000);
    // Declared after dir, so the databases are released before the temporary folder is removed.
    std::vector<std::shared_ptr<Database>> dbs{
        Database::openFolder(dir.filePath("VeskDB"), true),
        Database::openPostgres(QString::fromUtf8(made.connection), "VeskDB", true)};
    // Each database adds two lists, the full order and then the range: SQLite fills 0 and 1,
    // PostgreSQL 2 and 3.
    std::vector<QStringList> orders;
    TableDef def = dbtest::handlersDef();
    def.indexes[0].unique = false; // names repeat
    for (auto &d : dbs) {
        d->createTable(def);
        Table t(d, "HandlerList");
        t.open();
        // The transaction spans both loops, so 2000 posts need one commit, and the late rows must
        // find their places while it is still open.
        d->begin();
        const int late = 200; // appended while the data set shows the RU order: each finds its place
        for (int i = 0; i < names.size() - late; ++i) {
            t.append();
            t.setValue("Code", i + 1);
            t.setValue("Name", names.at(i));
            t.post();
        }
        t.setIndex("byName");
        for (int i = names.size() - late; i < names.size(); ++i) {
            t.append();
            t.setValue("Code", i + 1);
            t.setValue("Name", names.at(i));
            t.post();
            // After the post the cursor must stand on the row just added, wherever the order has
            // put it.
            ASSERT_EQ(t.text("Name"), names.at(i));
        }
        d->commit();
        // Read before the refresh, to catch the places the data set gave the late rows by itself;
        // the list taken after the refresh is the one to match.
        const QStringList placed = column(t, "Name");
        t.refresh();
        orders.push_back(column(t, "Name"));
        EXPECT_EQ(placed, orders.back()) << "an appended row stood elsewhere than a fresh read puts it";
        // A range in that order and a case-insensitive key find the same rows.
        t.setRange({"Е"}, {"Ж"});
        orders.push_back(column(t, "Name"));
    }
    QStringList expected = names;
    // A stable sort keeps names that compare equal in the order they were appended, so the engine
    // has to settle such ties by row order too.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QString &a, const QString &b) { return compareRu(a, b) < 0; });
    ASSERT_EQ(orders.at(0).size(), 2000);
    EXPECT_EQ(orders.at(0), expected);
    EXPECT_EQ(orders.at(2), orders.at(0));
    // Two empty ranges would compare equal and prove nothing, so the range must hold some rows
    // first.
    EXPECT_FALSE(orders.at(1).isEmpty());
    EXPECT_EQ(orders.at(3), orders.at(1));
}
