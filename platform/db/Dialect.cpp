#include "platform/db/Dialect.h"
#include "platform/db/Query.h"

#include <sqlite3.h>

namespace db
{

namespace
{

QString quoted(QString id)
{
    return QLatin1Char('"') + id.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Attaches a file under `name` for the life of the scope; detaches on every path.
class Attached
{
public:
    Attached(Database &database, const QString &file, const QString &name) : database_(database), name_(name)
    {
        database_.attach(file, name_);
    }
    ~Attached()
    {
        if (!done_) {
            try {
                database_.detach(name_);
            } catch (...) {
                // Left attached on a connection that failed: the next attach under the name fails
                // the same way and reports it.
            }
        }
    }
    void detach()
    {
        database_.detach(name_);
        done_ = true;
    }
    Attached(const Attached &) = delete;
    Attached &operator=(const Attached &) = delete;

private:
    Database &database_;
    QString name_;
    bool done_ = false;
};

} // namespace

QString ruOrder(const Database &database, const QString &expression)
{
    Q_UNUSED(database) // PostgreSQL: expression (folded), then expression.
    return expression + QStringLiteral(" COLLATE RU");
}

QString integrityProblem(Database &database)
{
    // PostgreSQL: `select 1` on the connection; the empty text.
    const QString result = database.scalar(QStringLiteral("PRAGMA integrity_check(1)")).toString();
    return result == QLatin1String("ok") ? QString() : result;
}

void setReadOnlySession(Database &database)
{
    // PostgreSQL: SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY.
    database.exec(QStringLiteral("PRAGMA query_only = ON"));
}

void useRollbackJournal(Database &database)
{
    // PostgreSQL: nothing.
    database.exec(QStringLiteral("PRAGMA journal_mode=DELETE"));
}

qint64 lastInsertedRowId(Database &database)
{
    // PostgreSQL: select lastval().
    return database.scalar(QStringLiteral("select last_insert_rowid()")).toLongLong();
}

int copyRowsToFile(Database &database, const QString &table, const QString &file, qint64 lastRowId)
{
    // PostgreSQL: the rows are read through the connection in row id order and inserted into the
    // file's table (opened with Database::openFile) in one transaction there.
    const TableDef def = database.tableDef(table);
    QStringList columns{QStringLiteral("rowid")};
    for (const FieldDef &f : def.fields)
        if (f.type != FieldType::AutoInc) // the row id itself
            columns << quoted(f.name);
    const QString list = columns.join(QStringLiteral(", "));
    Attached arch(database, file, QStringLiteral("arch"));
    database.exec(QStringLiteral("insert into arch.%1 (%2) select %2 from main.%1 where rowid <= :PLast")
                      .arg(quoted(def.name), list),
                  {{QStringLiteral("PLast"), lastRowId}});
    const int held =
        database.scalar(QStringLiteral("select count(*) from arch.%1").arg(quoted(def.name))).toInt();
    arch.detach();
    return held;
}

RowsInFile compareRowsWithFile(Database &database, const QString &table, const QString &file,
                               qint64 lastRowId)
{
    // PostgreSQL: the table's rows up to lastRowId and the file's rows are read in row id order and
    // compared field by field (blank equal to blank).
    const TableDef def = database.tableDef(table);
    const QString name = quoted(def.name);
    Attached cut(database, file, QStringLiteral("cut"));
    QStringList same;
    for (const FieldDef &fd : def.fields)
        same << QStringLiteral("j.%1 is a.%1").arg(quoted(fd.name));
    const QVariantMap last{{QStringLiteral("PLast"), lastRowId}};
    RowsInFile r;
    r.held = database.scalar(QStringLiteral("select count(*) from cut.%1").arg(name)).toInt();
    r.inTable =
        database.scalar(QStringLiteral("select count(*) from main.%1 where rowid <= :PLast").arg(name), last)
            .toInt();
    if (r.inTable > 0)
        r.matching = database
                         .scalar(QStringLiteral("select count(*) from main.%1 j join cut.%1 a "
                                                "on a.rowid = j.rowid and %2 where j.rowid <= :PLast")
                                     .arg(name, same.join(QStringLiteral(" and "))),
                                 last)
                         .toInt();
    cut.detach();
    return r;
}

QStringList salvageTables(Database &out, const QString &damagedFile, const QStringList &skip)
{
    // PostgreSQL: not used (see the header).
    auto skipped = [&](const QString &table) { return skip.contains(table, Qt::CaseInsensitive); };
    auto handle = out.shared_from_this();
    QStringList copied;
    Attached old(out, damagedFile, QStringLiteral("old"));
    {
        Query master(handle,
                     QStringLiteral("SELECT type, name, tbl_name, sql FROM old.sqlite_master WHERE sql IS "
                                    "NOT NULL AND name NOT LIKE 'sqlite!_%' ESCAPE '!' ORDER BY CASE "
                                    "type WHEN 'table' THEN 0 ELSE 1 END, rowid"));
        master.open();
        Transaction tx(out);
        for (master.first(); !master.eof(); master.next()) {
            const QString type = master.text(QStringLiteral("type"));
            const QString table = master.text(QStringLiteral("tbl_name"));
            if (skipped(table))
                continue;
            out.exec(master.text(QStringLiteral("sql")));
            if (type != QLatin1String("table"))
                continue;
            Query cols(handle, QStringLiteral("SELECT name, type, pk FROM pragma_table_info(:PT, 'old')"));
            cols.setParam(QStringLiteral("PT"), table);
            cols.open();
            QStringList names;
            bool rowidAlias = false;
            for (cols.first(); !cols.eof(); cols.next()) {
                names << quoted(cols.text(QStringLiteral("name")));
                rowidAlias =
                    rowidAlias || (cols.integer(QStringLiteral("pk")) == 1 &&
                                   cols.text(QStringLiteral("type"))
                                           .trimmed()
                                           .compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0);
            }
            const QString list =
                (rowidAlias ? QString() : QStringLiteral("rowid, ")) + names.join(QStringLiteral(", "));
            out.exec(
                QStringLiteral("INSERT INTO main.%1 (%2) SELECT %2 FROM old.%1").arg(quoted(table), list));
            copied << table;
        }
        if (out.scalar(
                   QStringLiteral("SELECT count(*) FROM old.sqlite_master WHERE name = 'sqlite_sequence'"))
                    .toInt() > 0 &&
            out.scalar(
                   QStringLiteral("SELECT count(*) FROM main.sqlite_master WHERE name = 'sqlite_sequence'"))
                    .toInt() > 0) {
            out.exec(QStringLiteral("DELETE FROM main.sqlite_sequence"));
            Query seq(handle, QStringLiteral("SELECT name, seq FROM old.sqlite_sequence"));
            seq.open();
            for (seq.first(); !seq.eof(); seq.next())
                if (copied.contains(seq.text(QStringLiteral("name")), Qt::CaseInsensitive))
                    out.exec(QStringLiteral("INSERT INTO main.sqlite_sequence (name, seq) VALUES (:PN, :PS)"),
                             {{QStringLiteral("PN"), seq.value(QStringLiteral("name"))},
                              {QStringLiteral("PS"), seq.value(QStringLiteral("seq"))}});
        }
        tx.commit();
    }
    old.detach();
    return copied;
}

} // namespace db

namespace db
{

bool rowRefused(const Database &database, const DbError &error)
{
    if (database.isPostgres()) {
        // The connection layer gives the five characters of the SQLSTATE as a base-36 number: its
        // class is the first two.
        const int code = error.nativeCode();
        if (code <= 0 || error.category() == ErrorCategory::Io)
            return false;
        const int cls = code / (36 * 36 * 36);
        return cls == 2 * 36 + 2 || cls == 2 * 36 + 3;
    }
    const int basic = error.nativeCode() & 0xff;
    return basic == SQLITE_CONSTRAINT || basic == SQLITE_MISMATCH || basic == SQLITE_TOOBIG;
}

} // namespace db
