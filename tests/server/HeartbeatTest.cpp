// The server's heartbeat in its registry row, in this process.
#include "ServerFixture.h"

#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "server/app/Server.h"
#include "server/data/ServerTimers.h"
#include "server/data/Globals.h"
#include "server/data/Heartbeat.h"
#include "server/console/VeskForm.h"

#include <QDateTime>
#include <functional>

using namespace halvorne;

// Starts the server in this process and checks the heartbeat it writes to the registry row, first
// by direct calls under a fake clock, then through the running timer. Each case turns one global
// state on around a single beat and compares the stored time with the expected one. Only closing
// holds the beat back.
TEST(Heartbeat, MovesEverySecondWhateverStopsReceptionUntilTheServerCloses)
{
    testsupport::ResetServerGlobals();
    testsupport::ServerEnv env(true);
    TVeskForm *form = testsupport::StartServerInProcess();
    // Reads the row afresh at each call, so a check sees what the last beat stored.
    const auto alive = [&] {
        return env.station.vesk()
            ->scalar(QStringLiteral("select ALive from HandlerList where Handler = 0"))
            .toDateTime();
    };
    const QDateTime start(QDate(2026, 3, 1), QTime(10, 0, 0));
    struct Case {
        const char *what;
        std::function<void(bool)> state;
        bool moves;
    } cases[] = {
        {"running", [](bool) {}, true},
        // The beat tells that the process lives: no reason to stop reception stops it.
        {"backup", [](bool on) { SetReceptionStopped(StopBackup, on); }, true},
        {"rotation", [](bool on) { SetReceptionStopped(StopRotation, on); }, true},
        {"unhandled events over the limit", [](bool on) { SetReceptionStopped(StopReLimit, on); }, true},
        {"reserve journal full", [](bool on) { SetReceptionStopped(StopReserveFull, on); }, true},
        {"storage failure", [](bool on) { SetReceptionStopped(StopStorage, on); }, true},
        {"closing", [](bool on) { Closing = on; }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // This beat puts the row back to 10:00:00. Without it the 10:00:01 left by the case before
        // would hide a missing beat.
        sys::Clock::setFake(start);
        Heartbeat(*testsupport::CurrentEvents());
        sys::Clock::setFake(start.addSecs(1));
        c.state(true);
        Heartbeat(*testsupport::CurrentEvents());
        // Cleared before the next case, whose first beat must not meet this state.
        c.state(false);
        EXPECT_EQ(alive(), c.moves ? start.addSecs(1) : start);
    }
    // Beside the main window's one-second timer.
    ASSERT_TRUE(testsupport::CurrentServer()->timers().AstrTime->isActive());
    EXPECT_EQ(testsupport::CurrentServer()->timers().AstrTime->interval(), 1000);
    // No direct call from here on: 10:00:05 differs from the times stored above, so only a beat
    // from the server itself can bring it.
    sys::Clock::setFake(start.addSecs(5));
    EXPECT_TRUE(sys::waitUntil([&] { return alive() == start.addSecs(5); }, 5000));
    sys::Clock::clearFake();
    testsupport::StopServerInProcess(form);
}
