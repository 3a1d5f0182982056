#pragma once
// Creation of a station folder: the shared folder "VeskDB", the server's folder "LocalNetDB", their
// reference folders "Src" and the journal folder "logs", with the reference databases built from the
// schema and the work tables copied from them.
#include <QString>
#include <QStringList>

namespace station
{

struct FolderReport {
    QStringList referenceTablesCreated; // "VeskDB/Src:Events", ...
    QStringList workTablesCopied;       // "VeskDB:Events", ...
    QStringList workTablesKept;         // work tables that already existed, left as they were
};

// Makes the folders under `root` and the reference databases: every schema table missing from a
// reference database is created with its structure, indexes and initial rows; tables already there
// are left as they are. With a table password the databases that hold protected tables get its hash
// (when they have none yet) and the protected tables are marked. When a database that exists already
// carries another password, the call is refused with a db::DbError (Password) before anything is
// created or changed. Throws db::DbError on any engine failure, std::runtime_error when a folder
// cannot be made.
void createReferenceDatabases(const QString &root, const QString &tablePassword = QString());

// createReferenceDatabases, then the work databases: every table of the reference list missing from
// the work database is copied from its reference copy. Existing work tables are never overwritten,
// so running it again over a live station changes nothing of its rows.
FolderReport createStationFolder(const QString &root, const QString &tablePassword = QString());

// The server keeps its reference databases read-only. `readOnly` true switches the file to a
// rollback journal (so that it reads without WAL files) and takes away every write permission;
// false gives the owner write permission back. A missing file is left alone. Both functions above
// lift the protection while they add tables and put it back afterwards.
void setReferenceReadOnly(const QString &databaseFile, bool readOnly);

} // namespace station
