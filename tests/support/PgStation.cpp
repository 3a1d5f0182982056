/*
 * Sets up one station on the shared cluster and runs programs against it. The constructor makes
 * database, role and password file in turn and stops at the first failure, whose text in error_
 * makes ok() false. The connection strings, settings and process environment all derive from that
 * state, so check ok() before using them: without a cluster, cluster_ is null.
 */
#include "support/PgStation.h"

#include "support/Paths.h"
#include "support/TempStation.h"

#include <QDir>
#include <QProcess>

namespace testsupport
{

PgStation::PgStation(const QString &prefix, Login login)
{
    QString why;
    cluster_ = PgCluster::shared(&why);
    if (!cluster_) {
        error_ = why;
        return;
    }
    if (!config_.isValid()) {
        error_ = QStringLiteral("cannot make a configuration folder: ") + config_.errorString();
        return;
    }
    database_ = cluster_->createDatabase(prefix, &why);
    if (database_.name.isEmpty()) {
        error_ = why;
        return;
    }
    if (login == Login::SuperUser) {
        role_ = QString::fromLatin1(PgCluster::SuperUser);
        return;
    }
    // Roles belong to the whole cluster, so the unique database name is built in: net_1 gives
    // net_1_st.
    role_ = database_.name + QStringLiteral("_st");
    if (!cluster_->createPasswordRole(database_.name, role_, pgpassFile(), &why,
                                      login == Login::PasswordRoleAnyDatabase))
        error_ = QStringLiteral("cannot make the role %1: %2").arg(role_, why);
}

QString PgStation::engineIni() const
{
    return config_.filePath(QStringLiteral("engine.ini"));
}

QString PgStation::pgpassFile() const
{
    return config_.filePath(QString::fromLatin1(db::pgconfig::PasswordFileName));
}

// Carries no password, so a program given this string has to find it in the password file.
QString PgStation::connection(const QString &dbname) const
{
    return QString::fromUtf8(cluster_->connection(dbname.isEmpty() ? database_.name : dbname, role_));
}

QByteArray PgStation::superConnection() const
{
    return database_.connection;
}

db::PgSettings PgStation::settings() const
{
    db::PgSettings s;
    // A host that starts with a slash means a socket folder to libpq.
    s.host = cluster_->socketDir();
    s.port = cluster_->port();
    s.dbname = database_.name;
    s.user = role_;
    return s;
}

void PgStation::writeEngineIni(const QString &engineIni) const
{
    // The parameter hides the method of the same name, hence this->.
    db::pgconfig::writeSettings(engineIni.isEmpty() ? this->engineIni() : engineIni, settings());
}

int PgStation::stationSchemas(const QString &dbname) const
{
    QString why;
    const QString n = cluster_->queryValue(
        dbname.isEmpty() ? database_.name : dbname,
        QStringLiteral("SELECT count(*) FROM pg_namespace WHERE nspname IN ('veskdb', 'localnetdb')"), &why);
    // count(*) returns a row even for no match, so "0" means no schemas and an empty text means
    // the query failed.
    return n.isEmpty() ? -1 : n.toInt();
}

QProcessEnvironment PgStation::environment() const
{
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATION_CONFIG_DIR"), config_.path());
    env.insert(QStringLiteral("STATION_TABLE_PASSWORD"), QString::fromUtf8(TempStation::DefaultPassword));
    // A PGPASSFILE from the caller would point libpq at a different password file.
    env.remove(QStringLiteral("PGPASSFILE"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

ProgramRun PgStation::runStationFolder(const QStringList &args, int timeoutMs) const
{
    ProgramRun r;
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(program(QStringLiteral("station-folder")), args);
    // Also false when the program could not be started, so that case gives -1 with empty output
    // too.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

bool PgStation::layOut(const QString &root, QString *error) const
{
    // The connection string holds spaces but travels as one argument, since no shell is involved.
    const ProgramRun r = runStationFolder({QStringLiteral("--postgres"), connection(), root});
    if (r.exitCode == 0)
        return true;
    if (error)
        *error = QStringLiteral("station-folder --postgres exited with %1: %2")
                     .arg(r.exitCode)
                     .arg(r.err.trimmed());
    return false;
}

} // namespace testsupport
