/*
 * Builds a private PostgreSQL server in a temporary folder, hands out databases in it and clears
 * it away at the end. Setup runs in a fixed order: folder, watcher, initdb, settings, server,
 * password group; a failing step ends it and leaves the reason in error_. Tools started by the
 * class go through runTool(), which bounds their time and drops root rights, while SQL runs over
 * short-lived libpq connections built by connection(). Destruction normally just closes the
 * watcher's pipe: that separate shell then stops the server and deletes the folder.
 */
#include "support/PgCluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QVersionNumber>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <libpq-fe.h>
#include <memory>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// posix_spawn takes the environment as an argument; the watcher gets the test program's own, and
// with it the PATH its commands are found on.
extern char **environ;

namespace testsupport
{

namespace
{

// Serves as user and group id, both for the folder's owner and for setpriv. The two must agree, or
// initdb could not write into the folder.
constexpr uid_t UnprivilegedId = 65534; // nobody / nogroup
// Passed to pg_ctl as -t. The runTool() limit around it is 60 + 30 = 90 s, so pg_ctl gives up
// first and its own message reaches the caller.
constexpr int StartTimeoutSeconds = 60;

// Inside single quotes sh takes every character literally but cannot hold a quote, so each one
// closes the string, adds an escaped quote and reopens it: a'b becomes 'a'\''b'.
QString shellQuote(const QString &s)
{
    QString q = s;
    q.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// A value of a libpq key=value string, quoted where it needs it.
QString conninfoValue(const QString &v)
{
    // An empty value takes the quoted path too, as libpq needs '' to see it as a value.
    if (!v.isEmpty() && !v.contains(QLatin1Char(' ')) && !v.contains(QLatin1Char('\'')) &&
        !v.contains(QLatin1Char('\\')))
        return v;
    QString q = v;
    // Backslashes go first; the other way round, those added before quotes would be doubled as
    // well. For example, it's ends up as 'it\'s'.
    q.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    q.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Squeezes the end of a tool's output or log into one line for an error message: with n = 3, the
// lines a, b, c, d give "b | c | d". Blank lines do not count.
QString lastLines(const QString &text, int n)
{
    QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (lines.size() > n)
        lines = lines.mid(lines.size() - n);
    return lines.join(QLatin1String(" | "));
}

bool isExecutable(const QString &path)
{
    QFileInfo fi(path);
    // Folders usually carry the execute bit as well, hence the test for a file.
    return fi.isFile() && fi.isExecutable();
}

bool appendToFile(const QString &path, const QByteArray &text, bool truncate)
{
    // Writes into the existing file, so it keeps the owner and mode initdb gave it.
    QFile f(path);
    if (!f.open(truncate ? (QIODevice::WriteOnly | QIODevice::Truncate) : QIODevice::Append))
        return false;
    // The flush brings out write errors, such as a full disk, that buffering would hide until the
    // file is closed.
    return f.write(text) == text.size() && f.flush();
}

} // namespace

QString findPgBinDir()
{
    QDir root(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compares versions as numbers, newest first; as text, "9.6" would sort ahead of "16".
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) {
        return QVersionNumber::fromString(a) > QVersionNumber::fromString(b);
    });
    for (const QString &v : versions) {
        const QString bin = root.filePath(v + QStringLiteral("/bin"));
        // Both tools must be in the same folder, since runTool() builds every path from this one
        // folder. A version with only client programs is passed over.
        if (isExecutable(bin + QStringLiteral("/initdb")) && isExecutable(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!initdb.isEmpty()) {
        const QString bin = QFileInfo(initdb).absolutePath();
        if (isExecutable(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return QString();
}

PgCluster *PgCluster::shared(QString *error)
{
    // Being static, the cluster is destroyed at normal program exit, which runs the destructor. A
    // killed program skips that and relies on the watcher alone.
    static std::unique_ptr<PgCluster> cluster;
    static bool tried = false;
    if (!tried) {
        // Set before the attempt, so a failed init() is not repeated for every case, each of which
        // could wait out the long time limits.
        tried = true;
        cluster = std::make_unique<PgCluster>();
        cluster->init();
    }
    if (cluster->ok())
        return cluster.get();
    if (error)
        *error = cluster->error();
    return nullptr;
}

PgCluster::PgCluster() = default;

PgCluster::PgCluster(const Options &options) : options_(options) {}

PgCluster::~PgCluster()
{
    // Once there is a watcher, clean-up is left wholly to it. The code further down serves an
    // object whose init() never got that far.
    if (watcherPipe_ >= 0) {
        // The watcher stops the server and removes the folder once its pipe closes; wait for it so
        // nothing of the cluster outlives the test program. pg_ctl's own limit bounds the wait.
        ::close(watcherPipe_);
        int status = 0;
        // A signal can interrupt the wait, which is then taken up again; any other error ends the
        // loop.
        while (::waitpid(watcherPid_, &status, 0) < 0 && errno == EINTR) {
        }
        return;
    }
    if (running_)
        stop(nullptr);
    if (!baseDir_.isEmpty())
        QDir(baseDir_).removeRecursively();
}

// Meant to be called once per object. A failure after the watcher has started leaves the folder in
// place, for the destructor or the watcher to remove.
bool PgCluster::init()
{
    binDir_ = findPgBinDir();
    if (binDir_.isEmpty()) {
        error_ = QStringLiteral("PostgreSQL test cluster: initdb and pg_ctl not found in "
                                "/usr/lib/postgresql/*/bin or on PATH (install the packages postgresql and "
                                "libpq-dev: scripts/install-deps.sh)");
        return false;
    }
    // Must be known before startWatcher() and runTool(), which both choose from it whether to go
    // through setpriv.
    asRoot_ = ::geteuid() == 0;

    // mkdtemp writes the real name over the XXXXXX, so the buffer must be writable and holds the
    // final path afterwards. The folder is open to its owner only.
    QByteArray pattern = QFile::encodeName(QDir::tempPath() + QStringLiteral("/pgcluster-XXXXXX"));
    if (!::mkdtemp(pattern.data())) {
        error_ = QStringLiteral("PostgreSQL test cluster: cannot make a temporary folder: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    baseDir_ = QFile::decodeName(pattern);
    socketDir_ = baseDir_;
    dataDir_ = baseDir_ + QStringLiteral("/data");
    logFile_ = baseDir_ + QStringLiteral("/server.log");
    // A folder made by root would be closed to the unprivileged user, and initdb could not create
    // data/ in it.
    if (asRoot_ && ::chown(pattern.constData(), UnprivilegedId, UnprivilegedId) != 0) {
        error_ = QStringLiteral("PostgreSQL test cluster: cannot give %1 to the unprivileged user: %2")
                     .arg(baseDir_, QString::fromLocal8Bit(std::strerror(errno)));
        QDir(baseDir_).removeRecursively();
        // An empty baseDir_ tells the destructor that there is nothing left to remove.
        baseDir_.clear();
        return false;
    }
    // Comes before initdb, so a test program killed while the cluster is still being made leaves
    // no folder behind.
    if (!startWatcher()) {
        error_ = QStringLiteral("PostgreSQL test cluster: cannot start its watcher process: %1")
                     .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }

    QString why;
    // initdb creates data/ itself. Skipping the sync saves time on data that is thrown away, and
    // no locale gives the same sort order on every machine.
    if (!runTool(QStringLiteral("initdb"),
                 {QStringLiteral("-D"), dataDir_, QStringLiteral("-U"), QLatin1String(SuperUser),
                  QStringLiteral("--auth=trust"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                  QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
                 120000, &why)) {
        error_ = QStringLiteral("PostgreSQL test cluster: initdb failed: ") + why;
        return false;
    }

    // Appended after initdb's settings, because the last entry for a name wins. The fixed port
    // only names the socket file, so clusters running side by side do not clash: each has its own
    // folder.
    QByteArray conf = "\n# test cluster\n"
                      "listen_addresses = ''\n"
                      "unix_socket_directories = '" +
                      QFile::encodeName(socketDir_) +
                      "'\n"
                      "port = " +
                      QByteArray::number(port_) +
                      "\n"
                      "max_connections = 100\n"
                      "shared_buffers = 32MB\n"
                      "synchronous_commit = on\n";
    conf +=
        options_.durable ? "fsync = on\nfull_page_writes = on\n" : "fsync = off\nfull_page_writes = off\n";
    // Socket logins: members of password_login give their password, everybody else is trusted.
    const QByteArray hba = "local all +" + QByteArray(PasswordGroup) +
                           " scram-sha-256\n"
                           "local all all trust\n";
    // In pg_hba.conf the first matching line decides, so the password group's line must stand
    // before the trust line. The file is truncated because initdb's own trust lines would
    // otherwise match first.
    if (!appendToFile(dataDir_ + QStringLiteral("/postgresql.conf"), conf, false) ||
        !appendToFile(dataDir_ + QStringLiteral("/pg_hba.conf"), hba, true)) {
        error_ = QStringLiteral("PostgreSQL test cluster: cannot write the settings in %1").arg(dataDir_);
        return false;
    }
    if (!start(&why)) {
        error_ = why;
        return false;
    }
    // The group has to exist before createPasswordRole() can put a role into it, and the
    // pg_hba.conf line refers to it by name.
    if (!execute(QStringLiteral("postgres"), QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(PasswordGroup),
                 &why)) {
        error_ = QStringLiteral("PostgreSQL test cluster: ") + why;
        return false;
    }
    return true;
}

bool PgCluster::startWatcher()
{
    int fds[2];
    // Close-on-exec keeps the write end out of initdb, the server and other children. A child
    // holding a copy would keep the pipe open after the test program ended, and the watcher would
    // never wake.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    // Becomes a prefix of the pg_ctl command, as pg_ctl refuses to run as root. It stays empty for
    // an ordinary user.
    const QString asUser =
        asRoot_ ? QStringLiteral("setpriv --reuid=%1 --regid=%1 --clear-groups -- ").arg(UnprivilegedId)
                : QString();
    // Waits for the end of its standard input (the test program ended, however), then stops the server
    // at once and removes the folder.
    const QByteArray script =
        (QStringLiteral(
             "cd / ; read -r line ; if [ -f %1/postmaster.pid ]; then %2%3 -D %1 -m immediate -w -t "
             "%4 stop >/dev/null 2>&1 ; fi ; rm -rf %5")
             .arg(shellQuote(dataDir_), asUser, shellQuote(binDir_ + QStringLiteral("/pg_ctl")))
             .arg(StartTimeoutSeconds)
             .arg(shellQuote(baseDir_)))
            .toLocal8Bit();

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 0 does not inherit close-on-exec, so the shell keeps it as standard
    // input while both original ends close when it starts.
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawnattr_init(&attr);
    // A session of its own: signals sent to the test program's process group do not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    // The script's bytes must stay alive until posix_spawn returns, which holds as script is a
    // local of this method.
    char *argv[] = {sh, dashC, const_cast<char *>(script.constData()), nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, sh, &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(fds[0]);
    if (rc != 0) {
        ::close(fds[1]);
        // posix_spawn returns its error code instead of setting errno, and init() builds its
        // message from errno. Set after the closes, which could change it.
        errno = rc;
        return false;
    }
    // From here on the destructor leaves the clean-up to the watcher.
    watcherPipe_ = fds[1];
    watcherPid_ = pid;
    return true;
}

bool PgCluster::runTool(const QString &tool, const QStringList &args, int timeoutMs, QString *error) const
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The caller's PGDATA, PGPORT, PGHOST and the like would otherwise steer the tools towards
    // another server. keys() returns a copy, so removing entries inside the loop is fine.
    for (const QString &key : env.keys()) {
        if (key.startsWith(QLatin1String("PG")))
            env.remove(key);
    }
    // Keeps the tools' messages untranslated, whatever the caller's language.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(baseDir_);
    p.setProcessChannelMode(QProcess::MergedChannels);
    const QString path = binDir_ + QLatin1Char('/') + tool;
    if (asRoot_) {
        // The "--" ends setpriv's own options, so the tool's arguments reach the tool untouched.
        QStringList full = {QStringLiteral("--reuid=%1").arg(UnprivilegedId),
                            QStringLiteral("--regid=%1").arg(UnprivilegedId),
                            QStringLiteral("--clear-groups"), QStringLiteral("--"), path};
        full += args;
        p.start(QStringLiteral("setpriv"), full);
    } else {
        p.start(path, args);
    }
    if (!p.waitForStarted(30000)) {
        if (error)
            *error = QStringLiteral("%1 did not start: %2").arg(tool, p.errorString());
        return false;
    }
    if (!p.waitForFinished(timeoutMs)) {
        // setpriv replaces itself with the tool, so the kill hits the tool in both cases. The
        // second wait collects the ended process.
        p.kill();
        p.waitForFinished(5000);
        if (error)
            *error = QStringLiteral("%1 did not finish within %2 s").arg(tool).arg(timeoutMs / 1000);
        return false;
    }
    // A crash counts as failure whatever the exit code says. With the channels merged, the last
    // lines quoted can come from either stream.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("%1 exited with %2: %3")
                         .arg(tool)
                         .arg(p.exitCode())
                         .arg(lastLines(QString::fromLocal8Bit(p.readAll()), 3));
        return false;
    }
    return true;
}

bool PgCluster::start(QString *error)
{
    QString why;
    if (!runTool(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), dataDir_, QStringLiteral("-l"), logFile_, QStringLiteral("-w"),
                  QStringLiteral("-t"), QString::number(StartTimeoutSeconds), QStringLiteral("-s"),
                  QStringLiteral("start")},
                 (StartTimeoutSeconds + 30) * 1000, &why)) {
        if (error)
            *error = QStringLiteral("PostgreSQL test cluster: the server did not start: %1; log: %2")
                         .arg(why, logTail(3));
        return false;
    }
    // With -w, pg_ctl returns success only once the server accepts connections, so SQL can follow
    // at once.
    running_ = true;
    return true;
}

// Leaves the watcher and the folder alone, so start() can bring the same data back. If the stop
// fails, running_ stays true.
bool PgCluster::stop(QString *error)
{
    QString why;
    if (!runTool(QStringLiteral("pg_ctl"),
                 {QStringLiteral("-D"), dataDir_, QStringLiteral("-m"), QStringLiteral("immediate"),
                  QStringLiteral("-w"), QStringLiteral("-t"), QString::number(StartTimeoutSeconds),
                  QStringLiteral("-s"), QStringLiteral("stop")},
                 (StartTimeoutSeconds + 30) * 1000, &why)) {
        if (error)
            *error = QStringLiteral("PostgreSQL test cluster: the server did not stop: ") + why;
        return false;
    }
    running_ = false;
    return true;
}

// Holds no password: a role of the password group must supply it from elsewhere, such as a
// password file. The host is a folder, which libpq takes as the place of a Unix socket.
QByteArray PgCluster::connection(const QString &dbname, const QString &user) const
{
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
        .arg(conninfoValue(socketDir_))
        .arg(port_)
        .arg(conninfoValue(dbname), conninfoValue(user.isEmpty() ? QLatin1String(SuperUser) : user))
        .toUtf8();
}

bool PgCluster::createPasswordRole(const QString &dbname, const QString &role, const QString &pgpassFile,
                                   QString *error, bool anyDatabase) const
{
    // Sent as one string, both statements run in a single transaction, so a refused GRANT leaves
    // no role behind. The names stand unquoted and fold to lower case, as createDatabase() makes
    // them.
    if (!execute(dbname,
                 QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD 'pw-%1' IN ROLE %2; "
                                "GRANT CREATE ON DATABASE %3 TO %1")
                     .arg(role, QLatin1String(PasswordGroup), dbname),
                 error))
        return false;
    QFile f(pgpassFile);
    // The fields are host, port, database, user and password. Role t_1_st in database t_1 gives
    // *:*:t_1:t_1_st:pw-t_1_st.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        f.write(QStringLiteral("*:*:%1:%2:pw-%2\n")
                    .arg(anyDatabase ? QStringLiteral("*") : dbname, role)
                    .toUtf8()) < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(pgpassFile, f.errorString());
        return false;
    }
    f.close();
    // libpq ignores a password file that group or others can access.
    if (::chmod(QFile::encodeName(pgpassFile).constData(), 0600) != 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(pgpassFile, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

bool PgCluster::terminateSessions(const QString &dbname, QString *error) const
{
    // The query runs inside the database it is clearing, so it has to spare its own session. The
    // server is only told to end the others; the call does not wait until they are gone.
    return execute(
        dbname,
        QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = '%1' "
                       "AND pid <> pg_backend_pid()")
            .arg(dbname),
        error);
}

bool PgCluster::execute(const QString &dbname, const QString &sql, QString *error) const
{
    // libpq returns an object even for a failed connection, so PQfinish is due on every path.
    PGconn *conn = PQconnectdb(connection(dbname).constData());
    if (PQstatus(conn) != CONNECTION_OK) {
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQfinish(conn);
        return false;
    }
    PGresult *res = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType st = PQresultStatus(res);
    // Rows are accepted as success too and thrown away; terminateSessions() relies on this for its
    // SELECT.
    const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
    if (!ok && error)
        *error = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
    PQclear(res);
    PQfinish(conn);
    return ok;
}

QString PgCluster::queryValue(const QString &dbname, const QString &sql, QString *error) const
{
    PGconn *conn = PQconnectdb(connection(dbname).constData());
    QString value;
    if (PQstatus(conn) != CONNECTION_OK) {
        if (error)
            *error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    } else {
        PGresult *res = PQexec(conn, sql.toUtf8().constData());
        // An SQL NULL also reads as an empty string. The value belongs to the result, so it is
        // copied before PQclear.
        if (PQresultStatus(res) == PGRES_TUPLES_OK && PQntuples(res) > 0 && PQnfields(res) > 0)
            value = QString::fromUtf8(PQgetvalue(res, 0, 0));
        else if (error)
            *error = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
        PQclear(res);
    }
    PQfinish(conn);
    return value;
}

PgCluster::Database PgCluster::createDatabase(const QString &prefix, QString *error)
{
    // The counter moves on even when creation fails, so no name is tried twice. The first database
    // for prefix "Live" is live_1.
    const QString name = QStringLiteral("%1_%2").arg(prefix.toLower()).arg(++dbCounter_);
    QString why;
    if (!execute(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name), &why)) {
        if (error)
            *error = QStringLiteral("PostgreSQL test cluster: cannot create database %1: %2").arg(name, why);
        return {};
    }
    return {name, connection(name)};
}

QString PgCluster::logTail(int maxLines) const
{
    // A missing log, as before the first start, gives an empty string.
    QFile f(logFile_);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return lastLines(QString::fromLocal8Bit(f.readAll()), maxLines);
}

} // namespace testsupport
