// Events per second through the registration (event list, journal, controller and object lookups,
// classification, queues, pending-state rows and workstation signals), on a station of 10,000 objects,
// against raw single-row durable SQLite commits (WAL, synchronous=FULL) on the same disk, in one run.
// No serial line and no main window: the event data module alone, all options of the settings page off.
// Besides the rates it prints the processor time an event costs (this thread's CPU time per event).
// The full journal is filled to just below its rotation limit, so that no event of the run rotates it.
//
// Then the program runs again as a child under the slow-disk library (3 ms more for every
// fsync/fdatasync, the registration and the raw loop alike; libbench_slow_fsync.so beside the
// program), which also counts the flushes per event. bench_process_event [--no-slow-disk]
// [--delay-us N]; --slowed-child marks the child run.
//
// bench_process_event --postgres [--statements]: the station's shared folders in a throwaway durable
// PostgreSQL cluster (fsync on, synchronous_commit on), against libpq's raw one-row commits on the same
// cluster; besides this thread's CPU it prints the CPU of the database server's session per event, and in
// place of the commits the transaction ids taken per event (write transactions and the savepoints
// that wrote). No slowed-disk run (the disk of the cluster is not this process's). --statements lists
// the statements that took the most of the server's time in the full-journal run (pg_stat_statements).
#include "bench/BurstSupport.h"
#include "bench/PgBench.h"
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/PgBackend.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "server/app/Server.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <sqlite3.h>
#include <unistd.h>

namespace
{

constexpr int kObjects = 10000;
constexpr int kMaxEvents = 4000;
constexpr qint64 kEventBudgetMs = 2500;
constexpr qint64 kRawBudgetMs = 1000;

// The objects' ids go into `rowid` (their AutoInc field is the row id on both backends).
void fillStation(db::Database &db)
{
    db.begin();
    const QVariantMap n{{QStringLiteral("PN"), kObjects}};
    const QString objects =
        QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) ");
    db.exec(objects +
                QStringLiteral("insert into ObjList (rowid, Name, Adres, Enabled, Mode, Prior, DistrictRef, "
                               "ObjType, RecMN, ArmState, Armed) select i, 'Объект ' || i, 'Адрес ' || i, 1, "
                               "1, i % 9, i % 20, 1, 'ГБР-1', 0, 0 from n"),
            n);
    db.exec(objects + QStringLiteral(
                          "insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, T_Type, "
                          "WaitEvent, RemainderTime, P99, TypeRef, WaitOpen, Armed) "
                          "select i, substr('00000' || i, length('00000' || i) - 5), 1, 1, 1, 1, 30, 30, 0, "
                          "1, 30, 0 from n"),
            n);
    const struct {
        const char *event;
        int type;
        const char *name;
    } zones[] = {
        {"E130", 1, "Тревога"}, {"E602", 16, "Тест"}, {"E401", 4, "Постановка"}, {"R401", 8, "Снятие"}};
    for (const auto &z : zones)
        db.exec(objects +
                    QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, "
                                   "Visibled, Alarm, Name, Prior) select i, substr('00000' || i, "
                                   "length('00000' || i) - 5), :PE, :PT, 1, 1, "
                                   "1, :PName, 2 from n"),
                {{QStringLiteral("PN"), kObjects},
                 {QStringLiteral("PE"), QString::fromLatin1(z.event)},
                 {QStringLiteral("PT"), z.type},
                 {QStringLiteral("PName"), QString::fromUtf8(z.name)}});
    db.commit();
}

// Transaction ids the cluster handed out so far (each reading takes one itself).
qint64 transactionIds(const QByteArray &connection)
{
    PGconn *c = PQconnectdb(connection.constData());
    PGresult *r = PQexec(c, "SELECT txid_current()");
    const qint64 v = PQresultStatus(r) == PGRES_TUPLES_OK ? QByteArray(PQgetvalue(r, 0, 0)).toLongLong() : 0;
    PQclear(r);
    PQfinish(c);
    return v;
}

double threadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    sys::Clock::readTimeZoneOnce(); // as the server's start does
    QCoreApplication app(argc, argv);
    bool slowedChild = false, slowDisk = true;
    const bool onPostgres = pgbench::wanted(argc, argv);
    bool statements = false; // --statements: where the database server's time went (PostgreSQL)
    int delayUs = 3000;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--slowed-child")
            slowedChild = true;
        else if (a == "--statements")
            statements = true;
        else if (a == "--no-slow-disk")
            slowDisk = false;
        else if (a == "--delay-us" && i + 1 < argc)
            delayUs = std::max(0, atoi(argv[++i]));
    }
    // The flushes of this process, when the slow-disk library counts them into a file.
    const QString syncFile = qEnvironmentVariable("BENCH_FSYNC_COUNT_FILE");
    auto syncs = [&] { return slowedChild ? bench::readSyncCount(syncFile) : 0; };
    if (slowedChild)
        std::printf("== slowed disk: %s us more per fsync/fdatasync\n",
                    qPrintable(qEnvironmentVariable("BENCH_FSYNC_DELAY_US")));
    else if (onPostgres)
        std::printf("== PostgreSQL (durable cluster, synchronous_commit on)\n");
    else
        std::printf("== the disk as it is\n");
    std::fflush(stdout);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder\n");
        return 1;
    }
    qputenv("STATION_CONFIG_DIR", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString root = dir.filePath(QStringLiteral("station"));
    station::createStationFolder(root);
    auto &session = db::Session::instance();
    session.setConfigFile(dir.filePath(QStringLiteral("engine.ini")));
    std::unique_ptr<pgbench::Server> pg;
    if (onPostgres) {
        pg = pgbench::Server::start();
        if (!pg || (statements && !pg->trackStatements()))
            return 1;
        pg->layOutStation(root, {"TraficDB"});
        fillStation(*db::Database::openAlias(QStringLiteral("TraficDB")));
    } else {
        session.addAlias(QStringLiteral("TraficDB"), root + QStringLiteral("/VeskDB"), false);
        fillStation(*db::Database::openFolder(root + QStringLiteral("/VeskDB")));
    }

    using namespace halvorne;
    auto *dataModule = new TVeskDataModule;
    Server::ConnectServices(dataModule);
    dataModule->VeskDataModuleCreate();
    dataModule->RefreshTimer->stop();
    MaxRE = 16384;
    TEventRegistration registration(*dataModule);
    dataModule->SetEventIntake(&registration);
    dataModule->TraficDB->exec(QStringLiteral(
        "insert into HandlerList (Handler, Event, WorkStation) values (1, 0, 'WS01'), (1, 0, 'WS02')"));

    // Commits of the server's connection during the run (write transactions, also those that changed
    // nothing and so cost no disk flush).
    // On PostgreSQL the transaction ids taken instead, and the CPU of the server's session.
    static int commits = 0;
    if (!onPostgres)
        sqlite3_commit_hook(
            dataModule->TraficDB->handle(),
            [](void *) {
                ++commits;
                return 0;
            },
            nullptr);
    const qint64 backendPid =
        onPostgres
            ? PQbackendPID(static_cast<db::PgConnection &>(dataModule->TraficDB->connection()).handle())
            : 0;

    // A day's mix: tests, arming and disarming, and one alarm in ten.
    QRandomGenerator random(20261217);
    struct Run {
        int events = 0, alarms = 0, commits = 0;
        std::uint64_t syncs = 0; // fsync/fdatasync calls (under the slow-disk library)
        double rate = 0;
        double cpuMs = 0;       // processor time of the whole run
        double serverCpuMs = 0; // the database server's session (PostgreSQL)
    };
    auto runMix = [&] {
        Run run;
        commits = 0;
        const std::uint64_t syncs0 = syncs();
        const qint64 xid0 = onPostgres ? transactionIds(pg->database.connection) : 0;
        const double server0 = bench::processCpuMs(backendPid);
        const double cpu0 = threadCpuMs();
        QElapsedTimer timer;
        timer.start();
        while (run.events < kMaxEvents && timer.elapsed() < kEventBudgetMs) {
            const int object = 1 + int(random.bounded(kObjects));
            const QString account = QStringLiteral("%1").arg(object, 6, 10, QLatin1Char('0'));
            const int pick = int(random.bounded(10));
            const char *code = pick == 0 ? "E130" : pick <= 3 ? "E602" : pick <= 6 ? "E401" : "R401";
            run.alarms += pick == 0;
            registration.ReceiverEvent({QStringLiteral("01"), QStringLiteral("1"), account,
                                        QString::fromLatin1(code), QString(), QStringLiteral("---"),
                                        QStringLiteral("01"), 3});
            ++run.events;
        }
        run.rate = run.events * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
        run.cpuMs = threadCpuMs() - cpu0;
        run.serverCpuMs = bench::processCpuMs(backendPid) - server0;
        run.commits = onPostgres ? int(transactionIds(pg->database.connection) - xid0 - 1) : commits;
        run.syncs = syncs() - syncs0;
        return run;
    };
    const Run empty = runMix();

    // A station in full use: the journal just below its rotation limit (JournalFullRows) with room
    // for every event of the run, and 16,000 unhandled events.
    const int fullJournal = JournalFullRows - kMaxEvents - 1;
    int journalBefore = 0;
    {
        db::Database &db = *dataModule->TraficDB;
        db.begin();
        const int journal = db.scalar(QStringLiteral("select count(*) from Events")).toInt();
        db.exec(
            QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) "
                           "insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, LnType, "
                           "ObjRef) select '2026-12-01 10:00:00.000', '01', '1', substr('00000' || (i % :PO "
                           "+ 1), length('00000' || (i % :PO + 1)) - 5), "
                           "'E602', 3, i % :PO + 1 from n"),
            {{QStringLiteral("PN"), std::max(0, fullJournal - journal)}, {QStringLiteral("PO"), kObjects}});
        const int unhandled = db.scalar(QStringLiteral("select count(*) from Re")).toInt();
        db.exec(
            QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) "
                           "insert into Re (ObjRef, Account, Event, TypeEventRef, DateEvent, Priority, "
                           "Phase) select i % :PO + 1, substr('00000' || (i % :PO + 1), length('00000' || (i "
                           "% :PO + 1)) - 5), 'E130', 1, "
                           "'2026-12-01 10:00:00.000', 2, 0 from n"),
            {{QStringLiteral("PN"), std::max(0, 16000 - unhandled)}, {QStringLiteral("PO"), kObjects}});
        db.commit();
        dataModule->EvntsTbl.refresh();
        dataModule->RETbl.refresh();
        journalBefore = db.scalar(QStringLiteral("select count(*) from Events")).toInt();
        EvntsCount = journalBefore;
    }
    if (statements)
        pg->resetStatements();
    const Run full = runMix();
    if (statements)
        pg->printStatements(25, full.events);
    if (!onPostgres)
        sqlite3_commit_hook(dataModule->TraficDB->handle(), nullptr, nullptr);
    const int journal = dataModule->TraficDB->scalar(QStringLiteral("select count(*) from Events")).toInt();
    const int unhandled = dataModule->TraficDB->scalar(QStringLiteral("select count(*) from Re")).toInt();
    delete dataModule;
    Server::ConnectServices(nullptr);

    const double raw = onPostgres
                           ? pg->rawCommitRate(kRawBudgetMs)
                           : bench::rawCommitLoop(dir.filePath(QStringLiteral("raw.db")), kRawBudgetMs);
    std::printf("objects in the station:          %d\n", kObjects);
    std::printf("raw durable commits per second:  %.0f\n", raw);
    auto cpuPerEvent = [](const Run &r) { return 1000.0 * r.cpuMs / std::max(1, r.events); };
    // What the processor alone would allow: one event per CPU time of an event.
    auto ceiling = [&](const Run &r) { return 1e6 / std::max(1.0, cpuPerEvent(r)); };
    std::printf("empty journal: events %d (alarms %d), %.0f events/s, %.2f commits/event, %.2f x raw, "
                "CPU %.0f us/event (CPU ceiling %.0f events/s)\n",
                empty.events, empty.alarms, empty.rate, double(empty.commits) / std::max(1, empty.events),
                empty.rate / std::max(1.0, raw), cpuPerEvent(empty), ceiling(empty));
    std::printf("full journal:  events %d (alarms %d), %.0f events/s, %.2f commits/event, %.2f x raw, "
                "%.2f x empty, CPU %.0f us/event (CPU ceiling %.0f events/s; journal %d rows before, %d at "
                "the end, rotation at %d; unhandled %d rows at the end)\n",
                full.events, full.alarms, full.rate, double(full.commits) / std::max(1, full.events),
                full.rate / std::max(1.0, raw), full.rate / std::max(1.0, empty.rate), cpuPerEvent(full),
                ceiling(full), journalBefore, journal, JournalFullRows, unhandled);
    if (onPostgres)
        std::printf("PostgreSQL: \"commits\" above are transaction ids taken (write transactions and "
                    "savepoints that wrote); database server session CPU %.0f us/event (empty journal), "
                    "%.0f us/event (full journal)\n",
                    1000.0 * empty.serverCpuMs / std::max(1, empty.events),
                    1000.0 * full.serverCpuMs / std::max(1, full.events));
    if (slowedChild)
        std::printf("flushes (fsync/fdatasync) per event: empty journal %.2f, full journal %.2f\n",
                    double(empty.syncs) / std::max(1, empty.events),
                    double(full.syncs) / std::max(1, full.events));
    if (journal < journalBefore) {
        std::fprintf(stderr, "the journal was rotated during the full-journal run: not the case measured\n");
        return 2;
    }
    std::printf("targets: empty >= 0.5 x raw: %s; full >= 0.8 x empty: %s\n",
                empty.rate >= 0.5 * raw ? "met" : "NOT met",
                full.rate >= 0.8 * empty.rate ? "met" : "NOT met");
    std::fflush(stdout);
    if (slowedChild || !slowDisk || onPostgres)
        return 0;
    if (bench::slowDiskLibrary().isEmpty()) {
        std::fprintf(stderr, "libbench_slow_fsync.so is missing beside the program: no slowed-disk run\n");
        return 1;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    bench::addSlowDisk(env, delayUs, dir.filePath(QStringLiteral("syncs")));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--slowed-child")});
    if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit)
        return 1;
    return child.exitCode();
}
