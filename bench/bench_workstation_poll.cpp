// One pass of the workstation's poll (RefreshTimerTimer) on a large station: 10,000 objects, 16,000
// unhandled events and 400 pending-state rows, with a notification in every pass (so the problem
// grid is read again each time). Reports the CPU time of a pass (median, p99, worst) against the
// 5 ms goal. A temporary station folder, the offscreen platform.
// bench_workstation_poll --postgres: the station's shared folders in a throwaway durable PostgreSQL
// cluster; the CPU of a pass is then the workstation's (this process), and the database server's
// session is shown beside it (its CPU per pass, median and p99, and the wall time of a pass).
#include "bench/BurstSupport.h"
#include "bench/LocalWorkstation.h"
#include "bench/PgBench.h"
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/PgBackend.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Dialogs.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace
{

constexpr int kObjects = 10000;
constexpr int kUnhandled = 16000;
constexpr int kPending = 400;
constexpr int kPasses = 200;

double cpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, int p)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * size_t(p) / 100)];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    wsbench::LocalStation station;
    std::unique_ptr<pgbench::Server> pg;
    if (pgbench::wanted(argc, argv)) {
        pg = pgbench::Server::start();
        if (!pg)
            return 1;
        db::Session::instance().setConfigFile(station.config.filePath(QStringLiteral("engine.ini")));
        pg->layOutStation(station.dir.path(), {});
        station.veskAlias = pgbench::Server::schemaAlias(QStringLiteral("VeskDB"));
        station.vesk = db::Database::openAlias(QStringLiteral("VeskDB"));
    }
    const auto &vesk = station.vesk;
    {
        db::Transaction tx(*vesk);
        for (int i = 1; i <= kObjects; ++i)
            vesk->exec(QStringLiteral("insert into ObjList (rowid, Name, Adres, Enabled, Prior) "
                                      "values (:PId, 'Объект', 'ул. Лесная, 5', 1, 1)"),
                       {{QStringLiteral("PId"), i}});
        for (int i = 0; i < kUnhandled; ++i)
            vesk->exec(QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Event, Account) "
                                      "values (:PObj, 1, :PDate, 'E130', '1234')"),
                       {{QStringLiteral("PObj"), 1 + i % kPending},
                        {QStringLiteral("PDate"), QStringLiteral("2026-03-01 10:00:00.000")}});
        for (int i = 1; i <= kPending; ++i)
            vesk->exec(QStringLiteral("insert into ObjCombo (ObjRef, Prior, TypeEvent, NewAlarm) "
                                      "values (:PObj, :PPrior, 1, 1)"),
                       {{QStringLiteral("PObj"), i}, {QStringLiteral("PPrior"), 100 + i % 7}});
        vesk->exec(QStringLiteral("insert into HandlerList (Handler, Event, WorkStation, ApplName, ALive) "
                                  "values (0, 0, 'SRV1', 'Halvorne_SRV1', :PNow)"),
                   {{QStringLiteral("PNow"), db::isoDateTime(sys::Clock::now())}});
        tx.commit();
    }
    wsbench::LocalWorkstation local(station);
    auto *dm = local.dm;
    auto *form = local.form;

    // The database server's session of the workstation (PostgreSQL).
    const qint64 backendPid =
        pg && dm->WorkStDB && dm->WorkStDB->isPostgres()
            ? PQbackendPID(static_cast<db::PgConnection &>(dm->WorkStDB->connection()).handle())
            : 0;
    std::vector<double> passes, wallPasses;
    const double server0 = bench::processCpuMs(backendPid);
    for (int i = 0; i < kPasses; ++i) {
        vesk->exec(QStringLiteral("update HandlerList set Event = 1, TypeEvent = 1 where Handler = 1"));
        QElapsedTimer wall;
        wall.start();
        const double t0 = cpuMs();
        dm->RefreshTimerTimer();
        passes.push_back(cpuMs() - t0);
        wallPasses.push_back(double(wall.nsecsElapsed()) / 1e6);
    }
    // Read over the whole run: /proc counts in clock ticks (10 ms).
    const double serverPerPass = (bench::processCpuMs(backendPid) - server0) / kPasses;
    std::sort(passes.begin(), passes.end());
    const double median = passes[passes.size() / 2];
    const double p99 = passes[passes.size() * 99 / 100];
    std::printf("workstation poll, %d objects, %d unhandled, %d pending, %d passes: "
                "CPU median %.2f ms, p99 %.2f ms, worst %.2f ms (goal: 5 ms) %s\n",
                kObjects, kUnhandled, kPending, kPasses, median, p99, passes.back(),
                p99 <= 5.0 ? "met" : "MISSED");
    if (pg)
        std::printf("on PostgreSQL: wall time of a pass median %.2f ms, p99 %.2f ms; the database server's "
                    "session CPU %.2f ms per pass (mean over the run)\n",
                    percentile(wallPasses, 50), percentile(wallPasses, 99), serverPerPass);
    std::fflush(stdout);
    delete form;
    delete dm;
    return 0;
}
