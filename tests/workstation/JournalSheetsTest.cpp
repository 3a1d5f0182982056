// The journal pages of the main window in this process on a real station folder: the type buttons
// and Enter in SelObj, the selection shown with its count and order, the budget box, the dates, the
// registration journal, the queue page, the fault lists with their orders and the GSM clearing, row
// colours and the font hook.
#include "workstation/ui/JournalSheets.h"
#include "WsFixture.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Selection.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;

namespace
{

// Runs the real main window in the test's process on a temporary station. The tests call the
// page's handlers directly and then check the models, the labels, the scripted boxes and the
// database behind them.
class Journals : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wstest::quietSettings(env);
        // Message boxes are answered by the script; a real modal box would wait for a user and
        // hang the test.
        boxes->setAutoOk(true);
        ui::setSound(std::make_unique<ui::SilentSound>());
        wstest::insertServerRow(env.station, sys::Clock::now());
        // The workstation's own folder: the selection table is made from its reference copy there.
        db::Session::instance().addAlias(QStringLiteral("LocalWork"), env.station.veskFolder(), false);
    }
    void TearDown() override
    {
        // The workstation goes first: the sound, the alias and the settings may be used by it
        // until it is destroyed.
        ws_.reset();
        ui::setSound(nullptr);
        db::Session::instance().deleteAlias(QStringLiteral("LocalWork"));
        resetSettings();
        ResetGlobals();
    }
    void start()
    {
        ws_.emplace(env.station);
        // A plain pointer into the form, valid from here until TearDown resets ws_.
        j = ws_->form->Journals;
    }
    // Works on the shared database directly, past the workstation, as the server or another
    // program would.
    void exec(const QString &s, const QVariantMap &p = {}) { env.station.vesk()->exec(s, p); }
    QVariant sql(const QString &s) { return env.station.vesk()->scalar(s); }
    // A row in the live journal. Account, event and name are fixed, since the tests tell rows
    // apart by time, type, object and user; the default users value is written as null.
    void ce(const QString &time, int type, int obj, const QVariant &users = QVariant())
    {
        exec(QStringLiteral("insert into Ce (DateEvent, TypeEventRef, ObjRef, Event, Account, Name, Users) "
                            "values (:T, :Y, :O, 'E130', '0012', 'Тревога', :U)"),
             {{QStringLiteral("T"), time},
              {QStringLiteral("Y"), type},
              {QStringLiteral("O"), obj},
              {QStringLiteral("U"), users}});
    }
    void enter()
    {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        // sendEvent delivers the key at once and returns after the handler is done, so the whole
        // selection is over when enter() returns. The edit needs no focus for it.
        QCoreApplication::sendEvent(j->SelObj, &press);
    }
    // The texts of one field from top to bottom as the grid shows them, so it checks the order as
    // well as the content. A null reads as an empty string.
    QStringList column(const QString &field)
    {
        QStringList r;
        auto *m = j->LoginModel;
        const int c = m->columnOfField(field);
        for (int i = 0; i < m->rowCount(); ++i)
            r << m->data(m->index(i, c)).toString();
        return r;
    }
    void setPeriod(const QString &begin, const QString &end)
    {
        j->BegDateJLabel->setText(begin);
        j->EndDateJLabel->setText(end);
    }

    wstest::WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    std::optional<wstest::InProcessWorkstation> ws_;
    TJournalSheets *j = nullptr;
};

} // namespace

TEST_F(Journals, EnterWithoutATypeStopsAndWithOneSelectsIntoTheOwnTable)
{
    start();
    exec(QStringLiteral("insert into ObjList (ID, Name) values (12, 'Склад')"));
    enter();
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Выборка извещений"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Не выбран тип извещений!"));
    EXPECT_TRUE(j->LogName->text().isEmpty());
    // The missing type is found before anything is prepared: the selection table has not even been
    // opened.
    EXPECT_EQ(j->selection()->table(), nullptr);

    // No archive and an empty CE: "0" and an empty page.
    j->VsBtnAll->click();
    // The button sets the type number that the selection uses, and the list box follows it to the
    // same index.
    EXPECT_EQ(ws_->form->SelType, 3);
    EXPECT_EQ(ws_->form->SelectBox->currentIndex(), 3);
    enter();
    EXPECT_EQ(j->LogName->text(), QStringLiteral("0"));
    EXPECT_EQ(j->LoginModel->rowCount(), 0);
    EXPECT_FALSE(j->SelectionRunning);

    // An archive copied from the server (a second one of the same second) and the live journal.
    const QString today = sys::Clock::now().date().toString(QStringLiteral("yyyy-MM-dd"));
    {
        // The archive takes its columns from the live Ce and drops the password and the indexes.
        // Its row is dated today because this test leaves the page's period as it opens.
        db::TableDef def = env.station.vesk()->tableDef(QStringLiteral("Ce"));
        def.passwordProtected = false;
        def.indexes.clear();
        QDir().mkpath(ws_->form->logsFolder());
        auto a = db::Database::openFile(ws_->form->logsFolder() + QStringLiteral("/C0101_2.jq"), true);
        a->createTable(def, false);
        a->exec(QStringLiteral(
                    "insert into Ce (DateEvent, TypeEventRef, ObjRef, Users) values (:T, 4, 12, 'Петров')"),
                {{QStringLiteral("T"), today + QStringLiteral(" 01:00:00.000")}});
    }
    // With the archive's row there are now three: 01:00 type 4 object 12, 02:00 type 1 object 12
    // and 03:00 type 2 object 13.
    ce(today + QStringLiteral(" 02:00:00.000"), 1, 12);
    ce(today + QStringLiteral(" 03:00:00.000"), 2, 13, QStringLiteral("Иванов"));
    j->SelObj->clear();
    // A second start while the first runs (the window processes its messages between sources) is
    // ignored.
    int secondStarts = 0;
    // A zero timer fires at the next processing of events. That happens inside the selection, so
    // this body runs in the middle of enter() and sees the page in its running state.
    QTimer::singleShot(0, j, [&] {
        EXPECT_TRUE(j->SelectionRunning);
        EXPECT_FALSE(j->VsBtn->isEnabled());
        EXPECT_FALSE(j->SelObj->isEnabled()) << "Enter in the object edit could start another";
        ++secondStarts;
        // The handler is called directly because a click on the disabled button would do nothing;
        // this way the handler itself has to refuse the second start.
        j->VsBtnClick();
    });
    enter();
    // Proves that the timer fired during the run. Without it the checks in its body could be
    // skipped unnoticed.
    EXPECT_EQ(secondStarts, 1);
    EXPECT_TRUE(j->SelObj->isEnabled());
    // Three rows, one from the archive and two live; a second selection on top of the first could
    // have doubled them.
    EXPECT_EQ(j->LogName->text(), QStringLiteral("3"));
    // Newest first to begin with: 03:00, 02:00, 01:00.
    EXPECT_EQ(column(QStringLiteral("ObjRef")), QStringList({"13", "12", "12"}));
    // A null column shows empty; the row's colour follows its type.
    EXPECT_EQ(column(QStringLiteral("Users")), QStringList({"Иванов", "", "Петров"}));
    auto *m = j->LoginModel;
    // Row 1 is the 02:00 row of type 1, and row 2 is the archive's row of type 4.
    EXPECT_EQ(m->data(m->index(1, 0), Qt::BackgroundRole).value<QColor>(), QColor(255, 174, 174));
    EXPECT_EQ(m->data(m->index(2, 0), Qt::BackgroundRole).value<QColor>(), QColor(199, 254, 202));
    // Moving to a row shows its object's name. "Склад" comes from ObjList by number 12, since the
    // journal row's own name is "Тревога".
    j->Login->setCurrentIndex(m->index(1, 0));
    EXPECT_EQ(ws_->form->ObjName->text(), QStringLiteral("Склад"));
    // The title of DateEvent turns the order; other titles do nothing.
    const int dateColumn = m->columnOfField(QStringLiteral("DateEvent"));
    j->LoginTitleBtnClick(0);
    EXPECT_EQ(column(QStringLiteral("ObjRef")), QStringList({"13", "12", "12"}));
    j->LoginTitleBtnClick(dateColumn);
    EXPECT_EQ(column(QStringLiteral("ObjRef")), QStringList({"12", "12", "13"}));
    // The mark in the title tells the order: "v" with the oldest row on top, "^" after the next
    // click, which turns it back to the newest.
    EXPECT_EQ(m->headerData(dateColumn, Qt::Horizontal).toString(), QStringLiteral("Пст/Пдв v"));
    j->LoginTitleBtnClick(dateColumn);
    EXPECT_EQ(m->headerData(dateColumn, Qt::Horizontal).toString(), QStringLiteral("Пст/Пдв ^"));
    // An object number: "abc" is object 0.
    j->VsBtnAlrm->click();
    // Both filters apply together: of the two rows of object 12 one is of type 4, and object 13
    // has type 2, so the 02:00 alarm alone remains.
    j->SelObj->setText(QStringLiteral("12"));
    enter();
    EXPECT_EQ(column(QStringLiteral("ObjRef")), QStringList({"12"}));
    j->SelObj->setText(QStringLiteral("abc"));
    enter();
    // No row belongs to object 0. Had "abc" meant "no filter", the count would be 1.
    EXPECT_EQ(j->LogName->text(), QStringLiteral("0"));
    // The table is the workstation's own file; the shared mCE stays as it was.
    EXPECT_EQ(sql(QStringLiteral("select count(*) from mCE")).toInt(), 0);
    EXPECT_TRUE(QFileInfo::exists(env.station.veskFolder() + QStringLiteral("/mCE.db")));
}

TEST_F(Journals, TheBudgetBoxLeavesThePageEmptyAndTheTableKeepsTheRows)
{
    start();
    // k runs from 0 to 39999, which makes exactly 40000 rows, the number at which the budget
    // counts as exhausted. The last one is at 40000 seconds, 11:06:40, so all of them lie within
    // today.
    exec(QStringLiteral("with recursive k(i) as (select 0 union all select i + 1 from k where i < 39999) "
                        "insert into Ce (DateEvent, TypeEventRef, ObjRef) select "
                        "strftime('%Y-%m-%d %H:%M:%S', :F, '+' || (i % 80000) || ' seconds'), 1, 5 from k"),
         {{QStringLiteral("F"),
           sys::Clock::now().date().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:01")}});
    j->VsBtnAlrm->click();
    enter();
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Создание выборки"));
    EXPECT_EQ(boxes->boxes()[0].text,
              QStringLiteral("Превышено максимально-допустимое число записей в выборке."));
    EXPECT_EQ(boxes->boxes()[0].icon, ui::Icon::Warning);
    // The page stays empty and its query closed, yet the label and the table keep the 40000 rows
    // that were copied before the stop.
    EXPECT_EQ(j->LoginModel->rowCount(), 0);
    EXPECT_FALSE(j->SelWQr.isOpen());
    EXPECT_EQ(j->LogName->text(), QStringLiteral("40000"));
    EXPECT_EQ(j->selection()->table()->scalar(QStringLiteral("select count(*) from mCE")).toInt(), 40000);
    // The end by the budget box must release the page as a normal end does, or no further
    // selection could be started.
    EXPECT_FALSE(j->SelectionRunning);
    EXPECT_TRUE(j->VsBtn->isEnabled());
}

TEST_F(Journals, DatesAnEndBeforeTheStartTakesTheStart)
{
    start();
    j->BegDateJLabelClick();
    // isVisibleTo asks whether the calendar would show together with its parent, so the answer
    // does not depend on the window being on screen.
    EXPECT_TRUE(j->DateJ->isVisibleTo(j->DateJ->parentWidget()));
    j->DateJAcceptDate(true, QDate(2026, 12, 10));
    EXPECT_FALSE(j->DateJ->isVisibleTo(j->DateJ->parentWidget()));
    // One calendar serves both dates; the label clicked last decides which of them the accepted
    // date goes to.
    j->EndDateJLabelClick();
    // 5 December lies before the start of 10 December, so the end becomes the 10th.
    j->DateJAcceptDate(true, QDate(2026, 12, 5));
    EXPECT_EQ(j->BegDateJLabel->text(), QStringLiteral("10.12.2026"));
    EXPECT_EQ(j->EndDateJLabel->text(), QStringLiteral("10.12.2026"));
    j->EndDateJLabelClick();
    // False means the calendar was left without a choice: the 20th is ignored although it would be
    // a valid end.
    j->DateJAcceptDate(false, QDate(2026, 12, 20));
    EXPECT_EQ(j->EndDateJLabel->text(), QStringLiteral("10.12.2026"));
    // The registration page has its own calendar and pair of dates with the same rule: an end of
    // the 1st against a start of the 3rd becomes the 3rd.
    j->DateBegRClick();
    j->DateRAcceptDate(true, QDate(2026, 12, 3));
    j->DateEndRClick();
    j->DateRAcceptDate(true, QDate(2026, 12, 1));
    EXPECT_EQ(j->DateEndR->text(), QStringLiteral("03.12.2026"));
}

TEST_F(Journals, TheRegistrationJournalByAccountAndPeriod)
{
    start();
    exec(QStringLiteral("insert into CentralList (ObjRef, Account, Name) values (12, '0012', 'Склад')"));
    // Events holds just the code; this row gives E130 of account 0012 its name and its type 1,
    // from which the row's colour follows.
    exec(QStringLiteral("insert into EventList (ObjRef, Account, Event, Name, TypeEventRef) "
                        "values (12, '0012', 'E130', 'Тревога шлейфа', 1)"));
    // The first two rows sit on the edges of the period 1 to 2 December, the third is one second
    // past it, and the fourth is inside but belongs to another account.
    for (const char *row : {"'2026-12-01 00:00:00.000', '0012'", "'2026-12-02 23:59:59.000', '0012'",
                            "'2026-12-03 00:00:00.000', '0012'", "'2026-12-02 10:00:00.000', '0099'"})
        exec(QStringLiteral("insert into Events (EventTime, Account, Event) values (%1, 'E130')")
                 .arg(QString::fromLatin1(row)));
    j->DateBegR->setText(QStringLiteral("01.12.2026"));
    j->DateEndR->setText(QStringLiteral("02.12.2026"));
    j->SelObjR->setText(QStringLiteral("0012"));
    j->SelRBtnClick();
    auto *m = j->RecModel;
    ASSERT_EQ(m->rowCount(), 2);
    // Columns 3 and 4 are looked up, the object's name in CentralList and the event's name in
    // EventList.
    EXPECT_EQ(m->data(m->index(0, 3)).toString(), QStringLiteral("Склад"));
    EXPECT_EQ(m->data(m->index(0, 4)).toString(), QStringLiteral("Тревога шлейфа"));
    EXPECT_EQ(m->data(m->index(0, 0), Qt::BackgroundRole).value<QColor>(), QColor(255, 174, 174));
    // A hostile account is a value, not SQL.
    j->SelObjR->setText(QStringLiteral("0012' or '1'='1"));
    j->SelRBtnClick();
    EXPECT_EQ(m->rowCount(), 0);
    j->SelObjR->clear();
    j->SelRBtnClick();
    // An empty account means all of them: the two rows of 0012 and the one of 0099. The latter has
    // no entry in CentralList or EventList and is shown all the same.
    EXPECT_EQ(m->rowCount(), 3);
    EXPECT_FALSE(ws_->form->closed());
}

TEST_F(Journals, FaultListsKeepTheirOrderAndTheGsmFaultIsClearedOnlyFromTheNumber)
{
    start();
    // Inserted as 3, 1, 2, with counts 5, 9, 1 and separate fault times, so each order gives a
    // different list and none matches the order of insertion.
    exec(QStringLiteral(
        "insert into ObjList (ID, Name, Adres, FaultLnkGSM, CntM00, FaultDC, FaultDCDate) values "
        "(3, 'Три', 'ул. 3', 1, 5, 1, '2026-12-01 10:00:00.000'), "
        "(1, 'Один', 'ул. 1', 1, 9, 1, '2026-12-01 09:00:00.000'), "
        "(2, 'Два', 'ул. 2', 1, 1, 1, '2026-12-01 11:00:00.000')"));
    auto ids = [](QTableView *grid) {
        QStringList r;
        for (int i = 0; i < grid->model()->rowCount(); ++i)
            r << grid->model()->index(i, 0).data().toString();
        return r;
    };
    // The sheet timer's handler fills both lists; it is called by hand here so that the test does
    // not wait for the timer.
    ws_->form->Sheet_TimerTimer();
    EXPECT_EQ(ids(j->FaultGSM), QStringList({"1", "2", "3"}));
    EXPECT_EQ(ids(j->FaultDC), QStringList({"2", "3", "1"})); // by fault date, newest first
    j->FaultTitleClick(QStringLiteral("FaultGSM"), 1);
    // By count, highest first: 9, 5, 1.
    EXPECT_EQ(ids(j->FaultGSM), QStringList({"1", "3", "2"}));
    j->FaultTitleClick(QStringLiteral("FaultDC"), 0);
    // The refresh reads the lists again, and the orders chosen by the title clicks must survive
    // it.
    ws_->form->Sheet_TimerTimer();
    EXPECT_EQ(ids(j->FaultGSM), QStringList({"1", "3", "2"}));
    EXPECT_EQ(ids(j->FaultDC), QStringList({"1", "2", "3"}));
    EXPECT_EQ(j->FaultGSM->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("К-во"));

    // The count cell does nothing; the number asks, No keeps the fault, Yes clears it.
    j->FaultGSMCellClick(0, 1);
    EXPECT_TRUE(boxes->boxes().isEmpty());
    // The answer is set before the click, because the box opens and is answered inside the call.
    boxes->press(ui::Button::No);
    j->FaultGSMCellClick(0, 0);
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Удаление записи"));
    EXPECT_EQ(boxes->boxes()[0].defaultButton, ui::Button::No);
    EXPECT_EQ(sql(QStringLiteral("select FaultLnkGSM from ObjList where ID = 1")).toInt(), 1);
    boxes->press(ui::Button::Yes);
    // Row 0 is object 1 under the order by count, so its fault alone is cleared and object 3 keeps
    // its own.
    j->FaultGSMCellClick(0, 0);
    EXPECT_EQ(sql(QStringLiteral("select FaultLnkGSM from ObjList where ID = 1")).toInt(), 0);
    EXPECT_EQ(sql(QStringLiteral("select FaultLnkGSM from ObjList where ID = 3")).toInt(), 1);
    ws_->form->Sheet_TimerTimer();
    // The cleared object leaves the list at the next refresh, and the order by count still holds.
    EXPECT_EQ(ids(j->FaultGSM), QStringList({"3", "2"}));
}

TEST_F(Journals, TheQueuePageShowsTheProblemObjectsEventsAndTheFontHookAppliesItsChoice)
{
    start();
    // Two rows with object number 0, which this page shows, and one of object 7, which it must
    // leave out.
    exec(QStringLiteral(
        "insert into Re (ObjRef, TypeEventRef, DateEvent, Name, Priority) values "
        "(0, 2, '2026-12-01 10:00:00.000', 'Пожар', 1), (0, 1, '2026-12-01 11:00:00.000', 'Тревога', 1), "
        "(7, 1, '2026-12-01 09:00:00.000', 'Чужое', 1)"));
    j->DBText10Click();
    EXPECT_EQ(ws_->form->currentPageTag(), 5);
    EXPECT_FALSE(ws_->form->BtnPanel->isVisibleTo(ws_->form));
    EXPECT_EQ(j->AllModel->rowCount(), 2);
    EXPECT_EQ(j->AllCount->text(), QStringLiteral("2"));
    // The newest event is on top, 11:00 before 10:00; the title click below turns the order.
    EXPECT_EQ(j->AllModel->data(j->AllModel->index(0, 3)).toString(), QStringLiteral("Тревога"));
    j->AllGridTitleBtnClick(0);
    EXPECT_EQ(j->AllModel->data(j->AllModel->index(0, 3)).toString(), QStringLiteral("Пожар"));

    QFont chosen(QStringLiteral("Monospace"), 17);
    QFont offered;
    // The hook takes the place of the font dialog: a returned font is applied to the grid that was
    // double-clicked.
    j->chooseFont = [&](const QFont &f) {
        offered = f;
        return std::optional<QFont>(chosen);
    };
    emit j->Login->doubleClicked(QModelIndex());
    EXPECT_EQ(j->Login->font().pointSize(), 17);
    // An empty result means the dialog was cancelled, so the grid keeps the font it had.
    j->chooseFont = [](const QFont &) { return std::optional<QFont>(); };
    emit j->FaultGSM->doubleClicked(QModelIndex());
    // The font chosen for Login was not passed on to this grid either.
    EXPECT_NE(j->FaultGSM->font().pointSize(), 17);
}
