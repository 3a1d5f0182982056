// The real server killed in the middle of a journal rotation and started again.
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

namespace
{

void fillEvents(db::Database &db, int rows, const QString &firstTime)
{
    db.exec(
        QStringLiteral("insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, LnType, ObjRef) "
                       "values (:PT, '01', '1', '1234', 'E130', 3, 1)"),
        {{QStringLiteral("PT"), firstTime}});
    db.exec(
        QStringLiteral("with recursive n(i) as (select 2 union all select i + 1 from n where i < :PRows) "
                       "insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, LnType, ObjRef) "
                       "select '2027-01-03 00:00:00.000', '01', '1', '1234', 'E' || i, 3, 1 from n"),
        {{QStringLiteral("PRows"), rows}});
}

int archiveRows(const QString &path, const QString &table)
{
    auto a = db::Database::openFileReadOnly(path);
    return a->scalar(QStringLiteral("select count(*) from \"%1\"").arg(a->resolveTable(table))).toInt();
}

} // namespace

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
