#include "common/JournalArchive.h"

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

bool IsArchiveName(const QString &fileName)
{
    // Anchored on the whole text: "$" alone would also pass a name ending in a line feed.
    static const QRegularExpression rule(
        QRegularExpression::anchoredPattern(QStringLiteral("[CE][0-9]+(_[0-9]+)?\\.jq")));
    return rule.match(fileName).hasMatch();
}

bool IsArchiveFile(const QFileInfo &file)
{
    return IsArchiveName(file.fileName()) && !file.isSymLink() && file.isFile();
}

QStringList ArchiveFiles(const QString &folder, QStringList *others)
{
    QStringList archives;
    const QDir dir(folder);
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

QString JournalOfArchive(const QString &fileName)
{
    return fileName.startsWith(QLatin1Char('E')) ? QStringLiteral("Events") : QStringLiteral("Ce");
}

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

db::TableDef CheckArchive(const QString &path, const db::TableDef &journal,
                          std::shared_ptr<db::Database> *opened)
{
    const QFileInfo info(path);
    if (!IsArchiveName(info.fileName()))
        refuse(QStringLiteral("имя не по правилу архивов"));
    if (!info.exists() && !info.isSymLink())
        refuse(QStringLiteral("файл не найден"), db::ErrorCategory::NotFound);
    if (!IsArchiveFile(info))
        refuse(QStringLiteral("не обычный файл"));
    // A WAL-form file would get its log and index made beside it when attached.
    if (db::isWalFile(path))
        refuse(QStringLiteral("файл в режиме WAL, а не закрытый архив"));
    auto archive = db::Database::openFileReadOnly(path);
    const QStringList tables = archive->tableNames();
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
// (or a number, which a text field may be given) in text fields; blank fits every field.
bool fits(const db::FieldDef &f, sqlite3_stmt *row, int column, QString *why)
{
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
        const char *s = reinterpret_cast<const char *>(sqlite3_column_text(row, column));
        const int n = sqlite3_column_bytes(row, column);
        auto digits = [&](std::initializer_list<int> at) {
            for (int i : at)
                if (i >= n || s[i] < '0' || s[i] > '9')
                    return false;
            return true;
        };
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

} // namespace

int CopyRowsByName(db::Database &source, const QString &sourceTable, db::Database &dest,
                   const QString &destSchema, const QString &destTable, const QStringList &fields,
                   const QString &condition, const QVariantMap &params, const QString &orderField,
                   int maxRows)
{
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!ident.match(destSchema).hasMatch())
        throw db::DbError(db::ErrorCategory::General,
                          QStringLiteral("Invalid schema name: %1").arg(destSchema));
    if (fields.isEmpty() || maxRows <= 0)
        return 0;
    QStringList names, marks;
    for (const QString &f : fields) {
        names << db::quoteId(f);
        marks << QStringLiteral("?");
    }
    const QString list = names.join(QStringLiteral(", "));
    db::Stmt select(source.handle(),
                    QStringLiteral("select %1 from main.%2 where (%3) order by %4, rowid limit :CLimit")
                        .arg(list, db::quoteId(sourceTable), condition, db::quoteId(orderField)));
    QVariantMap p = params;
    p.insert(QStringLiteral("CLimit"), maxRows);
    select.bindAll(p);
    db::Stmt insert(dest.handle(),
                    QStringLiteral("insert into %1.%2 (%3) values (%4)")
                        .arg(destSchema, db::quoteId(destTable), list, marks.join(QStringLiteral(", "))));
    sqlite3_stmt *ins = insert.get();
    const int n = int(fields.size());
    int written = 0;
    while (select.step()) {
        sqlite3_reset(ins);
        for (int i = 0; i < n; ++i)
            sqlite3_bind_value(ins, i + 1, sqlite3_column_value(select.get(), i));
        const int rc = sqlite3_step(ins);
        if (rc != SQLITE_DONE)
            db::throwSqlite(dest.handle(), rc, QStringLiteral("insert"));
        ++written;
    }
    return written;
}

ChunkedCopy::ChunkedCopy(db::Database &database, const QString &destTable) : db_(database)
{
    dest_ = db_.tableDef(destTable);
    QStringList names, marks;
    for (const db::FieldDef &f : dest_.fields) {
        names << db::quoteId(f.name);
        marks << QStringLiteral("?");
    }
    insertSql_ =
        QStringLiteral("insert into main.%1 (%2) values (%3)")
            .arg(db::quoteId(dest_.name), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")));
}

void ChunkedCopy::setSource(const QString &schemaName, const QString &table, const QString &keyField,
                            const QString &condition, const QVariantMap &params)
{
    static const QRegularExpression ident(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!ident.match(schemaName).hasMatch())
        throw db::DbError(db::ErrorCategory::General,
                          QStringLiteral("Invalid schema name: %1").arg(schemaName));
    const QString from = schemaName + QLatin1Char('.') + db::quoteId(table);
    const QString key = db::quoteId(keyField);
    const QString where = QStringLiteral("(%1) and %2 is not null").arg(condition, key);
    // The row id first, the key second, then the fields by position.
    const QString head = QStringLiteral("select rowid, %1, * from %2 where %3").arg(key, from, where);
    const QString tail = QStringLiteral(" order by %1, rowid limit :CLimit").arg(key);
    firstSql_ = head + tail;
    // Read on after the last row taken: a lower bound on the key the index can use.
    nextSql_ = head + QStringLiteral(" and %1 >= :CKey and (%1 > :CKey or rowid > :CRow)").arg(key) + tail;
    for (const char *own : {"CLimit", "CKey", "CRow"})
        if (params.contains(QString::fromLatin1(own)))
            throw db::DbError(db::ErrorCategory::General,
                              QStringLiteral("Parameter %1 is the copy's own").arg(QString::fromLatin1(own)));
    params_ = params;
    lastKey_.clear();
    lastRowId_ = 0;
    started_ = false;
    done_ = false;
    read_ = 0;
}

int ChunkedCopy::step(int chunkMs, int maxRows)
{
    if (done_)
        return 0;
    if (maxRows <= 0) {
        done_ = true;
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    sqlite3 *h = db_.handle();
    int written = 0;
    struct Failure {
        int position;
        QString why;
    };
    std::vector<Failure> failures;
    {
        db::Transaction tx(db_);
        db::Stmt select(h, started_ ? nextSql_ : firstSql_);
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
            throw db::DbError(db::ErrorCategory::General,
                              QStringLiteral("the source has %1 fields, the table %2")
                                  .arg(sqlite3_column_count(select.get()) - 2)
                                  .arg(fields));
        bool more = false;
        int taken = 0;
        while ((more = select.step())) {
            sqlite3_stmt *row = select.get();
            ++read_;
            ++taken;
            lastRowId_ = sqlite3_column_int64(row, 0);
            lastKey_ = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(row, 1)),
                                         sqlite3_column_bytes(row, 1));
            QString why;
            bool ok = true;
            for (int i = 0; i < fields && ok; ++i)
                ok = fits(dest_.fields[size_t(i)], row, i + 2, &why);
            if (ok) {
                sqlite3_stmt *ins = insert.get();
                sqlite3_reset(ins);
                for (int i = 0; i < fields; ++i)
                    sqlite3_bind_value(ins, i + 1, sqlite3_column_value(row, i + 2));
                const int rc = sqlite3_step(ins);
                if (rc == SQLITE_DONE) {
                    ++written;
                } else {
                    const int basic = rc & 0xff;
                    if (basic != SQLITE_CONSTRAINT && basic != SQLITE_MISMATCH && basic != SQLITE_TOOBIG)
                        db::throwSqlite(h, rc, QStringLiteral("insert"));
                    ok = false;
                    why = QString::fromUtf8(sqlite3_errmsg(h));
                    sqlite3_reset(ins);
                }
            }
            if (!ok)
                failures.push_back({read_, why});
            if (written >= maxRows || taken >= maxRows || clock.elapsed() >= chunkMs)
                break;
        }
        // Out of rows (and not merely at the limit of this read), or at the row limit.
        done_ = (!more && taken < maxRows) || written >= maxRows;
        select.reset();
        tx.commit();
    }
    started_ = true;
    copied_ += written;
    failed_ += int(failures.size());
    longestMs_ = std::max(longestMs_, double(clock.nsecsElapsed()) / 1e6);
    if (onFailedRow)
        for (const Failure &f : failures)
            onFailedRow(f.position, f.why);
    return written;
}

bool ValueFits(const db::FieldDef &f, sqlite3_stmt *row, int column, QString *why)
{
    QString ignored;
    return fits(f, row, column, why ? why : &ignored);
}

} // namespace journal
