#include "platform/sys/Wait.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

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

// Work asked for inside a wait runs only after that wait has ended, never inside it; outside any
// wait it runs at once; a context that goes away drops it.
TEST(Wait, RunOutsideWaitsDefersWorkAskedForInsideAWait)
{
    QObject context;
    bool ranAtOnce = false;
    sys::runOutsideWaits(&context, [&] { ranAtOnce = true; });
    EXPECT_TRUE(ranAtOnce);

    bool ran = false, ranInsideAWait = false, outerEnded = false;
    auto dropped = std::make_unique<QObject>();
    bool droppedRan = false;
    QTimer::singleShot(5, [&] {
        sys::runOutsideWaits(&context, [&] {
            ran = true;
            ranInsideAWait = sys::isWaiting();
        });
        sys::runOutsideWaits(dropped.get(), [&] { droppedRan = true; });
    });
    QTimer::singleShot(150, [&] { dropped.reset(); });
    EXPECT_FALSE(sys::waitUntil([&] { return ran; }, 300));
    outerEnded = true;
    EXPECT_FALSE(ran) << "ran inside the wait";
    // Back in an event loop that is no wait (as the program's own loop is), the work runs.
    QEventLoop loop;
    QTimer::singleShot(200, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(outerEnded);
    EXPECT_TRUE(ran);
    EXPECT_FALSE(ranInsideAWait);
    EXPECT_FALSE(droppedRan);
}
