#pragma once
// A station's shared folders on a fresh database of the test program's cluster, put there by the
// real station-folder tool as an installation does it: a password role of the station (it may
// create schemas in that database and nothing else), its password in the pgpass file of the
// configuration folder, then `station-folder --move-to-postgres` (or `--postgres` for a new folder).
// The tool writes the engine configuration of that folder; the programs need nothing else.
#include "platform/db/Database.h"
#include "support/PgCluster.h"

#include <QProcessEnvironment>
#include <QString>
#include <memory>

namespace testsupport
{

struct PgStationPlace {
    PgCluster *cluster = nullptr;
    PgCluster::Database database; // the superuser's connection to it
    QString role;                 // the station's role
    QString configDir;            // the configuration folder the tool wrote
    QString error;                // one line when the set-up failed
    bool ok() const { return cluster && error.isEmpty(); }

    // The first value of a query's first row, read as the superuser (empty when there is none).
    QString value(const QString &sql) const;
    // A schema opened through the engine as the station's role (its password from the pgpass file).
    std::shared_ptr<db::Database> open(const QString &schema) const;
};

// Moves the station at `root` (its SQLite folders) into schemas of a new database named after
// `prefix`, with the configuration folder and the table password of `env` (the variables of the
// programs' environment: STATION_CONFIG_DIR and the others). On failure `error` says why.
PgStationPlace MoveStationToPostgres(const QString &prefix, const QString &root, const QString &configDir,
                                     const QProcessEnvironment &env);
// Lays a new station out at `root` (which must not exist) on a new database, as above.
PgStationPlace LayOutStationOnPostgres(const QString &prefix, const QString &root, const QString &configDir,
                                       const QProcessEnvironment &env);

} // namespace testsupport
