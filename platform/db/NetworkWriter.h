#pragma once
// One writing program at a time for a folder database on a network file system (NFS, SMB/CIFS).
//
// SQLite's locks, and the engine's byte-range record locks, are honoured unevenly by network file
// systems; several programs writing one database file over a share can corrupt it. A folder database
// opened for writing there is therefore claimed by one program: the claim is a marker file
// "<database file>-writer" made with an exclusive create (atomic on those file systems too) naming
// the computer, process and program. Another program that opens the database for writing is refused
// with a message naming the holder; reading stays open to all. A marker left by a program of this
// computer that no longer runs is taken over; one of another computer names itself so that an
// administrator can remove it. Several computers share the station's tables through a database server
// instead (engine.ini, group PostgreSQL).
#include <QString>
#include <memory>

namespace db
{

// Whether the file's folder lies on a network file system. The tests name a folder that counts as one
// with STATION_TEST_NETWORK_FS (every file below it).
bool onNetworkFileSystem(const QString &file);
// The same by the type of the file system alone (statfs: NFS, SMB/CIFS), without the test seam.
bool fileSystemIsNetwork(const QString &file);

// Claims the writer's place when `writesFolderDatabase` and the file lies on a network file system;
// nullptr when no claim is needed. The claim is held until the last handle of this program goes.
// Throws DbError (TableBusy) when another program holds it.
std::shared_ptr<void> claimNetworkWriter(const QString &databaseFile, bool writesFolderDatabase);

} // namespace db
