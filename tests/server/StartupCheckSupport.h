#pragma once
// The start-up check's station: rows in the tables that matter and a fingerprint of the rows, so
// that "rows unchanged" means something.
#include "ServerFixture.h"

#include "platform/db/Query.h"

#include <QCryptographicHash>

namespace startupcheck
{

using testsupport::ServerEnv;

// A fingerprint of every row of every table of a database but the ones named.
inline QByteArray fingerprint(db::Database &database, const QStringList &except)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QString &table : database.tableNames()) {
        if (except.contains(table, Qt::CaseInsensitive))
            continue;
        db::Query q(database.shared_from_this(),
                    QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(table));
        q.open();
        h.addData(table.toUtf8());
        for (q.first(); !q.eof(); q.next())
            for (int c = 0; c < q.fieldNames().size(); ++c)
                h.addData(q.value(c).toString().toUtf8() + '|');
    }
    return h.result();
}

// Rows in the tables that matter, so that "rows unchanged" means something.
inline void addRows(ServerEnv &env)
{
    auto vesk = env.station.vesk();
    vesk->exec(QStringLiteral("INSERT INTO ObjList (Name) VALUES ('Склад')"));
    for (int i = 0; i < 20; ++i)
        vesk->exec(QStringLiteral("INSERT INTO Events (Account, Event) VALUES (:PA, '130')"),
                   {{QStringLiteral("PA"), QString::number(1000 + i)}});
    vesk->exec(QStringLiteral("INSERT INTO Groups (Name, Account) VALUES ('Группа', '1234')"));
}

} // namespace startupcheck
