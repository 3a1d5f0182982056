// The real server killed in the middle of a journal rotation and started again.
#include "JournalFill.h"
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

using testsupport::archiveRows;
using testsupport::fillEvents;

// The real server killed between the archive taking its name and the journal's rows being deleted:
// the next start finishes that rotation by deleting the rows the archive already holds, instead of
// archiving the whole journal a second time.
TEST(RotationProcess, KilledAfterTheArchiveIsNamedThenStartedAgain)
{
    testsupport::ResetServerGlobals();
    testsupport::ServerEnv env;
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), env.station.root() + "/rar"));
    fillEvents(*env.station.vesk(), 30000, "2027-01-02 09:05:03.000"); // the start rotates at once
    const QString logs = env.station.root() + QStringLiteral("/logs/");
    const QString archive = logs + QStringLiteral("E0201202790503.jq");
    auto events = [&env] {
        return env.station.vesk()->scalar(QStringLiteral("select count(*) from Events")).toInt();
    };

    {
        QProcess p;
        QProcessEnvironment e = env.processEnvironment();
        e.insert(QStringLiteral("STATION_TEST_KILL_IN_ROTATION"), QStringLiteral("1"));
        p.setProcessEnvironment(e);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(testsupport::program(QStringLiteral("Halvorne")), {});
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    }
    // Cut off with the archive written and named, and every row still in the journal.
    ASSERT_EQ(archiveRows(archive, "Events"), 30000);
    ASSERT_EQ(events(), 30000);

    QProcess p;
    p.setProcessEnvironment(env.processEnvironment());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(testsupport::program(QStringLiteral("Halvorne")), {});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            try {
                return env.station.vesk()
                           ->scalar(
                               QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                           .toInt() >= 1;
            } catch (...) {
                return false;
            }
        },
        120000))
        << "the server did not come up";
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(120000));

    EXPECT_EQ(events(), 0);
    EXPECT_EQ(archiveRows(archive, "Events"), 30000);
    EXPECT_EQ(QDir(logs).entryList(QDir::Files), QStringList{QStringLiteral("E0201202790503.jq")})
        << "no second archive (.jqd) and no mark are left";
    EXPECT_EQ(env.station.vesk()
                  ->scalar(QStringLiteral("select count(*) from ErrorLog where Mes like "
                                          "'Архивирование журнала Events было прервано: 30000 строк%'"))
                  .toInt(),
              1);
}
