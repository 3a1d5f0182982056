// The throwaway PostgreSQL cluster the tests of the database-server backend run against: reachable
// over its socket only, a database of its own per case, a server that can be stopped and started, and
// nothing left behind.
#include "support/PgCluster.h"

#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::PgCluster;

namespace
{

struct ConnDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

Conn connect(const QByteArray &conninfo)
{
    return Conn(PQconnectdb(conninfo.constData()));
}

// The first value of a one-row query, or the error text prefixed with "ERROR: ".
QString scalar(PGconn *c, const char *sql)
{
    PGresult *r = PQexec(c, sql);
    QString v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0
                    ? QString::fromUtf8(PQgetvalue(r, 0, 0))
                    : QStringLiteral("ERROR: ") + QString::fromUtf8(PQresultErrorMessage(r));
    PQclear(r);
    return v;
}

class PgClusterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        pg = PgCluster::shared(&why);
        ASSERT_NE(pg, nullptr) << why.toStdString();
    }
    PgCluster *pg = nullptr;
};

} // namespace

TEST_F(PgClusterTest, ServesOnItsSocketOnlyAndNotAsRoot)
{
    QString why;
    const auto db = pg->createDatabase(QStringLiteral("socket"), &why);
    ASSERT_FALSE(db.name.isEmpty()) << why.toStdString();
    Conn c = connect(db.connection);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    EXPECT_EQ(scalar(c.get(), "SELECT current_database()"), db.name);
    EXPECT_EQ(scalar(c.get(), "SHOW listen_addresses"), QString());
    EXPECT_EQ(QString::fromUtf8(PQhost(c.get())), pg->socketDir());
    EXPECT_TRUE(QFileInfo::exists(pg->socketDir() + QStringLiteral("/.s.PGSQL.%1").arg(pg->port())));
    // The server refuses to run as root; run by root, the cluster belongs to an unprivileged user.
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(pg->dataDir() + QStringLiteral("/postmaster.pid")).constData(), &st),
              0);
    EXPECT_NE(st.st_uid, 0u);
    if (::geteuid() != 0) {
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
    // A TCP connection to the same port finds nothing.
    Conn tcp = connect(QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=%3 connect_timeout=5")
                           .arg(pg->port())
                           .arg(db.name, QLatin1String(PgCluster::SuperUser))
                           .toUtf8());
    EXPECT_NE(PQstatus(tcp.get()), CONNECTION_OK);
}

TEST_F(PgClusterTest, EachCaseGetsAFreshEmptyDatabase)
{
    QString why;
    const auto a = pg->createDatabase(QStringLiteral("fresh"), &why);
    ASSERT_FALSE(a.name.isEmpty()) << why.toStdString();
    const auto b = pg->createDatabase(QStringLiteral("fresh"), &why);
    ASSERT_FALSE(b.name.isEmpty()) << why.toStdString();
    EXPECT_NE(a.name, b.name);
    ASSERT_TRUE(
        pg->execute(a.name, QStringLiteral("CREATE TABLE t(x integer); INSERT INTO t VALUES (1)"), &why))
        << why.toStdString();
    Conn c = connect(b.connection);
    ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    EXPECT_EQ(scalar(c.get(), "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
              QStringLiteral("0"));
    // A failing statement reports the server's message.
    EXPECT_FALSE(pg->execute(b.name, QStringLiteral("SELECT * FROM t"), &why));
    EXPECT_TRUE(why.contains(QLatin1String("does not exist"))) << why.toStdString();
}

TEST_F(PgClusterTest, CommittedRowsSurviveAnImmediateStop)
{
    QString why;
    const auto db = pg->createDatabase(QStringLiteral("restart"), &why);
    ASSERT_FALSE(db.name.isEmpty()) << why.toStdString();
    ASSERT_TRUE(
        pg->execute(db.name, QStringLiteral("CREATE TABLE t(x integer); INSERT INTO t VALUES (42)"), &why))
        << why.toStdString();
    Conn before = connect(db.connection);
    ASSERT_EQ(PQstatus(before.get()), CONNECTION_OK);

    ASSERT_TRUE(pg->stop(&why)) << why.toStdString();
    // The open connection is lost and a new one is refused while the server is down.
    EXPECT_TRUE(scalar(before.get(), "SELECT 1").startsWith(QLatin1String("ERROR: ")));
    Conn down = connect(db.connection);
    EXPECT_NE(PQstatus(down.get()), CONNECTION_OK);

    ASSERT_TRUE(pg->start(&why)) << why.toStdString();
    Conn after = connect(db.connection);
    ASSERT_EQ(PQstatus(after.get()), CONNECTION_OK) << PQerrorMessage(after.get());
    EXPECT_EQ(scalar(after.get(), "SELECT x FROM t"), QStringLiteral("42"));
}

TEST_F(PgClusterTest, PasswordGroupMembersMustGiveTheirPassword)
{
    QString why;
    ASSERT_TRUE(pg->execute(QStringLiteral("postgres"),
                            QStringLiteral("CREATE ROLE cluster_pw LOGIN PASSWORD 'secret-1' IN ROLE %1")
                                .arg(QLatin1String(PgCluster::PasswordGroup)),
                            &why))
        << why.toStdString();
    Conn without = connect(pg->connection(QStringLiteral("postgres"), QStringLiteral("cluster_pw")) +
                           " passfile=/nonexistent");
    EXPECT_NE(PQstatus(without.get()), CONNECTION_OK);
    Conn with = connect(pg->connection(QStringLiteral("postgres"), QStringLiteral("cluster_pw")) +
                        " password=secret-1");
    EXPECT_EQ(PQstatus(with.get()), CONNECTION_OK) << PQerrorMessage(with.get());
}

TEST(PgClusterOwnTest, EndingTheClusterStopsTheServerAndRemovesItsFolder)
{
    QString base;
    QByteArray conninfo;
    {
        PgCluster own;
        ASSERT_TRUE(own.init()) << own.error().toStdString();
        base = QFileInfo(own.dataDir()).absolutePath();
        conninfo = own.connection(QStringLiteral("postgres"));
        Conn c = connect(conninfo);
        ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
    }
    EXPECT_FALSE(QFileInfo::exists(base));
    Conn c = connect(conninfo);
    EXPECT_NE(PQstatus(c.get()), CONNECTION_OK);
}
