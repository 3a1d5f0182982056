#include "server/data/ErrorLog.h"

#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "server/data/EventDatabase.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"

#include <QtGlobal>
#include <cstdio>

namespace halvorne
{

namespace
{

std::function<void()> watcher;

// The event data module's connection, or (before the module exists) the event database's alias.
std::shared_ptr<db::Database> errorDatabase()
{
    if (auto database = EventDatabase())
        return database;
    if (!db::Session::instance().aliasPath(QStringLiteral("TraficDB")))
        return nullptr;
    return db::Database::openAlias(QStringLiteral("TraficDB"));
}

} // namespace

void ErrorLogWritten()
{
    if (!watcher)
        return;
    try {
        watcher();
    } catch (...) {
        // Only the grid's view of the log failed; the row itself is written.
    }
}

QString ErrorText(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("Неизвестная ошибка");
    try {
        std::rethrow_exception(error);
    } catch (const db::DbError &e) {
        return QStringLiteral("%1 %2 %3").arg(int(e.category())).arg(e.message()).arg(e.nativeCode());
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Неизвестная ошибка");
    }
}

QString CurrentErrorText()
{
    return ErrorText(std::current_exception());
}

// The size of a row's text (`Mes`). A database server refuses a longer text where SQLite keeps it
// whole, so a row written there is cut to it: one long message must not keep every row out.
constexpr int MesSize = 255;

void AppendErrorRows(db::Database &database, const std::vector<ErrorRow> &rows)
{
    db::Transaction tx(database);
    for (const ErrorRow &r : rows) {
        const int count = database.scalar(QStringLiteral("select count(*) from \"ErrorLog\"")).toInt();
        if (count >= ErrorLogLimit)
            database.exec(QStringLiteral("delete from \"ErrorLog\" where rowid in "
                                         "(select rowid from \"ErrorLog\" order by rowid limit :PCount)"),
                          {{QStringLiteral("PCount"), count - ErrorLogKeep}});
        database.exec(QStringLiteral("insert into \"ErrorLog\" (\"ErDate\", \"Mes\") values (:PDate, :PMes)"),
                      {{QStringLiteral("PDate"), r.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"))},
                       {QStringLiteral("PMes"), database.isPostgres() ? r.mes.left(MesSize) : r.mes}});
    }
    tx.commit();
}

void ErrorLine(const QString &text)
{
    QString line = text;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QByteArray bytes = QByteArrayLiteral("Halvorne: ") + line.toUtf8() + '\n';
    // One write: lines of the server never interleave with another writer's.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

void LogError(const QString &mes)
{
    ErrorLine(mes);
    const QDateTime now = sys::Clock::now();
    if (StorageFailed() || InWriteGroup()) {
        KeepErrorRow(now, mes);
        return;
    }
    try {
        const std::shared_ptr<db::Database> database = errorDatabase();
        if (!database) {
            // No event database yet (the start before its aliases): standard error is all there is.
            return;
        }
        if (database->inTransaction()) {
            KeepErrorRow(now, mes);
            return;
        }
        AppendErrorRows(*database, {{now, mes}});
    } catch (...) {
        // The log itself could not be written: the row waits and is written when the database takes it.
        KeepErrorRow(now, mes);
        return;
    }
    ErrorLogWritten();
}

void LogError(const std::exception_ptr &error)
{
    LogError(ErrorText(error));
}

void LogCurrentError(const QString &context)
{
    const QString text = CurrentErrorText();
    LogError(context.isEmpty() ? text : QStringLiteral("%1: %2").arg(context, text));
}

void SetErrorLogWatcher(std::function<void()> w)
{
    watcher = std::move(w);
}

} // namespace halvorne
