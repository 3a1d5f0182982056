// The start-up check of a station with a full registration journal (600,000 rows of Events) and
// 16,000 handled events: the time of the whole check (every table opened and read whole, the
// conversion list, the index comparison), against reading the same database file once and against
// SQLite's own quick_check of the whole file. A temporary station folder; nothing to repair.
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "server/data/Conversion.h"
#include "server/data/StartupCheck.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace halvorne;

namespace
{

constexpr int kEvents = 600000;
constexpr int kHandled = 16000;
constexpr int kRuns = 3;

// Takes the vector by value, so sorting leaves the caller's run order alone. With kRuns = 3 it
// returns index 1, the true middle; an even count would give the upper of the two middle values.
// The vector must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir, config;
    if (!dir.isValid() || !config.isValid())
        return 1;
    qputenv("STATION_CONFIG_DIR", config.path().toLocal8Bit());
    station::createStationFolder(dir.path(), QStringLiteral("bench"));
    db::Session::instance().setTablePassword(QStringLiteral("bench"));
    {
        auto vesk = db::Database::openFolder(dir.path() + QStringLiteral("/VeskDB"));
        // One transaction holds all 616,000 inserts; SQLite would otherwise commit each row by
        // itself and the filling would take far longer. The enclosing block ends the transaction
        // and this pointer before the measurements start.
        db::Transaction tx(*vesk);
        // Accounts run from 1000 to 5999 and repeat, so each gets 120 journal rows.
        for (int i = 0; i < kEvents; ++i)
            vesk->exec(
                QStringLiteral("INSERT INTO Events (EventTime, RcvNumber, LnNumber, Account, Event) VALUES "
                               "(:PT, '1', '1', :PA, 'E130')"),
                {{QStringLiteral("PT"), QStringLiteral("2026-03-01 10:00:00.000")},
                 {QStringLiteral("PA"), QString::number(1000 + i % 5000)}});
        // ObjRef cycles through 0 to 499, which gives 32 handled rows per object.
        for (int i = 0; i < kHandled; ++i)
            vesk->exec(QStringLiteral(
                           "INSERT INTO CE (ObjRef, Account, Event, Name, DateEvent) VALUES (:PO, '1234', "
                           "'E130', 'Тревога', '2026-03-01 10:00:00.000')"),
                       {{QStringLiteral("PO"), i % 500}});
        tx.commit();
    }
    const QString file = dir.path() + QStringLiteral("/VeskDB/VeskDB.db");
    std::printf("station: %d journal rows, %d handled rows, VeskDB.db %.1f MB\n", kEvents, kHandled,
                double(QFileInfo(file).size()) / (1024 * 1024));

    std::vector<double> check, read, quick;
    // The plain read comes first in each round, so the file is likely in the system's cache for
    // the two checks after it.
    for (int r = 0; r < kRuns; ++r) {
        QElapsedTimer t;
        t.start();
        {
            QFile f(file);
            f.open(QIODevice::ReadOnly);
            // Reads in 1 MiB pieces and drops them; an empty piece ends the loop.
            while (!f.read(1 << 20).isEmpty()) {
            }
        }
        read.push_back(double(t.nsecsElapsed()) / 1e6);

        t.restart();
        db::Database::openFile(file)->scalar(QStringLiteral("PRAGMA quick_check"));
        quick.push_back(double(t.nsecsElapsed()) / 1e6);

        t.restart();
        StartupCheck c(dir.path());
        // The conversion step is handed in as a callback, so its time falls within the whole
        // check.
        c.convert = [&] {
            ConversionRun run;
            run.programFolder = dir.path();
            ConvertTables(run);
            return true;
        };
        if (!c.run()) {
            std::printf("the check failed\n");
            return 1;
        }
        check.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    std::printf("read of the file            median %8.1f ms\n", median(read));
    std::printf("PRAGMA quick_check (file)   median %8.1f ms\n", median(quick));
    // The factor divides the two medians: 900 ms against 300 ms would print 3.0 x.
    std::printf("start-up check (whole)      median %8.1f ms  (%.1f x quick_check)\n", median(check),
                median(check) / median(quick));
    return 0;
}
