// The grid model, the navigator and the data-aware controls over a real table file.
#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "platform/ui/DbControls.h"
#include "platform/ui/DbNavigator.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/TableModel.h"

#include <QAbstractButton>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// TypeRef holds a TypeId of typesDef(), but nothing in the definition ties the two tables
// together: the link is made by the lookup column in SetUp() and by the lookup combo in the
// controls test.
db::TableDef objectsDef()
{
    using db::FieldType;
    db::TableDef d;
    d.name = QStringLiteral("ObjList");
    d.fields = {
        {QStringLiteral("ID"), FieldType::Integer, 0},     {QStringLiteral("Name"), FieldType::Text, 20},
        {QStringLiteral("TypeRef"), FieldType::Small, 0},  {QStringLiteral("Enabled"), FieldType::Boolean, 0},
        {QStringLiteral("Comment"), FieldType::Memo, 240}, {QStringLiteral("Prior"), FieldType::Small, 0}};
    d.primaryKey = {QStringLiteral("ID")};
    d.passwordProtected = false;
    return d;
}

// The lookup side of ObjList.TypeRef. The key has the same Small type as the field that refers to
// it.
db::TableDef typesDef()
{
    using db::FieldType;
    db::TableDef d;
    d.name = QStringLiteral("ObjType");
    d.fields = {{QStringLiteral("TypeId"), FieldType::Small, 0},
                {QStringLiteral("TypeName"), FieldType::Text, 20}};
    d.primaryKey = {QStringLiteral("TypeId")};
    d.passwordProtected = false;
    return d;
}

// Gives each test its own database folder, an open table and a grid model over it. The order of
// the members matters: they are destroyed from the last to the first, so the model goes before the
// table it points to, and the temporary folder goes last.
class DbWidgets : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        db = db::Database::openFolder(dir.filePath("VeskDB"), true);
        db->createTable(objectsDef(), false);
        db->createTable(typesDef(), false);
        db->exec("insert into ObjType values (1, 'Банк'), (2, 'Склад')");
        // Row i gets ID i * 10, and odd rows are enabled and of type 1. So i = 3 gives ID 30, type
        // 1, Enabled 1, and i = 4 gives ID 40, type 2, Enabled 0. The tests count grid rows from
        // 0, which puts ID 30 in row 2.
        for (int i = 1; i <= 5; ++i)
            db->exec("insert into ObjList (ID, Name, TypeRef, Enabled, Prior) values (:i, :n, :t, :e, 0)",
                     {{"i", i * 10},
                      {"n", QStringLiteral("Объект %1").arg(i)},
                      {"t", i % 2 ? 1 : 2},
                      {"e", i % 2}});
        // The table is opened after the inserts because rows written through db later show up only
        // after a refresh. The order of the column calls below fixes the column numbers used in
        // the tests: 0 is ID, 1 is Name, 2 is the type name.
        table.setDatabase(db);
        table.setTableName("ObjList");
        table.open();
        model.setTable(&table);
        model.addColumn("ID", "№");
        model.addColumn("Name", "Наименование объекта");
        model.addLookupColumn("TypeName", "Тип", "TypeRef", db, "ObjType", "TypeId", "TypeName");
    }

    QString cell(int row, int col) const { return model.index(row, col).data().toString(); }

    QTemporaryDir dir;
    std::shared_ptr<db::Database> db;
    db::Table table;
    ui::TableModel model;
};

} // namespace

TEST_F(DbWidgets, GridShowsRowsLookupsAndFieldNames)
{
    // Row 0 is ID 10 with TypeRef 1, which the lookup turns into Банк; row 1 has TypeRef 2 and
    // shows Склад. For a header, the display role gives the caption and FieldNameRole the column's
    // field name.
    ASSERT_EQ(model.rowCount(), 5);
    EXPECT_EQ(cell(0, 0), "10");
    EXPECT_EQ(cell(1, 1), "Объект 2");
    EXPECT_EQ(cell(0, 2), "Банк");
    EXPECT_EQ(cell(1, 2), "Склад");
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Наименование объекта");
    EXPECT_EQ(model.headerData(2, Qt::Horizontal, ui::FieldNameRole).toString(), "TypeName");
    // Read-only by default: a register grid edits nothing.
    EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
    EXPECT_FALSE(model.setData(model.index(0, 1), "x"));
}

TEST_F(DbWidgets, CurrentRowAndCursorStayInStepBothWays)
{
    QTableView view;
    view.setModel(&model);
    // Has to follow setModel(), which gives the view a new selection model of its own. Sharing the
    // model's selection is what lets a choice in the view move the table's cursor.
    view.setSelectionModel(model.selectionModel());
    // The grid follows the cursor.
    table.locate("ID", 40);
    // IDs run 10, 20, 30, 40, so ID 40 is row 3.
    EXPECT_EQ(model.selectionModel()->currentIndex().row(), 3);
    EXPECT_TRUE(model.selectionModel()->isRowSelected(3, QModelIndex()));
    // The cursor follows the grid, and the table's scroll hook runs.
    int scrolls = 0;
    // Hooked up only after locate(), so the count covers the move made through the grid alone.
    // Exactly 1 also shows that the cursor and the grid do not set each other off a second time.
    table.afterScroll = [&](db::Table &) { ++scrolls; };
    view.setCurrentIndex(model.index(1, 1));
    EXPECT_EQ(table.integer("ID"), 20);
    EXPECT_EQ(scrolls, 1);
    EXPECT_EQ(model.selectionModel()->selectedRows().size(), 1);
    // While a row is in edit, choosing another grid row leaves the cursor on the edited row.
    table.edit();
    view.setCurrentIndex(model.index(4, 0));
    EXPECT_EQ(table.integer("ID"), 20);
    // The refused choice is taken back in the grid as well: the current row returns from 4 to 1,
    // so the highlighted row is still the one being edited.
    EXPECT_EQ(model.selectionModel()->currentIndex().row(), 1);
    table.cancel();
}

TEST_F(DbWidgets, RowsFollowPostsDeletesAndRefreshKeepsTheCurrentRow)
{
    table.locate("ID", 30);
    // Another program adds a row; a refresh shows it and keeps row 30 current.
    db->exec("insert into ObjList (ID, Name, TypeRef, Enabled, Prior) values (5, 'Новый', 2, 1, 0)");
    // The insert went through db and not through the table, so the model still counts the old
    // rows.
    EXPECT_EQ(model.rowCount(), 5);
    model.refresh();
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(cell(0, 1), "Новый");
    EXPECT_EQ(table.integer("ID"), 30);
    // The new ID 5 sorts before 10 and pushes ID 30 from row 2 to row 3. The cursor is kept by
    // record, not by row number.
    EXPECT_EQ(model.selectionModel()->currentIndex().row(), 3);
    // Posting an edit shows the new value; deleting a row removes it.
    table.edit();
    table.setValue("Name", "Изменён");
    EXPECT_EQ(cell(3, 1), "Изменён"); // the edit buffer is shown while editing
    table.post();
    EXPECT_EQ(cell(3, 1), "Изменён");
    // Removes ID 30 from row 3, and ID 40 moves up into its place.
    table.remove();
    EXPECT_EQ(model.rowCount(), 5);
    EXPECT_EQ(cell(3, 0), "40");
    // A lookup row added elsewhere appears after a refresh.
    db->exec("update ObjType set TypeName='Офис' where TypeId=2");
    model.refresh();
    // Row 0 is now ID 5, which was added with TypeRef 2, so it shows the renamed type.
    EXPECT_EQ(cell(0, 2), "Офис");
}

TEST_F(DbWidgets, RowColourHookColoursWholeRows)
{
    // The hook reads Enabled although the grid has no such column, so a RowView reaches fields
    // that are not shown. An empty brush means no colour: row 0 (Enabled 1) reports no background,
    // row 1 (Enabled 0) is red.
    model.setRowColour(
        [](const ui::RowView &row) { return row.value("Enabled").toBool() ? QBrush() : QBrush(Qt::red); });
    EXPECT_FALSE(model.index(0, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(model.index(1, 1).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(Qt::red));
}

TEST_F(DbWidgets, EditableGridEditsTheCurrentRowOnly)
{
    model.setReadOnly(false);
    table.locate("ID", 20);
    // The write starts the edit itself, with no edit() call before it. It works because locate()
    // made ID 20, row 1, the current row.
    EXPECT_TRUE(model.setData(model.index(1, 1), "Склад 2"));
    EXPECT_EQ(table.state(), db::State::Edit);
    // Another row cannot be written while this one is in edit.
    EXPECT_FALSE(model.setData(model.index(2, 1), "x"));
    // Ends the edit, so the check below reads the stored name from the database and not the edit
    // buffer.
    table.post();
    EXPECT_EQ(db->scalar("select Name from ObjList where ID=20").toString(), "Склад 2");
    EXPECT_FALSE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable); // lookups are not edited
}

TEST_F(DbWidgets, NavigatorActsThenRunsTheHandlerAndFollowsTheState)
{
    ui::DbNavigator nav;
    nav.setTable(&table);
    nav.setVisibleButtons({ui::DbNavigator::First, ui::DbNavigator::Prior, ui::DbNavigator::Next,
                           ui::DbNavigator::Last, ui::DbNavigator::Insert, ui::DbNavigator::Edit,
                           ui::DbNavigator::Cancel});
    // Post is left out of the visible buttons on purpose. Hiding affects the display only: further
    // down Post becomes enabled in edit, and click() still runs it.
    EXPECT_TRUE(nav.button(ui::DbNavigator::Post)->isHidden());
    EXPECT_FALSE(nav.button(ui::DbNavigator::Prior)->isEnabled()); // on the first row
    std::vector<std::pair<ui::DbNavigator::Button, int>> seen;
    QObject::connect(&nav, &ui::DbNavigator::clicked, [&](ui::DbNavigator::Button b) {
        // Stores the ID at the moment the signal arrives, which later proves the order: 50 means
        // the cursor had already moved to the last row.
        seen.push_back({b, table.integer("ID")});
    });
    EXPECT_TRUE(nav.click(ui::DbNavigator::Last));
    EXPECT_TRUE(nav.click(ui::DbNavigator::Edit));
    EXPECT_EQ(table.state(), db::State::Edit);
    EXPECT_FALSE(nav.button(ui::DbNavigator::Next)->isEnabled());
    EXPECT_TRUE(nav.button(ui::DbNavigator::Post)->isEnabled());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, ui::DbNavigator::Last);
    EXPECT_EQ(seen[0].second, 50); // the handler ran after the move
    // A failing action reports its message and does not run the handler.
    QStringList errors;
    nav.setErrorHandler([&](const QString &m) { errors << m; });
    table.beforePost = [](db::Table &) { db::Table::abort("Не определен район!"); };
    EXPECT_FALSE(nav.click(ui::DbNavigator::Post));
    EXPECT_EQ(errors, QStringList{"Не определен район!"});
    EXPECT_EQ(seen.size(), 2u);
    // The refused post leaves the row in edit, so the values can be corrected or, as here, dropped
    // with Cancel.
    EXPECT_EQ(table.state(), db::State::Edit);
    EXPECT_TRUE(nav.click(ui::DbNavigator::Cancel));
    EXPECT_EQ(table.state(), db::State::Browse);
    // A disabled navigator does nothing.
    nav.setEnabled(false);
    EXPECT_FALSE(nav.click(ui::DbNavigator::First));
}

TEST_F(DbWidgets, NavigatorDeleteAsksFirst)
{
    ui::ScopedScriptedAnswerer answers;
    ui::DbNavigator nav;
    nav.setTable(&table);
    // The answers are used in the order given. Cancel meets the first delete, which returns false
    // and leaves 5 rows; Ok meets the second, which leaves 4.
    answers->press(ui::Button::Cancel).press(ui::Button::Ok);
    EXPECT_FALSE(nav.click(ui::DbNavigator::Delete));
    EXPECT_EQ(table.recordCount(), 5);
    EXPECT_TRUE(nav.click(ui::DbNavigator::Delete));
    EXPECT_EQ(table.recordCount(), 4);
    EXPECT_EQ(answers->texts(), QStringList({"Удалить запись?", "Удалить запись?"}));
}

// Follows one row through browse, edit and post, so the steps depend on each other: next() makes
// ID 20 current, the attempts in browse must leave it unchanged, and the final query expects just
// the values entered after edit().
TEST_F(DbWidgets, ControlsShowTheCurrentRowAndWriteOnlyInEdit)
{
    ui::DbEdit name;
    name.bind(&table, "Name");
    ui::DbEdit prior;
    prior.bind(&table, "Prior");
    ui::DbCheckBox enabled("Приписан");
    enabled.bind(&table, "Enabled");
    ui::DbMemo comment;
    comment.bind(&table, "Comment");
    ui::DbLabel id;
    id.bind(&table, "ID");
    ui::DbLookupCombo type;
    // bind() names the field that holds the key, and setLookup() names the table that turns the
    // key into text. The combo needs both to show Банк for TypeRef 1.
    type.bind(&table, "TypeRef");
    type.setLookup(db, "ObjType", "TypeId", "TypeName");
    int closeUps = 0;
    QObject::connect(&type, &ui::DbLookupCombo::closeUp, [&] { ++closeUps; });

    EXPECT_EQ(name.text(), "Объект 1");
    EXPECT_TRUE(name.isReadOnly());
    EXPECT_TRUE(enabled.isChecked());
    EXPECT_EQ(id.text(), "10");
    EXPECT_EQ(type.currentText(), "Банк");
    // Only the table is moved; the bound controls follow without a call from the test.
    table.next();
    EXPECT_EQ(name.text(), "Объект 2");
    EXPECT_FALSE(enabled.isChecked());
    EXPECT_EQ(type.currentText(), "Склад");

    // In browse, a click on the box or a chosen type changes nothing.
    enabled.click();
    EXPECT_FALSE(enabled.isChecked());
    // setCurrentIndex() does not emit activated, which Qt sends for a user's choice, so the test
    // emits it by hand. The combo then goes back to the row's own type and closeUp is not emitted.
    type.setCurrentIndex(0);
    emit type.activated(0);
    EXPECT_EQ(type.currentText(), "Склад");
    EXPECT_EQ(closeUps, 0);

    table.edit();
    EXPECT_FALSE(name.isReadOnly());
    name.setText("");
    name.insert("Склад Север");
    enabled.click();
    comment.setPlainText("строка 1\nстрока 2");
    type.setCurrentIndex(type.findText("Банк"));
    emit type.activated(type.currentIndex());
    EXPECT_EQ(closeUps, 1);
    // The typed text is in the table's edit buffer already, before the edit is left and before
    // post().
    EXPECT_EQ(table.text("Name"), "Склад Север");
    // A number edit with letters keeps what was typed, writes nothing and says so when left.
    {
        ui::ScopedScriptedAnswerer answers;
        // No button press is queued in this block, so the message boxes rely on automatic answers.
        answers->setAutoOk(true);
        prior.selectAll();
        prior.insert("1x");
        EXPECT_TRUE(prior.hasBadText());
        emit prior.editingFinished();
        EXPECT_EQ(prior.text(), "1x");
        ASSERT_EQ(answers->boxes().size(), 1);
        EXPECT_EQ(answers->boxes().at(0).caption, "Ошибка ввода");
        EXPECT_EQ(answers->boxes().at(0).text, prior.badTextMessage());
        // Leaving the edit again shows no second box for the same text; a write of another field of
        // the row keeps the typed text.
        emit prior.editingFinished();
        EXPECT_EQ(answers->boxes().size(), 1);
        // Writes Name back with its own value, so the row is touched while the final query still
        // finds the same name.
        table.setValue("Name", table.value("Name"));
        EXPECT_TRUE(prior.hasBadText());
        EXPECT_EQ(prior.text(), "1x");
        // Changed text counts as not yet reported, so the first reportBadText() shows the second
        // box and returns true; the next call finds the same text and returns false.
        prior.insert("y");
        EXPECT_TRUE(prior.reportBadText());
        EXPECT_FALSE(prior.reportBadText());
        EXPECT_EQ(answers->boxes().size(), 2);
        // Replaces the bad text with a valid number before the post; the final query expects this
        // 7 in Prior.
        prior.selectAll();
        prior.insert("7");
        EXPECT_FALSE(prior.hasBadText());
    }
    table.post();
    EXPECT_TRUE(name.isReadOnly());
    // Reads the database directly to prove that the row was stored. Enabled started at 0 for ID 20
    // and one click in edit made it 1; TypeRef 1 is the key of Банк. A null in any of the joined
    // fields would make the whole result null.
    const QString sql = "select Name || '|' || Enabled || '|' || Comment || '|' || TypeRef || '|' || Prior "
                        "from ObjList where ID=20";
    EXPECT_EQ(db->scalar(sql).toString(), "Склад Север|1|строка 1\nстрока 2|1|7");
}
