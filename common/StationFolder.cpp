#include "common/StationFolder.h"

#include "common/Schema.h"
#include "platform/db/Database.h"
#include "platform/db/Dialect.h"
#include "platform/db/Session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

bool anyProtected(const std::vector<db::TableDef> &tables)
{
    for (const auto &t : tables) {
        if (t.passwordProtected)
            return true;
    }
    return false;
}

// A database that already carries a table password must carry this one: the session (given
// `password`) must be let into one of its protected tables. Throws db::DbError (Password) otherwise.
void verifyPassword(const db::Database &database, const std::vector<db::TableDef> &tables,
                    const QString &password)
{
    if (password.isEmpty() || !database.hasPassword())
        return;
    for (const auto &t : tables) {
        if (database.hasTable(t.name) && database.isProtected(t.name)) {
            database.checkAccess(t.name);
            return;
        }
    }
}

// Checks every database that exists already before anything is created or changed.
void verifyExisting(const QString &folder, const std::vector<db::TableDef> &tables, const QString &password)
{
    if (password.isEmpty() || !QFileInfo::exists(db::Database::folderDatabaseFile(folder)))
        return;
    verifyPassword(*db::Database::openFolder(folder, false), tables, password);
}

// Gives a database the table password (when it has none) and marks its protected tables. A folder
// without protected tables gets no password.
void applyPassword(db::Database &database, const std::vector<db::TableDef> &tables, const QString &password)
{
    if (password.isEmpty() || !anyProtected(tables))
        return;
    if (!database.hasPassword())
        database.setPassword(password);
    for (const auto &t : tables) {
        if (database.hasTable(t.name) && database.isProtected(t.name) != t.passwordProtected)
            database.setProtected(t.name, t.passwordProtected);
    }
}

// Lifts the read-only protection of a reference database for the life of the object.
class WritableReference
{
public:
    explicit WritableReference(const QString &file) : file_(file)
    {
        const QFileInfo fi(file);
        protected_ = fi.exists() && !(fi.permissions() & QFileDevice::WriteOwner);
        if (protected_)
            setReferenceReadOnly(file_, false);
    }
    ~WritableReference()
    {
        if (protected_) {
            try {
                setReferenceReadOnly(file_, true);
            } catch (...) {
                // A destructor may not throw: the copy stays writable, which loses no row, only the guard.
            }
        }
    }
    WritableReference(const WritableReference &) = delete;
    WritableReference &operator=(const WritableReference &) = delete;

private:
    QString file_;
    bool protected_ = false;
};

void createReferences(const QString &root, const QString &password, FolderReport *report)
{
    for (const auto &f : folders()) {
        const QString refFolder = referencePath(root, f.name);
        makeFolder(refFolder);
        WritableReference writable(db::Database::folderDatabaseFile(refFolder));
        auto ref = db::Database::openFolder(refFolder, true);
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

void setReferenceReadOnly(const QString &databaseFile, bool readOnly)
{
    QFile file(databaseFile);
    if (!file.exists())
        return;
    // The owner's alone: 0600 while the tool writes it, 0400 otherwise.
    const QFileDevice::Permissions readable = QFileDevice::ReadOwner | QFileDevice::ReadUser;
    const QFileDevice::Permissions writable = readable | QFileDevice::WriteOwner | QFileDevice::WriteUser;
    if (!readOnly) {
        file.setPermissions(writable);
        return;
    }
    file.setPermissions(writable);
    {
        // The last connection folds the WAL into the file and removes it; a rollback journal then
        // lets readers in without creating files beside a read-only database.
        auto database = db::Database::openFile(databaseFile);
        db::useRollbackJournal(*database);
    }
    file.setPermissions(readable);
}

void createReferenceDatabases(const QString &root, const QString &tablePassword)
{
    SessionPassword session(tablePassword);
    for (const auto &f : folders())
        verifyExisting(referencePath(root, f.name), f.tables, tablePassword);
    createReferences(root, tablePassword, nullptr);
}

FolderReport createStationFolder(const QString &root, const QString &tablePassword)
{
    SessionPassword session(tablePassword);
    for (const auto &f : folders()) {
        verifyExisting(referencePath(root, f.name), f.tables, tablePassword);
        verifyExisting(folderPath(root, f.name), f.tables, tablePassword);
    }
    FolderReport report;
    makeFolder(folderPath(root, schema::LogsFolder));
    createReferences(root, tablePassword, &report);

    for (const auto &f : folders()) {
        const QString workFolder = folderPath(root, f.name);
        auto ref = db::Database::openFolder(referencePath(root, f.name), false);
        auto work = db::Database::openFolder(workFolder, true);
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
