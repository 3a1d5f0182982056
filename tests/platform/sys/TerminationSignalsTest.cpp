#include "platform/sys/TerminationSignals.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <gtest/gtest.h>

#include <csignal>

namespace
{

// Runs the event loop until `done` holds or the time is up.
template <typename Done> bool processUntil(Done done, int ms = 5000)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void processFor(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

// The signal arrives in the handler; the callback runs on the event loop, not inside the handler,
// and once however many signals follow while the stop is under way.
TEST(TerminationSignals, SignalsReachTheEventLoopOnce)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        QObject context;
        int calls = 0;
        bool insideRaise = false;
        bool calledInsideRaise = false;
        ASSERT_TRUE(sys::onTerminationSignal(&context, [&] {
            ++calls;
            calledInsideRaise = insideRaise;
        }));
        insideRaise = true;
        ASSERT_EQ(std::raise(sig), 0);
        insideRaise = false;
        EXPECT_EQ(calls, 0) << "the callback must wait for the event loop";
        ASSERT_TRUE(processUntil([&] { return calls > 0; }));
        EXPECT_FALSE(calledInsideRaise);

        // More signals while the first is being handled: absorbed, the process lives on.
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(std::raise(SIGTERM), 0);
        ASSERT_EQ(std::raise(SIGINT), 0);
        processFor(200);
        EXPECT_EQ(calls, 1);
    }
}

// A storm of signals cannot block the handler (the socket's buffer is bounded and the write does not wait).
TEST(TerminationSignals, AStormOfSignalsDoesNotBlock)
{
    QObject context;
    int calls = 0;
    ASSERT_TRUE(sys::onTerminationSignal(&context, [&] { ++calls; }));
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(std::raise(SIGTERM), 0);
    ASSERT_TRUE(processUntil([&] { return calls > 0; }));
    processFor(100);
    EXPECT_EQ(calls, 1);
}

// A new callback replaces the old one; a signal that came before it is not delivered to it, and
// the callback of a context that is gone is not called.
TEST(TerminationSignals, ANewCallbackReplacesTheOld)
{
    int first = 0, second = 0;
    auto *gone = new QObject;
    ASSERT_TRUE(sys::onTerminationSignal(gone, [&] { ++first; }));
    ASSERT_EQ(std::raise(SIGTERM), 0);
    delete gone;
    processFor(100);
    EXPECT_EQ(first, 0);

    QObject context;
    ASSERT_TRUE(sys::onTerminationSignal(&context, [&] { ++second; }));
    processFor(100);
    EXPECT_EQ(second, 0) << "a signal older than the callback was delivered to it";
    ASSERT_EQ(std::raise(SIGINT), 0);
    ASSERT_TRUE(processUntil([&] { return second > 0; }));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}
