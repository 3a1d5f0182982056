/*
 * Chains three steps that each need the one before: a fresh database, a role whose password goes
 * into the configuration folder, then the station-folder program run as that role. The first step
 * to fail ends the move with its reason in `error` and an empty result. The configuration copy
 * serves another computer, which needs files but no second move.
 */
#include "support/PgStationMove.h"

#include "support/Paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>

namespace testsupport
{

PgStation moveStationToPostgres(PgCluster &cluster, const QString &prefix, const QString &root,
                                const QString &configDir, const QProcessEnvironment &env, QString *error)
{
    QString why;
    const PgCluster::Database database = cluster.createDatabase(prefix, &why);
    if (database.name.isEmpty()) {
        *error = why;
        return {};
    }
    // Derived from the database name, so stations in different databases get different roles.
    const QString role = database.name + QStringLiteral("_st");
    if (!cluster.createPasswordRole(database.name, role, QDir(configDir).filePath(QStringLiteral("pgpass")),
                                    &why)) {
        *error = why;
        return {};
    }
    QProcess tool;
    QProcessEnvironment toolEnv = env;
    toolEnv.insert(QStringLiteral("STATION_CONFIG_DIR"), configDir);
    // libpq prefers a password file named by this variable, so an inherited one would hide the
    // pgpass just written.
    toolEnv.remove(QStringLiteral("PGPASSFILE"));
    tool.setProcessEnvironment(toolEnv);
    tool.start(program(QStringLiteral("station-folder")),
               {QStringLiteral("--move-to-postgres"),
                QString::fromUtf8(cluster.connection(database.name, role)), root});
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        *error = QStringLiteral("station-folder --move-to-postgres: ") +
                 QString::fromUtf8(tool.readAllStandardError()).trimmed();
        return {};
    }
    // The last field is the superuser's connection, not the one the tool was given.
    return {database.name, role, database.connection};
}

bool copyConfiguration(const QString &fromDir, const QString &toDir, QString *error)
{
    for (const char *name : {"engine.ini", "pgpass"}) {
        const QString from = QDir(fromDir).filePath(QString::fromLatin1(name));
        const QString to = QDir(toDir).filePath(QString::fromLatin1(name));
        // QFile::copy refuses to overwrite, so an older file has to go first.
        QFile::remove(to);
        if (!QFile::copy(from, to)) {
            *error = QStringLiteral("%1 not copied to %2").arg(from, to);
            return false;
        }
    }
    // The password file is the owner's alone, or libpq's settings refuse it.
    if (!QFile::setPermissions(QDir(toDir).filePath(QStringLiteral("pgpass")),
                               QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *error = QStringLiteral("the mode of %1/pgpass not set").arg(toDir);
        return false;
    }
    return true;
}

} // namespace testsupport
