#pragma once
// A registration journal filled to a size, and the rows an archive holds (the rotation tests, in
// this process and with the real server).
#include "platform/db/Database.h"

#include <QString>

namespace testsupport
{

// `rows` rows in Events: the first at `firstTime`, the rest a day later.
inline void fillEvents(db::Database &db, int rows, const QString &firstTime)
{
    db.exec(
        QStringLiteral("insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, LnType, ObjRef) "
                       "values (:PT, '01', '1', '1234', 'E130', 3, 1)"),
        {{QStringLiteral("PT"), firstTime}});
    db.exec(
        QStringLiteral("with recursive n(i) as (select 2 union all select i + 1 from n where i < :PRows) "
                       "insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, LnType, ObjRef) "
                       "select '2027-01-03 00:00:00.000', '01', '1', '1234', 'E' || i, 3, 1 from n"),
        {{QStringLiteral("PRows"), rows}});
}

// The rows of `table` in the archive file `path`.
inline int archiveRows(const QString &path, const QString &table)
{
    auto a = db::Database::openFileReadOnly(path);
    return a->scalar(QStringLiteral("select count(*) from \"%1\"").arg(a->resolveTable(table))).toInt();
}

} // namespace testsupport
