// Events per second through the registration (event list, journal, controller and object lookups,
// classification, queues, pending-state rows and workstation signals), on a station of 10,000 objects,
// against raw single-row durable SQLite commits (WAL, synchronous=FULL) on the same disk, in one run.
// No serial line and no main window: the event data module alone, all options of the settings page off.
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <sqlite3.h>

namespace
{

constexpr int kObjects = 10000;
constexpr int kMaxEvents = 4000;
constexpr qint64 kEventBudgetMs = 2500;
constexpr qint64 kRawBudgetMs = 1000;

void fillStation(db::Database &db)
{
    db.begin();
    const QVariantMap n{{QStringLiteral("PN"), kObjects}};
    const QString objects =
        QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) ");
    db.exec(objects +
                QStringLiteral("insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, DistrictRef, "
                               "ObjType, RecMN, ArmState, Armed) select i, 'Объект ' || i, 'Адрес ' || i, 1, "
                               "1, i % 9, i % 20, 1, 'ГБР-1', 0, 0 from n"),
            n);
    db.exec(objects + QStringLiteral(
                          "insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, T_Type, "
                          "WaitEvent, RemainderTime, P99, TypeRef, WaitOpen, Armed) "
                          "select i, printf('%06d', i), 1, 1, 1, 1, 30, 30, 0, 1, 30, 0 from n"),
            n);
    const struct {
        const char *event;
        int type;
        const char *name;
    } zones[] = {
        {"E130", 1, "Тревога"}, {"E602", 16, "Тест"}, {"E401", 4, "Постановка"}, {"R401", 8, "Снятие"}};
    for (const auto &z : zones)
        db.exec(objects + QStringLiteral(
                              "insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, "
                              "Visibled, Alarm, Name, Prior) select i, printf('%06d', i), :PE, :PT, 1, 1, "
                              "1, :PName, 2 from n"),
                {{QStringLiteral("PN"), kObjects},
                 {QStringLiteral("PE"), QString::fromLatin1(z.event)},
                 {QStringLiteral("PT"), z.type},
                 {QStringLiteral("PName"), QString::fromUtf8(z.name)}});
    db.commit();
}

void check(int rc, sqlite3 *h)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(h));
        std::exit(1);
    }
}

double rawCommitRate(const QString &file)
{
    sqlite3 *h = nullptr;
    check(sqlite3_open(file.toUtf8().constData(), &h), h);
    check(sqlite3_exec(
              h,
              "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
              "CREATE TABLE Events (EventTime TIMESTAMP, Account CHAR(6), Event CHAR(7), ObjRef INTEGER)",
              nullptr, nullptr, nullptr),
          h);
    sqlite3_stmt *st = nullptr;
    check(sqlite3_prepare_v2(h, "INSERT INTO Events VALUES (?, ?, 'E130', ?)", -1, &st, nullptr), h);
    QElapsedTimer timer;
    timer.start();
    int rows = 0;
    while (timer.elapsed() < kRawBudgetMs) {
        const QByteArray when =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
        const QByteArray account = QByteArray::number(rows % kObjects);
        sqlite3_bind_text(st, 1, when.constData(), int(when.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, account.constData(), int(account.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(st, 3, rows % kObjects);
        check(sqlite3_step(st), h); // autocommit: one durable commit per row
        sqlite3_reset(st);
        ++rows;
    }
    const double rate = rows * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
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
    qputenv("STATION_CONFIG_DIR", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString root = dir.filePath(QStringLiteral("station"));
    station::createStationFolder(root);
    auto &session = db::Session::instance();
    session.setConfigFile(dir.filePath(QStringLiteral("engine.ini")));
    session.addAlias(QStringLiteral("TraficDB"), root + QStringLiteral("/VeskDB"), false);
    fillStation(*db::Database::openFolder(root + QStringLiteral("/VeskDB")));

    using namespace halvorne;
    VeskDataModule = new TVeskDataModule;
    VeskDataModule->VeskDataModuleCreate();
    VeskDataModule->RefreshTimer->stop();
    MaxRE = 16384;
    VeskDataModule->TraficDB->exec(QStringLiteral(
        "insert into HandlerList (Handler, Event, WorkStation) values (1, 0, 'WS01'), (1, 0, 'WS02')"));

    // Commits of the server's connection during the run (write transactions, also those that changed
    // nothing and so cost no disk flush).
    static int commits = 0;
    sqlite3_commit_hook(
        VeskDataModule->TraficDB->handle(),
        [](void *) {
            ++commits;
            return 0;
        },
        nullptr);

    // A day's mix: tests, arming and disarming, and one alarm in ten.
    QRandomGenerator random(20261217);
    int alarms = 0;
    QElapsedTimer timer;
    timer.start();
    int events = 0;
    while (events < kMaxEvents && timer.elapsed() < kEventBudgetMs) {
        const int object = 1 + int(random.bounded(kObjects));
        const QString account = QStringLiteral("%1").arg(object, 6, 10, QLatin1Char('0'));
        const int pick = int(random.bounded(10));
        const char *code = pick == 0 ? "E130" : pick <= 3 ? "E602" : pick <= 6 ? "E401" : "R401";
        alarms += pick == 0;
        ProcessEvent(QStringLiteral("01"), QStringLiteral("1"), account, QString::fromLatin1(code), QString(),
                     QStringLiteral("---"), QStringLiteral("01"), 3);
        ++events;
    }
    const double eventRate = events * 1000.0 / double(std::max<qint64>(1, timer.elapsed()));
    const int runCommits = commits;
    sqlite3_commit_hook(VeskDataModule->TraficDB->handle(), nullptr, nullptr);
    const int journal =
        VeskDataModule->TraficDB->scalar(QStringLiteral("select count(*) from Events")).toInt();
    delete VeskDataModule;
    VeskDataModule = nullptr;

    const double raw = rawCommitRate(dir.filePath(QStringLiteral("raw.db")));
    std::printf("objects in the station:         %d\n", kObjects);
    std::printf("events registered:              %d (alarms %d, journal rows %d)\n", events, alarms, journal);
    std::printf("events per second:              %.0f\n", eventRate);
    std::printf("commits per event:              %.1f\n", double(runCommits) / std::max(1, events));
    std::printf("raw durable commits per second: %.0f\n", raw);
    std::printf("raw commits per event's time:   %.1f\n", raw / std::max(1.0, eventRate));
    return 0;
}
