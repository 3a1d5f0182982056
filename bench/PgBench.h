#pragma once
// The benchmarks' runs on PostgreSQL: a throwaway durable cluster of the test support (fsync on,
// synchronous_commit on; a Unix socket in a temporary folder, stopped and removed at the end), a
// station's shared folders copied into its schemas with the engine configuration and the aliases
// pointing at them, and the raw durable one-row commit loop of libpq on the same cluster.
#include "platform/db/Database.h"
#include "platform/db/PgConfig.h"
#include "platform/db/Session.h"
#include "support/PgCluster.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <cstdio>
#include <libpq-fe.h>
#include <memory>

namespace pgbench
{

// True when the program's arguments ask for the run on PostgreSQL ("--postgres").
inline bool wanted(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--postgres")
            return true;
    return false;
}

// A durable cluster and one database of it, used as the superuser over the socket.
class Server
{
public:
    // Starts the cluster and makes the database; nullptr after a one-line reason on stderr.
    static std::unique_ptr<Server> start()
    {
        std::unique_ptr<Server> s(new Server);
        if (!s->cluster.init()) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(s->cluster.error()));
            return nullptr;
        }
        QString why;
        s->database = s->cluster.createDatabase(QStringLiteral("bench"), &why);
        if (s->database.name.isEmpty()) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(why));
            return nullptr;
        }
        return s;
    }

    QString connection() const { return QString::fromUtf8(database.connection); }

    // Loads the server's statement statistics (pg_stat_statements; the cluster restarts once):
    // statements() then lists where the server's time went. False after a reason on stderr.
    bool trackStatements()
    {
        QString why;
        if (!cluster.execute(database.name,
                             QStringLiteral("ALTER SYSTEM SET shared_preload_libraries = "
                                            "'pg_stat_statements'"),
                             &why) ||
            !cluster.stop(&why) || !cluster.start(&why) ||
            !cluster.execute(database.name,
                             QStringLiteral("CREATE EXTENSION IF NOT EXISTS pg_stat_statements"), &why)) {
            std::fprintf(stderr, "PostgreSQL statement statistics: %s\n", qPrintable(why));
            return false;
        }
        return true;
    }
    // The statements that took the most of the server's time since the statistics were reset, per
    // `perUnit` (e.g. events): calls and milliseconds each.
    void printStatements(int limit, int perUnit) const
    {
        PGconn *c = PQconnectdb(database.connection.constData());
        const QByteArray sql = "SELECT calls, total_exec_time, regexp_replace(query, '\\s+', ' ', 'g') FROM "
                               "pg_stat_statements ORDER BY total_exec_time DESC LIMIT " +
                               QByteArray::number(limit);
        PGresult *r = PQexec(c, sql.constData());
        if (PQresultStatus(r) == PGRES_TUPLES_OK) {
            std::printf("server time per statement (per event: calls, us):\n");
            for (int i = 0; i < PQntuples(r); ++i)
                std::printf("  %6.2f %8.1f  %.150s\n", QByteArray(PQgetvalue(r, i, 0)).toDouble() / perUnit,
                            1000.0 * QByteArray(PQgetvalue(r, i, 1)).toDouble() / perUnit,
                            PQgetvalue(r, i, 2));
        } else {
            std::fprintf(stderr, "PostgreSQL statement statistics: %s\n", PQerrorMessage(c));
        }
        PQclear(r);
        PQfinish(c);
    }
    void resetStatements() const
    {
        QString why;
        cluster.execute(database.name, QStringLiteral("SELECT pg_stat_statements_reset()"), &why);
    }

    // The engine configuration (the session's engine.ini) names this database; the station's shared
    // folders under `root` are copied into their schemas (every table with its rows and row ids), and
    // each alias of `aliases` (and the folders' own names) leads to a schema: "VeskDB" for VeskDB's
    // schema unless the alias names LocalNetDB.
    void layOutStation(const QString &root, std::initializer_list<const char *> veskAliases) const
    {
        db::PgSettings s;
        s.host = cluster.socketDir();
        s.port = cluster.port();
        s.dbname = database.name;
        s.user = QString::fromLatin1(testsupport::PgCluster::SuperUser);
        db::pgconfig::writeSettings(db::Session::instance().configFile(), s);
        for (const char *name : {"VeskDB", "LocalNetDB"}) {
            const QString folder = QString::fromLatin1(name);
            auto from = db::Database::openFolder(QDir(root).filePath(folder));
            auto to = db::Database::openPostgres(connection(), folder.toLower(), true);
            to->begin();
            for (const QString &table : from->tableNames())
                to->copyFromReference(*from, table);
            to->commit();
            db::Session::instance().addAlias(folder, schemaAlias(folder), false);
        }
        for (const char *alias : veskAliases)
            db::Session::instance().addAlias(QString::fromLatin1(alias),
                                             schemaAlias(QStringLiteral("VeskDB")), false);
    }
    static QString schemaAlias(const QString &folder)
    {
        return QLatin1String(db::pgconfig::AliasPrefix) + db::pgconfig::folderSchema(folder);
    }

    // Raw durable one-row commits per second on this database for about `ms`: a prepared single-row
    // INSERT of the same row shape as the benchmark's table, each in its own transaction (autocommit,
    // synchronous_commit on), over its own connection. 0 after a reason on stderr.
    double rawCommitRate(qint64 ms) const
    {
        PGconn *c = PQconnectdb(database.connection.constData());
        auto failed = [c](PGresult *r, const char *what) {
            const ExecStatusType st = PQresultStatus(r);
            if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
                PQclear(r);
                return false;
            }
            std::fprintf(stderr, "PostgreSQL %s: %s\n", what, PQerrorMessage(c));
            PQclear(r);
            return true;
        };
        if (PQstatus(c) != CONNECTION_OK) {
            std::fprintf(stderr, "PostgreSQL: %s\n", PQerrorMessage(c));
            PQfinish(c);
            return 0;
        }
        if (failed(PQexec(c, "SET synchronous_commit TO on; SET client_min_messages TO warning; DROP TABLE "
                             "IF EXISTS public.raw_events; "
                             "CREATE TABLE public.raw_events (rowid bigint GENERATED BY DEFAULT AS IDENTITY "
                             "UNIQUE, objref integer, dateevent text COLLATE \"C\", "
                             "text varchar(40) COLLATE \"C\")"),
                   "set-up") ||
            failed(PQprepare(c, "ins",
                             "INSERT INTO public.raw_events (objref, dateevent, text) VALUES ($1, $2, $3)", 3,
                             nullptr),
                   "prepare")) {
            PQfinish(c);
            return 0;
        }
        const QDateTime now = QDateTime::currentDateTime();
        QElapsedTimer timer;
        timer.start();
        int rows = 0;
        while (timer.elapsed() < ms) {
            const QByteArray obj = QByteArray::number(rows % 300);
            const QByteArray when =
                now.addMSecs(rows).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
            const QByteArray text = QStringLiteral("Тревога, шлейф %1").arg(rows % 8).toUtf8();
            const char *values[] = {obj.constData(), when.constData(), text.constData()};
            if (failed(PQexecPrepared(c, "ins", 3, values, nullptr, nullptr, 0), "insert")) {
                PQfinish(c);
                return 0;
            }
            ++rows;
        }
        const double rate = rows * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
        PQfinish(c);
        return rate;
    }

    testsupport::PgCluster cluster{testsupport::PgCluster::Options{true}};
    testsupport::PgCluster::Database database;

private:
    Server() = default;
};

} // namespace pgbench
