/*
 * Decides whether a port row may be written and words the refusal. The data set hook reads the
 * five fields, turns those equal to the stored row into nulls and hands them to the row check,
 * which skips nulls. That check tests the port number first, then the four list values, and
 * returns the first fault it finds. It only reads the database; the hook alone stops the post.
 */
#include "common/ComDbCheck.h"

#include "platform/db/Query.h"

namespace station
{

namespace
{

// Table and field names cannot be bound as parameters, so they go into the SQL text and must come
// from fixed names in the code. A value that is not a number would be looked up as 0, so isWhole()
// has to be asked first.
bool listed(db::Database &localNet, const char *table, const char *field, const QVariant &value)
{
    const QString sql = QStringLiteral("select count(*) from \"%1\" where \"%2\" = :PValue")
                            .arg(QString::fromLatin1(table), QString::fromLatin1(field));
    return localNet.scalar(sql, {{QStringLiteral("PValue"), value.toLongLong()}}).toInt() > 0;
}

// Goes through the text because a direct conversion of the variant would round 9600.5 to a whole
// number. Empty text that is not null fails too.
bool isWhole(const QVariant &v)
{
    bool ok = false;
    v.toString().toLongLong(&ok);
    return ok;
}

} // namespace

QString comDbRowFault(db::Database &localNet, qint64 ownRowId, const ComDbRow &row)
{
    if (!row.comNumber.isNull()) {
        bool ok = false;
        const int com = row.comNumber.toString().toInt(&ok);
        if (!ok || com < 1 || com > MaxComNumber)
            return QStringLiteral("Номер COM-порта должен быть от 1 до %1").arg(MaxComNumber);
        const QString other =
            localNet
                .scalar(
                    QStringLiteral(
                        "select \"NetName\" from \"ComDB\" where \"ComNumber\" = :PCom and rowid <> :PRow"),
                    {{QStringLiteral("PCom"), com}, {QStringLiteral("PRow"), ownRowId}})
                .toString();
        // The count decides, not the name read above: a row with a blank NetName still occupies
        // its port.
        const bool taken =
            localNet
                .scalar(QStringLiteral(
                            "select count(*) from \"ComDB\" where \"ComNumber\" = :PCom and rowid <> :PRow"),
                        {{QStringLiteral("PCom"), com}, {QStringLiteral("PRow"), ownRowId}})
                .toInt() > 0;
        if (taken)
            return QStringLiteral("COM%1 уже назначен устройству %2").arg(com).arg(other);
    }
    const struct {
        const QVariant *value;
        const char *table, *field, *what;
    } lists[] = {
        {&row.baud, "Baud", "Baud", "Скорость"},
        {&row.dataBits, "DataBits", "DataBits", "Число бит данных"},
        {&row.stopBits, "StopBits", "StopBits", "Число стоп-бит"},
        {&row.parity, "Parity", "CodParity", "Четность"},
    };
    for (const auto &l : lists) {
        if (l.value->isNull())
            continue;
        // The order matters: listed() runs only for a value that isWhole() accepted.
        if (!isWhole(*l.value) || !listed(localNet, l.table, l.field, *l.value))
            return QStringLiteral("%1 %2 не из списка допустимых значений")
                .arg(QString::fromUtf8(l.what), l.value->toString());
    }
    return QString();
}

void checkComDbRow(db::Table &table)
{
    // The order must match the columns of the select below and the members of ComDbRow, since all
    // three are matched by position.
    const char *const fields[] = {"ComNumber", "Baud", "DataBits", "StopBits", "Parity"};
    QVariant values[5];
    const bool editing = table.state() == db::State::Edit;
    const qint64 own = editing ? table.rowId() : 0;
    QVariantList stored;
    if (editing && own != 0) {
        db::Query q(
            table.database(),
            QStringLiteral("select \"ComNumber\", \"Baud\", \"DataBits\", \"StopBits\", \"Parity\" from "
                           "\"ComDB\" where rowid = :PRow"));
        q.setParam(QStringLiteral("PRow"), own);
        q.open();
        // If the stored row is gone, the list stays empty and every field is checked, as for a new
        // row.
        if (!q.eof()) {
            for (int i = 0; i < 5; ++i)
                stored << q.value(i);
        }
    }
    for (int i = 0; i < 5; ++i) {
        const QVariant v = table.value(QString::fromLatin1(fields[i]));
        // Compared as text, so a number 9600 equals the text "9600", and null equals empty text.
        // If a stored port is 70 and only the baud rate is edited, the port becomes null here and
        // is not refused.
        const bool unchanged = !stored.isEmpty() && stored.at(i).toString() == v.toString();
        values[i] = unchanged ? QVariant() : v;
    }
    const QString fault =
        comDbRowFault(*table.database(), own, {values[0], values[1], values[2], values[3], values[4]});
    if (!fault.isEmpty())
        db::Table::abort(fault);
}

} // namespace station
