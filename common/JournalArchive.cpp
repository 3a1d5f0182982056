/*
 * Recognises journal archive files, checks them against a journal's layout and copies rows between
 * databases, SQLite or PostgreSQL. CheckArchive applies the name and file rules before it opens
 * anything, and AttachArchive runs it before attaching. ChunkedCopy needs setSource first, then
 * repeated step calls: a step with work to do runs one transaction and remembers the last key and
 * row id, from which the next one reads on until done_ is set. Its rows are tested field by field,
 * and unfit ones are skipped and reported. CopyRowsByName is the plain copy in one call, without
 * those tests.
 */
#include "common/JournalArchive.h"

#include "platform/db/Backend.h"
#include "platform/db/Dialect.h"
#include "platform/db/Error.h"
#include "platform/db/Sql.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <sqlite3.h>
#include <vector>

namespace journal
{

// Letter case counts here: "E12.jq" and "C3_1.jq" pass, while "e12.jq" and "E12_.jq" do not.
bool IsArchiveName(const QString &fileName)
{
    // Anchored on the whole text: "$" alone would also pass a name ending in a line feed.
    static const QRegularExpression rule(
        QRegularExpression::anchoredPattern(QStringLiteral("[CE][0-9]+(_[0-9]+)?\\.jq")));
    return rule.match(fileName).hasMatch();
}

// QFileInfo::isFile follows links, so a link to a regular file would pass without the separate
// link test.
bool IsArchiveFile(const QFileInfo &file)
{
    return IsArchiveName(file.fileName()) && !file.isSymLink() && file.isFile();
}

QStringList ArchiveFiles(const QString &folder, QStringList *others)
{
    QStringList archives;
    const QDir dir(folder);
    // QDir matches the pattern without regard to case, and the filter also takes in folders,
    // hidden entries and broken links. Whatever ends in .jq but fails the stricter rule can
    // therefore be reported through `others` instead of vanishing silently.
    const QFileInfoList entries =
        dir.entryInfoList({QStringLiteral("*.jq")},
                          QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        if (IsArchiveFile(entry))
            archives << entry.fileName();
        else if (others)
            *others << entry.fileName();
    }
    return archives;
}

// Looks at the first letter alone, so the name should have passed IsArchiveName before; any name
// without a leading "E" gives "Ce".
QString JournalOfArchive(const QString &fileName)
{
    return fileName.startsWith(QLatin1Char('E')) ? QStringLiteral("Events") : QStringLiteral("Ce");
}

// Compares by position, because the copy from an attached file also pairs fields by position.
// Names may differ in case. Field sizes are not compared, so an archive may hold texts wider than
// the journal's field. `why` may be null and is written only when the layouts differ.
bool SameLayout(const db::TableDef &table, const db::TableDef &journal, QString *why)
{
    auto differ = [why](const QString &text) {
        if (why)
            *why = text;
        return false;
    };
    if (table.fields.size() != journal.fields.size())
        return differ(
            QStringLiteral("полей %1, а в журнале %2").arg(table.fields.size()).arg(journal.fields.size()));
    for (size_t i = 0; i < journal.fields.size(); ++i) {
        const db::FieldDef &a = table.fields[i];
        const db::FieldDef &j = journal.fields[i];
        if (a.name.compare(j.name, Qt::CaseInsensitive) != 0 || a.type != j.type)
            return differ(QStringLiteral("поле %1 (%2) вместо %3 (%4)")
                              .arg(a.name, db::declaredType(a), j.name, db::declaredType(j)));
    }
    return true;
}

namespace
{

[[noreturn]] void refuse(const QString &text, db::ErrorCategory category = db::ErrorCategory::General)
{
    throw db::DbError(category, text);
}

} // namespace

// Runs from the cheapest test to the dearest and throws DbError at the first one that fails;
// `opened` is filled only when every test has passed.
db::TableDef CheckArchive(const QString &path, const db::TableDef &journal,
                          std::shared_ptr<db::Database> *opened)
{
    const QFileInfo info(path);
    if (!IsArchiveName(info.fileName()))
        refuse(QStringLiteral("имя не по правилу архивов"));
    // exists() follows a link, so a broken link looks missing. The second test lets it go on to be
    // refused as not a regular file.
    if (!info.exists() && !info.isSymLink())
        refuse(QStringLiteral("файл не найден"), db::ErrorCategory::NotFound);
    if (!IsArchiveFile(info))
        refuse(QStringLiteral("не обычный файл"));
    // A WAL-form file would get its log and index made beside it when attached.
    if (db::isWalFile(path))
        refuse(QStringLiteral("файл в режиме WAL, а не закрытый архив"));
    auto archive = db::Database::openFileReadOnly(path);
    const QStringList tables = archive->tableNames();
    // With exactly one table there is no doubt which one holds the rows, whatever its name.
    if (tables.size() != 1)
        refuse(QStringLiteral("таблиц в файле %1 вместо одной").arg(tables.size()));
    const db::TableDef def = archive->tableDef(tables.first());
    QString why;
    if (!SameLayout(def, journal, &why))
        refuse(QStringLiteral("структура не журнала %1: %2").arg(journal.name, why));
    if (opened)
        *opened = archive;
    return def;
}

// The check comes first, so a refused file is not attached. The result is the name of the table
// inside the archive, which the caller needs for its SQL because it may differ from the journal's
// name.
QString AttachArchive(db::Database &database, const QString &path, const QString &schemaName,
                      const db::TableDef &journal)
{
    const db::TableDef def = CheckArchive(path, journal);
    database.attach(QFileInfo(path).absoluteFilePath(), schemaName);
    return def.name;
}

// ---------------------------------------------------------------- chunked copy

namespace
{

// Whether a stored value fits the field: numbers in number fields, time texts in time fields, text
// (or a number, which a text field may be given) in text fields; blank fits every field. The value
// comes as either backend reads it: a number (qlonglong or double), a text, a byte array or blank.
bool fits(const db::FieldDef &f, const QVariant &v, QString *why)
{
    // Blank is accepted before the type is looked at, even for a number or date field.
    if (!v.isValid() || v.isNull())
        return true;
    const int type = v.typeId();
    const bool integer = type == QMetaType::LongLong || type == QMetaType::Int ||
                         type == QMetaType::ULongLong || type == QMetaType::UInt;
    const bool real = type == QMetaType::Double || type == QMetaType::Float;
    const bool blob = type == QMetaType::QByteArray;
    auto bad = [&](const char *what) {
        *why = QStringLiteral("%1: %2").arg(f.name, QString::fromLatin1(what));
        return false;
    };
    switch (f.type) {
    case db::FieldType::Integer:
    case db::FieldType::Small:
    case db::FieldType::AutoInc:
    case db::FieldType::Boolean: {
        if (!integer)
            return bad("не целое число");
        const qint64 n = v.toLongLong();
        // Only Small and Integer have bounds: 40000 fails as Small and passes as Integer. AutoInc
        // and Boolean take any whole number.
        if (f.type == db::FieldType::Small && (n < -32768 || n > 32767))
            return bad("вне SMALLINT");
        if (f.type == db::FieldType::Integer && (n < INT32_MIN || n > INT32_MAX))
            return bad("вне INTEGER");
        return true;
    }
    case db::FieldType::Money:
    case db::FieldType::Float:
        return integer || real ? true : bad("не число");
    case db::FieldType::DateTime:
    case db::FieldType::Date:
    case db::FieldType::Time: {
        if (type != QMetaType::QString)
            return bad("не дата и время");
        const QString text = v.toString();
        const QChar *s = text.constData();
        const qsizetype n = text.size();
        // The position is compared with the length before the character is read, so a short text
        // fails instead of being read past its end.
        auto digits = [&](std::initializer_list<int> at) {
            for (int i : at)
                if (i >= n || s[i] < QLatin1Char('0') || s[i] > QLatin1Char('9'))
                    return false;
            return true;
        };
        auto is = [&](int i, char c) { return i < n && s[i] == QLatin1Char(c); };
        // A Time needs at least "10:15:30". A DateTime may be the bare date of 10 characters or at
        // least 19 characters: "2012-03-05 10:15" has 16 and fails, while "2012-03-05
        // 10:15:30.250" passes. A Date looks at its first 10 characters and ignores the rest.
        bool ok = false;
        if (f.type == db::FieldType::Time)
            ok = n >= 8 && digits({0, 1, 3, 4, 6, 7}) && is(2, ':') && is(5, ':');
        else
            ok = n >= 10 && digits({0, 1, 2, 3, 5, 6, 8, 9}) && is(4, '-') && is(7, '-') &&
                 (f.type == db::FieldType::Date || n == 10 ||
                  (n >= 19 && is(10, ' ') && digits({11, 12, 14, 15, 17, 18})));
        return ok ? true : bad("не дата и время");
    }
    case db::FieldType::Text:
    case db::FieldType::Memo:
        // Numbers pass here as well; only a byte array is refused.
        return blob ? bad("двоичное значение") : true;
    }
    return true;
}

// The same check on a stepped SQLite statement's column, without making a value of it first (the
// copy between two SQLite files runs through here).
bool fitsStored(const db::FieldDef &f, sqlite3_stmt *row, int column, QString *why)
{
    // The type must be read before any sqlite3_column_text call on this column, since SQLite
    // leaves the reported type undefined after a conversion.
    const int type = sqlite3_column_type(row, column);
    if (type == SQLITE_NULL)
        return true;
    auto bad = [&](const char *what) {
        *why = QStringLiteral("%1: %2").arg(f.name, QString::fromLatin1(what));
        return false;
    };
    switch (f.type) {
    case db::FieldType::Integer:
    case db::FieldType::Small:
    case db::FieldType::AutoInc:
    case db::FieldType::Boolean: {
        if (type != SQLITE_INTEGER)
            return bad("не целое число");
        const sqlite3_int64 n = sqlite3_column_int64(row, column);
        if (f.type == db::FieldType::Small && (n < -32768 || n > 32767))
            return bad("вне SMALLINT");
        if (f.type == db::FieldType::Integer && (n < INT32_MIN || n > INT32_MAX))
            return bad("вне INTEGER");
        return true;
    }
    case db::FieldType::Money:
    case db::FieldType::Float:
        return type == SQLITE_INTEGER || type == SQLITE_FLOAT ? true : bad("не число");
    case db::FieldType::DateTime:
    case db::FieldType::Date:
    case db::FieldType::Time: {
        if (type != SQLITE_TEXT)
            return bad("не дата и время");
        // The text is fetched before its length, so the length counts the UTF-8 bytes of this same
        // text. The pointer holds only until the statement steps or resets.
        const char *s = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
        const int n = sqlite3_column_bytes(row, column);
        auto digits = [&](std::initializer_list<int> at) {
            for (int i : at)
                if (i >= n || s[i] < '0' || s[i] > '9')
                    return false;
            return true;
        };
        // The length test stands first in both conditions, so the direct reads of single
        // characters stay inside the text.
        bool ok = false;
        if (f.type == db::FieldType::Time)
            ok = n >= 8 && digits({0, 1, 3, 4, 6, 7}) && s[2] == ':' && s[5] == ':';
        else
            ok = n >= 10 && digits({0, 1, 2, 3, 5, 6, 8, 9}) && s[4] == '-' && s[7] == '-' &&
                 (f.type == db::FieldType::Date || n == 10 ||
                  (n >= 19 && s[10] == ' ' && digits({11, 12, 14, 15, 17, 18})));
        return ok ? true : bad("не дата и время");
    }
    case db::FieldType::Text:
    case db::FieldType::Memo:
        return type == SQLITE_BLOB ? bad("двоичное значение") : true;
    }
    return true;
}

// Cuts a text longer than its text field to the field's size (never between the halves of a
// character outside the basic plane).
void cutToSize(const db::FieldDef &f, QVariant &v)
{
    if (f.type != db::FieldType::Text || f.size <= 0 || v.typeId() != QMetaType::QString)
        return;
    QString s = v.toString();
    if (s.size() <= f.size)
        return;
    // With size 10 and a surrogate pair at indices 9 and 10, the cut leaves the first half at
    // index 9; dropping it gives 9 characters.
    s.truncate(f.size);
    if (s.at(s.size() - 1).isHighSurrogate())
        s.chop(1);
    v = s;
}

const QRegularExpression &identifier()
{
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return ident;
}

// A table of `database` as the programs' SQL names it on either backend: SQLite's "main." keeps a
// temporary table of the same name out of the way; a PostgreSQL connection has its folder's schema
// only.
QString ownTable(const db::Database &database, const QString &table)
{
    return database.isPostgres() ? db::quoteId(table) : QStringLiteral("main.") + db::quoteId(table);
}

// The rows one read of a PostgreSQL source asks for: its rows come whole with the answer, so a chunk
// that ends by its time should not have fetched many more.
constexpr int kServerReadRows = 500;

} // namespace

// Copies up to maxRows rows in order of orderField, then row id, and returns how many were
// written. Both tables must have all the names in `fields`. Values are not tested against the
// target's field types, and no transaction is opened here.
int CopyRowsByName(db::Database &source, const QString &sourceTable, db::Database &dest,
                   const QString &destSchema, const QString &destTable, const QStringList &fields,
                   const QString &condition, const QVariantMap &params, const QString &orderField,
                   int maxRows)
{
    // The schema name is joined into the SQL without quotes, so its shape is checked first, even
    // when there turns out to be nothing to copy.
    if (!identifier().match(destSchema).hasMatch())
        throw db::DbError(db::ErrorCategory::General,
                          QStringLiteral("Invalid schema name: %1").arg(destSchema));
    QString target;
    // "main" means the database's own table on either backend; any other name is an attached
    // SQLite file, which a server connection does not have.
    if (destSchema == QLatin1String("main"))
        target = ownTable(dest, destTable);
    else if (dest.isPostgres())
        throw db::DbError(db::ErrorCategory::NotFound,
                          QStringLiteral("No schema %1 on a database server connection").arg(destSchema));
    else
        target = destSchema + QLatin1Char('.') + db::quoteId(destTable);
    if (fields.isEmpty() || maxRows <= 0)
        return 0;
    QStringList names, marks;
    for (const QString &f : fields) {
        names << db::quoteId(f);
        marks << QStringLiteral("?");
    }
    // One list serves both statements, which keeps select column i and insert parameter i + 1 on
    // the same field.
    const QString list = names.join(QStringLiteral(", "));
    db::StatementPtr select = source.connection().prepare(
        QStringLiteral("select %1 from %2 where (%3) order by %4, rowid limit :CLimit")
            .arg(list, ownTable(source, sourceTable), condition,
                 source.connection().orderTerm(db::quoteId(orderField), false)),
        false);
    QVariantMap p = params;
    // Replaces a CLimit that the caller may have put among the parameters.
    p.insert(QStringLiteral("CLimit"), maxRows);
    select->bindAll(p);
    db::StatementPtr insert =
        dest.connection().prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                                      .arg(target, list, marks.join(QStringLiteral(", "))));
    const int n = int(fields.size());
    int written = 0;
    while (select->step()) {
        for (int i = 0; i < n; ++i)
            insert->bind(i + 1, select->column(i));
        // Steps until the statement reports its end, then resets it so that the next row can be
        // bound.
        while (insert->step()) {
        }
        insert->reset();
        ++written;
    }
    return written;
}

// The target's layout is read once and used for the insert and for the value tests. The insert
// names the target's fields, while the values arrive by position, so the source must list its
// fields in the same order.
ChunkedCopy::ChunkedCopy(db::Database &database, const QString &destTable) : db_(database)
{
    dest_ = db_.tableDef(destTable);
    QStringList names, marks;
    for (const db::FieldDef &f : dest_.fields) {
        names << db::quoteId(f.name);
        marks << QStringLiteral("?");
    }
    insertSql_ = QStringLiteral("insert into %1 (%2) values (%3)")
                     .arg(ownTable(db_, dest_.name), names.join(QStringLiteral(", ")),
                          marks.join(QStringLiteral(", ")));
}

ChunkedCopy::~ChunkedCopy() = default;

void ChunkedCopy::setSource(const QString &schemaName, const QString &table, const QString &keyField,
                            const QString &condition, const QVariantMap &params)
{
    if (!identifier().match(schemaName).hasMatch())
        throw db::DbError(db::ErrorCategory::General,
                          QStringLiteral("Invalid schema name: %1").arg(schemaName));
    // The database's own table goes through the other overload, where an empty pointer stands for
    // db_.
    if (schemaName == QLatin1String("main")) {
        setSource(std::shared_ptr<db::Database>(), table, keyField, condition, params);
        return;
    }
    if (db_.isPostgres())
        throw db::DbError(db::ErrorCategory::NotFound,
                          QStringLiteral("No schema %1 on a database server connection").arg(schemaName));
    // An attached file: its fields by position, whatever their names.
    prepareSource(&db_, schemaName + QLatin1Char('.') + db::quoteId(table), QStringLiteral("*"), keyField,
                  condition, params);
    // The rows now come from db_ itself, so a database held for an earlier source can be released.
    source_.reset();
}

// Reads from another database, or from db_ when `source` is null. The shared pointer is kept
// because from_ is a bare pointer into it and must stay valid between steps.
void ChunkedCopy::setSource(std::shared_ptr<db::Database> source, const QString &table,
                            const QString &keyField, const QString &condition, const QVariantMap &params)
{
    db::Database &from = source ? *source : db_;
    // The fields by name in their stored order: a server's table has its row id among them.
    const db::TableDef def = from.tableDef(table);
    QStringList names;
    for (const db::FieldDef &f : def.fields)
        names << db::quoteId(f.name);
    prepareSource(&from, ownTable(from, def.name), names.join(QStringLiteral(", ")), keyField, condition,
                  params);
    source_ = std::move(source);
}

// Releases the source and marks the copy finished, so a later step returns 0 until setSource is
// called again.
void ChunkedCopy::dropSource()
{
    source_.reset();
    from_ = nullptr;
    done_ = true;
}

// Prepares the first query and the one that resumes. If the last row taken had key K and row id 7,
// the resuming query goes on with row id 8 or higher at key K and then with later keys. Rows
// sharing a key are thus neither repeated nor lost when a chunk ends among them.
void ChunkedCopy::prepareSource(db::Database *from, const QString &table, const QString &fieldList,
                                const QString &keyField, const QString &condition, const QVariantMap &params)
{
    // A caller's parameter of the same name would be overwritten in step and change the
    // condition's meaning. The test precedes all assignments, so a refusal leaves the earlier
    // source in place.
    for (const char *own : {"CLimit", "CKey", "CRow"})
        if (params.contains(QString::fromLatin1(own)))
            throw db::DbError(db::ErrorCategory::General,
                              QStringLiteral("Parameter %1 is the copy's own").arg(QString::fromLatin1(own)));
    const QString key = db::quoteId(keyField);
    // The brackets keep an "or" in the condition from bypassing the key test. Null keys are left
    // out because the resuming bound compares keys, and a comparison with null never holds. Both
    // texts are filled in by one arg call, so a "%1" inside the condition is not replaced.
    const QString where = QStringLiteral("(%1) and %2 is not null").arg(condition, key);
    // The row id first, the key second, then the fields by position.
    const QString head =
        QStringLiteral("select rowid, %1, %2 from %3 where %4").arg(key, fieldList, table, where);
    const QString tail = QStringLiteral(" order by %1, rowid limit :CLimit").arg(key);
    firstSql_ = head + tail;
    // Read on after the last row taken: a lower bound on the key the index can use.
    nextSql_ = head + QStringLiteral(" and %1 >= :CKey and (%1 > :CKey or rowid > :CRow)").arg(key) + tail;
    from_ = from;
    params_ = params;
    // Only the position is reset; copied_ and failed_ go on counting across sources.
    lastKey_.clear();
    lastRowId_ = 0;
    started_ = false;
    done_ = false;
    read_ = 0;
}

// Copies one chunk and returns the rows written. It ends when about chunkMs has passed, when the
// rows run out or at the row limit. Writing maxRows rows in one call finishes the whole copy, so
// the caller passes the number still allowed, not a chunk size.
int ChunkedCopy::step(int chunkMs, int maxRows)
{
    if (done_ || !from_)
        return 0;
    if (maxRows <= 0) {
        done_ = true;
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    // A server's rows come whole with each read: it asks for a few at a time.
    const int limit = from_->isPostgres() ? std::min(maxRows, kServerReadRows) : maxRows;
    int written = 0;
    std::vector<Failure> failures;
    if (!from_->isPostgres() && !db_.isPostgres()) {
        // Both are SQLite files: each value goes over as SQLite holds it, without a copy of its own.
        written = stepFiles(clock, chunkMs, maxRows, failures);
    } else {
        db::Transaction tx(db_);
        db::StatementPtr select = from_->connection().prepare(started_ ? nextSql_ : firstSql_);
        QVariantMap params = params_;
        params.insert(QStringLiteral("CLimit"), limit);
        if (started_) {
            params.insert(QStringLiteral("CKey"), lastKey_);
            params.insert(QStringLiteral("CRow"), lastRowId_);
        }
        select->bindAll(params);
        db::StatementPtr insert = db_.connection().prepare(insertSql_);
        const int fields = int(dest_.fields.size());
        bool more = select->step();
        // The two extra columns are the row id and the key: a table of 8 fields needs 10 columns.
        // An attached file is read with "*", so a different field count shows up only here.
        if (select->columnCount() != fields + 2)
            throw db::DbError(db::ErrorCategory::General,
                              QStringLiteral("the source has %1 fields, the table %2")
                                  .arg(select->columnCount() - 2)
                                  .arg(fields));
        int taken = 0;
        std::vector<QVariant> values(static_cast<size_t>(fields), QVariant());
        // A server's text column holds at most its size (a SQLite file stores a longer text whole):
        // an archive's wider text is cut to it, as the engine's own writes cut it.
        const bool serverTable = db_.isPostgres();
        for (; more; more = select->step()) {
            ++read_;
            ++taken;
            // The position moves on for refused rows too; otherwise the next step would read them
            // again.
            lastRowId_ = select->columnInt64(0);
            lastKey_ = select->column(1).toString();
            QString why;
            bool ok = true;
            for (int i = 0; i < fields && ok; ++i) {
                values[size_t(i)] = select->column(i + 2);
                ok = fits(dest_.fields[size_t(i)], values[size_t(i)], &why);
            }
            if (ok) {
                if (serverTable)
                    for (int i = 0; i < fields; ++i)
                        cutToSize(dest_.fields[size_t(i)], values[size_t(i)]);
                // Binding starts after the whole row has passed, so a row that fails halfway
                // leaves nothing bound from it.
                for (int i = 0; i < fields; ++i)
                    insert->bind(i + 1, values[size_t(i)]);
                try {
                    while (insert->step()) {
                    }
                    ++written;
                } catch (const db::DbError &e) {
                    // A row its table refuses is skipped; anything else ends the chunk.
                    if (!db::rowRefused(db_, e))
                        throw;
                    ok = false;
                    why = e.message();
                }
                insert->reset();
            }
            if (!ok)
                failures.push_back({read_, why});
            // The time is tested after a row has been handled, so even a chunkMs of 0 moves the
            // copy forward by one row.
            if (written >= maxRows || taken >= limit || clock.elapsed() >= chunkMs)
                break;
        }
        // Out of rows (and not merely at the limit of this read), or at the row limit.
        done_ = (!more && taken < limit) || written >= maxRows;
        // The read is closed before the commit, so that no open select outlasts the transaction.
        select.reset();
        tx.commit();
    }
    finishStep(clock, written, failures);
    return written;
}

// The chunk for two SQLite files, with the same position, limits and skipping as the general path
// in step. The target's handle is used directly, so SQLite's result codes are judged here instead
// of through rowRefused.
int ChunkedCopy::stepFiles(const QElapsedTimer &clock, int chunkMs, int maxRows,
                           std::vector<Failure> &failures)
{
    sqlite3 *h = db_.handle();
    int written = 0;
    db::Transaction tx(db_);
    db::Stmt select(from_->handle(), started_ ? nextSql_ : firstSql_);
    QVariantMap params = params_;
    params.insert(QStringLiteral("CLimit"), maxRows);
    if (started_) {
        params.insert(QStringLiteral("CKey"), lastKey_);
        params.insert(QStringLiteral("CRow"), lastRowId_);
    }
    select.bindAll(params);
    db::Stmt insert(h, insertSql_);
    const int fields = int(dest_.fields.size());
    if (sqlite3_column_count(select.get()) != fields + 2)
        throw db::DbError(db::ErrorCategory::General, QStringLiteral("the source has %1 fields, the table %2")
                                                          .arg(sqlite3_column_count(select.get()) - 2)
                                                          .arg(fields));
    bool more = false;
    int taken = 0;
    while ((more = select.step())) {
        sqlite3_stmt *row = select.get();
        ++read_;
        ++taken;
        lastRowId_ = sqlite3_column_int64(row, 0);
        // Reading the key as text may convert column 1. The key's value for the copy is read from
        // its own place among the fields, from column 2 on.
        lastKey_ = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, 1)),
                                     sqlite3_column_bytes(row, 1));
        QString why;
        bool ok = true;
        for (int i = 0; i < fields && ok; ++i)
            ok = fitsStored(dest_.fields[size_t(i)], row, i + 2, &why);
        if (ok) {
            sqlite3_stmt *ins = insert.get();
            // SQLite refuses to bind to a statement that has been stepped and not reset, so the
            // reset for the previous row comes first.
            sqlite3_reset(ins);
            // Passes the value with its stored type, so a number in a text field is not turned
            // into text on the way.
            for (int i = 0; i < fields; ++i)
                sqlite3_bind_value(ins, i + 1, sqlite3_column_value(row, i + 2));
            const int rc = sqlite3_step(ins);
            if (rc == SQLITE_DONE) {
                ++written;
            } else {
                // The low byte of an extended result code is its primary code: 2067, a unique
                // violation, gives 19, SQLITE_CONSTRAINT. The three codes tested concern this row
                // alone and let the copy go on; a full disk or a locked file throws.
                const int basic = rc & 0xff;
                if (basic != SQLITE_CONSTRAINT && basic != SQLITE_MISMATCH && basic != SQLITE_TOOBIG)
                    db::throwSqlite(h, rc, QStringLiteral("insert"));
                ok = false;
                // The message is taken at once, before another call on the connection can replace
                // it.
                why = QString::fromUtf8(sqlite3_errmsg(h));
                sqlite3_reset(ins);
            }
        }
        if (!ok)
            failures.push_back({read_, why});
        // Refused rows count towards `taken` but not `written`. If maxRows rows were read and some
        // refused, done_ stays false and the next step can fetch others in their place.
        if (written >= maxRows || taken >= maxRows || clock.elapsed() >= chunkMs)
            break;
    }
    // Out of rows (and not merely at the limit of this read), or at the row limit.
    done_ = (!more && taken < maxRows) || written >= maxRows;
    select.reset();
    tx.commit();
    return written;
}

// Shared end of both paths, reached after the commit. Setting started_ makes the next step use the
// resuming query.
void ChunkedCopy::finishStep(const QElapsedTimer &clock, int written, const std::vector<Failure> &failures)
{
    started_ = true;
    copied_ += written;
    failed_ += int(failures.size());
    // The clock started before the transaction, so the longest time includes the commit;
    // nanoseconds are divided into milliseconds.
    longestMs_ = std::max(longestMs_, double(clock.nsecsElapsed()) / 1e6);
    // The handler runs with the chunk's transaction already closed. The position is the row's
    // number in reading order, from 1, since the source was set.
    if (onFailedRow)
        for (const Failure &f : failures)
            onFailedRow(f.position, f.why);
}

// The test writes its reason through the pointer without checking it, so a null `why` is replaced
// by a local text.
bool ValueFits(const db::FieldDef &f, const QVariant &stored, QString *why)
{
    QString ignored;
    return fits(f, stored, why ? why : &ignored);
}

// The same for a column of a stepped statement. The statement must stand on a row, and the column
// must not have been converted by an earlier read.
bool ValueFits(const db::FieldDef &f, sqlite3_stmt *row, int column, QString *why)
{
    QString ignored;
    return fitsStored(f, row, column, why ? why : &ignored);
}

} // namespace journal
