// The database-server settings of the engine configuration: which settings are refused and why, the
// password file rule, the connection string libpq gets, and the aliases that name a schema.
#include "platform/db/PgConfig.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <string>
#include <sys/stat.h>

using namespace db;
namespace pgc = db::pgconfig;

namespace
{

PgSettings good()
{
    PgSettings s;
    s.host = QStringLiteral("/run/postgresql");
    s.port = 5432;
    s.dbname = QStringLiteral("station");
    s.user = QStringLiteral("station");
    return s;
}

// libpq's own reading of a connection string.
std::map<std::string, std::string> parsed(const QByteArray &conninfo)
{
    std::map<std::string, std::string> out;
    char *err = nullptr;
    PQconninfoOption *opts = PQconninfoParse(conninfo.constData(), &err);
    if (!opts) {
        ADD_FAILURE() << (err ? err : "parse failed");
        PQfreemem(err);
        return out;
    }
    for (PQconninfoOption *o = opts; o->keyword; ++o) {
        if (o->val)
            out[o->keyword] = o->val;
    }
    PQconninfoFree(opts);
    return out;
}

class PgConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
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
    QString writeFile(const QString &name, const QByteArray &text, mode_t mode)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }
    QTemporaryDir dir;
    QByteArray savedPassfile;
};

} // namespace

TEST_F(PgConfigTest, ValidateNamesTheWrongSetting)
{
    struct Case {
        const char *what;
        std::function<void(PgSettings &)> change;
        const char *expect; // a fragment of the message; nullptr: accepted
    };
    const Case cases[] = {
        {"socket folder", [](PgSettings &) {}, nullptr},
        {"default socket", [](PgSettings &s) { s.host.clear(); }, nullptr},
        {"localhost in plain text", [](PgSettings &s) { s.host = QStringLiteral("localhost"); }, nullptr},
        {"loopback address", [](PgSettings &s) { s.host = QStringLiteral("127.0.0.1"); }, nullptr},
        {"remote with verify-full",
         [](PgSettings &s) {
             s.host = QStringLiteral("db.station.lan");
             s.sslmode = QStringLiteral("verify-full");
         },
         nullptr},
        {"remote with require",
         [](PgSettings &s) {
             s.host = QStringLiteral("10.0.0.5");
             s.sslmode = QStringLiteral("require");
         },
         nullptr},
        {"remote plain text allowed",
         [](PgSettings &s) {
             s.host = QStringLiteral("10.0.0.5");
             s.plainTextAllowed = true;
         },
         nullptr},
        {"remote without sslmode", [](PgSettings &s) { s.host = QStringLiteral("db.station.lan"); },
         "sslmode"},
        {"remote with prefer",
         [](PgSettings &s) {
             s.host = QStringLiteral("db.station.lan");
             s.sslmode = QStringLiteral("prefer");
         },
         "db.station.lan"},
        {"remote one of several hosts",
         [](PgSettings &s) { s.host = QStringLiteral("/run/postgresql,db2.station.lan"); },
         "db2.station.lan"},
        {"unknown sslmode", [](PgSettings &s) { s.sslmode = QStringLiteral("always"); }, "always"},
        {"no database", [](PgSettings &s) { s.dbname.clear(); }, "dbname"},
        {"no role", [](PgSettings &s) { s.user.clear(); }, "user"},
        {"port out of range", [](PgSettings &s) { s.port = 70000; }, "port"},
        {"port not a number", [](PgSettings &s) { s.port = -1; }, "port"},
        {"no connect timeout", [](PgSettings &s) { s.connectTimeout = 0; }, "connect_timeout"},
        {"station with a space", [](PgSettings &s) { s.station = QStringLiteral("a b"); }, "station"},
    };
    for (const Case &c : cases) {
        PgSettings s = good();
        c.change(s);
        const QString why = pgc::validate(s);
        if (!c.expect)
            EXPECT_TRUE(why.isEmpty()) << c.what << ": " << why.toStdString();
        else
            EXPECT_TRUE(why.contains(QLatin1String(c.expect))) << c.what << ": " << why.toStdString();
    }
}

TEST_F(PgConfigTest, CommandLineConnectionRefusesPasswordsAndUnknownKeys)
{
    struct Case {
        const char *conninfo;
        const char *expect; // fragment of the error; nullptr: accepted
    };
    const Case cases[] = {
        {"host=/tmp/s port=5433 dbname=st user=disp", nullptr},
        {"host='/tmp/with space' dbname=st user=disp sslmode=disable connect_timeout=3", nullptr},
        {"postgresql://disp@localhost:5433/st", nullptr},
        {"host=/tmp/s dbname=st user=disp password=secret", "pgpass"},
        {"postgresql://disp:secret@localhost/st", "pgpass"},
        {"host=/tmp/s dbname=st user=disp passfile=/tmp/p", "pgpass"},
        {"host=/tmp/s dbname=st user=disp options=-csearch_path=x", "options"},
        {"host=/tmp/s dbname=st user", "не разобрана"},
        {"host=/tmp/s dbname='st user=disp", "не разобрана"},
    };
    for (const Case &c : cases) {
        QString why;
        const auto s = pgc::parseConnection(QString::fromUtf8(c.conninfo), &why);
        if (!c.expect) {
            EXPECT_TRUE(s.has_value()) << c.conninfo << ": " << why.toStdString();
        } else {
            EXPECT_FALSE(s.has_value()) << c.conninfo;
            EXPECT_TRUE(why.contains(QString::fromUtf8(c.expect))) << c.conninfo << ": " << why.toStdString();
            EXPECT_FALSE(why.contains(QLatin1String("secret"))) << c.conninfo;
        }
    }
    const auto s = pgc::parseConnection(
        QStringLiteral("host='/tmp/with space' port=5433 dbname=st user=disp connect_timeout=3"), nullptr);
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->host, QStringLiteral("/tmp/with space"));
    EXPECT_EQ(s->port, 5433);
    EXPECT_EQ(s->dbname, QStringLiteral("st"));
    EXPECT_EQ(s->user, QStringLiteral("disp"));
    EXPECT_EQ(s->connectTimeout, 3);
}

TEST_F(PgConfigTest, PasswordFileMustBeTheOwnersAlone)
{
    struct Case {
        mode_t mode;
        bool accepted;
    };
    const Case cases[] = {{0600, true},  {0400, true},  {0640, false},
                          {0604, false}, {0644, false}, {0660, false}};
    for (const Case &c : cases) {
        const QString path = writeFile(QStringLiteral("pgpass"), "*:*:*:station:pw\n", c.mode);
        const QString why = pgc::checkPasswordFile(path);
        EXPECT_EQ(why.isEmpty(), c.accepted) << std::oct << c.mode << ": " << why.toStdString();
        if (!c.accepted) {
            EXPECT_TRUE(why.contains(QLatin1String("0600"))) << why.toStdString();
            // Refused before any connection: the connection string is not even made.
            QString err;
            EXPECT_TRUE(pgc::connectionString(good(), dir.path(), &err).isEmpty());
            EXPECT_EQ(err, why);
        }
    }
    EXPECT_TRUE(pgc::checkPasswordFile(dir.filePath(QStringLiteral("absent"))).isEmpty());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    EXPECT_FALSE(pgc::checkPasswordFile(dir.filePath(QStringLiteral("folder"))).isEmpty());
}

TEST_F(PgConfigTest, ConnectionStringQuotesValuesAndAlwaysNamesThePasswordFile)
{
    PgSettings s = good();
    s.host = QStringLiteral("/tmp/a folder");
    s.dbname = QStringLiteral("it's");
    s.user = QStringLiteral("back\\slash");
    s.sslmode = QStringLiteral("disable");
    QString why;
    auto m = parsed(pgc::connectionString(s, dir.path(), &why));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    EXPECT_EQ(m["host"], "/tmp/a folder");
    EXPECT_EQ(m["dbname"], "it's");
    EXPECT_EQ(m["user"], "back\\slash");
    EXPECT_EQ(m["port"], "5432");
    EXPECT_EQ(m["sslmode"], "disable");
    EXPECT_EQ(m["connect_timeout"], "10");
    // The configuration folder's file even when it does not exist yet: never the user's ~/.pgpass.
    EXPECT_EQ(m["passfile"], dir.filePath(QStringLiteral("pgpass")).toStdString());
    EXPECT_EQ(m.count("password"), 0u);

    const QString other = writeFile(QStringLiteral("elsewhere"), "*:*:*:*:pw\n", 0600);
    qputenv("PGPASSFILE", QFile::encodeName(other));
    m = parsed(pgc::connectionString(s, dir.path(), &why));
    EXPECT_EQ(m["passfile"], other.toStdString());

    // A settings fault is named instead of a connection string.
    s.dbname.clear();
    EXPECT_TRUE(pgc::connectionString(s, dir.path(), &why).isEmpty());
    EXPECT_TRUE(why.contains(QLatin1String("dbname")));
}

TEST_F(PgConfigTest, EngineConfigurationRoundTripAndPasswordRefused)
{
    const QString ini = dir.filePath(QStringLiteral("engine.ini"));
    EXPECT_FALSE(pgc::readSettings(ini).has_value()); // no file: SQLite only
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("Aliases/VeskDB"), QStringLiteral("postgres:veskdb"));
    }
    EXPECT_FALSE(pgc::readSettings(ini).has_value()); // no group: SQLite only

    PgSettings s = good();
    s.sslmode = QStringLiteral("verify-full");
    s.station = QStringLiteral("7f1c");
    s.connectTimeout = 4;
    pgc::writeSettings(ini, s);
    QString why;
    auto back = pgc::readSettings(ini, &why);
    ASSERT_TRUE(back.has_value()) << why.toStdString();
    EXPECT_EQ(back->host, s.host);
    EXPECT_EQ(back->port, s.port);
    EXPECT_EQ(back->dbname, s.dbname);
    EXPECT_EQ(back->user, s.user);
    EXPECT_EQ(back->sslmode, s.sslmode);
    EXPECT_EQ(back->station, s.station);
    EXPECT_EQ(back->connectTimeout, 4);
    EXPECT_FALSE(back->plainTextAllowed);
    // The other groups of the file are kept.
    EXPECT_EQ(QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Aliases/VeskDB")).toString(),
              QStringLiteral("postgres:veskdb"));

    // Written by hand with other case and a password: the password is refused, not used.
    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[postgresql]\nHost=/tmp\nDBName=st\nUser=u\nPassword=secret\n");
    f.close();
    back = pgc::readSettings(ini, &why);
    EXPECT_FALSE(back.has_value());
    EXPECT_TRUE(why.contains(QLatin1String("pgpass"))) << why.toStdString();
    EXPECT_FALSE(why.contains(QLatin1String("secret")));

    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[postgresql]\nHost=/tmp\nDBName=st\nUser=u\nallow_plain_text=true\nport=x\n");
    f.close();
    back = pgc::readSettings(ini, &why);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->dbname, QStringLiteral("st"));
    EXPECT_TRUE(back->plainTextAllowed);
    EXPECT_TRUE(pgc::validate(*back).contains(QLatin1String("port")));

    pgc::removeSettings(ini);
    EXPECT_FALSE(pgc::readSettings(ini).has_value());
}

TEST_F(PgConfigTest, AliasesAndSchemaNames)
{
    EXPECT_EQ(pgc::aliasSchema(QStringLiteral("postgres:veskdb")), QStringLiteral("veskdb"));
    EXPECT_EQ(pgc::aliasSchema(QStringLiteral(" Postgres: localnetdb ")), QStringLiteral("localnetdb"));
    EXPECT_FALSE(pgc::aliasSchema(QStringLiteral("/srv/station/VeskDB")).has_value());
    EXPECT_FALSE(pgc::aliasSchema(QStringLiteral("C:/postgres:x")).has_value());
    EXPECT_EQ(pgc::folderSchema(QStringLiteral("VeskDB")), QStringLiteral("veskdb"));
    EXPECT_EQ(pgc::folderSchema(QStringLiteral("LocalNetDB")), QStringLiteral("localnetdb"));

    for (const char *ok : {"veskdb", "localnetdb", "_x", "a1_b2"})
        EXPECT_TRUE(pgc::isSchemaName(QString::fromLatin1(ok))) << ok;
    for (const char *bad : {"", "VeskDB", "1abc", "a-b", "a b", "a\"b", "pg_catalog", "x;drop", "схема"})
        EXPECT_FALSE(pgc::isSchemaName(QString::fromUtf8(bad))) << bad;
    EXPECT_FALSE(pgc::isSchemaName(QString(64, QLatin1Char('a'))));
    EXPECT_TRUE(pgc::isSchemaName(QString(63, QLatin1Char('a'))));
}
