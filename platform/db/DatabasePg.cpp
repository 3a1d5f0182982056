// The structure of a folder's tables on PostgreSQL. Tables, columns and indexes are stored under
// their names folded to lower case (as the server folds unquoted names), each with a comment that
// keeps what the engine needs to read the structure back: the table's name as given, a column's
// declaration and name ("CHAR(6)|Name"), an index's name, kind and fields
// ("byName|unique=0|desc=0|ru=1|Name,Code"). Every table has the identity column rowid; an
// auto-increment field is that row id (a column generated from it).
#include "platform/db/Database.h"

#include "platform/db/Backend.h"
#include "platform/db/LockFile.h"
#include "platform/db/PgBackend.h"
#include "platform/db/Query.h"
#include "platform/db/Sql.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace db
{

namespace
{

// Makes an SQL string constant by doubling each single quote, so O'Neil becomes 'O''Neil'. The
// COMMENT statements below need it because PostgreSQL takes no bound parameters in them.
QString literal(const QString &text)
{
    QString q = text;
    q.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + q + QLatin1Char('\'');
}

// Dates and times are kept as text, and the "C" collation compares text by its bytes, whatever
// locale the server's database has. A Text field without a positive size gets no length limit.
QString pgType(const FieldDef &f)
{
    switch (f.type) {
    case FieldType::Text:
        return f.size > 0 ? QStringLiteral("varchar(%1) COLLATE \"C\"").arg(f.size)
                          : QStringLiteral("text COLLATE \"C\"");
    case FieldType::Memo:
    case FieldType::DateTime:
    case FieldType::Date:
    case FieldType::Time:
        return QStringLiteral("text COLLATE \"C\"");
    case FieldType::Integer:
        return QStringLiteral("integer");
    case FieldType::Small:
    case FieldType::Boolean:
        return QStringLiteral("smallint");
    case FieldType::Money:
    case FieldType::Float:
        return QStringLiteral("double precision");
    case FieldType::AutoInc:
        // Looked up by its value as often as the row id itself ("where Id = :id"): indexed, as the
        // row id is. The index has no description, so it is not one of the table's own indexes.
        return QStringLiteral("bigint GENERATED ALWAYS AS (rowid) STORED UNIQUE");
    }
    return QStringLiteral("text");
}

// A null field, one the definition does not know, counts as not text, so indexElement then names
// the column itself.
bool isText(const FieldDef *f)
{
    return f && (f->type == FieldType::Text || f->type == FieldType::Memo);
}

// One element of an index: the field (its key in the RU order when the index is case-insensitive),
// with the engine's place for blanks.
QString indexElement(const TableDef &def, const QString &field, bool ru, bool descending)
{
    const FieldDef *f = def.field(field);
    QString e =
        ru && isText(f) ? QStringLiteral("(ru_key(%1)) COLLATE \"C\"").arg(quoteId(field)) : quoteId(field);
    // Blanks sort below every value in both directions: first when ascending, last when
    // descending. PostgreSQL's own default is the opposite (nulls last ascending, first
    // descending), so the place has to be spelled out.
    return e + (descending ? QStringLiteral(" DESC NULLS LAST") : QStringLiteral(" NULLS FIRST"));
}

} // namespace

// Gives two statements for each index, CREATE and then COMMENT, which must run in that order on a
// table that already exists under def.name. The comment is the form pgTableDef splits again, so a
// change to one must be made in the other.
QStringList pgIndexStatements(const TableDef &def)
{
    QStringList out;
    auto make = [&](const QString &name, const QStringList &fields, bool unique, bool desc, bool ru) {
        QStringList elems;
        for (const QString &f : fields)
            elems << indexElement(def, f, ru, desc);
        // Index names share one namespace within a schema, so the table's name goes in front: two
        // tables can then both have an index called byName.
        const QString physical = quoteId(def.name + QLatin1Char('_') + name);
        out << QStringLiteral("CREATE %1INDEX %2 ON %3 (%4)")
                   .arg(unique ? QStringLiteral("UNIQUE ") : QString(), physical, quoteId(def.name),
                        elems.join(QStringLiteral(", ")));
        out << QStringLiteral("COMMENT ON INDEX %1 IS %2")
                   .arg(physical, literal(QStringLiteral("%1|unique=%2|desc=%3|ru=%4|%5")
                                              .arg(name)
                                              .arg(unique ? 1 : 0)
                                              .arg(desc ? 1 : 0)
                                              .arg(ru ? 1 : 0)
                                              .arg(fields.join(QLatin1Char(',')))));
    };
    // The primary key is an ordinary unique index under the reserved name "primary". For a key on
    // Code its comment reads "primary|unique=1|desc=0|ru=0|Code", and pgTableDef knows the key by
    // that name and the unique flag.
    if (!def.primaryKey.isEmpty())
        make(QStringLiteral("primary"), def.primaryKey, true, false, false);
    for (const IndexDef &ix : def.indexes)
        make(ix.name, ix.fields, ix.unique, ix.descending, ix.caseInsensitive);
    return out;
}

std::shared_ptr<Database> Database::openPostgres(const QString &connection, const QString &schema,
                                                 bool create, bool readOnly)
{
    std::shared_ptr<Database> d(new Database());
    d->conn_ = std::make_unique<PgConnection>(connection, schema, create, readOnly);
    d->pg_ = true;
    d->readOnly_ = readOnly;
    // There is no file, so the path is a label such as "postgres:main", built from the schema the
    // connection reports; notOnPostgres shows it in its message.
    d->path_ = QStringLiteral("postgres:") + static_cast<PgConnection &>(*d->conn_).schema();
    return d;
}

// Throws on every call, for operations that have no counterpart on this backend; `what` names the
// operation in the message.
void Database::notOnPostgres(const char *what) const
{
    throw DbError(
        ErrorCategory::General,
        QStringLiteral("%1 is not available for %2 (PostgreSQL)").arg(QString::fromLatin1(what), path_));
}

// Lists tables by the name kept in their comment, not by the folded one in the catalogue. Only the
// connection's current schema is read, both ordinary ('r') and partitioned ('p') tables.
QStringList Database::pgTableNames() const
{
    QStringList out;
    StatementPtr st = conn_->prepare(QStringLiteral(
        "SELECT c.relname, obj_description(c.oid, 'pg_class') FROM pg_class c JOIN pg_namespace n "
        "ON n.oid = c.relnamespace WHERE n.nspname = current_schema() AND c.relkind IN ('r', 'p')"));
    while (st->step()) {
        const QString physical = st->column(0).toString();
        const QString given = st->column(1).toString();
        // A table without a comment reads as an empty name and is left out, as are the engine's
        // own tables, including the temporary one of a rebuild.
        if (physical.startsWith(QLatin1String("_engine")) || given.isEmpty())
            continue;
        out << given;
    }
    // The query sets no order; sorting here makes the result the same whatever order the catalogue
    // returns.
    std::sort(out.begin(), out.end());
    return out;
}

// Rebuilds the definition from the comments alone; the columns' actual SQL types are not looked
// at. to_regclass gives null for a table that does not exist, so both queries then return no rows
// and the result has a name but no fields or indexes.
TableDef Database::pgTableDef(const QString &stored) const
{
    TableDef def;
    def.name = stored;
    const QString physical = foldName(stored);
    {
        StatementPtr st = conn_->prepare(QStringLiteral(
            "SELECT col_description(a.attrelid, a.attnum) FROM pg_attribute a WHERE a.attrelid = "
            "to_regclass(quote_ident(:t)) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum"));
        st->bindAll({{QStringLiteral("t"), physical}});
        while (st->step()) {
            const QString comment = st->column(0).toString();
            if (comment.isEmpty())
                continue; // the row id
            // Only the first bar separates: "CHAR(6)|Name" gives the declaration CHAR(6) and the
            // name Name, and any later bar stays part of the name.
            const QString decl = comment.section(QLatin1Char('|'), 0, 0);
            def.fields.push_back(fieldFromDeclaration(comment.section(QLatin1Char('|'), 1), decl));
        }
    }
    // Index fields take the spelling of the column's own definition; a name that matches no field
    // is kept as written.
    auto given = [&](const QString &field) {
        const FieldDef *f = def.field(field);
        return f ? f->name : field;
    };
    StatementPtr list = conn_->prepare(
        QStringLiteral("SELECT obj_description(x.indexrelid, 'pg_class') FROM pg_index x WHERE x.indrelid = "
                       "to_regclass(quote_ident(:t)) ORDER BY x.indexrelid"));
    list->bindAll({{QStringLiteral("t"), physical}});
    while (list->step()) {
        // An index without a comment splits into one empty part and fails the test for five. The
        // five parts are name, unique, desc, ru and fields, so a bar inside an index name or field
        // name would make the index go unread.
        const QStringList parts = list->column(0).toString().split(QLatin1Char('|'));
        if (parts.size() != 5 || parts.at(0).startsWith(QLatin1String("_engine"), Qt::CaseInsensitive))
            continue; // the row id's own index, or a program's own
        IndexDef ix;
        ix.name = parts.at(0);
        ix.unique = parts.at(1) == QLatin1String("unique=1");
        ix.descending = parts.at(2) == QLatin1String("desc=1");
        ix.caseInsensitive = parts.at(3) == QLatin1String("ru=1");
        for (const QString &f : parts.at(4).split(QLatin1Char(','), Qt::SkipEmptyParts))
            ix.fields << given(f);
        // The name alone is not enough: an index called "primary" that is not unique is listed
        // with the other indexes.
        if (ix.name.compare(QLatin1String("primary"), Qt::CaseInsensitive) == 0 && ix.unique)
            def.primaryKey = ix.fields;
        else
            def.indexes.push_back(ix);
    }
    return def;
}

// The physical name is passed apart from the definition so that pgRebuildTable can build the new
// columns under a temporary name. No comments or indexes are made here; pgDescribe adds them once
// the table has its final name.
void Database::pgCreateColumns(const TableDef &def, const QString &physical)
{
    // BY DEFAULT lets an insert supply its own rowid, which the initial rows and the copy in a
    // rebuild both do; ALWAYS would refuse such an insert.
    QStringList cols{QStringLiteral("rowid bigint GENERATED BY DEFAULT AS IDENTITY UNIQUE")};
    for (const FieldDef &f : def.fields)
        cols << quoteId(f.name) + QLatin1Char(' ') + pgType(f);
    conn_->exec(
        QStringLiteral("CREATE TABLE %1 (%2)").arg(quoteId(physical), cols.join(QStringLiteral(", "))), {},
        false);
}

// Makes a bare table visible to the engine: until its comment is set pgTableNames skips it, and a
// column without one is skipped by pgTableDef. It must run after the table carries def.name.
void Database::pgDescribe(const TableDef &def)
{
    conn_->exec(QStringLiteral("COMMENT ON TABLE %1 IS %2").arg(quoteId(def.name), literal(def.name)), {},
                false);
    for (const FieldDef &f : def.fields)
        conn_->exec(QStringLiteral("COMMENT ON COLUMN %1.%2 IS %3")
                        .arg(quoteId(def.name), quoteId(f.name),
                             literal(declaredType(f) + QLatin1Char('|') + f.name)),
                    {}, false);
    for (const QString &sql : pgIndexStatements(def))
        conn_->exec(sql, {}, false);
}

void Database::pgCreateTable(const TableDef &def, bool withInitialRows)
{
    // PostgreSQL runs structure changes inside transactions, so a failure at any step leaves
    // neither a table without its comments nor a half-filled one.
    Transaction tx(*this);
    pgCreateColumns(def, def.name);
    pgDescribe(def);
    if (def.passwordProtected) {
        ensureEngineTables();
        // Deleting first, without regard to case, leaves a single entry for the table even if one
        // remained from an earlier table of that name.
        conn_->exec(QStringLiteral("DELETE FROM _engine_protected WHERE lower(name) = lower(:n)"),
                    {{QStringLiteral("n"), def.name}});
        conn_->exec(QStringLiteral("INSERT INTO _engine_protected(name) VALUES (:n)"),
                    {{QStringLiteral("n"), def.name}});
    }
    if (withInitialRows && !def.initialRows.empty()) {
        QStringList names, marks;
        for (const FieldDef &f : def.fields) {
            // A generated column cannot be written to, so the value of an auto-increment field
            // goes into rowid, from which the column is computed.
            names << (f.type == FieldType::AutoInc ? QStringLiteral("rowid") : quoteId(f.name));
            marks << QStringLiteral("?");
        }
        StatementPtr ins = conn_->prepare(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(quoteId(def.name), names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
            false);
        qint64 top = 0;
        for (const auto &row : def.initialRows) {
            for (size_t i = 0; i < def.fields.size(); ++i) {
                // A row shorter than the field list is filled up with nulls.
                const QVariant v = i < row.size() ? toStorage(def.fields[i], row[i]) : QVariant();
                if (def.fields[i].type == FieldType::AutoInc && !v.isNull())
                    top = std::max(top, v.toLongLong());
                ins->bind(int(i) + 1, v);
            }
            ins->step();
            ins->reset();
        }
        // Row ids given explicitly do not move the identity's sequence. With initial ids 3 and 7,
        // top is 7 and the sequence is raised to it, or later inserts would collide with these
        // rows. Without an auto-increment field top stays 0 and nothing is done.
        pgRaiseRowIds(def.name, top);
    }
    tx.commit();
}

void Database::pgRaiseRowIds(const QString &stored, qint64 upTo)
{
    // Zero means that no id was used; an identity sequence starts at 1, so there is nothing to
    // raise.
    if (upTo <= 0)
        return;
    conn_->exec(QStringLiteral("SELECT _engine_raise_rowid(:t, :v)"),
                {{QStringLiteral("t"), foldName(stored)}, {QStringLiteral("v"), upTo}});
}

// Builds the new structure beside the old table, copies the rows with their row ids, then drops
// the old table and gives the new one its name. sourceExpr maps a new field's lower-case name to
// the SQL expression, over the old table, that fills it.
void Database::pgRebuildTable(const TableDef &oldDef, const TableDef &newDef,
                              const QMap<QString, QString> &sourceExpr)
{
    const QString temp = QStringLiteral("_engine_rebuild");
    conn_->clearStatements();
    Transaction tx(*this);
    // The sequence's position is read now because it disappears with the old table. It can be
    // above the highest row id when the last rows were deleted.
    StatementPtr given = conn_->prepare(
        QStringLiteral("SELECT s.last_value FROM pg_sequences s WHERE format('%I.%I', s.schemaname, "
                       "s.sequencename) = pg_get_serial_sequence(quote_ident(:t), 'rowid')"),
        false);
    given->bindAll({{QStringLiteral("t"), foldName(oldDef.name)}});
    const qint64 seq = given->step() ? given->columnInt64(0) : 0;
    given.reset();
    conn_->exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(quoteId(temp)), {}, false);
    pgCreateColumns(newDef, temp);
    QStringList dst{QStringLiteral("rowid")}, src{QStringLiteral("rowid")};
    for (const FieldDef &f : newDef.fields) {
        const QString key = f.name.toLower();
        // Auto-increment fields are left out because they follow from the copied rowid. A field
        // without a source expression is left out too and is null in every copied row.
        if (f.type != FieldType::AutoInc && sourceExpr.contains(key)) {
            dst << quoteId(f.name);
            src << sourceExpr.value(key);
        }
    }
    conn_->exec(QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %4")
                    .arg(quoteId(temp), dst.join(QStringLiteral(", ")), src.join(QStringLiteral(", ")),
                         quoteId(oldDef.name)),
                {}, false);
    // The old table has to go before the rename, since both definitions may have the same name,
    // and before pgDescribe, since its indexes hold names the new ones may need.
    conn_->exec(QStringLiteral("DROP TABLE %1").arg(quoteId(oldDef.name)), {}, false);
    conn_->exec(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(quoteId(temp), quoteId(newDef.name)), {},
                false);
    // Renaming a table leaves its identity sequence under the old name. If that stayed, the next
    // rebuild's sequence would get another name, and this statement would then rename the wrong
    // one.
    conn_->exec(QStringLiteral("ALTER SEQUENCE %1 RENAME TO %2")
                    .arg(quoteId(temp + QStringLiteral("_rowid_seq")),
                         quoteId(newDef.name + QStringLiteral("_rowid_seq"))),
                {}, false);
    pgDescribe(newDef);
    StatementPtr top =
        conn_->prepare(QStringLiteral("SELECT max(rowid) FROM %1").arg(quoteId(newDef.name)), false);
    const qint64 highest = top->step() ? top->columnInt64(0) : 0;
    top.reset();
    // The new sequence has not moved, as the copy supplied every rowid. Taking the larger value
    // keeps deleted ids from being given out again: with the old sequence at 12 and the highest
    // row at 9, it is raised to 12.
    pgRaiseRowIds(newDef.name, std::max(seq, highest));
    tx.commit();
}

// Writes the schema into a stand-alone SQLite file, built as ".part" and put in place only when
// complete. The transaction is new, or new and joined to another's snapshot by snapshotId, or,
// with `begun`, already opened by the caller. Whichever it is, this method ends it, on success and
// on failure.
void Database::pgSnapshotTo(const QString &path, const QString &snapshotId, bool begun)
{
    const QString target = QFileInfo(path).absoluteFilePath();
    const QString part = target + QStringLiteral(".part");
    // Leftovers of an interrupted run go first, with SQLite's side files: an old journal or log
    // beside a new database could be applied to it.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(part + QLatin1String(suffix));
    // One moment of every table: a repeatable-read transaction that changes nothing.
    if (!begun) {
        conn_->exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"), {}, false);
        conn_->setEngineTransaction(true);
    }
    try {
        if (!snapshotId.isEmpty()) {
            // The id is put into the statement's text because SET TRANSACTION takes no parameters,
            // so only hexadecimal digits and hyphens, 1 to 64 of them, are let through.
            static const QRegularExpression id(QStringLiteral("^[0-9A-Fa-f-]{1,64}$"));
            if (!id.match(snapshotId).hasMatch())
                throw DbError(ErrorCategory::General,
                              QStringLiteral("Not a snapshot id: %1").arg(snapshotId));
            // First in the transaction and outside the savepoint each engine statement runs in.
            if (!conn_->execQuietly(QStringLiteral("SET TRANSACTION SNAPSHOT '%1'").arg(snapshotId)))
                throw DbError(ErrorCategory::General,
                              QStringLiteral("The snapshot %1 could not be taken over").arg(snapshotId));
        }
        std::shared_ptr<Database> out(new Database());
        out->openFile_(part, true, false);
        Transaction tx(*out);
        for (const QString &name : tableNames()) {
            TableDef def = tableDef(name);
            def.initialRows.clear();
            out->createTable(def, false);
            copyRowsBetween(*this, name, *out, def);
        }
        if (hasEngineTable("_engine_meta")) {
            out->ensureEngineTables();
            StatementPtr sel = conn_->prepare(QStringLiteral("SELECT key, value FROM _engine_meta"), false);
            // The new file's engine tables may already hold some of these keys; replacing lets the
            // value from the server win.
            while (sel->step())
                out->exec(QStringLiteral("INSERT OR REPLACE INTO _engine_meta(key, value) VALUES (:k, :v)"),
                          {{QStringLiteral("k"), sel->column(0)}, {QStringLiteral("v"), sel->column(1)}});
        }
        tx.commit();
        out.reset(); // the last connection checkpoints: the file alone holds every row
    } catch (...) {
        // The partial file is removed and the error passed on; an existing file at the target has
        // not been touched by then.
        conn_->setEngineTransaction(false);
        conn_->execQuietly(QStringLiteral("ROLLBACK"));
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(part + QLatin1String(suffix));
        throw;
    }
    // The transaction only read, so rolling it back loses nothing.
    conn_->setEngineTransaction(false);
    conn_->execQuietly(QStringLiteral("ROLLBACK"));
    placeSnapshotFile(part, target);
}

// Writes one file for each database, all showing the same moment when every target is on
// PostgreSQL. Otherwise, or with a single target, each takes its own snapshot in turn.
void Database::snapshotTogether(const std::vector<std::pair<Database *, QString>> &targets)
{
    // Every target is checked before any work starts, so a refusal leaves no files written.
    for (const auto &[d, path] : targets)
        if (d->inTransaction())
            throw DbError(ErrorCategory::General,
                          QStringLiteral("A snapshot cannot be taken inside a transaction"));
    // An empty list counts as not PostgreSQL and ends in the loop below, which then does nothing.
    bool allPg = !targets.empty();
    for (const auto &t : targets)
        allPg = allPg && t.first->pg_;
    if (!allPg || targets.size() == 1) {
        for (const auto &[d, path] : targets)
            d->snapshotTo(path);
        return;
    }
    // The first connection opens the moment and exports it; the others take it over while it is
    // open, then the first writes its own file inside it.
    Database &first = *targets.front().first;
    first.conn_->exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"), {}, false);
    first.conn_->setEngineTransaction(true);
    QString id;
    try {
        // A snapshot is exported outside a savepoint only: kept in a setting of the transaction,
        // then read back as any value.
        if (!first.conn_->execQuietly(
                QStringLiteral("SELECT set_config('station.snapshot', pg_export_snapshot(), true)")))
            throw DbError(ErrorCategory::General, QStringLiteral("The snapshot was not exported"));
        StatementPtr st =
            first.conn_->prepare(QStringLiteral("SELECT current_setting('station.snapshot')"), false);
        if (st->step())
            id = st->column(0).toString();
        st.reset();
        if (id.isEmpty())
            throw DbError(ErrorCategory::General, QStringLiteral("The snapshot was not exported"));
        // An exported snapshot can be taken over only while the exporting transaction is open, so
        // the first target is left for last.
        for (size_t i = 1; i < targets.size(); ++i)
            targets[i].first->pgSnapshotTo(targets[i].second, id);
    } catch (...) {
        first.conn_->setEngineTransaction(false);
        first.conn_->execQuietly(QStringLiteral("ROLLBACK"));
        throw;
    }
    // Outside the try block because pgSnapshotTo ends the transaction itself, even when it throws.
    first.pgSnapshotTo(targets.front().second, QString(), true);
}

} // namespace db
