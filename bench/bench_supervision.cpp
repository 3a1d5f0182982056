// The supervision's runs on a station of 10,000 objects and panels with a guarding schedule each:
// one minute run of WaitEvent at its ten-minute part that raises "P00" for 1,000 silent panels and
// "M00" for 500 GSM panels, while the one-second beat goes on beside it on the same event loop.
// Prints the longest gap between two heartbeat stamps during that run (target <= 1.5 s), the time
// to register all its events and their rate against the registration's own rate measured here on
// the same disk (the rate bench_process_event measures), and the time of one run of the guarding
// schedules (WarnTimer, target <= 200 ms).
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "server/app/Server.h"
#include "server/data/Globals.h"
#include "server/data/ServerTimers.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/Supervision.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace
{

constexpr int kObjects = 10000;
constexpr int kSilent = 1000; // panels due for "P00"
constexpr int kGsm = 500;     // GSM panels due for "M00"
constexpr int kDirect = 1500; // events registered directly for the reference rate
constexpr int kWarnRuns = 5;

void fillStation(db::Database &db)
{
    db.begin();
    const QVariantMap n{{QStringLiteral("PN"), kObjects}};
    const QString objects =
        QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) ");
    db.exec(objects + QStringLiteral("insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, DistrictRef, "
                                     "ObjType, RecMN, ArmState, Armed, MonAuto, CtrCO, LateOpen, LateClose) "
                                     "select i, 'Объект ' || i, 'Адрес ' || i, 1, 1, i % 9, i % 20, 1, 'ГБР-1', 0, "
                                     "i % 2, i % 4 = 0, 1, 1, 1 from n"),
            n);
    // Panels: the first kSilent silent (P99 0, due), the next kGsm GSM panels whose test call is due.
    db.exec(objects + QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, "
                                     "T_Type, WaitEvent, RemainderTime, P99, TypeRef, WaitOpen, Armed, GSM, WT_GSM, "
                                     "RT_GSM) select i, printf('%06d', i), 1, 1, 1, 1, 3, "
                                     "case when i <= :PS then 0 else 30 end, 0, 1, 30, 0, "
                                     "case when i > :PS and i <= :PS + :PG then 1 else 0 end, 60, 0 from n"),
            {{QStringLiteral("PN"), kObjects}, {QStringLiteral("PS"), kSilent}, {QStringLiteral("PG"), kGsm}});
    const struct {
        const char *event;
        int type;
        const char *name;
    } zones[] = {{"E130", 1, "Тревога"}, {"E602", 16, "Тест"},           {"E401", 4, "Постановка"},
                 {"R401", 8, "Снятие"},  {"P00", 16, "Нет теста"},       {"M00", 16, "Нет теста GSM"}};
    for (const auto &z : zones)
        db.exec(objects + QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, "
                                         "Visibled, Alarm, Name, Prior) select i, printf('%06d', i), :PE, :PT, 1, "
                                         "1, 0, :PName, 2 from n"),
                {{QStringLiteral("PN"), kObjects},
                 {QStringLiteral("PE"), QString::fromLatin1(z.event)},
                 {QStringLiteral("PT"), z.type},
                 {QStringLiteral("PName"), QString::fromUtf8(z.name)}});
    // A guarding schedule for every object: open 08:00-08:30, close 20:00-20:30 every day.
    QString columns = QStringLiteral("ObjRef"), values = QStringLiteral("i");
    for (const QString &d : QStringList{"1", "2", "3", "4", "5", "6", "7", "H"}) {
        columns += QStringLiteral(", EarlyOpen%1, LateOpen%1, EarlyClose%1, LateClose%1").arg(d);
        values += QStringLiteral(", '08:00:00', '08:30:00', '20:00:00', '20:30:00'");
    }
    db.exec(objects + QStringLiteral("insert into Schedule (%1) select %2 from n").arg(columns, values), n);
    db.exec(QStringLiteral("insert into HandlerList (Handler, Event, WorkStation) values (0, 0, 'SERVER'), "
                           "(1, 0, 'WS01'), (1, 0, 'WS02')"));
    db.commit();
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
    qputenv("STATION_CONFIG_DIR", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString root = dir.filePath(QStringLiteral("station"));
    station::createStationFolder(root);
    auto &session = db::Session::instance();
    session.setConfigFile(dir.filePath(QStringLiteral("engine.ini")));
    session.addAlias(QStringLiteral("TraficDB"), root + QStringLiteral("/VeskDB"), false);
    session.addAlias(QStringLiteral("LocalNetDB"), root + QStringLiteral("/LocalNetDB"), false);
    fillStation(*db::Database::openFolder(root + QStringLiteral("/VeskDB")));

    using namespace halvorne;
    auto *dataModule = new TVeskDataModule;
    Server::ConnectServices(dataModule);
    dataModule->VeskDataModuleCreate();
    dataModule->RefreshTimer->stop();
    MaxRE = 65535;
    TEventRegistration registration(*dataModule);
    dataModule->SetEventIntake(&registration);
    db::Database &db = *dataModule->TraficDB;
    CounterDay = sys::Clock::today();

    // The registration's own rate on this disk: panels of the second half reporting tests.
    QElapsedTimer direct;
    direct.start();
    for (int i = 0; i < kDirect; ++i)
        registration.ReceiverEvent({QStringLiteral("01"), QStringLiteral("1"),
                                    QStringLiteral("%1").arg(kObjects / 2 + i, 6, 10, QLatin1Char('0')),
                                    QStringLiteral("E130"), QString(), QStringLiteral("---"), QStringLiteral("01"), 3});
    const double directRate = kDirect * 1000.0 / double(std::max<qint64>(1, direct.elapsed()));

    TServerTimers timers;
    timers.stopAll();
    TSupervision supervision(TSupervision::Links{timers, registration, *dataModule, nullptr, nullptr});

    // The one-second beat beside the run, on the same event loop.
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> beats;
    QTimer beat;
    beat.setInterval(1000);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        supervision.AstrTimeTimer();
        beats.push_back(clock.elapsed());
    });
    beat.start();

    const int before = db.scalar(QStringLiteral("select count(*) from Events where Event in ('P00', 'M00')")).toInt();
    RemTime = 1; // this run is the ten-minute part
    const qint64 runStart = clock.elapsed();
    beats.push_back(runStart);
    supervision.WaitEventTimer();
    while (supervision.busy() && clock.elapsed() - runStart < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const qint64 runMs = clock.elapsed() - runStart;
    // One more beat after the run, so that a gap at its end counts too.
    const int beatsInRun = int(beats.size());
    while (int(beats.size()) == beatsInRun && clock.elapsed() - runStart < runMs + 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    beat.stop();
    const int raised =
        db.scalar(QStringLiteral("select count(*) from Events where Event in ('P00', 'M00')")).toInt() - before;
    qint64 longestGap = 0;
    for (size_t i = 1; i < beats.size(); ++i)
        longestGap = std::max(longestGap, beats[i] - beats[i - 1]);
    const bool alive = !db.scalar(QStringLiteral("select ALive from HandlerList where Handler = 0")).isNull();

    // The guarding schedules' run.
    qint64 warnWorst = 0, warnSum = 0;
    for (int i = 0; i < kWarnRuns; ++i) {
        QElapsedTimer w;
        w.start();
        supervision.WarnTimerTimer();
        while (supervision.busy() && w.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        warnWorst = std::max(warnWorst, w.elapsed());
        warnSum += w.elapsed();
    }

    delete dataModule;
    Server::ConnectServices(nullptr);

    const double runRate = raised * 1000.0 / double(std::max<qint64>(1, runMs));
    std::printf("objects %d, panels %d (%d due for P00, %d for M00), schedules %d\n", kObjects, kObjects, kSilent,
                kGsm, kObjects);
    std::printf("registration alone: %d events, %.0f events/s\n", kDirect, directRate);
    std::printf("minute run: %d events registered (expected %d) in %lld ms, %.0f events/s, %.2f x the "
                "registration alone\n",
                raised, kSilent + kGsm, static_cast<long long>(runMs), runRate, runRate / std::max(1.0, directRate));
    std::printf("heartbeat: %d beats, longest gap %lld ms, stamp written: %s\n", int(beats.size()) - 1,
                static_cast<long long>(longestGap), alive ? "yes" : "no");
    std::printf("WarnTimer: %d runs, worst %lld ms, mean %lld ms\n", kWarnRuns, static_cast<long long>(warnWorst),
                static_cast<long long>(warnSum / kWarnRuns));
    std::printf("targets: heartbeat gap <= 1500 ms: %s; WarnTimer <= 200 ms: %s\n",
                longestGap <= 1500 ? "met" : "NOT met", warnWorst <= 200 ? "met" : "NOT met");
    return raised == kSilent + kGsm ? 0 : 2;
}
