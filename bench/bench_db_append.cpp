// Single-row durable appends per second: the table engine (append/post, each committed before it
// returns) against raw SQLite inserts with the same durability (WAL, synchronous=FULL, one commit
// per row), both on the same disk in a temporary folder and with the same table and index.
#include "platform/db/Database.h"
#include "platform/db/Table.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

namespace
{

constexpr int kRows = 2000;

db::TableDef eventsDef()
{
    using db::FieldType;
    db::TableDef d;
    d.name = QStringLiteral("Events");
    d.fields = {{QStringLiteral("Id"), FieldType::AutoInc, 0},
                {QStringLiteral("ObjRef"), FieldType::Integer, 0},
                {QStringLiteral("DateEvent"), FieldType::DateTime, 0},
                {QStringLiteral("Text"), FieldType::Text, 40}};
    d.primaryKey = {QStringLiteral("Id")};
    d.passwordProtected = false;
    return d;
}

double engineRate(const QString &folder)
{
    auto database = db::Database::openFolder(folder, true);
    database->createTable(eventsDef());
    db::Table t(database, QStringLiteral("Events"));
    t.open();
    const QDateTime now = QDateTime::currentDateTime();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRows; ++i) {
        t.append();
        t.setValue(QStringLiteral("ObjRef"), i % 300);
        t.setValue(QStringLiteral("DateEvent"), now.addMSecs(i));
        t.setValue(QStringLiteral("Text"), QStringLiteral("Тревога, шлейф %1").arg(i % 8));
        t.post();
    }
    return kRows * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
}

void check(int rc, sqlite3 *h)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(h));
        std::exit(1);
    }
}

double rawRate(const QString &file)
{
    sqlite3 *h = nullptr;
    check(sqlite3_open(file.toUtf8().constData(), &h), h);
    check(sqlite3_exec(h,
                       "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                       "CREATE TABLE Events (Id INTEGER PRIMARY KEY AUTOINCREMENT, ObjRef INTEGER, "
                       "DateEvent TIMESTAMP, Text CHAR(40));"
                       // the same unique index the engine keeps for the logical primary key
                       "CREATE UNIQUE INDEX Events_primary ON Events (Id)",
                       nullptr, nullptr, nullptr),
          h);
    sqlite3_stmt *st = nullptr;
    check(sqlite3_prepare_v2(h, "INSERT INTO Events (ObjRef, DateEvent, Text) VALUES (?, ?, ?)", -1, &st,
                             nullptr),
          h);
    const QDateTime now = QDateTime::currentDateTime();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kRows; ++i) {
        const QByteArray when = now.addMSecs(i).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        const QByteArray text = QStringLiteral("Тревога, шлейф %1").arg(i % 8).toUtf8();
        sqlite3_bind_int(st, 1, i % 300);
        sqlite3_bind_text(st, 2, when.constData(), int(when.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        check(sqlite3_step(st), h); // autocommit: one durable commit per row
        sqlite3_reset(st);
    }
    const double rate = kRows * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    sqlite3_finalize(st);
    sqlite3_close(h);
    return rate;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const double raw = rawRate(dir.filePath(QStringLiteral("raw.db")));
    const double engine = engineRate(dir.filePath(QStringLiteral("VeskDB")));
    std::printf("rows per run:           %d\n", kRows);
    std::printf("raw SQLite inserts/s:   %.0f\n", raw);
    std::printf("engine append+post/s:   %.0f\n", engine);
    std::printf("engine / raw:           %.2f\n", engine / raw);
    return 0;
}
