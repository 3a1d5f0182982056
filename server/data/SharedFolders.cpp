/*
 * Decides for each shared folder whether its tables live in a PostgreSQL schema or in a file below
 * the root, and opens, checks or reloads it accordingly. The choice rests on the session's alias
 * of the folder, read afresh on each call through aliasedSchema, so a changed or deleted alias
 * changes the answer. SharedFoldersUnreachable tests the configuration first and then opens the
 * folders with the same OpenSharedFolder that other callers use. LoadFolderFromFile works on a
 * database that is already open, whichever backend it has.
 */
#include "server/data/SharedFolders.h"

#include "common/Schema.h"
#include "platform/db/Backend.h"
#include "platform/db/PgConfig.h"
#include "platform/db/Session.h"

#include <QDir>
#include <utility>

namespace halvorne
{

namespace
{

// Empty in two cases that callers treat alike: the session has no alias of that name, or the alias
// does not name a schema.
std::optional<QString> aliasedSchema(const QString &folderName)
{
    const auto value = db::Session::instance().aliasPath(folderName);
    if (!value)
        return std::nullopt;
    return db::pgconfig::aliasSchema(*value);
}

} // namespace

bool SharedFolderOnPostgres(const QString &folderName)
{
    return aliasedSchema(folderName).has_value();
}

QString SharedFolderAliasValue(const QString &root, const QString &folderName)
{
    if (const auto value = db::Session::instance().aliasPath(folderName))
        if (db::pgconfig::aliasSchema(*value))
            return *value;
    return QDir(root).filePath(folderName);
}

QString SharedFoldersUnreachable(const QString &root)
{
    // Filled in step: onServer[i] is the folder whose schema is schemas[i], which the messages
    // below rely on.
    QStringList onServer, schemas;
    for (const char *folder : {schema::VeskFolder, schema::LocalNetFolder})
        if (const auto name = aliasedSchema(QString::fromLatin1(folder))) {
            onServer << QString::fromLatin1(folder);
            schemas << *name;
        }
    if (onServer.isEmpty())
        return QString();
    const QString configFile = db::Session::instance().configFile();
    const QString problem =
        db::pgconfig::configurationProblem(configFile, schemas,
                                           QStringLiteral("в %1 нет группы [PostgreSQL] для таблиц %2")
                                               .arg(configFile, onServer.join(QStringLiteral(", "))));
    if (!problem.isEmpty())
        return problem;
    // The check lets a schema that is missing pass when the role may create it; the server needs
    // the station's tables there, and opens each folder as it will for its work.
    for (qsizetype i = 0; i < onServer.size(); ++i) {
        // The database opened here is dropped at once; only whether the opening throws matters.
        try {
            OpenSharedFolder(root, onServer[i]);
        } catch (const db::DbError &e) {
            // NotFound gets a text naming the database and the schema; other errors keep the
            // engine's own text. The settings are read again just for the database name, which
            // stays empty when they cannot be read.
            if (e.category() == db::ErrorCategory::NotFound) {
                const auto settings = db::pgconfig::readSettings(configFile);
                return QStringLiteral("%1: в базе данных %2 нет схемы %3")
                    .arg(onServer[i], settings ? settings->dbname : QString(), schemas[i]);
            }
            return QStringLiteral("%1: %2").arg(onServer[i], e.message());
        }
    }
    return QString();
}

std::shared_ptr<db::Database> OpenSharedFolder(const QString &root, const QString &folderName)
{
    if (const auto schema = aliasedSchema(folderName))
        return db::Database::openConfiguredSchema(folderName, *schema);
    return db::Database::openFolder(QDir(root).filePath(folderName));
}

QStringList LoadFolderFromFile(db::Database &target, const QString &file)
{
    auto source = db::Database::openFileReadOnly(file);
    const QStringList tables = source->tableNames();
    // The table password of the copy comes with its tables, as with a restored file.
    QList<std::pair<QString, QString>> password;
    if (source->hasPassword()) {
        db::StatementPtr st = source->connection().prepare(
            QStringLiteral("SELECT key, value FROM _engine_meta WHERE key LIKE 'password%'"), false);
        while (st->step())
            password.append({st->column(0).toString(), st->column(1).toString()});
    }
    QStringList loaded;
    db::Transaction tx(target);
    // The target's own password is cleared before the copy's rows go in, so a copy without a
    // password leaves the target without one.
    target.setPassword(QString());
    for (const auto &[key, value] : password)
        target.exec(QStringLiteral("INSERT INTO _engine_meta(key, value) VALUES (:k, :v)"),
                    {{QStringLiteral("k"), key}, {QStringLiteral("v"), value}});
    // Only tables absent from the copy are dropped here; those present in both are replaced one by
    // one below.
    for (const QString &old : target.tableNames())
        if (!source->hasTable(old))
            target.dropTable(old);
    for (const QString &name : tables) {
        // The mark is read before the table goes: a protected table of the copy stays protected.
        const bool protectedInCopy = source->hasPassword() && source->isProtected(name);
        target.copyFromReference(*source, name);
        // Compared after the copying, so the mark is written only where the table's state differs
        // from the copy's.
        if (target.isProtected(name) != protectedInCopy)
            target.setProtected(name, protectedInCopy);
        loaded << name;
    }
    tx.commit();
    return loaded;
}

} // namespace halvorne
