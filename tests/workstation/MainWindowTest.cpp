// The main window's pages, status lines, settings and closing; the start dialog's modes; the
// creation's failures.
#include "WsFixture.h"

#include "common/EngineConfig.h"
#include "common/Operators.h"
#include "common/Password.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/sys/Registry.h"
#include "platform/sys/Wait.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "platform/ui/WaitWindow.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/KeepAlive.h"
#include "workstation/data/OperatorLogin.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/StartForm.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;
using wstest::InProcessWorkstation;
using wstest::WsEnv;

namespace
{

// Runs the workstation in process on the database of a test station, with message boxes, choices
// and log-ins answered from a script that also records what was shown. Most tests call start() and
// then drive the form's handlers and timer slots directly, so they need not wait for real ticks.
// The creation and start dialog tests build TWorkStDataModule or TStartForm themselves, because
// start() needs a creation that succeeds. Settings, globals, the fake clock and the session's
// aliases outlive a test, so whatever a test changes there has to be put back.
class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wstest::quietSettings(env);
        boxes->setAutoOk(true);
        ui::setSound(std::make_unique<ui::SilentSound>());
        // The data module's creation waits for a row in HandlerList; without this one start()
        // would end the program instead of giving a form. The tests of that wait delete it again.
        wstest::insertServerRow(env.station, sys::Clock::now());
        station::setPasswordIterations(1000); // quick hashes for a sanitizer build
        // Two access levels are needed: Иванов at level 1 may close the program, while the
        // settings are saved under Админ at level 3.
        station::addOperator(*env.station.vesk(), QStringLiteral("Иванов"), 1, QStringLiteral("pw1"));
        station::addOperator(*env.station.vesk(), QStringLiteral("Админ"), 3, QStringLiteral("adm"));
    }
    void TearDown() override
    {
        // The workstation goes first, while the sound, settings and globals it works with are
        // still in place. Left to the fixture's destructor, it would be destroyed after they had
        // been reset.
        ws_.reset();
        ui::setSound(nullptr);
        sys::Clock::clearFake();
        resetSettings();
        ResetGlobals();
    }
    // Has to run before form() or dm(), which dereference the empty optional otherwise. The last
    // argument decides whether the window is shown, and the show has effects of its own, such as
    // copying the archives.
    void start(bool show = true) { ws_.emplace(env.station, false, show); }
    TA_Form *form() { return ws_->form; }
    TWorkStDataModule *dm() { return ws_->dm; }
    QVariant sql(const QString &s, const QVariantMap &p = {}) { return env.station.vesk()->scalar(s, p); }
    void exec(const QString &s, const QVariantMap &p = {}) { env.station.vesk()->exec(s, p); }

    WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    // Declared after env and boxes, so that it is destroyed before them should TearDown not have
    // emptied it.
    std::optional<InProcessWorkstation> ws_;
};

} // namespace

TEST_F(MainWindow, PagesFollowTheirTagAndTheSetupString)
{
    start(false);
    // Design visibility, in Tag order.
    EXPECT_EQ(form()->visibleTabs().first(), QStringLiteral("Журнал регистрации"));
    // Sixteen pages match the codes A to P. In the cases below the hiding code is the showing one
    // minus 32: 'A' is 65 and '!' is 33, 'P' is 80 and '0' is 48.
    EXPECT_EQ(form()->visibleTabs().size(), 16);
    struct Case {
        const char *setS;
        const char *page;
        bool visible;
    } cases[] = {
        {"!", "RecSheet", false},    {"A", "RecSheet", true}, {"!B", "EventSheet", true},
        {"\"", "EventSheet", false}, {"P", "SetSheet", true}, {"0", "SetSheet", false},
        {"Z~1@", "SetSheet", false}, // codes naming no page are ignored; "0" above still holds
    };
    // The cases share one form and build on each other, so their order matters: "!B" hides the
    // first page and shows the second, which the next case then hides.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setS);
        form()->ApplyPageLayout(QString::fromLatin1(c.setS));
        StaticPage *p = form()->page(QString::fromLatin1(c.page));
        ASSERT_TRUE(p);
        EXPECT_EQ(form()->StaticControl->isTabVisible(p->tag - 1), c.visible);
        EXPECT_EQ(form()->StaticControl->tabText(p->tag - 1), p->caption) << "every page stays at Tag - 1";
    }
}

TEST_F(MainWindow, FaultListsShowTheirCountsOrHide)
{
    // Two rows have FaultAC, one has FaultDC and one has FaultLnk, which gives the 2, 1 and 1 in
    // the captions below. The third row has no fault and must not be counted in those.
    exec("insert into ObjList (ID, Name, FaultAC, FaultDC, FaultLnk) values (1, 'А', 1, 1, 0), "
         "(2, 'Б', 1, 0, 1), (3, 'В', 0, 0, 0)");
    start();
    form()->Sheet_TimerTimer();
    auto caption = [&](const char *page) {
        StaticPage *p = form()->page(QString::fromLatin1(page));
        // A hidden page keeps its tab index, so Tag - 1 is valid whether or not the tab can be
        // seen.
        return form()->StaticControl->isTabVisible(p->tag - 1) ? form()->StaticControl->tabText(p->tag - 1)
                                                               : QStringLiteral("hidden");
    };
    EXPECT_EQ(caption("EnabledSheet"), QStringLiteral("Отказ ОИП-2"));
    EXPECT_EQ(caption("DCSheet"), QStringLiteral("Отказ РИП-1"));
    EXPECT_EQ(caption("FaultPowerSheet"), QStringLiteral("Без охраны-1"));
    EXPECT_EQ(caption("LnkSheet"), QStringLiteral("Нет теста от ППК-1"));
    EXPECT_EQ(caption("GSMSheet"), QStringLiteral("hidden"));
    // A successful refresh leaves the timer running; a failed one stops it, as the next test
    // shows.
    EXPECT_TRUE(form()->Sheet_Timer->isActive());
    // With no FaultAC left the count falls to zero, and the tab goes away instead of showing "-0".
    exec("update ObjList set FaultAC = 0");
    form()->Sheet_TimerTimer();
    EXPECT_EQ(caption("EnabledSheet"), QStringLiteral("hidden"));
}

TEST_F(MainWindow, AFailingFaultListLosesTheLinkWithItsCode)
{
    start();
    // Renaming the table makes the count queries fail as a lost server would, while the rest of
    // the database still answers.
    exec("alter table ObjList rename to ObjListGone");
    form()->Sheet_TimerTimer();
    ASSERT_FALSE(boxes->boxes().isEmpty());
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("АРМ диспетчера"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Нет связи с сервером извещений! (801)"));
    EXPECT_TRUE(LinkFailed);
    EXPECT_TRUE(form()->closed());
    // A timer still running would query the lost link again and could bring up the same box at the
    // next tick.
    EXPECT_FALSE(form()->Sheet_Timer->isActive());
    exec("alter table ObjListGone rename to ObjList");
}

TEST_F(MainWindow, ClockLineAndKeyboardIndicator)
{
    start();
    // A fixed time makes both panels predictable: the hour is padded to 09, and 1 March 2026 falls
    // on a Sunday.
    sys::Clock::setFake(QDateTime(QDate(2026, 3, 1), QTime(9, 5, 7)));
    form()->AstrTimerTimer();
    EXPECT_EQ(form()->FolderBar->panelText(0), QStringLiteral("09:05:07"));
    EXPECT_EQ(form()->FolderBar->panelText(2), QStringLiteral("1 марта 2026 г., воскресенье"));
    const QStringList names = form()->KeyboardLayouts->layouts();
    const struct {
        const char *lang;
        const char *text;
    } langs[] = {{"ru", "Русский"}, {"en", "Англ."}, {"uk", "Украин."}};
    for (const auto &l : langs) {
        const int i = names.indexOf(QString::fromLatin1(l.lang));
        // The installed layouts depend on the machine, so a language that is absent is passed
        // over. With none of the three installed, this part checks nothing.
        if (i < 0)
            continue;
        form()->KeyboardLayouts->activate(i);
        form()->AstrTimerTimer();
        EXPECT_EQ(form()->ArmedStatusBar->panelText(2), QString::fromUtf8(l.text));
    }
}

TEST_F(MainWindow, ColourMenuKeepsTheChosenColoursForThisRun)
{
    start();
    QColor offered;
    QColor answer(0x12, 0x34, 0x56);
    // Stands in for the colour dialog, which would block the test. It captures answer by
    // reference, so assigning to answer later changes what the next menu item gets.
    form()->chooseColor = [&](const QColor &c) {
        offered = c;
        return answer;
    };
    const auto item = [&](const QString &text) {
        for (QAction *a : form()->ColorMenu->actions())
            if (a->text() == text)
                return a;
        // The cast gives both returns the same type, which a lambda without a declared return type
        // requires.
        return static_cast<QAction *>(nullptr);
    };
    ASSERT_TRUE(item(QStringLiteral("Тревога")));
    item(QStringLiteral("Тревога"))->trigger();
    EXPECT_EQ(offered, Settings{}.AlarmColor) << "the dialog opens on the colour in use";
    EXPECT_EQ(settings().AlarmColor, answer);
    item(QStringLiteral("Пожар"))->trigger();
    EXPECT_EQ(settings().FireColor, answer);
    // An invalid QColor is what a cancelled Qt colour dialog returns; TroubleColor must then keep
    // its default, not become invalid.
    answer = QColor(); // the dialog cancelled
    item(QStringLiteral("Заявка"))->trigger();
    EXPECT_EQ(settings().TroubleColor, Settings{}.TroubleColor);
    // The next sound tick colours the status bar with the chosen alarm colour.
    exec("insert into ObjCombo (ObjRef, TypeEvent, NewAlarm) values (1, 1, 1)");
    // The tick is called by hand, after the row with NewAlarm = 1 is in place, since that row is
    // what makes the bar take the alarm colour.
    dm()->SoundTimerAfterBlink();
    EXPECT_EQ(form()->FolderBar->palette().color(QPalette::Window), QColor(0x12, 0x34, 0x56));
}

TEST_F(MainWindow, AMinimizedWindowComesBackWhileObjectsArePending)
{
    start();
    form()->show();
    // The pass without rows comes first: it proves that the window can stay minimized at all, so
    // the second pass shows the effect of the pending row.
    for (const bool pending : {false, true}) {
        SCOPED_TRACE(pending ? "pending rows" : "no pending rows");
        if (pending) {
            exec("insert into ObjCombo (ObjRef, TypeEvent, NewAlarm) values (1, 1, 1)");
            // A row in the table is not enough; the module has to have polled it before the window
            // is minimized.
            dm()->RefreshTimerTimer(); // the poll sees the row
        }
        form()->showMinimized();
        // Minimizing and coming back both go through the event loop, so events must be handled
        // before the state is read.
        sys::processEventsFor(50);
        EXPECT_EQ(form()->isMinimized(), !pending);
        form()->showNormal();
    }
}

TEST_F(MainWindow, PageChangeFiltersTheEventsOfTheObject)
{
    start();
    // Puts object 9 in the pending list; as the current row of ObjComboTbl it decides whose events
    // the pages show.
    exec("insert into ObjCombo (Prior, ObjRef, TypeEvent) values (1, 9, 67)");
    exec("insert into Re (ObjRef, TypeEventRef, Account) values (9, 1, '0009'), (9, 2, '0009'), (9, 512, "
         "'0009'), "
         "(9, 1, '0009')");
    dm()->ObjComboTbl.refresh();
    dm()->ObjComboTbl.first();
    const struct {
        const char *page;
        const char *count;
    } cases[] = {{"PolSheet", "2"}, {"EventSheet", "1"}, {"TroubleSheet", "1"}, {"AllSheet", "4"}};
    // All four events belong to one object. AllSheet shows the four, and the other pages split
    // them by type into 2, 1 and 1.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.page);
        form()->setCurrentPage(QString::fromLatin1(c.page));
        // Called directly so that the filter and the count are brought up to date before RecCount
        // is read.
        form()->StaticControlChange();
        EXPECT_EQ(form()->RecCount->text(), QString::fromLatin1(c.count));
    }
    // The panel's phones follow the current unhandled event.
    exec("insert into CentralList (ObjRef, Account, Phone, PhoneM, PhoneM1) values (9, '0009', '2-22-33', "
         "NULL, "
         "'+70001')");
    // Emptied first, so the text checked below must come from the move to another row and not from
    // an earlier one.
    form()->PhonesLbl->clear();
    dm()->RETbl.first();
    dm()->RETbl.next();
    // The NULL PhoneM is left out without a second space: "2-22-33" and "+70001" are joined by a
    // single one.
    EXPECT_EQ(form()->PhonesLbl->text(), QStringLiteral("2-22-33 +70001"));
    // No CentralList row has the account NONE, so the lookup finds nothing and the label must not
    // be cleared.
    exec("update Re set Account = 'NONE'");
    dm()->RETbl.refresh();
    dm()->RETbl.first();
    EXPECT_EQ(form()->PhonesLbl->text(), QStringLiteral("2-22-33 +70001"))
        << "an unknown panel keeps the text";
    form()->SelectBox->setCurrentIndex(3);
    EXPECT_EQ(form()->SelType, 3);
}

TEST_F(MainWindow, CloseNeedsTheQuestionAndALogIn)
{
    start();
    // No: stays.
    boxes->press(ui::Button::No);
    // FormCloseQuery returns whether the window may close. After No it must not ask for a log-in;
    // none is scripted here.
    EXPECT_FALSE(form()->FormCloseQuery());
    // Yes, then a cancelled log-in: stays.
    boxes->press(ui::Button::Yes).cancelLogin();
    EXPECT_FALSE(form()->FormCloseQuery());
    // Yes, a wrong password (told, asked again), then the right one.
    boxes->clear();
    // Answers are used in the order they are queued: the question, the refused log-in, then the
    // second attempt. A wrong password asks again within the same FormCloseQuery call, so Yes is
    // needed once.
    boxes->press(ui::Button::Yes)
        .logIn(QStringLiteral("Иванов"), QStringLiteral("bad"))
        .logIn(QStringLiteral("Иванов"), QStringLiteral("pw1"));
    EXPECT_TRUE(form()->FormCloseQuery());
    EXPECT_EQ(CurrentOperator, QStringLiteral("Иванов"));
    EXPECT_TRUE(boxes->texts().contains(QStringLiteral("Ошибка ввода пароля")));
    // Exactly one row: the three refusals before it, by No, by cancel and by the wrong password,
    // must not be recorded as a closing.
    EXPECT_EQ(sql("select count(*) from UserLogin where Make = 'Закрытие приложения АРМ'").toInt(), 1);
    // Local mode leaves the pending rows alone; network mode releases this workstation's.
    exec("insert into ObjCombo (ObjRef, WS) values (1, 'DSP1'), (2, 'DSP9')");
    // StartMode 1 is the network mode. DSP1 is this workstation's name here, so its row goes,
    // while the row of DSP9 belongs to another workstation and has to stay.
    StartMode = 1;
    boxes->press(ui::Button::Yes).logIn(QStringLiteral("Иванов"), QStringLiteral("pw1"));
    EXPECT_TRUE(form()->FormCloseQuery());
    EXPECT_EQ(sql("select count(*) from ObjCombo where WS = 'DSP1'").toInt(), 0);
    EXPECT_EQ(sql("select count(*) from ObjCombo where WS = 'DSP9'").toInt(), 1);
    EXPECT_TRUE(boxes->failures().isEmpty()) << boxes->failures().join('\n').toStdString();
}

TEST_F(MainWindow, AClearTextPasswordLeftByAnOldStationNeverLogsIn)
{
    start();
    // The Password column holds the bare text instead of a hash. The log-in must refuse it even
    // though the typed password is equal to it character for character.
    exec("insert into VeskUsers (UserName, Password, AccLevel) values ('Старый', 'old', 4)");
    // The cancel is needed because a refused password asks again; it ends the log-in and so the
    // attempt to close.
    boxes->press(ui::Button::Yes).logIn(QStringLiteral("Старый"), QStringLiteral("old")).cancelLogin();
    EXPECT_FALSE(form()->FormCloseQuery());
    EXPECT_TRUE(boxes->texts().contains(QStringLiteral("Ошибка ввода пароля")));
    EXPECT_NE(CurrentOperator, QStringLiteral("Старый"));
}

TEST_F(MainWindow, SettingsAreSavedOnlyAfterAnAdministratorLogIn)
{
    start();
    // Changes the edit field alone. Until a log-in is accepted, the setting stays at 200.
    form()->TestARM->setValue(1500);
    boxes->logIn(QStringLiteral("Админ"), QStringLiteral("bad")).cancelLogin();
    form()->SaveTimeSetClick();
    EXPECT_TRUE(boxes->texts().contains(QStringLiteral("Ошибка пароля. Возможен только просмотр настроек.")));
    EXPECT_EQ(settings().time.TestARM, 200);
    // The field still holds 1500 after the refusal, so a second click with the right password
    // saves it without typing it again.
    boxes->logIn(QStringLiteral("Админ"), QStringLiteral("adm"));
    form()->SaveTimeSetClick();
    EXPECT_EQ(settings().time.TestARM, 1500);
    // Saving also reaches the running keep-alive timer, so the new interval applies without a
    // restart.
    EXPECT_EQ(form()->KeepAlive->TimerTestARM->interval(), 1500);
    // Reads the registry file through an object of its own, which shows that the value was written
    // there and not just kept in memory.
    sys::Registry reg(env.registryFile());
    reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\TimeSettings"), false);
    EXPECT_EQ(reg.readString(QStringLiteral("TestARM")), QStringLiteral("1500"));
}

TEST_F(MainWindow, ArchivesMissingHereAreCopiedWholeUnderTheirOwnName)
{
    const QString server = env.station.root() + QStringLiteral("/logs");
    QDir().mkpath(server);
    // Returns void because ASSERT_TRUE needs that; a failed open is reported and leaves the
    // lambda, not the test.
    auto write = [](const QString &path, const QByteArray &data) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    // The names that are copied have an upper-case C or E and fourteen digits, here 15 12 2026 13
    // 47 22, with an optional suffix such as _2. The size of 10000 bytes lets the check below tell
    // a whole copy from a cut one.
    write(server + QStringLiteral("/C15122026134722.jq"), QByteArray(10000, 'c'));
    write(server + QStringLiteral("/E01012026000000.jq"), QByteArray(5000, 'e'));
    write(server + QStringLiteral("/evil.jq"), "x");
    write(server + QStringLiteral("/C1.jqd"), "old");
    // A further archive of the same time counts; a link, a folder or a lower-case name does not.
    write(server + QStringLiteral("/E01012026000000_2.jq"), QByteArray(700, 'e'));
    write(server + QStringLiteral("/outside"), "secret");
    // The target exists and can be read, so this name is passed over because it is a link, not
    // because opening it fails.
    ASSERT_TRUE(
        QFile::link(server + QStringLiteral("/outside"), server + QStringLiteral("/C02012026000000.jq")));
    QDir().mkpath(server + QStringLiteral("/C03012026000000.jq"));
    write(server + QStringLiteral("/c04012026000000.jq"), "lower");
    const QString local = env.station.root() + QStringLiteral("/ws-logs");
    QDir().mkpath(local);
    // Four bytes against the server's 5000 under the same name: the size tells afterwards which of
    // the two was kept.
    write(local + QStringLiteral("/E01012026000000.jq"), "mine");
    start(); // the show copies
    EXPECT_EQ(QFileInfo(local + QStringLiteral("/C15122026134722.jq")).size(), 10000);
    EXPECT_EQ(QFileInfo(local + QStringLiteral("/E01012026000000.jq")).size(), 4) << "never overwritten";
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/evil.jq")));
    EXPECT_FALSE(QFileInfo::exists(local + QStringLiteral("/C1.jqd")));
    EXPECT_EQ(QFileInfo(local + QStringLiteral("/E01012026000000_2.jq")).size(), 700);
    for (const char *refused : {"/C02012026000000.jq", "/C03012026000000.jq", "/c04012026000000.jq"})
        EXPECT_FALSE(QFileInfo::exists(local + QLatin1String(refused))) << refused;
    // No *.part file may stay behind next to the archives once the copying is over.
    EXPECT_TRUE(QDir(local).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());
    EXPECT_EQ(QDir::currentPath(), QDir(local).absolutePath()) << "the sounds are found in the logs folder";
    // The first run left all acceptable archives in the local folder, so there is nothing missing
    // for this one.
    EXPECT_TRUE(form()->CopyArchives().isEmpty()) << "a second start copies nothing";
    // Each "*.jq" that is no archive is told in the error log.
    for (const char *skipped : {"evil.jq", "c04012026000000.jq"})
        EXPECT_GE(
            sql("select count(*) from ErrorLogWS where Mes like :P",
                {{QStringLiteral("P"), QStringLiteral("%") + QLatin1String(skipped) + QStringLiteral("%")}})
                .toInt(),
            1)
            << skipped;
}

TEST_F(MainWindow, QuitFromAnotherProgramClosesWithoutTheQuestion)
{
    start();
    // Unlike FormCloseQuery, this path asks nothing: no answer is scripted, and even a single box
    // would fail the test.
    form()->closeWithoutQuestion();
    EXPECT_TRUE(form()->closed());
    EXPECT_TRUE(boxes->boxes().isEmpty());
}

// ---- Creation failures --------------------------------------------------------------------

TEST_F(MainWindow, ATableThatCannotBeOpenedEndsTheStartWithItsName)
{
    exec("drop table Messages");
    // The start dialog normally sets this alias; a module created directly needs it beforehand.
    // The false keeps it to the session, without writing it to the engine's configuration.
    db::Session::instance().addAlias(QStringLiteral("WorkStDB"), env.station.veskFolder(), false);
    TWorkStDataModule dm;
    // Written out instead of EXPECT_THROW because the exit code carried by ProgramEnd is checked
    // too.
    try {
        dm.WorkStDataModuleCreate();
        FAIL() << "the start went on";
    } catch (const ProgramEnd &e) {
        EXPECT_EQ(e.code, 1);
    }
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Фатальная ошибка"));
    EXPECT_TRUE(boxes->boxes()[0].text.startsWith(QStringLiteral("Messages.db ")))
        << boxes->boxes()[0].text.toStdString();
}

TEST_F(MainWindow, TheWaitForTheServersRowIsBounded)
{
    // With no server row the creation has to give up by itself after settings().serverRowWaitMs,
    // with one box that names the server and then ProgramEnd.
    exec("delete from HandlerList");
    db::Session::instance().addAlias(QStringLiteral("WorkStDB"), env.station.veskFolder(), false);
    TWorkStDataModule dm;
    EXPECT_THROW(dm.WorkStDataModuleCreate(), ProgramEnd);
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Завершение работы"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Приложение \"Сервер извещений\" не выполняется."));
}

// The start's wait windows come from the wait service the module is given: the tables open under
// one, the wait for the server's row shows one with "Отказ", which ends the wait at once.
TEST_F(MainWindow, TheServersRowWaitEndsWithItsCancelButton)
{
    exec("delete from HandlerList");
    settings().serverRowWaitMs = 120000; // far longer than the start takes up to the click
    db::Session::instance().addAlias(QStringLiteral("WorkStDB"), env.station.veskFolder(), false);
    ui::WaitWindows waits;
    TWorkStDataModule dm(&waits);
    QStringList shown; // the wait windows seen while the wait runs
    QTimer click;
    click.setInterval(20);
    // The creation below blocks this function, but its wait handles events, so the timer still
    // ticks and can press the button from inside that call.
    QObject::connect(&click, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *window = qobject_cast<ui::WaitWindow *>(w);
            if (!window || !window->isVisible())
                continue;
            shown << window->objectName();
            // A window without this button is just noted, and the timer ticks on until one that
            // has it turns up.
            if (auto *cancel = window->findChild<QPushButton *>(QStringLiteral("SplashCancel"))) {
                // Stopped before the click, so that no later tick presses a button of a wait that
                // is already ending.
                click.stop();
                cancel->click();
            }
        }
    });
    click.start();
    QElapsedTimer took;
    took.start();
    EXPECT_THROW(dm.WorkStDataModuleCreate(), ProgramEnd);
    EXPECT_LT(took.elapsed(), 120000) << "the wait ran to its end";
    // The same window is noted again at each 20 ms tick for as long as it is visible, so the
    // repeats go first.
    shown.removeDuplicates();
    shown.removeAll(QStringLiteral("OpenSplash")); // the tables' window, when their opening lets events in
    EXPECT_EQ(shown, QStringList{QStringLiteral("ServerWaitSplash")});
    EXPECT_EQ(waits.lastText(), QStringLiteral("Ожидание сервера извещений. Подождите, пожалуйста..."));
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Приложение \"Сервер извещений\" не выполняется."));
    // Visibility is not asked here: a window that was hidden but not destroyed counts as left over
    // too.
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<ui::WaitWindow *>(w), nullptr) << "a wait window outlived the start";
}

TEST_F(MainWindow, APendingRowHeldByTheServerDoesNotEndTheStart)
{
    // The object's state is 2 while its pending row still says 0. The start brings the row in
    // line, and the 2 read at the end shows that this worked although the row was being edited.
    exec("insert into ObjList (ID, ArmState) values (4, 2)");
    exec("insert into ObjCombo (ObjRef, ArmState) values (4, 0)");
    db::Table held(env.station.vesk(), QStringLiteral("ObjCombo"));
    held.open();
    held.first();
    held.edit(); // the server holds the row
    start();
    EXPECT_FALSE(form()->closed());
    EXPECT_EQ(sql("select ArmState from ObjCombo where ObjRef = 4").toInt(), 2);
    // Drops the edit without posting it, so the held copy of the row does not overwrite the new
    // state.
    held.cancel();
}

// ---- Start dialog ------------------------------------------------------------------------

TEST_F(MainWindow, LocalModeFindsTheSharedFolder)
{
    auto &s = db::Session::instance();
    const QString vesk = env.station.veskFolder();
    struct Case {
        const char *what;
        QString netDir;
        bool trafic;
        QString expected; // empty: the start ends
    } cases[] = {
        {"network folder as a network root", QStringLiteral("//10.0.0.5") + env.station.root() + "/", false,
         vesk},
        {"network folder as a local folder", env.station.root() + "/", false, vesk},
        {"no network folder: the server's alias", QString(), true, vesk},
        {"neither", QString(), false, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        boxes->clear();
        // Aliases live in the session shared by the whole process. One left by the case before
        // would let this case pass without any search.
        s.reinitialise();
        s.deleteAlias(QStringLiteral("WorkStDB"));
        s.deleteAlias(QStringLiteral("WorkStDB"));
        s.deleteAlias(QStringLiteral("TraficDB"));
        SetBdeConfigValue(NetDirConfigPath(), c.netDir);
        if (c.trafic)
            s.addAlias(QStringLiteral("TraficDB"), vesk, true);
        TStartForm start;
        // Item 0 is the local mode and item 1 the network mode.
        start.setItemIndex(0);
        const int r = start.StartBtnClick();
        if (c.expected.isEmpty()) {
            EXPECT_EQ(r, TStartForm::EndProgram);
            ASSERT_EQ(boxes->boxes().size(), 1);
            EXPECT_EQ(boxes->boxes()[0].text,
                      QStringLiteral("Приложение \"Сервер извещений\" не выполняется."));
            // A start that cannot find the server is a failure, not a cancel.
            EXPECT_EQ(start.failure(), boxes->boxes()[0].text);
            continue;
        }
        EXPECT_EQ(r, TStartForm::GoOn);
        // Both sides go through QDir, so a trailing slash or another spelling of the same folder
        // makes no difference.
        EXPECT_EQ(QDir(s.aliasPath(QStringLiteral("WorkStDB")).value_or(QString())).absolutePath(),
                  QDir(c.expected).absolutePath());
        EXPECT_EQ(ModeText, QStringLiteral("(локальный)"));
        EXPECT_TRUE(boxes->boxes().isEmpty());
        EXPECT_TRUE(start.failure().isEmpty());
    }
    s.deleteAlias(QStringLiteral("TraficDB"));
    s.deleteAlias(QStringLiteral("WorkStDB"));
}

TEST_F(MainWindow, AnAliasThatCannotBeKeptIsReportedAndTheStartGoesOn)
{
    auto &s = db::Session::instance();
    const QString vesk = env.station.veskFolder();
    // An engine configuration that reads but cannot be written, even for the superuser: its
    // replacement is written under the file's name and ".XXXXXX", longer than a file name may be.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 249 characters and the 7 of ".XXXXXX" make 256, one more than the 255 a file name may
    // usually have, while the name itself still fits.
    const QString config = dir.filePath(QString(249, QLatin1Char('e')));
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Aliases]\nTraficDB=" + vesk.toUtf8() + "\n");
    }
    s.setConfigFile(config);
    // A destructor cleans up even when an ASSERT leaves the test early. Declared after dir, it
    // runs before the folder is removed, so the session is not left pointing at a deleted file.
    struct Restore {
        ~Restore()
        {
            db::Session::instance().deleteAlias(QStringLiteral("WorkStDB"));
            db::Session::instance().deleteAlias(QStringLiteral("LocalWork"));
            db::Session::instance().setConfigFile(QString());
        }
    } restore;
    s.deleteAlias(QStringLiteral("WorkStDB"));
    // Proves that the configuration is read; the start below finds the server's folder through
    // this very alias.
    ASSERT_EQ(s.aliasPath(QStringLiteral("TraficDB")), vesk);
    // Proves that saving does fail here. If it worked, the start would have nothing to report and
    // the checks below would fail for a misleading reason.
    EXPECT_THROW(s.addAlias(QStringLiteral("Probe"), vesk, true), db::DbError);

    TStartForm start;
    start.setItemIndex(0);
    EXPECT_EQ(start.StartBtnClick(), TStartForm::GoOn);
    // Told at once, and kept in the error log; the run uses the folder all the same.
    ASSERT_EQ(boxes->boxes().size(), 1) << boxes->texts().join("; ").toStdString();
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Запуск приложения"));
    EXPECT_TRUE(boxes->boxes()[0].text.startsWith(QStringLiteral("Псевдоним WorkStDB (") + vesk +
                                                  QStringLiteral(") не сохранён: ")))
        << boxes->boxes()[0].text.toStdString();
    EXPECT_EQ(
        sql("select count(*) from ErrorLogWS where Mes like '%Псевдоним WorkStDB%не сохранён%'").toInt(), 1);
    // The alias failed to reach the file but holds in the session, which is enough to open the
    // database through it and find the server's row.
    EXPECT_EQ(s.aliasPath(QStringLiteral("WorkStDB")), vesk);
    auto opened = db::Database::openAlias(QStringLiteral("WorkStDB"));
    EXPECT_GE(opened->scalar(QStringLiteral("select count(*) from HandlerList")).toInt(), 1);
}

TEST_F(MainWindow, TheStartDialogIsAnsweredLikeTheServers)
{
    auto &s = db::Session::instance();
    // A valid network folder lets the local mode succeed, so the results below depend on the
    // scripted answer alone.
    SetBdeConfigValue(NetDirConfigPath(), env.station.root() + "/");
    struct Case {
        const char *what;
        std::function<void(ui::ScriptedAnswerer &)> answer;
        int result;
    } cases[] = {
        {"choose Локальный режим",
         [](ui::ScriptedAnswerer &a) { a.choose(QStringLiteral("Локальный режим")); }, TStartForm::GoOn},
        {"letter case ignored", [](ui::ScriptedAnswerer &a) { a.choose(QStringLiteral("локальный РЕЖИМ")); },
         TStartForm::GoOn},
        {"cancel-choice", [](ui::ScriptedAnswerer &a) { a.cancelChoice(); }, TStartForm::EndProgram},
        {"an item the dialog does not offer", [](ui::ScriptedAnswerer &a) { a.choose(QStringLiteral("0")); },
         TStartForm::EndProgram},
        {"no choice in the script", [](ui::ScriptedAnswerer &) {}, TStartForm::EndProgram},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        boxes->clear();
        s.reinitialise();
        s.deleteAlias(QStringLiteral("WorkStDB"));
        // Queued after clear(), which would drop it, and before runStart(), which asks for it.
        c.answer(*boxes);
        TStartForm start;
        EXPECT_EQ(start.runStart(), c.result);
        EXPECT_FALSE(start.isVisible()) << "a scripted start shows no window";
        // The choice is recorded even when the script has no answer for it, so its caption and
        // items can be checked in the failing cases as well.
        ASSERT_FALSE(boxes->boxes().isEmpty());
        EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Запуск \"АРМ диспетчера Orvel\""));
        EXPECT_EQ(boxes->boxes()[0].names,
                  QStringList({QStringLiteral("Локальный режим"), QStringLiteral("Сетевой режим")}));
        // A start that was cancelled or not understood must not leave an alias behind.
        EXPECT_EQ(s.aliasExists(QStringLiteral("WorkStDB")), c.result == TStartForm::GoOn);
    }
    s.deleteAlias(QStringLiteral("WorkStDB"));
}

TEST_F(MainWindow, NetworkCleanUpLeavesTheEnginesLockFilesAndFindsNoServer)
{
    settings().prefix = QStringLiteral("TS");
    // One try with 5 ms for a reply keeps a search that is bound to fail short.
    settings().discoveryReplyMs = 5;
    settings().discoveryTries = 1;
    sys::Registry reg(env.registryFile());
    reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Servers"), true);
    // The names are registered under the prefix set above and lead to this machine, where no
    // server answers. The search therefore goes through them all, and the label ends with the
    // last, TS06.
    for (const char *h : {"TS00", "TS01", "TS02", "TS03", "TS04", "TS05", "TS06"})
        reg.writeString(QString::fromLatin1(h), QStringLiteral("127.0.0.1"));
    const QString vesk = env.station.veskFolder();
    // Opening for writing creates an empty file, and the temporary closes it at once: a lock file
    // that is nobody's and that the clean-up must delete.
    QFile(vesk + QStringLiteral("/PARADOX.lck")).open(QIODevice::WriteOnly);
    db::Table live(env.station.vesk(), QStringLiteral("ObjCombo")); // the engine's lock file is in use
    // The table stays open during the whole start, so the engine's own lock file is in use while
    // the clean-up runs.
    live.open();
    // Without this check the test could not tell a lock file that was deleted from one that had
    // never been there.
    ASSERT_TRUE(QFileInfo::exists(vesk + QStringLiteral("/VeskDB.db-lock")));
    TStartForm start;
    start.setItemIndex(1);
    EXPECT_EQ(start.StartBtnClick(), TStartForm::EndProgram);
    EXPECT_FALSE(QFileInfo::exists(vesk + QStringLiteral("/PARADOX.lck")));
    EXPECT_TRUE(QFileInfo::exists(vesk + QStringLiteral("/VeskDB.db-lock")));
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Поиск сервера"));
    EXPECT_TRUE(boxes->boxes()[0].text.contains(QStringLiteral("Нет сервера извещений!")));
    EXPECT_TRUE(start.NetNameLbl->text().endsWith(QStringLiteral("TS06")));
}
