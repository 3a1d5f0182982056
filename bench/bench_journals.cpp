// Journal rotation and backup on a station of realistic size.
//  1. Rotation of a full registration journal (29,000 rows) into its archive, against the same
//     copy-and-delete written in plain SQLite (attach, copy the rows, sync the file, delete them).
//     Targets: at most 1 s, at most 4 times the plain copy.
//  2. Backup of a station with 10,000 objects and 100,000 journal rows at compression 1, through the
//     real console archiver: how long reception is paused (the snapshots), the whole time, and the
//     snapshot time against SQLite's online backup of the same two databases.
//     Targets: reception paused at most 1 s, snapshots at most 2.5 times the online backup.
// Run from the build's bin folder (the archiver "rar" is taken from beside this program).
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "server/app/Server.h"
#include "server/data/Backup.h"
#include "server/data/Globals.h"
#include "server/data/JournalArchives.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

using namespace halvorne;

namespace
{

constexpr int kJournalRows = 29000;
constexpr int kRotations = 5;
constexpr int kObjects = 10000;
constexpr int kBackupJournalRows = 100000;
constexpr int kBackups = 3;

// Appends `rows` journal rows in one statement, with i counting from 1. For i = 29000 the time is
// 2026-12-01 08:03:20.000, the account 9002 (i % 9999) and ObjRef 9000 (i % 10000). Nothing is
// cleared first, so the callers rely on the journal being empty or accept the sum.
void fillEvents(db::Database &db, int rows)
{
    db.exec(QStringLiteral(
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < :PRows) "
                "insert into Events (EventTime, RcvNumber, LnNumber, Account, Event, Qualifier, ClassCode, "
                "\"Group\", LnType, ObjRef) select datetime('2026-12-01', '+' || i || ' seconds') || "
                "'.000', '01', '1', printf('%04d', i % 9999), 'E130', 'E', '130', '01', 3, i % 10000 from n"),
            {{QStringLiteral("PRows"), rows}});
}

// Ends the process with code 1 on failure, so callers go on without testing anything. DONE and ROW
// count as success because sqlite3_step returns them in place of OK.
void check(int rc, sqlite3 *db, const char *what)
{
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "%s: %s\n", what, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// fsync works on the file, not on the descriptor that wrote it, so a fresh read-only descriptor is
// enough to flush what SQLite wrote through its own.
void syncFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The same work in plain SQLite: the rows into a new file, synced, then deleted from the journal.
double plainCopyAndDelete(const QString &database, const QString &target)
{
    // The same target name serves every round, and CREATE TABLE would fail on a table left from
    // the round before.
    QFile::remove(target);
    sqlite3 *db = nullptr;
    check(sqlite3_open(QFile::encodeName(database).constData(), &db), db, "open");
    // The module keeps its own connection to this database open, so a lock met here is waited for,
    // up to 5 seconds, instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    QElapsedTimer t;
    t.start();
    // IMMEDIATE takes the write lock before the first row is read, so no other connection can add
    // rows while the copy is made.
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, "begin");
    const QByteArray attach = "ATTACH '" + QFile::encodeName(target) + "' AS a";
    check(sqlite3_exec(db, attach.constData(), nullptr, nullptr, nullptr), db, "attach");
    check(sqlite3_exec(db, "CREATE TABLE a.Events AS SELECT * FROM main.Events", nullptr, nullptr, nullptr),
          db, "copy");
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit copy");
    // The copy must be on disk before the delete begins. In the other order a power cut could
    // leave the rows in neither file.
    syncFile(target);
    check(sqlite3_exec(db, "DELETE FROM main.Events", nullptr, nullptr, nullptr), db, "delete");
    // Read before the detach and close, so the cost of closing the connection stays out of the
    // figure.
    const double ms = double(t.nsecsElapsed()) / 1e6;
    sqlite3_exec(db, "DETACH a", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return ms;
}

// SQLite's online backup of one database file into another, in one step.
double onlineBackup(const QString &from, const QString &to)
{
    QFile::remove(to);
    sqlite3 *src = nullptr, *dst = nullptr;
    check(sqlite3_open_v2(QFile::encodeName(from).constData(), &src, SQLITE_OPEN_READONLY, nullptr), src,
          "open");
    // Opening creates the empty target, since any earlier file of that name was removed above. The
    // source is opened read-only and cannot be changed by the backup.
    check(sqlite3_open(QFile::encodeName(to).constData(), &dst), dst, "open target");
    QElapsedTimer t;
    t.start();
    // The destination comes first in this call. On failure it returns null and leaves the error in
    // the destination handle, which is why dst is the one passed to check.
    sqlite3_backup *b = sqlite3_backup_init(dst, "main", src, "main");
    if (!b)
        check(SQLITE_ERROR, dst, "backup");
    // -1 copies all remaining pages in a single step, so the source is not released between
    // batches.
    sqlite3_backup_step(b, -1);
    sqlite3_backup_finish(b);
    sqlite3_close(dst);
    // Synced after the target is closed and inside the timing, so the figure stands for a copy
    // that has reached the disk.
    syncFile(to);
    const double ms = double(t.nsecsElapsed()) / 1e6;
    sqlite3_close(src);
    return ms;
}

// Takes a copy, so sorting leaves the caller's order alone. Five values give index 2, the true
// middle; an even count would give the upper of the two middle values. The vector must not be
// empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Needs at least one value, as it dereferences the minimum and maximum.
void report(const char *what, const std::vector<double> &ms)
{
    std::printf("%-52s n=%zu  min %.1f ms  median %.1f ms  max %.1f ms\n", what, ms.size(),
                *std::min_element(ms.begin(), ms.end()), median(ms), *std::max_element(ms.begin(), ms.end()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString bin = QCoreApplication::applicationDirPath();
    QTemporaryDir dir, config;
    if (!dir.isValid() || !config.isValid())
        return 1;
    // The environment and the engine's ini file are pointed into the temporary folders before the
    // station folder is created and the alias added, so that later steps already find them in
    // place.
    qputenv("STATION_CONFIG_DIR", config.path().toLocal8Bit());
    qputenv("STATION_HOME", dir.path().toLocal8Bit());
    db::Session::instance().setConfigFile(config.path() + QStringLiteral("/engine.ini"));
    station::createStationFolder(dir.path());
    QDir().mkpath(dir.path() + QStringLiteral("/logs"));
    if (!QFile::link(bin + QStringLiteral("/rar"), dir.path() + QStringLiteral("/rar"))) {
        std::fprintf(stderr, "no archiver beside this program (%s/rar)\n", qPrintable(bin));
        return 1;
    }
    const QString vesk = dir.path() + QStringLiteral("/VeskDB");
    const QString veskFile = db::Database::folderDatabaseFile(vesk);
    // The alias has to exist before openAlias asks for it by the same name below.
    db::Session::instance().addAlias(QStringLiteral("TraficDB"), vesk, false);

    TVeskDataModule module;
    // The module lives on the stack, so the registered pointer is taken back at the end of main,
    // before the module is destroyed.
    Server::ConnectServices(&module);
    module.TraficDB = db::Database::openAlias(QStringLiteral("TraficDB"));
    // VeskDataModuleCreate is not called here, so the connection and these three tables are set up
    // by hand. A table gets its database first and is opened after that.
    for (db::Table *t : {&module.EvntsTbl, &module.CETbl, &module.HandlerListTbl}) {
        t->setDatabase(module.TraficDB);
        t->open();
    }

    // 1. Rotation.
    std::vector<double> rotation, plain;
    // Each round fills the journal twice, once for the rotation and once for the plain copy. Both
    // empty it, so either one starts from exactly 29,000 rows.
    for (int i = 0; i < kRotations; ++i) {
        fillEvents(*module.TraficDB, kJournalRows);
        // The rows went in through SQL, behind the back of the table object, which has to be
        // refreshed to see them.
        module.EvntsTbl.refresh();
        // EvntsCount is a global counter that the direct insert does not touch. It is set to the
        // true row count before the rotation and must be back at 0 afterwards.
        EvntsCount = kJournalRows;
        QElapsedTimer t;
        t.start();
        module.RotateEventsJournal();
        rotation.push_back(double(t.nsecsElapsed()) / 1e6);
        // Both the counter and the table are tested, so that the time of a rotation that moved
        // nothing is never reported.
        if (EvntsCount != 0 ||
            module.TraficDB->scalar(QStringLiteral("select count(*) from Events")).toInt() != 0) {
            std::fprintf(stderr, "the journal was not rotated\n");
            return 1;
        }
        // Emptied so that every rotation starts with the same empty folder as the first.
        QDir logs(dir.path() + QStringLiteral("/logs"));
        for (const QString &f : logs.entryList(QDir::Files))
            logs.remove(f);

        fillEvents(*module.TraficDB, kJournalRows);
        plain.push_back(plainCopyAndDelete(veskFile, dir.path() + QStringLiteral("/plain.jq")));
    }
    report("rotation of 29,000 rows", rotation);
    report("plain SQLite copy-and-delete", plain);
    // A ratio of medians, so one slow round hardly moves it. For example 300 ms against 100 ms
    // gives 3.00; the line says OK only when both the 1,000 ms limit and the factor of 4 hold.
    const double rotationRatio = median(rotation) / median(plain);
    std::printf("rotation: median %.0f ms (target <= 1000), %.2f x plain (target <= 4)  %s\n",
                median(rotation), rotationRatio,
                median(rotation) <= 1000 && rotationRatio <= 4 ? "OK" : "MISSED");

    // 2. Backup.
    {
        // One transaction for the objects; "or ignore" passes over ids that the new station may
        // already hold.
        db::Transaction tx(*module.TraficDB);
        module.TraficDB->exec(
            QStringLiteral(
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < :PN) "
                "insert or ignore into ObjList (ID, Name, Adres, Enabled) select i, 'Объект ' || i, "
                "'ул. Длинная, ' || i, 1 from n"),
            {{QStringLiteral("PN"), kObjects}});
        tx.commit();
    }
    // The journal is empty after the last plain copy. 50,000 rows go into Events and the next
    // statement derives one Ce row from each, which makes the 100,000.
    fillEvents(*module.TraficDB, kBackupJournalRows / 2);
    module.TraficDB->exec(
        QStringLiteral("insert into Ce (ObjRef, Event, DateEvent, Name, Users, Report) "
                       "select ObjRef, Event, EventTime, 'Тревога шлейф', 'Петров', 'Ложная' from Events"));
    LocDrive = QStringLiteral("C:");
    Settings().setRarCompression(1);
    std::vector<double> paused, total, snapshots, online;
    for (int i = 0; i < kBackups; ++i) {
        // The pause and the total come from the result itself, so no timer is needed around the
        // call.
        const BackupResult r = ResCopy(BackupTrigger::Timer);
        if (!r.ok) {
            std::fprintf(stderr, "backup failed: %s\n", qPrintable(r.why));
            return 1;
        }
        paused.push_back(double(r.pausedMs));
        total.push_back(double(r.totalMs));
        QElapsedTimer t;
        t.start();
        // The time covers both databases together, including the opening of LocalNetDB.
        module.TraficDB->snapshotTo(dir.path() + QStringLiteral("/snap-vesk.db"));
        db::Database::openFolder(dir.path() + QStringLiteral("/LocalNetDB"))
            ->snapshotTo(dir.path() + QStringLiteral("/snap-ln.db"));
        snapshots.push_back(double(t.nsecsElapsed()) / 1e6);
        // Two separate backups, added up to match the single figure for the snapshot pair.
        online.push_back(
            onlineBackup(veskFile, dir.path() + QStringLiteral("/online-vesk.db")) +
            onlineBackup(db::Database::folderDatabaseFile(dir.path() + QStringLiteral("/LocalNetDB")),
                         dir.path() + QStringLiteral("/online-ln.db")));
    }
    std::printf("station: %d objects, %d journal rows, VeskDB.db %.1f MB\n",
                module.TraficDB->scalar(QStringLiteral("select count(*) from ObjList")).toInt(),
                module.TraficDB
                    ->scalar(QStringLiteral("select (select count(*) from Events) + "
                                            "(select count(*) from Ce)"))
                    .toInt(),
                double(QFileInfo(veskFile).size()) / 1048576.0);
    report("backup: reception paused", paused);
    report("backup: whole time (-m1)", total);
    report("snapshots of both databases", snapshots);
    report("SQLite online backup of both databases", online);
    const double snapRatio = median(snapshots) / median(online);
    // A missed target shows only in the printed text. The exit code is 1 for a failed setup,
    // rotation or backup, and 0 otherwise.
    std::printf(
        "backup: paused median %.0f ms (target <= 1000), snapshots %.2f x online backup (target <= 2.5)  "
        "%s\n",
        median(paused), snapRatio, median(paused) <= 1000 && snapRatio <= 2.5 ? "OK" : "MISSED");
    Server::ConnectServices(nullptr);
    return 0;
}
