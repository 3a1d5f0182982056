// The turns of the input handlers: their own bounds, the bound of all turns together between two
// runs of the event loop's timers, and the recall that gives the rest its next turn.
#include "server/intake/InputTurn.h"
#include "platform/sys/Wait.h"

#include <QObject>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace halvorne;

namespace
{

int itemsOf(InputTurn &turn)
{
    while (turn.more())
        turn.took();
    return turn.taken();
}

} // namespace

TEST(InputTurns, ATurnEndsAtItsItemsOrItsTime)
{
    sys::processEventsFor(3 * InputPulseMs); // a fresh pass
    {
        InputTurn turn;
        EXPECT_EQ(itemsOf(turn), InputTurnItems);
    }
    {
        InputTurn turn(1000, 30);
        turn.took();
        EXPECT_TRUE(turn.more());
        QThread::msleep(40);
        EXPECT_FALSE(turn.more()) << "past its time the turn takes no further item";
    }
}

TEST(InputTurns, TurnsThatHeldTheTimersTooLongTakeOneItemUntilTheTimersRan)
{
    sys::processEventsFor(3 * InputPulseMs);
    // Turns one after another, the event loop not running in between, together past the pass.
    const int step = InputTurnMs / 2;
    for (int held = 0; held <= InputPassMs; held += step) {
        InputTurn turn;
        turn.took();
        QThread::msleep(step);
    }
    {
        InputTurn turn;
        EXPECT_TRUE(turn.more()) << "a turn always takes its first item";
        turn.took();
        EXPECT_FALSE(turn.more());
    }
    // Once the timers ran, turns take their batches again.
    sys::processEventsFor(3 * InputPulseMs);
    InputTurn turn;
    EXPECT_EQ(itemsOf(turn), InputTurnItems);
}

TEST(InputTurns, ARecallRunsOnceFromTheEventLoopAndNotAfterItsContextIsGone)
{
    auto context = std::make_unique<QObject>();
    InputRecall recall;
    int calls = 0;
    recall.request(context.get(), [&] { ++calls; });
    recall.request(context.get(), [&] { ++calls; });
    EXPECT_TRUE(recall.pending());
    EXPECT_EQ(calls, 0) << "not from inside the handler";
    EXPECT_TRUE(sys::waitUntil([&] { return calls > 0; }, 2000));
    sys::processEventsFor(20);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(recall.pending());

    recall.request(context.get(), [&] { ++calls; });
    context.reset();
    sys::processEventsFor(20);
    EXPECT_EQ(calls, 1);
}
