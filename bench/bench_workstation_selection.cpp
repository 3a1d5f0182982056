// The workstation's journal selection: the alarms of a period gathered from 10 journal archives of
// 29,000 rows each and the live journal CE (29,000 rows) into the workstation's own mCE, then what
// the page does with it. Two runs: 40,000 rows (3,700 of each archive, 3,000 of CE; the budget is
// reached and the page shows nothing) and 39,999 rows (read back newest first for the page).
// Goal: median at most 3 s for the whole selection (index, table made anew, copy, result).
// A temporary station folder; prints the median and the longest of 5 runs each.
#include "common/Schema.h"
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "workstation/data/Selection.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace
{

constexpr int kArchives = 10;
constexpr int kArchiveRows = 29000;
constexpr int kRuns = 5;

// `rows` handled events one a second from `from`; every row whose number is below `alarms` modulo
// the rows is an alarm (type 1), the others arming and disarming.
void fill(db::Database &d, const QString &table, int rows, int alarms, const QString &from)
{
    d.exec(QStringLiteral(
               "with recursive k(i) as (select 0 union all select i + 1 from k where i < :PN - 1) "
               "insert into \"%1\" (Priority, TypeEventRef, DateEvent, Event, ObjRef, Account, Name, "
               "DistrictRef, "
               "DateOper, Users, NumberMN, Report, UserEnd, DateUserEnd) select 1, "
               "case when i % (:PN / :PA) = 0 and i / (:PN / :PA) < :PA then 1 else 4 end, "
               "strftime('%Y-%m-%d %H:%M:%S', :PF, '+' || i || ' seconds') || '.000', 'E130', i % 10000, "
               "printf('%04d', i % 10000), 'Тревога шлейфа 3', 1, "
               "strftime('%Y-%m-%d %H:%M:%S', :PF, '+' || (i + 20) || ' seconds') || '.000', 'Иванов', "
               "'ГЗ-12', 'Ложная тревога', 'Иванов', "
               "strftime('%Y-%m-%d %H:%M:%S', :PF, '+' || (i + 600) || ' seconds') || '.000' from k")
               .arg(table),
           {{QStringLiteral("PN"), rows}, {QStringLiteral("PA"), alarms}, {QStringLiteral("PF"), from}});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    QTemporaryDir dir;
    const QString password = QStringLiteral("bench-1");
    db::Session::instance().setTablePassword(password);
    station::createStationFolder(dir.path(), password);
    const QString vesk = dir.filePath(QStringLiteral("VeskDB"));
    const QString logs = dir.filePath(QStringLiteral("logs"));
    QDir().mkpath(logs);
    db::TableDef ce = *schema::findTable(QStringLiteral("Ce"));
    ce.passwordProtected = false;
    ce.initialRows.clear();
    // Ten archives of consecutive periods, each 29,000 rows (8 hours); the period covers them all.
    QDateTime at(QDate(2026, 11, 1), QTime(0, 0, 1));
    for (int a = 0; a < kArchives; ++a) {
        const QString name = QStringLiteral("C%1.jq").arg(at.toString(QStringLiteral("ddMMyyyyhhmmss")));
        auto file = db::Database::openFile(QDir(logs).filePath(name), true);
        file->createTable(ce, false);
        fill(*file, QStringLiteral("Ce"), kArchiveRows, 3700,
             at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        at = at.addSecs(kArchiveRows + 60);
    }
    auto live = db::Database::openFolder(vesk);
    bool ok = true;
    // 40,000 rows (the budget reached: the page shows nothing), then 39,999 (the page shows them).
    for (const int liveAlarms : {3000, 2999}) {
        live->exec(QStringLiteral("delete from Ce"));
        fill(*live, QStringLiteral("Ce"), kArchiveRows, liveAlarms,
             at.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
        std::vector<double> ms, runMs;
        int rows = 0, shownRows = 0;
        for (int run = 0; run < kRuns; ++run) {
            ws::TSelection sel(vesk, logs);
            sel.live = live;
            ws::SelectionParams p;
            p.selType = 1;
            p.begin = QDate(2026, 11, 1);
            p.end = at.date().addDays(1);
            QElapsedTimer t;
            t.start();
            const ws::SelectionOutcome out = sel.Run(p);
            runMs.push_back(double(t.nsecsElapsed()) / 1e6);
            db::Query shown;
            if (!out.budgetExhausted)
                sel.OpenResult(shown, false);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            rows = out.rows;
            shownRows = shown.recordCount();
            if (!out.made || out.archivesRead.size() != kArchives) {
                std::fprintf(stderr, "selection failed: %s\n", qPrintable(out.failure));
                return 1;
            }
        }
        std::sort(ms.begin(), ms.end());
        std::sort(runMs.begin(), runMs.end());
        std::printf("%d rows from %d archives and CE, %d shown: gathering median %.0f ms, longest %.0f ms; "
                    "with the page's result median %.0f ms, longest %.0f ms (goal 3000 ms)\n",
                    rows, kArchives, shownRows, runMs[runMs.size() / 2], runMs.back(), ms[ms.size() / 2],
                    ms.back());
        ok = ok && ms[ms.size() / 2] <= 3000;
    }
    return ok ? 0 : 2;
}
