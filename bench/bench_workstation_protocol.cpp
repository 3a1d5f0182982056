// The workstation's print protocol: 100,000 handled-event rows of one object from 10 journal
// archives and the live journal Ce gathered into the run's own table (the rows of other objects and
// other kinds around them), then read back with the objects' names for the report.
// Target: the gathering at most 3 s.
#include "BenchStation.h"
#include "common/Schema.h"
#include "common/TablePassword.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "workstation/data/SpyProtocol.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

namespace
{

constexpr int kArchives = 10;
// Rows of the object and kind asked for: 9,000 in each archive and 10,000 in Ce.
constexpr int kArchiveRows = 9000, kCeRows = 10000;
constexpr double kTargetS = 3.0;

// `rows` rows of the object 7 (alarms) interleaved with as many of other objects and kinds, one a
// second from `start`.
void fill(db::Database &d, const QString &table, const QDateTime &start, int rows)
{
    d.begin();
    d.exec(
        QStringLiteral(
            "with recursive n(i) as (select 0 union all select i + 1 from n where i < :PN - 1) "
            "insert into \"%1\" (Priority, TypeEventRef, DateEvent, Event, ObjRef, Account, Name, DateOper, "
            "Users, Report, NumberMN) select 1, case when i % 2 = 0 then 1 else 4 end, "
            "strftime('%Y-%m-%d %H:%M:%S', :PS, '+' || i || ' seconds') || '.000', 'E130', "
            "case when i % 2 = 0 then 7 else 8 end, '0007', 'Тревога', "
            "strftime('%Y-%m-%d %H:%M:%S', :PS, '+' || i || ' seconds') || '.000', 'Иванов', "
            "'Отработано ' || i, 'Группа 1' from n")
            .arg(table),
        {{QStringLiteral("PN"), rows * 2}, {QStringLiteral("PS"), db::isoDateTime(start).left(19)}});
    d.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString root = bench::makeBenchStation(dir, {});
    if (const auto pw = station::tablePassword())
        db::Session::instance().setTablePassword(*pw);
    auto vesk = db::Database::openFolder(root + QStringLiteral("/VeskDB"));
    vesk->exec(QStringLiteral(
        "insert into ObjList (ID, Name, Adres, Enabled) values (7, 'Склад', 'ул. Лесная, 7', 1)"));
    const QString logs = root + QStringLiteral("/logs");
    QDir().mkpath(logs);
    db::TableDef def = *schema::findTable(QStringLiteral("Ce"));
    def.passwordProtected = false;
    def.initialRows.clear();
    const QDateTime first(QDate(2026, 11, 1), QTime(0, 0));
    for (int a = 0; a < kArchives; ++a) {
        const QDateTime start = first.addDays(a);
        auto archive = db::Database::openFile(
            logs + QStringLiteral("/C%1.jq").arg(start.toString(QStringLiteral("ddMMyyyyhhmmss"))), true);
        archive->createTable(def, false);
        fill(*archive, def.name, start, kArchiveRows);
    }
    fill(*vesk, QStringLiteral("Ce"), first.addDays(kArchives), kCeRows);

    ws::SpyQuery q;
    q.kind = 0;
    q.start = first;
    q.end = first.addDays(kArchives + 1);
    q.object = 7;
    double worst = 0;
    int rows = 0;
    for (int run = 0; run < 3; ++run) {
        QElapsedTimer t;
        t.start();
        ws::SpyCollection collection(vesk);
        const ws::SpyCollection::Result r = collection.collect(q, logs);
        const double s = t.nsecsElapsed() / 1e9;
        worst = std::max(worst, s);
        rows = r.rows;
        QElapsedTimer read;
        read.start();
        const int shown = int(collection.rows().size());
        std::printf("run %d: %d rows gathered from %lld sources in %.3f s; %d rows read back in %.3f s\n",
                    run + 1, r.rows, static_cast<long long>(r.sources.size()), s, shown,
                    read.nsecsElapsed() / 1e9);
    }
    const int expected = kArchives * kArchiveRows + kCeRows;
    const bool ok = rows == expected && worst <= kTargetS;
    std::printf("protocol of %d rows: worst %.3f s (target %.1f s) %s\n", rows, worst, kTargetS,
                ok ? "OK" : "OVER");
    return ok ? 0 : 1;
}
