// The object register of the main window: the tree's lines and icons, its order, the searches, the
// card, the persons, the plans and schemes, the armer's mark and the failures of the build.
#include "WsFixture.h"

#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "platform/ui/WaitService.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Register.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/RegisterForms.h"
#include "workstation/ui/RegisterView.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;
using wstest::InProcessWorkstation;
using wstest::WsEnv;

namespace
{

// A Thursday: the schedule's day 5.
const QDateTime kNow(QDate(2026, 3, 5), QTime(10, 0));

// Fixture for the tests that need a station database or a running main window. A test first writes
// its rows through object(), panel(), zone() and exec(), then calls start() to build the
// workstation and open() to build the tree. Windows that the register would show are not run:
// their object names go into `shown`, which a test clears between steps. The plain tests above the
// tree section use another suite name, because googletest does not let TEST and TEST_F share one.
class Register : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Settings, boxes, sound and clock are prepared here although the workstation itself
        // starts later, in start(), so it never runs with the real clock or sound. The server row
        // carries the same moment as the fake clock.
        wstest::quietSettings(env);
        boxes->setAutoOk(true);
        ui::setSound(std::make_unique<ui::SilentSound>());
        sys::Clock::setFake(kNow);
        wstest::insertServerRow(env.station, kNow);
        plans = env.station.root() + QStringLiteral("/plans");
        QDir().mkpath(plans);
    }
    void TearDown() override
    {
        // The workstation goes first, while the sound, the fake clock and the settings it ran with
        // are still in place. The calls after it change things outside the fixture, which would
        // otherwise carry over into the next test.
        ws_.reset();
        ui::setSound(nullptr);
        sys::Clock::clearFake();
        resetSettings();
        ResetGlobals();
    }
    void exec(const QString &s, const QVariantMap &p = {}) { env.station.vesk()->exec(s, p); }
    QVariant sql(const QString &s, const QVariantMap &p = {}) { return env.station.vesk()->scalar(s, p); }
    // Writes one ObjList row with its values bound by name. The defaults give an enabled, disarmed
    // object in mode 1; mode 0 is the one that StateIcon() reports as observation. An invalid
    // timeArmed is stored as null, so "armed with no time" can be set up as well.
    void object(int id, const QString &name, const QString &adres, int mode = 1, bool armed = false,
                const QDateTime &timeArmed = {}, bool enabled = true)
    {
        exec(
            QStringLiteral(
                "insert into ObjList (ID, Name, Adres, Enabled, Mode, Armed, TimeArmed, Prior) values "
                "(:I, :N, :A, :E, :M, :Ar, :T, 1)"),
            {{QStringLiteral("I"), id},
             {QStringLiteral("N"), name},
             {QStringLiteral("A"), adres},
             {QStringLiteral("E"), enabled ? 1 : 0},
             {QStringLiteral("M"), mode},
             {QStringLiteral("Ar"), armed ? 1 : 0},
             {QStringLiteral("T"), timeArmed.isValid() ? QVariant(db::isoDateTime(timeArmed)) : QVariant()}});
    }
    // Writes one CentralList row, always enabled. Nothing here checks that the object exists or is
    // enabled, which lets a test hang a panel on a disabled object and see that it stays out of
    // the tree.
    void panel(int obj, const QString &account, const QString &name, int mode = 1, bool armed = false,
               const QDateTime &timeArmed = {})
    {
        exec(
            QStringLiteral("insert into CentralList (ObjRef, Account, Name, Enabled, Mode, Armed, TimeArmed) "
                           "values (:O, :A, :N, 1, :M, :Ar, :T)"),
            {{QStringLiteral("O"), obj},
             {QStringLiteral("A"), account},
             {QStringLiteral("N"), name},
             {QStringLiteral("M"), mode},
             {QStringLiteral("Ar"), armed ? 1 : 0},
             {QStringLiteral("T"), timeArmed.isValid() ? QVariant(db::isoDateTime(timeArmed)) : QVariant()}});
    }
    // Writes one zone row, enabled and visible. The same account may be given under different
    // objects: a test uses that to prove that zones are chosen by object and account together.
    void zone(int obj, const QString &account, const QString &event, const QString &name)
    {
        exec(QStringLiteral("insert into EventList (ObjRef, Account, Event, Name, Enabled, Visibled) values "
                            "(:O, :A, :E, :N, 1, 1)"),
             {{QStringLiteral("O"), obj},
              {QStringLiteral("A"), account},
              {QStringLiteral("E"), event},
              {QStringLiteral("N"), name}});
    }
    // Saves a small picture of one colour, so that a later pixel check can tell which file was
    // used. ASSERT_TRUE needs a function returning void, and on failure it leaves this helper
    // only: the calling test goes on.
    static void picture(const QString &file, QColor colour = Qt::red)
    {
        QImage img(8, 6, QImage::Format_RGB32);
        img.fill(colour);
        ASSERT_TRUE(img.save(file, "BMP"));
    }
    // Starts the workstation over the rows written so far. The hooks can be set only after
    // emplace(), since the form and its register do not exist before. The scheme window has a hook
    // of its own for the enlarged view, and both hooks write to the same list, so `shown` keeps
    // the order of all windows.
    void start()
    {
        ws_.emplace(env.station);
        settings().Path2BMP = plans;
        view()->waits = &waits;
        view()->showWindow = [this](QWidget &w) { shown << w.objectName(); };
        view()->CntrForm->showWindow = [this](QDialog &d) { shown << d.objectName(); };
    }
    TA_Form *form() { return ws_->form; }
    TRegisterView *view() { return form()->Register; }
    // ListBtn is a toggle: a click on an open view closes it. Call this once, on a closed view and
    // after start().
    void open()
    {
        view()->ListBtn->click();
        ASSERT_TRUE(view()->isOpen());
    }
    // The root's line comes first, so tests about the objects skip one entry. Trimming removes the
    // blanks that pad an object line to 255 characters; the blanks between name and address stay.
    QStringList texts() const
    {
        QStringList out;
        for (const TreeNode &n : ws_->form->Register->nodes())
            out << n.text.trimmed();
        return out;
    }
    // Finds a node by what it stands for: level 1 is an object, level 2 a panel, and an empty
    // account asks for the object itself. The result is an index into nodes(), the same number
    // that selectNode() and currentIndex() use, or -1 when there is no such node. It holds only
    // until the tree is built again in another order.
    int nodeOf(int objRef, const QString &account = QString()) const
    {
        const auto &nodes = ws_->form->Register->nodes();
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].level == (account.isEmpty() ? 1 : 2) && nodes[i].data.ObjRef == objRef &&
                nodes[i].data.Account == account)
                return int(i);
        return -1;
    }

    // Members are destroyed in reverse order, so the workstation in ws_ would go before the
    // database environment, the answerer and the wait windows it points to, even without the reset
    // in TearDown(). Keep ws_ below them.
    WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    ui::NoWaitWindows waits;
    std::optional<InProcessWorkstation> ws_;
    QString plans;
    QStringList shown;
};

// ---- lines ---------------------------------------------------------------------------------------

TEST(RegisterLines, ColumnsOfAnObjectLine)
{
    // The name starts six columns after the end of the number: 1 digit gives 7, 2 digits give 8, 5
    // digits give 11. The address starts at 53 whatever the number is, so the lines form columns.
    struct Case {
        const char *what;
        int id;
        QString name, adres;
        int nameAt, adresAt; // 0-based
    } cases[] = {
        // The number goes in front of the name: a longer number shifts the name right.
        {"short number", 7, QStringLiteral("Аптека"), QStringLiteral("ул. Лесная, 5"), 7, 53},
        {"five digits", 12345, QStringLiteral("Аптека"), QStringLiteral("ул. Лесная, 5"), 11, 53},
        // A name that reaches column 54 takes the address inside its text.
        {"long name", 12, QString(60, QChar(u'Н')), QStringLiteral("пр. Мира"), 8, 53},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString line = TRegister::ObjectLine(c.id, c.name, c.adres);
        // The line is padded to its full length even for short texts. The searches and the tree
        // can therefore rely on fixed places in it.
        EXPECT_EQ(line.size(), 255);
        EXPECT_TRUE(line.startsWith(QString::number(c.id)));
        EXPECT_EQ(line.mid(c.adresAt, c.adres.size()), c.adres);
        // A name fits when it ends at or before 53: "Аптека" after 12345 ends at 11 + 6 = 17, and
        // the gap up to the address must be blank. The 60 letters after number 12 would end at 68,
        // so that case takes the other branch.
        if (c.nameAt + c.name.size() <= 53) {
            EXPECT_EQ(line.mid(c.nameAt, c.name.size()), c.name);
            EXPECT_EQ(line.mid(c.nameAt + c.name.size(), c.adresAt - c.nameAt - c.name.size()).trimmed(),
                      QString());
        } else {
            // The name is cut by the address at column 54 and goes on after it.
            EXPECT_EQ(line.mid(c.nameAt, 53 - c.nameAt), c.name.left(53 - c.nameAt));
            // The address is inserted and overwrites nothing. For number 12, 45 letters of the
            // name stand at 8 to 52, the 8 characters of "пр. Мира" at 53 to 60, and the remaining
            // 15 letters follow from 61.
            EXPECT_EQ(line.mid(53 + c.adres.size(), c.name.size() - (53 - c.nameAt)),
                      c.name.mid(53 - c.nameAt));
        }
    }
    // Long texts are cut at 255 characters.
    const QString full = TRegister::ObjectLine(1, QString(150, QChar(u'а')), QString(150, QChar(u'б')));
    // The parts alone would need 7 + 150 + 150 = 307 characters, so the end of the text is lost
    // here.
    EXPECT_EQ(full.size(), 255);
    EXPECT_EQ(TRegister::PanelLine(QStringLiteral("3456"), QStringLiteral("Касса")),
              QStringLiteral("3456 /Касса/"));
}

TEST(RegisterLines, StateIcons)
{
    const QDate today(2026, 3, 5);
    // The two moments are only two hours apart but on different dates. This shows that "armed
    // today" depends on the calendar day and not on the time passed since arming.
    const QDateTime todayAt(today, QTime(1, 0)), before(today.addDays(-1), QTime(23, 0));
    // Mode 0 gives icon 1 whatever the arming flag and time say, so the mode has to be looked at
    // first.
    EXPECT_EQ(TRegister::StateIcon(0, true, todayAt, today), 1); // observation wins
    EXPECT_EQ(TRegister::StateIcon(1, true, todayAt, today), 2);
    EXPECT_EQ(TRegister::StateIcon(1, true, before, today), 3);
    // Armed with no known time counts like an earlier day, icon 3. The icon for "armed today"
    // needs a valid date.
    EXPECT_EQ(TRegister::StateIcon(1, true, QDateTime(), today), 3);
    // Without the armed flag the time is ignored, even when it is today's: an old TimeArmed left
    // in the row must not change the icon.
    EXPECT_EQ(TRegister::StateIcon(1, false, todayAt, today), 0);
}

TEST(RegisterLines, SafePlanNames)
{
    const QString folder = QStringLiteral("/plans");
    EXPECT_EQ(TRegister::PlanFile(folder, 12), QStringLiteral("/plans/12.bmp"));
    // An empty string is the answer for "no such file name". Object numbers start at 1, so 0 gets
    // no plan.
    EXPECT_EQ(TRegister::PlanFile(folder, 0), QString());
    // The name is the object number, the account and the scheme letter joined with no separator:
    // 12, 3456 and a give 123456a.bmp.
    EXPECT_EQ(TRegister::SchemeFile(folder, 12, QStringLiteral("3456"), QLatin1Char('a')),
              QStringLiteral("/plans/123456a.bmp"));
    EXPECT_EQ(TRegister::SchemeFile(folder, 12, QStringLiteral("A1b2"), QLatin1Char('f')),
              QStringLiteral("/plans/12A1b2f.bmp"));
    // The account comes from the database and becomes part of a path, so anything but Latin
    // letters and digits is refused whole, never shortened or repaired. A trailing blank, an empty
    // account and Cyrillic letters are refused in the same way as path separators.
    for (const QString &bad : {QStringLiteral("../x"), QStringLiteral("34/56"), QStringLiteral("3456 "),
                               QStringLiteral(""), QStringLiteral("34\\56"), QStringLiteral("шифр")})
        EXPECT_EQ(TRegister::SchemeFile(folder, 12, bad, QLatin1Char('a')), QString()) << bad.toStdString();
    // The letters run from a to f, one for each of the six pictures of the scheme window; g is the
    // first one past the end. The next check does the same for a negative object number.
    EXPECT_EQ(TRegister::SchemeFile(folder, 12, QStringLiteral("3456"), QLatin1Char('g')), QString());
    EXPECT_EQ(TRegister::SchemeFile(folder, -3, QStringLiteral("3456"), QLatin1Char('a')), QString());
}

TEST(RegisterLines, NumberAnswers)
{
    // 0 stands for "not a number", which works because no object has that number. Blanks around
    // the digits are dropped, but the whole answer must be a number: "12a" is not read as 12.
    EXPECT_EQ(TRegister::SearchNumber(QStringLiteral("abc")), 0);
    EXPECT_EQ(TRegister::SearchNumber(QStringLiteral("")), 0);
    EXPECT_EQ(TRegister::SearchNumber(QStringLiteral(" 42 ")), 42);
    EXPECT_EQ(TRegister::SearchNumber(QStringLiteral("12a")), 0);
}

// ---- the tree ------------------------------------------------------------------------------------

TEST_F(Register, TreeOfEnabledObjectsWithPanelsAndIcons)
{
    // The rows are inserted out of order on purpose, so the order checked below must come from the
    // register and not from the table.
    object(3, QStringLiteral("Склад"), QStringLiteral("ул. Заводская, 1"), 0); // observation
    object(1, QStringLiteral("Аптека"), QStringLiteral("пр. Мира, 2"), 1, true,
           kNow.addSecs(-60)); // armed today
    object(2, QStringLiteral("Банк"), QStringLiteral("ул. Лесная, 5"), 1, true,
           kNow.addDays(-2));                                                              // earlier day
    object(4, QStringLiteral("Гараж"), QStringLiteral("ул. Лесная, 9"));                   // a panel armed
    object(5, QStringLiteral("Закрыт"), QStringLiteral("ул. Тихая"), 1, false, {}, false); // disabled
    // The panel is armed while its object is not. The object then gets icon 4, which StateIcon()
    // alone does not give in the checks above: it depends on the panels as well.
    panel(4, QStringLiteral("4001"), QStringLiteral("Ворота"), 1, true, kNow);
    panel(4, QStringLiteral("4002"), QStringLiteral("Бокс"), 0);
    panel(2, QStringLiteral("2001"), QStringLiteral("Зал"), 1, true, kNow.addDays(-1));
    panel(5, QStringLiteral("5001"), QStringLiteral("Нет"));
    start();
    open();
    EXPECT_EQ(waits.lastText(), QStringLiteral("Создание списка объектов. Подождите, пожалуйста..."));
    // isVisibleTo() tells whether the control would be seen if the form were, so the check does
    // not need the form on the screen.
    EXPECT_TRUE(view()->FindBtn->isVisibleTo(form()));
    EXPECT_TRUE(view()->CardPanel->isVisibleTo(form()));
    const auto &n = view()->nodes();
    // One root, four enabled objects and three of the four panels. Object 5 is disabled, and its
    // panel 5001 disappears with it; the count in the root's text also leaves it out.
    ASSERT_EQ(n.size(), 1u + 4 + 3);
    EXPECT_EQ(n[0].text, QStringLiteral("Список объектов ( 4 )"));
    EXPECT_EQ(n[0].icon, 0);
    // By number at the first opening, each object followed by its panels.
    EXPECT_EQ(
        texts().mid(1),
        (QStringList{
            TRegister::ObjectLine(1, QStringLiteral("Аптека"), QStringLiteral("пр. Мира, 2")).trimmed(),
            TRegister::ObjectLine(2, QStringLiteral("Банк"), QStringLiteral("ул. Лесная, 5")).trimmed(),
            QStringLiteral("2001 /Зал/"),
            TRegister::ObjectLine(3, QStringLiteral("Склад"), QStringLiteral("ул. Заводская, 1")).trimmed(),
            TRegister::ObjectLine(4, QStringLiteral("Гараж"), QStringLiteral("ул. Лесная, 9")).trimmed(),
            QStringLiteral("4001 /Ворота/"), QStringLiteral("4002 /Бокс/")}));
    // Expected icons by object and account; an empty account means the object's own node. Object 2
    // and its panel are both armed on earlier days (3), object 3 is in mode 0 (1), and 4001 is
    // armed today (2) under the disarmed object 4 (4). The observation flag goes with mode 0 and
    // is set for each node by itself, so 4002 does not pass it on to its object.
    struct Want {
        int obj;
        const char *account;
        int icon;
        bool observation;
    } want[] = {{1, "", 2, false}, {2, "", 3, false},     {2, "2001", 3, false}, {3, "", 1, true},
                {4, "", 4, false}, {4, "4001", 2, false}, {4, "4002", 1, true}};
    for (const Want &w : want) {
        SCOPED_TRACE(w.obj);
        const int i = nodeOf(w.obj, QString::fromLatin1(w.account));
        ASSERT_GE(i, 0);
        EXPECT_EQ(n[size_t(i)].icon, w.icon);
        EXPECT_EQ(n[size_t(i)].data.InObservation, w.observation);
    }
    // The widget shows the same nodes in the same order, with the root's objects below it.
    QTreeWidget *tree = view()->ObjTree;
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem *root = tree->topLevelItem(0);
    EXPECT_EQ(root->text(0), n[0].text);
    // Only the objects hang directly on the root. The flat list of nodes() becomes two levels
    // here, with panels as children of the object they follow, and child(3) is object 4.
    ASSERT_EQ(root->childCount(), 4);
    EXPECT_EQ(root->child(3)->childCount(), 2);
    EXPECT_EQ(root->child(3)->child(0)->text(0), QStringLiteral("4001 /Ворота/"));
    EXPECT_FALSE(root->child(3)->icon(0).isNull());
    // The root's icon number 0 has no picture, while object 4 with icon 4 has one.
    EXPECT_TRUE(root->icon(0).isNull());
    // The columns of ObjectLine() are made of blanks and line up only in a font whose characters
    // are equally wide.
    EXPECT_TRUE(tree->font().fixedPitch());
    // Closing hides the card and the search button.
    view()->ListBtn->click();
    EXPECT_FALSE(view()->isOpen());
    EXPECT_FALSE(view()->CardPanel->isVisibleTo(form()));
    EXPECT_FALSE(view()->FindBtn->isVisibleTo(form()));
    EXPECT_TRUE(view()->ListBtn->isEnabled());
    EXPECT_TRUE(boxes->failures().isEmpty());
}

TEST_F(Register, SortsKeepTheChosenOrder)
{
    // Upper and lower case are mixed to show that case is ignored. The addresses prove it: а, Б, в
    // gives 3, 1, 2, while a sort by character codes would put the capital Б first and give 1, 3,
    // 2.
    object(1, QStringLiteral("в"), QStringLiteral("Б"));
    object(2, QStringLiteral("А"), QStringLiteral("в"));
    object(3, QStringLiteral("б"), QStringLiteral("а"));
    start();
    open();
    const auto order = [this] {
        QList<int> ids;
        for (const TreeNode &n : view()->nodes())
            if (n.level == 1)
                ids << n.data.ObjRef;
        return ids;
    };
    struct Case {
        const char *item;
        const char *index;
        QList<int> ids;
    } cases[] = {{"Сортировка А-Я (название)", "byName", {2, 3, 1}},
                 {"Сортировка А-Я (адрес)", "byAdres", {3, 1, 2}},
                 {"Сортировка 0-9", "byId", {1, 2, 3}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        QAction *item = nullptr;
        // The entry is looked up by its visible text and triggered like a user's choice, so the
        // text, the connection and the sort are tested together.
        for (QAction *a : view()->FindMenu->actions())
            if (a->text() == QString::fromUtf8(c.item))
                item = a;
        ASSERT_NE(item, nullptr);
        item->trigger();
        EXPECT_EQ(view()->treeIndex(), QString::fromLatin1(c.index));
        EXPECT_EQ(order(), c.ids);
        // The widget keeps the same order (it never sorts by the lines' texts).
        QTreeWidgetItem *root = view()->ObjTree->topLevelItem(0);
        // Each item keeps the index of its node under Qt::UserRole. Going through that index
        // checks both the order of the items and their link to nodes(), which the clicks depend
        // on.
        ASSERT_EQ(root->childCount(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(view()->nodes()[size_t(root->child(i)->data(0, Qt::UserRole).toInt())].data.ObjRef,
                      c.ids[i]);
    }
    // The menu's entries carry their names.
    QStringList names;
    for (QAction *a : view()->FindMenu->actions())
        if (!a->isSeparator())
            names << a->objectName();
    EXPECT_EQ(names, (QStringList{QStringLiteral("SortAddr"), QStringLiteral("SortAZ"),
                                  QStringLiteral("Sort09"), QStringLiteral("byNumber"),
                                  QStringLiteral("byName"), QStringLiteral("byAddress")}));
}

// ---- searches ------------------------------------------------------------------------------------

TEST_F(Register, SearchByNumber)
{
    // Object 12 has a panel whose account is "40", and it stands in the tree before object 40. A
    // search that looked at panels too would stop there first.
    object(12, QStringLiteral("Аптека"), QStringLiteral("пр. Мира"));
    object(40, QStringLiteral("Банк"), QStringLiteral("ул. Лесная"));
    panel(12, QStringLiteral("40"), QStringLiteral("Касса"));
    start();
    open();
    // A start position other than 0, so that the later check can see the number search putting it
    // back. Unlike the searches by name and address, this one does not go on from the last match.
    view()->TreeSearchPos = 3;
    const int before = int(boxes->boxes().size());
    // "abc" is no number: nothing is searched, and "0" is the next default.
    boxes->enter(QStringLiteral("abc"));
    // The answer is queued before the call, because byNumberClick() asks for it and is finished
    // with the search when it returns.
    view()->byNumberClick();
    EXPECT_EQ(boxes->boxes().last().caption, QStringLiteral("Поиск по номеру объекта"));
    EXPECT_EQ(boxes->boxes().last().text, QStringLiteral("Введите номер объекта : "));
    EXPECT_EQ(view()->TreeSearchText, QStringLiteral("0"));
    EXPECT_LE(view()->currentIndex(), 0);
    // Just the input box was added: a wrong number brings no "not found" message.
    EXPECT_EQ(int(boxes->boxes().size()), before + 1);
    // An object node is found, never a panel of the same number.
    boxes->enter(QStringLiteral("40"));
    view()->byNumberClick();
    EXPECT_EQ(boxes->boxes().last().defaultText, QStringLiteral("0"));
    EXPECT_EQ(view()->currentIndex(), nodeOf(40));
    EXPECT_EQ(view()->TreeSearchPos, 0);
    EXPECT_EQ(view()->TreeSearchText, QStringLiteral("40"));
    boxes->enter(QStringLiteral("77"));
    view()->byNumberClick();
    EXPECT_EQ(boxes->texts().last(), QStringLiteral("Объект 77 не найден"));
    // A search without a result leaves the selection on the last object found.
    EXPECT_EQ(view()->currentIndex(), nodeOf(40));
    // A cancelled box searches nothing and keeps the default.
    boxes->cancelInput();
    view()->byNumberClick();
    EXPECT_EQ(view()->TreeSearchText, QStringLiteral("77"));
    EXPECT_TRUE(boxes->failures().isEmpty());
}

TEST_F(Register, NameSearchGoesOnAndWraps)
{
    // The nodes are: 0 the root, 1 object 1, 2 its panel "Лес", 3 object 2, 4 object 3. The search
    // for "лес" must therefore go from 1 straight to 4, passing over the panel and the object that
    // matches by address only.
    object(1, QStringLiteral("Лесной склад"), QStringLiteral("ул. Речная"));
    object(2, QStringLiteral("Аптека"), QStringLiteral("ул. Лесная")); // only its address holds "лес"
    object(3, QStringLiteral("Магазин Лесник"), QStringLiteral("пр. Мира"));
    panel(1, QStringLiteral("1001"), QStringLiteral("Лес"));
    start();
    open();
    const auto search = [this](const QString &text) {
        boxes->enter(text);
        view()->byNameClick();
    };
    search(QStringLiteral("лес"));
    EXPECT_EQ(view()->currentIndex(), nodeOf(1));
    // The position is the index of the match itself, and the next search begins after it. If it
    // began at the match, the same object would be found again and again.
    EXPECT_EQ(view()->TreeSearchPos, nodeOf(1));
    search(QStringLiteral("лес"));
    EXPECT_EQ(view()->currentIndex(), nodeOf(3));
    // After the last match: the message, and the next search starts from the top.
    search(QStringLiteral("лес"));
    EXPECT_EQ(boxes->texts().last(), QStringLiteral("Объект не найден"));
    EXPECT_EQ(view()->TreeSearchPos, 0);
    // The capitals show that case is ignored. The search finds object 1 again because the failed
    // one before it set the position to 0.
    search(QStringLiteral("ЛЕС"));
    EXPECT_EQ(view()->currentIndex(), nodeOf(1));
    EXPECT_EQ(boxes->boxes().last().defaultText, QStringLiteral("лес"));
    // The number's columns do not count for a name.
    view()->TreeSearchPos = 0;
    // Object 3 has this digit at the start of its line but not in its name, so a search over the
    // whole line would wrongly find it.
    search(QStringLiteral("3"));
    EXPECT_EQ(boxes->texts().last(), QStringLiteral("Объект не найден"));
    // An empty answer searches nothing.
    const int before = int(boxes->boxes().size());
    search(QString());
    // The only new box is the one that asked. The empty answer is not kept as the next default
    // either: the text stays "3".
    EXPECT_EQ(int(boxes->boxes().size()), before + 1);
    EXPECT_EQ(view()->TreeSearchText, QStringLiteral("3"));
    EXPECT_TRUE(boxes->failures().isEmpty());
}

TEST_F(Register, AddressSearch)
{
    // Object 1 has the text in its name and stands first, so it would be the first hit if names
    // were searched. The right path is 2, then 3, then the message and position 0, as in the
    // search by name; both use the same TreeSearchPos.
    object(1, QStringLiteral("Лесной склад"), QStringLiteral("ул. Речная"));
    object(2, QStringLiteral("Аптека"), QStringLiteral("ул. Лесная"));
    object(3, QStringLiteral("Банк"), QStringLiteral("пр. Лесной"));
    start();
    open();
    boxes->enter(QStringLiteral("лесн"));
    view()->byAddressClick();
    EXPECT_EQ(boxes->boxes().last().caption, QStringLiteral("Поиск по адресу объекта"));
    EXPECT_EQ(view()->currentIndex(), nodeOf(2)); // the name of object 1 does not count
    boxes->enter(QStringLiteral("лесн"));
    view()->byAddressClick();
    EXPECT_EQ(view()->currentIndex(), nodeOf(3));
    boxes->enter(QStringLiteral("лесн"));
    view()->byAddressClick();
    EXPECT_EQ(boxes->texts().last(), QStringLiteral("Объект не найден"));
    EXPECT_EQ(view()->TreeSearchPos, 0);
}

// ---- the card ------------------------------------------------------------------------------------

TEST_F(Register, CardWithTodaysTimesAndPersons)
{
    // The card shows names for the district, the service and the man, while the object's row holds
    // their numbers. These rows and the update below supply both ends. Object 1 with its own panel
    // and person is there to show that nothing of another object gets onto the card.
    exec(QStringLiteral("insert into District (DistrictID, District) values (7, 'Центральный')"));
    exec(QStringLiteral("insert into Service (ServiceID, Name) values (3, 'Петров')"));
    exec(QStringLiteral("insert into Men (MenId, Name) values (5, 'Сидоров')"));
    object(1, QStringLiteral("Пульт"), QStringLiteral("ул. Главная"));
    object(12, QStringLiteral("Аптека"), QStringLiteral("пр. Мира"));
    exec(QStringLiteral("update ObjList set DistrictRef = 7, ServiceRef = 3, MenRef = 5, Comment = 'Ключи у "
                        "охраны' where ID = 12"));
    panel(1, QStringLiteral("0001"), QStringLiteral("Пульт ППК"));
    panel(12, QStringLiteral("3456"), QStringLiteral("Касса"));
    exec(
        QStringLiteral("insert into Customer (ObjRef, CustomerID, Name1, Name2, Name3, Post) values (12, 20, "
                       "'Иванов', 'Иван', 'Иванович', 'Директор'), (12, 21, 'Котова', 'Анна', 'Петровна', "
                       "'Бухгалтер'), (1, 22, 'Чужой', '', '', '')"));
    // Types 1, 2 and 3 go to WBoxOwner, HBoxOwner and MobilOwner; type 4 shows in none of them.
    // Person 20 has two numbers of type 1, which must share one field on separate lines.
    exec(QStringLiteral("insert into PhoneList (ObjRef, UserRef, Type, Phone) values (12, 20, 1, '111'), "
                        "(12, 20, 3, '333'), (12, 20, 2, '222'), (12, 20, 1, '112'), (12, 20, 4, '444'), "
                        "(12, 21, 3, '555')"));
    start();
    open();
    // The four times are late close, late open, early close and early open; they appear in
    // ArmedText, DisArmedText, AlarmText and DisAlarmText, without seconds. Equal times in a pair
    // mean round the clock and leave the second field empty. Two nulls are not "equal": they leave
    // both fields empty. ArmedAlways wins over any times, so 20:00 to 08:00 does not show. With no
    // schedule row the times are hidden.
    struct Case {
        const char *what;
        QVariant lc, lo, ec, eo;
        bool armedAlways, schedule;
        QString armed, disArmed, alarm, disAlarm;
    } cases[] = {
        {"different times", QStringLiteral("20:00:00"), QStringLiteral("08:00:00"),
         QStringLiteral("21:30:00"), QStringLiteral("07:45:00"), false, true, QStringLiteral("20:00"),
         QStringLiteral("08:00"), QStringLiteral("21:30"), QStringLiteral("07:45")},
        {"equal and set", QStringLiteral("00:00:00"), QStringLiteral("00:00:00"), QStringLiteral("09:00:00"),
         QStringLiteral("09:00:00"), false, true, QStringLiteral("Круглосуточно"), QString(),
         QStringLiteral("Круглосуточно"), QString()},
        {"close time null", QVariant(), QVariant(), QVariant(), QVariant(), false, true, QString(), QString(),
         QString(), QString()},
        {"armed always", QStringLiteral("20:00:00"), QStringLiteral("08:00:00"), QVariant(), QVariant(), true,
         true, QStringLiteral("Круглосуточно"), QString(), QStringLiteral("Круглосуточно"), QString()},
        {"no schedule", QVariant(), QVariant(), QVariant(), QVariant(), false, false, {}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // At most one schedule row may exist for a case, or the times of the case before would mix
        // with the new ones.
        exec(QStringLiteral("delete from Schedule"));
        exec(QStringLiteral("update ObjList set ArmedAlways = :A where ID = 12"),
             {{QStringLiteral("A"), c.armedAlways ? 1 : 0}});
        if (c.schedule)
            // Another day's times never show.
            exec(QStringLiteral(
                     "insert into Schedule (ObjRef, LateClose5, LateOpen5, EarlyClose5, EarlyOpen5, "
                     "LateClose4, LateOpen4) values (12, :LC, :LO, :EC, :EO, '01:00:00', '02:00:00')"),
                 {{QStringLiteral("LC"), c.lc},
                  {QStringLiteral("LO"), c.lo},
                  {QStringLiteral("EC"), c.ec},
                  {QStringLiteral("EO"), c.eo}});
        // The tree is not rebuilt between the cases. Leaving the object for the root and coming
        // back makes the card read the changed rows.
        view()->selectNode(0);
        view()->selectNode(nodeOf(12));
        EXPECT_EQ(view()->ObjText->text(), QStringLiteral("12"));
        EXPECT_EQ(view()->District->text(), QStringLiteral("Центральный"));
        EXPECT_EQ(view()->ServiceName->text(), QStringLiteral("Петров"));
        EXPECT_EQ(view()->MenName->text(), QStringLiteral("Сидоров"));
        EXPECT_EQ(view()->Memo1->toPlainText(), QStringLiteral("Ключи у охраны"));
        EXPECT_EQ(view()->ArmedText->isVisibleTo(form()), c.schedule);
        EXPECT_EQ(view()->TimeCap->isVisibleTo(form()), c.schedule);
        if (c.schedule) {
            EXPECT_EQ(view()->ArmedText->text(), c.armed);
            EXPECT_EQ(view()->DisArmedText->text(), c.disArmed);
            EXPECT_EQ(view()->AlarmText->text(), c.alarm);
            EXPECT_EQ(view()->DisAlarmText->text(), c.disAlarm);
        }
    }
    // The persons of the object, and the phones of the current one by type.
    EXPECT_EQ(view()->HostCtrlGrid->rowCount(), 2);
    EXPECT_EQ(view()->HostCtrlGrid->item(1, 0)->text(), QStringLiteral("Котова"));
    // The first person is current as soon as the object is selected, so the phones are filled
    // without a click on the grid.
    EXPECT_EQ(view()->WBoxOwner->toPlainText(), QStringLiteral("111\n112"));
    EXPECT_EQ(view()->MobilOwner->toPlainText(), QStringLiteral("333"));
    EXPECT_EQ(view()->HBoxOwner->toPlainText(), QStringLiteral("222"));
    view()->HostCtrlGrid->setCurrentCell(1, 0);
    // Person 21 has one phone, of type 3. The other two fields must be emptied, or the numbers of
    // person 20 would seem to be hers.
    EXPECT_EQ(view()->WBoxOwner->toPlainText(), QString());
    EXPECT_EQ(view()->MobilOwner->toPlainText(), QStringLiteral("555"));
    EXPECT_EQ(view()->HBoxOwner->toPlainText(), QString());
    // A panel node names its panel; a panel of object 1 does not.
    view()->selectNode(nodeOf(12, QStringLiteral("3456")));
    EXPECT_EQ(view()->RemPhoneLbl->text(), QStringLiteral("Касса"));
    view()->selectNode(nodeOf(1, QStringLiteral("0001")));
    EXPECT_EQ(view()->RemPhoneLbl->text(), QString());
    // On a panel's node the persons are still those of its object, here the single one of object
    // 1.
    EXPECT_EQ(view()->HostCtrlGrid->rowCount(), 1);
    // The root hides the card's fields.
    view()->selectNode(0);
    EXPECT_FALSE(view()->District->isVisibleTo(form()));
    EXPECT_FALSE(view()->ObjText->isVisibleTo(form()));
    EXPECT_FALSE(view()->ArmedText->isVisibleTo(form()));
    // The number on the card shows the object's comment.
    view()->selectNode(nodeOf(12));
    view()->ObjTextClick();
    EXPECT_EQ(boxes->captions().last(), QStringLiteral("Дополнительно"));
    EXPECT_EQ(boxes->texts().last(), QStringLiteral("Ключи у охраны"));
}

// ---- clicks and dialogs --------------------------------------------------------------------------

TEST_F(Register, TreeClicksOpenZonesPlanAndSchemes)
{
    object(12, QStringLiteral("Аптека"), QStringLiteral("пр. Мира"));
    panel(12, QStringLiteral("3456"), QStringLiteral("Касса"));
    zone(12, QStringLiteral("3456"), QStringLiteral("E130"), QStringLiteral("Окно"));
    zone(12, QStringLiteral("3456"), QStringLiteral("E131"), QStringLiteral("Дверь"));
    // The same account under another object: its zone E132 must not appear, which is why two rows
    // are expected below and not three.
    zone(13, QStringLiteral("3456"), QStringLiteral("E132"), QStringLiteral("Чужая"));
    picture(plans + QStringLiteral("/12.bmp"));
    // Schemes a and c exist and b does not, so a gap in the middle must not stop the later ones.
    // Their different colours let the zoom check below tell one from the other.
    picture(plans + QStringLiteral("/123456a.bmp"));
    picture(plans + QStringLiteral("/123456c.bmp"), Qt::blue);
    start();
    open();
    QTreeWidget *tree = view()->ObjTree;
    // The right clicks need the items' places on the screen, and a child of a closed item has
    // none.
    tree->expandAll();
    const int objNode = nodeOf(12), panelNode = nodeOf(12, QStringLiteral("3456"));
    // Double click on an object: the search goes on after it; on a panel: its zones.
    view()->ObjTreeClick(objNode);
    // No window opens for the object: after both clicks, the list of shown windows holds the
    // zones' form alone.
    EXPECT_EQ(view()->TreeSearchPos, objNode);
    view()->ObjTreeClick(panelNode);
    EXPECT_EQ(shown, QStringList{QStringLiteral("EventForm")});
    EXPECT_EQ(view()->EventForm->windowTitle(), QStringLiteral("Описание шлейфов ППК 3456"));
    ASSERT_EQ(view()->EventForm->Grid->rowCount(), 2);
    EXPECT_EQ(view()->EventForm->Grid->item(1, 0)->text(), QStringLiteral("E131"));
    EXPECT_EQ(view()->EventForm->Grid->item(1, 1)->text(), QStringLiteral("Дверь"));
    // The right button selects the node under it: the plan of an object.
    view()->TreeSearchPos = 0;
    shown.clear();
    // Finds the item by the node index it carries and clicks its middle with a real mouse event.
    // The search calls itself, hence std::function. The form is shown and the item scrolled into
    // view first, because the rectangle is valid only inside the laid-out viewport, and the
    // viewport receives the click.
    const auto rightClick = [&](int node) {
        QTreeWidgetItem *it = nullptr;
        std::function<void(QTreeWidgetItem *)> find = [&](QTreeWidgetItem *i) {
            if (i->data(0, Qt::UserRole).toInt() == node)
                it = i;
            for (int c = 0; c < i->childCount(); ++c)
                find(i->child(c));
        };
        find(tree->topLevelItem(0));
        ASSERT_NE(it, nullptr);
        form()->show();
        tree->scrollToItem(it);
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, tree->visualItemRect(it).center());
    };
    rightClick(objNode);
    EXPECT_EQ(view()->currentIndex(), objNode);
    EXPECT_EQ(view()->TreeSearchPos, objNode);
    EXPECT_EQ(shown, QStringList{QStringLiteral("MapForm")});
    // Tag holds the object number of the plan on show. The caption has no object name when the
    // plan is opened from the tree; ObjIDClick() adds it, as checked at the end.
    EXPECT_EQ(view()->MapForm->Tag, 12);
    EXPECT_FALSE(view()->MapForm->Image->picture().isNull());
    EXPECT_EQ(view()->MapForm->windowTitle(), QStringLiteral("План подъезда"));
    // The schemes of a panel: those that exist are shown.
    shown.clear();
    rightClick(panelNode);
    EXPECT_EQ(shown, QStringList{QStringLiteral("CntrForm")});
    TCntrForm *cntr = view()->CntrForm;
    EXPECT_EQ(cntr->windowTitle(), QStringLiteral("Схема блокировки ППК 3456"));
    // Place i belongs to the letter 'a' + i, so files a and c mean places 0 and 2.
    const bool want[6] = {true, false, true, false, false, false};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(cntr->Plans[i]->isVisibleTo(cntr), want[i]) << i;
        EXPECT_EQ(cntr->Plans[i]->objectName(), QStringLiteral("Plan") + QChar(QLatin1Char(char('A' + i))));
    }
    // A click on a scheme: "zoom.bmp" in the logs folder and the enlarged view with the same caption.
    shown.clear();
    LogsPath = env.station.root() + QStringLiteral("/ws-logs");
    // The folder must be there before PlanClick() writes the enlarged picture into it. It lies
    // under the station's own root, like the plans.
    QDir().mkpath(LogsPath);
    view()->showCntrForm(QStringLiteral("3456"));
    shown.clear();
    cntr->PlanClick(2);
    const QString zoom = LogsPath + QStringLiteral("/zoom.bmp");
    ASSERT_TRUE(QFile::exists(zoom));
    // Blue is the colour of scheme c, index 2: the copied picture is the one clicked and not the
    // first one.
    EXPECT_EQ(QImage(zoom).pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(shown, QStringList{QStringLiteral("FullDislForm")});
    EXPECT_EQ(cntr->FullDisl->windowTitle(), QStringLiteral("Схема блокировки ППК 3456"));
    EXPECT_FALSE(cntr->FullDisl->Image->picture().isNull());
    // An account without zone rows leaves the window as it was.
    view()->showCntrForm(QStringLiteral("9999"));
    EXPECT_EQ(cntr->windowTitle(), QStringLiteral("Схема блокировки ППК 3456"));
    EXPECT_TRUE(cntr->Plans[0]->isVisibleTo(cntr));
    EXPECT_TRUE(cntr->Plans[2]->isVisibleTo(cntr));
    // An account that is no name of letters and digits never builds a file name: nothing is loaded.
    picture(plans + QStringLiteral("/12..a.bmp"));
    // The zone row is needed here: an account without zones leaves the window unchanged, and the
    // file name would never be tried. The picture saved above has exactly the name that plain
    // joining gives, 12 + .. + a, so hidden places prove that the account was refused and not that
    // a file was absent.
    zone(12, QStringLiteral(".."), QStringLiteral("E1"), QStringLiteral("x"));
    view()->showCntrForm(QStringLiteral(".."));
    EXPECT_EQ(cntr->windowTitle(), QStringLiteral("Схема блокировки ППК .."));
    for (int i = 0; i < 6; ++i)
        EXPECT_FALSE(cntr->Plans[i]->isVisibleTo(cntr)) << i;
    // The plan from the problem grid's number: its caption names the object; a missing plan hides
    // the picture.
    QFile::remove(plans + QStringLiteral("/12.bmp"));
    // The same form showed a picture before, so the old one must be hidden and not left under the
    // new caption.
    view()->ObjIDClick(12);
    EXPECT_EQ(view()->MapForm->windowTitle(), QStringLiteral("План подъезда  Аптека"));
    EXPECT_FALSE(view()->MapForm->Image->isVisibleTo(view()->MapForm));
    EXPECT_TRUE(boxes->failures().isEmpty());
}

TEST_F(Register, PersonsListMarksTheArmerInOneStep)
{
    // The person marked at the start is 20, and object 13 has a marked person of its own. One
    // click must move the mark within object 12 and leave object 13 alone.
    object(12, QStringLiteral("Аптека"), QStringLiteral("пр. Мира"), 1, true,
           QDateTime(QDate(2026, 3, 5), QTime(8, 15, 30)));
    object(13, QStringLiteral("Банк"), QStringLiteral("ул. Лесная"));
    exec(QStringLiteral(
        "insert into Customer (ObjRef, CustomerID, Name1, Armed) values (12, 20, 'Иванов', 1), "
        "(12, 21, 'Котова', 0), (12, 22, 'Орлов', 0), (13, 30, 'Чужой', 1)"));
    start();
    open();
    view()->selectNode(nodeOf(12));
    view()->SpeedButton1->click();
    TListForm *list = view()->ListForm;
    EXPECT_EQ(shown, QStringList{QStringLiteral("ListForm")});
    EXPECT_EQ(list->windowTitle(), QStringLiteral("Список представителей по объекту \" Аптека \""));
    EXPECT_TRUE(list->ArmedLbl->isVisibleTo(list));
    EXPECT_EQ(list->TimeArmedLbl->text(), QStringLiteral("05.03.2026 08:15:30"));
    ASSERT_EQ(list->Grid->rowCount(), 3);
    // The argument is the row in the grid, not the person's number: row 1 is person 21.
    list->PersonClick(1);
    // Reads the marks from the database, so the test sees what was stored and not just what the
    // grid shows. It returns all marked persons, which would also reveal two marks on one object.
    const auto armed = [this](int obj) {
        db::Query q(
            env.station.vesk(),
            QStringLiteral("select CustomerID from Customer where ObjRef = :O and Armed = 1 order by 1"));
        q.setParam(QStringLiteral("O"), obj);
        q.open();
        QList<int> ids;
        for (; !q.eof(); q.next())
            ids << q.integer(QStringLiteral("CustomerID"));
        return ids;
    };
    EXPECT_EQ(armed(12), QList<int>{21});
    EXPECT_EQ(armed(13), QList<int>{30}); // another object's persons are untouched
    EXPECT_TRUE(list->Grid->item(0, 0)->text().isEmpty());
    EXPECT_FALSE(list->Grid->item(1, 0)->text().isEmpty());
    // A person of another object is never marked.
    TRegister reg(env.station.vesk());
    // Person 30 belongs to object 13, so the call reports failure. The check after it matters as
    // much: a refused change must not have cleared the mark of person 21 on the way.
    EXPECT_FALSE(reg.MarkArmer(12, 30));
    EXPECT_EQ(armed(12), QList<int>{21});
    // Not armed: no arming time.
    view()->selectNode(nodeOf(13));
    view()->SpeedButton1Click();
    // The list form is the same one that showed the arming time of object 12, so both labels have
    // to be hidden again.
    EXPECT_FALSE(list->ArmedLbl->isVisibleTo(list));
    EXPECT_FALSE(list->TimeArmedLbl->isVisibleTo(list));
}

TEST_F(Register, HostileAccountsMatchNothing)
{
    object(12, QStringLiteral("Аптека"), QStringLiteral("пр. Мира"));
    panel(12, QStringLiteral("3456"), QStringLiteral("Касса"));
    zone(12, QStringLiteral("3456"), QStringLiteral("E130"), QStringLiteral("Окно"));
    // TRegister needs just the database connection; no workstation is started in this test.
    TRegister reg(env.station.vesk());
    // These texts would change the meaning of a query if they were pasted into it, and "%" would
    // match everything as a pattern. As plain values they equal no account, so each call gives its
    // answer for "nothing found": an empty list, 0 and an empty name.
    for (const QString &bad : {QStringLiteral("' or 1=1 --"), QStringLiteral("3456' or '1'='1"),
                               QStringLiteral("%"), QStringLiteral("3456\\"), QStringLiteral("3456);")}) {
        SCOPED_TRACE(bad.toStdString());
        EXPECT_TRUE(reg.Zones(12, bad).empty());
        EXPECT_EQ(reg.ObjectOfAccount(bad), 0);
        EXPECT_EQ(reg.Card(12, bad, kNow.date()).panelName, QString());
    }
    // The same three calls with the real account do find the rows, so the empty answers above are
    // not caused by missing data.
    EXPECT_EQ(reg.Zones(12, QStringLiteral("3456")).size(), 1u);
    EXPECT_EQ(reg.ObjectOfAccount(QStringLiteral("3456")), 12);
    EXPECT_EQ(reg.Card(12, QStringLiteral("3456"), kNow.date()).panelName, QStringLiteral("Касса"));
}

// ---- failures ------------------------------------------------------------------------------------

TEST_F(Register, ListFailuresShowTheirBoxAndKeepTheView)
{
    object(1, QStringLiteral("Аптека"), QStringLiteral("пр. Мира"));
    start();
    // The two tables are read separately and each has its own message, so the text tells which
    // list could not be opened.
    struct Case {
        const char *table;
        const char *text;
    } cases[] = {{"CentralList", "Ошибка открытия списка централей. Повторите вызов списка объектов"},
                 {"ObjList", "Ошибка открытия списка объектов. Повторите вызов списка объектов"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.table);
        // A second register on the same connection asks for the failure value directly, while the
        // view below shows what the user gets from the same broken table.
        TRegister reg(env.station.vesk());
        const QString t = QString::fromLatin1(c.table);
        // Renaming makes the query fail for real, and the rows survive for the rebuild at the end
        // of the test.
        exec(QStringLiteral("alter table ") + t + QStringLiteral(" rename to Moved"));
        TRegister::BuildFailure failure = TRegister::BuildFailure::None;
        reg.BuildObjectTree(QString(), kNow.date(), &failure);
        EXPECT_NE(failure, TRegister::BuildFailure::None);
        // In the first pass the view is closed and the click opens it. In the second it is already
        // open, and another click would close it, so a sort is used to build the tree again.
        if (!view()->isOpen())
            view()->ListBtn->click();
        else
            view()->Sort09Click();
        // The name goes back within the same pass; otherwise the second case would run with both
        // tables gone and could show the wrong message.
        exec(QStringLiteral("alter table Moved rename to ") + t);
        EXPECT_TRUE(view()->isOpen());
        EXPECT_EQ(boxes->captions().last(), QStringLiteral("Открытие списка объектов"));
        EXPECT_EQ(boxes->texts().last(), QString::fromUtf8(c.text));
        EXPECT_EQ(boxes->boxes().last().icon, ui::Icon::Error);
    }
    // Built again once the tables are back.
    view()->Sort09Click();
    // The root and the one object. A failure leaves nothing behind that would stop the next build.
    EXPECT_EQ(view()->nodes().size(), 2u);
}

TEST_F(Register, OpeningAfterALostLinkEndsTheWorkstation)
{
    object(1, QStringLiteral("Аптека"), QStringLiteral("пр. Мира"));
    start();
    // The link was declared lost (its box was shown then): the view never opens, every timer stops.
    form()->Sheet_Timer->start();
    LinkFailed = true;
    view()->ListBtn->click();
    EXPECT_FALSE(view()->isOpen());
    // The link is checked before anything is read, so no nodes were built either.
    EXPECT_TRUE(view()->nodes().empty());
    EXPECT_FALSE(form()->Sheet_Timer->isActive());
    EXPECT_FALSE(ws_->dm->RefreshTimer->isActive());
}

TEST_F(Register, PlusKeyOpensTheView)
{
    object(1, QStringLiteral("Аптека"), QStringLiteral("пр. Мира"));
    start();
    // The key does the same as ListBtn, including the toggle: the second press at the end of the
    // test closes the view.
    form()->FormKeyPress(QStringLiteral("+"));
    EXPECT_TRUE(view()->isOpen());
    // The controls carry their names.
    for (const char *name : {"ListBtn", "FindBtn", "CardPanel", "ObjTree", "HostCtrlGrid", "WBoxOwner",
                             "MobilOwner", "HBoxOwner", "RemPhoneLbl", "Memo1", "OtherPanel", "HostControl"})
        EXPECT_NE(form()->findChild<QWidget *>(QString::fromLatin1(name)), nullptr) << name;
    EXPECT_NE(form()->findChild<QMenu *>(QStringLiteral("FindMenu")), nullptr);
    // "Поиск" pops the menu up under the button without waiting for it.
    form()->show();
    view()->FindBtn->click();
    EXPECT_TRUE(view()->FindMenu->isVisible());
    // The menu is closed before the next key, so that the view is toggled with no pop-up left
    // open.
    view()->FindMenu->hide();
    form()->FormKeyPress(QStringLiteral("+"));
    EXPECT_FALSE(view()->isOpen());
}

} // namespace
