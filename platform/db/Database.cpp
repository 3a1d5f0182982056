/*
 * Opens a database, either a SQLite file or a PostgreSQL schema, and manages its table structures,
 * copies, password protection and nested transactions. The SQLite openers meet in openFile_, which
 * sets up db_, conn_ and lock_; where pg_ is set, methods turn to their PostgreSQL branch or
 * helper instead. A field change reads the structure with tableDef, takes an ExclusiveGuard, edits
 * a copy of the definition and hands both definitions to rebuildTable. Changes run inside
 * Transaction scopes, which share txDepth_ and doomed_, so a method that opens a scope can be
 * called from within another one.
 */
#include "platform/db/Database.h"

#include "platform/db/Collation.h"
#include "platform/db/LockFile.h"
#include "platform/db/NetworkWriter.h"
#include "platform/db/Pbkdf2.h"
#include "platform/db/PgBackend.h"
#include "platform/db/PgConfig.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Sql.h"
#include "platform/db/SqliteBackend.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>

namespace db
{

namespace
{

// setPassword stores this count beside the hash and checkAccess reads it from there, so a new
// value here applies to passwords set later and leaves existing records verifiable.
constexpr int kHashIterations = 120000;
// tableNames hides these names and validateDef refuses them, which keeps the engine's tables and
// the temporary "_engine_rebuild" apart from the programs' tables. The test is on the prefix in
// any case: "_Engine_meta" matches, "engine_log" does not.
bool isEngineName(const QString &name)
{
    return name.startsWith(QLatin1String("_engine"), Qt::CaseInsensitive) ||
           name.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive);
}

// A write lock on the table's byte for the length of a structure change: fails when any data
// set (of this or another program) has the table open.
class ExclusiveGuard
{
public:
    ExclusiveGuard(Connection &c, const QString &stored) : conn_(c), holder_(c.openLockHolder())
    {
        // The destructor does not run for an object whose constructor throws, so the holder has to
        // be closed here before the exception leaves.
        if (!conn_.tryLock(holder_, LockFile::tableByte(stored), true)) {
            conn_.closeLockHolder(holder_);
            throw DbError(ErrorCategory::TableBusy, QStringLiteral("Table %1 is in use").arg(stored), EAGAIN);
        }
    }
    // Callers declare the guard before their Transaction. Destruction runs in reverse, so the lock
    // is still held while the transaction commits or rolls back.
    ~ExclusiveGuard() { conn_.closeLockHolder(holder_); }
    // A copy would close the same holder a second time.
    ExclusiveGuard(const ExclusiveGuard &) = delete;
    ExclusiveGuard &operator=(const ExclusiveGuard &) = delete;

private:
    Connection &conn_;
    int holder_;
};

// The physical name is separate from def.name because rebuildTable first creates the new structure
// under a temporary name. The primary key is not in this statement: createIndexSql makes it as a
// unique index.
QString createTableSql(const TableDef &def, const QString &physical)
{
    QStringList cols;
    for (const FieldDef &f : def.fields)
        cols << quoteId(f.name) + QLatin1Char(' ') + declaredType(f);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteId(physical), cols.join(QStringLiteral(", ")));
}

// Index names are shared by the whole database in SQLite, so each one carries its table's name:
// index "byDate" of "orders" becomes "orders_byDate" and the key becomes "orders_primary".
// tableDef strips the same prefix when it reads the structure back, so the two must change
// together.
QStringList createIndexSql(const TableDef &def)
{
    QStringList out;
    if (!def.primaryKey.isEmpty()) {
        QStringList cols;
        for (const QString &f : def.primaryKey)
            cols << quoteId(f);
        out << QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                   .arg(quoteId(def.name + QStringLiteral("_primary")), quoteId(def.name),
                        cols.join(QStringLiteral(", ")));
    }
    for (const IndexDef &ix : def.indexes) {
        QStringList cols;
        for (const QString &f : ix.fields) {
            QString c = quoteId(f);
            // Both flags belong to the index as a whole and are therefore repeated on each of its
            // columns; SQL wants COLLATE before DESC.
            if (ix.caseInsensitive)
                c += QStringLiteral(" COLLATE RU");
            if (ix.descending)
                c += QStringLiteral(" DESC");
            cols << c;
        }
        out << QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                   .arg(ix.unique ? QStringLiteral("UNIQUE ") : QString(),
                        quoteId(def.name + QLatin1Char('_') + ix.name), quoteId(def.name),
                        cols.join(QStringLiteral(", ")));
    }
    return out;
}

// Throws at the first broken rule, before a caller has changed anything in the database. Names are
// compared in lower case because SQL column names ignore case: "Code" and "code" in one table are
// refused.
void validateDef(const TableDef &def)
{
    auto fail = [&](const QString &why) {
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Invalid structure of table %1: %2").arg(def.name, why));
    };
    if (def.name.isEmpty() || isEngineName(def.name))
        fail(QStringLiteral("bad table name"));
    if (def.fields.empty())
        fail(QStringLiteral("no fields"));
    QSet<QString> names;
    int autoIncs = 0;
    for (const FieldDef &f : def.fields) {
        if (f.name.isEmpty() || names.contains(f.name.toLower()))
            fail(QStringLiteral("bad or repeated field name \"%1\"").arg(f.name));
        names.insert(f.name.toLower());
        if (f.type == FieldType::AutoInc)
            ++autoIncs;
        if (f.size < 0)
            fail(QStringLiteral("negative size"));
    }
    // The auto-increment field stands for the row id, of which a row has just one.
    if (autoIncs > 1)
        fail(QStringLiteral("more than one auto-increment field"));
    for (const QString &k : def.primaryKey) {
        if (!names.contains(k.toLower()))
            fail(QStringLiteral("key field \"%1\" missing").arg(k));
    }
    QSet<QString> indexNames;
    for (const IndexDef &ix : def.indexes) {
        // "primary" is reserved because an index of that name would get the same stored name as
        // the key's index.
        if (ix.name.isEmpty() || ix.fields.isEmpty() ||
            ix.name.compare(QLatin1String("primary"), Qt::CaseInsensitive) == 0 ||
            indexNames.contains(ix.name.toLower()))
            fail(QStringLiteral("bad index \"%1\"").arg(ix.name));
        indexNames.insert(ix.name.toLower());
        for (const QString &k : ix.fields) {
            if (!names.contains(k.toLower()))
                fail(QStringLiteral("index field \"%1\" missing").arg(k));
        }
    }
}

bool hasAutoInc(const TableDef &def)
{
    for (const FieldDef &f : def.fields) {
        if (f.type == FieldType::AutoInc)
            return true;
    }
    return false;
}

// The comparison is exact, unlike findTable: callers pass names in the spelling in which SQLite or
// the engine itself creates them.
bool tableExists(sqlite3 *h, const QString &name)
{
    Stmt st(h, QStringLiteral("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"));
    st.bind(1, name);
    return st.step();
}

// The auto-increment sequence of a table, 0 when none.
qint64 sequenceOf(sqlite3 *h, const QString &table)
{
    if (!tableExists(h, QStringLiteral("sqlite_sequence")))
        return 0;
    Stmt st(h, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name=?"));
    st.bind(1, table);
    return st.step() ? st.column(0).toLongLong() : 0;
}

// Moves the sequence up and never down: with 40 stored, 57 is written and 30 is ignored. SQLite
// puts no unique constraint on sqlite_sequence.name, so an "insert or replace" would add a second
// row; the UPDATE goes first and the INSERT follows only when it touched no row. The table itself
// exists only once the database has had an AUTOINCREMENT table.
void raiseSequence(sqlite3 *h, const QString &table, qint64 seq)
{
    if (seq <= 0 || !tableExists(h, QStringLiteral("sqlite_sequence")))
        return;
    if (sequenceOf(h, table) >= seq)
        return;
    if (execSql(h, QStringLiteral("UPDATE sqlite_sequence SET seq=:s WHERE name=:n"),
                {{QStringLiteral("s"), seq}, {QStringLiteral("n"), table}}) == 0)
        execSql(h, QStringLiteral("INSERT INTO sqlite_sequence(name, seq) VALUES (:n, :s)"),
                {{QStringLiteral("s"), seq}, {QStringLiteral("n"), table}});
}

// The highest row id a table has given (its auto-increment sequence on SQLite, the identity's last
// value on PostgreSQL), 0 when none.
qint64 rowIdsGiven(Database &d, const QString &table)
{
    if (!d.isPostgres())
        return sequenceOf(d.handle(), table);
    // pg_get_serial_sequence parses its first argument as an identifier, hence quote_ident, and
    // returns one quoted "schema.sequence" text, so the two columns of the view are formatted the
    // same way before they are compared.
    StatementPtr st = d.connection().prepare(
        QStringLiteral("SELECT s.last_value FROM pg_sequences s WHERE format('%I.%I', s.schemaname, "
                       "s.sequencename) = pg_get_serial_sequence(quote_ident(:t), 'rowid')"),
        false);
    st->bindAll({{QStringLiteral("t"), foldName(table)}});
    return st->step() ? st->columnInt64(0) : 0;
}

// Copies every row (with its row id) between two connections (of either backend) with the same
// structure; the destination's row ids then go past every id the source has given.
} // namespace

// The auto-increment field is left out of the column list because its value is the row id, which
// is written explicitly as the first column. The method opens no transaction of its own: its
// callers hold one on dst, which makes the copy all or nothing and spares a commit for each row.
void Database::copyRowsBetween(Database &src, const QString &srcTable, Database &dst, const TableDef &def)
{
    QStringList cols;
    for (const FieldDef &f : def.fields) {
        if (f.type != FieldType::AutoInc)
            cols << quoteId(f.name);
    }
    QStringList marks;
    // The loop runs once more than there are columns, for rowid: two fields give three marks,
    // matching n below.
    for (int i = 0; i <= cols.size(); ++i)
        marks << QStringLiteral("?");
    const QString colList =
        cols.isEmpty() ? QString() : QStringLiteral(", ") + cols.join(QStringLiteral(", "));
    StatementPtr sel = src.connection().prepare(
        QStringLiteral("SELECT rowid%1 FROM %2 ORDER BY rowid").arg(colList, quoteId(srcTable)), false);
    StatementPtr ins =
        dst.connection().prepare(QStringLiteral("INSERT INTO %1 (rowid%2) VALUES (%3)")
                                     .arg(quoteId(def.name), colList, marks.join(QStringLiteral(", "))),
                                 false);
    const int n = int(cols.size()) + 1;
    qint64 top = 0;
    while (sel->step()) {
        top = std::max(top, sel->columnInt64(0));
        for (int i = 0; i < n; ++i)
            ins->bind(i + 1, sel->column(i));
        ins->step();
        ins->reset();
    }
    // The highest id present is not enough when the last rows were deleted: with 90 still in the
    // table and 120 once given, the copy must go on from 120 or it would give old ids to new rows.
    const qint64 given = std::max(top, rowIdsGiven(src, srcTable));
    // On PostgreSQL an INSERT with explicit ids does not move the identity's sequence, so it has
    // to be raised separately. On SQLite the inserts move an AUTOINCREMENT sequence to the highest
    // id copied, and raiseSequence adds what the source had given beyond that; without such a
    // field there is no sequence to raise.
    if (dst.isPostgres())
        dst.connection().exec(QStringLiteral("SELECT _engine_raise_rowid(:t, :v)"),
                              {{QStringLiteral("t"), foldName(def.name)}, {QStringLiteral("v"), given}});
    else if (hasAutoInc(def))
        raiseSequence(dst.handle(), def.name, src.isPostgres() ? given : sequenceOf(src.handle(), srcTable));
}

namespace
{

QString hex(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex());
}

} // namespace

// ---------------------------------------------------------------- opening

Database::~Database()
{
    // The connection works on db_, so it goes before the handle is closed. It also holds a plain
    // pointer to lock_, which as a member is destroyed only after this body.
    conn_.reset();
    if (db_)
        sqlite3_close_v2(db_);
}

// The file is named after its folder: "/data/Shop" gives "/data/Shop/Shop.db". A folder called Src
// takes its parent's name but keeps the file inside: "/data/Shop/Src" gives
// "/data/Shop/Src/Shop.db". cleanPath drops a trailing slash, which would otherwise leave
// fileName() empty.
QString Database::folderDatabaseFile(const QString &folder)
{
    const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
    QFileInfo fi(clean);
    QString name = fi.fileName();
    if (name.compare(QLatin1String("Src"), Qt::CaseInsensitive) == 0)
        name = QFileInfo(fi.absolutePath()).fileName();
    return clean + QLatin1Char('/') + name + QStringLiteral(".db");
}

std::shared_ptr<Database> Database::openFolder(const QString &folder, bool create)
{
    std::shared_ptr<Database> d(new Database());
    d->openFile_(folderDatabaseFile(folder), create, false);
    return d;
}

// An alias leads either to a PostgreSQL schema, when aliasSchema recognises its path, or to a
// folder. The folder's database must already exist, because create is false.
std::shared_ptr<Database> Database::openAlias(const QString &alias)
{
    const auto path = Session::instance().aliasPath(alias);
    if (!path)
        throw DbError(ErrorCategory::NotFound, QStringLiteral("Unknown alias: %1").arg(alias));
    if (const auto schema = pgconfig::aliasSchema(*path))
        return openConfiguredSchema(alias, *schema);
    return openFolder(*path, false);
}

std::shared_ptr<Database> Database::openConfiguredSchema(const QString &alias, const QString &schema)
{
    const QString configFile = Session::instance().configFile();
    QString why;
    const auto settings = pgconfig::readSettings(configFile, &why);
    // An empty reason means that the settings group is absent; otherwise the reader's own message
    // is passed on.
    if (!settings)
        throw DbError(ErrorCategory::NotFound,
                      why.isEmpty() ? QStringLiteral("%1: no PostgreSQL group in %2").arg(alias, configFile)
                                    : QStringLiteral("%1: %2").arg(alias, why));
    const QByteArray connection =
        pgconfig::connectionString(*settings, QFileInfo(configFile).absolutePath(), &why);
    if (connection.isEmpty())
        throw DbError(ErrorCategory::General, QStringLiteral("%1: %2").arg(alias, why));
    auto opened = openPostgres(QString::fromUtf8(connection), schema);
    // A schema records the station it belongs to: the tables of another station are never opened.
    StatementPtr st =
        opened->connection().prepare(QStringLiteral("SELECT value FROM _engine_meta WHERE key = :k"), false);
    st->bindAll({{QStringLiteral("k"), QString::fromLatin1(pgconfig::StationKey)}});
    const QString recorded = st->step() ? st->column(0).toString() : QString();
    // A schema with no station recorded is accepted. Once one is recorded it must match exactly,
    // so an empty station in the settings is refused too. On the throw, opened goes out of scope
    // and the connection with it.
    if (!recorded.isEmpty() && recorded != settings->station)
        throw DbError(
            ErrorCategory::General,
            QStringLiteral("%1: схема %2 принадлежит другой станции (%3, а в engine.ini %4)")
                .arg(alias, schema, recorded,
                     settings->station.isEmpty() ? QStringLiteral("станция не указана") : settings->station));
    return opened;
}

namespace
{

// Test seam: STATION_TEST_COMMIT_DELAY=<file> holds every commit of the process as many
// milliseconds as the file says (none while it is missing or empty; read again at most every
// 200 ms), a disk slower than the input a test offers, switched on once the program is up.
int commitDelayMs()
{
    static const QString file = qEnvironmentVariable("STATION_TEST_COMMIT_DELAY");
    static QElapsedTimer readAgo;
    static int delayMs = 0;
    if (!readAgo.isValid() || readAgo.elapsed() >= 200) {
        QFile f(file);
        delayMs = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
        readAgo.start();
    }
    return delayMs;
}

// The hook is installed only when the variable is set, so other processes pay nothing at commit.
// Its return value of 0 lets the commit proceed; any other would make SQLite turn it into a
// rollback. A delay of 50 ms becomes 50000 for usleep.
void slowCommitsForTests(sqlite3 *db)
{
    if (qEnvironmentVariableIsEmpty("STATION_TEST_COMMIT_DELAY"))
        return;
    sqlite3_commit_hook(
        db,
        [](void *) {
            if (const int ms = commitDelayMs(); ms > 0)
                ::usleep(useconds_t(ms) * 1000);
            return 0;
        },
        nullptr);
}

} // namespace

// Opening as stand-alone has effects beyond this call: the file gets a rollback journal,
// createTable allows one table in it, and findTable returns a lone table whatever name is asked
// for.
std::shared_ptr<Database> Database::openFile(const QString &path, bool create)
{
    std::shared_ptr<Database> d(new Database());
    d->openFile_(QFileInfo(path).absoluteFilePath(), create, true);
    return d;
}

std::shared_ptr<Database> Database::openFileReadOnly(const QString &path)
{
    std::shared_ptr<Database> d(new Database());
    d->openFile_(QFileInfo(path).absoluteFilePath(), false, true, true);
    return d;
}

bool isWalFile(const QString &path)
{
    // Bytes 18 and 19 of the file header: 2 for WAL, 1 for a rollback journal.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = f.read(20);
    // A file shorter than 20 bytes, such as a newly created empty one, counts as not WAL.
    return header.size() == 20 && (header[18] == 2 || header[19] == 2);
}

// The one path by which SQLite files are opened. The order matters: the connection object must
// exist before a busy wait can be set, the collation must be known before statements use RU
// indexes, and the lock file comes last, once the handle is known to be usable. When a step
// throws, the caller's shared pointer destroys the object, so db_ must then be null or still
// valid.
void Database::openFile_(const QString &path, bool create, bool standalone, bool readOnly)
{
    path_ = QDir::cleanPath(path);
    standalone_ = standalone;
    const QFileInfo fi(path_);
    if (!fi.exists()) {
        if (!create)
            throw DbError(ErrorCategory::NotFound, QStringLiteral("Database file not found: %1").arg(path_),
                          ENOENT);
        if (!QDir().mkpath(fi.absolutePath()))
            throw DbError(ErrorCategory::Io,
                          QStringLiteral("Cannot create folder %1").arg(fi.absolutePath()));
    }
    QByteArray p = path_.toUtf8();
    // A file without any write permission (a reference copy the server protects) is opened for
    // reading only, also by a user whom the permissions would not stop, and keeps its journal mode.
    const bool writeProtected =
        readOnly ||
        (fi.exists() &&
         !(fi.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther)));
    // Set from the file's permissions as well as from the request, so a file opened through
    // openFile can also end up read-only.
    readOnly_ = writeProtected;
    // NOMUTEX turns off SQLite's own locking of the connection, so a Database may be used by one
    // thread at a time only.
    int flags = (writeProtected ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (create && !readOnly)
        flags |= SQLITE_OPEN_CREATE;
    // size() is 0 both for an empty log and for a missing one. A log with content may hold rows
    // that are not yet in the main file; immutable would ignore them, so such a file is opened in
    // the ordinary way. The URL encoding keeps a "?" or "#" in the path from being read as part of
    // the URI.
    if (readOnly && isWalFile(path_) && QFileInfo(path_ + QStringLiteral("-wal")).size() == 0) {
        // A WAL-format file closed clean holds all its rows itself; reading it as unchanging
        // keeps SQLite from making its WAL index and log beside it.
        p = QUrl::fromLocalFile(path_).toEncoded() + "?immutable=1";
        flags |= SQLITE_OPEN_URI;
    }
    // The claim is requested only for folder databases that can be written, and before SQLite
    // opens the file.
    writerClaim_ = claimNetworkWriter(path_, !standalone && !writeProtected);
    const int rc = sqlite3_open_v2(p.constData(), &db_, flags, nullptr);
    // sqlite3_open_v2 usually leaves a handle even when it fails. It carries the message and has
    // to be closed; it is null only when there was no memory for it, and then the text comes from
    // the code alone.
    if (rc != SQLITE_OK) {
        const QString msg =
            db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
        if (db_)
            sqlite3_close_v2(db_);
        db_ = nullptr;
        throw DbError(categoryOf(rc, msg), QStringLiteral("Cannot open %1: %2").arg(path_, msg), rc);
    }
    sqlite3_extended_result_codes(db_, 1);
    conn_ = std::make_unique<SqliteConnection>(db_);
    setBusyWait(5000);
    slowCommitsForTests(db_);
    registerCollation(db_);
    networkFs_ = fileSystemIsNetwork(path_);
    try {
        // A stand-alone file keeps a rollback journal, so that it is whole once closed; a folder
        // database on a local disk works with WAL (a network share has no shared memory between
        // hosts: WAL is for local disks only).
        if (!writeProtected) {
            // Leaving WAL needs the file to itself: a file another program holds open keeps its mode
            // at once rather than after the busy wait.
            if (standalone)
                setBusyWait(0);
            execSql(db_, networkFs_ || standalone ? QStringLiteral("PRAGMA journal_mode=DELETE")
                                                  : QStringLiteral("PRAGMA journal_mode=WAL"));
            setBusyWait(5000);
        } else if (readOnly)
            execSql(db_, QStringLiteral("SELECT count(*) FROM sqlite_master")); // not a database: fails here
    } catch (const DbError &e) {
        // Another program holds the file: keep its journal mode; a file that is not a database
        // fails right here.
        // A write-protected file (a reference copy on a read-only medium) is read as it is.
        setBusyWait(5000);
        // Two failures are tolerated for a file not opened through the read-only request: it is
        // busy, so the journal mode stays as it was, or an I/O error came from a database SQLite
        // reports as read-only. Everything else closes the handle and passes the error on. db_ is
        // cleared because the destructor still runs and would close it a second time.
        if (readOnly || (e.category() != ErrorCategory::TableBusy &&
                         !(e.category() == ErrorCategory::Io && sqlite3_db_readonly(db_, "main") == 1))) {
            conn_.reset();
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
    }
    // FULL makes each commit reach the disk before it returns. In WAL mode a lower setting could
    // lose the last commits at a power failure.
    execSql(db_, QStringLiteral(
                     "PRAGMA synchronous=FULL; PRAGMA foreign_keys=OFF; PRAGMA recursive_triggers=OFF"));
    lock_ = std::make_unique<LockFile>(path_, readOnly);
    // The connection gets a plain pointer, so lock_ must outlive conn_; the destructor sees to
    // that by resetting conn_ first.
    static_cast<SqliteConnection &>(*conn_).setLockFile(lock_.get());
}

LockFile &Database::lockFile()
{
    if (!lock_)
        throw DbError(ErrorCategory::General,
                      QStringLiteral("%1 has no lock file: its locks are the server's").arg(path_));
    return *lock_;
}

// ---------------------------------------------------------------- tables

QStringList Database::tableNames() const
{
    if (pg_)
        return pgTableNames();
    QStringList out;
    Stmt st(db_, QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"));
    while (st.step()) {
        const QString n = st.column(0).toString();
        if (!isEngineName(n))
            out << n;
    }
    return out;
}

QString Database::findTable(const QString &name) const
{
    if (pg_ && !standalone_) {
        // One look-up by the stored name instead of listing the schema: the programs ask for
        // their tables by name thousands of times (every open, every structure read).
        const QString physical = foldName(tableBaseName(name));
        if (physical.startsWith(QLatin1String("_engine")))
            return QString();
        // PostgreSQL stores the folded name, so the spelling used by the rest of the engine is
        // read from the table's comment. A table without a comment gives an empty string here and
        // counts as not found.
        StatementPtr st = conn_->prepare(QStringLiteral(
            "SELECT obj_description(c.oid, 'pg_class') FROM pg_class c JOIN pg_namespace n ON n.oid = "
            "c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p') AND c.relname = "
            ":t"));
        st->bindAll({{QStringLiteral("t"), physical}});
        return st->step() ? st->column(0).toString() : QString();
    }
    const QStringList names = tableNames();
    const QString base = tableBaseName(name);
    for (const QString &n : names) {
        if (n.compare(base, Qt::CaseInsensitive) == 0)
            return n;
    }
    // A stand-alone file may have been renamed since its table was made, so a lone table answers
    // to any name. A result therefore need not match the name asked for, and a caller to whom this
    // matters has to compare, as createTable does.
    if (standalone_ && names.size() == 1)
        return names.first();
    return QString();
}

bool Database::hasTable(const QString &name) const
{
    return !findTable(name).isEmpty();
}

// Turns a name in any case into the stored spelling, which the quoted SQL, the lock byte and the
// index prefix are then built from.
QString Database::resolveTable(const QString &name) const
{
    const QString stored = findTable(name);
    if (stored.isEmpty())
        throw DbError(ErrorCategory::NotFound, QStringLiteral("Table %1 not found in %2").arg(name, path_),
                      ENOENT);
    return stored;
}

TableDef Database::tableDef(const QString &name) const
{
    if (pg_) {
        TableDef def = pgTableDef(resolveTable(name));
        def.passwordProtected = listedProtected(def.name);
        return def;
    }
    TableDef def;
    def.name = resolveTable(name);
    def.passwordProtected = listedProtected(def.name);
    {
        Stmt st(db_, QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?) ORDER BY cid"));
        st.bind(1, def.name);
        while (st.step()) {
            const QString fname = st.column(0).toString();
            const QString type = st.column(1).toString();
            FieldDef f = fieldFromDeclaration(fname, type);
            // An INTEGER column that is the primary key is SQLite's alias for the row id, and that
            // is what marks the auto-increment field. An INTEGER column outside the key keeps the
            // type read from its declaration.
            if (st.column(2).toInt() == 1 &&
                type.trimmed().compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0)
                f = FieldDef{fname, FieldType::AutoInc, 0};
            def.fields.push_back(f);
        }
    }
    // Indexes that SQLite makes by itself for constraints have no SQL text and are skipped.
    // Ordering by the row id of sqlite_master lists the others as they were entered there.
    Stmt list(
        db_, QStringLiteral("SELECT m.name, l.\"unique\" FROM sqlite_master m JOIN pragma_index_list(?1) l "
                            "ON l.name = m.name WHERE m.type='index' AND m.tbl_name=?1 AND m.sql IS NOT NULL "
                            "ORDER BY m.rowid"));
    list.bind(1, def.name);
    const QString prefix = def.name + QLatin1Char('_');
    while (list.step()) {
        const QString physical = list.column(0).toString();
        // The engine's own indexes (a program's partial index for its queries) are no part of the
        // table's structure.
        if (isEngineName(physical))
            continue;
        IndexDef ix;
        // "orders_byDate" of table "orders" becomes "byDate"; an index without the prefix keeps
        // its whole name.
        ix.name = physical.startsWith(prefix, Qt::CaseInsensitive) ? physical.mid(prefix.size()) : physical;
        ix.unique = list.column(1).toInt() != 0;
        // index_xinfo also lists the row id that SQLite appends to an index; key=1 leaves the
        // declared columns only.
        Stmt cols(db_,
                  QStringLiteral(
                      "SELECT name, \"desc\", coll FROM pragma_index_xinfo(?) WHERE key=1 ORDER BY seqno"));
        cols.bind(1, physical);
        // The definition has one flag per index, so mixed columns must be reduced: an index counts
        // as descending only when all its columns are, and as case-insensitive as soon as one uses
        // RU. With one column DESC and another ascending, descending is false.
        bool allDesc = true;
        bool anyRu = false;
        while (cols.step()) {
            ix.fields << cols.column(0).toString();
            allDesc = allDesc && cols.column(1).toInt() != 0;
            anyRu = anyRu || cols.column(2).toString().compare(QLatin1String("RU"), Qt::CaseInsensitive) == 0;
        }
        ix.descending = allDesc && !ix.fields.isEmpty();
        ix.caseInsensitive = anyRu;
        // The key is stored as an ordinary unique index, and its name is what tells it apart from
        // the rest.
        if (ix.name.compare(QLatin1String("primary"), Qt::CaseInsensitive) == 0 && ix.unique)
            def.primaryKey = ix.fields;
        else
            def.indexes.push_back(ix);
    }
    return def;
}

void Database::createTable(const TableDef &def, bool withInitialRows)
{
    if (pg_) {
        validateDef(def);
        if (hasTable(def.name) && findTable(def.name).compare(def.name, Qt::CaseInsensitive) == 0)
            throw DbError(ErrorCategory::General, QStringLiteral("Table %1 already exists").arg(def.name));
        pgCreateTable(def, withInitialRows);
        return;
    }
    validateDef(def);
    // The second comparison is needed because findTable may return a lone table of another name
    // from a stand-alone file; that case is reported by the check below.
    if (hasTable(def.name) && findTable(def.name).compare(def.name, Qt::CaseInsensitive) == 0)
        throw DbError(ErrorCategory::General, QStringLiteral("Table %1 already exists").arg(def.name));
    if (standalone_ && !tableNames().isEmpty())
        throw DbError(ErrorCategory::General,
                      QStringLiteral("A stand-alone file holds one table: %1").arg(path_));
    // The table, its indexes, the protection entry and the initial rows appear together or not at
    // all. Inside a caller's transaction this scope is a savepoint.
    Transaction tx(*this);
    execSql(db_, createTableSql(def, def.name));
    for (const QString &sql : createIndexSql(def))
        execSql(db_, sql);
    if (def.passwordProtected) {
        // The list of protected tables may not exist yet. It is created within the same
        // transaction and so vanishes again on a rollback.
        ensureEngineTables();
        execSql(db_, QStringLiteral("INSERT OR REPLACE INTO _engine_protected(name) VALUES (:n)"),
                {{QStringLiteral("n"), def.name}});
    }
    if (withInitialRows && !def.initialRows.empty()) {
        QStringList cols, marks;
        for (const FieldDef &f : def.fields) {
            cols << quoteId(f.name);
            marks << QStringLiteral("?");
        }
        Stmt ins(db_, QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(quoteId(def.name), cols.join(QStringLiteral(", ")),
                               marks.join(QStringLiteral(", "))));
        for (const auto &row : def.initialRows) {
            // A row shorter than the field list is filled with NULL: two values for three fields
            // leave the third empty.
            for (size_t i = 0; i < def.fields.size(); ++i)
                ins.bind(int(i) + 1, i < row.size() ? toStorage(def.fields[i], row[i]) : QVariant());
            ins.step();
            ins.reset();
        }
    }
    tx.commit();
}

void Database::dropTable(const QString &name)
{
    const QString stored = resolveTable(name);
    // The lock is taken before the transaction begins, so a table in use is reported without any
    // change having been started.
    ExclusiveGuard guard(*conn_, stored);
    Transaction tx(*this);
    conn_->exec(QStringLiteral("DROP TABLE %1").arg(quoteId(stored)), {}, false);
    // A leftover entry would make a later table of the same name protected from the start.
    if (hasEngineTable("_engine_protected"))
        conn_->exec(pg_ ? QStringLiteral("DELETE FROM _engine_protected WHERE lower(name) = lower(:n)")
                        : QStringLiteral("DELETE FROM _engine_protected WHERE name = :n COLLATE NOCASE"),
                    {{QStringLiteral("n"), stored}});
    tx.commit();
}

// Builds the new structure beside the old table, copies the rows and then swaps the two.
// sourceExpr maps a new field's lower-case name to an SQL expression over the old table; a field
// without an entry is left out of the INSERT, apart from an auto-increment field. Callers must
// already hold the ExclusiveGuard for the table, as all four in this class do. An exception before
// the commit brings the old table back.
void Database::rebuildTable(const TableDef &oldDef, const TableDef &newDef,
                            const QMap<QString, QString> &sourceExpr)
{
    validateDef(newDef);
    if (pg_) {
        pgRebuildTable(oldDef, newDef, sourceExpr);
        return;
    }
    // Statements prepared earlier refer to the table that is about to be dropped, and one still
    // running would block the DROP.
    conn_->clearStatements();
    const QString temp = QStringLiteral("_engine_rebuild");
    // Dropping a table also removes its row from sqlite_sequence, so the value must be read first.
    const qint64 seq = sequenceOf(db_, oldDef.name);
    Transaction tx(*this);
    execSql(db_, QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteId(temp)));
    execSql(db_, createTableSql(newDef, temp));
    QStringList dst, src;
    // Row ids survive a rebuild. Without an auto-increment field they are copied through rowid
    // itself; with one, that column is the row id and is filled in the loop below.
    if (!hasAutoInc(newDef)) {
        dst << QStringLiteral("rowid");
        src << QStringLiteral("rowid");
    }
    for (const FieldDef &f : newDef.fields) {
        const QString key = f.name.toLower();
        if (sourceExpr.contains(key)) {
            dst << quoteId(f.name);
            src << sourceExpr.value(key);
        } else if (f.type == FieldType::AutoInc) {
            dst << quoteId(f.name);
            src << QStringLiteral("rowid");
        }
    }
    execSql(db_, QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                     .arg(quoteId(temp), dst.join(QStringLiteral(", ")), src.join(QStringLiteral(", ")),
                          quoteId(oldDef.name)));
    // The old table goes first because it occupies the name wanted for the rename, and its indexes
    // go with it. The new ones can be created only afterwards, since they may carry the same
    // names.
    execSql(db_, QStringLiteral("DROP TABLE %1").arg(quoteId(oldDef.name)));
    execSql(db_, QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quoteId(temp), quoteId(newDef.name)));
    for (const QString &sql : createIndexSql(newDef))
        execSql(db_, sql);
    // The copy left the sequence at the highest id present. If that is 50 and the old table had
    // already given 57, the next row must become 58, not 51.
    if (hasAutoInc(newDef))
        raiseSequence(db_, newDef.name, seq);
    tx.commit();
}

void Database::addField(const QString &table, const FieldDef &field)
{
    TableDef def = tableDef(table);
    if (def.field(field.name))
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Field %1 already exists in %2").arg(field.name, def.name));
    ExclusiveGuard guard(*conn_, def.name);
    TableDef next = def;
    next.fields.push_back(field);
    // Each old field is copied unchanged. The added one has no entry, so the rebuild finds no
    // source for it among the old columns.
    QMap<QString, QString> expr;
    for (const FieldDef &f : def.fields)
        expr.insert(f.name.toLower(), quoteId(f.name));
    rebuildTable(def, next, expr);
}

void Database::dropField(const QString &table, const QString &field)
{
    TableDef def = tableDef(table);
    const int at = def.fieldIndex(field);
    if (at < 0)
        throw DbError(ErrorCategory::NotFound,
                      QStringLiteral("Field %1 not found in %2").arg(field, def.name));
    ExclusiveGuard guard(*conn_, def.name);
    TableDef next = def;
    const QString dropped = def.fields[size_t(at)].name;
    next.fields.erase(next.fields.begin() + at);
    if (next.fields.empty())
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Cannot drop the last field of %1").arg(def.name));
    // The key only loses the dropped field, so a key on (a, b) becomes one on (a). If rows then
    // repeat in a, creating the unique index fails and the whole change is rolled back. An index
    // that used the field is removed altogether.
    next.primaryKey.removeIf([&](const QString &k) { return k.compare(dropped, Qt::CaseInsensitive) == 0; });
    std::erase_if(next.indexes,
                  [&](const IndexDef &ix) { return ix.fields.contains(dropped, Qt::CaseInsensitive); });
    QMap<QString, QString> expr;
    for (const FieldDef &f : next.fields)
        expr.insert(f.name.toLower(), quoteId(f.name));
    rebuildTable(def, next, expr);
}

void Database::resizeField(const QString &table, const QString &field, int newSize)
{
    TableDef def = tableDef(table);
    const int at = def.fieldIndex(field);
    if (at < 0)
        throw DbError(ErrorCategory::NotFound,
                      QStringLiteral("Field %1 not found in %2").arg(field, def.name));
    FieldDef &f = def.fields[size_t(at)];
    // Only text and memo fields take a size here, and it must be positive; 0 stands for no limit
    // and cannot be set through this method.
    if ((f.type != FieldType::Text && f.type != FieldType::Memo) || newSize <= 0)
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Field %1 cannot take size %2").arg(field).arg(newSize));
    ExclusiveGuard guard(*conn_, def.name);
    TableDef next = def;
    next.fields[size_t(at)].size = newSize;
    QMap<QString, QString> expr;
    for (const FieldDef &g : next.fields)
        expr.insert(g.name.toLower(), quoteId(g.name));
    // Values are cut only when they might be too long. From 40 to 20, or from no limit to 20, the
    // expression is substr(field, 1, 20); from 20 to 40 the column is copied as it is. Memo values
    // are not cut in either case. This insert replaces the entry made in the loop.
    if (f.type == FieldType::Text && (f.size == 0 || newSize < f.size))
        expr.insert(f.name.toLower(), QStringLiteral("substr(%1, 1, %2)").arg(quoteId(f.name)).arg(newSize));
    rebuildTable(def, next, expr);
}

// Replaces this database's table with the one in reference, in structure, rows and protection
// mark. One outer transaction spans the drop, the creation and the copy, so a failure at any point
// leaves the former table in place. createTable opens an inner scope within it.
void Database::copyFromReference(Database &reference, const QString &table)
{
    TableDef def = reference.tableDef(table);
    def.initialRows.clear();
    const QString existing = findTable(def.name);
    std::unique_ptr<ExclusiveGuard> guard;
    // There is something to lock only when the table already exists here, hence the guard on the
    // heap; declared before tx, it also outlives it.
    if (!existing.isEmpty())
        guard = std::make_unique<ExclusiveGuard>(*conn_, existing);
    Transaction tx(*this);
    if (!existing.isEmpty()) {
        conn_->exec(QStringLiteral("DROP TABLE %1").arg(quoteId(existing)), {}, false);
        if (hasEngineTable("_engine_protected"))
            conn_->exec(pg_ ? QStringLiteral("DELETE FROM _engine_protected WHERE lower(name) = lower(:n)")
                            : QStringLiteral("DELETE FROM _engine_protected WHERE name = :n COLLATE NOCASE"),
                        {{QStringLiteral("n"), existing}});
    }
    // The DROP has changed the schema, so statements cached for the old table must not be reused
    // for the new one.
    conn_->clearStatements();
    createTable(def, false);
    copyRowsBetween(reference, def.name, *this, def);
    tx.commit();
}

void Database::exportTable(const QString &table, const QString &path)
{
    TableDef def = tableDef(table);
    def.initialRows.clear();
    // The password record stays in this database, so the exported table is not marked as
    // protected.
    def.passwordProtected = false;
    const QString target = QFileInfo(path).absoluteFilePath();
    // This has to be checked before the removal below, which would otherwise delete the open
    // database.
    if (QDir::cleanPath(target) == path_)
        throw DbError(ErrorCategory::General, QStringLiteral("Cannot export a table onto its own database"));
    // A log or journal left from an earlier file of this name would be taken by SQLite as
    // belonging to the new one.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(target + QLatin1String(suffix));
    auto out = Database::openFile(target, true);
    Transaction tx(*out);
    out->createTable(def, false);
    copyRowsBetween(*this, def.name, *out, def);
    tx.commit();
}

void Database::snapshotTo(const QString &path)
{
    // SQLite refuses VACUUM inside a transaction; the check gives both backends the same rule and
    // message.
    if (inTransaction())
        throw DbError(ErrorCategory::General,
                      QStringLiteral("A snapshot cannot be taken inside a transaction"));
    if (pg_) {
        pgSnapshotTo(path);
        return;
    }
    const QString target = QFileInfo(path).absoluteFilePath();
    // The snapshot is written under another name and moved into place when complete, so target
    // never shows a half-written file. A leftover .part is removed first, because VACUUM INTO does
    // not write over a file with content.
    const QString part = target + QStringLiteral(".part");
    QFile::remove(part);
    execSql(db_, QStringLiteral("VACUUM INTO :p"), {{QStringLiteral("p"), part}});
    placeSnapshotFile(part, target);
}

// Forces the finished file to disk before the rename; otherwise a power failure could leave the
// final name on content that was never written.
void placeSnapshotFile(const QString &part, const QString &target)
{
    const int fd = ::open(part.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // The error number is saved at once, as close and remove may overwrite errno.
        const int err = errno;
        if (fd >= 0)
            ::close(fd);
        QFile::remove(part);
        throw DbError(ErrorCategory::Io, QStringLiteral("Cannot write the snapshot %1").arg(target), err);
    }
    ::close(fd);
    // QFile::rename does not replace an existing file, so the old target has to go first, together
    // with any log or journal that SQLite would apply to the new file.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(target + QLatin1String(suffix));
    if (!QFile::rename(part, target))
        throw DbError(ErrorCategory::Io, QStringLiteral("Cannot write the snapshot %1").arg(target));
}

// Copies the database page by page through SQLite's backup interface. The result keeps the layout
// and free pages of the source, where snapshotTo writes a compacted file.
void Database::copyPagesTo(const QString &path)
{
    if (pg_)
        notOnPostgres("copyPagesTo");
    const QString target = QFileInfo(path).absoluteFilePath();
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(target + QLatin1String(suffix));
    sqlite3 *out = nullptr;
    int rc = sqlite3_open_v2(target.toUtf8().constData(), &out,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_backup *b = sqlite3_backup_init(out, "main", db_, "main");
        if (!b) {
            rc = sqlite3_errcode(out);
        } else {
            do {
                // -1 asks for all remaining pages in one step. BUSY and LOCKED do not end a
                // backup, so the step is tried again; DONE or any other error leaves the loop.
                rc = sqlite3_backup_step(b, -1);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            const int fin = sqlite3_backup_finish(b);
            // finish is called in every case to release the backup, but its result counts only
            // after DONE, so that an error from the step is not replaced.
            if (rc == SQLITE_DONE)
                rc = fin;
        }
    }
    // The message belongs to the handle and must be copied before it is closed.
    const QString msg = out ? QString::fromUtf8(sqlite3_errmsg(out)) : QString::fromUtf8(sqlite3_errstr(rc));
    sqlite3_close_v2(out);
    if (rc != SQLITE_OK) {
        QFile::remove(target);
        throw DbError(categoryOf(rc, msg), QStringLiteral("Cannot copy %1 to %2: %3").arg(path_, target, msg),
                      rc);
    }
}

// Damage is returned as a list of messages, empty when the table is sound, and a failing check
// becomes an entry instead of an exception. A missing table still throws, from resolveTable.
QStringList Database::checkTable(const QString &table)
{
    const QString stored = resolveTable(table);
    QStringList problems;
    if (pg_) {
        // The server keeps its pages itself: the table is sound when it reads whole.
        try {
            StatementPtr st =
                conn_->prepare(QStringLiteral("SELECT count(*) FROM %1").arg(quoteId(stored)), false);
            st->step();
        } catch (const DbError &e) {
            problems << e.message();
        }
        return problems;
    }
    try {
        Stmt st(db_, QStringLiteral("PRAGMA quick_check(%1)").arg(quoteId(stored)));
        while (st.step()) {
            const QString line = st.column(0).toString();
            // quick_check answers with the single row "ok" when it finds nothing wrong.
            if (line != QLatin1String("ok"))
                problems << line;
        }
    } catch (const DbError &e) {
        problems << e.message();
    }
    return problems;
}

// Brings the key and indexes in line with reference without touching rows or fields, and returns
// the number of drops plus creations. An index whose definition changed is dropped and created
// again, so it counts as 2; a key that is merely added counts as 1.
int Database::matchIndexes(const QString &table, const TableDef &reference)
{
    const TableDef cur = tableDef(table);
    // The order of the fields matters: an index on (a, b) is not the same as one on (b, a).
    auto sameKey = [](const QStringList &a, const QStringList &b) {
        if (a.size() != b.size())
            return false;
        for (int i = 0; i < a.size(); ++i)
            if (a[i].compare(b[i], Qt::CaseInsensitive) != 0)
                return false;
        return true;
    };
    auto sameIndex = [&](const IndexDef &a, const IndexDef &b) {
        return a.name.compare(b.name, Qt::CaseInsensitive) == 0 && sameKey(a.fields, b.fields) &&
               a.unique == b.unique && a.descending == b.descending && a.caseInsensitive == b.caseInsensitive;
    };
    auto contains = [&](const std::vector<IndexDef> &list, const IndexDef &ix) {
        return std::any_of(list.begin(), list.end(), [&](const IndexDef &o) { return sameIndex(o, ix); });
    };
    const bool keyDiffers = !sameKey(cur.primaryKey, reference.primaryKey);
    std::vector<IndexDef> drop, create;
    for (const IndexDef &ix : cur.indexes)
        if (!contains(reference.indexes, ix))
            drop.push_back(ix);
    for (const IndexDef &ix : reference.indexes)
        if (!contains(cur.indexes, ix))
            create.push_back(ix);
    // Returning before the lock lets a table that already matches pass even while other data sets
    // have it open.
    if (!keyDiffers && drop.empty() && create.empty())
        return 0;

    // The stored index names by their names in the structure.
    QMap<QString, QString> physical;
    if (pg_) {
        for (const IndexDef &ix : cur.indexes)
            physical.insert(ix.name.toLower(), cur.name + QLatin1Char('_') + ix.name);
        if (!cur.primaryKey.isEmpty())
            physical.insert(QStringLiteral("primary"), cur.name + QStringLiteral("_primary"));
    } else {
        // The stored names are read back instead of being composed, because an index may exist
        // without the table's prefix and still has to be found for the drop.
        Stmt list(db_, QStringLiteral("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=?1 AND "
                                      "sql IS NOT NULL"));
        list.bind(1, cur.name);
        const QString prefix = cur.name + QLatin1Char('_');
        while (list.step()) {
            const QString name = list.column(0).toString();
            physical.insert(
                (name.startsWith(prefix, Qt::CaseInsensitive) ? name.mid(prefix.size()) : name).toLower(),
                name);
        }
    }
    ExclusiveGuard guard(*conn_, cur.name);
    conn_->clearStatements();
    Transaction tx(*this);
    auto dropIndex = [&](const QString &name) {
        const QString stored = physical.value(name.toLower());
        if (!stored.isEmpty())
            conn_->exec(QStringLiteral("DROP INDEX %1").arg(quoteId(stored)), {}, false);
    };
    int changes = 0;
    // Holds just the missing key and indexes, so that the functions which write index statements
    // for a whole table produce only these.
    TableDef build;
    build.name = cur.name;
    if (keyDiffers) {
        if (!cur.primaryKey.isEmpty()) {
            dropIndex(QStringLiteral("primary"));
            ++changes;
        }
        if (!reference.primaryKey.isEmpty()) {
            build.primaryKey = reference.primaryKey;
            ++changes;
        }
    }
    for (const IndexDef &ix : drop) {
        dropIndex(ix.name);
        ++changes;
    }
    build.indexes = create;
    changes += int(create.size());
    // Creation follows the drops because a changed index is created under the name it had before.
    for (const QString &sql : pg_ ? pgIndexStatements(build) : createIndexSql(build))
        conn_->exec(sql, {}, false);
    // Rebuilds the indexes that were kept as well, so after a change all of the table's indexes
    // are fresh.
    conn_->exec(QString::fromLatin1(pg_ ? "REINDEX TABLE %1" : "REINDEX %1").arg(quoteId(cur.name)), {},
                false);
    tx.commit();
    // Reached only after the commit; a failure on the way leaves as an exception and the indexes
    // stay as they were.
    return changes;
}

// Gives the table the fields, key and indexes of newDef under its present name, whatever name
// newDef has. Fields are matched by name, so a renamed one counts as new and its old values are
// not carried over.
void Database::restructure(const QString &table, const TableDef &newDef)
{
    const TableDef cur = tableDef(table);
    TableDef next = newDef;
    next.name = cur.name;
    next.initialRows.clear();
    // Values are carried over only between types of the same group. Integer to Float keeps them;
    // Text to Integer does not, and the field is then treated like a new one.
    auto kind = [](FieldType t) {
        switch (t) {
        case FieldType::Text:
        case FieldType::Memo:
            return 0;
        case FieldType::Integer:
        case FieldType::Small:
        case FieldType::AutoInc:
        case FieldType::Money:
        case FieldType::Float:
            return 1;
        case FieldType::Boolean:
            return 2;
        case FieldType::DateTime:
            return 3;
        case FieldType::Date:
            return 4;
        case FieldType::Time:
            return 5;
        }
        return 6;
    };
    QMap<QString, QString> expr;
    for (const FieldDef &f : next.fields) {
        const FieldDef *old = cur.field(f.name);
        if (!old || kind(old->type) != kind(f.type))
            continue;
        const QString col = quoteId(old->name);
        // The text is cut unless the old field already guaranteed the length: Memo or Text 50 to
        // Text 30 is cut to 30 characters, while Text 20 to Text 30 is copied as it is. An old
        // size of 0 means no limit.
        if (f.type == FieldType::Text && f.size > 0 &&
            (old->type != FieldType::Text || old->size > f.size || old->size == 0))
            expr.insert(f.name.toLower(), QStringLiteral("substr(%1, 1, %2)").arg(col).arg(f.size));
        else
            expr.insert(f.name.toLower(), col);
    }
    ExclusiveGuard guard(*conn_, cur.name);
    rebuildTable(cur, next, expr);
}

// ---------------------------------------------------------------- password

bool Database::hasEngineTable(const char *name) const
{
    if (pg_) {
        // to_regclass gives NULL for an unknown name where a cast to regclass would raise an
        // error, which inside a transaction would make it unusable.
        StatementPtr st = conn_->prepare(QStringLiteral("SELECT 1 WHERE to_regclass(:n) IS NOT NULL"));
        st->bind(1, QString::fromLatin1(name));
        return st->step();
    }
    return tableExists(db_, QString::fromLatin1(name));
}

// May be called at any time, also within a transaction, since existing tables are left as they
// are.
void Database::ensureEngineTables()
{
    if (pg_) {
        conn_->exec(
            QStringLiteral("CREATE TABLE IF NOT EXISTS _engine_meta (key text PRIMARY KEY, value text);"
                           "CREATE TABLE IF NOT EXISTS _engine_protected (name text PRIMARY KEY)"),
            {}, false);
        return;
    }
    // With NOCASE on the key, INSERT OR REPLACE treats "Orders" and "orders" as one entry. The
    // PostgreSQL table has a plain text key, which is why its statements compare with lower().
    execSql(db_, QStringLiteral(
                     "CREATE TABLE IF NOT EXISTS _engine_meta (key TEXT PRIMARY KEY, value TEXT);"
                     "CREATE TABLE IF NOT EXISTS _engine_protected (name TEXT PRIMARY KEY COLLATE NOCASE)"));
}

// Replaces the whole password record in one transaction, so salt, hash and iteration count always
// belong together. An empty password only deletes it; the list of protected tables stays, but
// without a hash checkAccess lets every table through.
void Database::setPassword(const QString &password)
{
    ensureEngineTables();
    Transaction tx(*this);
    // The pattern limits the deletion to the password entries, because _engine_meta also holds
    // others, such as the station of a schema.
    conn_->exec(QStringLiteral("DELETE FROM _engine_meta WHERE key LIKE 'password%'"));
    if (!password.isEmpty()) {
        // A new salt for each call gives the same password a different hash each time. As hex, the
        // 16 bytes of salt take 32 characters and the 32 bytes of hash take 64.
        QByteArray salt(16, '\0');
        for (auto &c : salt)
            c = char(QRandomGenerator::system()->bounded(256));
        const QByteArray hash = pbkdf2Sha256(password.toUtf8(), salt, kHashIterations, 32);
        const QString ins = QStringLiteral("INSERT INTO _engine_meta(key, value) VALUES (:k, :v)");
        conn_->exec(
            ins, {{QStringLiteral("k"), QStringLiteral("password_salt")}, {QStringLiteral("v"), hex(salt)}});
        conn_->exec(
            ins, {{QStringLiteral("k"), QStringLiteral("password_hash")}, {QStringLiteral("v"), hex(hash)}});
        conn_->exec(ins, {{QStringLiteral("k"), QStringLiteral("password_iterations")},
                          {QStringLiteral("v"), QString::number(kHashIterations)}});
    }
    tx.commit();
}

bool Database::hasPassword() const
{
    if (!hasEngineTable("_engine_meta"))
        return false;
    StatementPtr st =
        conn_->prepare(QStringLiteral("SELECT value FROM _engine_meta WHERE key='password_hash'"));
    return st->step() && !st->column(0).toString().isEmpty();
}

// Expects a name already resolved by the caller and does not look at whether a password is set;
// isProtected and checkAccess combine the two.
bool Database::listedProtected(const QString &stored) const
{
    if (!hasEngineTable("_engine_protected"))
        return false;
    StatementPtr st =
        conn_->prepare(pg_ ? QStringLiteral("SELECT 1 FROM _engine_protected WHERE lower(name) = lower(?)")
                           : QStringLiteral("SELECT 1 FROM _engine_protected WHERE name = ? COLLATE NOCASE"));
    st->bind(1, stored);
    return st->step();
}

void Database::setProtected(const QString &table, bool on)
{
    const QString stored = resolveTable(table);
    ensureEngineTables();
    if (pg_) {
        Transaction tx(*this);
        // Deleting first serves both cases: switching off ends here, and switching on twice does
        // not collide with the existing key.
        conn_->exec(QStringLiteral("DELETE FROM _engine_protected WHERE lower(name) = lower(:n)"),
                    {{QStringLiteral("n"), stored}});
        if (on)
            conn_->exec(QStringLiteral("INSERT INTO _engine_protected(name) VALUES (:n)"),
                        {{QStringLiteral("n"), stored}});
        tx.commit();
        return;
    }
    execSql(db_,
            on ? QStringLiteral("INSERT OR REPLACE INTO _engine_protected(name) VALUES (:n)")
               : QStringLiteral("DELETE FROM _engine_protected WHERE name = :n COLLATE NOCASE"),
            {{QStringLiteral("n"), stored}});
}

bool Database::isProtected(const QString &table) const
{
    return hasPassword() && listedProtected(resolveTable(table));
}

// Returns silently when access is granted and throws a Password error otherwise. It asks nothing
// of a table that is not listed or a database without a password; else the password given to the
// session is hashed with the stored salt and count and compared with the stored hash.
void Database::checkAccess(const QString &table) const
{
    const QString stored = resolveTable(table);
    if (!listedProtected(stored) || !hasPassword())
        return;
    const auto &given = Session::instance().tablePassword();
    if (!given || given->isEmpty())
        throw DbError(ErrorCategory::Password,
                      QStringLiteral("Table %1 is protected: no table password given").arg(stored));
    QString salt, hash;
    int iterations = 0;
    {
        StatementPtr st =
            conn_->prepare(QStringLiteral("SELECT key, value FROM _engine_meta WHERE key LIKE 'password%'"));
        while (st->step()) {
            const QString k = st->column(0).toString();
            if (k == QLatin1String("password_salt"))
                salt = st->column(1).toString();
            else if (k == QLatin1String("password_hash"))
                hash = st->column(1).toString();
            else if (k == QLatin1String("password_iterations"))
                iterations = st->column(1).toString().toInt();
        }
    }
    // Verified pairs are kept in the process (as a digest) so opening many tables stays fast. The
    // result depends on the password record alone, not on the file: a copy of a verified database
    // (a backup, an archive, a restored folder) is not hashed again.
    static QSet<QByteArray> verified;
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(salt.toLatin1());
    key.addData(hash.toLatin1());
    key.addData(QByteArray::number(iterations));
    // The zero byte ends the digits of the count. Without it, 1200 followed by "00x" and 120000
    // followed by "x" would both feed "120000x" to the digest.
    key.addData(QByteArray(1, '\0'));
    key.addData(given->toUtf8());
    const QByteArray cacheKey = key.result();
    // Only pairs that passed the full comparison are in the set, so a hit can skip the costly
    // hashing.
    if (verified.contains(cacheKey))
        return;
    if (iterations <= 0 || salt.isEmpty() || hash.isEmpty())
        throw DbError(ErrorCategory::Password,
                      QStringLiteral("The password record of %1 is damaged").arg(path_));
    const QByteArray expected = QByteArray::fromHex(hash.toLatin1());
    // The derived length follows the stored hash: 64 hex characters decode to 32 bytes, so 32 are
    // derived.
    const QByteArray got =
        pbkdf2Sha256(given->toUtf8(), QByteArray::fromHex(salt.toLatin1()), iterations, int(expected.size()));
    unsigned char diff = expected.size() == got.size() ? 0 : 1;
    // The differences are collected over the whole length instead of stopping at the first one, so
    // the time taken does not show how many bytes matched.
    for (int i = 0; i < std::min(expected.size(), got.size()); ++i)
        diff |= static_cast<unsigned char>(expected[i] ^ got[i]);
    if (diff != 0)
        throw DbError(ErrorCategory::Password, QStringLiteral("Table %1: wrong table password").arg(stored));
    verified.insert(cacheKey);
}

// ---------------------------------------------------------------- statements

int Database::exec(const QString &sql, const QVariantMap &params)
{
    return conn_->exec(sql, params);
}

// Returns an invalid QVariant when the query has no row. A value is converted only when its result
// column has a declared type; an expression such as count(*) has none and comes back as the driver
// gave it.
QVariant Database::scalar(const QString &sql, const QVariantMap &params)
{
    StatementPtr st = conn_->prepare(sql);
    st->bindAll(params);
    if (!st->step())
        return QVariant();
    const QVariant v = st->column(0);
    const QString decl = st->declaredType(0);
    if (!decl.isEmpty()) {
        const FieldType t = typeOfDeclaration(decl);
        if (t != FieldType::Text && t != FieldType::Memo)
            return fromStorage(t, v);
    }
    return v;
}

void Database::attach(const QString &path, const QString &schemaName)
{
    if (pg_)
        notOnPostgres("attach");
    // A database name is an identifier and cannot be bound as a parameter, so it goes into the SQL
    // text and must be a plain word. The path is bound below. "main" and "temp" are taken by
    // SQLite itself.
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!ident.match(schemaName).hasMatch() ||
        schemaName.compare(QLatin1String("main"), Qt::CaseInsensitive) == 0 ||
        schemaName.compare(QLatin1String("temp"), Qt::CaseInsensitive) == 0)
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Invalid database name for attach: %1").arg(schemaName));
    // ATTACH would otherwise create an empty database at a mistyped path.
    if (!QFileInfo::exists(path))
        throw DbError(ErrorCategory::NotFound, QStringLiteral("Database file not found: %1").arg(path),
                      ENOENT);
    // Names resolve anew against the changed list of databases: no statement prepared before is
    // used again.
    conn_->clearStatements();
    execSql(db_, QStringLiteral("ATTACH DATABASE :path AS %1").arg(schemaName),
            {{QStringLiteral("path"), path}});
}

void Database::detach(const QString &schemaName)
{
    if (pg_)
        notOnPostgres("detach");
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!ident.match(schemaName).hasMatch())
        throw DbError(ErrorCategory::General,
                      QStringLiteral("Invalid database name for detach: %1").arg(schemaName));
    // A cached statement of the detached database must not run again (nor hold it).
    conn_->clearStatements();
    execSql(db_, QStringLiteral("DETACH DATABASE %1").arg(schemaName));
}

// ---------------------------------------------------------------- transactions

void Database::begin()
{
    // Only the outermost scope starts a real transaction. At depth 1 a further begin sets
    // SAVEPOINT scope1 and the depth becomes 2; the matching commit or rollback lowers it to 1
    // first and so finds the same name again.
    if (txDepth_ == 0) {
        conn_->exec(conn_->beginStatement());
        conn_->setEngineTransaction(true);
        doomed_ = false;
    } else {
        // An inner scope is a savepoint: its rollback undoes its own work only.
        conn_->exec(QStringLiteral("SAVEPOINT scope%1").arg(txDepth_));
    }
    // Counted only after the statement succeeded, so a begin that throws leaves the depth as it
    // was and needs no rollback.
    ++txDepth_;
}

// True when scopes are still open here but the engine has already ended the transaction by itself.
bool Database::transactionLost() const
{
    return txDepth_ > 0 && !conn_->inTransaction();
}

// Must be paired with a begin. The depth is lowered before anything can fail, so a commit that
// throws has still closed its scope and must not be followed by a rollback for it.
void Database::commit()
{
    if (txDepth_ == 0)
        throw DbError(ErrorCategory::General, QStringLiteral("Commit without a transaction"));
    if (--txDepth_ > 0) {
        if (!conn_->inTransaction()) {
            // The engine dropped the whole transaction (a full disk, an I/O error): the outer
            // commit must fail.
            doomed_ = true;
            return;
        }
        try {
            conn_->exec(QStringLiteral("RELEASE scope%1").arg(txDepth_));
        } catch (...) {
            doomed_ = true;
            throw;
        }
        return;
    }
    conn_->setEngineTransaction(false);
    // The outermost commit fails if an inner scope reported a loss, even when the engine has a
    // transaction open. Whatever is still open is rolled back, and the flag is cleared for the
    // next transaction.
    if (doomed_ || !conn_->inTransaction()) {
        doomed_ = false;
        if (conn_->inTransaction())
            conn_->execQuietly(QStringLiteral("ROLLBACK"));
        throw DbError(ErrorCategory::Io,
                      QStringLiteral("The transaction was rolled back by the database engine"), SQLITE_ABORT);
    }
    try {
        conn_->exec(QStringLiteral("COMMIT"));
    } catch (...) {
        // A failed COMMIT can leave the transaction open, for instance when the database is busy.
        // It is ended here because the depth is already 0 and no later call would do it.
        if (conn_->inTransaction())
            conn_->execQuietly(QStringLiteral("ROLLBACK"));
        throw;
    }
}

void Database::rollback()
{
    // Harmless without an open transaction, unlike commit, which throws.
    if (txDepth_ == 0)
        return;
    if (--txDepth_ > 0) {
        // Back to the savepoint of this scope; when the engine has dropped the whole transaction
        // meanwhile, the outer commit must fail.
        if (!conn_->inTransaction()) {
            doomed_ = true;
            return;
        }
        // ROLLBACK TO undoes the work but keeps the savepoint, so RELEASE has to remove it. If
        // that fails, the inner work may still be there, and the outer commit is made to fail.
        if (!conn_->execQuietly(QStringLiteral("ROLLBACK TO scope%1; RELEASE scope%1").arg(txDepth_)))
            doomed_ = true;
        return;
    }
    doomed_ = false;
    conn_->setEngineTransaction(false);
    if (conn_->inTransaction())
        conn_->execQuietly(QStringLiteral("ROLLBACK"));
}

void Database::setBusyTimeout(int ms)
{
    setBusyWait(ms);
}

void Database::setBusyWait(int ms)
{
    conn_->setBusyTimeout(ms);
}

Transaction::Transaction(Database &db) : db_(db)
{
    db_.begin();
}

Transaction::~Transaction()
{
    // A scope left by an exception or an early return undoes its work.
    if (!done_)
        db_.rollback();
}

void Transaction::commit()
{
    // Set before the call, because Database::commit closes the scope even when it throws; a
    // rollback from the destructor would then close the enclosing scope as well.
    done_ = true;
    db_.commit();
}

} // namespace db
