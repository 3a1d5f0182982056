#pragma once
// One database: a folder of live tables (one SQLite file, "<folder>/<folder name>.db"; a "Src"
// folder is named after its parent: "VeskDB/Src/VeskDB.db"), or a stand-alone single-table file.
#include "platform/db/Error.h"
#include "platform/db/Schema.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <utility>
#include <vector>

struct sqlite3;

namespace db
{

class Connection;
class LockFile;

// True when the database file at `path` is in WAL form (its header says so).
bool isWalFile(const QString &path);

class Database : public std::enable_shared_from_this<Database>
{
public:
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    // A folder database by its folder; the file is created when `create` is true, else a missing
    // file is a NotFound error.
    static std::shared_ptr<Database> openFolder(const QString &folder, bool create = false);
    // A folder database through an alias of the session (temporary first, then persistent). An
    // alias whose value is "postgres:<schema>" opens that schema of the database server that the
    // engine configuration's PostgreSQL group names (see PgConfig.h).
    static std::shared_ptr<Database> openAlias(const QString &alias);
    // A schema of the configured database server; `alias` names it in error messages. Throws
    // DbError naming what is wrong (no PostgreSQL group, a setting, the password file, the server).
    static std::shared_ptr<Database> openConfiguredSchema(const QString &alias, const QString &schema);
    // A stand-alone single-table file ("logs/2026-12-17.jq", "CentralTypeNew.db"), opened for
    // writing. Stand-alone files keep a rollback journal (no WAL), so once closed they are one
    // self-contained file that any reader can open read-only.
    static std::shared_ptr<Database> openFile(const QString &path, bool create = false);
    // A stand-alone file opened for reading only (journal archives, exports, snapshots): nothing is
    // created beside it (no journal, WAL index or lock file), so it opens in a folder that cannot
    // be written. A file still in WAL format whose log is not left beside it is read as it is.
    static std::shared_ptr<Database> openFileReadOnly(const QString &path);
    // A folder's tables in a schema of a PostgreSQL database (`connection`: a libpq connection
    // string). `create` makes the schema when missing (else NotFound); `readOnly` opens it for
    // reading only (every transaction read-only).
    static std::shared_ptr<Database> openPostgres(const QString &connection, const QString &schema,
                                                  bool create = false, bool readOnly = false);
    // The file that holds the tables of a folder.
    static QString folderDatabaseFile(const QString &folder);

    QString filePath() const { return path_; }
    bool isStandalone() const { return standalone_; }
    bool isReadOnly() const { return readOnly_; }
    bool isPostgres() const { return pg_; }
    // The SQLite handle; null on PostgreSQL.
    sqlite3 *handle() const { return db_; }
    LockFile &lockFile();
    // The connection and statement layer of either backend.
    Connection &connection() const { return *conn_; }

    // Tables.
    QStringList tableNames() const;                  // stored names, engine tables left out
    bool hasTable(const QString &name) const;        // case- and extension-insensitive
    QString resolveTable(const QString &name) const; // stored name, or NotFound
    TableDef tableDef(const QString &name) const;    // structure read back from the file
    void createTable(const TableDef &def, bool withInitialRows = true);
    void dropTable(const QString &name);
    // Structure changes that keep the rows (the table is rebuilt in one transaction).
    void addField(const QString &table, const FieldDef &field);
    void dropField(const QString &table, const QString &field);
    void resizeField(const QString &table, const QString &field, int newSize);
    // Replaces the work table by the structure and rows of the same table in `reference`.
    void copyFromReference(Database &reference, const QString &table);
    // Copies one table with its structure and rows into a new stand-alone file (overwritten).
    void exportTable(const QString &table, const QString &path);
    // A consistent copy of the whole database file, taken while others may write.
    void snapshotTo(const QString &path);
    // Snapshots of several databases as of one moment, each into its file (as snapshotTo). On
    // PostgreSQL (all in one server database) the connections share one repeatable-read snapshot,
    // so rows written meanwhile to any of them are in none of the files; on SQLite each file is
    // taken in turn (the caller holds off the writers).
    static void snapshotTogether(const std::vector<std::pair<Database *, QString>> &targets);
    // A page-by-page copy of the whole file into `path` (overwritten), also of a file whose tables
    // are damaged: the copy keeps the database exactly as it was.
    void copyPagesTo(const QString &path);

    // Start-up check and schema conversion.
    // The problems SQLite finds in the pages and indexes of one table (empty: the table reads whole).
    QStringList checkTable(const QString &table);
    // Gives the table exactly the primary key and indexes of `reference`: the ones it lacks are
    // created, the ones the reference lacks dropped, and the table is reindexed, all in one
    // transaction; a table that already matches is left alone. Needs the table closed everywhere.
    // Returns the number of indexes dropped or created.
    int matchIndexes(const QString &table, const TableDef &reference);
    // Rewrites the table to `newDef` (its name kept) in one transaction: each row keeps its row id
    // and the values of the fields of the same name (text cut to its new size); a value whose field
    // changed between boolean, date or time and another type is dropped. Needs the table closed.
    void restructure(const QString &table, const TableDef &newDef);

    // Table password: the database keeps a salted slow hash; protected tables refuse to open
    // until the session's password matches it.
    void setPassword(const QString &password); // empty: no password
    bool hasPassword() const;
    void setProtected(const QString &table, bool on);
    bool isProtected(const QString &table) const;
    void checkAccess(const QString &table) const; // throws Password

    // Plain statements: parameters bound by name (":PName") or position. A text of one statement
    // keeps its prepared form on this connection for the next run of the same text.
    int exec(const QString &sql, const QVariantMap &params = {});
    QVariant scalar(const QString &sql, const QVariantMap &params = {});
    // Attaches another database file under a checked schema name; the path is bound, never spliced.
    void attach(const QString &path, const QString &schemaName);
    void detach(const QString &schemaName);

    // Transactions nest: only the outermost commits; an inner scope is a savepoint, whose
    // rollback undoes its own work and leaves the outer transaction going. When the engine itself
    // drops the transaction (a full disk, an I/O error), the outermost commit fails.
    void begin();
    void commit();
    void rollback();
    bool inTransaction() const { return txDepth_ > 0; }
    // A transaction was begun but the engine has dropped it.
    bool transactionLost() const;
    // How long a write waits for another connection's write lock (SQLite's busy timeout).
    void setBusyTimeout(int ms);

    // Whether the file lies on a network file system (rollback journal instead of WAL).
    bool onNetworkFileSystem() const { return networkFs_; }

private:
    Database() = default;
    void openFile_(const QString &path, bool create, bool standalone, bool readOnly = false);
    void ensureEngineTables();
    // PostgreSQL forms of the structure operations.
    QStringList pgTableNames() const;
    TableDef pgTableDef(const QString &stored) const;
    void pgCreateTable(const TableDef &def, bool withInitialRows);
    void pgCreateColumns(const TableDef &def, const QString &physical);
    void pgDescribe(const TableDef &def); // comments and indexes of a table under its own name
    void pgRebuildTable(const TableDef &oldDef, const TableDef &newDef,
                        const QMap<QString, QString> &sourceExpr);
    // After rows were written with their row ids given: the row id sequence goes past them.
    void pgRaiseRowIds(const QString &stored, qint64 upTo);
    // Every table, the password record and the protection marks, as of one moment, into a new
    // SQLite file (a folder's file: it opens as a folder database and as a backup's copy).
    // `snapshotId`: a snapshot exported by another connection to take the same moment; `begun`: the
    // repeatable-read transaction is open already.
    void pgSnapshotTo(const QString &path, const QString &snapshotId = QString(), bool begun = false);
    // Copies every row (with its row id) of a table between two databases of either backend.
    static void copyRowsBetween(Database &src, const QString &srcTable, Database &dst, const TableDef &def);
    [[noreturn]] void notOnPostgres(const char *what) const;
    QString findTable(const QString &name) const; // stored name or empty
    bool hasEngineTable(const char *name) const;
    bool listedProtected(const QString &stored) const;
    // Rewrites a table to `newDef` in one transaction, keeping every row and its row id;
    // `sourceExpr` gives the SQL (over the old table) of a new field, by lower-case name.
    void rebuildTable(const TableDef &oldDef, const TableDef &newDef,
                      const QMap<QString, QString> &sourceExpr);

    sqlite3 *db_ = nullptr;
    void setBusyWait(int ms);
    QString path_;
    bool standalone_ = false;
    bool readOnly_ = false;
    bool pg_ = false;
    bool networkFs_ = false;
    int txDepth_ = 0;
    bool doomed_ = false; // the engine dropped the transaction: the outermost commit must fail
    std::unique_ptr<LockFile> lock_;
    std::unique_ptr<Connection> conn_; // statements (cached by SQL text), transactions, locks
    // The one writer's place on a network file system (NetworkWriter.h).
    std::shared_ptr<void> writerClaim_;
    friend class Table;
    friend class Query;
};

// Commits on commit(), rolls back when left without it.
class Transaction
{
public:
    explicit Transaction(Database &db);
    ~Transaction();
    void commit();

private:
    Database &db_;
    bool done_ = false;
};

// Copies the rows of `source` (all rows, in its current order and range) into `dest`: Append adds
// them, Copy first empties `dest`. Key violations skip the row when `ignoreKeyViolations`, else
// throw. Returns the number of rows written.
enum class BatchMode { Append, Copy };
class Table;
int batchMove(Table &source, Table &dest, BatchMode mode, bool ignoreKeyViolations);

} // namespace db
