// station-folder's PostgreSQL options run as a process against a throwaway server: every refusal is one
// line on standard error naming what is wrong, the exit code is not 0, and nothing is written - neither
// the engine configuration nor a schema on the server.
#include "support/Paths.h"
#include "support/PgCluster.h"
#include "support/TempStation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using testsupport::PgCluster;
using testsupport::TempStation;

namespace
{

struct ToolRun {
    int exitCode = -1;
    QString err;
};

class StationFolderPostgres : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        pg = PgCluster::shared(&why);
        ASSERT_NE(pg, nullptr) << why.toStdString();
        ASSERT_TRUE(config.isValid());
        db = pg->createDatabase(QStringLiteral("tool"), &why);
        ASSERT_FALSE(db.name.isEmpty()) << why.toStdString();
        role = db.name + QStringLiteral("_st");
        ASSERT_TRUE(pg->createPasswordRole(db.name, role, config.filePath(QStringLiteral("pgpass")), &why))
            << why.toStdString();
    }

    QString connection() const { return QString::fromUtf8(pg->connection(db.name, role)); }

    ToolRun run(const QStringList &args)
    {
        ToolRun r;
        QProcess p;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STATION_CONFIG_DIR"), config.path());
        env.insert(QStringLiteral("STATION_TABLE_PASSWORD"), QString::fromUtf8(TempStation::DefaultPassword));
        env.remove(QStringLiteral("PGPASSFILE"));
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(env);
        p.start(testsupport::program(QStringLiteral("station-folder")), args);
        if (!p.waitForFinished(60000))
            return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    int stationSchemas()
    {
        QString why;
        const QString n = pg->queryValue(
            db.name,
            QStringLiteral("SELECT count(*) FROM pg_namespace WHERE nspname IN ('veskdb', 'localnetdb')"),
            &why);
        EXPECT_FALSE(n.isEmpty()) << why.toStdString();
        return n.toInt();
    }

    PgCluster *pg = nullptr;
    PgCluster::Database db;
    QString role;
    QTemporaryDir config;
};

} // namespace

TEST_F(StationFolderPostgres, RefusalsNameWhatIsWrongAndWriteNothing)
{
    TempStation station; // a station on SQLite
    QTemporaryDir empty; // a folder without a station, and a socket folder without a server
    ASSERT_TRUE(empty.isValid());
    const QString newRoot = empty.filePath(QStringLiteral("station"));
    QString why;
    ASSERT_TRUE(
        pg->execute(db.name,
                    QStringLiteral("CREATE SCHEMA veskdb AUTHORIZATION %1; CREATE TABLE veskdb.\"Objects\"(x "
                                   "integer); ALTER TABLE veskdb.\"Objects\" OWNER TO %1")
                        .arg(role),
                    &why))
        << why.toStdString();

    struct Case {
        const char *what;
        QStringList args;
        int exitCode;
        QString fragment;
    };
    const QString conn = connection();
    const Case cases[] = {
        {"connection and folder missing",
         {QStringLiteral("--postgres"), conn},
         2,
         QStringLiteral("--postgres")},
        {"password on the command line",
         {QStringLiteral("--postgres"), conn + QStringLiteral(" password=secret"), newRoot},
         1,
         QStringLiteral("pgpass")},
        {"unparsable connection",
         {QStringLiteral("--postgres"), QStringLiteral("host='x"), newRoot},
         1,
         QStringLiteral("не разобрана")},
        {"remote host without TLS",
         {QStringLiteral("--postgres"), QStringLiteral("host=db.example.lan dbname=st user=st"), newRoot},
         1,
         QStringLiteral("sslmode")},
        {"server down",
         {QStringLiteral("--postgres"),
          QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
              .arg(empty.path())
              .arg(pg->port())
              .arg(db.name, role),
          newRoot},
         1,
         QStringLiteral("не отвечает")},
        {"role refused",
         {QStringLiteral("--postgres"),
          QString::fromUtf8(pg->connection(db.name, QStringLiteral("nosuchrole"))), newRoot},
         1,
         QStringLiteral("nosuchrole")},
        {"layout over a station on SQLite",
         {QStringLiteral("--postgres"), conn, station.root()},
         1,
         QStringLiteral("--move-to-postgres")},
        {"move of a folder that is no station",
         {QStringLiteral("--move-to-postgres"), conn, newRoot},
         1,
         QStringLiteral("VeskDB")},
        {"move into a schema that holds tables",
         {QStringLiteral("--move-to-postgres"), conn, station.root()},
         1,
         QStringLiteral("veskdb")},
        {"move back of a station not on PostgreSQL",
         {QStringLiteral("--move-to-sqlite"), station.root()},
         1,
         QStringLiteral("SQLite")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.fragment)) << r.err.toStdString();
        EXPECT_EQ(r.err.trimmed().count(QLatin1Char('\n')), 0) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QLatin1String("secret"))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(config.filePath(QStringLiteral("engine.ini"))));
    EXPECT_FALSE(QFileInfo::exists(newRoot));
    EXPECT_TRUE(QFileInfo::exists(QDir(station.veskFolder()).filePath(QStringLiteral("VeskDB.db"))));
    EXPECT_EQ(stationSchemas(), 1); // only the one made above
}

TEST_F(StationFolderPostgres, MoveBackRefusesToOverwriteSqliteFiles)
{
    TempStation station;
    QFile ini(config.filePath(QStringLiteral("engine.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[PostgreSQL]\nhost=%1\nport=%2\ndbname=%3\nuser=%4\n")
                  .arg(pg->socketDir())
                  .arg(pg->port())
                  .arg(db.name, role)
                  .toUtf8());
    ini.close();
    const QByteArray before = [&] {
        QFile f(ini.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const ToolRun r = run({QStringLiteral("--move-to-sqlite"), station.root()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("VeskDB.db"))) << r.err.toStdString();
    QFile after(ini.fileName());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}
