#include "platform/sys/Wait.h"

#include <QTimer>
#include <gtest/gtest.h>

TEST(Wait, ProcessEventsForRunsTimers)
{
    int fired = 0;
    QTimer::singleShot(5, [&] { ++fired; });
    EXPECT_TRUE(sys::processEventsFor(200));
    EXPECT_EQ(fired, 1);
}

TEST(Wait, WaitUntilSeesAConditionSetByAnEvent)
{
    bool done = false;
    QTimer::singleShot(20, [&] { done = true; });
    EXPECT_TRUE(sys::waitUntil([&] { return done; }, 10000));
    EXPECT_FALSE(sys::waitUntil([] { return false; }, 30));
    EXPECT_TRUE(sys::waitUntil([] { return true; }, 0));
}

TEST(Wait, NestedWaitIsRefusedAtOnce)
{
    bool inner = true;
    bool innerUntil = true;
    bool innerAlreadyTrue = false;
    bool waitingSeen = false;
    QTimer::singleShot(5, [&] {
        waitingSeen = sys::isWaiting();
        inner = sys::processEventsFor(5000);
        innerUntil = sys::waitUntil([] { return false; }, 5000);
        innerAlreadyTrue = sys::waitUntil([] { return true; }, 5000);
    });
    bool outerDone = false;
    QTimer::singleShot(50, [&] { outerDone = true; });
    EXPECT_TRUE(sys::waitUntil([&] { return outerDone; }, 20000));
    EXPECT_TRUE(waitingSeen);
    EXPECT_FALSE(inner);
    EXPECT_FALSE(innerUntil);
    EXPECT_TRUE(innerAlreadyTrue);
    EXPECT_FALSE(sys::isWaiting());
    // After the outer wait the helper is free again.
    EXPECT_TRUE(sys::processEventsFor(1));
}
