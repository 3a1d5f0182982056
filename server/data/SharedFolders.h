#pragma once
// The station's two shared folders (VeskDB, LocalNetDB) on either backend of the table engine: the
// SQLite file of the folder (the default), or a schema of the PostgreSQL database that the engine
// configuration names (the session's alias of the folder says "postgres:<schema>"). Backup,
// restore and the start-up check reach the folders through these, so they run on both.
#include "platform/db/Database.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace halvorne
{

// True when the session's alias of the folder ("VeskDB") names a PostgreSQL schema.
bool SharedFolderOnPostgres(const QString &folderName);

// The value the server's aliases of a shared folder take (TraficDB and EditDB of VeskDB, LocalNetDB of
// itself): the folder's alias when it names a schema, else the folder <root>/<folderName>. Read it
// before the aliases are deleted: the folder's alias may be one of them (LocalNetDB).
QString SharedFolderAliasValue(const QString &root, const QString &folderName);

// Empty when the shared folders on a database server open: the settings, the password file, the
// server, the role and each schema (present and of this station); else one line naming what is
// wrong. Writes nothing. A station whose folders are files passes at once.
QString SharedFoldersUnreachable(const QString &root);

// Opens a shared folder: its schema when the alias names one (the connection from the
// configuration's PostgreSQL group, the password from its password file), else the SQLite file
// <root>/<folderName>. Throws DbError naming what is wrong (a setting, the server, the role).
std::shared_ptr<db::Database> OpenSharedFolder(const QString &root, const QString &folderName);

// Loads a folder's tables from a backup's copy of it (a SQLite file of the same folder): every
// table of `target` is replaced by the file's table of that name (structure, rows, row ids, the
// protection mark), tables the file does not hold are dropped. One transaction: when anything
// fails the old tables stay as they were. Returns the tables loaded.
QStringList LoadFolderFromFile(db::Database &target, const QString &file);

} // namespace halvorne
