#pragma once
// The journal archives as every program reads them: which files of a logs folder are archives, how
// one is checked and attached to a connection, and the copy of selected rows into a table by field
// position in short transactions.
#include "platform/db/Database.h"
#include "platform/db/Schema.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

struct sqlite3_stmt;

namespace journal
{

// An archive's name: "C" (handled-events journal) or "E" (registration journal), the digits of its
// first row's time, "_<n>" for a further archive of the same time, and ".jq":
// "E15122026134722.jq", "C0201202790503_2.jq". Nothing else counts, whatever its extension.
bool IsArchiveName(const QString &fileName);
// A file that counts as an archive: named by the rule and a regular file (no symbolic link, folder,
// pipe or device).
bool IsArchiveFile(const QFileInfo &file);
// The archive files of `folder`, by name. `others` (when given) gets the "*.jq" entries that do not
// count.
QStringList ArchiveFiles(const QString &folder, QStringList *others = nullptr);
// The journal whose rows an archive of this name holds: "Events" for "E...", "Ce" for "C...".
QString JournalOfArchive(const QString &fileName);

// Whether a table has the layout of a journal: the same fields by name and type in the same order.
// A text field may be narrower or wider (archives keep the sizes of their time). `why` gets the
// first difference.
bool SameLayout(const db::TableDef &table, const db::TableDef &journal, QString *why = nullptr);

// Checks the archive at `path` without changing it: a regular file named by the rule, a stand-alone
// database in rollback-journal form holding exactly one table, of `journal`'s layout. Returns that
// table's structure; throws db::DbError (the message says what is wrong) otherwise. `opened` (when
// given) gets the archive opened for reading.
db::TableDef CheckArchive(const QString &path, const db::TableDef &journal,
                          std::shared_ptr<db::Database> *opened = nullptr);

// Checks the archive (as CheckArchive) and attaches it to `database` under `schemaName`; the path is
// bound, never spliced into SQL. Returns the archive's table name. Detach with
// `database.detach(schemaName)`.
QString AttachArchive(db::Database &database, const QString &path, const QString &schemaName,
                      const db::TableDef &journal);

// Copies the rows of `condition` (SQL over the source's fields with ":P" parameters, which are bound)
// of `sourceTable` on `source` into `destTable` of schema `destSchema` ("main", "temp" or an attached
// name) on `dest`, each value into the field of the same name: `fields` names the fields copied. The
// source may be another connection (an archive opened by CheckArchive) or `dest` itself. Rows come in
// the order of `orderField` and then of the row id, at most `maxRows` of them. The copy runs inside
// whatever transaction the caller holds on `dest`; a failing insert throws. Returns the rows written.
int CopyRowsByName(db::Database &source, const QString &sourceTable, db::Database &dest,
                   const QString &destSchema, const QString &destTable, const QStringList &fields,
                   const QString &condition, const QVariantMap &params, const QString &orderField,
                   int maxRows);

// Copies rows of a source table into a destination table of the same connection, each row's values
// by field position, in transactions that last at most about `chunkMs` each. The source rows are
// those of `condition` (SQL over the source's fields with ":P" parameters, which are bound) in the
// order of `keyField` and then of the row id; each chunk reads on from after the last row it took, so
// nothing is held open between chunks and the connection is free for others meanwhile. Rows whose
// key is blank are not copied.
//
// A row whose value does not fit its field's type (a text in a number field, a time that is no
// time) or whose insert fails is skipped and told to `onFailedRow`; a failure of the connection itself
// (disk full, I/O) throws and rolls the chunk back.
class ChunkedCopy
{
public:
    ChunkedCopy(db::Database &database, const QString &destTable);

    // A new source: `table` of schema `schemaName` ("main" or an attached name). Its fields must be as
    // many as the destination's (SameLayout checks more).
    void setSource(const QString &schemaName, const QString &table, const QString &keyField,
                   const QString &condition, const QVariantMap &params);
    // One chunk: copies for about `chunkMs` milliseconds, at most `maxRows` rows, in one transaction.
    // Returns the number of rows written.
    int step(int chunkMs, int maxRows);
    // The source has no rows left.
    bool done() const { return done_; }
    int copied() const { return copied_; }
    int failed() const { return failed_; }
    // The longest chunk so far, in milliseconds (commit included).
    double longestChunkMs() const { return longestMs_; }

    // Told the row's position in the source order (from 1) and why it was skipped.
    std::function<void(int position, const QString &why)> onFailedRow;

private:
    db::Database &db_;
    db::TableDef dest_;
    QString insertSql_, firstSql_, nextSql_;
    QVariantMap params_;
    QString lastKey_;
    qint64 lastRowId_ = 0;
    bool started_ = false;
    bool done_ = true;
    int copied_ = 0, failed_ = 0, read_ = 0;
    double longestMs_ = 0;
};

// Whether the value in `column` of a stepped statement fits field `f` (numbers in number fields, time
// texts in time fields, no binary value in text fields; blank fits every field); `why` gets the
// reason when it does not.
bool ValueFits(const db::FieldDef &f, sqlite3_stmt *row, int column, QString *why);

} // namespace journal
