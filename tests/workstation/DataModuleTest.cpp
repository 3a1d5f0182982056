// The data module and the main window in this process, on a real station folder: creation, the
// poll, the server supervision, sound and colour, closing.
#include "WsFixture.h"

#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "platform/sys/Wait.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Selection.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/ObjGrid.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;
using wstest::InProcessWorkstation;
using wstest::WsEnv;

namespace
{

// Drives the data module and main window by calling their timer handlers by hand, then checks
// database rows, message boxes, sounds and widgets. SetUp stretches the timer intervals, replaces
// the sound and inserts the server's HandlerList row; a test then starts the workstation, changes
// tables as the server would and calls a handler. In HandlerList, Handler 0 is the server's row
// and Handler 1 the workstation's. A heartbeat that has not moved closes the form, so beat() has
// to precede a supervision tick that is meant to pass.
class Workstation : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetSettings();
        // The handlers are called by the tests; the timers must not run on their own meanwhile.
        Settings &s = settings();
        // 3600000 ms is one hour, far longer than a test runs. A test that wants real ticks
        // shortens single intervals before start().
        s.refreshMs = s.spMs = s.soundMs = s.sheetMs = s.astrMs = s.waitAckSIMs = 3600000;
        s.serverRowWaitMs = 300;
        s.localPort = env.wsPort;
        s.servicePort = env.servicePort;
        boxes->setAutoOk(true);
        auto silent = std::make_unique<ui::SilentSound>();
        // The raw pointer is kept because ownership moves to ui::setSound() in the next step. It
        // may be used only until TearDown replaces the sound.
        sound = silent.get();
        ui::setSound(std::move(silent));
        wstest::insertServerRow(env.station, sys::Clock::now());
    }
    void TearDown() override
    {
        // The workstation goes first: its shutdown still writes the stop row, and it ran with the
        // sound, settings and globals that are put back only afterwards.
        ws_.reset();
        ui::setSound(nullptr);
        resetSettings();
        ResetGlobals();
    }
    void start(bool compact = false, bool show = true) { ws_.emplace(env.station, compact, show); }
    TWorkStDataModule *dm() { return ws_->dm; }
    TA_Form *form() { return ws_->form; }
    QVariant sql(const QString &s, const QVariantMap &p = {}) { return env.station.vesk()->scalar(s, p); }
    void exec(const QString &s, const QVariantMap &p = {}) { env.station.vesk()->exec(s, p); }
    // The update matches nothing until the row Handler 1 exists, so start() has to come first. The
    // default, type 1 with object 0, makes the poll look at the pending rows; the arming tests
    // pass 4 or 8 with an object number.
    void notify(int typeEvent = 1, int objRef = 0)
    {
        exec(
            QStringLiteral("update HandlerList set Event = 1, TypeEvent = :T, ObjRef = :O where Handler = 1"),
            {{QStringLiteral("T"), typeEvent}, {QStringLiteral("O"), objRef}});
    }
    // typeEvent is a bit mask: 1 sets NewAlarm, 2 NewFire and 64 NewTrouble, so 67 (1 + 2 + 64)
    // sets all three. newAlarm = false keeps the type but clears the alarm flag. An empty wsName
    // is stored as NULL, a row assigned to no workstation.
    void pending(int objRef, int prior, int typeEvent, const QString &wsName = QString(),
                 bool newAlarm = true)
    {
        // An object already in ObjList keeps its name and account, so a test may insert its own
        // object first and then call pending() for the same number.
        exec(QStringLiteral(
                 "insert or ignore into ObjList (ID, Name, Adres) values (:O, :N, 'ул. Садовая, 1')"),
             {{QStringLiteral("O"), objRef}, {QStringLiteral("N"), QStringLiteral("Объект %1").arg(objRef)}});
        exec(QStringLiteral(
                 "insert into ObjCombo (Prior, ObjRef, TypeEvent, NewAlarm, NewFire, NewTrouble, WS) "
                 "values (:P, :O, :T, :A, :F, :R, :W)"),
             {{QStringLiteral("P"), prior},
              {QStringLiteral("O"), objRef},
              {QStringLiteral("T"), typeEvent},
              {QStringLiteral("A"), newAlarm && (typeEvent & 1) ? 1 : 0},
              {QStringLiteral("F"), typeEvent & 2 ? 1 : 0},
              {QStringLiteral("R"), typeEvent & 64 ? 1 : 0},
              {QStringLiteral("W"), wsName.isEmpty() ? QVariant() : QVariant(wsName)}});
    }
    // The server's heartbeat moves on by one second.
    void beat()
    {
        // The first call takes the current time plus one second, later calls add one second to the
        // last value. The heartbeat thus changes with each call, even when two calls fall within
        // the same instant.
        alive_ = alive_.isValid() ? alive_.addSecs(1) : sys::Clock::now().addSecs(1);
        exec(QStringLiteral("update HandlerList set ALive = :A where Handler = 0"),
             {{QStringLiteral("A"), db::isoDateTime(alive_)}});
    }
    QDateTime alive_;
    QStringList gridObjects()
    {
        QStringList r;
        auto *m = form()->ObjGrid->gridModel();
        for (int i = 0; i < m->rowCount(); ++i)
            r << QString::number(m->row(i).objRef);
        return r;
    }

    // Declared before ws_ and therefore destroyed after it: members go in reverse order, and the
    // workstation must not outlive its station.
    WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    ui::SilentSound *sound = nullptr;
    // Empty until start(), so dm() and form() may be called only after it.
    std::optional<InProcessWorkstation> ws_;
};

} // namespace

// Starts twice on one station folder. The first start has to create the settings key and the rows;
// the second takes over the Handler 1 row but adds a new row to StationWS1.
TEST_F(Workstation, FirstStartWritesTheDefaultsAndTheRowsLaterStartsReuseThem)
{
    start();
    {
        sys::Registry reg(env.registryFile());
        ASSERT_TRUE(reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\TimeSettings"), false));
        EXPECT_EQ(reg.readString(QStringLiteral("TestARM")), QStringLiteral("200"));
        EXPECT_EQ(reg.readString(QStringLiteral("LevelTO")), QStringLiteral("2"));
        EXPECT_EQ(reg.readString(QStringLiteral("DispAck")), QStringLiteral("10"));
    }
    EXPECT_TRUE(ApplName.endsWith(QStringLiteral("_DSP1")));
    EXPECT_EQ(sql("select count(*) from HandlerList where Handler = 1 and WorkStation = 'DSP1'").toInt(), 1);
    EXPECT_EQ(sql("select ARMWork from HandlerList where Handler = 1").toInt(), 1);
    EXPECT_EQ(sql("select LogsDir from HandlerList where Handler = 1").toString(), LogsPath);
    EXPECT_EQ(sql("select count(*) from StationWS1 where DateTimeOn is not null").toInt(), 1);
    EXPECT_TRUE(form()->windowTitle().endsWith(QStringLiteral("(локальный)")));
    EXPECT_EQ(form()->FolderBar->panelText(3), QStringLiteral("Не зарегистрирован"));
    ws_.reset();
    // The end: the stop row; both aliases are gone.
    EXPECT_EQ(sql("select count(*) from StationWS1 where DateTimeOff is not null").toInt(), 1);
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("WorkStDB")));
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("LocalWork")));

    // The event fields of a reused row are left to the server; start, alive and end are new.
    exec("update HandlerList set EndAppl = '2020-01-01 00:00:00.000', StartAppl = '2020-01-01 00:00:00.000' "
         "where Handler = 1");
    start();
    EXPECT_EQ(sql("select count(*) from HandlerList where Handler = 1").toInt(), 1);
    EXPECT_TRUE(sql("select EndAppl from HandlerList where Handler = 1").isNull());
    // The times are ISO text, so comparing strings compares dates: the '2020-01-01 00:00:00.000'
    // set above sorts before "2021" and would fail, while a start written now sorts after it.
    EXPECT_GT(sql("select StartAppl from HandlerList where Handler = 1").toString(), QStringLiteral("2021"));
    EXPECT_EQ(sql("select count(*) from StationWS1 where DateTimeOn is not null").toInt(), 2);
}

TEST_F(Workstation, TimeSettingsOutOfRangeOrNotWholeTakeTheirDefaults)
{
    // A bad value is replaced by the default of its name, not clipped: 90001 for TestARM gives
    // 200, not an upper limit. Text that is not a plain whole number counts as bad, so "1e3" and
    // "12.5" fall back, while the blanks around " 7 " are ignored.
    struct Case {
        const char *name, *stored;
        int expected;
    } cases[] = {
        {"TestARM", "5000", 5000}, {"TestARM", "100", 200},  {"TestARM", "90001", 200},
        {"TestARM", "1e3", 200},   {"TestARM", "", 200},     {"DispAck", "90", 90},
        {"DispAck", "0", 10},      {"DispAck", "12.5", 10},  {"LevelTO", "4", 4},
        {"LevelTO", "abc", 2},     {"WaitAckMRC", " 7 ", 7}, {"WaitAckRMRC", "-3", 10},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.stored);
        sys::Registry reg(env.registryFile());
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\TimeSettings"), true);
        reg.writeString(QString::fromLatin1(c.name), QString::fromLatin1(c.stored));
        Settings s;
        ReadTimeSettings(reg, s);
        EXPECT_EQ(s.time.value(c.name), c.expected);
    }
}

TEST_F(Workstation, PollFollowsThePendingRowsInBothLayouts)
{
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "standard");
        // The second round runs on the same database, so the rows of the first must go before the
        // workstation starts.
        exec("delete from ObjCombo");
        exec("delete from ObjList");
        start(compact);
        const int maxRows = compact ? 4 : 6;

        // Nothing pending: the problem area stays hidden and the repeat sound is silenced.
        SoundOn = true;
        SoundFile = QStringLiteral("Alarm.wav");
        notify();
        dm()->RefreshTimerTimer();
        EXPECT_EQ(sql("select Event from HandlerList where Handler = 1").toInt(), 0);
        // isVisibleTo() asks whether the grid would show if the form did, so the check does not
        // depend on the window being on screen.
        EXPECT_FALSE(form()->ObjGrid->isVisibleTo(form()));
        EXPECT_FALSE(SoundOn);
        EXPECT_TRUE(dm()->RefreshTimer->isActive()) << "the poll goes on";

        // Eight objects, one assigned elsewhere: at most MaxProblemRows, by priority and object.
        for (int i = 1; i <= 8; ++i)
            pending(100 + i, i % 3 == 0 ? 1 : 1001, 1);
        // Same priority as 103 and 106, but assigned to DSP9: it must appear neither in the grid
        // nor in the count.
        pending(200, 1, 1, QStringLiteral("DSP9"));
        pending(201, 1, 2, QStringLiteral("DSP1"));
        notify();
        dm()->RefreshTimerTimer();
        EXPECT_TRUE(form()->ObjGrid->isVisibleTo(form()));
        // Eight unassigned rows plus 201 make 9. The count covers the rows that qualify, not just
        // those that fit into the grid.
        EXPECT_EQ(form()->ObjCount->text(), QStringLiteral("9"));
        // Priority 1 comes first: 103 and 106 (i divisible by 3) and 201. The rows with priority
        // 1001 follow by object number. Cut to four, the compact grid shows 103, 106, 201, 101;
        // the standard one adds 102 and 104.
        const QStringList expected =
            QStringList{"103", "106", "201", "101", "102", "104", "105", "107", "108"}.mid(0, maxRows);
        EXPECT_EQ(gridObjects(), expected);
        // A notification is taken once: the next poll finds no event and changes nothing.
        EXPECT_EQ(sql("select Event from HandlerList where Handler = 1").toInt(), 0);
        ws_.reset();
    }
}

// The server writes an object's new pending row and the workstations' flag in one commit. When that
// commit lands in the poll between its read of the pending rows and its read of the flag, the taken
// notification must still show the row: nothing else would bring the alarm on screen.
TEST_F(Workstation, ANotificationCommittedRightAfterThePollReadThePendingRowsShowsTheNewRow)
{
    exec("delete from ObjCombo");
    start();
    dm()->RefreshTimerTimer();
    ASSERT_FALSE(form()->ObjGrid->isVisibleTo(form()));
    exec("insert or ignore into ObjList (ID, Name, Adres) values (2, 'Школа', 'ул. Школьная, 2')");
    bool armed = true;
    // The observer runs inside the poll, when the table reports its rows as read. This places the
    // commit exactly between the two reads without threads or waiting.
    const int observer = dm()->ObjComboTbl.addObserver([&](db::Table &, db::Table::Change change) {
        if (!armed || change != db::Table::Change::Rows)
            return;
        // Disarmed before the writes, so that another read of the rows in the same poll does not
        // insert the row a second time.
        armed = false;
        const auto server = env.station.vesk();
        db::Transaction tx(*server);
        server->exec(QStringLiteral(
            "insert into ObjCombo (Prior, ObjRef, TypeEvent, NewAlarm) values (501, 2, 1, 1)"));
        server->exec(
            QStringLiteral("update HandlerList set Event = 1, TypeEvent = 1, ObjRef = 0 where Handler = 1"));
        tx.commit();
    });
    dm()->RefreshTimerTimer();
    // The lambda holds armed by reference and must not be called after the test body has ended.
    dm()->ObjComboTbl.removeObserver(observer);
    // If the observer did not fire, nothing was committed and the checks below would say nothing
    // about the order of the reads.
    ASSERT_FALSE(armed) << "the poll read no pending rows";
    EXPECT_EQ(sql("select Event from HandlerList where Handler = 1").toInt(), 0) << "the notification taken";
    // The row was inserted after the pending rows had been read, so it can be on screen only if
    // the poll reads them again within the same call.
    EXPECT_TRUE(form()->ObjGrid->isVisibleTo(form()));
    EXPECT_EQ(form()->ObjCount->text(), QStringLiteral("1"));
    EXPECT_EQ(gridObjects(), QStringList{"2"});
}

// Each code gets two ticks with MesType unchanged: the first shows the box, the second must not,
// so exactly one is left. Both ticks need their own beat(), or the second would close the
// workstation for a still heartbeat.
TEST_F(Workstation, SupervisionShowsEachJournalCodeOnceAndSwitchesTheJournal)
{
    start();
    const struct {
        int code;
        const char *caption;
        const char *text;
    } codes[] = {
        {1, "Очередь извещений", "Очередь извещений заполнена"},
        {2, "Очередь извещений", "Очередь извещений заполнена на 90%"},
        {3, "Журнал регистрации извещений", "Основной журнал регистрации извещений заполнен"},
        {4, "Журнал регистрации извещений", "Основной журнал регистрации извещений неисправен"},
        {5, "Журнал регистрации извещений", "Резервный журнал регистрации извещений заполнен"},
        {6, nullptr, nullptr},
    };
    for (const auto &c : codes) {
        SCOPED_TRACE(c.code);
        boxes->clear();
        exec("update HandlerList set MesType = :M where Handler = 1", {{QStringLiteral("M"), c.code}});
        beat();
        dm()->SPTimerTimer();
        beat();
        dm()->SPTimerTimer();
        // Code 6 has no text in the table above and must be passed over without a box.
        if (!c.caption) {
            EXPECT_TRUE(boxes->boxes().isEmpty());
            continue;
        }
        ASSERT_EQ(boxes->boxes().size(), 1);
        EXPECT_EQ(boxes->boxes()[0].caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(boxes->boxes()[0].text, QString::fromUtf8(c.text));
    }
    // The journal flag: empty changes nothing, false switches to the reserve journal, true back.
    beat();
    dm()->SPTimerTimer();
    EXPECT_TRUE(dm()->EventsMainJournal);
    exec("update HandlerList set PLR = 0 where Handler = 1");
    beat();
    dm()->SPTimerTimer();
    EXPECT_FALSE(dm()->EventsMainJournal);
    // The leading blanks belong to the panel text, 46 here and 59 for the main journal. The
    // comparison is exact, so a change of the padding fails the test.
    EXPECT_EQ(form()->LogStatusBar->panelText(0),
              QString(46, QLatin1Char(' ')) +
                  QStringLiteral("Внимание! Включен резервный журнал регистрации"));
    exec("update HandlerList set PLR = 1 where Handler = 1");
    beat();
    dm()->SPTimerTimer();
    EXPECT_TRUE(dm()->EventsMainJournal);
    EXPECT_EQ(form()->LogStatusBar->panelText(0),
              QString(59, QLatin1Char(' ')) + QStringLiteral("Основной журнал регистрации"));
    EXPECT_TRUE(dm()->SPTimer->isActive());
    EXPECT_FALSE(form()->closed());
}

// The first tick takes note of the new heartbeat, the second finds the same value. One interval
// without movement is enough to end the workstation, in either layout.
TEST_F(Workstation, AStillHeartbeatClosesWithoutTheQuestion)
{
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact" : "standard");
        boxes->clear();
        start(compact);
        beat();
        dm()->SPTimerTimer();
        EXPECT_FALSE(form()->closed());
        dm()->SPTimerTimer(); // nothing moved since the last tick
        // Exactly one box: the notice alone, without the question that follows it when the
        // server's row is missing.
        ASSERT_EQ(boxes->boxes().size(), 1);
        EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Отказ оборудования"));
        EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Приложение \"Сервер сообщений\" не выполняется !"));
        EXPECT_EQ(boxes->boxes()[0].topMost, compact);
        EXPECT_TRUE(form()->closed());
        EXPECT_FALSE(dm()->RefreshTimer->isActive());
        EXPECT_FALSE(dm()->SPTimer->isActive());
        EXPECT_FALSE(dm()->SoundTimer->isActive());
        ws_.reset();
    }
}

TEST_F(Workstation, WhileTheStillHeartbeatBoxIsUpTheAlarmRepeatsAndThePollGoesOn)
{
    // The box stays up until the test answers it, as the dispatcher would.
    boxes->setHoldNotices(true);
    // Set before start() so that the timers get these intervals. spMs stays at an hour: the
    // supervision is still ticked by hand while the poll and the sound run by themselves.
    Settings &s = settings();
    s.refreshMs = 40;
    s.soundMs = 60;
    s.blinkMs = 5;
    // A pending row without new flags: the repeat is the box's alone, and the poll keeps it.
    pending(3, 301, 1, QString(), false);
    start();
    beat();
    dm()->SPTimerTimer();
    dm()->SPTimerTimer(); // nothing moved since the last tick
    // The handler has returned although the box is unanswered, so the checks below see the
    // workstation while the notice is still up.
    ASSERT_EQ(boxes->heldNotices(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Отказ оборудования"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Приложение \"Сервер сообщений\" не выполняется !"));
    EXPECT_TRUE(dm()->serverLostBoxUp());
    EXPECT_FALSE(form()->closed());
    EXPECT_TRUE(dm()->RefreshTimer->isActive());
    EXPECT_TRUE(dm()->SoundTimer->isActive());
    EXPECT_FALSE(dm()->SPTimer->isActive()) << "the supervision waits for the answer";

    // From the program's own event loop: the alarm sound again and again, and the poll takes a
    // notification.
    sound->clear();
    notify(1, 0);
    // Three plays prove a repeat rather than a single sound, and the cleared Event proves that the
    // poll took the notification; both must hold within ten seconds. finishPlaying() is called at
    // each check so that a sound still counted as playing does not hold up the next.
    const bool running = sys::waitUntil(
        [&] {
            sound->finishPlaying();
            return sound->played().count(QStringLiteral("Alarm.wav")) >= 3 &&
                   !sql("select Event from HandlerList where Handler = 1").toBool();
        },
        10000, 5);
    EXPECT_TRUE(running) << "sounds played: " << sound->played().join(' ').toStdString();
    EXPECT_EQ(boxes->boxes().size(), 1) << "one box, not one per tick";
    EXPECT_FALSE(form()->closed());

    // The answer closes the workstation without the question and silences it.
    ASSERT_TRUE(boxes->answerNotice(ui::Button::Ok));
    EXPECT_TRUE(form()->closed());
    EXPECT_FALSE(SoundOn);
    EXPECT_FALSE(dm()->serverLostBoxUp());
    EXPECT_FALSE(dm()->RefreshTimer->isActive());
    EXPECT_FALSE(dm()->SPTimer->isActive());
    EXPECT_FALSE(dm()->SoundTimer->isActive());
    // Still the one box from before, so no question followed the answer.
    EXPECT_EQ(boxes->boxes().size(), 1) << boxes->texts().join("; ").toStdString();
}

// A missing row is treated more mildly than a still heartbeat: the notice is followed by a
// question, and No keeps the workstation running.
TEST_F(Workstation, AMissingServerRowAsksToCloseAndARefusalGoesOn)
{
    start();
    exec("delete from HandlerList where Handler = 0");
    boxes->press(ui::Button::No); // "Завершить работу программы ?"
    dm()->SPTimerTimer();
    ASSERT_GE(boxes->boxes().size(), 2);
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Приложение \"Сервер сообщений\" не выполняется !"));
    EXPECT_EQ(boxes->boxes()[1].text, QStringLiteral("Завершить работу программы ?"));
    EXPECT_FALSE(form()->closed());
    EXPECT_TRUE(dm()->SPTimer->isActive()) << "a refused close leaves the supervision running";
    // The server is back: a new heartbeat and the workstation goes on.
    wstest::insertServerRow(env.station, sys::Clock::now().addSecs(5));
    // The new row's heartbeat lies five seconds ahead of the clock and so differs from the one
    // last seen; the next tick takes the server as running.
    boxes->clear();
    dm()->SPTimerTimer();
    EXPECT_TRUE(boxes->boxes().isEmpty());
    EXPECT_FALSE(form()->closed());
}

TEST_F(Workstation, AnArmingStateThatCannotBeWrittenIsShownAndLogged)
{
    start();
    exec("insert into ObjList (ID, Name, ArmState, LastAccount) values (12, 'Склад', 1, '0012')");
    pending(12, 1, 1);
    // Has to come before the trigger, which would reject this update as well.
    exec("update ObjCombo set ArmState = 0");
    // The trigger aborts each update of ArmState in ObjCombo with a fixed message. Reads and
    // writes of other columns still work, so only the arming step of the poll fails.
    exec("create trigger ArmFails before update of ArmState on ObjCombo "
         "begin select raise(abort, 'disk failure'); end");
    // Type 4 reports the object as armed, type 8 as disarmed. Each failed write leaves its own
    // record, which makes the two counted in ErrorLogWS below.
    for (const int typeEvent : {4, 8}) {
        SCOPED_TRACE(typeEvent);
        notify(typeEvent, 12);
        dm()->RefreshTimerTimer();
        const QString status = form()->ArmedStatusBar->panelText(0);
        EXPECT_TRUE(status.startsWith(typeEvent == 4 ? QStringLiteral("12-Склад установлен под охрану ")
                                                     : QStringLiteral("12-Склад снят с охраны ")))
            << status.toStdString();
        EXPECT_TRUE(status.contains(QStringLiteral(" - ошибка записи состояния охраны: ")))
            << status.toStdString();
        EXPECT_TRUE(status.contains(QStringLiteral("disk failure"))) << status.toStdString();
        EXPECT_EQ(form()->ArmedStatusBar->color(), QColor(0xFF, 0xFF, 0x00)) << "not the colour of success";
        EXPECT_EQ(sql("select ArmState from ObjCombo where ObjRef = 12").toInt(), 0);
    }
    EXPECT_EQ(sql("select count(*) from ErrorLogWS where Mes like "
                  "'%Состояние охраны объекта 12-Склад не записано: %disk failure%'")
                  .toInt(),
              2);
    // The poll itself goes on.
    EXPECT_TRUE(boxes->boxes().isEmpty()) << boxes->texts().join("; ").toStdString();
    EXPECT_FALSE(form()->closed());
    EXPECT_TRUE(dm()->RefreshTimer->isActive());
    // With the trigger gone, the next notification has to write the state and replace the error
    // text: an earlier failure must not stick.
    exec("drop trigger ArmFails");
    notify(4, 12);
    dm()->RefreshTimerTimer();
    EXPECT_FALSE(form()->ArmedStatusBar->panelText(0).contains(QStringLiteral("ошибка")));
    EXPECT_EQ(sql("select ArmState from ObjCombo where ObjRef = 12").toInt(), 1);
}

TEST_F(Workstation, TheServersEndClosesWithoutAQuestionAndEmptiesTheWorkstationsOwnSelection)
{
    // The workstation's own folder (alias LocalWork) with the reference copy of mCE.
    db::Session::instance().addAlias(QStringLiteral("LocalWork"), env.station.veskFolder(), false);
    // The destructor removes the alias even when a failed ASSERT leaves the test early. The
    // session is shared by the process and would otherwise carry the alias into later tests.
    struct Restore {
        ~Restore() { db::Session::instance().deleteAlias(QStringLiteral("LocalWork")); }
    } restore;
    start();
    // Another program's rows in the shared database's mCE are none of this workstation's business.
    exec("insert into mCE (ObjRef) values (1)");
    exec("insert into Ce (DateEvent, ObjRef, TypeEventRef) values (:T, 5, 1)",
         {{QStringLiteral("T"), db::isoDateTime(sys::Clock::now())}});
    ASSERT_TRUE(dm()->Selection);
    SelectionParams p;
    p.begin = p.end = sys::Clock::now().date();
    ASSERT_EQ(dm()->Selection->Run(p).rows, 1);
    // An end time in the server's own row tells the workstation that the server has stopped. The
    // poll reacts to it, not the supervision.
    exec("update HandlerList set EndAppl = :E where Handler = 0",
         {{QStringLiteral("E"), db::isoDateTime(sys::Clock::now())}});
    dm()->RefreshTimerTimer();
    EXPECT_TRUE(form()->closed());
    EXPECT_TRUE(boxes->boxes().isEmpty());
    // Opened as a file of its own, so the check reads what is stored there, apart from the shared
    // database that sql() asks.
    auto own = db::Database::openFile(env.station.veskFolder() + QStringLiteral("/mCE.db"));
    EXPECT_EQ(own->scalar(QStringLiteral("select count(*) from mCE")).toInt(), 0);
    // The row put into the shared mCE above must survive: only the table in the workstation's own
    // folder is emptied.
    EXPECT_EQ(sql("select count(*) from mCE").toInt(), 1);
    EXPECT_FALSE(dm()->RefreshTimer->isActive());
    EXPECT_FALSE(form()->AstrTimer->isActive());
}

TEST_F(Workstation, ArmingNotificationsWriteTheStatusLine)
{
    start();
    exec("insert into ObjList (ID, Name, ArmState, LastAccount) values (12, 'Склад', 1, '0012')");
    pending(12, 1, 1);
    // Starts at 0, so the 1 expected after the arming notification must have been written by the
    // poll.
    exec("update ObjCombo set ArmState = 0");
    notify(4, 12);
    dm()->RefreshTimerTimer();
    EXPECT_TRUE(
        form()->ArmedStatusBar->panelText(0).startsWith(QStringLiteral("12-Склад установлен под охрану ")));
    EXPECT_EQ(form()->ArmedStatusBar->panelText(1), QStringLiteral("0012"));
    EXPECT_EQ(form()->ArmedStatusBar->color(), QColor(0xC7, 0xFE, 0xCA));
    EXPECT_EQ(sql("select ArmState from ObjCombo where ObjRef = 12").toInt(), 1);
    notify(8, 12);
    dm()->RefreshTimerTimer();
    EXPECT_TRUE(form()->ArmedStatusBar->panelText(0).startsWith(QStringLiteral("12-Склад снят с охраны ")));
    EXPECT_EQ(form()->ArmedStatusBar->color(), QColor(0xC5, 0xC5, 0xFE));
    // An object the object list lacks.
    notify(4, 77);
    // Object 77 is not in ObjList, so there is no name for the status line; the poll reports the
    // number in a box instead.
    dm()->RefreshTimerTimer();
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Постановка/снятие"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Ошибка номера объекта-77"));
}

TEST_F(Workstation, TheGridWaitsForEveryPendingRequestByItsId)
{
    start();
    pending(5, 1, 1);
    auto appendRequest = [&](int objRef) {
        exec("insert into QueryList (ObjRef, TypeEvent) values (:O, -2)", {{QStringLiteral("O"), objRef}});
        return sql("select max(QueryID) from QueryList").toInt();
    };
    const int first = appendRequest(5);
    const int second = appendRequest(6); // another object: still this workstation's request
    // Set by the test directly, without going through the form. The set holds the ids of the
    // requests this workstation still waits for.
    PendingQueryIds = {first, second};
    dm()->RefreshTimerTimer();
    EXPECT_FALSE(form()->ObjGrid->isEnabled());
    exec("delete from QueryList where QueryID = :Q", {{QStringLiteral("Q"), first}});
    // A request counts as finished once its row is gone. The poll drops such ids, here leaving
    // {second}, and the grid stays disabled until the set is empty.
    dm()->RefreshTimerTimer();
    EXPECT_FALSE(form()->ObjGrid->isEnabled()) << "a later request must not release the grid early";
    EXPECT_EQ(PendingQueryIds, QSet<int>{second});
    exec("delete from QueryList where QueryID = :Q", {{QStringLiteral("Q"), second}});
    dm()->RefreshTimerTimer();
    EXPECT_TRUE(form()->ObjGrid->isEnabled());
    EXPECT_TRUE(PendingQueryIds.isEmpty());
}

TEST_F(Workstation, NewViolationsSoundTheWarningUntilSeen)
{
    start();
    exec("insert into ObjMode (ObjRef, EventATS) values (3, 1)");
    // notify() is not called here: the poll looks at ObjMode even without a notification.
    dm()->RefreshTimerTimer();
    EXPECT_TRUE(form()->WarnBtn->isVisibleTo(form()));
    EXPECT_TRUE(SoundOn);
    EXPECT_EQ(SoundFile, QStringLiteral("Warn.wav"));
    // One row in ObjMode and one seen leave nothing new, so the warning stops although the row is
    // still there.
    dm()->SeenViolations = 1;
    dm()->RefreshTimerTimer();
    EXPECT_FALSE(SoundOn);
}

// A tick has two halves. SoundTimerTimer() stops its own timer, gives the bar the neutral button
// colour and starts BlinkTimer. After the blink, SoundTimerAfterBlink() plays the file, sets the
// colour by priority, and SoundTimer runs again.
TEST_F(Workstation, SoundTickPlaysAndColoursByPriorityAfterTheBlink)
{
    start();
    // The last case sets all three flags (67) and expects the fire sound and colour, so fire
    // outranks alarm and trouble.
    struct Case {
        int typeEvent;
        const char *file;
        QColor color;
    } cases[] = {
        {1, "Alarm.wav", settings().AlarmColor},
        {64, "Trouble.wav", settings().TroubleColor},
        {1 | 2 | 64, "Fire.wav", settings().FireColor},
    };
    int objRef = 40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        exec("delete from ObjCombo");
        pending(++objRef, 1, c.typeEvent);
        sound->clear();
        sound->finishPlaying();
        dm()->SoundTimerTimer();
        EXPECT_EQ(form()->FolderBar->color(), QApplication::palette().color(QPalette::Button));
        EXPECT_TRUE(sound->played().isEmpty()) << "nothing plays before the blink is over";
        EXPECT_TRUE(dm()->BlinkTimer->isActive());
        EXPECT_FALSE(dm()->SoundTimer->isActive());
        ASSERT_TRUE(sys::waitUntil([&] { return !sound->played().isEmpty(); }, 5000));
        EXPECT_EQ(sound->played().first(), QString::fromLatin1(c.file));
        EXPECT_EQ(form()->FolderBar->color(), c.color);
        EXPECT_TRUE(dm()->SoundTimer->isActive());
    }
    // Another workstation's rows make no sound here; the colour chosen from the menu is used.
    exec("update ObjCombo set WS = 'DSP9'");
    sound->clear();
    sound->finishPlaying();
    dm()->SoundTimerAfterBlink();
    EXPECT_TRUE(sound->played().isEmpty());
    // Supplies the chosen colour in code, so N20Click() needs no user. Magenta then takes the
    // place of AlarmColor for the type 1 row.
    form()->chooseColor = [](const QColor &) { return QColor(Qt::magenta); };
    form()->N20Click();
    exec("update ObjCombo set WS = NULL, TypeEvent = 1, NewAlarm = 1, NewFire = 0, NewTrouble = 0");
    dm()->SoundTimerAfterBlink();
    EXPECT_EQ(form()->FolderBar->color(), QColor(Qt::magenta));
}

TEST_F(Workstation, AFailingPollIsReportedLoggedAndKeepsPolling)
{
    start();
    boxes->press(ui::Button::No); // the close question after the failure
    // Takes away a table the poll reads, so the handler fails while the other tables, the error
    // log among them, stay usable.
    exec("alter table ObjMode rename to ObjModeGone");
    dm()->RefreshTimerTimer();
    ASSERT_GE(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Процедура RefreshTimerTimer"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Ошибка доступа к таблицам!"));
    EXPECT_TRUE(dm()->RefreshTimer->isActive());
    EXPECT_EQ(
        sql("select count(*) from ErrorLogWS where Mes like :M", {{QStringLiteral("M"), ApplName + "%"}})
            .toInt(),
        1);
    // Put back before TearDown ends the workstation on this database.
    exec("alter table ObjModeGone rename to ObjMode");
}

// A table error weighs more in the sound tick than in the poll: it sets LinkFailed, shows two
// notices and closes without asking, whereas the workstation can go on after a failed poll.
TEST_F(Workstation, AFailingSoundTickLosesTheLinkAndStopsEveryTimer)
{
    start();
    exec("alter table ObjCombo rename to ObjComboGone");
    dm()->SoundTimerAfterBlink();
    EXPECT_TRUE(LinkFailed);
    ASSERT_GE(boxes->boxes().size(), 2);
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Нет связи с трансивером! (11)"));
    EXPECT_EQ(boxes->boxes()[1].text, QStringLiteral("Завершение работы программы !"));
    EXPECT_TRUE(form()->closed());
    EXPECT_FALSE(dm()->SoundTimer->isActive());
    EXPECT_FALSE(dm()->RefreshTimer->isActive());
    exec("alter table ObjComboGone rename to ObjCombo");
}
