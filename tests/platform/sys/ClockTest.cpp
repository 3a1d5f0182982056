#include "platform/sys/Clock.h"

#include <gtest/gtest.h>

namespace
{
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
    sys::Clock::advance(3600 * 1000);
    EXPECT_TRUE(sys::Clock::isFake());
    EXPECT_GE(sys::Clock::now(), before.addSecs(3600));
}
