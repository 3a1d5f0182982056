/*
 * Checks a process-wide clock that reads real time until a test pins it to a fake moment. The fake
 * time, the offset and the monotonic reading are static state shared by the tests of one process,
 * so the tests clear the fake time and put the offset back to 0.
 */
#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

namespace
{
// The destructor also runs when a failed ASSERT leaves the test early, so a pinned time does not
// leak into the next test. It does not cover the offset, which survives clearFake(): a test that
// sets one must set it back itself.
struct ClockReset {
    ~ClockReset() { sys::Clock::clearFake(); }
};
} // namespace

TEST(Clock, RealClockByDefault)
{
    ClockReset reset;
    sys::Clock::clearFake();
    EXPECT_FALSE(sys::Clock::isFake());
    const QDateTime before = QDateTime::currentDateTime();
    const QDateTime now = sys::Clock::now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, QDateTime::currentDateTime());
}

TEST(Clock, FakeClockStandsStillAndMovesOnRequest)
{
    ClockReset reset;
    const QDateTime start(QDate(2013, 1, 1), QTime(23, 59, 59, 500));
    sys::Clock::setFake(start);
    EXPECT_EQ(sys::Clock::now(), start);
    EXPECT_EQ(sys::Clock::now(), start);
    // 23:59:59.500 plus 600 ms is 00:00:00.100 of the next day, so the step must carry into the
    // date as well.
    sys::Clock::advance(600); // over midnight
    EXPECT_EQ(sys::Clock::now(), QDateTime(QDate(2013, 1, 2), QTime(0, 0, 0, 100)));
    EXPECT_EQ(sys::Clock::today(), QDate(2013, 1, 2));
    sys::Clock::advance(-100);
    EXPECT_EQ(sys::Clock::now(), QDateTime(QDate(2013, 1, 2), QTime(0, 0)));
    sys::Clock::clearFake();
    EXPECT_FALSE(sys::Clock::isFake());
    EXPECT_GT(sys::Clock::now().date().year(), 2013);
}

TEST(Clock, AdvanceWithoutFakeStartsFromNow)
{
    ClockReset reset;
    sys::Clock::clearFake();
    const QDateTime before = QDateTime::currentDateTime();
    // With no fake time set, advance() pins the clock at the current time plus the step. `before`
    // was read earlier, so an hour after it is a lower bound.
    sys::Clock::advance(3600 * 1000);
    EXPECT_TRUE(sys::Clock::isFake());
    EXPECT_GE(sys::Clock::now(), before.addSecs(3600));
}

TEST(Clock, OffsetMovesEveryReadingRealOrFake)
{
    const QDateTime t(QDate(2026, 3, 1), QTime(12, 0));
    sys::Clock::setFake(t);
    // The offset is in milliseconds: 12:00:00 reads as 11:58:30.
    sys::Clock::setOffset(-90000);
    EXPECT_EQ(sys::Clock::now(), t.addSecs(-90));
    sys::Clock::clearFake();
    // Clearing the fake time leaves the offset in force, so the real reading still lags by about
    // 90 s.
    const qint64 diff = sys::Clock::now().msecsTo(QDateTime::currentDateTime());
    EXPECT_GE(diff, 89000);
    EXPECT_LE(diff, 91000 + 60000); // the real clock moves on, however slow the machine
    sys::Clock::setOffset(0);
    EXPECT_EQ(sys::Clock::offset(), 0);
}

TEST(Clock, MonotonicReadingIgnoresSettingTheClockButFollowsAdvance)
{
    ClockReset reset;
    const qint64 start = sys::Clock::monotonicMs();
    sys::Clock::setFake(QDateTime(QDate(2030, 1, 1), QTime(12, 0)));
    sys::Clock::setOffset(3600 * 1000);
    sys::Clock::setOffset(0);
    const qint64 afterSet = sys::Clock::monotonicMs();
    EXPECT_GE(afterSet, start);
    EXPECT_LT(afterSet - start, 60000); // setting the clock a year on did not move it

    // Unlike setFake() and setOffset(), a step forward does move the monotonic reading.
    sys::Clock::advance(90 * 1000);
    EXPECT_GE(sys::Clock::monotonicMs() - afterSet, 90 * 1000);

    // Set back: the wall clock goes back, the monotonic reading never does.
    const qint64 beforeBack = sys::Clock::monotonicMs();
    sys::Clock::advance(-3600 * 1000);
    sys::Clock::setFake(QDateTime(QDate(2020, 1, 1), QTime(0, 0)));
    EXPECT_GE(sys::Clock::monotonicMs(), beforeBack);
    sys::Clock::clearFake();
    EXPECT_GE(sys::Clock::monotonicMs(), beforeBack);
}
