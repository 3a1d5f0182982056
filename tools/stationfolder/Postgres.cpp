#include "Postgres.h"

#include "common/Schema.h"
#include "common/StationFolder.h"
#include "common/TablePassword.h"
#include "platform/db/Backend.h"
#include "platform/db/Database.h"
#include "platform/db/Error.h"
#include "platform/db/LockFile.h"
#include "platform/db/PgConfig.h"
#include "platform/db/Session.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>
#include <libpq-fe.h>
#include <memory>
#include <optional>
#include <vector>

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

// One line of a failure in the middle of the work, after which everything was put back.
struct Failure {
    QString why;
};

QString describe(const std::exception &e)
{
    if (const auto *d = dynamic_cast<const db::DbError *>(&e)) {
        if (d->category() == db::ErrorCategory::TableBusy || d->category() == db::ErrorCategory::RecordLocked)
            return QStringLiteral("таблица занята другой программой (работает сервер извещений или рабочая "
                                  "станция?): %1")
                .arg(QString::fromUtf8(e.what()));
        if (d->category() == db::ErrorCategory::Password)
            return QStringLiteral("неверный пароль таблиц: %1").arg(QString::fromUtf8(e.what()));
    }
    return QString::fromUtf8(e.what()).simplified();
}

const char *const kMovedSuffix = ".moved-to-postgres";
// The schemas a move back leaves on the server are renamed "<schema>_moved_to_sqlite": nothing is
// dropped, a workstation of another computer still configured for them fails to open its tables
// instead of writing rows the station no longer reads, and a later move to PostgreSQL finds the
// station's schema names free.
const char *const kMovedSchemaSuffix = "_moved_to_sqlite";
const char *const kSidecars[] = {"-wal", "-shm", "-journal"};

QString folderOf(const QString &root, const QString &folder)
{
    return QDir(root).filePath(folder);
}

QString liveFile(const QString &root, const QString &folder)
{
    return db::Database::folderDatabaseFile(folderOf(root, folder));
}

QString referenceFolder(const QString &root, const QString &folder)
{
    return QDir(folderOf(root, folder)).filePath(QString::fromLatin1(schema::ReferenceFolder));
}

// Every table of a database held exclusively for the life of the object: no other program has one
// open, and none opens one meanwhile (the same table locks the data sets take, on either backend).
class TablesHeld
{
public:
    explicit TablesHeld(db::Database &database)
        : conn_(database.connection()), holder_(conn_.openLockHolder())
    {
        for (const QString &table : database.tableNames()) {
            if (!conn_.tryLock(holder_, db::LockFile::tableByte(table), true)) {
                conn_.closeLockHolder(holder_);
                throw db::DbError(db::ErrorCategory::TableBusy,
                                  QStringLiteral("%1: %2").arg(database.filePath(), table));
            }
        }
    }
    ~TablesHeld() { conn_.closeLockHolder(holder_); }
    TablesHeld(const TablesHeld &) = delete;
    TablesHeld &operator=(const TablesHeld &) = delete;

private:
    db::Connection &conn_;
    int holder_;
};

qint64 rowCount(db::Database &database, const QString &table)
{
    return database.scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).toLongLong();
}

// The two databases hold the same tables with as many rows each; else the first difference.
QString compareCounts(db::Database &from, db::Database &to)
{
    QStringList a = from.tableNames();
    QStringList b = to.tableNames();
    for (QStringList *l : {&a, &b}) {
        for (QString &n : *l)
            n = n.toLower();
        l->sort();
    }
    if (a != b)
        return QStringLiteral("в %1 не те таблицы, что в %2").arg(to.filePath(), from.filePath());
    for (const QString &table : from.tableNames()) {
        const qint64 n = rowCount(from, table);
        const qint64 m = rowCount(to, table);
        if (n != m)
            return QStringLiteral("%1 в %2: записей %3 вместо %4").arg(table, to.filePath()).arg(m).arg(n);
    }
    return QString();
}

// The table password's record (salted hash) of `from` given to `to` as it is: the programs keep
// the password they have; the protection marks travel with the tables' structures.
void copyPasswordRecord(db::Database &from, db::Database &to)
{
    to.setPassword(QString()); // the engine's own tables made, no record yet
    if (!from.hasPassword())
        return;
    db::StatementPtr sel = from.connection().prepare(
        QStringLiteral("SELECT key, value FROM _engine_meta WHERE key LIKE 'password%'"), false);
    while (sel->step())
        to.exec(QStringLiteral("INSERT INTO _engine_meta(key, value) VALUES (:k, :v)"),
                {{QStringLiteral("k"), sel->column(0)}, {QStringLiteral("v"), sel->column(1)}});
}

class PgLink
{
public:
    explicit PgLink(const QByteArray &conninfo) : conn_(PQconnectdb(conninfo.constData()))
    {
        if (PQstatus(conn_.get()) != CONNECTION_OK)
            throw Failure{QStringLiteral("PostgreSQL: %1").arg(lastError())};
        // The server's notices (the tables a DROP ... CASCADE took along) are no news for the user.
        PQsetNoticeProcessor(
            conn_.get(), [](void *, const char *) {}, nullptr);
    }
    PGconn *get() const { return conn_.get(); }
    QString lastError() const { return QString::fromUtf8(PQerrorMessage(conn_.get())).simplified(); }

    // The values of the first column of a query with text parameters.
    QStringList column(const char *sql, const QList<QByteArray> &params = {}) const
    {
        std::vector<const char *> values;
        for (const QByteArray &p : params)
            values.push_back(p.constData());
        PGresult *r =
            PQexecParams(conn_.get(), sql, int(values.size()), nullptr, values.data(), nullptr, nullptr, 0);
        QStringList out;
        const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
        for (int i = 0; ok && i < PQntuples(r); ++i)
            out << QString::fromUtf8(PQgetvalue(r, i, 0));
        PQclear(r);
        if (!ok)
            throw Failure{QStringLiteral("PostgreSQL: %1").arg(lastError())};
        return out;
    }
    bool run(const QByteArray &sql) const
    {
        PGresult *r = PQexec(conn_.get(), sql.constData());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return ok;
    }
    QByteArray identifier(const QString &name) const
    {
        const QByteArray utf8 = name.toUtf8();
        char *quoted = PQescapeIdentifier(conn_.get(), utf8.constData(), size_t(utf8.size()));
        const QByteArray out = quoted ? QByteArray(quoted) : QByteArray();
        PQfreemem(quoted);
        return out;
    }

private:
    std::unique_ptr<PGconn, ConnDeleter> conn_;
};

// The station's schemas as they were before the work, so that a failure can put them back: a schema
// that was not there is dropped, one that was (holding none of the station's tables) loses the tables
// made in it.
class SchemaUndo
{
public:
    explicit SchemaUndo(const QByteArray &conninfo) : conninfo_(conninfo)
    {
        PgLink link(conninfo_);
        for (const QString &schema : stationSchemas()) {
            if (!link.column("SELECT 1 FROM pg_namespace WHERE nspname = $1", {schema.toUtf8()}).isEmpty())
                existed_ << schema;
        }
    }
    void undo() noexcept
    {
        try {
            PgLink link(conninfo_);
            for (const QString &schema : stationSchemas()) {
                const QByteArray s = link.identifier(schema);
                if (!existed_.contains(schema)) {
                    link.run("DROP SCHEMA IF EXISTS " + s + " CASCADE");
                    continue;
                }
                const QStringList made = link.column(
                    "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE "
                    "n.nspname = $1 AND c.relkind IN ('r', 'p') AND c.relname NOT LIKE '\\_engine%'",
                    {schema.toUtf8()});
                for (const QString &table : made)
                    link.run("DROP TABLE IF EXISTS " + s + "." + link.identifier(table) + " CASCADE");
                link.run("DELETE FROM " + s + "._engine_meta WHERE key LIKE 'password%'");
                link.run("DELETE FROM " + s + "._engine_protected");
            }
        } catch (...) {
            // Reported by the caller's message; a schema left behind is refused as not empty next time.
        }
    }

private:
    QByteArray conninfo_;
    QStringList existed_;
};

// Fills the station's schemas from `sources` (one database per shared folder, in sharedFolders()
// order): every table with its structure, rows, row ids and row-id sequence, the password record and
// the protection marks, each schema in one transaction. Throws on failure.
void fillSchemas(const QByteArray &conninfo, const QString &station,
                 const std::vector<std::shared_ptr<db::Database>> &sources)
{
    {
        PgLink link(conninfo);
        for (const QString &schema : stationSchemas()) {
            const db::PgCheck claimed = pgc::claimSchema(link.get(), schema, station);
            if (!claimed.ok())
                throw Failure{claimed.message};
        }
    }
    const QStringList schemas = stationSchemas();
    for (size_t i = 0; i < sources.size(); ++i) {
        db::Database &from = *sources[i];
        auto to = db::Database::openPostgres(QString::fromUtf8(conninfo), schemas.at(int(i)), true);
        {
            db::Transaction tx(*to);
            for (const QString &table : from.tableNames())
                to->copyFromReference(from, table);
            copyPasswordRecord(from, *to);
            tx.commit();
        }
        const QString differs = compareCounts(from, *to);
        if (!differs.isEmpty())
            throw Failure{differs};
    }
}

// The engine configuration's bytes, put back when the work fails after it was written.
class IniUndo
{
public:
    IniUndo() : file_(engineIni())
    {
        QFile f(file_);
        existed_ = f.open(QIODevice::ReadOnly);
        if (existed_)
            bytes_ = f.readAll();
    }
    void undo() noexcept
    {
        if (!existed_) {
            QFile::remove(file_);
            return;
        }
        QFile f(file_);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes_);
    }

private:
    QString file_;
    QByteArray bytes_;
    bool existed_ = false;
};

// Points the station's aliases at the schemas (`toPostgres`) or back at the folders: the shared
// folders' own aliases, and every persistent alias that names one of them.
void pointAliases(const QString &root, bool toPostgres)
{
    db::Session &session = db::Session::instance();
    session.reinitialise();
    for (const QString &folder : sharedFolders()) {
        const QString path = QDir::cleanPath(folderOf(root, folder));
        const QString schemaAlias = QString::fromLatin1(pgc::AliasPrefix) + pgc::folderSchema(folder);
        const QString from = toPostgres ? path : schemaAlias;
        const QString to = toPostgres ? schemaAlias : path;
        for (const QString &name : session.aliasNames()) {
            const auto value = session.aliasPath(name);
            if (value && (toPostgres ? QDir::cleanPath(*value) == from : *value == from))
                session.addAlias(name, to, true);
        }
        session.addAlias(folder, to, true);
    }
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
    if (command == PgCommand::MoveToPostgres) {
        for (const QString &file : files) {
            if (QFileInfo::exists(file + QLatin1String(kMovedSuffix)))
                return refuse(err,
                              QStringLiteral("%1 уже есть: прежняя копия не перезаписывается; уберите её")
                                  .arg(file + QLatin1String(kMovedSuffix)));
        }
    }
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
    if (conninfo.isEmpty())
        return refuse(err, why);
    const auto occupied = nonEmptySchema(conninfo, &why);
    if (!occupied)
        return refuse(err, why);
    if (!occupied->isEmpty())
        return refuse(err, QStringLiteral("схема %1 базы %2 не пуста: таблицы не перезаписываются")
                               .arg(*occupied, settings->dbname));
    // A new station's reference copies get the installation's table password; a move carries the
    // station's own password record over as it is.
    std::optional<QString> password;
    if (command == PgCommand::Layout) {
        password = station::tablePassword(&why);
        if (!why.isEmpty())
            return refuse(err, why);
    }

    const bool rootExisted = QFileInfo::exists(root);
    std::optional<SchemaUndo> schemas;
    IniUndo ini;
    QStringList renamed; // live files already moved aside
    try {
        schemas.emplace(conninfo);
        std::vector<std::shared_ptr<db::Database>> sources;
        std::vector<std::unique_ptr<TablesHeld>> held;
        if (command == PgCommand::Layout) {
            // The reference copies stay SQLite files beside the station; the schemas are filled from them.
            station::createReferenceDatabases(root, password.value_or(QString()));
            if (!QDir().mkpath(folderOf(root, QString::fromLatin1(schema::LogsFolder))))
                throw Failure{QStringLiteral("папка %1 не создана")
                                  .arg(folderOf(root, QString::fromLatin1(schema::LogsFolder)))};
            for (const QString &folder : sharedFolders())
                sources.push_back(db::Database::openFolder(referenceFolder(root, folder)));
        } else {
            for (const QString &folder : sharedFolders()) {
                sources.push_back(db::Database::openFolder(folderOf(root, folder)));
                held.push_back(std::make_unique<TablesHeld>(*sources.back()));
            }
        }
        fillSchemas(conninfo, settings->station, sources);
        pgc::writeSettings(engineIni(), *settings);
        pointAliases(root, true);
        held.clear();
        sources.clear(); // the last connection folds the WAL into the file
        if (command == PgCommand::MoveToPostgres) {
            for (const QString &file : files) {
                for (const char *side : kSidecars) {
                    const QString s = file + QLatin1String(side);
                    if (QFileInfo::exists(s) &&
                        !QFile::rename(s, file + QLatin1String(kMovedSuffix) + QLatin1String(side)))
                        throw Failure{QStringLiteral("%1 не переименован").arg(s)};
                }
                if (!QFile::rename(file, file + QLatin1String(kMovedSuffix)))
                    throw Failure{QStringLiteral("%1 не переименован").arg(file)};
                renamed << file;
            }
        }
    } catch (const std::exception &e) {
        why = describe(e);
    } catch (const Failure &f) {
        why = f.why;
    }
    if (!why.isEmpty()) {
        for (const QString &file : renamed) {
            QFile::rename(file + QLatin1String(kMovedSuffix), file);
            for (const char *side : kSidecars)
                QFile::rename(file + QLatin1String(kMovedSuffix) + QLatin1String(side),
                              file + QLatin1String(side));
        }
        ini.undo();
        if (schemas)
            schemas->undo();
        if (command == PgCommand::Layout && !rootExisted)
            QDir(root).removeRecursively();
        const QString what = command == PgCommand::Layout
                                 ? QStringLiteral("станция на PostgreSQL не создана")
                                 : QStringLiteral("таблицы не перенесены, станция осталась на SQLite");
        err << "station-folder: " << what << ": " << why << '\n';
        return 1;
    }
    if (command == PgCommand::Layout)
        out << "Станция " << root << " создана на PostgreSQL: база " << settings->dbname << ", схемы "
            << stationSchemas().join(QStringLiteral(", ")) << "; эталонные таблицы - в папках Src.\n";
    else
        out << "Таблицы станции " << root << " перенесены в базу " << settings->dbname << " (схемы "
            << stationSchemas().join(QStringLiteral(", ")) << "); прежние файлы оставлены как *"
            << kMovedSuffix << ".\n";
    out << "Подключение записано в " << engineIni() << ".\n";
    return 0;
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
    const QByteArray conninfo = pgc::connectionString(*settings, configDir(), &why);
    if (conninfo.isEmpty())
        return refuse(err, why);
    try {
        PgLink link(conninfo);
        for (const QString &schema : stationSchemas()) {
            const QString aside = schema + QLatin1String(kMovedSchemaSuffix);
            if (!link.column("SELECT 1 FROM pg_namespace WHERE nspname = $1", {aside.toUtf8()}).isEmpty())
                return refuse(err,
                              QStringLiteral("схема %1 базы %2 уже есть: прежняя копия не перезаписывается; "
                                             "уберите её (DROP SCHEMA %1 CASCADE)")
                                  .arg(aside, settings->dbname));
        }
    } catch (const Failure &f) {
        return refuse(err, f.why);
    }

    IniUndo ini;
    QStringList written;
    try {
        {
            PgLink link(conninfo);
            for (const QString &schema : stationSchemas()) {
                const auto station = pgc::schemaStation(link.get(), schema);
                if (!station || *station != settings->station)
                    throw Failure{QStringLiteral("схема %1 базы %2 - не схема этой станции")
                                      .arg(schema, settings->dbname)};
            }
        }
        std::vector<std::shared_ptr<db::Database>> sources;
        std::vector<std::unique_ptr<TablesHeld>> held;
        for (const QString &schema : stationSchemas()) {
            sources.push_back(db::Database::openPostgres(QString::fromUtf8(conninfo), schema));
            if (sources.back()->tableNames().isEmpty())
                throw Failure{QStringLiteral("в схеме %1 нет таблиц станции").arg(schema)};
            held.push_back(std::make_unique<TablesHeld>(*sources.back()));
        }
        const QStringList folders = sharedFolders();
        for (size_t i = 0; i < sources.size(); ++i) {
            const QString file = liveFile(root, folders.at(int(i)));
            if (!QDir().mkpath(QFileInfo(file).absolutePath()))
                throw Failure{QStringLiteral("папка %1 не создана").arg(QFileInfo(file).absolutePath())};
            written << file;
            sources[i]->snapshotTo(file);
            auto copy = db::Database::openFolder(folderOf(root, folders.at(int(i))));
            const QString differs = compareCounts(*sources[i], *copy);
            if (!differs.isEmpty())
                throw Failure{differs};
        }
        pgc::removeSettings(engineIni());
        pointAliases(root, false);
        // Last, in one transaction, while the tables are still held: a failure before it leaves the
        // schemas where they were, and no other program writes into them meanwhile.
        PgLink link(conninfo);
        QByteArray rename = "BEGIN; SET LOCAL lock_timeout TO 5000;";
        for (const QString &schema : stationSchemas())
            rename += " ALTER SCHEMA " + link.identifier(schema) + " RENAME TO " +
                      link.identifier(schema + QLatin1String(kMovedSchemaSuffix)) + ";";
        if (!link.run(rename + " COMMIT")) {
            const QString error = link.lastError();
            link.run("ROLLBACK");
            throw Failure{QStringLiteral("схемы не переименованы: %1").arg(error)};
        }
    } catch (const std::exception &e) {
        why = describe(e);
    } catch (const Failure &f) {
        why = f.why;
    }
    if (!why.isEmpty()) {
        for (const QString &file : written) {
            QFile::remove(file);
            for (const char *side : kSidecars)
                QFile::remove(file + QLatin1String(side));
        }
        ini.undo();
        err << "station-folder: таблицы не перенесены, станция осталась на PostgreSQL: " << why << '\n';
        return 1;
    }
    out << "Таблицы станции " << root << " перенесены из базы " << settings->dbname
        << " в файлы SQLite; схемы оставлены на сервере под именами "
        << stationSchemas().join(QLatin1String(kMovedSchemaSuffix) + QStringLiteral(", "))
        << kMovedSchemaSuffix << ".\n";
    out << "Подключение убрано из " << engineIni() << ".\n";
    return 0;
}

} // namespace

int runPgCommand(PgCommand command, const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    if (command == PgCommand::MoveToSqlite)
        return toSqlite(arguments.value(0), out, err);
    return toPostgres(command, arguments.value(0), arguments.value(1), out, err);
}

} // namespace stationfolder
