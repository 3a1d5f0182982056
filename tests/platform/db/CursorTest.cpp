#include "DbFixture.h"

using namespace db;
using dbtest::DbTest;

namespace
{

QStringList column(Table &t, const QString &field)
{
    QStringList out;
    for (t.first(); !t.eof(); t.next())
        out << t.text(field);
    return out;
}

QStringList backwards(Table &t, const QString &field)
{
    QStringList out;
    for (t.last(); !t.bof(); t.prior())
        out << t.text(field);
    return out;
}

class CursorTest : public DbTest
{
protected:
    void SetUp() override
    {
        DbTest::SetUp();
        db->createTable(dbtest::handlersDef());
        Table t(db, "HandlerList");
        t.open();
        const QList<QPair<int, QString>> rows = {{3, "ёлка"}, {1, "Борис"}, {5, "ель"},  {2, "алексей"},
                                                 {4, "Ежов"}, {6, "Жанна"}, {7, "Alpha"}};
        for (const auto &[code, name] : rows)
            add(t, {{"Code", code}, {"Name", name}});
    }
};

} // namespace

TEST_F(CursorTest, NavigatesInPrimaryOrderBothWays)
{
    Table t(db, "HandlerList");
    t.open();
    EXPECT_EQ(t.recordCount(), 7);
    EXPECT_TRUE(t.bof());
    EXPECT_EQ(column(t, "Code"), (QStringList{"1", "2", "3", "4", "5", "6", "7"}));
    EXPECT_EQ(backwards(t, "Code"), (QStringList{"7", "6", "5", "4", "3", "2", "1"}));
    t.last();
    t.next();
    EXPECT_TRUE(t.eof());
    EXPECT_EQ(t.integer("Code"), 7);
}

TEST_F(CursorTest, RussianCollationOrdersWithoutCaseAndYoAfterYe)
{
    Table t(db, "HandlerList");
    t.open();
    t.setIndex("byName");
    EXPECT_EQ(column(t, "Name"), (QStringList{"Alpha", "алексей", "Борис", "Ежов", "ель", "ёлка", "Жанна"}));
}

TEST_F(CursorTest, DescendingIndexRangeAndFilter)
{
    TableDef d = dbtest::handlersDef();
    d.name = "Codes";
    d.indexes = {{"byCodeDesc", {"Code"}, false, true, false}};
    db->createTable(d);
    Table t(db, "Codes");
    t.open();
    for (int i = 1; i <= 6; ++i)
        add(t, {{"Code", i}, {"Name", QString("n%1").arg(i)}});
    t.setIndex("byCodeDesc");
    EXPECT_EQ(column(t, "Code"), (QStringList{"6", "5", "4", "3", "2", "1"}));
    t.setRange({5}, {2}); // a descending index runs from the higher start to the lower end
    EXPECT_EQ(column(t, "Code"), (QStringList{"5", "4", "3", "2"}));
    t.setFilter("Code <> :skip", {{"skip", 4}});
    EXPECT_EQ(column(t, "Code"), (QStringList{"5", "3", "2"}));
    t.clearFilter();
    t.cancelRange();
    t.setIndex("");
    t.setRange({2}, {3});
    EXPECT_EQ(column(t, "Code"), (QStringList{"2", "3"}));
    EXPECT_THROW(t.setIndex("noSuch"), DbError);
}

TEST_F(CursorTest, LocateOnOneOrMoreFields)
{
    Table t(db, "HandlerList");
    t.open();
    EXPECT_TRUE(t.locate("Name", "Ежов"));
    EXPECT_EQ(t.integer("Code"), 4);
    EXPECT_FALSE(t.locate("Name", "ЕЖОВ"));
    EXPECT_EQ(t.integer("Code"), 4); // a failed locate does not move
    EXPECT_TRUE(t.locate("Name", "ЕЖОВ", {true, false}));
    EXPECT_TRUE(t.locate("Name", "ЁЛ", {true, true}));
    EXPECT_EQ(t.integer("Code"), 3);
    EXPECT_TRUE(t.locate(QStringList{"Code", "Name"}, QVariantList{5, "ель"}));
    EXPECT_FALSE(t.locate(QStringList{"Code", "Name"}, QVariantList{5, "ёлка"}));
    EXPECT_TRUE(t.locate("Phone", QVariant())); // blank matches NULL
    EXPECT_THROW(t.locate("NoField", 1), DbError);
}

TEST_F(CursorTest, FindKeyAndNearestFollowTheIndex)
{
    Table t(db, "HandlerList");
    t.open();
    EXPECT_TRUE(t.findKey({5}));
    EXPECT_EQ(t.text("Name"), "ель");
    EXPECT_FALSE(t.findKey({50}));
    t.setIndex("byName");
    EXPECT_TRUE(t.findKey({"жанна"})); // the index is case-insensitive
    EXPECT_EQ(t.integer("Code"), 6);
    t.findNearest({"В"});
    EXPECT_EQ(t.text("Name"), "Ежов");
    t.findNearest({"ЕЗ"});
    EXPECT_EQ(t.text("Name"), "ель");
    t.findNearest({"Я"});
    EXPECT_TRUE(t.eof());
}

TEST_F(CursorTest, KeyZeroIsARowLikeAnyOther)
{
    // An integer key is the row id, so the row of key 0 has row id 0 (object 0 of the register).
    Table t(db, "HandlerList");
    t.open();
    add(t, {{"Code", 0}, {"Name", "Ноль"}});
    t.last();
    EXPECT_TRUE(t.locate("Code", 0));
    EXPECT_EQ(t.text("Name"), "Ноль");
    t.last();
    EXPECT_TRUE(t.locate("Name", "Ноль"));
    EXPECT_EQ(t.integer("Code"), 0);
    t.last();
    EXPECT_TRUE(t.findKey({0}));
    EXPECT_EQ(t.text("Name"), "Ноль");
    t.last();
    t.findNearest({-5});
    EXPECT_FALSE(t.eof());
    EXPECT_EQ(t.integer("Code"), 0);
}

TEST_F(CursorTest, RefreshKeepsTheRowAndSeesOthersChanges)
{
    Table a(db, "HandlerList"), b(db, "HandlerList");
    a.open();
    b.open();
    ASSERT_TRUE(a.locate("Code", 4));
    ASSERT_TRUE(b.locate("Code", 3));
    b.remove();
    add(b, {{"Code", 0}, {"Name", "Первый"}});
    a.refresh();
    EXPECT_EQ(a.integer("Code"), 4);
    EXPECT_EQ(a.recordCount(), 7);
    EXPECT_EQ(a.recNo(), 3); // 0,1,2,4
}

TEST_F(CursorTest, RowsDeletedMeanwhileAreSkipped)
{
    Table a(db, "HandlerList"), b(db, "HandlerList");
    a.open();
    b.open();
    ASSERT_TRUE(b.locate("Code", 2));
    b.remove();
    b.remove(); // code 3 now
    ASSERT_TRUE(b.locate("Code", 7));
    b.remove();
    QStringList seen = column(a, "Code");
    EXPECT_EQ(seen, (QStringList{"1", "4", "5", "6"}));
    EXPECT_EQ(a.recordCount(), 4);
}

TEST_F(CursorTest, MasterDetailFollowsDetachesAndReattaches)
{
    TableDef phones;
    phones.name = "Phones";
    phones.fields = {{"Code", FieldType::Integer, 0}, {"Number", FieldType::Text, 12}};
    phones.indexes = {{"byCode", {"Code"}, false, false, false}};
    db->createTable(phones);
    Table p(db, "Phones");
    p.open();
    add(p, {{"Code", 1}, {"Number", "111"}});
    add(p, {{"Code", 1}, {"Number", "112"}});
    add(p, {{"Code", 2}, {"Number", "221"}});
    p.close();

    Table master(db, "HandlerList"), detail(db, "Phones");
    master.open();
    detail.setIndex("byCode");
    detail.open();
    detail.setMasterLink(&master, {"Code"}, {"Code"});
    EXPECT_EQ(column(detail, "Number"), (QStringList{"111", "112"}));
    master.next();
    EXPECT_EQ(column(detail, "Number"), (QStringList{"221"}));
    master.next();
    EXPECT_TRUE(detail.isEmpty());
    // A new detail row takes the master's key.
    add(detail, {{"Number", "331"}});
    EXPECT_EQ(detail.integer("Code"), 3);
    detail.detachMaster();
    EXPECT_EQ(detail.recordCount(), 4);
    master.first();
    EXPECT_EQ(detail.recordCount(), 4);
    detail.attachMaster();
    EXPECT_EQ(column(detail, "Number"), (QStringList{"111", "112"}));
}

TEST_F(CursorTest, HooksRunAndABeforeHookRefuses)
{
    Table t(db, "HandlerList");
    t.open();
    QStringList calls;
    t.onNewRecord = [&](Table &x) {
        calls << "new";
        x.setValue("Phone", "000");
    };
    t.beforePost = [&](Table &x) {
        calls << "beforePost";
        if (x.integer("Code") == 99)
            Table::abort("код 99 запрещён");
    };
    t.afterPost = [&](Table &) { calls << "afterPost"; };
    t.beforeDelete = [&](Table &) { Table::abort(); };
    add(t, {{"Code", 10}, {"Name", "Десятый"}});
    EXPECT_EQ(t.text("Phone"), "000");
    t.append();
    t.setValue("Code", 99);
    try {
        t.post();
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::Aborted);
        EXPECT_EQ(e.message(), "код 99 запрещён");
    }
    EXPECT_EQ(t.state(), State::Insert);
    t.cancel();
    EXPECT_THROW(t.remove(), DbError);
    EXPECT_EQ(t.recordCount(), 8);
    EXPECT_EQ(calls, (QStringList{"new", "beforePost", "afterPost", "new", "beforePost"}));
}

TEST_F(CursorTest, PostWritesOnlyAssignedFields)
{
    Table a(db, "HandlerList"), b(db, "HandlerList");
    a.open();
    b.open();
    ASSERT_TRUE(a.locate("Code", 1));
    ASSERT_TRUE(b.locate("Code", 1));
    a.edit();
    // Another writer changes a field the edit does not touch.
    db->exec("UPDATE HandlerList SET Phone='555' WHERE Code=1");
    a.setValue("Name", "Борис Н.");
    a.post();
    b.refresh();
    EXPECT_EQ(b.text("Name"), "Борис Н.");
    EXPECT_EQ(b.text("Phone"), "555");
}

TEST_F(CursorTest, EditRereadsTheRow)
{
    Table a(db, "HandlerList");
    a.open();
    ASSERT_TRUE(a.locate("Code", 2));
    db->exec("UPDATE HandlerList SET Phone='777' WHERE Code=2");
    EXPECT_TRUE(a.isNull("Phone"));
    a.edit();
    EXPECT_EQ(a.text("Phone"), "777");
    a.cancel();
    EXPECT_EQ(a.text("Phone"), "777");
}

TEST_F(CursorTest, WholeTableOperationsNeedExclusiveAccess)
{
    Table t(db, "HandlerList");
    t.open();
    try {
        t.emptyTable();
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::TableBusy);
    }
    t.close();
    t.open(OpenMode::Exclusive);
    ASSERT_TRUE(t.locate("Code", 5));
    t.pack();
    EXPECT_EQ(t.integer("Code"), 5);
    t.rebuildIndexes();
    EXPECT_EQ(t.recordCount(), 7);
    t.emptyTable();
    EXPECT_TRUE(t.isEmpty());
    EXPECT_TRUE(sameStructure(db->tableDef("HandlerList"), dbtest::handlersDef()));
}

TEST_F(CursorTest, BatchMoveAppendsAndCopiesIgnoringKeyViolationsWhenAsked)
{
    TableDef d = dbtest::handlersDef();
    d.name = "HandlerCopy";
    d.fields.pop_back(); // no Phone: skipped
    d.fields[1].size = 3;
    db->createTable(d);
    Table src(db, "HandlerList"), dst(db, "HandlerCopy");
    src.open();
    dst.open();
    add(dst, {{"Code", 2}, {"Name", "Old"}});
    src.setRange({1}, {3});
    EXPECT_THROW(batchMove(src, dst, BatchMode::Append, false), DbError);
    EXPECT_EQ(dst.recordCount(), 1); // nothing half-done
    EXPECT_EQ(batchMove(src, dst, BatchMode::Append, true), 2);
    EXPECT_EQ(column(dst, "Name"), (QStringList{"Бор", "Old", "ёлк"}));
    EXPECT_EQ(batchMove(src, dst, BatchMode::Copy, false), 3);
    EXPECT_EQ(column(dst, "Name"), (QStringList{"Бор", "але", "ёлк"}));
}
