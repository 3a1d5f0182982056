// The object import from the server's tables through the aliases of the engine configuration.
#include "QuillonFixture.h"

#include "platform/db/Session.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace quillon;

// Seeds a station database, runs the import dialog on it and compares the resulting object table
// and message boxes. The fixture fills types and objects before the program starts, then types the
// factory number that selects them. A test adds panels, opens the dialog through the menu item or
// the navigator, ticks objects and clicks RxSpeedButton1. Answers must be queued before the action
// that raises their box, because the box takes its answer while that action runs. The table's
// hooks are off while the dialog is up and come back when it closes.
class ImportTest : public QuillonTest
{
protected:
    void SetUp() override
    {
        QuillonTest::SetUp();
        makeStation();
        addType(520, QStringLiteral("Лунь-11"));
        // This type is known to the station, so when its panel is left out later, the import's own
        // table is the cause and not a missing type row.
        addType(999, QStringLiteral("Неизвестный"));
        // Transceiver 12345 serves objects 2, 10 and 11; object 3 belongs to another one, 12 is off.
        addObject(2, QStringLiteral("Аптека"), QStringLiteral("T12345"));
        addObject(10, QStringLiteral("Склад"), QStringLiteral("T12345"));
        addObject(11, QStringLiteral("Офис"), QStringLiteral("T12345"));
        addObject(3, QStringLiteral("Гараж"), QStringLiteral("T54321"));
        addObject(12, QStringLiteral("Закрыт"), QStringLiteral("T12345"), false);
        createProgram();
        start(0);
        // The import reads the number from this field, so it has to be typed before ImpItem is
        // triggered. Tests that need another number overwrite or clear it.
        type("EditMAC", QStringLiteral("12345"));
    }
    // Returns the texts in display order, so comparing the whole list checks the sorting as well
    // as the contents.
    QStringList items() const
    {
        QStringList out;
        for (int i = 0; i < program->A_Form1->OLListBox->count(); ++i)
            out << program->A_Form1->OLListBox->item(i)->text();
        return out;
    }
    void check(int row) { importForm().OLListBox->item(row)->setCheckState(Qt::Checked); }
};

TEST_P(ImportTest, ListOfTheTransceiversObjectsSortedAsText)
{
    form().ImpItem->trigger();
    ASSERT_TRUE(importForm().isVisible());
    EXPECT_FALSE(importForm().isModal());
    // Text order puts "10" and "11" before "2", because '1' sorts before '2'. Object 3 is absent
    // for its other transceiver and object 12 for being off.
    EXPECT_EQ(items(), (QStringList{"10, Склад", "11, Офис", "2, Аптека"}));
    EXPECT_EQ(importForm().StatusTotal->text(), QStringLiteral("Всего объектов - 3"));
    EXPECT_EQ(importForm().StatusSelected->text(), QStringLiteral("Выбрано объектов - 0"));
    EXPECT_EQ(importForm().ModeGroup->index(), 2) << "GPRS";
    importForm().SelAllClick();
    EXPECT_EQ(importForm().StatusSelected->text(), QStringLiteral("Выбрано объектов - 3"));
    importForm().UnselAllClick();
    EXPECT_EQ(importForm().StatusSelected->text(), QStringLiteral("Выбрано объектов - 0"));
    // Shift+End toggles from the current item to the last, Shift+Home back to the first.
    importForm().OLListBox->setCurrentRow(1);
    importForm().OLListBoxKeyUp(Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(importForm().StatusSelected->text(), QStringLiteral("Выбрано объектов - 2"));
    // The current item is still row 1, as the handler does not move it. Rows 1 and 2 were checked
    // by End; Home now toggles 1 and 0, leaving 0 and 2 checked.
    importForm().OLListBoxKeyUp(Qt::Key_Home, Qt::ShiftModifier);
    EXPECT_EQ(importForm().OLListBox->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(importForm().OLListBox->item(1)->checkState(), Qt::Unchecked);
    // Shift+Down toggles just the current row 1, which makes three. The same key without Shift,
    // two lines on, must leave the checks alone.
    importForm().OLListBoxKeyUp(Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(importForm().OLListBox->item(1)->checkState(), Qt::Checked);
    importForm().OLListBoxKeyUp(Qt::Key_Down, Qt::NoModifier);
    EXPECT_EQ(importForm().StatusSelected->text(), QStringLiteral("Выбрано объектов - 3"));
    importForm().close();
}

TEST_P(ImportTest, ClosedWithoutImportKeepsTheList)
{
    // Object 2 gets a panel so that an import run by mistake would show: it would replace row 0099
    // with 0001.
    addPanel(2, QStringLiteral("0001"), 100);
    form().PPKTbl().setRows({objRow(QStringLiteral("0099"), QStringLiteral("9999"))});
    form().ImpItem->trigger();
    EXPECT_FALSE(form().PPKTbl().hooksAttached) << "no checks or sorting while the dialog is up";
    importForm().SelAllClick();
    importForm().close();
    EXPECT_TRUE(form().PPKTbl().hooksAttached);
    ASSERT_EQ(form().PPKTbl().count(), 1);
    EXPECT_EQ(form().PPKTbl().rows()[0].obj, QStringLiteral("0099"));
}

TEST_P(ImportTest, NameComparedOverSixOrFiveCharactersByBuild)
{
    // Six characters after the first in the 300-record build, five in the 600-record build.
    addObject(40, QStringLiteral("Киоск"), QStringLiteral("T12345A"));
    form().ImpItem->trigger();
    // For "T12345A" six characters give "12345A", which differs from 12345, while five give
    // "12345", which matches. Only this entry is looked for, since the three seeded objects are
    // listed in both builds.
    EXPECT_EQ(items().contains(QStringLiteral("40, Киоск")), records == 600) << qPrintable(items().join('|'));
    importForm().close();
}

TEST_P(ImportTest, LeadingZeroFindsNothing)
{
    // The field keeps five characters, so the last digit is lost and 01234 matches neither T12345
    // nor T54321. An empty list still opens the dialog, which has to be closed.
    type("EditMAC", QStringLiteral("012345"));
    EXPECT_EQ(form().EditMAC->text(), QStringLiteral("01234"));
    form().ImpItem->trigger();
    EXPECT_TRUE(items().isEmpty());
    importForm().close();
}

// Five panels go in and two rows come out, covering each reason for leaving a panel out. The mode
// stays at the dialog's default, GPRS, which shortens long accounts where the main mode refuses
// them.
TEST_P(ImportTest, PanelsOfCheckedObjectsByTheRules)
{
    addPanel(10, QStringLiteral("123456"), 520, true, QStringLiteral("0501234567"));
    addPanel(10, QStringLiteral("ABCD"), 999);        // not in the import table: skipped silently
    addPanel(10, QStringLiteral("BBBB"), 100, false); // no GSM channel
    addPanel(2, QStringLiteral("0001"), 100);
    addPanel(11, QStringLiteral("12G4"), 100); // not a panel number: refused with the box
    form().PPKTbl().setRows({objRow(QStringLiteral("0099"), QStringLiteral("9999"))});
    form().ImpItem->trigger();
    EXPECT_EQ(form().PPKTbl().count(), 1) << "emptied only by the import itself";
    importForm().SelAllClick();
    // One answer is enough: only the bad number 12G4 raises a box, and the other two omissions are
    // silent.
    answers->press(ui::Button::Ok);
    importForm().RxSpeedButton1->click();
    EXPECT_FALSE(importForm().isVisible());
    const auto &rows = form().PPKTbl().rows();
    ASSERT_EQ(rows.size(), 2);
    // Rows follow the dialog's text order, so object 10 comes before object 2, and object numbers
    // are padded to four digits.
    EXPECT_EQ(rows[0].obj, QStringLiteral("0010"));
    EXPECT_EQ(rows[0].account, QStringLiteral("1234")) << "GPRS takes the first four characters";
    // The stored number gets "+3" in front: 0501234567 becomes +30501234567.
    EXPECT_EQ(rows[0].p1, QStringLiteral("+30501234567"));
    EXPECT_EQ(rows[0].nPpk, QStringLiteral("Лунь-11"));
    EXPECT_EQ(rows[0].aF, 1);
    EXPECT_EQ(rows[0].recNmb, 0);
    EXPECT_EQ(rows[1].obj, QStringLiteral("0002"));
    // The second row has record number 2, not 1, so panels left out can leave gaps. recNmb must
    // not be taken for the row's index.
    EXPECT_EQ(rows[1].recNmb, 2);
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Импорт объектов"));
    EXPECT_TRUE(answers->boxes()[0].text.contains(QStringLiteral("объект 11, ППК 12G4")));
    EXPECT_EQ(form().ObjCountLbl->text(), QStringLiteral("Oбъектов 2"));
    // The first letter is the Latin O, though the rest of the word is Cyrillic and the two letters
    // look alike. Retyping the label in Cyrillic would fail here.
    EXPECT_EQ(form().ObjCountLbl->text().at(0), QLatin1Char('O'));
    // The post handlers are attached again: a manual post is checked.
    EXPECT_TRUE(form().PPKTbl().hooksAttached);
}

TEST_P(ImportTest, DuplicatesAskAndMainModeRefusesLongAccounts)
{
    addPanel(2, QStringLiteral("1234"), 100);
    // Object 10 is imported before object 2, so its panel takes 1234 first and the question is
    // about object 2. Yes puts 0002 in the row, No keeps 0010.
    addPanel(10, QStringLiteral("1234"), 200);
    addPanel(11, QStringLiteral("123456"), 200);
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        // Drops the boxes of the previous pass, so that indexes 0 and 1 below belong to this one.
        answers->clear();
        form().ImpItem->trigger();
        importForm().ModeGroup->clickItem(0); // "Основной"
        importForm().SelAllClick();
        // The order of the answers matters. Object 11 is handled between 10 and 2, yet its refusal
        // is shown last, after the duplicate question, so refusals are gathered and reported at
        // the end.
        answers->press(yes ? ui::Button::Yes : ui::Button::No).press(ui::Button::Ok);
        importForm().RxSpeedButton1->click();
        ASSERT_EQ(answers->boxes().size(), 2);
        EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Дублирование номера ППК"));
        EXPECT_EQ(answers->boxes()[0].text,
                  QStringLiteral("ППК № 1234, объект № 2 уже существует. Перезаписать?"));
        EXPECT_TRUE(answers->boxes()[1].text.contains(QStringLiteral("объект 11, ППК 123456")));
        ASSERT_EQ(form().PPKTbl().count(), 1);
        EXPECT_EQ(form().PPKTbl().rows()[0].obj, yes ? QStringLiteral("0002") : QStringLiteral("0010"));
    }
}

TEST_P(ImportTest, AppendModeStopsAtTheCapacity)
{
    // Fills all places but one. The accounts count up from 8000 in hex, to 812A for 300 records
    // and 8256 for 600, so none repeats or equals the 0001 and 0002 imported below.
    QList<ObjectRow> rows;
    for (int i = 0; i < records - 1; ++i)
        rows.push_back(objRow(QStringLiteral("0001"), QString::number(0x8000 + i, 16).toUpper()));
    form().PPKTbl().setRows(rows);
    addPanel(2, QStringLiteral("0001"), 100);
    addPanel(10, QStringLiteral("0002"), 100);
    // The navigator's insert opens the import in append mode.
    form().NavObj->click(NavButton::Insert);
    ASSERT_TRUE(importForm().isVisible());
    EXPECT_EQ(form().PPKTbl().count(), records - 1);
    importForm().SelAllClick();
    answers->press(ui::Button::Ok);
    importForm().RxSpeedButton1->click();
    // Two panels compete for one free place: the first is added and the second raises the box, so
    // the count ends exactly at records.
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Превышение допустимого числа ППК"));
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Ошибка выбора ППК"));
    EXPECT_EQ(form().PPKTbl().count(), records);
    EXPECT_TRUE(importForm().isVisible()) << "the dialog stays open";
    importForm().close();
    EXPECT_TRUE(form().PPKTbl().hooksAttached);
}

TEST_P(ImportTest, QueryFailureKeepsTheProgramRunning)
{
    form().PPKTbl().setRows({objRow(QStringLiteral("0001"), QStringLiteral("0001"))});
    // Without the alias the query cannot reach its database, which is how the failure is brought
    // about.
    db::Session::instance().deleteAlias(QStringLiteral("TraficDB"));
    answers->press(ui::Button::Yes);
    form().ImpItem->trigger();
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Приложение \"Сервер извещений\" не выполняется!"));
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Конфигурирование"));
    // Even with Yes as the answer the program is not ended, and the row set above survives.
    EXPECT_FALSE(endedWith);
    EXPECT_FALSE(importForm().isVisible());
    EXPECT_EQ(form().PPKTbl().count(), 1) << "the unsaved list stays";
}

TEST_P(ImportTest, NoFactoryNumberNoImport)
{
    // SetUp typed a number, so it is cleared here. The check comes before the dialog is shown, so
    // there is nothing to close afterwards.
    form().EditMAC->clear();
    answers->press(ui::Button::Ok);
    form().ImpItem->trigger();
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Необходимо определить заводской номер!"));
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Загрузка списка объектов"));
    EXPECT_FALSE(importForm().isVisible());
}

// TEST_P bodies run only when the suite is instantiated, so this line must stay for the tests
// above to run at all.
QUILLON_BOTH_PROGRAMS(ImportTest);
