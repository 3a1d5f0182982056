// The received-events view's selection on a station of realistic size: 12 archives of the
// registration journal of 29,000 rows each and a live journal of 14,500 rows; one panel's events
// (8 of every 29 rows) make exactly 100,000 rows, so every archive and the live journal are read and
// the row budget is used up. Also "Все" over the same period (the budget ends it in the fourth
// archive).
//
// Meanwhile the event loop runs a 5 ms timer (its longest gap is the loop's longest stall) and an
// intake that appends a registration row every 20 ms on the server's own connection, and a second
// thread appends every 20 ms on a connection of its own as another program would. The intake's wait
// is the time from when an event was due to its commit; the other program's, the time its insert
// takes (the wait for the write lock and the commit).
// Targets: the selection at most 3 s; no stall and no append wait over 100 ms.
#include "BenchStation.h"

#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "server/data/EventDatabase.h"
#include "server/data/Globals.h"
#include "server/data/ReceivedEvents.h"
#include "server/data/VeskDataModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

using namespace halvorne;

namespace
{

constexpr int kArchives = 12;
constexpr int kArchiveRows = 29000;
constexpr int kLiveRows = 14500;
constexpr int kRuns = 3;

// `rows` rows one second apart from `first`; rows i with i % 29 < 8 belong to panel "1234".
void fill(db::Database &db, const QString &table, const QString &first, int rows)
{
    db.begin();
    db.exec(
        QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i < :PN - 1) "
                       "insert into \"%1\" (EventTime, RcvNumber, LnNumber, Account, Event, Qualifier, "
                       "ClassCode, \"Group\", LnType, ObjRef) select strftime('%Y-%m-%d %H:%M:%S', :PF, "
                       "'+' || i || ' seconds') || '.000', '01', '1', case when i % 29 < 8 then '1234' else "
                       "substr('000' || (i % 997), -4) end, 'E130', 'E', '130', '01', 3, i % 5000 from n")
            .arg(table),
        {{QStringLiteral("PN"), rows}, {QStringLiteral("PF"), first}});
    db.commit();
}

struct Run {
    double totalMs = 0, longestChunkMs = 0, stallMs = 0, ownAppendMs = 0, otherAppendMs = 0;
    int rows = 0, appends = 0;
};

Run runView(TReceivedEventsView &view, db::Database &shared, const QString &veskFolder, int kind,
            const QString &value)
{
    Run r;
    QElapsedTimer clock;
    clock.start();

    // The loop's stalls.
    qint64 lastTick = clock.nsecsElapsed();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        r.stallMs = std::max(r.stallMs, double(now - lastTick) / 1e6);
        lastTick = now;
    });
    ticker.start(5);

    // The server's intake: an append on the server's connection every 20 ms, from the event loop.
    const QString row =
        QStringLiteral("insert into Events (EventTime, Account, Event, LnType, ObjRef) values "
                       "('2026-12-17 11:00:00.000', '9999', 'E602', 3, 0)");
    qint64 due = clock.nsecsElapsed() + 20'000'000;
    QTimer intake;
    intake.setSingleShot(true);
    intake.setTimerType(Qt::PreciseTimer);
    QObject::connect(&intake, &QTimer::timeout, [&] {
        // Every event due by now is stored in this turn, as a line handler stores what has arrived.
        while (due <= clock.nsecsElapsed()) {
            try {
                shared.exec(row);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "intake: %s\n", e.what());
            }
            ++r.appends;
            r.ownAppendMs = std::max(r.ownAppendMs, double(clock.nsecsElapsed() - due) / 1e6);
            due += 20'000'000;
        }
        intake.start(int(std::max<qint64>(0, (due - clock.nsecsElapsed()) / 1'000'000)));
    });
    intake.start(20);

    // Another program appending to the shared folder every 20 ms on its own connection: it waits for
    // the write lock while a copy transaction holds it.
    std::atomic<bool> stop{false};
    std::atomic<qint64> otherWaitNs{0};
    std::thread otherProgram([&] {
        auto other = db::Database::openFolder(veskFolder);
        other->setBusyTimeout(5000);
        auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        while (!stop) {
            std::this_thread::sleep_until(next);
            const auto began = std::chrono::steady_clock::now();
            try {
                other->exec(row);
            } catch (const std::exception &e) {
                std::fprintf(stderr, "other program: %s\n", e.what());
            }
            const qint64 wait =
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
                    .count();
            otherWaitNs = std::max<qint64>(otherWaitNs, wait);
            next = std::max(next + std::chrono::milliseconds(20), std::chrono::steady_clock::now());
        }
    });

    ViewPeriod period{QDate(2026, 11, 1), QTime(0, 0), QDate(2026, 12, 17), QTime(0, 0)};
    QEventLoop loop;
    QObject::connect(&view, &TReceivedEventsView::finished, &loop, &QEventLoop::quit);
    const qint64 started = clock.nsecsElapsed();
    if (view.start(kind, value, period, QDateTime(QDate(2026, 12, 17), QTime(12, 0))))
        loop.exec();
    r.totalMs = double(clock.nsecsElapsed() - started) / 1e6;
    ticker.stop();
    intake.stop();
    stop = true;
    otherProgram.join();
    r.otherAppendMs = double(otherWaitNs) / 1e6;
    r.rows = view.RecCnt();
    r.longestChunkMs = view.longestStepMs();
    for (const ViewMessage &m : view.messages())
        std::printf("  box: %s / %s\n", qPrintable(m.caption), qPrintable(m.text));
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = bench::makeBenchStation(dir, {"TraficDB"});
    qputenv("STATION_HOME", root.toLocal8Bit());
    const QString vesk = root + QStringLiteral("/VeskDB");
    const QString logs = root + QStringLiteral("/logs/");
    QDir().mkpath(logs);

    TVeskDataModule module;
    SetEventDatabase([&module] { return module.TraficDB; });
    module.TraficDB = db::Database::openAlias(QStringLiteral("TraficDB"));

    db::TableDef def = module.TraficDB->tableDef(QStringLiteral("Events"));
    def.passwordProtected = false;
    def.initialRows.clear();
    for (int a = 0; a < kArchives; ++a) {
        const QDateTime first(QDate(2026, 11, 2).addDays(a * 3), QTime(0, 0));
        const QString name = QStringLiteral("E%1.jq").arg(first.toString(QStringLiteral("ddMMyyyyHmmss")));
        auto file = db::Database::openFile(logs + name, true);
        file->createTable(def, false);
        fill(*file, def.name, first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), kArchiveRows);
    }
    fill(*module.TraficDB, QStringLiteral("Events"), QStringLiteral("2026-12-15 00:00:00"), kLiveRows);
    std::printf("station: %d archives x %d rows, live journal %d rows\n", kArchives, kArchiveRows, kLiveRows);

    TReceivedEventsView view(module.TraficDB);
    bool ok = true;
    for (const auto &[kind, value, what] :
         {std::tuple{int(KindAccount), QStringLiteral("1234"),
                     "panel 1234 (every archive and the live journal)"},
          std::tuple{int(KindAll), QString(), "all events (the budget ends it)"}}) {
        std::vector<Run> runs;
        for (int i = 0; i < kRuns; ++i)
            runs.push_back(runView(view, *module.TraficDB, vesk, kind, value));
        std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.totalMs < b.totalMs; });
        auto worst = [&](double Run::*field) {
            double m = 0;
            for (const Run &r : runs)
                m = std::max(m, r.*field);
            return m;
        };
        const Run &median = runs[runs.size() / 2];
        const bool met = runs.back().totalMs <= 3000 && worst(&Run::stallMs) <= 100 &&
                         worst(&Run::ownAppendMs) <= 100 && worst(&Run::otherAppendMs) <= 100 &&
                         median.rows == TReceivedEventsView::RowBudget;
        std::printf("%s: %d rows, n=%d  selection min %.0f / median %.0f / max %.0f ms (target <= 3000); "
                    "longest copy transaction %.1f ms; longest loop stall %.1f ms; append wait: server's "
                    "connection %.1f ms, other program %.1f ms (targets <= 100); %d appends  %s\n",
                    what, median.rows, kRuns, runs.front().totalMs, median.totalMs, runs.back().totalMs,
                    worst(&Run::longestChunkMs), worst(&Run::stallMs), worst(&Run::ownAppendMs),
                    worst(&Run::otherAppendMs), median.appends, met ? "OK" : "MISSED");
        ok = ok && met;
    }
    SetEventDatabase({});
    std::printf("received view: %s\n", ok ? "OK" : "MISSED");
    return 0;
}
