/*
 * Decides from an alias value whether the shared tables lie in a schema of the database server or
 * in a folder, opens them there and words the reason when that fails. The result of
 * db::pgconfig::aliasSchema makes the choice in all three functions: a value that yields a schema
 * goes to the server, and another one is handled as a folder.
 */
#include "workstation/data/SharedTables.h"

#include "platform/db/PgConfig.h"
#include "platform/db/Session.h"

namespace ws
{

QString PostgresTablesAlias()
{
    auto &session = db::Session::instance();
    const auto value = session.aliasPath(QStringLiteral("VeskDB"));
    if (!value || !db::pgconfig::aliasSchema(*value))
        return QString();
    // A group that cannot be read still means the tables are on the server: the opening says why.
    QString why;
    const auto settings = db::pgconfig::readSettings(session.configFile(), &why);
    return settings || !why.isEmpty() ? *value : QString();
}

std::shared_ptr<db::Database> OpenTablesOf(const QString &aliasValue)
{
    if (const auto schema = db::pgconfig::aliasSchema(aliasValue))
        return db::Database::openConfiguredSchema(QStringLiteral("WorkStDB"), *schema);
    return db::Database::openFolder(aliasValue);
}

QString TablesOpenFailure(const QString &aliasValue, const QString &fallback)
{
    const auto schema = db::pgconfig::aliasSchema(aliasValue);
    // A folder value has no server settings to check, so the caller's text stands.
    if (!schema)
        return fallback;
    const QString configFile = db::Session::instance().configFile();
    const QString problem = db::pgconfig::configurationProblem(
        configFile, {*schema},
        QStringLiteral("в %1 нет группы [%2] с подключением к серверу базы данных")
            .arg(configFile, QString::fromLatin1(db::pgconfig::Group)));
    return problem.isEmpty() ? fallback : problem;
}

} // namespace ws
