// The server's start on a station of 10,000 objects (each with its panel and an event of its own),
// automatic start: the time from starting Halvorne (beside this program) until its receiver line,
// a pseudo-terminal, acknowledges the first heartbeat (DC4) - the reception is running. Three starts,
// each stopped with SIGTERM; the median and the longest against the 10 s goal. A temporary station
// folder, the offscreen platform.
// bench_server_start --postgres: the station moved into a throwaway durable PostgreSQL cluster by
// station-folder --move-to-postgres (beside this program), as an installation does, with a password
// role and the configuration folder's pgpass; the server finds the schemas through engine.ini.
#include "bench/PgBench.h"
#include "bench/WorkstationBench.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

constexpr int kObjects = 10000;
constexpr int kStarts = 3;
constexpr double kGoalMs = 10000;

QString account(int i)
{
    return QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')).toUpper();
}

void seed(db::Database &vesk)
{
    db::Transaction tx(vesk);
    for (int i = 1; i <= kObjects; ++i) {
        const QVariantMap p{{QStringLiteral("PI"), i}, {QStringLiteral("PA"), account(i)}};
        vesk.exec(QStringLiteral("insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior) "
                                 "values (:PI, 'Объект', 'ул. Лесная, 5', 1, 1, 1)"),
                  p);
        vesk.exec(
            QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, TypeRef) "
                           "values (:PI, :PA, 1, 1, 1, 5)"),
            p);
        vesk.exec(QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, "
                                 "Visibled, Name, Prior) values (:PI, :PA, 'E130', 1, 1, 1, 'Тревога', 1)"),
                  p);
    }
    tx.commit();
}

// Moves the station's shared folders into the cluster with the real tool; false after its message.
bool moveToPostgres(const pgbench::Server &pg, const wsbench::Station &st)
{
    const QString role = pg.database.name + QStringLiteral("_st");
    QString why;
    if (!pg.cluster.createPasswordRole(pg.database.name, role, st.config.filePath(QStringLiteral("pgpass")),
                                       &why)) {
        std::fprintf(stderr, "PostgreSQL role: %s\n", qPrintable(why));
        return false;
    }
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("STATION_TABLE_PASSWORD"), QStringLiteral("bench-table-password"));
    env.remove(QStringLiteral("PGPASSFILE"));
    tool.setProcessEnvironment(env);
    tool.setProcessChannelMode(QProcess::ForwardedChannels);
    tool.start(QCoreApplication::applicationDirPath() + QStringLiteral("/station-folder"),
               {QStringLiteral("--move-to-postgres"),
                QString::fromUtf8(pg.cluster.connection(pg.database.name, role)), st.dir.path()});
    if (!tool.waitForFinished(300000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        std::fprintf(stderr, "station-folder --move-to-postgres failed\n");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    const bool onPostgres = pgbench::wanted(argc, argv);
    wsbench::Station st(true);
    seed(*st.vesk);
    st.vesk.reset();
    std::unique_ptr<pgbench::Server> pg;
    if (onPostgres) {
        pg = pgbench::Server::start();
        if (!pg || !moveToPostgres(*pg, st))
            return 1;
    }

    std::vector<double> starts;
    for (int i = 0; i < kStarts; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STATION_COM5"), st.line.slave);
        st.server.setProcessEnvironment(env);
        st.server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        st.line.acknowledged();
        QElapsedTimer t;
        t.start();
        st.server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Halvorne"), {});
        const bool running = wsbench::runUntil(
            [&] {
                if (st.server.state() == QProcess::NotRunning)
                    return true;
                st.line.write(QByteArray(1, 0x14)); // DC4: the receiver's heartbeat
                QThread::msleep(20);
                return st.line.acknowledged();
            },
            60000);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (!running || st.server.state() == QProcess::NotRunning) {
            std::printf("start %d: the server did not acknowledge its line within 60 s (exit code %d)\n",
                        i + 1, st.server.exitCode());
            return 1;
        }
        starts.push_back(ms);
        st.stopServer();
    }
    std::sort(starts.begin(), starts.end());
    std::printf("server start%s, %d objects, %d starts: median %.0f ms, longest %.0f ms (goal: %.0f ms) %s\n",
                onPostgres ? " on PostgreSQL" : "", kObjects, kStarts, starts[starts.size() / 2],
                starts.back(), kGoalMs, starts.back() <= kGoalMs ? "met" : "NOT met");
    return 0;
}
