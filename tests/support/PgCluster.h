#pragma once
// A throwaway PostgreSQL cluster for tests: initdb and pg_ctl (Debian's binaries under
// /usr/lib/postgresql/<version>/bin, or found on PATH) make a cluster in a temporary folder that
// listens only on a Unix socket in that folder (no TCP). Run as root, the cluster runs as the
// unprivileged user `nobody`, since the server refuses to run as root.
//
// One cluster per test program (PgCluster::shared()), started on first use and shared by its cases;
// each case makes a fresh database of its own. The cluster is stopped (immediate mode) and its folder
// removed when the test program ends - also when it is killed: a small watcher process started with
// the cluster does it as soon as the test program's end of a pipe closes.
//
// Roles: the superuser `station_test` logs in without a password over the socket. Members of the
// role `password_login` must give their password (scram-sha-256), so tests can check that a client
// really reads its password file.
//
// Fast settings (fsync off) unless the options ask for a durable cluster; a commit still reaches the
// write-ahead log before it returns, so an immediate stop (a crash of the server) loses nothing
// committed.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace testsupport
{

class PgCluster
{
public:
    struct Options {
        bool durable = false; // fsync on: for tests and benchmarks of durable commits
    };

    // A fresh database of the cluster: its name and the libpq connection string of the superuser.
    struct Database {
        QString name;
        QByteArray connection; // host=<socket folder> port=<port> dbname=<name> user=station_test
    };

    static constexpr const char *SuperUser = "station_test";
    static constexpr const char *PasswordGroup = "password_login";

    // The test program's cluster, started on the first call. On failure returns nullptr and gives a
    // one-line reason (binaries missing, initdb or start failed); later calls give the same reason
    // at once instead of trying again.
    static PgCluster *shared(QString *error);

    PgCluster();
    explicit PgCluster(const Options &options);
    ~PgCluster(); // stops the cluster and removes its folder
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // Makes and starts the cluster; false with a one-line reason in error().
    bool init();
    bool ok() const { return running_; }
    QString error() const { return error_; }

    QString socketDir() const { return socketDir_; }
    QString dataDir() const { return dataDir_; }
    QString binDir() const { return binDir_; }
    int port() const { return port_; }

    // The connection string for a database (and a role: the superuser unless named).
    QByteArray connection(const QString &dbname, const QString &user = QString()) const;

    // A new empty database named <prefix>_<n> (unique within the cluster), owned by the superuser.
    // On failure ADD_FAILURE is not raised here: the name is empty and error holds the reason.
    Database createDatabase(const QString &prefix = QStringLiteral("t"), QString *error = nullptr);

    // Runs SQL (one or more statements, no results) as the superuser in a database. False with the
    // server's message on failure.
    bool execute(const QString &dbname, const QString &sql, QString *error = nullptr) const;
    // A station's role in a database as the tools and programs use it: it logs in with the password
    // "pw-<role>" (a member of PasswordGroup), may create schemas there, and the password lies in
    // the pgpass-format file `pgpassFile` (mode 0600, overwritten) for that role in that database,
    // or in every database of the cluster with `anyDatabase`.
    bool createPasswordRole(const QString &dbname, const QString &role, const QString &pgpassFile,
                            QString *error = nullptr, bool anyDatabase = false) const;
    // Ends every other session of a database at once, as a crash of their server processes would:
    // the clients see their connection lost. False with the server's message on failure.
    bool terminateSessions(const QString &dbname, QString *error = nullptr) const;
    // The first value of a query's first row as the superuser; empty (and the reason) when there is none.
    QString queryValue(const QString &dbname, const QString &sql, QString *error = nullptr) const;

    // Stops the server at once (as a crash would) and starts it again, for tests of a lost server.
    // Both bounded in time; false with a reason on failure.
    bool stop(QString *error = nullptr);
    bool start(QString *error = nullptr);

    // The server's log (for failure messages).
    QString logTail(int maxLines = 20) const;

private:
    bool runTool(const QString &tool, const QStringList &args, int timeoutMs, QString *error) const;
    bool startWatcher();

    Options options_;
    QString baseDir_;   // the temporary folder: data/, the socket and the log
    QString dataDir_;   // <base>/data
    QString socketDir_; // <base>
    QString logFile_;   // <base>/server.log
    QString binDir_;
    QString error_;
    int port_ = 5432;
    int dbCounter_ = 0;
    bool asRoot_ = false;
    bool running_ = false;
    int watcherPipe_ = -1; // the write end held by this program; its close makes the watcher clean up
    pid_t watcherPid_ = -1;
};

// The folder of initdb and pg_ctl: the newest /usr/lib/postgresql/<version>/bin holding both, else
// the folder of initdb on PATH, else empty.
QString findPgBinDir();

} // namespace testsupport
