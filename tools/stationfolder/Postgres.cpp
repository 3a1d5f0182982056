#include "Postgres.h"

#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/PgConfig.h"
#include "platform/db/Session.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <libpq-fe.h>
#include <memory>
#include <optional>

namespace stationfolder
{

namespace
{

namespace pgc = db::pgconfig;

const char *const kNothingWritten = " Ничего не записано.";

struct ConnDeleter {
    void operator()(PGconn *c) const { PQfinish(c); }
};

QStringList sharedFolders()
{
    return {QString::fromLatin1(schema::VeskFolder), QString::fromLatin1(schema::LocalNetFolder)};
}

QStringList stationSchemas()
{
    QStringList out;
    for (const QString &folder : sharedFolders())
        out << pgc::folderSchema(folder);
    return out;
}

QString engineIni()
{
    return db::Session::instance().configFile();
}

QString configDir()
{
    return QFileInfo(engineIni()).absolutePath();
}

// A folder database of the station that is still an SQLite file.
QStringList sqliteSharedFiles(const QString &root)
{
    QStringList out;
    for (const QString &folder : sharedFolders()) {
        const QString file = db::Database::folderDatabaseFile(QDir(root).filePath(folder));
        if (QFileInfo::exists(file))
            out << file;
    }
    return out;
}

// The station's tables already in a schema (the engine's own left out); the first one that is not
// empty as "<schema> (<n> таблиц)", empty when all are empty. nullopt and the reason on failure.
std::optional<QString> nonEmptySchema(const QByteArray &conninfo, QString *why)
{
    std::unique_ptr<PGconn, ConnDeleter> conn(PQconnectdb(conninfo.constData()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        *why = QString::fromUtf8(PQerrorMessage(conn.get())).simplified();
        return std::nullopt;
    }
    for (const QString &schema : stationSchemas()) {
        const QByteArray name = schema.toUtf8();
        const char *params[] = {name.constData()};
        PGresult *r =
            PQexecParams(conn.get(),
                         "SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                         "WHERE n.nspname = $1 AND c.relkind IN ('r', 'p') "
                         "AND c.relname NOT LIKE '\\_engine%'",
                         1, nullptr, params, nullptr, nullptr, 0);
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        const int tables = ok ? QByteArray(PQgetvalue(r, 0, 0)).toInt() : 0;
        PQclear(r);
        if (!ok) {
            *why = QString::fromUtf8(PQerrorMessage(conn.get())).simplified();
            return std::nullopt;
        }
        if (tables > 0)
            return QStringLiteral("%1 (таблиц: %2)").arg(schema).arg(tables);
    }
    return QString();
}

int refuse(QTextStream &err, const QString &why)
{
    err << "station-folder: " << why << (why.endsWith(QLatin1Char('.')) ? "" : ".") << kNothingWritten
        << '\n';
    return 1;
}

int toPostgres(PgCommand command, const QString &connection, const QString &rootArg, QTextStream &out,
               QTextStream &err)
{
    const QString root = QDir(rootArg).absolutePath();
    QString why;
    auto settings = pgc::parseConnection(connection, &why, configDir());
    if (!settings)
        return refuse(err, why);
    const QStringList files = sqliteSharedFiles(root);
    if (command == PgCommand::MoveToPostgres && files.size() != sharedFolders().size())
        return refuse(err, QStringLiteral("%1 - не папка станции на SQLite (нет %2)")
                               .arg(root, QString::fromLatin1(schema::VeskFolder)));
    if (command == PgCommand::Layout) {
        if (!QFileInfo(QFileInfo(root).absolutePath()).isDir())
            return refuse(err, QStringLiteral("папки %1 нет").arg(QFileInfo(root).absolutePath()));
        if (!files.isEmpty())
            return refuse(err, QStringLiteral("у станции %1 уже есть таблицы на SQLite (%2); перенести их: "
                                              "station-folder --move-to-postgres <подключение> %1")
                                   .arg(root, files.first()));
    }
    // The station keeps the id it was given; a new one gets a fresh id.
    QString configWhy;
    const auto configured = pgc::readSettings(engineIni(), &configWhy);
    if (!configWhy.isEmpty())
        return refuse(err, configWhy);
    settings->station = configured && !configured->station.isEmpty()
                            ? configured->station
                            : QUuid::createUuid().toString(QUuid::WithoutBraces);
    const db::PgCheck check = pgc::checkConnection(*settings, configDir(), stationSchemas());
    if (!check.ok())
        return refuse(err, check.message);
    const QByteArray conninfo = pgc::connectionString(*settings, configDir(), &why);
    const auto occupied = nonEmptySchema(conninfo, &why);
    if (!occupied)
        return refuse(err, why);
    if (!occupied->isEmpty())
        return refuse(err, QStringLiteral("схема %1 базы %2 не пуста: таблицы не перезаписываются")
                               .arg(*occupied, settings->dbname));
    // Laying the tables out on the server (and carrying rows, row ids and counters over) is the table
    // engine's work on PostgreSQL, which this build does not have yet.
    Q_UNUSED(out);
    return refuse(err,
                  QStringLiteral("таблицы станции на сервере PostgreSQL эта сборка ещё не создаёт и не "
                                 "переносит (нет движка таблиц на PostgreSQL); подключение проверено: %1")
                      .arg(settings->dbname));
}

int toSqlite(const QString &rootArg, QTextStream &out, QTextStream &err)
{
    const QString root = QDir(rootArg).absolutePath();
    if (!QFileInfo(root).isDir())
        return refuse(err, QStringLiteral("папки станции %1 нет").arg(root));
    QString why;
    const auto settings = pgc::readSettings(engineIni(), &why);
    if (!why.isEmpty())
        return refuse(err, why);
    if (!settings)
        return refuse(err, QStringLiteral("в %1 нет группы [%2]: таблицы станции и так на SQLite")
                               .arg(engineIni(), QLatin1String(pgc::Group)));
    const QStringList files = sqliteSharedFiles(root);
    if (!files.isEmpty())
        return refuse(err,
                      QStringLiteral("%1 уже есть: файлы SQLite не перезаписываются").arg(files.first()));
    const db::PgCheck check = pgc::checkConnection(*settings, configDir(), stationSchemas());
    if (!check.ok())
        return refuse(err, check.message);
    Q_UNUSED(out);
    return refuse(err, QStringLiteral("таблицы станции с сервера PostgreSQL эта сборка ещё не переносит (нет "
                                      "движка таблиц на PostgreSQL); подключение проверено: %1")
                           .arg(settings->dbname));
}

} // namespace

int runPgCommand(PgCommand command, const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    if (command == PgCommand::MoveToSqlite)
        return toSqlite(arguments.value(0), out, err);
    return toPostgres(command, arguments.value(0), arguments.value(1), out, err);
}

} // namespace stationfolder
