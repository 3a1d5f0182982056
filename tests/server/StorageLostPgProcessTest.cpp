// The database server lost while the server takes events: the event data module's folders are
// schemas of this test program's PostgreSQL cluster (the aliases say "postgres:<schema>", the engine
// configuration names the server), the cluster is stopped as a crash would stop it and started
// again. Inputs go through the real intake pass in groups; a confirmation is an ACK or an echo.
// Then the real server program on a station moved to the database server, with a receiver line.
#include "IntakeGroups.h"
#include "ReceiverPty.h"
#include "SchemaStation.h"
#include "ServerRun.h"
#include "support/Paths.h"
#include "support/PgStationTool.h"
#include "support/Poll.h"

#include "platform/db/Session.h"
#include "server/data/Modules.h"

#include <QElapsedTimer>
#include <QProcess>
#include <csignal>
#include <map>

using namespace halvorne;
using testsupport::PgStationPlace;
using testsupport::ServerEnv;
using testsupport::ServerRun;

namespace
{

class LostDatabaseServer : public testsupport::IntakeGroups
{
protected:
    void fillStation() override
    {
        RoadStation::fillStation();
        pg_ = std::make_unique<testsupport::SchemaStation>(*env, QStringLiteral("lost"));
        if (!pg_->ok()) {
            startServer_ = false; // the reason is a failure of the test already
            return;
        }
        vesk_ = pg_->open("VeskDB");
    }
    void setAliases(const QString &program) override
    {
        SetLocalAliases(program);
        auto &session = db::Session::instance();
        for (const char *alias : {"TraficDB", "EditDB"})
            session.addAlias(QString::fromLatin1(alias), QStringLiteral("postgres:veskdb"), true);
        session.addAlias(QStringLiteral("LocalNetDB"), QStringLiteral("postgres:localnetdb"), true);
    }
    std::shared_ptr<db::Database> db() override { return vesk_ ? vesk_ : RoadStation::db(); }
    void TearDown() override
    {
        IntakeGroups::TearDown();
        vesk_.reset();
        pg_.reset();
    }
    bool ready() const { return pg_ && pg_->ok() && registration; }
    bool stopCluster()
    {
        QString why;
        const bool done = pg_->cluster()->stop(&why);
        EXPECT_TRUE(done) << why.toStdString();
        return done;
    }
    bool startCluster()
    {
        QString why;
        const bool done = pg_->cluster()->start(&why);
        EXPECT_TRUE(done) << why.toStdString() << "\n" << pg_->cluster()->logTail().toStdString();
        return done;
    }
    // Every confirmed input is in the journal once, every refused one not at all.
    void expectConfirmedExactlyStored(const std::vector<Input> &inputs,
                                      const std::vector<testsupport::Confirmed> &out)
    {
        ASSERT_EQ(out.size(), inputs.size());
        for (size_t i = 0; i < out.size(); ++i) {
            EXPECT_EQ(out[i].input, int(i));
            EXPECT_EQ(journalOf(inputs[i].account), out[i].stored ? 1 : 0)
                << "input " << i << (out[i].stored ? " confirmed but not stored" : " refused but stored");
        }
    }

    std::unique_ptr<testsupport::SchemaStation> pg_;
    std::shared_ptr<db::Database> vesk_;
};

} // namespace

// Inputs while the database server is down are refused (NAK, no echo) promptly, the failure is shown
// and reception stops; once the server is back the storage probe ends the failure by itself, the
// span not stored is logged and every later input is stored.
TEST_F(LostDatabaseServer, RefusedWhileDownAndStoredAgainAfterTheRestart)
{
    ASSERT_TRUE(ready());
    ASSERT_TRUE(trafic().isPostgres());
    const auto first = serve({{"1234", "E130"}});
    ASSERT_EQ(first.size(), 1u);
    ASSERT_TRUE(first[0].stored);

    ASSERT_TRUE(stopCluster());
    const std::vector<Input> whileDown{{"5001", "E130"}, {"5002", "E130"}};
    QElapsedTimer took;
    took.start();
    const auto refused = serve(whileDown);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_FALSE(refused[0].stored) << "an event was confirmed while the database server was down";
    EXPECT_FALSE(refused[1].stored);
    EXPECT_LT(took.elapsed(), 15000) << "the inputs waited for the lost server instead of being refused";
    EXPECT_TRUE(StorageFailed());
    EXPECT_TRUE(ReceptionStopped());
    EXPECT_EQ(EventsNotStored(), 2);
    EXPECT_GT(KeptErrorRows(), 0);

    // The probe keeps trying while the server is down and fails quietly.
    sys::processEventsFor(2 * StorageProbeIntervalMs + 200);
    EXPECT_TRUE(StorageFailed());

    ASSERT_TRUE(startCluster());
    EXPECT_TRUE(sys::waitUntil([] { return !StorageFailed(); }, 20000))
        << "the storage probe did not resume after the database server came back";
    EXPECT_FALSE(ReceptionStopped());
    EXPECT_EQ(KeptErrorRows(), 0);

    const std::vector<Input> after{{"5003", "E130"}, {"5004", "E130"}, {"1234", "E130"}};
    const auto stored = serve(after);
    ASSERT_EQ(stored.size(), 3u);
    for (const auto &c : stored)
        EXPECT_TRUE(c.stored) << "input " << c.input << " refused after the database server came back";
    EXPECT_EQ(journalOf(QStringLiteral("5001")) + journalOf(QStringLiteral("5002")), 0);
    EXPECT_EQ(journalOf(QStringLiteral("5003")), 1);
    EXPECT_EQ(journalOf(QStringLiteral("1234")), 2);
    EXPECT_EQ(count("ErrorLog", "Mes like 'События не записываются в базу данных:%'"), 1);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Запись событий восстановлена. С % по % события не записывались (2 "
                                "не принято)%'"),
              1);
    EXPECT_FALSE(StorageFailed());
}

// The server lost in the middle of a group: the events registered before the loss were in the
// group's open transaction, which is gone with the session, so nothing of the group is confirmed;
// the next event after the restart (no probe needed) is stored and ends the failure.
TEST_F(LostDatabaseServer, AGroupUnderWayWhenTheServerIsLostConfirmsNothing)
{
    ASSERT_TRUE(ready());
    StorageProbeIntervalMs = 600000; // only the next event tries the database again
    struct Interval {
        ~Interval() { StorageProbeIntervalMs = 1000; }
    } interval;
    const std::vector<Input> group{{"5101", "E130"}, {"5102", "E130"}, {"5103", "E130"}};
    const auto out = serve(group, [&](int i) {
        if (i == 0)
            stopCluster();
    });
    ASSERT_EQ(out.size(), group.size());
    for (const auto &c : out)
        EXPECT_FALSE(c.stored) << "input " << c.input << " confirmed though its group was lost";
    EXPECT_TRUE(StorageFailed());
    EXPECT_TRUE(ReceptionStopped());

    ASSERT_TRUE(startCluster());
    const std::vector<Input> next{{"5104", "E130"}, {"5105", "E130"}};
    const auto later = serve(next);
    ASSERT_EQ(later.size(), 2u);
    EXPECT_TRUE(later[0].stored && later[1].stored);
    EXPECT_FALSE(StorageFailed());
    EXPECT_FALSE(ReceptionStopped());
    expectConfirmedExactlyStored(group, out);
    expectConfirmedExactlyStored(next, later);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Запись событий восстановлена%'"), 1);
}

// ---------------------------------------------------------------- the real server

namespace
{

// The answer of the server to one line of its own account (ACK, NAK, or 0 for none).
char answerTo(receivertest::ReceiverPty &line, int account)
{
    const QByteArray got =
        line.exchange(receivertest::withDC4(receivertest::pulseLine(QByteArray::number(account))), 1);
    return got.isEmpty() ? char(0) : got.at(0);
}

} // namespace

// The real server on a station moved to the database server, whose server is stopped (as a crash
// stops it) during a flow of lines: the lines get NAK while it is down, the failure is named on
// standard error, the server keeps running; once the database server is back the lines are
// acknowledged again within seconds, and every acknowledged line is in the journal once, no refused
// one at all.
TEST(LostDatabaseServerProcess, LinesGetNakWhileTheServerIsDownAndNothingAcknowledgedIsLost)
{
    using namespace receivertest;
    ServerEnv env;
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    testsupport::SetReceiverPort(env, "SG", 5, 600);
    // Every event is journalled, recognised or not, so each line leaves a row with its account.
    env.station.vesk()->exec(QStringLiteral("update Password set ShortPeriod = 1"));
    QProcessEnvironment tool = env.processEnvironment();
    tool.insert(QStringLiteral("STATION_TABLE_PASSWORD"), env.station.tablePassword());
    const PgStationPlace pg = testsupport::MoveStationToPostgres(QStringLiteral("lostrun"),
                                                                 env.station.root(), env.configDir(), tool);
    ASSERT_TRUE(pg.ok()) << pg.error.toStdString();
    auto journalRows = [&](int account) {
        return pg
            .value(QStringLiteral("SELECT (SELECT count(*) FROM veskdb.events WHERE account = '%1') + "
                                  "(SELECT count(*) FROM veskdb.events_r WHERE account = '%1')")
                       .arg(account))
            .toInt();
    };

    QProcessEnvironment extra = testsupport::DialogScript(env, "auto-ok\n");
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    std::map<int, char> lines; // account -> answer
    int account = 5000;
    auto sendLine = [&] {
        const int acc = ++account;
        return lines[acc] = answerTo(sg, acc);
    };
    ServerRun server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG: " << server.errors().toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sendLine(), kACK);

    QString why;
    ASSERT_TRUE(pg.cluster->stop(&why)) << why.toStdString();
    int naks = 0;
    for (int i = 0; i < 20 && naks < 4; ++i)
        if (sendLine() == kNAK)
            ++naks;
    EXPECT_GE(naks, 4) << "lines were not refused while the database server was down";
    EXPECT_EQ(server.proc.state(), QProcess::Running) << server.errors().toStdString();
    EXPECT_TRUE(testsupport::pollUntil(
        [&] { return server.errors().contains(QStringLiteral("События не записываются в базу данных")); },
        10000))
        << server.errors().toStdString();

    ASSERT_TRUE(pg.cluster->start(&why)) << why.toStdString();
    bool resumed = false;
    for (int i = 0; i < 30 && !resumed; ++i)
        resumed = sendLine() == kACK;
    EXPECT_TRUE(resumed) << "the lines were not acknowledged again after the database server came back";
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sendLine(), kACK);
    EXPECT_EQ(server.proc.state(), QProcess::Running) << server.errors().toStdString();

    ::kill(pid_t(server.proc.processId()), SIGTERM);
    ASSERT_TRUE(server.proc.waitForFinished(30000));
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.proc.exitCode(), 0) << server.errors().toStdString();
    for (const auto &[acc, answer] : lines) {
        ASSERT_TRUE(answer == kACK || answer == kNAK) << "line " << acc << " got no answer";
        EXPECT_EQ(journalRows(acc), answer == kACK ? 1 : 0)
            << (answer == kACK ? "acknowledged line lost: " : "refused line stored: ") << acc;
    }
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM veskdb.errorlog WHERE mes LIKE 'Запись событий "
                                      "восстановлена%'")),
              QStringLiteral("1"));
}
