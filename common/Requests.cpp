/*
 * Converts a request between its struct and its QueryList row, and appends or reads such rows.
 * append() goes through toRow() and read() through fromRow(), so both directions share the field
 * names and the complemented type. Absent values are stored as NULL and come back as zero or an
 * invalid date.
 */
#include "common/Requests.h"

namespace requests
{

QList<int> typesClosedBy(int kind)
{
    if (kind != schema::typebit::Trouble)
        return {kind};
    return {schema::typebit::Trouble, schema::typebit::MainsFault, schema::typebit::BatteryFault,
            schema::typebit::MainsRestored, schema::typebit::BatteryRestored};
}

QVariantMap toRow(const Request &r)
{
    QVariantMap row{
        {QStringLiteral("ObjRef"), r.objRef},   {QStringLiteral("TypeEvent"), encodeKind(r.kind)},
        {QStringLiteral("Account"), r.account}, {QStringLiteral("Report"), r.report},
        {QStringLiteral("Users"), r.users},     {QStringLiteral("UserEnd"), r.userEnd},
        {QStringLiteral("WS"), r.ws},           {QStringLiteral("WSA"), r.wsa},
    };
    // Zero means no reference and is stored as NULL, which toInt() in fromRow() turns into 0
    // again.
    row.insert(QStringLiteral("QueryRef"), r.queryRef != 0 ? QVariant(r.queryRef) : QVariant());
    row.insert(QStringLiteral("OCP"),
               r.action == LogOnly || r.action == LogAndClose ? QVariant(r.action) : QVariant());
    row.insert(QStringLiteral("DateOper"), r.dateOper.isValid() ? QVariant(r.dateOper) : QVariant());
    row.insert(QStringLiteral("DateUserEnd"), r.dateUserEnd.isValid() ? QVariant(r.dateUserEnd) : QVariant());
    return row;
}

Request fromRow(const QVariantMap &row)
{
    Request r;
    r.queryId = row.value(QStringLiteral("QueryID")).toLongLong();
    r.objRef = row.value(QStringLiteral("ObjRef")).toInt();
    // A kind of 4 was stored as ~4 = -5, and ~(-5) gives 4 back.
    r.kind = kindOf(row.value(QStringLiteral("TypeEvent")).toInt());
    r.action = row.value(QStringLiteral("OCP")).toInt();
    r.account = row.value(QStringLiteral("Account")).toString();
    r.report = row.value(QStringLiteral("Report")).toString();
    r.users = row.value(QStringLiteral("Users")).toString();
    r.dateOper = row.value(QStringLiteral("DateOper")).toDateTime();
    r.userEnd = row.value(QStringLiteral("UserEnd")).toString();
    r.dateUserEnd = row.value(QStringLiteral("DateUserEnd")).toDateTime();
    r.ws = row.value(QStringLiteral("WS")).toString();
    r.wsa = row.value(QStringLiteral("WSA")).toString();
    r.queryRef = row.value(QStringLiteral("QueryRef")).toInt();
    return r;
}

qint64 append(db::Table &queryList, const Request &r)
{
    if (!queryList.isOpen())
        queryList.open();
    // Built before append(), so a failure here leaves the table out of insert state.
    const QVariantMap row = toRow(r);
    queryList.append();
    try {
        for (auto it = row.cbegin(); it != row.cend(); ++it)
            queryList.setValue(it.key(), it.value());
        queryList.post();
    } catch (...) {
        // Drops the unfinished row, then passes the same exception on to the caller.
        queryList.cancel();
        throw;
    }
    // Read after the successful post, when the row has its number.
    return queryList.lastAutoIncrement();
}

Request read(const db::Query &q)
{
    QVariantMap row;
    const QStringList names = q.fieldNames();
    for (int c = 0; c < names.size(); ++c)
        row.insert(names.at(c), q.value(c));
    return fromRow(row);
}

} // namespace requests
