// The counting timers of the supervision over a station in this process: the one-second beat, the
// minute run and the P99 run, called directly with the clock set and moved by the test.
#include "RoadStation.h"

#include "common/DateTexts.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/ServerTimers.h"
#include "server/data/StatusView.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/ConsoleFrames.h"
#include "server/intake/IntakeStore.h"
#include "server/intake/PblNet.h"
#include "server/intake/Supervision.h"
#include "server/intake/TimerRun.h"
#include "server/console/VeskForm.h"

#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

using namespace halvorne;

namespace
{

// The server's own events as raised; `stored` plays a registration that stores them or not.
class OwnEvents : public EventIntake
{
public:
    std::vector<IncomingEvent> events;
    bool stored = true;

    int count(const QString &account, const QString &event) const
    {
        int n = 0;
        for (const IncomingEvent &e : events)
            n += e.Account == account && e.Event == event;
        return n;
    }

protected:
    bool Register(const IncomingEvent &event, Source) override
    {
        events.push_back(event);
        return stored;
    }
};

// The clock line as the window would show it.
class ClockLine : public StatusView
{
public:
    bool shown() const override { return true; }
    void showClockLine(const QString &t, const QString &m, const QString &d) override
    {
        time = t, memory = m, date = d;
        ++lines;
    }
    bool settingsPageShown() const override { return settingsPage; }
    QString time, memory, date;
    int lines = 0;
    bool settingsPage = false;
};

const QDateTime Start(QDate(2026, 3, 10), QTime(9, 0, 5)); // a Tuesday

} // namespace

class SupervisionCounts : public testsupport::RoadStation
{
protected:
    SupervisionCounts() { withWindow_ = false; }

    void SetUp() override
    {
        sys::Clock::setFake(Start);
        RoadStation::SetUp();
        CounterDay = Start.date();
        RemTime = 10;
        timers = std::make_unique<TServerTimers>();
        trTable = std::make_unique<TTrTable>();
        supervision = std::make_unique<TSupervision>(
            TSupervision::Links{*timers, own, *events_, trTable.get(), nullptr});
    }
    void TearDown() override
    {
        SetStatusView(nullptr);
        supervision.reset();
        trTable.reset();
        timers.reset();
        RoadStation::TearDown();
    }

    // Waits (bounded) until the runs' slices are done.
    void settle()
    {
        ASSERT_TRUE(sys::waitUntil([this] { return !supervision->busy(); }, 10000, 1));
    }
    // One minute on, then the minute run to its end.
    void minuteRun()
    {
        sys::Clock::advance(60 * 1000);
        supervision->WaitEventTimer();
        settle();
    }
    void p99Run()
    {
        sys::Clock::advance(14999);
        supervision->TimerP99Timer();
        settle();
    }
    void panel(const QString &sets) { sql(QStringLiteral("update CentralList set %1 where Account = '1234'").arg(sets)); }
    QVariant panelValue(const char *field)
    {
        return scalar(QStringLiteral("select %1 from CentralList where Account = '1234'").arg(QLatin1String(field)));
    }
    std::shared_ptr<db::Database> local() { return env->station.localNet(); }

    OwnEvents own;
    std::unique_ptr<TServerTimers> timers;
    std::unique_ptr<TTrTable> trTable;
    std::unique_ptr<TSupervision> supervision;
};

// The minute runs at which a panel's supervision events come.
TEST_F(SupervisionCounts, MinuteRunRaisesTestQuotaAndGsmEventsAtTheirRuns)
{
    struct Case {
        const char *what;
        const char *panelSets;
        const char *objectSets;
        const char *event;
        int minutes;           // minute runs made
        std::vector<int> runs; // minute runs (from 1) at which the event is raised
        const char *errorRow;  // an error-log row expected, or null
    } cases[] = {
        // Periodic test counted every ten minutes: first at the part where RemainderTime is 0 or
        // less, then every third part while the panel stays silent.
        {"silent P99 0, WaitEvent 3", "P99 = 0, WaitEvent = 3, RemainderTime = 1", "", "P00", 50, {20, 50}, nullptr},
        {"silent P99 0, already due", "P99 = 0, WaitEvent = 3, RemainderTime = 0", "", "P00", 50, {10, 40}, nullptr},
        {"no test period", "P99 = 0, WaitEvent = 0, RemainderTime = 0", "", "P00", 10, {}, nullptr},
        {"negative test period", "P99 = 0, WaitEvent = -3, RemainderTime = 0", "", "P00", 10, {},
         "%WaitEvent = -3%"},
        {"P99 1 is not counted here", "P99 = 1, WaitEvent = 3, RemainderTime = 0", "", "P00", 10, {}, nullptr},
        {"disabled panel", "Enabled = 0, P99 = 0, WaitEvent = 3, RemainderTime = 0", "", "P00", 10, {}, nullptr},
        // GSM test calls: every WT_GSM minutes while none comes.
        {"GSM test every 2 minutes", "GSM = 1, WT_GSM = 2, RT_GSM = 0", "", "M00", 10, {1, 3, 5, 7, 9}, nullptr},
        {"GSM test of 20 minutes, 5 left", "GSM = 1, WT_GSM = 20, RT_GSM = 5", "", "M00", 30, {6, 26}, nullptr},
        {"GSM panel of a disabled object", "GSM = 1, WT_GSM = 2, RT_GSM = 0", "Enabled = 0", "M00", 5, {}, nullptr},
        {"negative GSM period", "GSM = 1, WT_GSM = -2, RT_GSM = 0", "", "M00", 5, {}, "%WT_GSM = -2%"},
        // Event quota used up: one "T00", the quota is back.
        {"quota used up", "Manual = 1, PrimaryCard = 5, SecondaryCard = 0", "", "T00", 3, {1}, nullptr},
        {"quota of a panel not in manual mode", "Manual = 0, PrimaryCard = 5, SecondaryCard = 0", "", "T00", 3, {},
         nullptr},
        {"negative quota", "Manual = 1, PrimaryCard = -5, SecondaryCard = 0", "", "T00", 3, {},
         "%PrimaryCard = -5%"},
        {"negative quota left", "Manual = 1, PrimaryCard = 5, SecondaryCard = -1", "", "T00", 3, {},
         "%SecondaryCard = -1%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sql(QStringLiteral("update CentralList set Enabled = 1, P99 = 0, WaitEvent = 0, RemainderTime = 0, GSM = 0, "
                           "WT_GSM = 0, RT_GSM = 0, Manual = 0, PrimaryCard = 0, SecondaryCard = 0"));
        sql(QStringLiteral("update ObjList set Enabled = 1"));
        panel(QString::fromUtf8(c.panelSets));
        if (*c.objectSets)
            sql(QStringLiteral("update ObjList set %1 where ID = 1").arg(QString::fromUtf8(c.objectSets)));
        sql(QStringLiteral("delete from ErrorLog"));
        // A day of its own for each case: the error rows of one case do not hide another's.
        sys::Clock::advance(24 * 3600 * 1000);
        RemTime = 10;
        own.events.clear();
        std::vector<int> runs;
        for (int run = 1; run <= c.minutes; ++run) {
            const size_t before = own.events.size();
            minuteRun();
            for (size_t i = before; i < own.events.size(); ++i)
                if (own.events[i].Account == QLatin1String("1234") &&
                    own.events[i].Event == QLatin1String(c.event))
                    runs.push_back(run);
        }
        EXPECT_EQ(runs, c.runs);
        for (const IncomingEvent &e : own.events) {
            EXPECT_EQ((QStringList{e.RcvNumber, e.LnNumber, e.Qualifier, e.ClassCode, e.Group}),
                      (QStringList{"IS", "I", " ", "A", "0"}));
            EXPECT_EQ(e.LnType, e.Event == QLatin1String("P00") ? 4 : 2);
        }
        if (c.errorRow) {
            EXPECT_EQ(count("ErrorLog", QStringLiteral("Mes like '%1'").arg(QString::fromUtf8(c.errorRow))), 1);
        }
        if (QLatin1String(c.event) == QLatin1String("T00") && !c.runs.empty()) {
            EXPECT_EQ(panelValue("SecondaryCard").toInt(), 5);
        }
    }
    // The countdown to the ten-minute part is kept in the settings store.
    EXPECT_EQ(scalar(QStringLiteral("select RemTime from Password")).toInt(), RemTime);
}

// An event the registration could not store leaves its counter due: it comes again at the next run.
TEST_F(SupervisionCounts, EventNotStoredIsRaisedAgain)
{
    panel(QStringLiteral("P99 = 0, WaitEvent = 3, RemainderTime = 0, GSM = 1, WT_GSM = 5, RT_GSM = 0"));
    RemTime = 1;
    own.stored = false;
    minuteRun();
    EXPECT_EQ(own.count("1234", "P00"), 1);
    EXPECT_EQ(own.count("1234", "M00"), 1);
    EXPECT_LE(panelValue("RemainderTime").toInt(), 0);
    EXPECT_LE(panelValue("RT_GSM").toInt(), 0);
    own.stored = true;
    minuteRun();
    EXPECT_EQ(own.count("1234", "M00"), 2);
    EXPECT_EQ(panelValue("RT_GSM").toInt(), 4);
}

// A panel with a quota of 5 events a day through the real registration: the fifth event uses it up,
// the next minute run raises "T00" and gives it back, and so does the day change.
TEST_F(SupervisionCounts, EventQuotaOfFive)
{
    panel(QStringLiteral("Manual = 1, PrimaryCard = 5, SecondaryCard = 5"));
    for (int i = 0; i < 5; ++i)
        alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(panelValue("SecondaryCard").toInt(), 0);
    minuteRun();
    EXPECT_EQ(own.count("1234", "T00"), 1);
    EXPECT_EQ(panelValue("SecondaryCard").toInt(), 5);
    minuteRun();
    EXPECT_EQ(own.count("1234", "T00"), 1);

    for (int i = 0; i < 3; ++i)
        alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(panelValue("SecondaryCard").toInt(), 2);
    BadCallCounters.fill(0);
    Settings().setBadCalls(9);
    sys::Clock::setFake(QDateTime(Start.date().addDays(1), QTime(0, 0, 1)));
    supervision->AstrTimeTimer();
    EXPECT_EQ(panelValue("SecondaryCard").toInt(), 5);
    EXPECT_EQ(BadCallCounters[1], 9);
    EXPECT_EQ(BadCallCounters[30], 9);
    EXPECT_EQ(CounterDay, Start.date().addDays(1));
}

// The day changes whenever the date differs from the day of the last change: also when the clock
// is set back, and once reception runs again after a stop over midnight.
TEST_F(SupervisionCounts, DayChangeWhenTheDateDiffers)
{
    struct Case {
        const char *what;
        QDateTime now;
        bool stopped;
        bool changes;
    } cases[] = {
        {"same day", QDateTime(Start.date(), QTime(23, 59, 59)), false, false},
        {"next day", QDateTime(Start.date().addDays(1), QTime(0, 0, 0)), false, true},
        {"clock set back a day", QDateTime(Start.date().addDays(-1), QTime(23, 0, 0)), false, true},
        {"next day, reception stopped", QDateTime(Start.date().addDays(1), QTime(0, 0, 0)), true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        CounterDay = Start.date();
        panel(QStringLiteral("Manual = 1, PrimaryCard = 5, SecondaryCard = 1"));
        sys::Clock::setFake(c.now);
        SetReceptionStopped(StopReLimit, c.stopped);
        supervision->AstrTimeTimer();
        EXPECT_EQ(panelValue("SecondaryCard").toInt(), c.changes ? 5 : 1);
        EXPECT_EQ(CounterDay, c.changes ? c.now.date() : Start.date());
        if (c.stopped) {
            // The change comes once reception runs again.
            SetReceptionStopped(StopReLimit, false);
            supervision->AstrTimeTimer();
            EXPECT_EQ(panelValue("SecondaryCard").toInt(), 5);
            EXPECT_EQ(CounterDay, c.now.date());
        }
    }
}

// The weekday and the clock line go on while reception is stopped; only the closing stops them.
// The counting runs wait meanwhile.
TEST_F(SupervisionCounts, BeatGoesOnWhileReceptionIsStopped)
{
    ClockLine view;
    SetStatusView(&view);
    panel(QStringLiteral("P99 = 0, WaitEvent = 3, RemainderTime = 0"));
    RemTime = 1;
    WeekDay.clear();
    SetReceptionStopped(StopReLimit, true);
    SetReceptionStopped(StopStorage, true);
    supervision->AstrTimeTimer();
    EXPECT_EQ(view.lines, 1);
    EXPECT_EQ(view.time, QStringLiteral("09:00:05"));
    EXPECT_EQ(view.date, LongDateText(Start.date()).trimmed() + "," + WeekdayText(Start.date()).trimmed());
    EXPECT_TRUE(view.memory.isEmpty());
    EXPECT_EQ(WeekDay, QStringLiteral("3")); // Tuesday

    // The free memory while the settings page is shown.
    view.settingsPage = true;
    sys::Clock::setFake(QDateTime(QDate(2026, 3, 14), QTime(12, 30, 0))); // a Saturday
    supervision->AstrTimeTimer();
    EXPECT_EQ(view.time, QStringLiteral("12:30:00"));
    EXPECT_TRUE(view.memory.startsWith(QStringLiteral("ОЗУ: "))) << view.memory.toStdString();
    EXPECT_GT(view.memory.mid(5).section(' ', 0, 0).toLongLong(), 0) << view.memory.toStdString();
    EXPECT_EQ(WeekDay, QStringLiteral("7"));

    supervision->WaitEventTimer();
    supervision->TimerP99Timer();
    settle();
    EXPECT_TRUE(own.events.empty());
    EXPECT_EQ(RemTime, 1);

    Closing = true;
    supervision->AstrTimeTimer();
    EXPECT_EQ(view.lines, 2);
    Closing = false;
    SetReceptionStopped(StopReLimit, false);
    SetReceptionStopped(StopStorage, false);
    minuteRun();
    EXPECT_EQ(own.count("1234", "P00"), 1);
}

// Observation periods: the expired one ends every observation of its object and gives back the
// object's or the panel's guarding by its kind; rows others wrote wrong end with an error-log row.
TEST_F(SupervisionCounts, ObservationPeriodExpiry)
{
    struct Case {
        const char *what;
        int objId;
        int objMonit;
        int remDelay;
        int objectMode, panelMode; // after the run that ends it
        const char *errorRow;
    } cases[] = {
        {"whole object", 1, 1, 1, 1, 0, nullptr},
        {"one panel", 1, 2, 1, 0, 1, nullptr},
        {"object missing", 99, 1, 1, 0, 0, "%объекта 99 нет%"},
        {"negative delay", 1, 1, -4, 1, 0, "%RemDelay = -4%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sys::Clock::advance(24 * 3600 * 1000);
        sql(QStringLiteral("delete from ObjMonitor"));
        sql(QStringLiteral("delete from ErrorLog"));
        sql(QStringLiteral("update ObjList set Mode = 0 where ID = 1"));
        panel(QStringLiteral("Mode = 0"));
        sql(QStringLiteral("insert into ObjMonitor (ObjId, Account, OnMonitor, TimerHndl, ObjMonit, DelayMon, "
                           "RemDelay) values (:PObj, '1234', 1, 100, :PKind, 60, :PDelay)"),
            {{"PObj", c.objId}, {"PKind", c.objMonit}, {"PDelay", c.remDelay}});
        // A second observation of the same object, with time left, ends with it.
        sql(QStringLiteral("insert into ObjMonitor (ObjId, Account, OnMonitor, TimerHndl, ObjMonit, DelayMon, "
                           "RemDelay) values (:PObj, '5678', 1, 100, 2, 60, 30)"),
            {{"PObj", c.objId}});
        const bool countsFirst = c.remDelay > 0;
        if (countsFirst) {
            minuteRun();
            EXPECT_EQ(count("ObjMonitor", "OnMonitor = 1"), 2);
            EXPECT_EQ(scalar("select RemDelay from ObjMonitor where Account = '1234'").toInt(), c.remDelay - 1);
        }
        minuteRun();
        EXPECT_EQ(count("ObjMonitor", "OnMonitor = 1"), 0);
        EXPECT_EQ(count("ObjMonitor", "OperatorOffMonitor = 'Истекло время' and TimerHndl = 0 and "
                                      "OffMonitorDate is not null"),
                  2);
        EXPECT_EQ(scalar("select Mode from ObjList where ID = 1").toInt(), c.objectMode);
        EXPECT_EQ(panelValue("Mode").toInt(), c.panelMode);
        if (c.errorRow) {
            EXPECT_EQ(count("ErrorLog", QStringLiteral("Mes like '%1'").arg(QString::fromUtf8(c.errorRow))), 1);
        }
    }
}

// Unknown callers, every ten minutes: the rare ones are forgotten, the others reported as "020" from
// the port that took their calls (or the line code where a row has one).
TEST_F(SupervisionCounts, RepeatedUnknownCallers)
{
    struct Case {
        const char *what;
        const char *callCount;
        std::set<QString> kept;
        const char *errorRow;
    } cases[] = {
        {"default 03", "03", {"222", "333", "444"}, nullptr},
        {"five calls", "5", {"333"}, nullptr},
        {"not a number", "три", {"222", "333", "444"}, "%CallCount%три%"},
    };
    const QString port3 = usp::DeviceAccount(3, CurrentIntakeSettings().convertA0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sys::Clock::advance(24 * 3600 * 1000);
        sql(QStringLiteral("delete from ErrorLog"));
        local()->exec(QStringLiteral("delete from Sabot"));
        local()->exec(QStringLiteral("insert into Sabot (Number, RepCount, USP, MSP) values "
                                     "('111', 2, 3, 1), ('222', 3, 3, 2), ('444', 4, 0, 1)"));
        local()->exec(QStringLiteral("insert into Sabot (Number, RepCount, USP, MSP, LC) values ('333', 7, 4, 1, '7')"));
        // Bad input: '444' has neither a port nor a line code.
        Settings().setCallCount(QString::fromUtf8(c.callCount));
        own.events.clear();
        RemTime = 1;
        minuteRun();
        std::set<QString> kept;
        db::Query q(local(), QStringLiteral("select Number from Sabot"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            kept.insert(q.text("Number"));
        EXPECT_EQ(kept, c.kept);
        QStringList raised;
        for (const IncomingEvent &e : own.events) {
            EXPECT_EQ(e.Event, QStringLiteral("020"));
            EXPECT_EQ((QStringList{e.LnNumber, e.Qualifier, e.ClassCode, e.Group}), (QStringList{"0", "E", "A", "0"}));
            EXPECT_EQ(e.LnType, 4);
            raised << e.RcvNumber + "/" + e.Account;
        }
        QStringList expected;
        if (c.kept.count("222"))
            expected << "3/" + port3;
        expected << "7/0070";
        EXPECT_EQ(raised, expected);
        if (c.kept.count("444")) {
            EXPECT_EQ(count("ErrorLog", "Mes like 'Sabot:%без порта%'"), 1);
        }
        if (c.errorRow) {
            EXPECT_EQ(count("ErrorLog", QStringLiteral("Mes like '%1'").arg(QString::fromUtf8(c.errorRow))), 1);
        }
    }
}

// The P99 panels every 15 s; a transceiver's own account that misses its test takes the
// transceiver off the list.
TEST_F(SupervisionCounts, P99RunAndSilentTransceivers)
{
    sql(QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, P99, WaitEvent, RemainderTime) values "
                       "(1, 'D0042', 1, 1, 2, 0), (1, 'T0043', 1, 1, 2, 3), (1, '5555', 1, 1, 4, 0)"));
    for (const char *name : {"0042", "0043"}) {
        TrRow row;
        row.TrName = QString::fromLatin1(name);
        trTable->append(row);
    }
    NoTransceivers = false;
    p99Run();
    EXPECT_EQ(own.count("D0042", "P00"), 1);
    EXPECT_EQ(own.count("5555", "P00"), 1);
    EXPECT_EQ(own.count("T0043", "P00"), 0);
    ASSERT_EQ(trTable->rows().size(), 1u);
    EXPECT_EQ(trTable->rows()[0].TrName, QStringLiteral("0043"));
    EXPECT_FALSE(NoTransceivers);
    EXPECT_EQ(scalar("select RemainderTime from CentralList where Account = 'D0042'").toInt(), 1);
    EXPECT_EQ(scalar("select RemainderTime from CentralList where Account = 'T0043'").toInt(), 2);

    p99Run(); // T0043: 2 -> 1
    p99Run(); // 1 -> 0
    EXPECT_EQ(own.count("T0043", "P00"), 0);
    p99Run(); // due
    EXPECT_EQ(own.count("T0043", "P00"), 1);
    EXPECT_TRUE(trTable->rows().empty());
    EXPECT_TRUE(NoTransceivers);
    // D0042 (WaitEvent 2) came again at the third run.
    EXPECT_EQ(own.count("D0042", "P00"), 2);
}

// A run that fails is logged once a minute and its timer runs again; the slices end when the
// server closes.
TEST_F(SupervisionCounts, TimerRunRestartsAfterFailureAndEndsOnClosing)
{
    QTimer timer;
    timer.setInterval(60000);
    timer.start();
    QObject owner;
    TimerRun run(&owner, &timer, QStringLiteral("Testlauf"));
    for (int i = 0; i < 3; ++i) {
        run.run([] { throw std::runtime_error("сбой"); });
        EXPECT_FALSE(run.running());
        EXPECT_TRUE(timer.isActive());
        sys::Clock::advance(15000);
    }
    EXPECT_EQ(count("ErrorLog", "Mes like 'Testlauf: сбой%'"), 1);
    sys::Clock::advance(60000);
    run.run([&run] { run.slices(1, [](int) { throw std::runtime_error("сбой"); }); });
    ASSERT_TRUE(sys::waitUntil([&run] { return !run.running(); }, 5000));
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(count("ErrorLog", "Mes like 'Testlauf: сбой%'"), 2);

    std::vector<int> done;
    run.run([&run, &done] {
        run.slices(5, [&done](int i) {
            done.push_back(i);
            if (i == 1)
                Closing = true;
        });
    });
    EXPECT_TRUE(run.running());
    EXPECT_FALSE(timer.isActive());
    ASSERT_TRUE(sys::waitUntil([&run] { return !run.running(); }, 5000));
    EXPECT_EQ(done, (std::vector<int>{0, 1}));
    EXPECT_FALSE(timer.isActive());
    Closing = false;
}

// The clock line on the server's main window: the time, the date with its weekday, and the free
// memory only while the settings page is shown.
class SupervisionClockLine : public testsupport::RoadStation
{
};

TEST_F(SupervisionClockLine, ShownOnTheMainWindow)
{
    ASSERT_NE(form, nullptr);
    TServerTimers timers;
    OwnEvents own;
    TSupervision supervision(
        TSupervision::Links{timers, own, *testsupport::CurrentEvents(), nullptr, nullptr});
    auto *time = form->findChild<QLabel *>(QStringLiteral("ClockPanel"));
    auto *memory = form->findChild<QLabel *>(QStringLiteral("MemPanel"));
    auto *date = form->findChild<QLabel *>(QStringLiteral("DatePanel"));
    ASSERT_TRUE(time && memory && date);
    form->show();

    sys::Clock::setFake(Start);
    form->MainPages->setCurrentIndex(0);
    supervision.AstrTimeTimer();
    EXPECT_EQ(time->text(), QStringLiteral("09:00:05"));
    EXPECT_EQ(date->text(), LongDateText(Start.date()).trimmed() + "," + WeekdayText(Start.date()).trimmed());
    EXPECT_FALSE(memory->isVisible());

    Level3Unlocked = true; // the settings page opens without a log-in
    form->MainPages->setCurrentWidget(form->SetingSheet);
    sys::Clock::advance(1000);
    supervision.AstrTimeTimer();
    EXPECT_EQ(time->text(), QStringLiteral("09:00:06"));
    EXPECT_TRUE(memory->isVisible());
    EXPECT_TRUE(memory->text().startsWith(QStringLiteral("ОЗУ: "))) << memory->text().toStdString();

    form->MainPages->setCurrentIndex(0);
    supervision.AstrTimeTimer();
    EXPECT_FALSE(memory->isVisible());
}
