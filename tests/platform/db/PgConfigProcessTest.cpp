// The connection check against a real PostgreSQL server: each wrong setting, a server that is down,
// a refused role, a password file others can read and a schema of another station are named in one
// line, and the check writes nothing.
#include "platform/db/Database.h"
#include "platform/db/Error.h"
#include "platform/db/PgConfig.h"
#include "platform/db/Session.h"
#include "support/PgStation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>
#include <sys/stat.h>

using namespace db;
namespace pgc = db::pgconfig;

namespace
{

struct ConnDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};

class PgConfigCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pg.ok()) << pg.error().toStdString();
        savedPassfile = qgetenv("PGPASSFILE");
        qunsetenv("PGPASSFILE");
    }
    void TearDown() override
    {
        if (savedPassfile.isEmpty())
            qunsetenv("PGPASSFILE");
        else
            qputenv("PGPASSFILE", savedPassfile);
    }

    void writePgpass(const QByteArray &text, mode_t mode)
    {
        QFile f(pg.pgpassFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(pg.pgpassFile()).constData(), mode), 0);
    }

    PgSettings settings() const
    {
        PgSettings s = pg.settings();
        s.station = QStringLiteral("station-a");
        s.connectTimeout = 5;
        return s;
    }

    // A connection of the station's role as the engine makes it.
    std::unique_ptr<PGconn, ConnDeleter> connectAsStation()
    {
        QString why;
        const QByteArray conninfo = pgc::connectionString(settings(), pg.configDir(), &why);
        EXPECT_FALSE(conninfo.isEmpty()) << why.toStdString();
        std::unique_ptr<PGconn, ConnDeleter> c(PQconnectdb(conninfo.constData()));
        EXPECT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
        return c;
    }

    int schemaCount()
    {
        auto c = connectAsStation();
        PGresult *r =
            PQexec(c.get(), "SELECT count(*) FROM pg_namespace WHERE nspname IN ('veskdb', 'localnetdb')");
        const int n = PQresultStatus(r) == PGRES_TUPLES_OK ? atoi(PQgetvalue(r, 0, 0)) : -1;
        PQclear(r);
        return n;
    }

    testsupport::PgStation pg{QStringLiteral("cfg")};
    const QString role = pg.role();
    QByteArray savedPassfile;
    const QStringList schemas = {QStringLiteral("veskdb"), QStringLiteral("localnetdb")};
};

} // namespace

TEST_F(PgConfigCheckTest, TheStationsRoleConnectsWithItsPasswordFileAndClaimsItsSchemas)
{
    const PgCheck check = pgc::checkConnection(settings(), pg.configDir(), schemas);
    EXPECT_TRUE(check.ok()) << check.message.toStdString();
    auto c = connectAsStation();
    for (const QString &schema : schemas) {
        const PgCheck claimed = pgc::claimSchema(c.get(), schema, QStringLiteral("station-a"));
        EXPECT_TRUE(claimed.ok()) << claimed.message.toStdString();
        EXPECT_EQ(pgc::schemaStation(c.get(), schema), QStringLiteral("station-a"));
    }
    // Claimed again by the same station: nothing changes, still fine.
    EXPECT_TRUE(pgc::claimSchema(c.get(), QStringLiteral("veskdb"), QStringLiteral("station-a")).ok());
    EXPECT_TRUE(pgc::checkConnection(settings(), pg.configDir(), schemas).ok());
    // Another station is refused both by the check and by a claim, and the record stays.
    PgSettings other = settings();
    other.station = QStringLiteral("station-b");
    const PgCheck refused = pgc::checkConnection(other, pg.configDir(), schemas);
    EXPECT_EQ(refused.problem, PgProblem::OtherStation) << refused.message.toStdString();
    EXPECT_TRUE(refused.message.contains(QLatin1String("station-a"))) << refused.message.toStdString();
    EXPECT_EQ(pgc::claimSchema(c.get(), QStringLiteral("veskdb"), QStringLiteral("station-b")).problem,
              PgProblem::OtherStation);
    EXPECT_EQ(pgc::schemaStation(c.get(), QStringLiteral("veskdb")), QStringLiteral("station-a"));
}

TEST_F(PgConfigCheckTest, EachBadInputIsNamedAndNothingIsWritten)
{
    QTemporaryDir noServer; // a socket folder where nothing listens
    ASSERT_TRUE(noServer.isValid());
    const QString plainRole = pg.dbname() + QStringLiteral("_plain");
    const QString foreignRole = pg.dbname() + QStringLiteral("_other");
    QString why;
    ASSERT_TRUE(pg.cluster()->execute(pg.dbname(),
                                      QStringLiteral("CREATE ROLE %1 LOGIN; CREATE ROLE %2 LOGIN; "
                                                     "CREATE SCHEMA localnetdb AUTHORIZATION %2")
                                          .arg(plainRole, foreignRole),
                                      &why))
        << why.toStdString();

    struct Case {
        const char *what;
        std::function<void(PgSettings &)> change;
        PgProblem problem;
        QString fragment; // in the message
        mode_t pgpassMode = 0600;
        QStringList schemas = {QStringLiteral("veskdb")};
    };
    const Case cases[] = {
        {"no database named", [](PgSettings &s) { s.dbname.clear(); }, PgProblem::BadSetting, "dbname"},
        {"remote host without TLS", [](PgSettings &s) { s.host = QStringLiteral("db.example.lan"); },
         PgProblem::BadSetting, "sslmode"},
        {"bad schema name",
         [](PgSettings &) {},
         PgProblem::BadSetting,
         "Vesk;DB",
         0600,
         {QStringLiteral("Vesk;DB")}},
        {"password file readable by others", [](PgSettings &) {}, PgProblem::PasswordFile, "0644", 0644},
        {"server down", [&](PgSettings &s) { s.host = noServer.path(); }, PgProblem::ServerDown,
         noServer.path()},
        {"database missing", [](PgSettings &s) { s.dbname = QStringLiteral("nosuchdb"); }, PgProblem::Refused,
         "nosuchdb"},
        {"role missing", [](PgSettings &s) { s.user = QStringLiteral("nosuchrole"); }, PgProblem::Refused,
         "nosuchrole"},
        {"wrong password", [](PgSettings &) {}, PgProblem::Refused, "", 0600},
        {"role may not create the schema", [&](PgSettings &s) { s.user = plainRole; }, PgProblem::NoPrivilege,
         "CREATE"},
        {"schema of another role",
         [](PgSettings &) {},
         PgProblem::OtherStation,
         foreignRole,
         0600,
         {QStringLiteral("veskdb"), QStringLiteral("localnetdb")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const bool wrongPassword = QLatin1String(c.what) == QLatin1String("wrong password");
        writePgpass(QStringLiteral("*:*:%1:%2:%3\n")
                        .arg(pg.dbname(), role, wrongPassword ? "nope" : "pw-" + role)
                        .toUtf8(),
                    c.pgpassMode);
        PgSettings s = settings();
        c.change(s);
        const PgCheck check = pgc::checkConnection(s, pg.configDir(), c.schemas);
        EXPECT_EQ(check.problem, c.problem) << check.message.toStdString();
        EXPECT_TRUE(check.message.contains(c.fragment)) << check.message.toStdString();
        EXPECT_FALSE(check.message.contains(QLatin1Char('\n'))) << check.message.toStdString();
        EXPECT_FALSE(check.message.contains(QStringLiteral("pw-") + role)) << check.message.toStdString();
    }
    writePgpass(QStringLiteral("*:*:%1:%2:pw-%2\n").arg(pg.dbname(), role).toUtf8(), 0600);
    EXPECT_EQ(schemaCount(), 1); // only the foreign role's schema made above
}

TEST_F(PgConfigCheckTest, PasswordFileFromTheEnvironmentTakesThePlaceOfTheConfigurationFolders)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const QString path = elsewhere.filePath(QStringLiteral("station.pgpass"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("*:*:%1:%2:pw-%2\n").arg(pg.dbname(), role).toUtf8());
    f.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
    writePgpass("*:*:*:*:wrong\n", 0600);
    qputenv("PGPASSFILE", QFile::encodeName(path));
    EXPECT_TRUE(pgc::checkConnection(settings(), pg.configDir(), schemas).ok());
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    EXPECT_EQ(pgc::checkConnection(settings(), pg.configDir(), schemas).problem, PgProblem::PasswordFile);
}

TEST_F(PgConfigCheckTest, AnAliasNamingASchemaOpensItThroughTheEngineConfiguration)
{
    const QString engineIni = pg.engineIni();
    const QString savedConfig = db::Session::instance().configFile();
    db::Session::instance().setConfigFile(engineIni);
    struct Restore {
        QString file;
        ~Restore()
        {
            db::Session::instance().deleteAlias(QStringLiteral("TestShared"));
            db::Session::instance().setConfigFile(file);
        }
    } restore{savedConfig};
    db::Session::instance().addAlias(QStringLiteral("TestShared"), QStringLiteral("postgres:veskdb"), false);

    // No PostgreSQL group yet: the error names the alias and says what is missing.
    try {
        db::Database::openAlias(QStringLiteral("TestShared"));
        ADD_FAILURE() << "opened without a PostgreSQL group";
    } catch (const db::DbError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("TestShared"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QLatin1String("PostgreSQL"))) << e.message().toStdString();
    }

    pgc::writeSettings(engineIni, settings());
    ASSERT_TRUE(
        pgc::claimSchema(connectAsStation().get(), QStringLiteral("veskdb"), QStringLiteral("station-a"))
            .ok());
    auto opened = db::Database::openAlias(QStringLiteral("TestShared"));
    ASSERT_TRUE(opened->isPostgres());
    db::TableDef probe;
    probe.name = QStringLiteral("Probe");
    probe.fields = {{QStringLiteral("Name"), db::FieldType::Text, 20}};
    probe.passwordProtected = false;
    opened->createTable(probe);
    EXPECT_EQ(pg.cluster()->queryValue(
                  pg.dbname(), QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = 'veskdb' "
                                              "AND lower(tablename) = 'probe'")),
              QStringLiteral("1"));

    // The schema of another station is refused by name.
    PgSettings other = settings();
    other.station = QStringLiteral("station-b");
    pgc::writeSettings(engineIni, other);
    try {
        db::Database::openAlias(QStringLiteral("TestShared"));
        ADD_FAILURE() << "opened the schema of another station";
    } catch (const db::DbError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("station-a"))) << e.message().toStdString();
    }
    pgc::writeSettings(engineIni, settings());

    // A password file others may read is refused with its reason, before anything connects.
    ASSERT_EQ(::chmod(QFile::encodeName(pg.pgpassFile()).constData(), 0644), 0);
    try {
        db::Database::openAlias(QStringLiteral("TestShared"));
        ADD_FAILURE() << "opened with a password file others may read";
    } catch (const db::DbError &e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("pgpass"))) << e.message().toStdString();
    }
}
