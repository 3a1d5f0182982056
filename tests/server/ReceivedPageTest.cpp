// The page "Поступившие" of the server's main window, driven by UI script steps and the scripted
// answerer over a running server in this process: the selection kinds, the value boxes, the period
// check, the title-click orders and the printing button.
#include "RoadStation.h"

#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "platform/ui/UiScript.h"
#include "server/console/ReceivedPage.h"
#include "server/console/VeskForm.h"
#include "server/data/VeskDataModule.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QMouseEvent>

using namespace halvorne;

namespace
{

const QDateTime kNow(QDate(2026, 12, 17), QTime(12, 0));

class ReceivedPageTest : public testsupport::RoadStation
{
protected:
    void SetUp() override
    {
        RoadStation::SetUp();
        sys::Clock::setFake(kNow);
        (*answers)->setAutoOk(true);
        AttachReceivedPage(form, testsupport::CurrentEvents());
        page = ReceivedPage;
        ASSERT_NE(page, nullptr);
        // Rows of the live journal over three days, of two panels, lines and objects.
        sql(QStringLiteral(
            "insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, LnType, ObjRef) values "
            "('2026-12-15 10:00:00.000', '01', '2', '1234', 'E130', 3, 1),"
            "('2026-12-16 10:00:00.000', '02', '1', '5678', 'R401', 3, 2),"
            "('2026-12-16 11:00:00.000', '01', '3', '1234', 'E602', 3, 1)"));
        page->setPeriod({QDate(2026, 12, 14), QTime(0, 0), QDate(2026, 12, 17), QTime(11, 0)});
    }
    void TearDown() override
    {
        if (page) {
            EXPECT_TRUE(sys::waitUntil([this] { return !page->view().running(); }, 20000));
        }
        RoadStation::TearDown();
    }
    void step(const QString &line)
    {
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    }
    // Clicks SVBtn and waits for a selection to end.
    void view()
    {
        step(QStringLiteral("click SVBtn"));
        EXPECT_TRUE(sys::waitUntil([this] { return !page->view().running(); }, 20000));
    }
    int gridRows() { return page->EventsGrid->model() ? page->EventsGrid->model()->rowCount() : -1; }
    QString cell(int row, int column)
    {
        auto *m = page->EventsGrid->model();
        return m->data(m->index(row, column)).toString();
    }
    QStringList column(int c)
    {
        QStringList out;
        for (int r = 0; r < gridRows(); ++r)
            out << cell(r, c);
        return out;
    }

    TReceivedPage *page = nullptr;
    ui::UiScript script{QStringList{}};
};

} // namespace

// Each kind through the radio group: the value typed into its box reaches the selection; RecCnt
// shows the rows; printing is offered for a selection only.
TEST_F(ReceivedPageTest, EachKindSelectsWithTheTypedValue)
{
    struct Case {
        const char *item;
        const char *value; // typed into the kind's box; null: no box
        const char *caption;
        int rows;
    } cases[] = {{"Все", nullptr, nullptr, 3},
                 {"2", "1234", "Выборка по номеру ППК", 2},
                 {"МСП", "3", "Выборка по номеру МСП", 1},
                 {"4", "R401", "Выборка по коду отчета", 1},
                 {"ПН", "2", "Выборка по номеру объекта", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        step(QStringLiteral("set SelGroup ") + QString::fromUtf8(c.item));
        EXPECT_TRUE(page->GroupBox2->isVisibleTo(page));
        EXPECT_FALSE(page->BtnPrintMes->isEnabled()) << "a kind change withdraws printing";
        (*answers)->clear();
        if (c.value)
            (*answers)->enter(QString::fromUtf8(c.value));
        view();
        if (c.caption) {
            ASSERT_FALSE((*answers)->boxes().isEmpty());
            EXPECT_EQ((*answers)->boxes()[0].caption, QString::fromUtf8(c.caption));
        }
        EXPECT_EQ(gridRows(), c.rows);
        EXPECT_EQ(page->RecCnt->text(), QString::number(c.rows));
        EXPECT_TRUE(page->LogName->text().isEmpty());
        EXPECT_TRUE(page->BtnPrintMes->isEnabled());
        EXPECT_TRUE(page->SVBtn->isEnabled());
    }
    // Kind 2 shows the unrecognised events of that panel only, until the next view.
    sql(QStringLiteral("insert into Unknown (DateEvent, Account, Event, Phone) values "
                       "('2026-12-16 10:00:00.000', '1234', 'X1', '1'), ('2026-12-16 10:01:00.000', '9999', 'X2', '1')"));
    testsupport::CurrentEvents()->UnknownTbl.refresh();
    step(QStringLiteral("set SelGroup ППК"));
    (*answers)->enter(QStringLiteral(" 1234 "));
    view();
    EXPECT_EQ(gridRows(), 0) << "the journals compare the account as typed";
    EXPECT_EQ(page->DBGrid3->model()->rowCount(), 1) << "the unrecognised events take it trimmed";
    step(QStringLiteral("set SelGroup Текущее"));
    EXPECT_FALSE(page->GroupBox2->isVisibleTo(page));
    view();
    EXPECT_EQ(page->DBGrid3->model()->rowCount(), 2);
}

// The live view follows the toggle; printing stays off for it.
TEST_F(ReceivedPageTest, LiveViewFollowsTheToggleWithoutPrinting)
{
    EXPECT_EQ(page->EventsGrid->model(), nullptr);
    view();
    EXPECT_TRUE(page->SVBtn->isChecked());
    EXPECT_GE(gridRows(), 3);
    EXPECT_FALSE(page->BtnPrintMes->isEnabled());
    EXPECT_EQ(testsupport::CurrentEvents()->EvntsTbl.dateTime(QStringLiteral("EventTime")),
              QDateTime(QDate(2026, 12, 16), QTime(11, 0)))
        << "on the newest event";
    // Newest first through the journal's descending index; a title click turns the order round.
    auto times = [] {
        db::Table &t = testsupport::CurrentEvents()->EvntsTbl;
        t.first();
        const QDateTime first = t.dateTime(QStringLiteral("EventTime"));
        t.last();
        return std::pair{first, t.dateTime(QStringLiteral("EventTime"))};
    };
    EXPECT_EQ(testsupport::CurrentEvents()->EvntsTbl.indexName(), QStringLiteral("byEventTimeDesc"));
    EXPECT_GT(times().first, times().second);
    page->EventsGridTitleBtnClick(0);
    EXPECT_EQ(testsupport::CurrentEvents()->EvntsTbl.indexName(), QStringLiteral("byEventTime"));
    EXPECT_LT(times().first, times().second);
    page->EventsGridTitleBtnClick(3);
    EXPECT_EQ(testsupport::CurrentEvents()->EvntsTbl.indexName(), QStringLiteral("byEventTimeDesc"));
    // The row-count hints of the live view and of the unrecognised events.
    auto move = [](QTableView *grid) {
        QMouseEvent e(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(grid->viewport(), &e);
        return grid->toolTip();
    };
    EXPECT_EQ(move(page->EventsGrid), QStringLiteral("Количество записей - %1").arg(gridRows()));
    EXPECT_EQ(move(page->DBGrid3), QStringLiteral("Количество записей - 0"));
    view();
    EXPECT_FALSE(page->SVBtn->isChecked());
    EXPECT_EQ(move(page->EventsGrid), QString()) << "no count while the live view is off";
    EXPECT_EQ(page->EventsGrid->model(), nullptr);
}

// An empty or non-integer value: its box, nothing selected, and the view button usable again.
TEST_F(ReceivedPageTest, BadValuesGiveTheirBoxAndTheButtonStaysUsable)
{
    struct Case {
        const char *item;
        const char *value;
        const char *text;
    } cases[] = {{"ПН", "12a", "Номер объекта должен быть целым числом: \"12a\"."},
                 {"4", "", "Введите код отчета!"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        step(QStringLiteral("set SelGroup ") + QString::fromUtf8(c.item));
        (*answers)->clear();
        (*answers)->enter(QString::fromUtf8(c.value));
        view();
        EXPECT_TRUE((*answers)->texts().contains(QString::fromUtf8(c.text))) << (*answers)->texts().join("|").toStdString();
        EXPECT_EQ(page->EventsGrid->model(), nullptr);
        EXPECT_FALSE(page->BtnPrintMes->isEnabled());
        EXPECT_TRUE(page->SVBtn->isEnabled());
        EXPECT_EQ(count(QStringLiteral("mEvents")), 0);
    }
    (*answers)->enter(QStringLiteral("1"));
    step(QStringLiteral("set SelGroup ПН"));
    view();
    EXPECT_EQ(gridRows(), 2);
}

// An end before the start or after now: the box, the end date corrected, no value asked, nothing
// selected.
TEST_F(ReceivedPageTest, PeriodCheckRefusesAWrongEnd)
{
    step(QStringLiteral("set SelGroup Все"));
    struct Case {
        QDate end;
        QDate corrected;
    } cases[] = {{QDate(2026, 12, 13), QDate(2026, 12, 14)}, {QDate(2026, 12, 18), QDate(2026, 12, 17)}};
    for (const Case &c : cases) {
        page->SelEndDT->setDate(c.end);
        (*answers)->clear();
        view();
        EXPECT_TRUE((*answers)->texts().contains(QStringLiteral("Неверно задан период просмотра !")));
        EXPECT_EQ(page->SelEndDT->date(), c.corrected);
        EXPECT_EQ(page->EventsGrid->model(), nullptr);
        EXPECT_FALSE(page->BtnPrintMes->isEnabled());
    }
    // Kind 2 asks no value for a refused period.
    step(QStringLiteral("set SelGroup ППК"));
    page->SelEndDT->setDate(QDate(2026, 12, 13));
    (*answers)->clear();
    view();
    for (const ui::BoxRecord &b : (*answers)->boxes())
        EXPECT_NE(b.kind, ui::BoxRecord::Kind::Input);
}

// A title click orders the selection by the column; the "GSM, dbm" column keeps the rows shown.
TEST_F(ReceivedPageTest, TitleClickOrdersTheSelection)
{
    step(QStringLiteral("set SelGroup Все"));
    view();
    ASSERT_EQ(gridRows(), 3);
    page->EventsGridTitleBtnClick(5); // "МСП"
    EXPECT_EQ(column(5), (QStringList{"1", "2", "3"}));
    page->EventsGridTitleBtnClick(0); // newest first
    EXPECT_EQ(column(3), (QStringList{"E602", "R401", "E130"}));
    page->EventsGridTitleBtnClick(4); // no order: unchanged
    EXPECT_EQ(column(3), (QStringList{"E602", "R401", "E130"}));
    // The period box as it stands now bounds the ordered rows.
    page->SelBegDT->setDate(QDate(2026, 12, 16));
    page->EventsGridTitleBtnClick(2);
    EXPECT_EQ(column(2), (QStringList{"1234", "5678"}));
}

// The GSM tests tab: the table for the live kind, the period's tests for "Все", one panel's for "ППК".
TEST_F(ReceivedPageTest, GsmTestsTab)
{
    sql(QStringLiteral("insert into TestsGSM (TestDateTime, ObjRef, Account, LN) values "
                       "('2026-12-15 10:00:00.000', 1, '1234', 1), ('2026-12-16 10:00:00.000', 2, '5678', 2),"
                       "('2026-12-01 10:00:00.000', 2, '5678', 2)"));
    testsupport::CurrentEvents()->TestsGSMTbl.refresh();
    step(QStringLiteral("set SelGroup Все"));
    step(QStringLiteral("page Mes_TIControl Тесты по GSM"));
    EXPECT_EQ(page->GridGSM->model()->rowCount(), 2);
    (*answers)->enter(QStringLiteral("5678"));
    step(QStringLiteral("set SelGroup ППК"));
    step(QStringLiteral("click SVBtn"));
    EXPECT_EQ(page->GridGSM->model()->rowCount(), 1);
    step(QStringLiteral("set SelGroup Текущее"));
    step(QStringLiteral("click SVBtn"));
    EXPECT_EQ(page->GridGSM->model()->rowCount(), 3);
    // Back to "Извещения" with "Все": the selection runs anew.
    step(QStringLiteral("set SelGroup Все"));
    step(QStringLiteral("page Mes_TIControl Извещения"));
    EXPECT_TRUE(sys::waitUntil([this] { return !page->view().running(); }, 20000));
    EXPECT_EQ(gridRows(), 3);
    EXPECT_TRUE(page->BtnPrintMes->isEnabled());
}
