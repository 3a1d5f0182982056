#include "workstation/data/SharedTables.h"

#include "platform/db/PgConfig.h"
#include "platform/db/Session.h"

#include <QFileInfo>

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
    if (!schema)
        return fallback;
    const QString configFile = db::Session::instance().configFile();
    QString why;
    const auto settings = db::pgconfig::readSettings(configFile, &why);
    if (!settings)
        return why.isEmpty() ? QStringLiteral("в %1 нет группы [%2] с подключением к серверу базы данных")
                                   .arg(configFile, QString::fromLatin1(db::pgconfig::Group))
                             : why;
    if (const QString bad = db::pgconfig::validate(*settings); !bad.isEmpty())
        return bad;
    const db::PgCheck check =
        db::pgconfig::checkConnection(*settings, QFileInfo(configFile).absolutePath(), {*schema});
    return check.ok() ? fallback : check.message;
}

} // namespace ws
