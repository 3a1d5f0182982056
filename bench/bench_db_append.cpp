// Single-row durable appends per second: the table engine (append/post, each committed before it
// returns) against raw SQLite inserts with the same durability (WAL, synchronous=FULL, one commit
// per row), both on the same disk in a temporary folder and with the same table and index.
// bench_db_append --postgres: the same on a throwaway durable PostgreSQL cluster (fsync on,
// synchronous_commit on): the engine's append/post on a schema against libpq's single-row inserts,
// each its own transaction, on the same cluster; then the cost of the savepoint the engine puts
// around each statement of a transaction (rows inserted in one transaction, engine against libpq).
#include "bench/PgBench.h"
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

double engineRate(const std::shared_ptr<db::Database> &database)
{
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

// Rows inserted in one transaction per second: the engine's statements (each in a savepoint on
// PostgreSQL) against the same inserts through libpq without savepoints, on the same connection
// kind and cluster.
void savepointCost(const pgbench::Server &server)
{
    constexpr int kTxRows = 5000;
    auto database = db::Database::openPostgres(server.connection(), QStringLiteral("tx"), true);
    database->createTable(eventsDef());
    const QString insert =
        QStringLiteral("INSERT INTO Events (ObjRef, DateEvent, Text) VALUES (:PObj, :PDate, :PText)");
    QElapsedTimer timer;
    timer.start();
    database->begin();
    for (int i = 0; i < kTxRows; ++i)
        database->exec(insert, {{QStringLiteral("PObj"), i % 300},
                                {QStringLiteral("PDate"), QStringLiteral("2026-12-01 10:00:00.000")},
                                {QStringLiteral("PText"), QStringLiteral("Тревога")}});
    database->commit();
    const double engineUs = 1000.0 * double(timer.nsecsElapsed()) / 1e6 / kTxRows;

    PGconn *c = PQconnectdb(server.database.connection.constData());
    PQclear(PQexec(c, "CREATE TABLE public.tx_raw (rowid bigint GENERATED BY DEFAULT AS IDENTITY UNIQUE, "
                      "objref integer, dateevent text, text varchar(40))"));
    PQclear(PQprepare(c, "ins", "INSERT INTO public.tx_raw (objref, dateevent, text) VALUES ($1, $2, $3)", 3,
                      nullptr));
    auto rawRun = [&](bool savepoints) {
        QElapsedTimer t;
        t.start();
        PQclear(PQexec(c, "BEGIN"));
        for (int i = 0; i < kTxRows; ++i) {
            const QByteArray obj = QByteArray::number(i % 300);
            const char *values[] = {obj.constData(), "2026-12-01 10:00:00.000", "Тревога"};
            if (savepoints)
                PQclear(PQexec(c, "SAVEPOINT s"));
            PGresult *r = PQexecPrepared(c, "ins", 3, values, nullptr, nullptr, 0);
            if (PQresultStatus(r) != PGRES_COMMAND_OK)
                std::fprintf(stderr, "PostgreSQL insert: %s\n", PQerrorMessage(c));
            PQclear(r);
            if (savepoints)
                PQclear(PQexec(c, "RELEASE SAVEPOINT s"));
        }
        PQclear(PQexec(c, "COMMIT"));
        return 1000.0 * double(t.nsecsElapsed()) / 1e6 / kTxRows;
    };
    const double plainUs = rawRun(false);
    const double savepointUs = rawRun(true);
    PQfinish(c);
    std::printf("in one transaction, %d inserts: engine %.1f us/row, libpq %.1f us/row, libpq with a "
                "savepoint per statement %.1f us/row (savepoint cost %.1f us/statement)\n",
                kTxRows, engineUs, plainUs, savepointUs, savepointUs - plainUs);
}

int runPostgres()
{
    const auto server = pgbench::Server::start();
    if (!server)
        return 1;
    // The raw rate before and after the engine's run (a shared machine drifts), their mean compared.
    const double rawBefore = server->rawCommitRate(2000);
    const double engine =
        engineRate(db::Database::openPostgres(server->connection(), QStringLiteral("veskdb"), true));
    const double rawAfter = server->rawCommitRate(2000);
    const double raw = (rawBefore + rawAfter) / 2;
    std::printf("PostgreSQL (durable cluster, synchronous_commit on)\n");
    std::printf("rows per run:           %d\n", kRows);
    std::printf("raw libpq inserts/s:    %.0f (before %.0f, after %.0f)\n", raw, rawBefore, rawAfter);
    std::printf("engine append+post/s:   %.0f\n", engine);
    std::printf("engine / raw:           %.2f (target >= 0.5: %s)\n", engine / raw,
                engine >= 0.5 * raw ? "met" : "NOT met");
    savepointCost(*server);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (pgbench::wanted(argc, argv))
        return runPostgres();
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    const double raw = rawRate(dir.filePath(QStringLiteral("raw.db")));
    const double engine = engineRate(db::Database::openFolder(dir.filePath(QStringLiteral("VeskDB")), true));
    std::printf("rows per run:           %d\n", kRows);
    std::printf("raw SQLite inserts/s:   %.0f\n", raw);
    std::printf("engine append+post/s:   %.0f\n", engine);
    std::printf("engine / raw:           %.2f\n", engine / raw);
    return 0;
}
