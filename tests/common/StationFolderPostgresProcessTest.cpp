// station-folder's PostgreSQL options run as a process against a throwaway server: every refusal is one
// line on standard error naming what is wrong, the exit code is not 0, and nothing is written - neither
// the engine configuration nor a schema on the server.
#include "support/PgStation.h"
#include "support/TempStation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testsupport::PgStation;
using testsupport::ProgramRun;
using testsupport::TempStation;

namespace
{

class StationFolderPostgres : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(pg.ok()) << pg.error().toStdString(); }

    ProgramRun run(const QStringList &args) const { return pg.runStationFolder(args, 60000); }

    PgStation pg{QStringLiteral("tool")};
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
        pg.cluster()->execute(pg.dbname(),
                              QStringLiteral("CREATE SCHEMA veskdb AUTHORIZATION %1; CREATE TABLE "
                                             "veskdb.\"Objects\"(x integer); ALTER TABLE veskdb.\"Objects\" "
                                             "OWNER TO %1")
                                  .arg(pg.role()),
                              &why))
        << why.toStdString();

    struct Case {
        const char *what;
        QStringList args;
        int exitCode;
        QString fragment;
    };
    const QString conn = pg.connection();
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
              .arg(pg.cluster()->port())
              .arg(pg.dbname(), pg.role()),
          newRoot},
         1,
         QStringLiteral("не отвечает")},
        {"role refused",
         {QStringLiteral("--postgres"),
          QString::fromUtf8(pg.cluster()->connection(pg.dbname(), QStringLiteral("nosuchrole"))), newRoot},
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
        const ProgramRun r = run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.fragment)) << r.err.toStdString();
        EXPECT_EQ(r.err.trimmed().count(QLatin1Char('\n')), 0) << r.err.toStdString();
        EXPECT_FALSE(r.err.contains(QLatin1String("secret"))) << r.err.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(pg.engineIni()));
    EXPECT_FALSE(QFileInfo::exists(newRoot));
    EXPECT_TRUE(QFileInfo::exists(QDir(station.veskFolder()).filePath(QStringLiteral("VeskDB.db"))));
    EXPECT_EQ(pg.stationSchemas(), 1); // only the one made above
}

TEST_F(StationFolderPostgres, MoveBackRefusesToOverwriteSqliteFiles)
{
    TempStation station;
    pg.writeEngineIni();
    const QByteArray before = [&] {
        QFile f(pg.engineIni());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(before.isEmpty());
    const ProgramRun r = run({QStringLiteral("--move-to-sqlite"), station.root()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QLatin1String("VeskDB.db"))) << r.err.toStdString();
    QFile after(pg.engineIni());
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    EXPECT_EQ(after.readAll(), before);
}
