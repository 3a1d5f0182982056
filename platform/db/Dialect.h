#pragma once
// Operations whose SQL differs between the engine's backends. The programs' own SQL is written in
// the dialect SQLite and PostgreSQL both accept (docs/table-engine.md, "SQL both backends
// accept"); what one backend alone can say (attaching a file, its pragmas, its catalogue) is named
// here as an operation, so a caller never writes backend-only SQL.
//
// Each function is implemented for SQLite, the engine's backend today. Its comment says what the
// PostgreSQL backend does in its place; that backend fills the branch marked "PostgreSQL:" in
// Dialect.cpp.
#include "platform/db/Database.h"

#include <QString>
#include <QStringList>

namespace db
{

// An ORDER BY term that sorts `expression` (a text column) in the `RU` order: case folded, "ё"
// right after "е", ties broken by the text itself. SQLite: `<expression> COLLATE RU`. PostgreSQL:
// `ru_fold(<expression>), <expression>`, the engine's key function over text in "C" collation.
QString ruOrder(const Database &database, const QString &expression);

// The first problem a check of the whole database finds; empty when it is sound.
// SQLite: `PRAGMA integrity_check(1)`. PostgreSQL: the server keeps its own pages; the check is a
// round trip on the connection (a failure throws as any statement does).
QString integrityProblem(Database &database);

// The connection only reads from now on: a statement that would change anything fails.
// SQLite: `PRAGMA query_only`. PostgreSQL: `SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY`.
void setReadOnlySession(Database &database);

// The database keeps a rollback journal, so that once its last connection closes the file alone
// holds every row and readers can open it without creating anything beside it.
// SQLite: `PRAGMA journal_mode=DELETE`. PostgreSQL: nothing to do (no file of its own).
void useRollbackJournal(Database &database);

// The row id of the row the last insert on this connection added (the value of its AutoInc
// field). SQLite: `last_insert_rowid()`. PostgreSQL: `lastval()` of the `rowid` identity.
qint64 lastInsertedRowId(Database &database);

// Copies the rows of `table` whose row id is at most `lastRowId`, each with its row id, into the
// table of the same name of the stand-alone file `file` (which must hold that table); returns the
// number of rows the file's table holds afterwards.
// SQLite: the file is attached and one `insert ... select` copies the rows. PostgreSQL: the rows are
// read in row id order through the connection and written into the file in one transaction.
int copyRowsToFile(Database &database, const QString &table, const QString &file, qint64 lastRowId);

// How the rows of `table` up to `lastRowId` compare with the same table in the stand-alone file
// `file` (an archive written by copyRowsToFile that may have been cut off).
struct RowsInFile {
    int held = 0;     // rows of the file's table
    int inTable = 0;  // rows of the table up to lastRowId
    int matching = 0; // rows of the table up to lastRowId found in the file with equal row id and fields
};
// SQLite: the file is attached and the rows are joined by row id. PostgreSQL: both sides are read
// in row id order and compared field by field.
RowsInFile compareRowsWithFile(Database &database, const QString &table, const QString &file,
                               qint64 lastRowId);

// Copies into `out` (a new, empty folder database) every table of the damaged database file
// `damagedFile` except those named in `skip`, with its structure, indexes, rows, row ids and
// auto-increment sequence, in one transaction; returns the tables copied.
// SQLite: the file is attached, its structure read from `sqlite_master` and its sequences from
// `sqlite_sequence`. PostgreSQL: a schema is not a file that can be damaged in part; its tables are
// repaired one by one from the reference copy, so this is not called there.
QStringList salvageTables(Database &out, const QString &damagedFile, const QStringList &skip);

} // namespace db

namespace db
{

// Whether a failed write was refused for the row's own values (a duplicate key, a constraint, a
// value its column does not take), so that the caller may skip that row and go on; false for a
// failure of the connection, the disk or the statement itself, which must end the work.
// SQLite: the result code is CONSTRAINT, MISMATCH or TOOBIG. PostgreSQL: the SQLSTATE is of class
// 22 (data exception) or 23 (integrity constraint violation); the failed statement alone was undone.
bool rowRefused(const Database &database, const DbError &error);

} // namespace db
