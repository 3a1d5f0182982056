#pragma once
// The journal archives as every program reads them: which files of a logs folder are archives, how
// one is checked and opened (read-only, a file of its own on either backend of the live tables), and
// the copy of selected rows into a table by field position in short transactions.
#include "platform/db/Database.h"
#include "platform/db/Schema.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <vector>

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
// `database.detach(schemaName)`. SQLite live tables only: a database server cannot attach a file, so
// the programs open each archive as a database of its own (CheckArchive) and copy from it.
QString AttachArchive(db::Database &database, const QString &path, const QString &schemaName,
                      const db::TableDef &journal);

// Copies the rows of `condition` (SQL over the source's fields with ":P" parameters, which are bound)
// of `sourceTable` on `source` into `destTable` of schema `destSchema` on `dest`, each value into the
// field of the same name: `fields` names the fields copied. The source may be another connection (an
// archive opened by CheckArchive) or `dest` itself, on either backend. `destSchema` is "main" (the
// destination's own tables), or on SQLite also "temp" or an attached name. Rows come in the order of
// `orderField` and then of the row id, at most `maxRows` of them. The copy runs inside whatever
// transaction the caller holds on `dest`; a failing insert throws. Returns the rows written.
int CopyRowsByName(db::Database &source, const QString &sourceTable, db::Database &dest,
                   const QString &destSchema, const QString &destTable, const QStringList &fields,
                   const QString &condition, const QVariantMap &params, const QString &orderField,
                   int maxRows);

// Copies rows of a source table into a destination table, each row's values by field position, in
// transactions on the destination that last at most about `chunkMs` each. The source rows are those
// of `condition` (SQL over the source's fields with ":P" parameters, which are bound) in the order of
// `keyField` and then of the row id; each chunk reads on from after the last row it took, so nothing
// is held open between chunks and the connection is free for others meanwhile. Rows whose key is
// blank are not copied.
//
// The source is the destination's own table or a table of another database of either backend (a
// journal archive opened read-only by CheckArchive, which stays open until the next source): the
// rows are read from it and written through the destination's connection, so a destination on a
// database server reads archives that are files.
//
// A row whose value does not fit its field's type (a text in a number field, a time that is no
// time) or whose insert its table refuses (db::rowRefused) is skipped and told to `onFailedRow`; a
// failure of the connection itself (disk full, I/O, a lost server) throws and rolls the chunk back.
class ChunkedCopy
{
public:
    ChunkedCopy(db::Database &database, const QString &destTable);
    ~ChunkedCopy();

    // A new source: `table` of `source` (null: of the destination's database). Its fields must be
    // as many as the destination's (SameLayout checks more).
    void setSource(std::shared_ptr<db::Database> source, const QString &table, const QString &keyField,
                   const QString &condition, const QVariantMap &params);
    // A new source on the destination's own connection: `table` of schema `schemaName` ("main", or on
    // SQLite an attached name).
    void setSource(const QString &schemaName, const QString &table, const QString &keyField,
                   const QString &condition, const QVariantMap &params);
    // Lets the source go (an archive is closed); the copy is done until the next setSource.
    void dropSource();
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
    struct Failure {
        int position;
        QString why;
    };
    // One chunk between two SQLite files (values bound as stored); the counts after a chunk.
    int stepFiles(const QElapsedTimer &clock, int chunkMs, int maxRows, std::vector<Failure> &failures);
    void finishStep(const QElapsedTimer &clock, int written, const std::vector<Failure> &failures);
    void prepareSource(db::Database *from, const QString &table, const QString &fieldList,
                       const QString &keyField, const QString &condition, const QVariantMap &params);

    db::Database &db_;
    db::Database *from_ = nullptr;         // where the rows are read
    std::shared_ptr<db::Database> source_; // an archive's own connection, kept while it is the source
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

// Whether a stored value (as a statement of either backend reads it: a number, a text, a byte array
// or blank) fits field `f`: numbers in number fields, time texts in time fields, no binary value in
// text fields; blank fits every field. `why` gets the reason when it does not.
bool ValueFits(const db::FieldDef &f, const QVariant &stored, QString *why);
// The same for the value in `column` of a stepped SQLite statement.
bool ValueFits(const db::FieldDef &f, sqlite3_stmt *row, int column, QString *why);

} // namespace journal
