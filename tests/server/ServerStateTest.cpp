// The server's process-wide state as one object with one reset, and the hook through which the data
// modules hand their events to the registration.
#include "RoadStation.h"

#include "server/data/EventIntake.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/intake/EventRegistration.h"

using namespace halvorne;

TEST(ServerStateReset, EveryValueReachedByItsOldNameComesBack)
{
    // The old names write the members of the one object, so its reset reaches them all.
    Closing = true;
    SetReceptionStopped(StopBackup, true);
    MaxRE = 2048;
    PLR = false;
    MesType = 5;
    NoTransceivers = false;
    MspAckResult = 0;
    ShutDownFailed = true;
    ServerPath = QStringLiteral("//host/station/");
    BadCallCounters[3] = 9;
    Settings().setAutoHandling(true);
    EXPECT_TRUE(Globals.Closing);
    EXPECT_EQ(Globals.MaxRE, 2048);

    ResetServerState();
    EXPECT_FALSE(Closing);
    EXPECT_FALSE(ReceptionStopped());
    EXPECT_EQ(MaxRE, 65535);
    EXPECT_TRUE(PLR);
    EXPECT_EQ(MesType, 0);
    EXPECT_TRUE(NoTransceivers);
    EXPECT_EQ(MspAckResult, -1);
    EXPECT_FALSE(ShutDownFailed);
    EXPECT_TRUE(ServerPath.isEmpty());
    EXPECT_EQ(BadCallCounters[3], 0);
    EXPECT_FALSE(Settings().autoHandling());
}

namespace
{

class EventSinkRoad : public testsupport::RoadStation
{
};

} // namespace

TEST_F(EventSinkRoad, AnEventOfTheDataModulesReachesTheRegistrationOrIsLoggedAsLost)
{
    const IncomingEvent alarm{
        QStringLiteral("01"), QStringLiteral("1"),   QStringLiteral("1234"), QStringLiteral("E130"),
        QStringLiteral("E"),  QStringLiteral("---"), QStringLiteral("1"),    3};
    EXPECT_TRUE(testsupport::CurrentEvents()->Intake().WorkstationEvent(alarm));
    EXPECT_EQ(count("Events", "Account = '1234' and Event = 'E130'"), 1);

    testsupport::CurrentEvents()->SetEventIntake(nullptr);
    EXPECT_FALSE(testsupport::CurrentEvents()->Intake().WorkstationEvent(alarm))
        << "an event nobody registers is not reported as stored";
    EXPECT_EQ(count("Events"), 1);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Событие 01/1 1234 E130 не зарегистрировано%'"), 1);
}
