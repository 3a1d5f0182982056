#include "common/StationFolder.h"

#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"

#include <QDir>
#include <optional>
#include <stdexcept>

namespace station
{
namespace
{

// Gives the session the table password for the duration of the work and restores what it had.
class SessionPassword
{
public:
    explicit SessionPassword(const QString &password)
    {
        auto &s = db::Session::instance();
        previous_ = s.tablePassword();
        if (!password.isEmpty())
            s.setTablePassword(password);
    }
    ~SessionPassword()
    {
        auto &s = db::Session::instance();
        if (previous_)
            s.setTablePassword(*previous_);
        else
            s.clearTablePassword();
    }
    SessionPassword(const SessionPassword &) = delete;
    SessionPassword &operator=(const SessionPassword &) = delete;

private:
    std::optional<QString> previous_;
};

void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path))
        throw std::runtime_error(QStringLiteral("Невозможно создать папку %1").arg(path).toStdString());
}

struct FolderSpec {
    const char *name;
    const std::vector<db::TableDef> &tables;
};

std::vector<FolderSpec> folders()
{
    return {{schema::VeskFolder, schema::veskTables()}, {schema::LocalNetFolder, schema::localNetTables()}};
}

QString folderPath(const QString &root, const char *name)
{
    return QDir(root).filePath(QString::fromLatin1(name));
}

QString referencePath(const QString &root, const char *name)
{
    return QDir(folderPath(root, name)).filePath(QString::fromLatin1(schema::ReferenceFolder));
}

// Gives a database the table password (when it has none) and marks its protected tables. A database
// that already carries a password must carry this one: the session (given `password`) must be let
// into a protected table.
void applyPassword(db::Database &database, const std::vector<db::TableDef> &tables, const QString &password)
{
    if (password.isEmpty())
        return;
    if (database.hasPassword()) {
        for (const auto &t : tables) {
            if (database.hasTable(t.name) && database.isProtected(t.name)) {
                database.checkAccess(t.name); // throws Password on another password
                break;
            }
        }
    } else {
        database.setPassword(password);
    }
    for (const auto &t : tables) {
        if (database.hasTable(t.name) && database.isProtected(t.name) != t.passwordProtected)
            database.setProtected(t.name, t.passwordProtected);
    }
}

void createReferences(const QString &root, const QString &password, FolderReport *report)
{
    for (const auto &f : folders()) {
        const QString refFolder = referencePath(root, f.name);
        makeFolder(refFolder);
        auto ref = db::Database::openFolder(refFolder, true);
        if (!password.isEmpty() && ref->hasPassword())
            applyPassword(*ref, f.tables, password); // refuse another password before changing anything
        for (const auto &t : f.tables) {
            if (ref->hasTable(t.name))
                continue;
            ref->createTable(t, true);
            if (report)
                report->referenceTablesCreated
                    << QStringLiteral("%1/%2:%3")
                           .arg(QString::fromLatin1(f.name), QString::fromLatin1(schema::ReferenceFolder),
                                t.name);
        }
        applyPassword(*ref, f.tables, password);
    }
}

} // namespace

void createReferenceDatabases(const QString &root, const QString &tablePassword)
{
    SessionPassword session(tablePassword);
    createReferences(root, tablePassword, nullptr);
}

FolderReport createStationFolder(const QString &root, const QString &tablePassword)
{
    SessionPassword session(tablePassword);
    FolderReport report;
    makeFolder(folderPath(root, schema::LogsFolder));
    createReferences(root, tablePassword, &report);

    for (const auto &f : folders()) {
        const QString workFolder = folderPath(root, f.name);
        auto ref = db::Database::openFolder(referencePath(root, f.name), false);
        auto work = db::Database::openFolder(workFolder, true);
        if (!tablePassword.isEmpty() && work->hasPassword())
            applyPassword(*work, f.tables, tablePassword);
        // The reference database's table list is the list of work tables.
        for (const QString &name : ref->tableNames()) {
            const QString label = QStringLiteral("%1:%2").arg(QString::fromLatin1(f.name), name);
            if (work->hasTable(name)) {
                report.workTablesKept << label;
                continue;
            }
            work->copyFromReference(*ref, name);
            report.workTablesCopied << label;
        }
        applyPassword(*work, f.tables, tablePassword);
    }
    return report;
}

} // namespace station
