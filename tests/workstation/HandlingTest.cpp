// Taking and handling problem objects in this process, on a real station folder: the marks and
// keys of the grid, the button panel, its menus and dialogs, the requests and the pending row.
// The server's side of a request is played by the test where the real server is not running.
#include "HandlingFixture.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/sys/Wait.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "platform/ui/TableModel.h"
#include "support/Poll.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Handling.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/Dispatch.h"
#include "workstation/ui/EventsGrids.h"
#include "workstation/ui/JournalSheets.h"
#include "workstation/ui/MessageForm.h"
#include "workstation/ui/ObjGrid.h"

#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <array>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;
using wstest::InProcessWorkstation;
using wstest::WsEnv;

namespace
{

using wstest::Handling;
using wstest::Req;

// The flags move with the phase: phase 1 leaves the fifth (arrival), phase 2 the sixth (reason),
// and phase 4 adds the seventh (log). A fire lacks the fourth flag that an alarm has in phase 0,
// and trouble has the reason in phase 0 already. A pair with no button set, such as 64 in phase 1,
// gives nullopt rather than a panel with everything off.
TEST(HandlingButtons, ByKindAndPhase)
{
    struct Case {
        int kind, phase;
        std::optional<PanelButtons> want;
    } cases[] = {
        {1, 0, PanelButtons{true, true, true, true, false, false, false}},
        {2, 0, PanelButtons{true, true, true, false, false, false, false}},
        {1, 1, PanelButtons{false, false, false, false, true, false, false}},
        {2, 1, PanelButtons{false, false, false, false, true, false, false}},
        {1, 2, PanelButtons{false, false, false, false, false, true, false}},
        {2, 4, PanelButtons{false, false, false, false, false, true, true}},
        {64, 0, PanelButtons{false, true, true, false, false, true, false}},
        {64, 4, PanelButtons{false, false, false, false, false, true, true}},
        {64, 1, std::nullopt},
        {1, 3, std::nullopt},
        {8, 0, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ButtonsFor(c.kind, c.phase), c.want) << c.kind << "/" << c.phase;
}

// Pixels 85 to 117 take kind 1 and 125 to 157 take kind 2; 84, 118, 124 and 158 lie just outside.
// The clicks from 159 on are on the trouble side, where this row has no bit 64 to take.
TEST_F(Handling, MarksChooseTheKindOnlyWhereTheObjectHasIt)
{
    pending(101, 1, 1 | 2); // alarm and fire, no trouble
    start();
    poll();
    struct Case {
        int x;
        int kind; // -1: nothing taken
    } cases[] = {{84, -1}, {85, 1},   {117, 1},  {118, -1}, {124, -1}, {125, 2},
                 {157, 2}, {158, -1}, {159, -1}, {160, -1}, {192, -1}, {193, -1}};
    // The clicks share one station, so their order matters: 118 follows a hit at 117, and must
    // drop the selection and hide the panel again instead of leaving the earlier kind taken.
    for (const auto &c : cases) {
        clickMark(101, c.x);
        EXPECT_EQ(SelectedKind, c.kind) << c.x;
        EXPECT_EQ(form()->BtnPanel->isVisible(), c.kind > 0) << c.x;
        if (c.kind > 0) {
            EXPECT_EQ(disp()->handling()->Kind, c.kind);
        }
    }
}

// The row has kind 1 alone, so F6 and F10 find nothing to take and write no request. Shift+F2
// takes the alarm with the same result as a click on its mark: kind selected, panel shown, one
// request.
TEST_F(Handling, KeysActOnTheCurrentRow)
{
    pending(101, 101, 1);
    start();
    poll();
    form()->ObjGrid->setFocus();
    QTest::keyClick(form()->ObjGrid, Qt::Key_F6);
    EXPECT_EQ(SelectedKind, -1) << "F6 without a fire takes nothing";
    EXPECT_TRUE(requests().isEmpty());
    QTest::keyClick(form()->ObjGrid, Qt::Key_F10);
    EXPECT_EQ(SelectedKind, -1);
    QTest::keyClick(form()->ObjGrid, Qt::Key_F2, Qt::ShiftModifier);
    EXPECT_EQ(SelectedKind, 1);
    EXPECT_TRUE(form()->BtnPanel->isVisible());
    EXPECT_EQ(requests().size(), 1);
}

// A poll may move the focus to ObjGrid, but not away from an edit such as SelObj, or the
// operator's typing would break off at the next refresh. StaticControl does not keep the focus:
// the poll hands it to the grid.
TEST_F(Handling, GridTakesTheKeyboardWhenNothingElseHasIt)
{
    pending(101, 101, 1);
    start();
    form()->activateWindow();
    form()->Journals->SelObj->setFocus();
    poll();
    EXPECT_EQ(form()->focusWidget(), form()->Journals->SelObj) << "an edit keeps its focus";
    form()->StaticControl->setFocus();
    poll();
    EXPECT_EQ(form()->focusWidget(), form()->ObjGrid);
}

// The phases of an alarm: the taking leaves PhaseAlarm at 0, a call sets 1, arrival 2 and the
// reason 4, and the buttons follow that phase. The server hears of it twice, through a request
// with ocp 1 at the taking and one with ocp 2 at the closing.
TEST_F(Handling, OneAlarmFromTakingToClosing)
{
    pending(101, 101, 1, QStringLiteral("ГЗ-2"));
    start();
    poll();
    clickMark(101, 90);
    // Taken: the row is marked and the server is told.
    EXPECT_EQ(field(101, "Users").toString(), QStringLiteral("Иванов"));
    EXPECT_EQ(field(101, "WSA").toString(), QStringLiteral("DSP1"));
    EXPECT_FALSE(field(101, "DateOper").isNull());
    EXPECT_EQ(field(101, "NewAlarm").toInt(), 0);
    auto r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].objRef, 101);
    EXPECT_EQ(r[0].kind, 1);
    EXPECT_EQ(r[0].ocp.toInt(), 1);
    EXPECT_EQ(r[0].report, QStringLiteral("Принято оператором"));
    EXPECT_EQ(r[0].ws, QStringLiteral("DSP1"));
    EXPECT_EQ(r[0].wsa, QStringLiteral("DSP1"));
    EXPECT_EQ(r[0].account, QStringLiteral("1011"));
    EXPECT_EQ(disp()->EvntTypeLbl->text(), QStringLiteral("Тревога"));
    EXPECT_EQ(disp()->buttons(), *ButtonsFor(1, 0));
    // serverPass stands in for the server and consumes the waiting request. Without it the request
    // of the taking would still be in the list when the closing request is counted below.
    serverPass();
    poll();
    EXPECT_TRUE(form()->ObjGrid->isEnabled());

    // "Передача": the recommended group first, then the others.
    click(disp()->CallBtn);
    QStringList items;
    for (QAction *a : disp()->CallMNPopupMenu->actions())
        items << a->text();
    // The recommended group is the one given to pending() above. It moves to the front and is not
    // repeated among the others.
    EXPECT_EQ(items,
              (QStringList{QStringLiteral(" ГЗ-2"), QStringLiteral(" ГЗ-1"), QStringLiteral(" ГЗ-3")}));
    chooseMenu(disp()->CallMNPopupMenu, 0);
    EXPECT_EQ(field(101, "NumberMN").toString(), QStringLiteral(" ГЗ-2"));
    EXPECT_EQ(field(101, "PhaseAlarm").toInt(), 1);
    EXPECT_FALSE(field(101, "CallMN").isNull());
    EXPECT_TRUE(disp()->ArrivalBtn->isEnabled());
    EXPECT_FALSE(disp()->CallBtn->isEnabled());

    click(disp()->ArrivalBtn);
    EXPECT_EQ(field(101, "PhaseAlarm").toInt(), 2);
    EXPECT_FALSE(field(101, "ArrivalMN").isNull());
    EXPECT_TRUE(disp()->MesBtn->isEnabled());
    EXPECT_FALSE(disp()->LogBtn->isEnabled());

    // askReason takes the place of the reason dialog. The checks inside are EXPECT because a fatal
    // ASSERT returns without a value and does not compile in a lambda that returns one.
    disp()->askReason = [](int kind, const QString &obj) -> std::optional<QString> {
        EXPECT_EQ(kind, 1);
        EXPECT_EQ(obj, QStringLiteral("Объект 101"));
        return QStringLiteral("Ложная тревога");
    };
    click(disp()->MesBtn);
    EXPECT_EQ(field(101, "Motive").toString(), QStringLiteral("Ложная тревога"));
    EXPECT_EQ(field(101, "PhaseAlarm").toInt(), 4);
    EXPECT_FALSE(field(101, "ReasonCallMN").isNull());
    EXPECT_TRUE(disp()->LogBtn->isEnabled());

    // Closing appends a request and disables the grid until the server has answered it; the row is
    // expected to be gone after serverPass, not right after the click.
    click(disp()->LogBtn);
    r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].objRef, 101);
    EXPECT_EQ(r[0].kind, 1);
    EXPECT_EQ(r[0].ocp.toInt(), 2);
    EXPECT_EQ(r[0].report, QStringLiteral("Ложная тревога"));
    EXPECT_EQ(r[0].users, QStringLiteral("Иванов"));
    EXPECT_EQ(r[0].userEnd, QStringLiteral("Иванов"));
    EXPECT_EQ(r[0].ws, QStringLiteral("DSP1"));
    EXPECT_TRUE(r[0].dateOper);
    EXPECT_TRUE(r[0].dateUserEnd);
    EXPECT_FALSE(form()->ObjGrid->isEnabled());
    EXPECT_FALSE(form()->BtnPanel->isVisible());

    // A second click while the request waits writes nothing.
    disp()->WriteItemClick();
    EXPECT_EQ(requests().size(), 1);
    poll();
    EXPECT_FALSE(form()->ObjGrid->isEnabled());

    serverPass();
    poll();
    EXPECT_TRUE(form()->ObjGrid->isEnabled());
    EXPECT_FALSE(form()->BtnPanel->isVisible());
    EXPECT_EQ(sql(QStringLiteral("select count(*) from ObjCombo")).toInt(), 0);
}

// Trouble has no call or arrival step here: with the buttons of (64, 0) the reason is available at
// once, so PhaseTrouble goes from 0 straight to 4. The row also holds bit 512, yet the mark takes
// kind 64 and the closing request names 64 alone.
TEST_F(Handling, TroubleGoesFromNewToReasonAndClose)
{
    pending(201, 201, 64 | 512);
    start();
    poll();
    clickMark(201, 170);
    EXPECT_EQ(SelectedKind, 64);
    EXPECT_EQ(disp()->buttons(), *ButtonsFor(64, 0));
    EXPECT_EQ(field(201, "NewTrouble").toInt(), 0);
    serverPass();
    poll();
    disp()->askReason = [](int, const QString &) -> std::optional<QString> {
        return QStringLiteral("Замена АКБ");
    };
    click(disp()->MesBtn);
    EXPECT_EQ(field(201, "PhaseTrouble").toInt(), 4);
    EXPECT_TRUE(field(201, "ReasonCallMN").isNull()) << "only the alarm's reason time is kept";
    click(disp()->LogBtn);
    const auto r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].kind, 64);
    EXPECT_EQ(r[0].report, QStringLiteral("Замена АКБ"));
}

// Until something is taken the grids follow the cursor; afterwards they stay with the taken
// object. AlarmGrid shows kind 1, EventsGrid the fire and TroubleGrid the trouble kinds, and a
// grid without events of its kind is hidden.
TEST_F(Handling, EventsGridsShowTheHandledObjectsEventsOfEachKind)
{
    pending(101, 101, 1 | 2);
    pending(102, 102, 64 | 1024);
    start();
    poll();
    // Gives -1 for a hidden grid and the row count otherwise. isVisibleTo() asks about the grid
    // within its page, so a page of StaticPages that is not in front does not count as hidden.
    const auto shown = [&](TEventsGrid *g) { return g->isVisibleTo(g->parentWidget()) ? g->count() : -1; };
    // Nothing taken: the grids follow the grid's current row.
    form()->ObjGrid->setCurrentIndex(form()->ObjGrid->gridModel()->index(rowOf(102), 0));
    EXPECT_EQ(shown(disp()->TroubleGrid), 2);
    EXPECT_EQ(shown(disp()->AlarmGrid), -1);
    EXPECT_EQ(shown(disp()->EventsGrid), -1);

    clickMark(101, 90);
    EXPECT_EQ(form()->StaticPages->currentWidget(), disp()->AlarmGrid->parentWidget());
    EXPECT_TRUE(disp()->AlarmGrid->isVisible());
    EXPECT_EQ(shown(disp()->AlarmGrid), 1);
    EXPECT_EQ(shown(disp()->EventsGrid), 1);
    EXPECT_EQ(shown(disp()->TroubleGrid), -1);
    EXPECT_EQ(form()->RecCount->text(), QStringLiteral("1"));
    EXPECT_EQ(disp()->AlarmGrid->property("textColour").value<QColor>(), QColor(0xD6, 0x3F, 0x4A));

    // More events: the object's own show, and only of the grid's kind; a fire of another object
    // that becomes the current row does not move them.
    exec(QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Account, Name) values (101, 1, "
                        "'2026-12-17 09:00:00.000', '1011', 'Вскрытие двери')"));
    // Same kind and time as the row above but for object 102: if it leaked in, AlarmGrid would
    // show 3 rows instead of 2.
    exec(QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Account, Name) values (102, 1, "
                        "'2026-12-17 09:00:00.000', '1021', 'чужое')"));
    pending(7, 1, 2);
    poll();
    form()->ObjGrid->setCurrentIndex(form()->ObjGrid->gridModel()->index(rowOf(7), 0));
    EXPECT_EQ(shown(disp()->AlarmGrid), 2);
    EXPECT_EQ(shown(disp()->EventsGrid), 1);
    EXPECT_EQ(disp()->AlarmGrid->value(0, QStringLiteral("Name")).toString(),
              QStringLiteral("Вскрытие двери"))
        << "ordered by time";
    EXPECT_EQ(form()->RecCount->text(), QStringLiteral("2"));

    // A cell of the description gives its text as the hint; another column clears it.
    auto *g = disp()->AlarmGrid;
    const auto clickCell = [&](int column) {
        const QRect r = g->visualRect(g->model()->index(0, column));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
    };
    clickCell(g->tableModel()->columnOfField(QStringLiteral("Name")));
    EXPECT_EQ(g->toolTip(), QStringLiteral("Вскрытие двери"));
    clickCell(g->tableModel()->columnOfField(QStringLiteral("Account")));
    EXPECT_EQ(g->toolTip(), QString());

    // Nothing pending any more: no grid, no count.
    exec(QStringLiteral("delete from ObjCombo"));
    poll();
    for (TEventsGrid *e : {disp()->AlarmGrid, disp()->EventsGrid, disp()->TroubleGrid})
        EXPECT_EQ(shown(e), -1) << e->objectName().toStdString();
    EXPECT_TRUE(form()->RecCount->text().isEmpty());
}

// The person shown is customer 5, entered first. The phone type picks the memo: 1 PhoneWBox, 2
// PhoneHBox, 3 PhoneMBox. Type 4 and the phones of customer 9 must appear in none of them.
TEST_F(Handling, TakingShowsTheResponsiblePersonsPhonesByType)
{
    pending(101, 101, 1);
    pending(102, 102, 2);
    exec(QStringLiteral(
        "insert into Customer (ObjRef, CustomerID, Name1, Name2, Name3) values (101, 5, 'Петров', "
        "'Иван', 'Ильич')"));
    exec(QStringLiteral("insert into Customer (ObjRef, CustomerID, Name1) values (101, 9, 'Второй')"));
    struct Phone {
        int user, type;
        const char *phone;
    } phones[] = {{5, 2, "222-22-22"}, {5, 1, "111-11-11"}, {5, 3, "+7 900 000"}, {5, 4, "факс"},
                  {5, 1, "111-11-12"}, {9, 1, "999-99-99"}, {9, 3, "+7 999 999"}};
    for (const Phone &p : phones)
        exec(QStringLiteral("insert into PhoneList (ObjRef, UserRef, Type, Phone) values (101, :U, :T, :P)"),
             {{QStringLiteral("U"), p.user},
              {QStringLiteral("T"), p.type},
              {QStringLiteral("P"), QString::fromUtf8(p.phone)}});
    start();
    poll();
    EXPECT_FALSE(disp()->ClientGroup->isVisible());
    clickMark(101, 90);
    EXPECT_TRUE(disp()->ClientGroup->isVisible());
    EXPECT_EQ(disp()->ClientName->text(), QStringLiteral("Петров Иван Ильич"));
    EXPECT_EQ(disp()->PhoneWBox->toPlainText(), QStringLiteral("111-11-11\n111-11-12")) << "in table order";
    EXPECT_EQ(disp()->PhoneMBox->toPlainText(), QStringLiteral("+7 900 000"));
    EXPECT_EQ(disp()->PhoneHBox->toPlainText(), QStringLiteral("222-22-22"));
    // The persons stand beside the problem grid's panel, whose grid and buttons keep their room.
    QCoreApplication::processEvents();
    const QWidget *panel = form()->ObjGridPanel;
    EXPECT_GE(disp()->ClientGroup->mapTo(form(), QPoint()).x(),
              panel->mapTo(form(), QPoint()).x() + panel->width());
    EXPECT_GE(panel->height(), form()->ObjGrid->height());
    for (QPushButton *b : {disp()->CallBtn, disp()->LogBtn})
        EXPECT_GE(b->height(), b->minimumSizeHint().height()) << b->objectName().toStdString();

    // An object without persons empties the memos.
    clickMark(102, 130);
    EXPECT_TRUE(disp()->ClientGroup->isVisible());
    EXPECT_TRUE(disp()->ClientName->text().isEmpty());
    for (QPlainTextEdit *m : {disp()->PhoneWBox, disp()->PhoneMBox, disp()->PhoneHBox})
        EXPECT_TRUE(m->toPlainText().isEmpty()) << m->objectName().toStdString();

    // The object closed elsewhere: the persons go with the panel.
    exec(QStringLiteral("delete from ObjCombo where ObjRef = 102"));
    poll();
    EXPECT_FALSE(disp()->ClientGroup->isVisible());
}

// An action writes to the object that was taken. The alarm of 101 is brought to phase 4 first, so
// that LogBtn is enabled when the cursor already stands on another row.
TEST_F(Handling, ActionsFollowTheTakenObjectNotTheGridCursor)
{
    pending(101, 101, 1);
    start();
    poll();
    clickMark(101, 90);
    serverPass();
    poll();
    click(disp()->CallBtn);
    chooseMenu(disp()->CallMNPopupMenu, 0);
    click(disp()->ArrivalBtn);
    disp()->askReason = [](int, const QString &) -> std::optional<QString> {
        return QStringLiteral("Проверка");
    };
    click(disp()->MesBtn);
    // A fire of another object comes first in the grid now, and its row is current.
    pending(7, 1, 2);
    poll();
    // Fatal, because if object 7 were not in row 0 the cursor could still be on 101 and the rest
    // would prove nothing.
    ASSERT_EQ(form()->ObjGrid->gridModel()->row(0).objRef, 7);
    form()->ObjGrid->setCurrentIndex(form()->ObjGrid->gridModel()->index(0, 0));
    click(disp()->LogBtn);
    const auto r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].objRef, 101);
    EXPECT_EQ(r[0].kind, 1);
    EXPECT_EQ(field(7, "Motive").toString(), QString());
}

// No poll runs between the delete and the click, so the panel still offers the call. The action
// itself has to find the row missing, hide the panel and write nothing, and it must not take this
// for a lost link.
TEST_F(Handling, ARowClosedElsewhereHidesThePanelAndWritesNothing)
{
    pending(101, 101, 1);
    start();
    poll();
    clickMark(101, 90);
    serverPass();
    poll();
    exec(QStringLiteral("delete from ObjCombo where ObjRef = 101"));
    click(disp()->CallBtn);
    EXPECT_FALSE(form()->BtnPanel->isVisible());
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_EQ(sql(QStringLiteral("select count(*) from ObjCombo")).toInt(), 0)
        << "no row appended by an edit";
    EXPECT_FALSE(LinkFailed);
}

// After the taking the phase is 0 and LogBtn is off, so the handler is called directly. With no
// Motive in the row it shows the box and appends no request; the grid stays enabled, because
// otherwise it would wait for an answer that cannot come.
TEST_F(Handling, ClosingWithoutReasonShowsTheBoxAndAsksNothing)
{
    pending(101, 101, 1);
    start();
    poll();
    clickMark(101, 90);
    serverPass();
    poll();
    disp()->WriteItemClick();
    EXPECT_TRUE(boxes->texts().contains(QStringLiteral("Неопределен результат осмотра")));
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_TRUE(form()->ObjGrid->isEnabled());
}

// Alarm and fire of one object share a row but have their own phase fields. An action on the fire
// may change PhaseFire; NewAlarm and PhaseAlarm belong to the alarm that nobody has taken yet.
TEST_F(Handling, FireArrivalLeavesANewAlarmOfTheSameObjectNew)
{
    pending(101, 1, 2);
    start();
    poll();
    clickMark(101, 130);
    serverPass();
    click(disp()->CallBtn);
    chooseMenu(disp()->CallMNPopupMenu, 0);
    EXPECT_EQ(field(101, "NumberMN").toString(), QStringLiteral(" Нет представителя"));
    EXPECT_EQ(field(101, "PhaseFire").toInt(), 1);
    // A new alarm of the same object arrives.
    exec(QStringLiteral("update ObjCombo set TypeEvent = 3, NewAlarm = 1 where ObjRef = 101"));
    click(disp()->ArrivalBtn);
    EXPECT_EQ(field(101, "PhaseFire").toInt(), 2);
    EXPECT_EQ(field(101, "NewAlarm").toInt(), 1);
    EXPECT_EQ(field(101, "PhaseAlarm").toInt(), 0);
}

// Qt reads a single & in an action's text as the shortcut mark, so the menu doubles it: a name A &
// B is shown as A && B. The row must get the name with one & again, which copying the action's
// text as it is would not give.
TEST_F(Handling, FirePersonsAndAmpersandNamesReachTheRowExactly)
{
    pending(101, 1, 2);
    exec(QStringLiteral("insert into Customer (ObjRef, Name3) values (101, 'Петров & сын')"));
    exec(QStringLiteral("insert into Customer (ObjRef, Name3) values (101, 'Сидоров')"));
    start();
    poll();
    clickMark(101, 130);
    click(disp()->CallBtn);
    ASSERT_EQ(disp()->CallMNPopupMenu->actions().size(), 2);
    EXPECT_EQ(disp()->CallMNPopupMenu->actions().at(0)->text(), QStringLiteral(" Петров && сын"));
    chooseMenu(disp()->CallMNPopupMenu, 0);
    EXPECT_EQ(field(101, "NumberMN").toString(), QStringLiteral(" Петров & сын"));
}

// Both buttons work without a reason or the call and arrival steps: after a Yes they append a
// request with a fixed report. A No leaves the list empty.
TEST_F(Handling, ReconciliationAndOpeningWithAlarm)
{
    pending(101, 101, 1);
    start();
    poll();
    clickMark(101, 90);
    serverPass();
    poll();
    boxes->press(ui::Button::No);
    click(disp()->BtnPCN);
    EXPECT_TRUE(requests().isEmpty());
    boxes->press(ui::Button::Yes);
    click(disp()->BtnPCN);
    auto r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].report, QStringLiteral("Сверка с ПЦН"));
    // Either an invalid or a null ocp passes; the requests of taking and closing carry 1 and 2
    // here.
    EXPECT_FALSE(r[0].ocp.isValid() && !r[0].ocp.isNull()) << "closes without a log entry";
    EXPECT_EQ(r[0].ws, QStringLiteral("DSP1"));
    EXPECT_EQ(r[0].userEnd, QStringLiteral("Иванов"));
    EXPECT_FALSE(form()->ObjGrid->isEnabled());
    // Nothing while that request is pending.
    boxes->press(ui::Button::Yes);
    disp()->OpenAlrmItemClick();
    EXPECT_EQ(requests().size(), 1);
    // The server did not close the kind: its buttons come back after the pass.
    exec(QStringLiteral("delete from QueryList"));
    poll();
    EXPECT_TRUE(form()->BtnPanel->isVisible());
    boxes->press(ui::Button::Yes);
    click(disp()->BtnOpenAlm);
    r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].report, QStringLiteral("Открытие с тревогой"));
}

// Recording a service does three things: it sets Mode to 0, adds an ObjMonitor row and appends a
// request. The second round checks that an object already in ObjMonitor gets a new request but
// keeps its single row.
TEST_F(Handling, ServiceRecordPutsTheObjectUnderServiceOnce)
{
    pending(101, 101, 1);
    exec(QStringLiteral("insert into Service (Name) values ('Связь')"));
    exec(QStringLiteral("insert into Service (Name) values ('Автоматика')"));
    exec(QStringLiteral(
        "update ObjList set Mode = 2, ServiceRef = (select ServiceID from Service where Name = "
        "'Связь') where ID = 101"));
    start();
    poll();
    clickMark(101, 90);
    serverPass();
    poll();
    click(disp()->BtnLS);
    QStringList items;
    for (QAction *a : disp()->ServiceMenu->actions())
        items << a->text();
    // The object's own service from ServiceRef comes first and, unlike the recommended group in
    // the call menu, appears again in the full list, where the later inserted Автоматика stands
    // before Связь.
    EXPECT_EQ(items,
              (QStringList{QStringLiteral("Связь"), QStringLiteral("Автоматика"), QStringLiteral("Связь")}));
    boxes->press(ui::Button::Yes);
    chooseMenu(disp()->ServiceMenu, 0);
    EXPECT_TRUE(boxes->texts().contains(QStringLiteral("Записать работает Связь?")));
    EXPECT_EQ(sql(QStringLiteral("select Mode from ObjList where ID = 101")).toInt(), 0);
    EXPECT_EQ(sql(QStringLiteral("select count(*) from ObjMonitor where ObjId = 101 and OnMonitor = 1 and "
                                 "DelayMon = 60 and RemDelay = 60 and ObjMonit = 1"))
                  .toInt(),
              1);
    const auto r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].report, QStringLiteral("Регламент "));
    serverPass();
    poll();
    // The alarm comes again: a second record adds no second monitoring row.
    exec(QStringLiteral("delete from Re"));
    pending(101, 101, 1);
    poll();
    clickMark(101, 90);
    serverPass();
    poll();
    click(disp()->BtnLS);
    boxes->press(ui::Button::Yes);
    chooseMenu(disp()->ServiceMenu, 1);
    EXPECT_EQ(sql(QStringLiteral("select count(*) from ObjMonitor where ObjId = 101")).toInt(), 1);
    EXPECT_EQ(requests().size(), 1);
}

// The three writes must stand or fall together. The append to QueryList is made to fail, and Mode
// still 2 with no ObjMonitor row shows that the other two did not survive it.
TEST_F(Handling, ServiceRecordFailingLeavesNothingHalfDone)
{
    pending(101, 101, 1);
    exec(QStringLiteral("insert into Service (Name) values ('Связь')"));
    exec(QStringLiteral("update ObjList set Mode = 2 where ID = 101"));
    start();
    poll();
    clickMark(101, 90);
    serverPass();
    poll();
    // The request cannot be appended: the monitoring row and the mode stay as they were.
    exec(
        QStringLiteral("create trigger NoRequests before insert on QueryList begin select raise(abort, 'disk "
                       "full'); end"));
    click(disp()->BtnLS);
    boxes->press(ui::Button::Yes);
    chooseMenu(disp()->ServiceMenu, 0);
    EXPECT_EQ(sql(QStringLiteral("select Mode from ObjList where ID = 101")).toInt(), 2);
    EXPECT_EQ(sql(QStringLiteral("select count(*) from ObjMonitor where ObjId = 101")).toInt(), 0);
    EXPECT_TRUE(boxes->texts()
                    .join(QLatin1Char('|'))
                    .contains(QStringLiteral("Нет связи с сервером извещений! (9)")));
}

// Ctrl+F9 closes an alarm and Ctrl+F11 power faults, and the row has bit 64 alone, which is
// neither. Both must return before asking, writing or disabling the grid.
TEST_F(Handling, ControlKeysWithNothingToCloseDoNothing)
{
    pending(101, 101, 64);
    start();
    poll();
    form()->ObjGrid->setCurrentIndex(form()->ObjGrid->gridModel()->index(0, 0));
    QTest::keyClick(form()->ObjGrid, Qt::Key_F9, Qt::ControlModifier);
    QTest::keyClick(form()->ObjGrid, Qt::Key_F11, Qt::ControlModifier);
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_TRUE(boxes->boxes().isEmpty()) << "no question without power faults";
    EXPECT_TRUE(form()->ObjGrid->isEnabled());
}

// Ctrl+F9 closes the current row's alarm without taking it first. Ctrl+F11 is not bound to the
// cursor: after one question it appends a request for each of the bits 512, 1024 and 2048 found in
// the pending rows, so object 102 gets two and 103 gets one.
TEST_F(Handling, ControlKeysCloseFictitiouslyAndPowerFaultsAsAGroup)
{
    pending(101, 101, 1);
    pending(102, 102, 512 | 2048);
    pending(103, 103, 1024);
    start();
    poll();
    form()->ObjGrid->setCurrentIndex(form()->ObjGrid->gridModel()->index(rowOf(101), 0));
    QTest::keyClick(form()->ObjGrid, Qt::Key_F9, Qt::ControlModifier);
    auto r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].objRef, 101);
    EXPECT_EQ(r[0].kind, 1);
    EXPECT_EQ(r[0].report, QStringLiteral("Фиктивная обработка"));
    EXPECT_FALSE(form()->ObjGrid->isEnabled());
    serverPass();
    poll();
    boxes->press(ui::Button::Cancel);
    QTest::keyClick(form()->ObjGrid, Qt::Key_F11, Qt::ControlModifier);
    EXPECT_TRUE(requests().isEmpty());
    boxes->press(ui::Button::Ok);
    QTest::keyClick(form()->ObjGrid, Qt::Key_F11, Qt::ControlModifier);
    EXPECT_EQ(boxes->captions().last(), QStringLiteral("Групповая обработка заявок. {Иванов}"));
    r = requests();
    QStringList got;
    for (const auto &q : r)
        got << QStringLiteral("%1:%2:%3").arg(q.objRef).arg(q.kind).arg(q.report);
    EXPECT_EQ(got, (QStringList{QStringLiteral("102:512:Групповая обработка"),
                                QStringLiteral("102:2048:Групповая обработка"),
                                QStringLiteral("103:1024:Групповая обработка")}));
}

// The station answers for an object whose WSA is its own and whose ArrivalMN is set: it moves the
// phase from 1 to 2 and appends a request of kind 0. Object 102 has phase 1 and an arrival time
// too, and differs by its station.
TEST_F(Handling, ArrivalNotificationIsAnsweredByTheHandlingStationOnce)
{
    pending(101, 101, 1);
    pending(102, 102, 1);
    exec(QStringLiteral("update ObjCombo set Users = 'Петров', WSA = 'DSP2', PhaseAlarm = 1, ArrivalMN = "
                        "'2026-12-17 08:00:00.000' where ObjRef = 102"));
    start();
    poll();
    clickMark(101, 90);
    serverPass();
    click(disp()->CallBtn);
    chooseMenu(disp()->CallMNPopupMenu, 1);
    // The server records the arrival and tells every station.
    exec(QStringLiteral("update ObjCombo set ArrivalMN = '2026-12-17 08:05:00.000' where ObjRef = 101"));
    const auto notifyArrival = [&] {
        exec(QStringLiteral(
            "update HandlerList set Event = 1, TypeEvent = 0, ObjRef = 0, LastTypeEvent = 8192 "
            "where Handler = 1"));
        dm()->RefreshTimerTimer();
    };
    notifyArrival();
    // The server wrote the time alone and the call had left the phase at 1, so the 2 comes from
    // the station. The time must remain the server's 08:05 and not be replaced by the station's
    // own clock.
    EXPECT_EQ(field(101, "PhaseAlarm").toInt(), 2);
    EXPECT_EQ(field(101, "ArrivalMN").toDateTime().toString(Qt::ISODate),
              QStringLiteral("2026-12-17T08:05:00"));
    EXPECT_EQ(field(102, "PhaseAlarm").toInt(), 1) << "another station's object is left alone";
    auto r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].objRef, 101);
    EXPECT_EQ(r[0].kind, 0);
    EXPECT_EQ(r[0].report, QStringLiteral("Прибытие"));
    EXPECT_TRUE(disp()->buttons().reason);
    EXPECT_FALSE(disp()->buttons().arrival);
    serverPass();
    notifyArrival();
    EXPECT_TRUE(requests().isEmpty()) << "answered once";
}

// TimerDisp is started when a poll finds a new event waiting, and it warns once even if its
// handler runs twice. A spell ends when a poll finds NewAlarm at 0; after that the next new alarm
// starts the timer again.
TEST_F(Handling, ReactionWatchWarnsOncePerSpell)
{
    // The switch as the main window's show reads it from the settings store.
    exec(QStringLiteral("update Password set CheckFQ = 1"));
    settings().CheckFQ = true;
    pending(101, 101, 1);
    start();
    poll();
    EXPECT_TRUE(disp()->TimerDisp->isActive());
    disp()->TimerDispTimer();
    disp()->TimerDispTimer();
    EXPECT_EQ(boxes->captions().count(QStringLiteral("Обработка извещений")), 1);
    poll();
    EXPECT_FALSE(disp()->TimerDisp->isActive()) << "no second warning in the same spell";
    exec(QStringLiteral("update ObjCombo set NewAlarm = 0"));
    // This poll is needed: without it the change from 1 to 0 and back would go unseen, and the
    // station would take it for the same spell.
    poll();
    exec(QStringLiteral("update ObjCombo set NewAlarm = 1"));
    poll();
    EXPECT_TRUE(disp()->TimerDisp->isActive());
    disp()->TimerDispTimer();
    EXPECT_EQ(boxes->captions().count(QStringLiteral("Обработка извещений")), 2);
}

// ViewMessage(1) shows the remark as a plain box, while ViewMessage(2) in the next test opens a
// window. Object 0 stands for the console's own equipment, so BtnLSClick answers with a box and
// opens no service menu.
TEST_F(Handling, ServiceForObjectZeroAndMessages)
{
    pending(101, 101, 1);
    exec(QStringLiteral("insert into Teary (ObjRef, FixFee) values (101, 1)"));
    start();
    poll();
    clickMark(101, 90);
    disp()->ViewMessage(1);
    EXPECT_EQ(boxes->boxes().last().caption, QStringLiteral("Дополнительно"));
    EXPECT_EQ(boxes->boxes().last().text, QStringLiteral("Ключи у охраны"));
    disp()->handling()->ObjRef = 0;
    disp()->BtnLSClick();
    EXPECT_EQ(boxes->boxes().last().text, QStringLiteral("Оборудование пульта в наблюдение не переводится!"));
    EXPECT_FALSE(disp()->ServiceMenu->isVisible());
}

// The text has its parts in a fixed order: the comment followed by an empty line if there is a
// comment, the tariff line or an empty one, an empty line, then the times. So a comment without
// tariff and schedule gives four lines, while no comment, no tariff and empty times give two.
TEST_F(Handling, AdditionalInformationWindowShowsTodaysLines)
{
    // Thursday 17 December 2026: weekday 5 (1 Sunday .. 7 Saturday).
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 17), QTime(10, 0)));
    // Equal times mean round the clock, different ones are shown without seconds as close and
    // open, such as 08:00-20:00. Null times leave their line out.
    struct Case {
        const char *what;
        QString comment;
        std::optional<bool> fixFee;                       // no tariff row when empty
        std::optional<std::array<const char *, 4>> today; // EarlyClose, EarlyOpen, LateClose, LateOpen
        QStringList want;
    } cases[] = {
        {"everything",
         QStringLiteral("Ключи у охраны"),
         true,
         std::array<const char *, 4>{"08:00:00", "20:00:00", "21:00:00", "07:30:00"},
         {QStringLiteral("Ключи у охраны"), QString(), QStringLiteral("Фиксированная оплата"), QString(),
          QStringLiteral("TC: 08:00-20:00"), QStringLiteral("OC: 21:00-07:30")}},
        {"no comment, hourly, equal times",
         QString(),
         false,
         std::array<const char *, 4>{"09:00:00", "09:00:00", "10:00:00", "10:00:00"},
         {QStringLiteral("Почасовая оплата"), QString(), QStringLiteral("ТС - круглосуточно"),
          QStringLiteral("ОС - Круглосуточно")}},
        {"no tariff, empty times",
         QString(),
         std::nullopt,
         std::array<const char *, 4>{nullptr, nullptr, nullptr, nullptr},
         {QString(), QString()}},
        {"no schedule row",
         QStringLiteral("Код 12"),
         std::nullopt,
         std::nullopt,
         {QStringLiteral("Код 12"), QString(), QString(), QString()}},
    };
    pending(101, 101, 1);
    start();
    poll();
    clickMark(101, 90);
    // The object stays taken while its comment, tariff and schedule change, so ViewMessage has to
    // read the tables at the call and not show what was known at the taking.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        exec(QStringLiteral("delete from Teary"));
        exec(QStringLiteral("delete from Schedule"));
        exec(QStringLiteral("update ObjList set Comment = :C where ID = 101"),
             {{QStringLiteral("C"), c.comment}});
        if (c.fixFee)
            exec(QStringLiteral("insert into Teary (ObjRef, FixFee) values (101, :F)"),
                 {{QStringLiteral("F"), *c.fixFee ? 1 : 0}});
        if (c.today) {
            QVariantMap p;
            const char *names[] = {"EC", "EO", "LC", "LO"};
            for (int i = 0; i < 4; ++i)
                p.insert(QString::fromLatin1(names[i]),
                         (*c.today)[i] ? QVariant(QString::fromLatin1((*c.today)[i])) : QVariant());
            // Another day's times must not show.
            exec(QStringLiteral(
                     "insert into Schedule (ObjRef, EarlyClose5, EarlyOpen5, LateClose5, LateOpen5, "
                     "EarlyClose4, EarlyOpen4) values (101, :EC, :EO, :LC, :LO, '01:00:00', '02:00:00')"),
                 p);
        }
        QStringList shown;
        QString caption;
        bool readOnly = false;
        // runDialog is replaced so that the window can be read without waiting for an operator.
        // The values are copied out because the checks come after ViewMessage has returned, when
        // the form need not exist any more.
        disp()->runDialog = [&](QDialog &d) {
            auto *f = qobject_cast<TMessageForm *>(&d);
            EXPECT_NE(f, nullptr);
            if (f) {
                caption = f->windowTitle();
                shown = f->lines();
                readOnly = f->Memo->isReadOnly();
            }
            return int(QDialog::Accepted);
        };
        disp()->ViewMessage(2);
        EXPECT_EQ(caption, QStringLiteral("Дополнительно"));
        EXPECT_TRUE(readOnly);
        EXPECT_EQ(shown, c.want);
    }
}

// The dialog has three outcomes: saving with nothing chosen gives Cancel and a box, saving a
// chosen reason gives Yes, and Escape gives No. The tag selects the title, and 8, which is neither
// alarm, fire nor trouble, gets the general one.
TEST_F(Handling, ReasonDialog)
{
    start();
    struct Case {
        int tag;
        QString title;
    } cases[] = {{1, QStringLiteral("Тревожные сообщения по объекту")},
                 {2, QStringLiteral("Пожарная тревога по объекту")},
                 {64, QStringLiteral("Заявки по объекту")},
                 {8, QStringLiteral("Извещения по объекту")}};
    for (const auto &c : cases) {
        TCompledForm f(c.tag, QStringLiteral("Объект"), form());
        EXPECT_EQ(f.EventText->text(), c.title);
        EXPECT_EQ(f.MessageBox->count(), 5);
    }
    TCompledForm f(1, QStringLiteral("Объект"), form());
    f.SaveBtnClick();
    EXPECT_EQ(f.result(), TCompledForm::Cancel);
    EXPECT_EQ(boxes->boxes().last().text, QStringLiteral("Не определена причина !"));
    f.MessageBox->setCurrentIndex(0);
    f.SaveBtnClick();
    EXPECT_EQ(f.result(), TCompledForm::Yes);
    EXPECT_EQ(f.ReasonText, QStringLiteral("Ложная тревога"));
    QTest::keyClicks(f.MessageBox->lineEdit(), QString(60, QLatin1Char('x')));
    EXPECT_LE(f.MessageBox->currentText().size(), 50) << "the editor holds the field's size";
    // The dialog switches to the Russian layout; a computer without one keeps its layout.
    struct Layouts {
        QStringList names;
        int active, want;
    } layouts[] = {{{QStringLiteral("en"), QStringLiteral("ru"), QStringLiteral("uk")}, 0, 1},
                   {{QStringLiteral("ru_RU"), QStringLiteral("en_US")}, 1, 0},
                   {{QStringLiteral("en"), QStringLiteral("uk")}, 1, 1}};
    for (const Layouts &c : layouts) {
        form()->KeyboardLayouts->setLayouts(c.names);
        form()->KeyboardLayouts->activate(c.active);
        TCompledForm d(64, QStringLiteral("Объект"), form());
        EXPECT_EQ(form()->KeyboardLayouts->current(), c.want) << c.names.join(QLatin1Char(',')).toStdString();
    }
    TCompledForm g(1, QStringLiteral("Объект"), form());
    g.show();
    QTest::keyClick(&g, Qt::Key_Escape);
    EXPECT_EQ(g.result(), TCompledForm::No);
}

// askReason is left as it is here, so the button goes through the real TCompledForm and runDialog
// acts as the operator. The lambda returns the dialog's result, and after Escape neither Motive
// nor PhaseTrouble may change.
TEST_F(Handling, ReasonButtonRunsTheDialogForTheTakenKind)
{
    pending(201, 201, 64);
    start();
    poll();
    clickMark(201, 170);
    serverPass();
    poll();
    // Escape: nothing is written.
    disp()->runDialog = [](QDialog &d) {
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    };
    click(disp()->MesBtn);
    EXPECT_TRUE(field(201, "Motive").isNull());
    EXPECT_EQ(field(201, "PhaseTrouble").toInt(), 0);
    // A reason picked from the list and saved.
    QString title;
    disp()->runDialog = [&](QDialog &d) {
        auto *f = qobject_cast<TCompledForm *>(&d);
        EXPECT_NE(f, nullptr);
        if (!f)
            return 0;
        title = f->EventText->text();
        // Index 1 is the second reason, which is offset 1 in Messages by rowid. The expected text
        // is read from the table, so the list has to keep the table's order.
        f->MessageBox->setCurrentIndex(1);
        QTest::mouseClick(f->SaveBtn, Qt::LeftButton);
        return d.result();
    };
    click(disp()->MesBtn);
    EXPECT_EQ(title, QStringLiteral("Заявки по объекту"));
    EXPECT_EQ(
        field(201, "Motive").toString(),
        sql(QStringLiteral("select MessageText from Messages order by rowid limit 1 offset 1")).toString());
    EXPECT_EQ(field(201, "PhaseTrouble").toInt(), 4);
}

// A request about the station itself and not about the taken object: ObjRef is 0 although 101 is
// being handled, while station and operator are still filled in.
TEST_F(Handling, PostRequestNamesTheStationAndIsDatedNow)
{
    // Taken at 08:00, the UPS line reports at 09:30: the request carries 09:30, not the taking time.
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 17), QTime(8, 0)));
    pending(101, 101, 1);
    start();
    poll();
    clickMark(101, 90);
    serverPass();
    poll();
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 17), QTime(9, 30)));
    const qint64 id = disp()->PostRequest(QStringLiteral("ИБП: сеть"), 1);
    EXPECT_GT(id, 0);
    const auto r = requests();
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(r[0].objRef, 0);
    EXPECT_EQ(r[0].ocp.toInt(), 1);
    EXPECT_EQ(r[0].ws, QStringLiteral("DSP1"));
    EXPECT_EQ(r[0].report, QStringLiteral("ИБП: сеть"));
    EXPECT_EQ(r[0].users, QStringLiteral("Иванов"));
    EXPECT_EQ(sql(QStringLiteral("select DateOper from QueryList")).toDateTime(),
              QDateTime(QDate(2026, 12, 17), QTime(9, 30)));
    // The grid does not wait for it: a UPS change neither holds nor releases the grid.
    EXPECT_FALSE(PendingQueryIds.contains(int(id)));
}

} // namespace
