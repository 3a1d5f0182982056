/*
 * Sets a station up on PostgreSQL and keeps what a test needs to look at it afterwards. Both
 * public set-up functions run the same steps and differ only in the option given to the tool. Each
 * step writes its failure into the result's `error`, which together with the cluster pointer
 * decides ok(). The result then reads the database as superuser or opens a schema as the station's
 * role.
 */
#include "support/PgStationTool.h"

#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace testsupport
{

namespace
{

PgStationPlace runTool(const QString &prefix, const QString &command, const QString &root,
                       const QString &configDir, const QProcessEnvironment &env)
{
    PgStationPlace place;
    // Filled in before anything can fail, so even a failed result names its folder.
    place.configDir = configDir;
    place.cluster = PgCluster::shared(&place.error);
    if (!place.cluster)
        return place;
    place.database = place.cluster->createDatabase(prefix, &place.error);
    if (place.database.name.isEmpty())
        return place;
    place.role = place.database.name + QStringLiteral("_st");
    if (!place.cluster->createPasswordRole(place.database.name, place.role,
                                           QDir(configDir).filePath(QStringLiteral("pgpass")), &place.error))
        return place;
    QProcess tool;
    QProcessEnvironment e = env;
    e.insert(QStringLiteral("STATION_CONFIG_DIR"), configDir);
    // An inherited PGPASSFILE would make libpq look there instead of in the configuration folder.
    e.remove(QStringLiteral("PGPASSFILE"));
    tool.setProcessEnvironment(e);
    tool.start(
        program(QStringLiteral("station-folder")),
        {command, QString::fromUtf8(place.cluster->connection(place.database.name, place.role)), root});
    if (!tool.waitForFinished(120000)) {
        // A tool still running after two minutes is killed and given five seconds to be reaped, so
        // it does not go on changing the folder behind the test.
        tool.kill();
        tool.waitForFinished(5000);
        place.error = QStringLiteral("station-folder %1 did not finish").arg(command);
        return place;
    }
    if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        place.error = QStringLiteral("station-folder %1: %2")
                          .arg(command, QString::fromUtf8(tool.readAllStandardError()).trimmed());
    return place;
}

} // namespace

QString PgStationPlace::value(const QString &sql) const
{
    // Without a cluster the answer is a null string, so a failed set-up can still be asked.
    return cluster ? cluster->queryValue(database.name, sql) : QString();
}

std::shared_ptr<db::Database> PgStationPlace::open(const QString &schema) const
{
    // The password file is named in the connection itself, because this process does not have the
    // tool's environment. Needs a cluster, so check ok() first.
    const QByteArray connection = cluster->connection(database.name, role) + " passfile='" +
                                  QFile::encodeName(QDir(configDir).filePath(QStringLiteral("pgpass"))) + "'";
    return db::Database::openPostgres(QString::fromUtf8(connection), schema);
}

PgStationPlace MoveStationToPostgres(const QString &prefix, const QString &root, const QString &configDir,
                                     const QProcessEnvironment &env)
{
    return runTool(prefix, QStringLiteral("--move-to-postgres"), root, configDir, env);
}

PgStationPlace LayOutStationOnPostgres(const QString &prefix, const QString &root, const QString &configDir,
                                       const QProcessEnvironment &env)
{
    return runTool(prefix, QStringLiteral("--postgres"), root, configDir, env);
}

} // namespace testsupport
