// The real server program on a station whose shared folders are schemas of a PostgreSQL database (a
// throwaway cluster of this test program), put there by the station-folder tool: an alarm line is
// acknowledged only once its journal row is on the database server, a kill loses nothing that was
// acknowledged, and a start that cannot reach the station's schemas ends with one line naming why.
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "ServerRun.h"
#include "support/PgStationTool.h"
#include "support/Poll.h"

#include "common/ArchiverLog.h"
#include "platform/db/Database.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/Archiver.h"
#include "server/data/Protocols.h"
#include "server/data/Restore.h"
#include "server/data/SharedFolders.h"
#include "support/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>

using namespace receivertest;
using testsupport::PgStationPlace;
using testsupport::ServerEnv;
using testsupport::ServerRun;

namespace
{

bool waitFor(const std::function<bool()> &cond, int ms = 30000)
{
    return testsupport::pollUntil(cond, ms);
}

QProcessEnvironment withScript(const ServerEnv &env, const QByteArray &lines, const QString &com5)
{
    QProcessEnvironment e = testsupport::DialogScript(env, lines);
    if (!com5.isEmpty())
        e.insert(QStringLiteral("STATION_COM5"), com5);
    return e;
}

QByteArray lineOf(int account)
{
    return withDC4(pulseLine(QByteArray::number(account)));
}

// Journal rows of an account on the database server (main and reserve journal).
int journalRows(const PgStationPlace &pg, int account)
{
    return pg
        .value(QStringLiteral("SELECT (SELECT count(*) FROM veskdb.events WHERE account = '%1') + "
                              "(SELECT count(*) FROM veskdb.events_r WHERE account = '%1')")
                   .arg(account))
        .toInt();
}

QString alias(const ServerEnv &env, const char *name)
{
    QSettings ini(env.configDir() + QStringLiteral("/engine.ini"), QSettings::IniFormat);
    return ini.value(QStringLiteral("Aliases/") + QLatin1String(name)).toString();
}

} // namespace

// A station laid out on the database server from the start, started through the start dialog (alarms
// wait for a dispatcher): the alarm's ACK comes after its row is in the schema, the object reaches
// the pending list, and the station stays on the server after an ordered stop.
TEST(PgServerProcess, MainRoadAnAlarmIsAcknowledgedOnceItsRowIsOnTheDatabaseServer)
{
    ServerEnv env(false);
    QTemporaryDir parent;
    ASSERT_TRUE(parent.isValid());
    const QString root = parent.filePath(QStringLiteral("station"));
    QProcessEnvironment tool = env.processEnvironment();
    tool.insert(QStringLiteral("STATION_TABLE_PASSWORD"), env.station.tablePassword());
    const PgStationPlace pg =
        testsupport::LayOutStationOnPostgres(QStringLiteral("road"), root, env.configDir(), tool);
    ASSERT_TRUE(pg.ok()) << pg.error.toStdString();
    int objId = 0;
    {
        // The receiver line and the alarm object, written as the station's role.
        auto localNet = pg.open(QStringLiteral("localnetdb"));
        localNet->exec(
            QStringLiteral("update ComDB set ComNumber = 5, Enabled = 1, Period = 80, RemTime = 0, "
                           "Baud = 9600, DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'SG'"));
        auto vesk = pg.open(QStringLiteral("veskdb"));
        vesk->exec(QStringLiteral("update Password set CheckFQ = 0"));
        // The object's number is its row id, given by the database server.
        vesk->exec(QStringLiteral("insert into ObjList (Name, Enabled, Mode, Prior, Armed, ArmState) "
                                  "values ('Демо-объект', 1, 1, 5, 0, 0)"));
        objId = vesk->scalar(QStringLiteral("select ID from ObjList where Name = 'Демо-объект'")).toInt();
        const QVariantMap obj{{QStringLiteral("PO"), objId}};
        vesk->exec(QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, "
                                  "WaitOpen, Armed) values (:PO, '1234', 1, 1, 1, 45, 0)"),
                   obj);
        vesk->exec(QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, "
                                  "Visibled, Alarm, Name, Prior) values (:PO, '1234', '13', 1, 1, 1, 1, "
                                  "'Тревога', 2)"),
                   obj);
    }
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    QProcessEnvironment extra = withScript(env, "choose Локальный режим\nauto-ok\n", sg.slavePath());
    extra.insert(QStringLiteral("STATION_HOME"), root);
    ServerRun server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG: " << server.errors().toStdString();

    ASSERT_EQ(sg.exchange(withDC4(pulseLine("1234", 'E', '1', "13")), 1), QByteArray(1, kACK));
    // Read at once after the ACK, by another connection of the database server.
    EXPECT_EQ(pg.value(QStringLiteral(
                  "SELECT count(*) FROM veskdb.events WHERE account = '1234' AND event = '13'")),
              QStringLiteral("1"));
    EXPECT_TRUE(waitFor([&] {
        return pg.value(QStringLiteral("SELECT count(*) FROM veskdb.re WHERE objref = 1")) ==
               QLatin1String("1");
    }));
    EXPECT_TRUE(waitFor([&] {
        return pg.value(QStringLiteral("SELECT count(*) FROM veskdb.objcombo WHERE objref = %1 AND "
                                       "(typeevent & 1) = 1")
                            .arg(objId)) == QLatin1String("1");
    })) << "the object did not reach the pending list";
    // The start row and the line's own rows went to the schemas too.
    EXPECT_EQ(pg.value(QStringLiteral("SELECT count(*) FROM veskdb.stationsp WHERE datetimeon IS NOT NULL")),
              QStringLiteral("1"));

    ::kill(pid_t(server.proc.processId()), SIGTERM);
    ASSERT_TRUE(server.proc.waitForFinished(30000));
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.proc.exitCode(), 0) << server.errors().toStdString();
    // No table file was made beside the schemas, and the aliases still lead to them.
    for (const char *folder : {"VeskDB", "LocalNetDB"})
        EXPECT_FALSE(
            QFileInfo::exists(db::Database::folderDatabaseFile(QDir(root).filePath(QLatin1String(folder)))))
            << folder;
    EXPECT_EQ(alias(env, "VeskDB"), QStringLiteral("postgres:veskdb"));
    EXPECT_EQ(alias(env, "LocalNetDB"), QStringLiteral("postgres:localnetdb"));
}

// A station moved to the database server, its server killed with -9 in the middle of a flow of
// lines: every line acknowledged before the kill is in the journal once, and the next start (the
// automatic one) takes the flow up again on the same schemas.
TEST(PgServerProcess, EveryAcknowledgedLineSurvivesAKillAndTheNextStartGoesOn)
{
    ServerEnv env;
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    testsupport::SetReceiverPort(env, "SG", 5, 600);
    // Every event is journalled, recognised or not, so each line leaves a row with its account.
    env.station.vesk()->exec(QStringLiteral("update Password set ShortPeriod = 1"));
    QProcessEnvironment tool = env.processEnvironment();
    tool.insert(QStringLiteral("STATION_TABLE_PASSWORD"), env.station.tablePassword());
    const PgStationPlace pg =
        testsupport::MoveStationToPostgres(QStringLiteral("kill"), env.station.root(), env.configDir(), tool);
    ASSERT_TRUE(pg.ok()) << pg.error.toStdString();

    constexpr int kLines = 60;
    int acked = 0;
    {
        ServerRun server(env, withScript(env, "auto-ok\n", sg.slavePath()));
        ASSERT_TRUE(server.proc.waitForStarted(10000));
        ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG: " << server.errors().toStdString();
        QByteArray flow;
        for (int i = 0; i < kLines; ++i)
            flow += lineOf(3000 + i);
        sg.send(flow);
        QByteArray got = sg.readExactly(kLines / 3, 20000);
        ::kill(pid_t(server.proc.processId()), SIGKILL);
        server.proc.waitForFinished(10000);
        // Answers written before the kill count as well.
        got += sg.readAvailable();
        ASSERT_GE(got.size(), kLines / 3);
        ASSERT_EQ(got, QByteArray(got.size(), kACK));
        acked = int(got.size());
    }
    for (int i = 0; i < acked; ++i)
        EXPECT_EQ(journalRows(pg, 3000 + i), 1) << "acknowledged line " << 3000 + i << " lost";

    ServerRun again(env, withScript(env, "auto-ok\n", sg.slavePath()));
    ASSERT_TRUE(again.proc.waitForStarted(10000));
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK after the restart: " << again.errors().toStdString();
    QByteArray more;
    for (int i = 0; i < 5; ++i)
        more += lineOf(4000 + i);
    ASSERT_EQ(sg.exchange(more, 5), QByteArray(5, kACK));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(journalRows(pg, 4000 + i), 1) << 4000 + i;
    for (int i = 0; i < acked; ++i)
        EXPECT_EQ(journalRows(pg, 3000 + i), 1) << "line " << 3000 + i << " after the restart";
    EXPECT_FALSE(QFileInfo::exists(db::Database::folderDatabaseFile(env.station.veskFolder())));
}

// A start that cannot reach the station's schemas ends before anything is written: exit code not 0,
// one line on standard error naming what is wrong, no table file made, no row written on the server.
TEST(PgServerProcess, AStartThatCannotReachTheSchemasEndsWithOneLineNamingWhy)
{
    ServerEnv env;
    QProcessEnvironment tool = env.processEnvironment();
    tool.insert(QStringLiteral("STATION_TABLE_PASSWORD"), env.station.tablePassword());
    const PgStationPlace pg = testsupport::MoveStationToPostgres(QStringLiteral("refuse"), env.station.root(),
                                                                 env.configDir(), tool);
    ASSERT_TRUE(pg.ok()) << pg.error.toStdString();
    QTemporaryDir noServer; // a socket folder where no server listens
    ASSERT_TRUE(noServer.isValid());
    const QString ini = env.configDir() + QStringLiteral("/engine.ini");
    const QString recorded =
        QSettings(ini, QSettings::IniFormat).value(QStringLiteral("PostgreSQL/station")).toString();

    struct Case {
        const char *what;
        const char *key; // engine.ini key changed for the run
        QString value;
        QString named; // what the line must name
    };
    const Case cases[] = {
        {"database server down", "PostgreSQL/host", noServer.path(), QStringLiteral("не отвечает")},
        {"schema of another station", "PostgreSQL/station", QStringLiteral("станция-Б"), recorded},
        {"schema missing", "Aliases/LocalNetDB", QStringLiteral("postgres:nosuchschema"),
         QStringLiteral("nosuchschema")},
        {"wrong setting", "PostgreSQL/port", QStringLiteral("abc"), QStringLiteral("(port)")},
        {"password in the engine configuration", "PostgreSQL/password", QStringLiteral("secret-pw"),
         QStringLiteral("pgpass")},
    };
    const QString rows = QStringLiteral(
        "SELECT (SELECT count(*) FROM veskdb.stationsp) || '/' || (SELECT count(*) FROM veskdb.errorlog)");
    const QString before = pg.value(rows);
    ASSERT_FALSE(before.isEmpty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QVariant old;
        {
            QSettings s(ini, QSettings::IniFormat);
            old = s.value(QLatin1String(c.key));
            s.setValue(QLatin1String(c.key), c.value);
        }
        ServerRun server(env, testsupport::DialogScript(env, "auto-ok\n"));
        ASSERT_TRUE(server.proc.waitForFinished(60000));
        EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
        EXPECT_NE(server.proc.exitCode(), 0);
        const QString err = server.errors().trimmed();
        EXPECT_EQ(err.count(QLatin1Char('\n')), 0) << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("сервере баз данных"))) << err.toStdString();
        EXPECT_TRUE(err.contains(c.named)) << err.toStdString();
        EXPECT_FALSE(err.contains(QLatin1String("secret-pw"))) << err.toStdString();
        {
            QSettings back(ini, QSettings::IniFormat);
            if (old.isValid())
                back.setValue(QLatin1String(c.key), old);
            else
                back.remove(QLatin1String(c.key));
        }
        EXPECT_EQ(pg.value(rows), before);
        for (const QString &folder : {env.station.veskFolder(), env.station.localNetFolder()})
            EXPECT_FALSE(QFileInfo::exists(db::Database::folderDatabaseFile(folder))) << folder.toStdString();
        EXPECT_EQ(alias(env, "VeskDB"), QStringLiteral("postgres:veskdb"));
    }
}

namespace
{

std::shared_ptr<db::Database> sharedFolder(const ServerEnv &env, const char *folder)
{
    return halvorne::OpenSharedFolder(env.station.root(), QString::fromLatin1(folder));
}

// The one row of the object list that tells which state of the tables is live.
void setMark(const ServerEnv &env, const QString &mark)
{
    auto vesk = sharedFolder(env, "VeskDB");
    vesk->exec(QStringLiteral("DELETE FROM ObjList WHERE Adres = 'mark'"));
    vesk->exec(QStringLiteral("INSERT INTO ObjList (Name, Adres) VALUES (:PN, 'mark')"),
               {{QStringLiteral("PN"), mark}});
}

QString markOf(db::Database &vesk)
{
    return vesk.scalar(QStringLiteral("SELECT Name FROM ObjList WHERE Adres = 'mark'")).toString();
}

// resdb<slot>.rar with its log, made as the backup makes it: both schemas as of one moment, as
// SQLite files, `age` seconds before now.
void makeBackup(const ServerEnv &env, const QString &folder, int slot, int age)
{
    QTemporaryDir snap;
    ASSERT_TRUE(snap.isValid());
    const QStringList members{snap.filePath(QStringLiteral("VeskDB.db")),
                              snap.filePath(QStringLiteral("LocalNetDB.db"))};
    auto vesk = sharedFolder(env, "VeskDB");
    auto localNet = sharedFolder(env, "LocalNetDB");
    db::Database::snapshotTogether({{vesk.get(), members[0]}, {localNet.get(), members[1]}});
    QDir().mkpath(folder);
    const QString archive = folder + QStringLiteral("/resdb%1.rar").arg(slot);
    const halvorne::ArchiverResult r = halvorne::RunArchiver(
        QStringLiteral("a"), {QStringLiteral("-ep"), QStringLiteral("-m1")}, QStringList{archive} + members,
        folder + QStringLiteral("/logarch%1.lg").arg(slot), archiver::kAddLogSkip, 120000);
    ASSERT_TRUE(r.ok()) << r.log.reason.toStdString();
    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime));
}

} // namespace

// The restore at start with the real console archiver on a station moved to the database server: of
// two backups the newer is taken, its tables are loaded into the schemas (the station stays on the
// server), the replaced tables are kept as a file, and the next backup goes to the other slot.
TEST(PgServerProcess, RestoreAtStartLoadsTheNewerArchiveIntoTheSchemas)
{
    ServerEnv env;
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), env.station.root() + "/rar"));
    QProcessEnvironment tool = env.processEnvironment();
    tool.insert(QStringLiteral("STATION_TABLE_PASSWORD"), env.station.tablePassword());
    const PgStationPlace pg = testsupport::MoveStationToPostgres(QStringLiteral("restore"),
                                                                 env.station.root(), env.configDir(), tool);
    ASSERT_TRUE(pg.ok()) << pg.error.toStdString();
    ASSERT_TRUE(sharedFolder(env, "VeskDB")->isPostgres());

    const QString backups = env.station.root() + QStringLiteral("/db_bckup");
    // A backup of slot N is taken while `Archiv` names N.
    for (int slot : {1, 2}) {
        setMark(env, QStringLiteral("backup-%1").arg(slot));
        sharedFolder(env, "VeskDB")->exec(QStringLiteral("UPDATE Password SET Archiv = %1").arg(slot));
        makeBackup(env, backups, slot, slot == 1 ? 100 : 50);
        if (::testing::Test::HasFatalFailure())
            return;
    }
    sharedFolder(env, "VeskDB")->exec(QStringLiteral("UPDATE Password SET Archiv = 1"));
    setMark(env, QStringLiteral("live"));

    ui::ScopedScriptedAnswerer answers;
    answers->press(ui::Button::Yes);
    halvorne::RestoreRun run;
    run.programFolder = env.station.root();
    run.backupFolder = backups;
    EXPECT_TRUE(halvorne::RestoreAtStart(run));
    EXPECT_EQ(answers->texts(), QStringList{QStringLiteral("Восстановить таблицы из резервной копии?")});
    EXPECT_TRUE(run.restored) << run.errorRows.join(QStringLiteral("\n")).toStdString();

    auto vesk = sharedFolder(env, "VeskDB");
    ASSERT_TRUE(vesk->isPostgres());
    // Zone templates and exports still lie in the folder on disk, not where the program was started.
    EXPECT_EQ(QDir::cleanPath(halvorne::SharedTablesFolder(*vesk)),
              QDir::cleanPath(env.station.veskFolder()));
    EXPECT_EQ(markOf(*vesk), QStringLiteral("backup-2"));
    // Read by the superuser as well (its search path lacks the schema; a table with a
    // case-insensitive index is planned there too).
    EXPECT_EQ(pg.value(QStringLiteral("SELECT name FROM veskdb.objlist WHERE adres = 'mark'")),
              QStringLiteral("backup-2"));
    EXPECT_EQ(vesk->scalar(QStringLiteral("SELECT Archiv FROM Password")).toInt(), 1);
    // The replaced tables, kept as a file beside the folder (no live file took the schema's place).
    const QString live = db::Database::folderDatabaseFile(env.station.veskFolder());
    EXPECT_FALSE(QFileInfo::exists(live));
    const QStringList kept =
        QDir(env.station.veskFolder())
            .entryList({QFileInfo(live).fileName() + QStringLiteral(".before-restore-*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << kept.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(markOf(*db::Database::openFileReadOnly(QDir(env.station.veskFolder()).filePath(kept.first()))),
              QStringLiteral("live"));
}
