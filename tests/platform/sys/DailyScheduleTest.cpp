/*
 * Drives a once-a-day job through tick() under a fake clock and checks for which day it runs. The
 * schedule learns its last run day from one callback and hands a new one to another, so what it
 * knows survives a restart. tick() returns the day it ran the job for, or nothing, while dueDay()
 * makes the bare decision from its arguments and is checked by a table.
 */
#include "platform/sys/DailySchedule.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>

namespace
{

struct ClockReset {
    ~ClockReset() { sys::Clock::clearFake(); }
};

// Every moment lies in December 2026: at(14, 0, 0, 0, 500) is 14 December, 00:00:00.500.
QDateTime at(int day, int h, int m, int s = 0, int ms = 0)
{
    return QDateTime(QDate(2026, 12, day), QTime(h, m, s, ms));
}

// A schedule at 23:59 whose last run lives in a registry file, as a program keeps it: a second
// schedule on the same file is the same program restarted.
struct Nightly {
    // The job captures `this`, so a Nightly must stay where it was built: in a copy the job would
    // still append to the runs of the first object.
    explicit Nightly(const QString &file)
        : schedule(
              QTime(23, 59), [this](const QDate &d) { runs << d; },
              [file] {
                  sys::Registry reg(file);
                  // Opened without creating: before the first run there is no key, and the null
                  // date says that no run is known.
                  if (!reg.openKey(QStringLiteral("\\SOFTWARE\\Test"), false))
                      return QDate();
                  return QDate::fromString(reg.readString(QStringLiteral("LastRun")), Qt::ISODate);
              },
              [file](const QDate &d) {
                  sys::Registry reg(file);
                  // Here the key is created, since the first run finds none. The ISO form must
                  // match the one the reading callback parses.
                  reg.openKey(QStringLiteral("\\SOFTWARE\\Test"), true);
                  reg.writeString(QStringLiteral("LastRun"), d.toString(Qt::ISODate));
              })
    {
    }
    std::optional<QDate> tickAt(const QDateTime &t)
    {
        // tick() takes no time, so the clock has to be set first.
        sys::Clock::setFake(t);
        return schedule.tick();
    }
    // Stays above schedule: members are destroyed in reverse order, so the list outlives the job
    // that writes to it.
    QList<QDate> runs;
    sys::DailySchedule schedule;
};

} // namespace

TEST(DailySchedule, TicksAroundMidnightRunOnceForTheEarlierDay)
{
    ClockReset reset;
    QTemporaryDir dir;
    Nightly n(dir.filePath("registry.ini"));
    EXPECT_FALSE(n.tickAt(at(13, 23, 58, 59, 900)));
    // On the 14th 23:59 is still to come, so the latest due day is the 13th. The tick before
    // midnight came ahead of that minute, so the day counts as missed.
    EXPECT_EQ(n.tickAt(at(14, 0, 0, 0, 500)), QDate(2026, 12, 13)) << "the missed run, at once";
    EXPECT_FALSE(n.tickAt(at(14, 0, 1)));
    EXPECT_FALSE(n.tickAt(at(14, 23, 58)));
    EXPECT_EQ(n.tickAt(at(14, 23, 59, 1)), QDate(2026, 12, 14));
    EXPECT_EQ(n.runs, (QList<QDate>{QDate(2026, 12, 13), QDate(2026, 12, 14)}));
}

TEST(DailySchedule, TwoTicksInsideTheMinuteAndARestartRunOnce)
{
    ClockReset reset;
    QTemporaryDir dir;
    const QString file = dir.filePath("registry.ini");
    Nightly first(file);
    EXPECT_EQ(first.tickAt(at(20, 23, 59, 0)), QDate(2026, 12, 20));
    EXPECT_FALSE(first.tickAt(at(20, 23, 59, 40)));
    // This object has seen no tick of its own; the day stored in the file, 2026-12-20, is what
    // stops a second run.
    Nightly restarted(file);
    EXPECT_FALSE(restarted.tickAt(at(20, 23, 59, 50)));
    EXPECT_FALSE(restarted.tickAt(at(21, 0, 0, 10)));
    EXPECT_EQ(first.runs.size() + restarted.runs.size(), 1);
}

TEST(DailySchedule, DueDayTable)
{
    const QTime t(23, 59);
    const QDate none;
    struct Case {
        QDateTime now;
        QDate last;
        // Matters when no day is stored: a first tick on the 10th at 12:00 lies after 23:59 of the
        // 9th, so that day is not caught up, while a first tick within the due minute still
        // counts.
        QDateTime firstTick;
        std::optional<QDate> due;
        const char *why;
    } cases[] = {
        {at(10, 12, 0), QDate(2026, 12, 9), at(10, 12, 0), std::nullopt, "today's time not yet come"},
        {at(10, 12, 0), QDate(2026, 12, 8), at(10, 12, 0), QDate(2026, 12, 9), "yesterday missed"},
        {at(10, 12, 0), QDate(2026, 12, 1), at(10, 12, 0), QDate(2026, 12, 9), "only the latest missed day"},
        {at(10, 23, 59), QDate(2026, 12, 9), at(10, 9, 0), QDate(2026, 12, 10), "on the minute"},
        {at(10, 23, 59), QDate(2026, 12, 11), at(10, 9, 0), std::nullopt, "clock set back"},
        {at(10, 12, 0), none, at(10, 12, 0), std::nullopt, "first start: yesterday is not caught up"},
        {at(10, 23, 59, 30), none, at(10, 23, 59, 20), QDate(2026, 12, 10), "first start inside the minute"},
        {at(11, 0, 0, 1), none, at(10, 23, 0), QDate(2026, 12, 10), "first start before the minute"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sys::DailySchedule::dueDay(c.now, t, c.last, c.firstTick), c.due) << c.why;
}

TEST(DailySchedule, AFailingJobIsStoredAndNotRepeatedEveryTick)
{
    ClockReset reset;
    QDate stored;
    int calls = 0;
    sys::DailySchedule s(
        QTime(23, 59),
        [&](const QDate &) {
            ++calls;
            throw std::runtime_error("table busy");
        },
        [&] { return stored; }, [&](const QDate &d) { stored = d; });
    sys::Clock::setFake(at(15, 23, 59, 5));
    // The exception reaches the caller of tick(), yet the day is stored. Otherwise the tick 50 s
    // later, in the same minute, would call the job again.
    EXPECT_THROW(s.tick(), std::runtime_error);
    sys::Clock::setFake(at(15, 23, 59, 55));
    EXPECT_FALSE(s.tick());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(stored, QDate(2026, 12, 15));
}
