#pragma once
// A station of a test moved onto the test program's PostgreSQL cluster as an installation does it:
// a fresh database, the station's password role with its pgpass file (mode 0600) in the computer's
// configuration folder, and `station-folder --move-to-postgres` run as a process, which writes the
// [PostgreSQL] group and the aliases VeskDB = postgres:veskdb, LocalNetDB = postgres:localnetdb into
// that folder's engine.ini. Another computer of the same station gets the same two files
// (copyConfiguration), as its installer copies them.
#include "support/PgCluster.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

namespace testsupport
{

struct PgStation {
    QString dbname;
    QString role;
    QByteArray superConnection; // the cluster's superuser in the station's database
    bool ok() const { return !dbname.isEmpty(); }
};

// Moves the SQLite station at `root` into a fresh database of `cluster` (named after `prefix`),
// for the configuration folder `configDir`; `env` is the environment of the station's programs
// (STATION_CONFIG_DIR naming `configDir`). On failure the result is empty and `error` says why.
PgStation moveStationToPostgres(PgCluster &cluster, const QString &prefix, const QString &root,
                                const QString &configDir, const QProcessEnvironment &env, QString *error);

// Gives the configuration folder `toDir` the database server's settings, the aliases and the
// password file of `fromDir` (engine.ini and pgpass, the latter with mode 0600). False and the
// reason on failure.
bool copyConfiguration(const QString &fromDir, const QString &toDir, QString *error);

} // namespace testsupport
