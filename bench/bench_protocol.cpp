// The console's protocols on a station of realistic size: 8 archives of the handled-events journal of
// 25,000 rows each inside the period and a live journal of 5,000 rows, collected by "Все" / "Все ППК"
// into RepCE (200,000 rows, the live journal's rows beyond the period left out), while another
// program appends to the shared folder every 20 ms on its own connection and the event loop runs a
// 5 ms timer. Then the report model of 10,000 rows, the PDF of 1,000 rows and the dBASE export of
// 100,000 rows.
// Targets: the protocol at most 5 s with no write-lock hold (copy transaction, the other program's
// append wait) over 100 ms; the report model at most 1 s; the PDF at most 5 s; the dBASE export at
// most 2 s.
#include "BenchStation.h"

#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "platform/report/Report.h"
#include "server/app/Server.h"
#include "server/console/ProtocolSheet.h"
#include "server/data/Globals.h"
#include "server/data/Protocols.h"
#include "server/data/VeskDataModule.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

using namespace halvorne;

namespace
{

// Archives start three days apart and 25,000 one-second rows span 6 h 56 min 40 s, so no two
// overlap. The last begins on 23 November, well inside the period, and 8 x 25,000 gives the
// 200,000 rows the verdict expects.
constexpr int kArchives = 8;
constexpr int kArchiveRows = 25000;
constexpr int kLiveRows = 5000;
// Keep this below 10,000: fill() and the seeding in main() both write the account as four digits.
constexpr int kObjects = 1000;

// `rows` handled events one second apart from `first`, of objects 1..kObjects.
void fill(db::Database &db, const QString &table, const QString &first, int rows)
{
    db.begin();
    // The recursion yields i = 0 to rows - 1. Row 999 gets object 1000 and account "1000"; row
    // 1000 wraps round to object 1 and account "0001", the same zero-padded form that
    // seedBenchObjects receives. The event type cycles through 1, 4 and 64, and DateOper falls a
    // minute after DateEvent. strftime's %S gives whole seconds, so ".000" is appended as text.
    db.exec(
        QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i < :PN - 1) "
                       "insert into \"%1\" (TypeEventRef, DateEvent, Event, ObjRef, Account, Name, DateOper, "
                       "Users, Report, NumberMN) select case i % 3 when 0 then 1 when 1 then 4 else 64 end, "
                       "strftime('%Y-%m-%d %H:%M:%S', :PF, '+' || i || ' seconds') || '.000', 'E130', "
                       "i % :PO + 1, substr('000' || (i % :PO + 1), -4), 'Тревога, зона ' || (i % 8), "
                       "strftime('%Y-%m-%d %H:%M:%S', :PF, '+' || (i + 60) || ' seconds') || '.000', "
                       "'Оператор Иванов', 'Выезд группы, объект осмотрен', '7' from n")
            .arg(table),
        {{QStringLiteral("PN"), rows}, {QStringLiteral("PF"), first}, {QStringLiteral("PO"), kObjects}});
    db.commit();
}

// Taken from nanoseconds because QElapsedTimer::elapsed() would round down to whole milliseconds.
double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = bench::makeBenchStation(dir, {"TraficDB"});
    qputenv("STATION_HOME", root.toLocal8Bit());
    const QString vesk = root + QStringLiteral("/VeskDB");
    const QString logs = root + QStringLiteral("/logs/");
    QDir().mkpath(logs);
    bench::seedBenchObjects(root, kObjects,
                            [](int i) { return QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')); });

    TVeskDataModule module;
    Server::ConnectServices(&module);
    module.TraficDB = db::Database::openAlias(QStringLiteral("TraficDB"));
    db::Table repCe(module.TraficDB, QStringLiteral("RepCE"));
    repCe.open();

    // The archives copy the live journal's columns. The initial rows are dropped so that the
    // definition adds nothing to the 25,000 rows fill() writes, as the verdict compares an exact
    // total.
    db::TableDef def = module.TraficDB->tableDef(QStringLiteral("Ce"));
    def.passwordProtected = false;
    def.initialRows.clear();
    for (int a = 0; a < kArchives; ++a) {
        const QDateTime first(QDate(2026, 11, 2).addDays(a * 3), QTime(0, 0));
        // The hour has no leading zero: midnight of 2 November 2026 gives C0211202600000.jq.
        const QString name = QStringLiteral("C%1.jq").arg(first.toString(QStringLiteral("ddMMyyyyHmmss")));
        auto file = db::Database::openFile(logs + name, true);
        file->createTable(def, false);
        fill(*file, def.name, first.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), kArchiveRows);
    }
    // The live journal lies after the period.
    fill(*module.TraficDB, QStringLiteral("Ce"), QStringLiteral("2026-12-18 00:00:00"), kLiveRows);
    std::printf("station: %d archives x %d rows, live journal %d rows, %d objects\n", kArchives, kArchiveRows,
                kLiveRows, kObjects);

    bool ok = true;
    // 1. The protocol.
    {
        QElapsedTimer clock;
        clock.start();
        double stallMs = 0;
        qint64 lastTick = clock.nsecsElapsed();
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        // Runs on this thread from inside loop.exec(), so stallMs and lastTick need no locking. A
        // gap includes the normal 5 ms interval, so an idle loop already shows about 5 ms.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            stallMs = std::max(stallMs, double(now - lastTick) / 1e6);
            lastTick = now;
        });
        ticker.start(5);
        std::atomic<bool> stop{false};
        // Only the other thread writes this, so its separate load and store cannot lose a larger
        // value.
        std::atomic<qint64> otherWaitNs{0};
        std::thread otherProgram([&] {
            // A connection of its own makes this thread compete for the write lock as a separate
            // process would.
            auto other = db::Database::openFolder(vesk);
            // Lets a blocked insert wait, so that a long lock hold shows up as a measured time and
            // not as an immediate busy error.
            other->setBusyTimeout(5000);
            auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (!stop) {
                std::this_thread::sleep_until(next);
                const auto began = std::chrono::steady_clock::now();
                // An exception leaving the thread function would end the whole process. After a
                // failed insert the time is still recorded below, so the wait counts against the
                // target.
                try {
                    // The rows go to Events, not to Ce, so they add nothing to the protocol's
                    // expected row count although their time lies inside the period.
                    other->exec(
                        QStringLiteral("insert into Events (EventTime, Account, Event, LnType, ObjRef) "
                                       "values ('2026-12-17 11:00:00.000', '9999', 'E602', 3, 0)"));
                } catch (const std::exception &e) {
                    std::fprintf(stderr, "other program: %s\n", e.what());
                }
                otherWaitNs =
                    std::max<qint64>(otherWaitNs, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::steady_clock::now() - began)
                                                      .count());
                // After an overrun the schedule moves on and does not catch up: an append due at
                // 20 ms that ends at 90 ms puts the next one at 90, not 40, so a single long wait
                // causes no burst of inserts.
                next = std::max(next + std::chrono::milliseconds(20), std::chrono::steady_clock::now());
            }
        });
        TProtocolBuilder builder(module.TraficDB, repCe);
        QEventLoop loop;
        QObject::connect(&builder, &TProtocolBuilder::finished, &loop, &QEventLoop::quit);
        // Ends one second before the first row of the live journal, 18 December 00:00:00.
        const ProtocolPeriod period{QDateTime(QDate(2026, 11, 1), QTime(0, 0)),
                                    QDateTime(QDate(2026, 12, 17), QTime(23, 59, 59))};
        ProtocolFilter all;
        all.ppk = PpkAll;
        // Restarted here so that creating the thread and the builder is not counted as a stall.
        lastTick = clock.nsecsElapsed();
        QElapsedTimer run;
        run.start();
        // Only finished() ends the loop, so it is entered only when start() reports that a run is
        // under way.
        if (builder.start(ProtoAll, all, period))
            loop.exec();
        // Read before the join, which may last until the other thread wakes from its 20 ms sleep.
        const double totalMs = msSince(run);
        ticker.stop();
        stop = true;
        // Must come before the block ends, as the thread uses its locals by reference; it also
        // makes otherWaitNs final.
        otherProgram.join();
        const double otherMs = double(otherWaitNs) / 1e6;
        // The exact row count keeps a fast but incomplete run from passing. The loop stall is
        // printed but does not enter the verdict.
        const bool met = totalMs <= 5000 && builder.longestStepMs() <= 100 && otherMs <= 100 &&
                         builder.RecCnt() == kArchives * kArchiveRows;
        std::printf(
            "protocol: %d rows from %d archives in %.0f ms (target <= 5000); longest write transaction "
            "%.1f ms, other program's append wait %.1f ms (targets <= 100); longest loop stall %.1f ms  %s\n",
            builder.RecCnt(), int(builder.readArchives().size()), totalMs, builder.longestStepMs(), otherMs,
            stallMs, met ? "OK" : "MISSED");
        for (const ViewMessage &m : builder.messages())
            std::printf("  box: %s / %s\n", qPrintable(m.caption), qPrintable(m.text));
        ok = ok && met;
    }

    // 2. The report model of 10,000 rows (read from RepCE and laid out as lines).
    {
        QElapsedTimer t;
        t.start();
        QVector<ProtocolRow> rows;
        // The row is stored before the test, so returning false at the 10,000th stops the reading
        // with exactly 10,000 rows.
        ForEachProtocolRow(*module.TraficDB, [&](const ProtocolRow &r) {
            rows.push_back(r);
            return rows.size() < 10000;
        });
        const report::Report r = SpyReport(ProtoAll, rows, QDateTime::currentDateTime());
        const double ms = msSince(t);
        const bool met = ms <= 1000 && rows.size() == 10000;
        std::printf("report model: %d rows, %d lines in %.0f ms (target <= 1000)  %s\n", int(rows.size()),
                    int(r.lines().size()), ms, met ? "OK" : "MISSED");
        ok = ok && met;

        // 3. The PDF of 1,000 rows.
        rows.resize(1000);
        // Covers building the smaller report and saving it; the rows are already in memory.
        QElapsedTimer p;
        p.start();
        const report::Report small = SpyReport(ProtoAll, rows, QDateTime::currentDateTime());
        const QString pdf = dir.filePath(QStringLiteral("protocol.pdf"));
        const bool saved = small.savePdf(pdf);
        const double pdfMs = msSince(p);
        const bool pdfMet = saved && pdfMs <= 5000;
        std::printf("PDF: 1000 rows, %d pages, %lld bytes in %.0f ms (target <= 5000)  %s\n",
                    small.pageCount(), QFile(pdf).size(), pdfMs, pdfMet ? "OK" : "MISSED");
        ok = ok && pdfMet;
    }

    // 4. The dBASE export of 100,000 rows.
    {
        // ExportProtocolDbf is given no row limit, so the table itself is cut to its first 100,000
        // rows, outside the timing. This destroys the protocol, so the sections that read it must
        // come earlier.
        module.TraficDB->exec(QStringLiteral("delete from RepCE where rowid not in "
                                             "(select rowid from RepCE order by rowid limit 100000)"));
        QElapsedTimer r;
        r.start();
        int read = 0;
        // The callback returns true for every row, so the whole table is read; the time shows how
        // much of the export is plain reading.
        ForEachProtocolRow(*module.TraficDB, [&](const ProtocolRow &) { return ++read > 0; });
        std::printf("  (reading the %d rows alone: %.0f ms)\n", read, msSince(r));
        const QString path = vesk + QStringLiteral("/EcspDB.dbf");
        QElapsedTimer t;
        t.start();
        int rows = 0;
        QString why;
        const bool written = ExportProtocolDbf(*module.TraficDB, path, &rows, &why);
        const double ms = msSince(t);
        const bool met = written && rows == 100000 && ms <= 2000;
        std::printf("dBASE export: %d rows, %lld bytes in %.0f ms (target <= 2000)  %s%s\n", rows,
                    QFile(path).size(), ms, met ? "OK" : "MISSED",
                    written ? "" : qPrintable(QStringLiteral(" (") + why + ")"));
        ok = ok && met;
    }
    repCe.close();
    // module is a local of main(), so its pointer is withdrawn before it is destroyed.
    Server::ConnectServices(nullptr);
    std::printf("protocol: %s\n", ok ? "OK" : "MISSED");
    // A missed target does not change the exit code; a script has to read the printed verdict.
    return 0;
}
