// The violations of the expected guarding mode (TWarnForm) and the expected times of a weekday
// (TSheduleForm).
#include "WsFixture.h"

#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/Violations.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/Violations.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;
using wstest::InProcessWorkstation;
using wstest::WsEnv;

namespace
{

// Each test fills the tables first and calls start() afterwards, because the workstation looks at
// the violations as it is created. From then on the test changes the tables directly, as the
// server would, and calls the button, grid and poll handlers itself.
class Violations : public ::testing::Test
{
protected:
    void SetUp() override
    {
        wstest::quietSettings(env);
        boxes->setAutoOk(true);
        auto sound = std::make_unique<ui::SilentSound>();
        sound_ = sound.get();
        ui::setSound(std::move(sound));
        wstest::insertServerRow(env.station, sys::Clock::now());
    }
    void TearDown() override
    {
        // The workstation goes first, while the sound, clock, settings and globals it may still
        // use are in place. The fake clock is cleared even when a test failed halfway, so it
        // cannot leak into the next one.
        ws_.reset();
        ui::setSound(nullptr);
        sys::Clock::clearFake();
        resetSettings();
        ResetGlobals();
    }
    // An optional is used because the workstation must not exist until the test's rows are in the
    // database.
    void start() { ws_.emplace(env.station, false, true); }
    TA_Form *form() { return ws_->form; }
    TWorkStDataModule *dm() { return ws_->dm; }
    QVariant sql(const QString &s, const QVariantMap &p = {}) { return env.station.vesk()->scalar(s, p); }
    void exec(const QString &s, const QVariantMap &p = {}) { env.station.vesk()->exec(s, p); }
    // Objects 1..11 in the register (10 and 11 no longer: `removed`), one violation row each, and a
    // second row for object 5.
    void twelveViolations()
    {
        for (int id = 1; id <= 9; ++id)
            exec("insert into ObjList (ID, Name, Enabled) values (:PId, :PName, 1)",
                 {{"PId", id}, {"PName", QStringLiteral("Объект %1").arg(id)}});
        // Odd objects get EventATS and even ones EventDTS: object 1 shows its text in column 2,
        // object 2 in column 3. Objects 10 and 11 have violations but no register entry.
        for (int id = 1; id <= 11; ++id)
            exec("insert into ObjMode (ObjRef, EventATS, EventDTS, ComplEvent) values (:PId, :PA, :PD, 0)",
                 {{"PId", id}, {"PA", id % 2 == 1}, {"PD", id % 2 == 0}});
        // The twelfth row, of the other kind than the object's first. It is stored last and does
        // not move next to the first one: the tests still find object 10 at row 9.
        exec("insert into ObjMode (ObjRef, EventATS, EventDTS, ComplEvent) values (5, 0, 1, 0)");
    }
    QString cell(QAbstractItemModel *m, int row, int column)
    {
        return m->index(row, column).data().toString();
    }

    // Members are destroyed from the last to the first, so the workstation would go before the
    // environment it runs on even without TearDown.
    WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    ui::SilentSound *sound_ = nullptr;
    std::optional<InProcessWorkstation> ws_;
};

} // namespace

TEST_F(Violations, TwelveViolationsShowTwelveRowsInTenPanelsAndStopTheWarningSound)
{
    twelveViolations();
    start();
    EXPECT_TRUE(form()->WarnBtn->isVisibleTo(form())) << "the creation shows the button";
    // The sound state is set by hand to the warning sound playing, the one combination in which
    // the click should switch SoundOn off.
    SoundFile = QStringLiteral("Warn.wav");
    SoundOn = true;
    form()->WarnBtnClick();
    EXPECT_EQ(dm()->SeenViolations, 12);
    EXPECT_FALSE(SoundOn);
    TWarnForm *w = form()->WarnForm;
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Нарушение ожидаемого режима наблюдения ( 12 )"));
    EXPECT_EQ(w->WarnGrid->model()->rowCount(), 12);
    EXPECT_EQ(w->panelCount(), 10);
    // Twelve rows but at most ten panels: the grid's height stops at ten, with the frame counted
    // at top and bottom, and the remaining two rows are reached by scrolling.
    EXPECT_EQ(w->WarnGrid->height(), 10 * TWarnForm::PanelHeight + 2 * w->WarnGrid->frameWidth());
    // Panels: number, name, "Не сдан", "Не снят"; an object no longer in the register by its number.
    auto *m = w->WarnGrid->model();
    EXPECT_EQ(cell(m, 0, 0), QStringLiteral("1"));
    EXPECT_EQ(cell(m, 0, 1), QStringLiteral("Объект 1"));
    EXPECT_EQ(cell(m, 0, 2), QStringLiteral("Не сдан"));
    EXPECT_EQ(cell(m, 0, 3), QString());
    EXPECT_EQ(cell(m, 1, 3), QStringLiteral("Не снят"));
    // Row 9 is object 10, which has a violation but no name to show.
    EXPECT_EQ(cell(m, 9, 0), QStringLiteral("10"));
    EXPECT_EQ(cell(m, 9, 1), QString());
    // A second click while it is up changes nothing but the count seen.
    form()->WarnBtnClick();
    EXPECT_TRUE(w->isVisible());
    // A Warn.wav that is not playing is left alone; another sound is never stopped.
    SoundFile = QStringLiteral("Alarm.wav");
    SoundOn = true;
    form()->WarnBtnClick();
    EXPECT_TRUE(SoundOn);
}

TEST_F(Violations, AcknowledgingAnObjectMarksEveryRowOfItAndCountsTheRestAsUnseen)
{
    twelveViolations();
    start();
    form()->WarnBtnClick();
    TWarnForm *w = form()->WarnForm;
    // Fatal, because the click below goes by row index: if row 4 were another object, the counts
    // that follow would mean nothing.
    ASSERT_EQ(w->rows().at(4).objRef, 5);
    w->WarnGridClick(4);
    // The first count shows that both rows of object 5 were marked by one click, the second that
    // no other object's row was.
    EXPECT_EQ(sql("select count(*) from ObjMode where ObjRef = 5 and ComplEvent = 1").toInt(), 2);
    EXPECT_EQ(sql("select count(*) from ObjMode where ComplEvent = 1").toInt(), 2);
    // 12 violations less the 2 just acknowledged.
    EXPECT_EQ(dm()->SeenViolations, 10);
    EXPECT_EQ(w->WarnGrid->model()->rowCount(), 12) << "acknowledged rows stay until the server folds them";
    EXPECT_TRUE(w->isVisible());
    // The poll: the server folded some rows; the count follows, the sound does not start for rows seen.
    exec("delete from ObjMode where ObjRef in (5, 6)");
    dm()->RefreshTimerTimer();
    // Object 5 had two rows and object 6 one, so 12 - 3 = 9. That is below the ten panel limit, so
    // the panel count now follows the rows. Nine is also no more than the 10 seen, which is why
    // the poll keeps silent.
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Нарушение ожидаемого режима наблюдения ( 9 )"));
    EXPECT_EQ(w->panelCount(), 9);
    EXPECT_FALSE(SoundOn);
    // The last rows gone: the poll hides the button and closes the dialog.
    exec("delete from ObjMode");
    dm()->RefreshTimerTimer();
    EXPECT_FALSE(form()->WarnBtn->isVisibleTo(form()));
    EXPECT_FALSE(w->isVisible());
}

TEST_F(Violations, AClickOnAnEmptyTableHidesTheButtonAndCloses)
{
    exec("insert into ObjMode (ObjRef, EventATS, EventDTS, ComplEvent) values (77, 1, 0, 0)");
    start();
    form()->WarnBtnClick();
    TWarnForm *w = form()->WarnForm;
    ASSERT_TRUE(w->isVisible());
    EXPECT_EQ(cell(w->WarnGrid->model(), 0, 0), QStringLiteral("77"));
    EXPECT_EQ(cell(w->WarnGrid->model(), 0, 1), QString()) << "not in the register: its number only";
    // Emptied behind the open dialog: the grid still shows a row that the table no longer has, and
    // the click has to notice that.
    exec("delete from ObjMode");
    w->WarnGridClick(0);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(form()->WarnBtn->isVisibleTo(form()));
    // Nothing to show: the button opens nothing.
    form()->WarnBtnClick();
    EXPECT_FALSE(w->isVisible());
}

TEST_F(Violations, TheScheduleShowsAWeekdayInItsOrdersAndWrapsAroundTheWeek)
{
    // Objects 3, 1, 2 enabled with a schedule; 4 disabled; 5 without a schedule.
    exec("insert into ObjList (ID, Name, Enabled) values (1, 'Аптека', 1), (2, 'Банк', 1), (3, 'Вокзал', 1), "
         "(4, 'Гараж', 0), (5, 'Дом', 1)");
    // Field number 1 is Sunday and 2 is Monday. The rows are inserted out of number order, so an
    // order by number has to come from the statement. Monday's opening times run against the
    // numbers and the closing times with them. Object 4 has the earliest opening, so it would
    // stand out at the top if disabled objects were let through.
    const struct {
        int obj;
        const char *mondayEO, *mondayLC, *sundayEO;
    } rows[] = {{3, "07:00", "20:00", "10:00"},
                {1, "09:00", "18:00", "11:00"},
                {2, "08:00", "19:00", "12:00"},
                {4, "06:00", "21:00", "09:00"}};
    for (const auto &r : rows)
        exec(
            "insert into Schedule (ObjRef, EarlyOpen2, LateClose2, EarlyOpen1) values (:PO, :PEO, :PLC, :PS)",
            {{"PO", r.obj}, {"PEO", r.mondayEO}, {"PLC", r.mondayLC}, {"PS", r.sundayEO}});
    start();
    // Set after the start and before the click, since the form takes the weekday when it is shown.
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 20), QTime(12, 0))); // a Sunday
    form()->ShedBtnClick();
    TSheduleForm *f = form()->SheduleForm;
    ASSERT_TRUE(f->isVisible());
    auto *m = f->SheduleGrid->model();
    // Reads the model anew at each call, so the same lambda serves after every change of day or
    // order.
    auto column = [&](int c) {
        QStringList out;
        for (int r = 0; r < m->rowCount(); ++r)
            out << cell(m, r, c);
        return out;
    };
    const QColor red(255, 0, 0), black(0, 0, 0);
    EXPECT_EQ(f->DayLabel->text(), QStringLiteral("Воскресенье"));
    EXPECT_EQ(f->DayLabel->palette().color(QPalette::WindowText), red);
    EXPECT_EQ(f->SortLabel->text(), QStringLiteral("Номер"));
    EXPECT_EQ(column(0), QStringList({"1", "2", "3"})) << "enabled objects with a schedule, by number";
    // The times follow the order by number: object 1 opens at 11:00, 2 at 12:00 and 3 at 10:00.
    EXPECT_EQ(column(2), QStringList({"11:00", "12:00", "10:00"}));
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ПН"));
    EXPECT_EQ(m->headerData(5, Qt::Horizontal).toString(), QStringLiteral("ОС+"));
    // Back from Sunday: Saturday; on from Saturday: Sunday; then Monday, in black.
    f->DayMinusBtnClick();
    EXPECT_EQ(f->DayLabel->text(), QStringLiteral("Суббота"));
    EXPECT_EQ(f->DayLabel->palette().color(QPalette::WindowText), red);
    f->DayPlusBtnClick();
    EXPECT_EQ(f->day(), 1);
    // The selection is moved off the first row, because a reload that lost it and fell back to the
    // top would otherwise pass unnoticed.
    f->SheduleGrid->setCurrentIndex(m->index(2, 0)); // object 3
    f->DayPlusBtnClick();
    EXPECT_EQ(f->DayLabel->text(), QStringLiteral("Понедельник"));
    EXPECT_EQ(f->DayLabel->palette().color(QPalette::WindowText), black);
    EXPECT_EQ(f->currentObject(), 3) << "the day change keeps the object";
    EXPECT_EQ(column(2), QStringList({"09:00", "08:00", "07:00"}));
    EXPECT_EQ(column(5), QStringList({"18:00", "19:00", "20:00"}));
    // Title orders: "ПН" does nothing; the times order by the day's field; "Объект" by number.
    struct Title {
        int column;
        const char *label;
        QStringList order;
    } titles[] = {
        {2, "Снятие TС", {"3", "2", "1"}},
        {0, "Снятие TС", {"3", "2", "1"}},
        {5, "Взятие ОС", {"1", "2", "3"}},
        {1, "Номер", {"1", "2", "3"}},
    };
    for (const auto &t : titles) {
        SCOPED_TRACE(t.column);
        f->SheduleGridTitleBtnClick(t.column);
        EXPECT_EQ(f->SortLabel->text(), QString::fromUtf8(t.label));
        EXPECT_EQ(column(0), t.order);
        // A new order must not move the form away from Monday.
        EXPECT_EQ(f->day(), 2);
    }
    // Every show starts at today's weekday.
    f->close();
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 18), QTime(12, 0))); // a Friday
    form()->ShedBtnClick();
    EXPECT_EQ(f->DayLabel->text(), QStringLiteral("Пятница"));
}

TEST_F(Violations, TheScheduleStatementTakesOnlyTheFieldsOfTheWeek)
{
    // The query has no database: only the text is built and checked, nothing is run.
    db::Query q;
    // Seven days by five orders, so all 35 valid combinations are built.
    for (int d = 1; d <= 7; ++d)
        for (int o = 0; o <= 4; ++o)
            EXPECT_NO_THROW(PrepareSortQry(q, d, static_cast<ScheduleOrder>(o)));
    PrepareSortQry(q, 3, ScheduleOrder::LateOpen);
    // The field of the chosen day is renamed to the same output name whatever the day, so readers
    // of the result need not know the day. The ordering still uses the real field: day 3 sorts by
    // LateOpen3.
    EXPECT_TRUE(q.expandedSql().contains(QStringLiteral("S.\"LateOpen3\" as \"LateOpen1\"")));
    EXPECT_TRUE(q.expandedSql().contains(QStringLiteral("order by S.\"LateOpen3\"")));
    // The values just outside 1 to 7, and a negative one, are refused before they can become part
    // of a field name.
    for (const int bad : {0, 8, -1})
        EXPECT_THROW(PrepareSortQry(q, bad, ScheduleOrder::ObjRef), db::DbError) << bad;
    // A macro is pasted into the statement as text and not bound, so it accepts only expected
    // fields and throws on anything longer.
    EXPECT_THROW(q.setMacro(QStringLiteral("mOrder"), QStringLiteral("S.ObjRef; drop table Schedule")),
                 db::DbError);
    // A real schedule field is refused as well when it is not one that this macro takes.
    EXPECT_THROW(q.setMacro(QStringLiteral("mEO"), QStringLiteral("S.LateOpen1")), db::DbError);
}
