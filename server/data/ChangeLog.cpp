/*
 * Reads register rows as value lists and writes their changes to LogoOf. The lists are positional:
 * entry i belongs to def.fields[i], in what StoredRows returns as well as in what RecordText and
 * LogRowChange take. LogRowChange compares values as text, has RecordText render the fields that
 * differ and passes both texts to AppendChangeLog. No transaction is opened here; everything runs
 * on the caller's database object.
 */
#include "server/data/ChangeLog.h"

#include "platform/db/Query.h"
#include "platform/db/Sql.h"
#include "platform/sys/Clock.h"
#include "server/data/Globals.h"

namespace halvorne
{

namespace
{

// This text is both what gets logged and what gets compared, so its losses count: null equals an
// empty string, and two times that differ only in milliseconds are equal. Line breaks become
// spaces to keep one field on one line; "a\r\nb" turns into "a", two spaces, "b".
QString valueText(const QVariant &v)
{
    if (v.isNull() || !v.isValid())
        return QString();
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return v.toString()
            .replace(QLatin1Char('\n'), QLatin1Char(' '))
            .replace(QLatin1Char('\r'), QLatin1Char(' '));
    }
}

// The order is that of def.fields, because StoredRows fetches the columns by the same index.
QString columnList(const db::TableDef &def)
{
    QStringList cols;
    for (const db::FieldDef &f : def.fields)
        cols << db::quoteId(f.name);
    return cols.join(QStringLiteral(", "));
}

QString actionText(ChangeCode code)
{
    switch (code) {
    case ChangeNew:
        return QStringLiteral("Добавлено");
    case ChangeEdit:
        return QStringLiteral("Изменено");
    case ChangeDelete:
        return QStringLiteral("Удалено");
    case ChangeRenumber:
        return QStringLiteral("Перенумеровано");
    }
    return QString();
}

} // namespace

QString RecordText(const db::TableDef &def, const QVariantList &values, const QStringList &fields)
{
    QStringList lines;
    // Stops at the shorter of the two, so a list with fewer values than the table has fields is
    // rendered as far as it goes.
    for (size_t i = 0; i < def.fields.size() && int(i) < values.size(); ++i) {
        const QString &name = def.fields[i].name;
        const QString text = valueText(values.at(int(i)));
        // Named fields are written even when blank, so a cleared value stays visible: "Phone=123"
        // before, "Phone=" after.
        if (fields.isEmpty() ? !text.isEmpty() : fields.contains(name, Qt::CaseInsensitive))
            lines << name + QLatin1Char('=') + text;
    }
    return lines.join(QStringLiteral("\r\n"));
}

// `where` becomes part of the statement's text, while the values in `params` are bound by name.
// The query takes shared ownership of `db`, which must therefore already be held by a shared
// pointer.
QList<QVariantList> StoredRows(db::Database &db, const db::TableDef &def, const QString &where,
                               const QVariantMap &params)
{
    db::Query q(
        db.shared_from_this(),
        QStringLiteral("select %1 from %2 where %3").arg(columnList(def), db::quoteId(def.name), where));
    for (auto it = params.begin(); it != params.end(); ++it)
        q.setParam(it.key(), it.value());
    q.open();
    QList<QVariantList> out;
    for (q.first(); !q.eof(); q.next()) {
        QVariantList row;
        // Each value is converted from its stored form to the field's type, which decides how
        // valueText later formats it.
        for (size_t i = 0; i < def.fields.size(); ++i)
            row << db::fromStorage(def.fields[i].type, q.value(int(i)));
        out << row;
    }
    return out;
}

// A missing row gives an empty list, which LogRowChange, when handed it as `before`, takes to mean
// a new record.
QVariantList StoredRow(db::Database &db, const db::TableDef &def, qint64 rowId)
{
    const auto rows =
        StoredRows(db, def, QStringLiteral("rowid = :PRowId"), {{QStringLiteral("PRowId"), rowId}});
    return rows.isEmpty() ? QVariantList() : rows.first();
}

void AppendChangeLog(db::Database &db, ChangeCode code, const QString &table, int id, const QString &account,
                     const QString &before, const QString &after)
{
    // The text is cut to 30 characters below: "Перенумеровано " uses 15 of them and leaves 15 for
    // the operator's name.
    const QString operation = actionText(code) + QLatin1Char(' ') + CurrentOperator;
    db.exec(QStringLiteral(
                "insert into \"LogoOf\" (\"DateStamp\", \"OperationCode\", \"Operation\", \"TableName\", "
                "\"RecordDef\", "
                "\"NewRecord\", \"Id\", \"Account\") values (:PStamp, :PCode, :POper, :PTable, :PBefore, "
                ":PAfter, :PId, :PAccount)"),
            {{QStringLiteral("PStamp"), sys::Clock::now()},
             {QStringLiteral("PCode"), int(code)},
             {QStringLiteral("POper"), operation.left(30)},
             {QStringLiteral("PTable"), table.left(30)},
             {QStringLiteral("PBefore"), before.isEmpty() ? QVariant() : QVariant(before)},
             {QStringLiteral("PAfter"), after.isEmpty() ? QVariant() : QVariant(after)},
             {QStringLiteral("PId"), id},
             {QStringLiteral("PAccount"), account.isEmpty() ? QVariant() : QVariant(account.left(4))}});
}

void LogRowChange(db::Database &db, const db::TableDef &def, const QVariantList &before,
                  const QVariantList &after, int id, const QString &account, const QVariantList &edited)
{
    if (before.isEmpty()) {
        AppendChangeLog(db, ChangeNew, def.name, id, account, QString(), RecordText(def, after));
        return;
    }
    QStringList changed;
    for (size_t i = 0; i < def.fields.size() && int(i) < before.size() && int(i) < after.size(); ++i) {
        const QString now = valueText(after.at(int(i)));
        // With `edited` 5, `before` 7 and `after` 5, another program wrote the 7 and the editor
        // changed nothing, so the field is skipped; with `after` 9 it is logged as 7 to 9. Fields
        // beyond the end of `edited` count as the editor's, so the default empty list lets every
        // difference through.
        const bool byEditor = edited.size() <= int(i) || valueText(edited.at(int(i))) != now;
        if (byEditor && valueText(before.at(int(i))) != now)
            changed << def.fields[i].name;
    }
    if (changed.isEmpty())
        return;
    AppendChangeLog(db, ChangeEdit, def.name, id, account, RecordText(def, before, changed),
                    RecordText(def, after, changed));
}

} // namespace halvorne
