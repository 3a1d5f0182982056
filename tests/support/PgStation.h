#pragma once
// A station's place on the test program's PostgreSQL cluster, as the tools and programs use it: a
// fresh database of the cluster, the station's role and a configuration folder of its own. The role
// logs in with its password (a member of PgCluster::PasswordGroup, allowed to create schemas in the
// database) and the password lies in the folder's pgpass file (mode 0600), so a program reading that
// folder really goes through its password file; or, for tests of the engine alone, the cluster's
// superuser, who needs no password.
//
// The programs are pointed at the folder with STATION_CONFIG_DIR; engine.ini in it names the server
// once writeEngineIni() or `station-folder --postgres` wrote it.
#include "platform/db/PgConfig.h"
#include "support/PgCluster.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport
{

// What a program run as a process gave back. exitCode -1: it did not finish in time; -2: it crashed.
struct ProgramRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class PgStation
{
public:
    enum class Login {
        PasswordRole,            // the station's role, its password for this database in pgpass
        PasswordRoleAnyDatabase, // the same, the pgpass line good for every database of the cluster
        SuperUser,               // the cluster's superuser, no password file
    };

    // Makes the database ("<prefix>_<n>") and the role. On failure ok() is false and error() says why
    // in one line (no cluster, the database or role refused).
    explicit PgStation(const QString &prefix, Login login = Login::PasswordRole);
    PgStation(const PgStation &) = delete;
    PgStation &operator=(const PgStation &) = delete;

    bool ok() const { return error_.isEmpty(); }
    QString error() const { return error_; }

    PgCluster *cluster() const { return cluster_; }
    QString dbname() const { return database_.name; }
    QString role() const { return role_; }
    QString configDir() const { return config_.path(); }
    QString engineIni() const;  // <config>/engine.ini
    QString pgpassFile() const; // <config>/pgpass

    // The libpq connection string of the station's role, to its database unless another is named
    // (as typed on station-folder's command line).
    QString connection(const QString &dbname = QString()) const;
    // The superuser's connection string to the station's database (sees every schema and table).
    QByteArray superConnection() const;
    // The settings engine.ini holds for this station: the cluster's socket, port, database and role.
    db::PgSettings settings() const;
    // Writes those settings as the PostgreSQL group of <config>/engine.ini (or of the file named).
    void writeEngineIni(const QString &engineIni = QString()) const;

    // How many of the station's schemas (veskdb, localnetdb) a database of the cluster holds (the
    // station's own unless named); -1 when the server could not be asked.
    int stationSchemas(const QString &dbname = QString()) const;

    // The environment of a program of this station: STATION_CONFIG_DIR set to the folder, the test
    // stations' table password, no PGPASSFILE of the caller's, leak checks off.
    QProcessEnvironment environment() const;
    // Runs station-folder with that environment; bounded by `timeoutMs`.
    ProgramRun runStationFolder(const QStringList &args, int timeoutMs = 120000) const;
    // Lays out a new station at `root` (a folder that does not exist yet) with its shared folders in
    // this database: `station-folder --postgres`. False and the tool's message when it failed.
    bool layOut(const QString &root, QString *error = nullptr) const;

private:
    PgCluster *cluster_ = nullptr;
    PgCluster::Database database_;
    QString role_;
    QTemporaryDir config_;
    QString error_;
};

} // namespace testsupport
