// Observation periods started and ended from the register tree (F6), the search key (F9), the
// pages of the armed and disarmed objects and of the periods, and the page set-up that writes SetS.
#include "WsFixture.h"

#include "common/Operators.h"
#include "common/Password.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "platform/ui/TableModel.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Monitoring.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/ArmedSheets.h"
#include "workstation/ui/Observation.h"

#include <QLabel>
#include <QListWidget>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;
using wstest::InProcessWorkstation;
using wstest::WsEnv;

namespace
{

// The fake clock is frozen at this instant, so a stored OnMonitorDate or OffMonitorDate can be
// compared for equality instead of within a tolerance.
const QDateTime kNow(QDate(2026, 3, 14), QTime(10, 20, 30));

// Shared fixture: a test adjusts the database, calls start(), picks a node with select(), scripts
// the answers and presses F6, then reads the tables, the recorded boxes and `marks`. Throughout,
// Mode 1 is the ordinary state of an object or panel and Mode 0 means it is in observation.
class Observation : public ::testing::Test
{
protected:
    // Separate from SetUp so that a test can apply it again between two starts of the workstation,
    // as the page set-up test does.
    void configure() { wstest::quietSettings(env); }
    // Fills the database but leaves start() to the test, because some tests must add rows or
    // triggers before the workstation opens.
    void SetUp() override
    {
        configure();
        ui::setSound(std::make_unique<ui::SilentSound>());
        wstest::insertServerRow(env.station, sys::Clock::now());
        station::setPasswordIterations(1000); // quick hashes for a sanitizer build
        // The two operators differ in level, 2 and 3, so that a log-in asking for level 3 has one
        // name to offer and one to leave out.
        station::addOperator(*env.station.vesk(), QStringLiteral("Иванов"), 2, QStringLiteral("pw2"));
        station::addOperator(*env.station.vesk(), QStringLiteral("Админ"), 3, QStringLiteral("adm"));
        // Object 0 is the console's own equipment, which F6 refuses as a whole; object 5 is the
        // ordinary one. Both begin with Mode 1.
        exec(QStringLiteral("insert into ObjList (ID, Name, Adres, Enabled, Mode) values (0, 'Пульт', '', 1, "
                            "1), (5, 'Магазин', 'ул. Садовая, 1', 1, 1)"));
        // Object 0 gets two panels so that a test can see whether a change to one spills over to
        // its neighbour.
        exec(QStringLiteral("insert into CentralList (ObjRef, Account, Name, Mode) values (0, '1234', 'ППК "
                            "пульта', 1), (0, '1235', 'ППК 2', 1), (5, '5001', 'ППК магазина', 1)"));
    }
    void TearDown() override
    {
        // The workstation goes first, while the sound, clock, settings and globals reset below are
        // still in the state it ran with.
        ws_.reset();
        ui::setSound(nullptr);
        sys::Clock::clearFake();
        resetSettings();
        ResetGlobals();
    }
    // The workstation with a stand-in for the register view: open, its selected node `node`.
    void start()
    {
        // emplace builds a new workstation, whose hooks are empty, so every start has to connect
        // them again below.
        ws_.emplace(env.station, false, true);
        form()->show();
        sys::Clock::setFake(kNow);
        // Differs from the "Админ" who logs in through answerStart(). A period's start must record
        // the one who logged in and its end the current operator, and two names make a mix-up
        // visible.
        CurrentOperator = QStringLiteral("Петров");
        // The hooks read the fixture's members at the moment of the key press, so a test may
        // change viewOpen or node after start().
        form()->registerViewOpen = [this] { return viewOpen; };
        form()->Observation->selectedNode = [this] { return node; };
        // Updates the node as well as logging the call, so a second F6 on the same node would see
        // the new state. It dereferences node and therefore needs a selected one.
        form()->Observation->markSelectedNode = [this](bool on) {
            node->inObservation = on;
            marks << on;
        };
        form()->Observation->findClick = [this] { ++finds; };
    }
    // Level 0 is the root, 1 an object and 2 a panel; the account is given only for a panel. The
    // level is also what the period's ObjMonit column is expected to hold.
    void select(int level, int objRef, const QString &account = QString(), bool inObservation = false)
    {
        node = ObservedNode{level, objRef, account, inObservation};
    }
    void f6() { QTest::keyClick(form(), Qt::Key_F6); }
    // The question, the log-in and the minutes as a dispatcher answers them.
    void answerStart(const QString &minutes)
    {
        // The order is that of the dialogs: question, log-in, duration. An answer scripted in
        // another order would meet the wrong box.
        boxes->press(ui::Button::Yes).logIn(QStringLiteral("Админ"), QStringLiteral("adm")).enter(minutes);
    }
    TA_Form *form() { return ws_->form; }
    QVariant sql(const QString &s, const QVariantMap &p = {}) { return env.station.vesk()->scalar(s, p); }
    void exec(const QString &s, const QVariantMap &p = {}) { env.station.vesk()->exec(s, p); }
    int objMode(int id) { return sql("select Mode from ObjList where ID = :I", {{"I", id}}).toInt(); }
    int panelMode(const QString &a)
    {
        return sql("select Mode from CentralList where Account = :A", {{"A", a}}).toInt();
    }
    // Counts ended periods too: ending one clears OnMonitor but keeps the row. Tests that need
    // only open periods filter on OnMonitor themselves.
    int monitorRows() { return sql("select count(*) from ObjMonitor").toInt(); }

    WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    // Declared after env and boxes, hence destroyed before them if TearDown has not already
    // emptied it.
    std::optional<InProcessWorkstation> ws_;
    bool viewOpen = true;
    // An empty optional stands for a tree with no node selected.
    std::optional<ObservedNode> node;
    // One entry for each call of markSelectedNode, true for a start and false for an end. An empty
    // list proves that the tree was left alone.
    QList<bool> marks;
    int finds = 0;
};

} // namespace

// Pins the parser alone, without a window. Zero is a valid duration and must stay distinct from
// "no value", surrounding blanks are ignored, and 99999999999 lies beyond a 32-bit int
// (2147483647), so it must be refused and not wrapped into the range.
TEST(ObservationMinutes, WholeMinutesFromZeroTo30000)
{
    struct Case {
        const char *typed;
        std::optional<int> minutes;
    } cases[] = {{"30000", 30000},
                 {"30001", std::nullopt},
                 {"0", 0},
                 {"-5", std::nullopt},
                 {"-1", std::nullopt},
                 {"", std::nullopt},
                 {"abc", std::nullopt},
                 {" 15 ", 15},
                 {"1.5", std::nullopt},
                 {"99999999999", std::nullopt}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(ObservationMinutes(QString::fromUtf8(c.typed)), c.minutes);
    }
}

// Takes the same limits through the whole F6 dialogue, checking that a refused duration leaves
// both tables and the tree untouched even though the log-in succeeded.
TEST_F(Observation, DurationsAreAcceptedFromZeroTo30000Only)
{
    start();
    // A refused duration brings up a message that answerStart() does not script; automatic OK
    // closes it.
    boxes->setAutoOk(true);
    struct Case {
        const char *typed;
        bool accepted;
    } cases[] = {{"30000", true}, {"30001", false}, {"0", true}, {"-5", false}, {"", false}, {"abc", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        // An accepted case leaves a row and Mode 0 behind. Without this reset the row of "30000"
        // would still be counted in the case of "30001", which expects none.
        exec(QStringLiteral("delete from ObjMonitor"));
        exec(QStringLiteral("update ObjList set Mode = 1"));
        // Clears the record so that indexes 0 to 2 are again the question, the log-in and the
        // duration of this case.
        boxes->clear();
        marks.clear();
        // A fresh node is needed each time: the mark hook left the previous one in observation,
        // and F6 on it would end a period instead of starting one.
        select(1, 5);
        answerStart(QString::fromUtf8(c.typed));
        f6();
        EXPECT_TRUE(boxes->failures().isEmpty()) << boxes->failures().join('\n').toStdString();
        // Fatal on purpose, since the lines below index the first three boxes.
        ASSERT_GE(boxes->boxes().size(), 3);
        EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Перевести в наблюдение объект 5?"));
        EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Наблюдение"));
        EXPECT_EQ(boxes->boxes()[2].caption, QStringLiteral("Продолжительность наблюдения"));
        EXPECT_EQ(boxes->boxes()[2].text, QStringLiteral("Введите продолжительность (мин.) :"));
        if (!c.accepted) {
            // The fourth box is the refusal; an accepted duration stops at three.
            ASSERT_EQ(boxes->boxes().size(), 4);
            EXPECT_EQ(boxes->boxes()[3].caption, QStringLiteral("Ошибка задания продолжительности"));
            EXPECT_EQ(boxes->boxes()[3].text,
                      QStringLiteral("Продолжительность не определена или прывышает 30 000 мин.! "));
            EXPECT_EQ(monitorRows(), 0);
            EXPECT_EQ(objMode(5), 1);
            EXPECT_TRUE(marks.isEmpty());
            continue;
        }
        EXPECT_EQ(boxes->boxes().size(), 3);
        const int minutes = QString::fromUtf8(c.typed).toInt();
        db::Query q(env.station.vesk(), QStringLiteral("select * from ObjMonitor"));
        q.open();
        ASSERT_EQ(q.recordCount(), 1);
        EXPECT_EQ(q.integer("ObjId"), 5);
        // A period of a whole object carries this word in place of a panel number; for a panel the
        // column holds its account.
        EXPECT_EQ(q.text("Account"), QStringLiteral("Все"));
        EXPECT_TRUE(q.value("Event").isNull());
        EXPECT_TRUE(q.boolean("OnMonitor"));
        EXPECT_EQ(q.dateTime("OnMonitorDate"), kNow);
        EXPECT_TRUE(q.value("OffMonitorDate").isNull());
        EXPECT_EQ(q.integer("TimerHndl"), 100);
        EXPECT_EQ(q.integer("ObjMonit"), 1);
        // The full duration and the remaining time start out equal: typing 30000 stores 30000 in
        // both.
        EXPECT_EQ(q.integer("DelayMon"), minutes);
        EXPECT_EQ(q.integer("RemDelay"), minutes);
        EXPECT_EQ(q.text("OperatorOnMonitor"), QStringLiteral("Админ")) << "the operator who logged in";
        EXPECT_TRUE(q.value("OperatorOffMonitor").isNull());
        EXPECT_EQ(objMode(5), 0);
        EXPECT_EQ(marks, QList<bool>{true});
    }
}

TEST_F(Observation, TheLogInAsksTheLevelOfTheSettingAndACancelWritesNothing)
{
    start();
    // Changed after start(), so the test passes only if the level is read when the log-in is shown
    // and not once at start-up.
    settings().time.LevelTO = 3;
    select(1, 5);
    boxes->press(ui::Button::Yes).cancelLogin();
    f6();
    ASSERT_EQ(boxes->boxes().size(), 2);
    EXPECT_EQ(boxes->boxes()[1].kind, ui::BoxRecord::Kind::Login);
    EXPECT_EQ(boxes->boxes()[1].caption, QStringLiteral("Перевод объекта в наблюдение"));
    // "Иванов" has level 2 and is missing from the list.
    EXPECT_EQ(boxes->boxes()[1].names, QStringList{QStringLiteral("Админ")}) << "only levels 3 and 4";
    EXPECT_EQ(monitorRows(), 0);
    EXPECT_EQ(objMode(5), 1);

    // "No" to the question: no log-in either.
    boxes->clear();
    // The same node is still selected and still unmarked, because the cancelled log-in did not
    // reach the mark hook. F6 therefore asks the starting question again.
    boxes->press(ui::Button::No);
    f6();
    EXPECT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(monitorRows(), 0);
    // The list was not cleared between the two attempts, so this covers the cancelled log-in as
    // well as the "No".
    EXPECT_TRUE(marks.isEmpty());
}

TEST_F(Observation, ObjectZeroIsRefusedButItsPanelsAreNot)
{
    start();
    select(1, 0);
    // The refusal is a plain message with no scripted answer.
    boxes->setAutoOk(true);
    f6();
    // Exactly one box: the refusal comes before the question and the log-in.
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Наблюдение"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Оборудование пульта в наблюдение не переводится!"));
    EXPECT_EQ(monitorRows(), 0);
    EXPECT_EQ(objMode(0), 1);

    boxes->clear();
    // Same object number at level 2: the refusal must depend on the level together with the
    // number, not on object 0 alone.
    select(2, 0, QStringLiteral("1234"));
    answerStart(QStringLiteral("15"));
    f6();
    EXPECT_TRUE(boxes->failures().isEmpty()) << boxes->failures().join('\n').toStdString();
    ASSERT_EQ(boxes->boxes().size(), 3);
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Перевести в наблюдение ППК №1234?"));
    db::Query q(env.station.vesk(), QStringLiteral("select * from ObjMonitor"));
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.integer("ObjId"), 0);
    // Both panels of object 0 would store ObjId 0, so the account is what tells their periods
    // apart.
    EXPECT_EQ(q.text("Account"), QStringLiteral("1234"));
    EXPECT_EQ(q.integer("ObjMonit"), 2);
    EXPECT_EQ(q.integer("RemDelay"), 15);
    EXPECT_EQ(panelMode(QStringLiteral("1234")), 0);
    EXPECT_EQ(panelMode(QStringLiteral("1235")), 1) << "the other panel of the object stays";
    EXPECT_EQ(objMode(0), 1) << "the object stays";
    EXPECT_EQ(marks, QList<bool>{true});
}

TEST_F(Observation, TheEndComesAtOnceWithoutALogIn)
{
    // Object 5 in observation, and two panels of object 0.
    const QVariantMap on{{"D", db::isoDateTime(kNow.addSecs(-3600))}};
    // Three open periods inserted before the workstation starts. Each began 60 minutes before kNow
    // and has 30 of its 90 minutes left, so none has run out and it is the key that ends it.
    exec("insert into ObjMonitor (ObjId, Account, OnMonitor, OnMonitorDate, TimerHndl, ObjMonit, DelayMon, "
         "OperatorOnMonitor, RemDelay) values (5, 'Все', 1, :D, 100, 1, 90, 'Админ', 30), "
         "(0, '1234', 1, :D, 100, 2, 90, 'Админ', 30), (0, '1235', 1, :D, 100, 2, 90, 'Админ', 30)",
         on);
    // The modes must agree with the open periods just inserted; Mode 0 going back to 1 is what the
    // test later observes.
    exec("update ObjList set Mode = 0 where ID = 5");
    exec("update CentralList set Mode = 0 where ObjRef = 0");
    start();
    // The node's inObservation flag, here true, is what turns F6 from a start into an end.
    select(1, 5, QString(), true);
    f6();
    EXPECT_TRUE(boxes->boxes().isEmpty()) << "no question, no log-in";
    EXPECT_EQ(objMode(5), 1);
    EXPECT_EQ(marks, QList<bool>{false});
    db::Query q(env.station.vesk(), "select * from ObjMonitor where ObjId = 5");
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_FALSE(q.boolean("OnMonitor"));
    EXPECT_EQ(q.dateTime("OffMonitorDate"), kNow);
    // With no log-in there is nobody else to name, so the current operator signs the end.
    EXPECT_EQ(q.text("OperatorOffMonitor"), QStringLiteral("Петров"));

    // A panel: only its own period ends.
    select(2, 0, QStringLiteral("1235"), true);
    // The periods of 1234 and 1235 share ObjId 0. An update that matched by object only would end
    // both.
    f6();
    EXPECT_TRUE(boxes->boxes().isEmpty());
    EXPECT_EQ(panelMode(QStringLiteral("1235")), 1);
    EXPECT_EQ(panelMode(QStringLiteral("1234")), 0);
    EXPECT_EQ(sql("select OnMonitor from ObjMonitor where Account = '1235'").toInt(), 0);
    EXPECT_EQ(sql("select OnMonitor from ObjMonitor where Account = '1234'").toInt(), 1);
    EXPECT_EQ(marks, (QList<bool>{false, false}));
}

// Each case makes one statement fail and expects the code of that place: 16 for inserting the
// period, 17 for the object's mode, 18 for closing the period, 19 for the panel's mode. Codes 17
// and 19 occur in both directions because start and end both write the mode.
TEST_F(Observation, AFailedStepWritesNothingAndEndsWithItsPlaceCode)
{
    struct Case {
        const char *trigger; // makes one statement fail
        int level;
        bool inObservation;
        int code;
    } cases[] = {
        {"before insert on ObjMonitor", 1, false, 16},
        {"before update of Mode on ObjList", 1, false, 17},
        {"before update of Mode on ObjList", 1, true, 17},
        {"before update on ObjMonitor", 2, true, 18},
        {"before update of Mode on CentralList", 2, false, 19},
        {"before update of Mode on CentralList", 2, true, 19},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.trigger) + (c.inObservation ? " (end)" : " (start)"));
        exec("delete from ObjMonitor");
        // Done before the trigger exists, which would otherwise refuse this preparation too.
        exec("update ObjList set Mode = :M", {{"M", c.inObservation ? 0 : 1}});
        exec("update CentralList set Mode = :M", {{"M", c.inObservation ? 0 : 1}});
        // An end needs an open period to close; a start must find none.
        if (c.inObservation)
            exec(
                "insert into ObjMonitor (ObjId, Account, OnMonitor, TimerHndl, ObjMonit, DelayMon, RemDelay) "
                "values (5, :A, 1, 100, :L, 60, 60)",
                {{"A", c.level == 1 ? QStringLiteral("Все") : QStringLiteral("5001")}, {"L", c.level}});
        // In SQLite raise(abort) undoes only the failing statement. Anything written earlier in
        // the same operation disappears only if its transaction is rolled back, which the checks
        // at the end of the loop establish.
        exec(QStringLiteral("create trigger refuse %1 begin select raise(abort, 'refused'); end")
                 .arg(QString::fromLatin1(c.trigger)));
        // The previous case closed its window, so each case gets a new workstation. LinkFailed is
        // a global that outlives it and must be cleared before the next start.
        ws_.reset();
        LinkFailed = false;
        marks.clear();
        start();
        // Drops whatever was recorded during start-up, leaving only the boxes of the key press.
        boxes->clear();
        boxes->setAutoOk(true);
        select(c.level, 5, c.level == 2 ? QStringLiteral("5001") : QString(), c.inObservation);
        // An end asks nothing, so answers are scripted for a start only.
        if (!c.inObservation)
            answerStart(QStringLiteral("60"));
        f6();
        // All cases use one trigger name; the next create would fail if this one remained.
        exec("drop trigger refuse");
        EXPECT_TRUE(
            boxes->texts().contains(QStringLiteral("Нет связи с сервером извещений! (%1)").arg(c.code)))
            << boxes->texts().join('\n').toStdString();
        EXPECT_TRUE(form()->closed());
        // The tree may be marked only after the database accepted the change.
        EXPECT_TRUE(marks.isEmpty());
        // Neither the period nor the mode changed.
        EXPECT_EQ(sql("select count(*) from ObjMonitor where OnMonitor = 1").toInt(),
                  c.inObservation ? 1 : 0);
        EXPECT_EQ(objMode(5), c.inObservation ? 0 : 1);
        EXPECT_EQ(panelMode(QStringLiteral("5001")), c.inObservation ? 0 : 1);
    }
}

TEST_F(Observation, TheKeysActOnlyWhileTheRegisterViewIsOpen)
{
    start();
    // Object 0 is handy here: a key that works shows exactly one message and writes nothing, so F6
    // can be observed without a dialogue.
    select(1, 0);
    boxes->setAutoOk(true);
    // Nothing else changes, so the silence of both keys can only come from the closed view.
    viewOpen = false;
    f6();
    QTest::keyClick(form(), Qt::Key_F9);
    EXPECT_TRUE(boxes->boxes().isEmpty());
    EXPECT_EQ(finds, 0);

    viewOpen = true;
    QTest::keyClick(form(), Qt::Key_F9);
    EXPECT_EQ(finds, 1);
    QTest::keyClick(form(), Qt::Key_F9, Qt::ControlModifier);
    EXPECT_EQ(finds, 1) << "Ctrl+F9 is not the search";
    f6();
    EXPECT_EQ(boxes->boxes().size(), 1);
    // From a tree that has the focus, as the register view's.
    auto *tree = new QTreeWidget(form());
    tree->setFocus();
    // The key goes to the child widget and not to the form, so it counts only if the form also
    // catches keys pressed while another widget has the focus.
    QTest::keyClick(tree, Qt::Key_F9);
    EXPECT_EQ(finds, 2);

    // The root node and no node: nothing.
    boxes->clear();
    select(0, 0);
    f6();
    // Unlike the root above, there is now no node at all, so the handler must check for one before
    // reading its level.
    node.reset();
    f6();
    EXPECT_TRUE(boxes->boxes().isEmpty());
}

TEST_F(Observation, ThePageOfPeriodsShowsTheOpenOnesWithTheObjectsName)
{
    start();
    // The page is opened before the period exists, so the row expected after F6 must come from a
    // refresh that the start itself causes.
    form()->setCurrentPage(QStringLiteral("MonitSheet"));
    QTableView *grid = form()->findChild<QTableView *>(QStringLiteral("MonitGrid"));
    ASSERT_TRUE(grid);
    ASSERT_EQ(form()->page(QStringLiteral("MonitSheet"))->widget, grid->parentWidget());
    auto *m = grid->model();
    EXPECT_EQ(m->rowCount(), 0);
    QStringList heads;
    for (int c = 0; c < m->columnCount(); ++c)
        heads << m->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(heads, (QStringList{"Код", "Название", "ППК", "Установлен", "Оператор", "Время"}));

    select(1, 5);
    answerStart(QStringLiteral("45"));
    f6();
    // `m` was fetched before the refresh; the page therefore has to refill its model and not
    // replace it.
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->index(0, 0).data().toString(), QStringLiteral("5"));
    EXPECT_EQ(m->index(0, 1).data().toString(), QStringLiteral("Магазин"));
    EXPECT_EQ(m->index(0, 2).data().toString(), QStringLiteral("Все"));
    EXPECT_EQ(m->index(0, 4).data().toString(), QStringLiteral("Админ"));
    EXPECT_EQ(m->index(0, 5).data().toString(), QStringLiteral("45"));

    // The server ends it; the page's timer follows.
    exec("update ObjMonitor set OnMonitor = 0");
    // Called directly instead of waiting for the timer. The row still exists with OnMonitor 0, so
    // its disappearance shows that the page lists open periods only.
    form()->Sheet_TimerTimer();
    EXPECT_EQ(m->rowCount(), 0);
}

TEST_F(Observation, ArmedListsCountAndKeepTheCurrentObject)
{
    // The armed list should hold 10, 11 and the disabled 13, which makes 3. Of the disarmed ones,
    // 12 counts and the disabled 14 does not.
    exec("insert into ObjList (ID, Name, Adres, Enabled, Armed, TimeArmed, TimeDisArmed) values "
         "(10, 'Аптека', 'пр. Мира, 2', 1, 1, '2026-03-14 08:00:00.000', NULL), "
         "(11, 'Склад', 'ул. Лесная, 3', 1, 1, '2026-03-13 21:15:00.000', NULL), "
         "(12, 'Кафе', 'ул. Речная, 4', 1, 0, NULL, '2026-03-14 09:30:00.000'), "
         "(13, 'Старый', 'ул. Новая, 5', 0, 1, '2026-03-01 07:00:00.000', NULL), "
         "(14, 'Закрытый', 'ул. Новая, 6', 0, 0, NULL, NULL)");
    // Sets the two objects from SetUp explicitly to disarmed; with 12 they make the 3 expected
    // under "Без охраны".
    exec("update ObjList set Armed = 0 where ID in (0, 5)");
    start();
    TArmedSheets *s = form()->Sheets;
    form()->setCurrentPage(QStringLiteral("ArmedSheet"));
    form()->StaticControlChange();
    EXPECT_EQ(s->ArmedObjText->text(), QStringLiteral("Под охраной  -  3")) << "armed, enabled or not";
    EXPECT_EQ(s->ArmedModel->value(0, "ID").toInt(), 10);
    EXPECT_EQ(s->ArmedModel->index(0, 3).data().toString(), QStringLiteral("14.03.2026 08:00:00"));
    // Called by hand because its page is not the current one; the result tells whether the list
    // could be read.
    ASSERT_TRUE(s->NoArmedControlChange());
    EXPECT_EQ(s->NoArmedObj->text(), QStringLiteral(" Без охраны  -  3")) << "disarmed and enabled";
    QStringList ids;
    for (int r = 0; r < s->NoArmedModel->rowCount(); ++r)
        ids << s->NoArmedModel->value(r, "ID").toString();
    EXPECT_EQ(ids, (QStringList{"0", "5", "12"}));
    EXPECT_EQ(s->DBGrid1->model()->headerData(3, Qt::Horizontal).toString(), QStringLiteral("Дата, Время"));

    // The current object stays current when an object before it is armed.
    s->DBGrid2->setCurrentIndex(s->ArmedModel->index(1, 0)); // 11
    exec("update ObjList set Armed = 1 where ID = 5");
    form()->armingChanged();
    EXPECT_EQ(s->ArmedObjText->text(), QStringLiteral("Под охраной  -  4"));
    // Compares the ID and not the row: with object 5 now ahead of it, object 11 has moved from row
    // 1 to row 2, and a selection kept by row number would point to another object.
    EXPECT_EQ(s->ArmedModel->value(s->DBGrid2->currentIndex().row(), "ID").toInt(), 11);
}

TEST_F(Observation, AListThatCannotBeReadClosesTheWindowWithoutTheQuestion)
{
    start();
    boxes->setAutoOk(true);
    form()->setCurrentPage(QStringLiteral("NoArmedSheet"));
    // Renaming the table makes the next read fail while the connection itself stays good; the name
    // is restored right after the refresh.
    exec("alter table ObjList rename to ObjListGone");
    form()->StaticControlChange();
    exec("alter table ObjListGone rename to ObjList");
    // One box means that only the error was shown: the window closed without asking for
    // confirmation.
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Процедура NoArmedControlChange"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Ошибка доступа к таблицам!"));
    EXPECT_TRUE(form()->closed());
}

// Each page becomes one character: Tag plus 64 if shown, Tag plus 32 if hidden. So 14, 12, 1 give
// N, L, A, and hidden 2 and 3 give the double quote and #; hidden 16 gives the digit 0.
TEST(PageSetupString, ShownInOrderThenHidden)
{
    EXPECT_EQ(PageSetupString({14, 12, 1}, {2, 3}), QStringLiteral("NLA\"#"));
    EXPECT_EQ(PageSetupString({}, {1, 16}), QStringLiteral("!0"));
    QList<int> all;
    for (int t = 1; t <= 16; ++t)
        all << t;
    // A tag present in both lists is written once, giving 16 characters and not 32.
    EXPECT_EQ(PageSetupString(all, all).size(), 16);
}

TEST_F(Observation, ThePageSetUpIsStoredAndAppliedNowAndAtTheNextStart)
{
    start();
    QList<QPair<int, QString>> offered;
    // Captured by reference in the hook below, so the test can later empty it to play a cancelled
    // dialog.
    std::optional<SheetsChoice> answer = SheetsChoice{{14, 12, 1}, {}};
    // The remaining 13 tags go to the hidden list, so the choice covers all 16 pages.
    for (int t = 1; t <= 16; ++t)
        if (t != 14 && t != 12 && t != 1)
            answer->hidden << t;
    form()->Sheets->chooseSheets = [&](const QList<QPair<int, QString>> &pages) {
        offered = pages;
        return answer;
    };
    form()->setCurrentPage(QStringLiteral("PolSheet"));
    QTest::mouseDClick(form()->ArmedStatusBar, Qt::LeftButton);
    ASSERT_EQ(offered.size(), 16);
    // Pages are offered in Tag order counted from 1, so index 11 holds Tag 12. The trailing space
    // belongs to the title.
    EXPECT_EQ(offered[11], qMakePair(12, QStringLiteral("Под охраной ")));
    const QString stored = sql("select SetS from Password").toString();
    EXPECT_EQ(stored.left(3), QStringLiteral("NLA"));
    EXPECT_EQ(stored.size(), 16);
    // The choice must reach both the table, for the next start, and the settings in memory, for
    // this session.
    EXPECT_EQ(settings().SetS, stored);
    // The string begins with 14, 12, 1, yet the tabs appear as 1, 12, 14: the stored order does
    // not move the pages.
    const QStringList shown{"Журнал регистрации", "Под охраной ", "Наблюдение"};
    EXPECT_EQ(form()->visibleTabs(), shown) << "every page keeps its place (Tag order)";

    // Cancelled: nothing changes.
    answer.reset();
    form()->Sheets->ArmedStatusBarDblClick();
    EXPECT_EQ(sql("select SetS from Password").toString(), stored);
    EXPECT_EQ(form()->visibleTabs(), shown);

    // The next start shows the same pages.
    ws_.reset();
    // Prepares the settings again for the second start; the page choice has to survive the
    // restart.
    configure();
    start();
    EXPECT_EQ(form()->visibleTabs(), shown);

    // Nothing in "Отображать": every page hidden.
    form()->Sheets->chooseSheets = [](const QList<QPair<int, QString>> &pages) {
        // Puts every offered tag in the hidden list and leaves the shown one empty.
        SheetsChoice c;
        for (const auto &p : pages)
            c.hidden << p.first;
        return std::optional<SheetsChoice>(c);
    };
    form()->Sheets->ArmedStatusBarDblClick();
    EXPECT_TRUE(form()->visibleTabs().isEmpty());
    // Tags 1 to 16, all hidden, give the characters 33 to 48, from the exclamation mark to the
    // digit 0.
    EXPECT_EQ(sql("select SetS from Password").toString(), QStringLiteral("!\"#$%&'()*+,-./0"));
}

// Exercises the dialog by itself, with no workstation or database. SrcList holds the hidden pages
// and DstList the shown ones.
TEST(SheetsList, MovesPagesBetweenItsLists)
{
    TSheetsList dlg;
    EXPECT_EQ(dlg.objectName(), QStringLiteral("SheetsList"));
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Настройка закладок"));
    dlg.setPages({{1, "Журнал регистрации"}, {2, "Пожар"}, {3, "Тревога"}, {4, "Неисправность"}});
    // Item 2 is selected before item 0, yet the result is 1, 3: pages move in the order of the
    // list, not of the clicks.
    dlg.SrcList->item(2)->setSelected(true);
    dlg.SrcList->item(0)->setSelected(true);
    QTest::mouseClick(dlg.IncBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.shownTags(), (QList<int>{1, 3}));
    EXPECT_EQ(dlg.hiddenTags(), (QList<int>{2, 4}));
    QTest::mouseClick(dlg.IncAllBtn, Qt::LeftButton);
    // The rest is appended behind the pages already shown, so 2 and 4 follow 1 and 3 and the list
    // is not sorted again.
    EXPECT_EQ(dlg.shownTags(), (QList<int>{1, 3, 2, 4}));
    // Item 0 of the shown list is Tag 1; taking it out leaves the others in their order.
    dlg.DstList->item(0)->setSelected(true);
    QTest::mouseClick(dlg.ExclBtn, Qt::LeftButton);
    EXPECT_EQ(dlg.shownTags(), (QList<int>{3, 2, 4}));
    QTest::mouseClick(dlg.ExclAllBtn, Qt::LeftButton);
    EXPECT_TRUE(dlg.shownTags().isEmpty());
    // Only the number is checked after moving everything back, so the order of the hidden list is
    // not fixed by this test.
    EXPECT_EQ(dlg.hiddenTags().size(), 4);
    EXPECT_EQ(dlg.OkBtn->text(), QStringLiteral("Выполнить"));
    EXPECT_EQ(dlg.CancelBtn->text(), QStringLiteral("Отказ"));
}
