#pragma once
// The restore's station: the mark row that tells which state of the database is live, the backup
// folder, and files written and read whole.
#include "ServerFixture.h"

#include <QFile>

namespace restoretest
{

using testsupport::ServerEnv;

const QString kAsk = QStringLiteral("Восстановить таблицы из резервной копии?");

// The one row of the object list that tells which state of the database is live.
inline void setMark(ServerEnv &env, const QString &mark)
{
    auto vesk = env.station.vesk();
    vesk->exec(QStringLiteral("DELETE FROM ObjList WHERE Adres = 'mark'"));
    vesk->exec(QStringLiteral("INSERT INTO ObjList (Name, Adres) VALUES (:PN, 'mark')"),
               {{QStringLiteral("PN"), mark}});
}

inline QString mark(ServerEnv &env)
{
    return env.station.vesk()
        ->scalar(QStringLiteral("SELECT Name FROM ObjList WHERE Adres = 'mark'"))
        .toString();
}

inline QString backupFolder(ServerEnv &env)
{
    return env.station.root() + QStringLiteral("/db_bckup");
}

inline void writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace restoretest
