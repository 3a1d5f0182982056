#pragma once
// The database-server settings of the engine configuration (engine.ini): the group `PostgreSQL`
// names the server and the role, an alias whose value is `postgres:<schema>` names a schema of that
// database instead of a folder.
//
//   [PostgreSQL]
//   host=/run/postgresql        ; a Unix-socket folder, or a computer name or address
//   port=5432
//   dbname=station
//   user=station
//   sslmode=verify-full         ; required for a host that is neither a socket nor this computer
//   connect_timeout=10          ; seconds (10 unless given)
//   allow_plain_text=false      ; true lets a remote host be reached without TLS (trusted networks only)
//   station=<id>                ; the station whose schemas these are
//
// The password never lives in engine.ini: libpq reads it from the pgpass-format file `pgpass` of the
// configuration folder, or from the file named by PGPASSFILE; either must be readable by its owner
// only (mode 0600), a looser file is refused. The default ~/.pgpass is not consulted.
//
// A schema records its station in its table `_engine_meta` (key 'station'); a configuration that
// names another station is refused, so two stations never write into each other's tables.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

typedef struct pg_conn PGconn;

namespace db
{

struct PgSettings {
    QString host; // empty: libpq's default socket folder
    int port = 0; // 0: libpq's default
    QString dbname;
    QString user;
    QString sslmode; // empty: libpq's default (allowed for sockets and this computer only)
    QString sslrootcert;
    int connectTimeout = 10;
    bool plainTextAllowed = false;
    QString station; // the station id recorded in the schemas
};

// What a connection check found wrong.
enum class PgProblem {
    None,
    BadSetting,   // a setting is missing or invalid (named in the message)
    PasswordFile, // the password file is not the owner's alone (or not a file)
    ServerDown,   // nothing answers at the host and port
    Refused,      // the server answered but refused the role or the database
    NoPrivilege,  // the role may not create the station's schemas
    OtherStation, // a schema belongs to another station or another role
};

struct PgCheck {
    PgProblem problem = PgProblem::None;
    QString message; // one line naming what is wrong; empty when fine
    bool ok() const { return problem == PgProblem::None; }
};

namespace pgconfig
{

inline constexpr const char *Group = "PostgreSQL";
inline constexpr const char *AliasPrefix = "postgres:";
inline constexpr const char *PasswordFileName = "pgpass";
inline constexpr const char *MetaTable = "_engine_meta";
inline constexpr const char *StationKey = "station";

// The settings of the engine configuration file; nullopt when it has no PostgreSQL group (the station
// is on SQLite only). A group that holds a password is refused (error set, nullopt).
std::optional<PgSettings> readSettings(const QString &engineIni, QString *error = nullptr);
// Writes the group (replacing the old one). Throws DbError (Io) when the file cannot be written.
void writeSettings(const QString &engineIni, const PgSettings &settings);
// Removes the group; the station is on SQLite again.
void removeSettings(const QString &engineIni);

// A libpq key=value string (as typed on a command line) as settings. Refuses a password or password
// file in it, and keys other than the ones above. nullopt and the reason when refused.
// `configDir` is named in the advice where the password belongs.
std::optional<PgSettings> parseConnection(const QString &conninfo, QString *error,
                                          const QString &configDir = QString());

// Empty when the settings can be used; else one line naming the wrong setting. Checks the required
// keys, the values, and that a remote host is reached over TLS unless plain text is allowed.
QString validate(const PgSettings &settings);

// The password file libpq is given: PGPASSFILE when set, else <configDir>/pgpass.
QString passwordFile(const QString &configDir);
// Empty when the file is missing or a regular file readable by its owner only; else the reason.
QString checkPasswordFile(const QString &path);

// The libpq connection string of the settings (values quoted as libpq wants them), with the password
// file and the connect timeout. Empty and the reason when the settings or the password file are refused.
QByteArray connectionString(const PgSettings &settings, const QString &configDir, QString *error);

// The schema an alias value names ("postgres:veskdb" -> "veskdb"); nullopt for a folder.
std::optional<QString> aliasSchema(const QString &aliasValue);
// A schema name the engine accepts: lower-case letters, digits and '_', not starting with a digit,
// at most 63 characters, not pg_*.
bool isSchemaName(const QString &name);
// The schema of a shared folder: its name in lower case (VeskDB -> veskdb).
QString folderSchema(const QString &folderName);

// Connects and checks the settings, the role and the schemas (read only: nothing is written). A
// schema that does not exist yet needs the right to create it; one that exists must belong to the
// role and either carry no station yet or the station of the settings.
PgCheck checkConnection(const PgSettings &settings, const QString &configDir, const QStringList &schemas);

// The check above for the configuration a program runs with: the settings of `engineIni` checked
// against the server and `schemas`. Empty when fine; else one line naming what is wrong: the reason
// the group cannot be read, `noGroup` when the file has none, or the check's message.
QString configurationProblem(const QString &engineIni, const QStringList &schemas, const QString &noGroup);

// Creates the schema if needed, with its _engine_meta table, and records the station in it; refuses
// (OtherStation) a schema that records another station. Runs in its own transaction on `conn`.
PgCheck claimSchema(PGconn *conn, const QString &schema, const QString &station);

// The station recorded in a schema: nullopt when the schema or its record is missing.
std::optional<QString> schemaStation(PGconn *conn, const QString &schema);

} // namespace pgconfig

} // namespace db
