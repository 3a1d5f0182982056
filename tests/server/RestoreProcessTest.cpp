// The restore at start from the two backup archives, with the real console archiver: which archive
// is taken, what the operator is asked, and that a failed restore leaves the work folders as they
// were. Archives are made here from snapshots of the live databases, as the backup makes them.
#include "RestoreSupport.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "common/ArchiverLog.h"
#include "platform/db/Session.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/Archiver.h"
#include "server/data/Restore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <functional>

using namespace halvorne;
using testsupport::ServerEnv;
using namespace restoretest;

namespace
{

// Makes resdb<slot>.rar with its log logarch<slot>.lg from snapshots of the live databases (or
// from `vesk` instead of the live shared database), `age` seconds before now.
void makeBackup(ServerEnv &env, int slot, int age, const QString &vesk = QString(), bool withLocalNet = true)
{
    QTemporaryDir snap;
    // In a void helper a failed ASSERT returns from this helper alone, so a caller that must not
    // go on has to look at HasFatalFailure itself, as the parameterized test does after prepare.
    ASSERT_TRUE(snap.isValid());
    // With no `vesk` given the live database is copied through snapshotTo. A file passed in is
    // taken byte for byte, which lets a case pack a database that was altered beforehand.
    if (vesk.isEmpty())
        env.station.vesk()->snapshotTo(snap.path() + QStringLiteral("/VeskDB.db"));
    else
        ASSERT_TRUE(QFile::copy(vesk, snap.path() + QStringLiteral("/VeskDB.db")));
    QStringList members{snap.path() + QStringLiteral("/VeskDB.db")};
    // Without this member the archive holds the shared database only, and a restore from it has no
    // reason to touch LocalNetDB. The test of the killed swap with older copies rests on that.
    if (withLocalNet) {
        env.station.localNet()->snapshotTo(snap.path() + QStringLiteral("/LocalNetDB.db"));
        members << snap.path() + QStringLiteral("/LocalNetDB.db");
    }
    const QString B = backupFolder(env);
    QDir().mkpath(B);
    const QString archive = B + QStringLiteral("/resdb%1.rar").arg(slot);
    // The archiver's "a" command adds to an archive that already exists, so a leftover of the same
    // slot would mix old members with the new ones.
    QFile::remove(archive);
    // "-ep" drops the folder part of each name, so the temporary snapshot path does not get into
    // the archive and the members are plain VeskDB.db and LocalNetDB.db. "-m1" picks the fastest
    // compression, as the size does not matter here.
    const ArchiverResult r = RunArchiver(
        QStringLiteral("a"), {QStringLiteral("-ep"), QStringLiteral("-m1")}, QStringList{archive} + members,
        B + QStringLiteral("/logarch%1.lg").arg(slot), archiver::kAddLogSkip, 120000);
    ASSERT_TRUE(r.ok()) << r.log.reason.toStdString();
    // The time is set only after the archiver has finished, because its own writing would stamp
    // the file with now. setFileTime needs an open file. With two(100, 50), archive 1 is dated 100
    // seconds back and archive 2 50 seconds back, so archive 2 is the newer.
    QFile f(archive);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime));
}

// The copies a restore kept of a folder's database ("VeskDB.db.before-restore-<time>"); the
// write-ahead log or rollback journal kept beside a copy ("<copy>-wal", "<copy>-journal") is part of
// that copy, not one of its own.
QStringList keptCopies(const QString &liveFile)
{
    const QFileInfo live(liveFile);
    // The pattern needs the hyphen after "before-restore", so a copy under the plain name
    // "VeskDB.db.before-restore" is not counted. The tests that place such a copy by hand still
    // expect a count of one.
    QStringList kept =
        QDir(live.absolutePath())
            .entryList({live.fileName() + QStringLiteral(".before-restore-*")}, QDir::Files, QDir::Name);
    // The asterisk also matches what follows the time, so "<copy>-wal" and "<copy>-journal" come
    // through the listing and would make one kept copy look like two or three.
    kept.removeIf([](const QString &name) {
        return name.endsWith(QLatin1String("-wal")) || name.endsWith(QLatin1String("-journal"));
    });
    return kept;
}

// Gives the full path only when there is exactly one kept copy. With none or several it returns an
// empty string instead of picking one, so check the count before relying on the result.
QString keptCopy(const QString &liveFile)
{
    const QStringList kept = keptCopies(liveFile);
    return kept.size() == 1 ? QFileInfo(liveFile).absolutePath() + QLatin1Char('/') + kept.first()
                            : QString();
}

// Overwrites 64 bytes from the middle of the archive in place. The size does not change for an
// archive of 128 bytes or more, and the log beside it is left alone, so it still tells of a good
// run and the damage can be found only in the archive itself.
void damageArchive(ServerEnv &env, int slot)
{
    QFile f(backupFolder(env) + QStringLiteral("/resdb%1.rar").arg(slot));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    const QDateTime t = f.fileTime(QFileDevice::FileModificationTime);
    ASSERT_TRUE(f.seek(f.size() / 2));
    f.write(QByteArray(64, '\x5A'));
    f.setFileTime(t, QFileDevice::FileModificationTime);
}

// One row of the table: the station to prepare, what the operator presses, and what must be true
// after RestoreAtStart returns.
struct Case {
    const char *name;
    std::function<void(ServerEnv &)> prepare; // backups made, live mark "live"
    // Copied to RestoreRun::modeRC. The rows with 0 ask before restoring; the rows with 1 are the
    // automatic mode, where a restore asks nothing.
    int modeRC;
    // Pressed in this order, one for each text in `boxes`; keep both lists the same length when
    // adding a row.
    std::vector<ui::Button> answers;
    QStringList boxes; // texts, in order
    // The expected return value of RestoreAtStart. It is separate from whether anything was
    // restored: a refusal goes on with the live database, so it is true there.
    bool goesOn;
    // Also decides the other checks: a value starting with "backup" means that a restore must have
    // happened, with one kept copy. An empty value skips the comparison of the mark.
    QString markAfter;    // "live", "backup-1", "backup-2"
    // Names without the ".bad" suffix; the test expects the plain name gone and the suffixed one
    // present.
    QStringList setAside; // archives renamed ".bad"
};

// Shown when no archive is left to try: after kDamaged was answered Yes, or as the first box in
// the automatic mode. The texts are compared literally, so a change of wording in the server must
// be made here too.
const QString kNone = QStringLiteral("Нет резервных копий. Продолжить работу?");
const QString kDamaged = QStringLiteral("Резервные копии повреждены. Продолжить работу?");

// Two backups: archive 1 made `age1` seconds ago with mark "backup-1", archive 2 `age2` ago with
// "backup-2"; the live mark is "live" afterwards.
std::function<void(ServerEnv &)> two(int age1, int age2, const std::function<void(ServerEnv &)> &then = {})
{
    // Captured by value, since the returned function runs long after the arguments of two() are
    // gone.
    return [=](ServerEnv &env) {
        // A backup of slot N is taken while `Archiv` names N; it stores the other slot afterwards.
        setMark(env, QStringLiteral("backup-1"));
        env.station.vesk()->exec(QStringLiteral("UPDATE Password SET Archiv = 1"));
        makeBackup(env, 1, age1);
        setMark(env, QStringLiteral("backup-2"));
        env.station.vesk()->exec(QStringLiteral("UPDATE Password SET Archiv = 2"));
        makeBackup(env, 2, age2);
        env.station.vesk()->exec(QStringLiteral("UPDATE Password SET Archiv = 1"));
        // Set after both archives are made, so the live database differs from each of them and the
        // mark alone tells which of the three states ended up live.
        setMark(env, QStringLiteral("live"));
        // The extra step comes last, when both archives and their logs are complete, so it can
        // damage or remove them without a later makeBackup undoing it.
        if (then)
            then(env);
    };
}

// Built anew on each call: for the number of tests, for each test name and in each test body.
// Building it only creates closures and touches no station. Tests find their row by index, so the
// order must not vary between calls.
std::vector<Case> cases()
{
    const auto yes = ui::Button::Yes, no = ui::Button::No;
    return {
        {"newer archive 2 is taken", two(100, 50), 0, {yes}, {kAsk}, true, "backup-2", {}},
        {"newer archive 1 is taken", two(50, 100), 0, {yes}, {kAsk}, true, "backup-1", {}},
        {"equal ages take archive 2", two(60, 60), 0, {yes}, {kAsk}, true, "backup-2", {}},
        {"the operator refuses", two(100, 50), 0, {no}, {kAsk}, true, "live", {}},
        {"damaged newer archive 1, archive 2 follows",
         two(50, 100, [](ServerEnv &env) { damageArchive(env, 1); }),
         0,
         {yes},
         {kAsk},
         true,
         "backup-2",
         {QStringLiteral("resdb1.rar")}},
        {"damaged newer archive 2, archive 1 follows",
         two(100, 50, [](ServerEnv &env) { damageArchive(env, 2); }),
         0,
         {yes},
         {kAsk},
         true,
         "backup-1",
         {QStringLiteral("resdb2.rar")}},
        {"both logs bad",
         two(100, 50,
             [](ServerEnv &env) {
                 // The archives themselves stay sound here; the logs alone condemn them, one cut
                 // short and one empty. The operator says Yes to restoring, Yes after the damage
                 // is reported and Yes again when nothing is left, and the start goes on with the
                 // live database.
                 writeText(backupFolder(env) + QStringLiteral("/logarch1.lg"), "cut off\n");
                 writeText(backupFolder(env) + QStringLiteral("/logarch2.lg"), "");
             }),
         0,
         {yes, yes, yes},
         {kAsk, kDamaged, kNone},
         true,
         "live",
         {QStringLiteral("resdb1.rar"), QStringLiteral("resdb2.rar")}},
        {"both bad, the operator stops",
         two(100, 50,
             [](ServerEnv &env) {
                 // Both logs still look good, so the archives fail on their own contents. The No
                 // to kDamaged ends the start at once, which is why kNone is not among the
                 // expected boxes.
                 damageArchive(env, 1);
                 damageArchive(env, 2);
             }),
         0,
         {yes, no},
         {kAsk, kDamaged},
         false,
         "live",
         {QStringLiteral("resdb1.rar"), QStringLiteral("resdb2.rar")}},
        {"a good archive without its log is still taken",
         two(100, 50,
             [](ServerEnv &env) {
                 // A missing log is not the same as a bad one: this archive is used and not set
                 // aside. Archive 1 is removed so that archive 2 is the only candidate; with
                 // archive 1 and its log present, the next case expects archive 1 in spite of its
                 // age.
                 QFile::remove(backupFolder(env) + QStringLiteral("/logarch2.lg"));
                 QFile::remove(backupFolder(env) + QStringLiteral("/resdb1.rar"));
             }),
         0,
         {yes},
         {kAsk},
         true,
         "backup-2",
         {}},
        {"an archive with its log comes before a newer one without",
         two(100, 50,
             [](ServerEnv &env) { QFile::remove(backupFolder(env) + QStringLiteral("/logarch2.lg")); }),
         0,
         {yes},
         {kAsk},
         true,
         "backup-1",
         {}},
        {"a corrupt database in the newer archive",
         [](ServerEnv &env) {
             setMark(env, QStringLiteral("backup-1"));
             makeBackup(env, 1, 100);
             // A copy of the shared database with a page overwritten.
             QTemporaryDir t;
             const QString copy = t.path() + QStringLiteral("/VeskDB.db");
             env.station.vesk()->snapshotTo(copy);
             {
                 // The inner block closes the file, and so flushes the overwritten bytes, before
                 // makeBackup copies it.
                 QFile f(copy);
                 ASSERT_TRUE(f.open(QIODevice::ReadWrite));
                 ASSERT_TRUE(f.seek(f.size() / 2));
                 f.write(QByteArray(8192, '\x11'));
             }
             // The database is damaged before it is packed, so the archive and its log are both in
             // order and only a look at the unpacked database can reject it. The older archive 1
             // is then the one restored.
             makeBackup(env, 2, 50, copy);
             setMark(env, QStringLiteral("live"));
         },
         0,
         {yes},
         {kAsk},
         true,
         "backup-1",
         {QStringLiteral("resdb2.rar")}},
        {"an archive of another table password",
         [](ServerEnv &env) {
             // Only slot 2 is filled. Once it is rejected there is no other archive to fall back
             // on, so the boxes run from kAsk through kDamaged to kNone.
             setMark(env, QStringLiteral("backup-2"));
             QTemporaryDir t;
             const QString copy = t.path() + QStringLiteral("/VeskDB.db");
             env.station.vesk()->snapshotTo(copy);
             // Changes the password of the copy alone; the live database keeps its own, so the two
             // no longer agree.
             db::Database::openFile(copy)->setPassword(QStringLiteral("чужой пароль"));
             makeBackup(env, 2, 50, copy);
             setMark(env, QStringLiteral("live"));
         },
         0,
         {yes, yes, yes},
         {kAsk, kDamaged, kNone},
         true,
         "live",
         {QStringLiteral("resdb2.rar")}},
        {"no archives, nothing asked",
         [](ServerEnv &env) { QDir().mkpath(backupFolder(env)); },
         0,
         {},
         {},
         true,
         "",
         {}},
        {"automatic mode over sound tables restores nothing", two(100, 50), 1, {}, {}, true, "live", {}},
        {"automatic mode over a lost journal restores at once",
         two(100, 50, [](ServerEnv &env) { env.station.vesk()->dropTable(QStringLiteral("Events")); }),
         1,
         {},
         {},
         true,
         "backup-2",
         {}},
        {"automatic mode, nothing to restore, the operator stops",
         [](ServerEnv &env) {
             // The folder exists but is empty, and the dropped table gives the automatic mode a
             // reason to restore. With no archive to take it has to ask, and the No makes
             // RestoreAtStart return false.
             QDir().mkpath(backupFolder(env));
             env.station.vesk()->dropTable(QStringLiteral("Events"));
         },
         1,
         {no},
         {kNone},
         false,
         "",
         {}},
    };
}

// The parameter is an index into cases(), not a Case, so each test builds its own row.
class RestoreCases : public ::testing::TestWithParam<int>
{
};

} // namespace

TEST_P(RestoreCases, Case)
{
    const Case c = cases()[size_t(GetParam())];
    SCOPED_TRACE(c.name);
    ServerEnv env;
    // The archiver is expected in the program folder, which is the station root here. Without it
    // the start ends with a message, as MissingArchiverEndsTheStart shows.
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), env.station.root() + "/rar"));
    c.prepare(env);
    // A fatal failure inside prepare leaves only the lambda or helper it happened in; without this
    // check the restore would run on a half-made station.
    if (::testing::Test::HasFatalFailure())
        return;
    const QString liveFile = env.station.veskFolder() + QStringLiteral("/VeskDB.db");
    // Read before the restore, because the file is replaced by it. In the lost journal case it is
    // false, and the kept copy must lack the table as well.
    const bool hadEvents = env.station.vesk()->hasTable(QStringLiteral("Events"));

    // Installed after prepare, and filled before RestoreAtStart, which asks its questions while it
    // runs.
    ui::ScopedScriptedAnswerer answers;
    for (ui::Button b : c.answers)
        answers->press(b);
    RestoreRun run;
    run.programFolder = env.station.root();
    run.backupFolder = backupFolder(env);
    run.modeRC = c.modeRC;
    EXPECT_EQ(RestoreAtStart(run), c.goesOn);
    EXPECT_EQ(answers->texts(), c.boxes);
    EXPECT_TRUE(answers->failures().isEmpty())
        << answers->failures().join(QStringLiteral(" / ")).toStdString();

    if (!c.markAfter.isEmpty()) {
        EXPECT_EQ(mark(env), c.markAfter) << run.errorRows.join(QStringLiteral("\n")).toStdString();
    }
    const bool restored = c.markAfter.startsWith(QLatin1String("backup"));
    EXPECT_EQ(run.restored, restored);
    EXPECT_EQ(keptCopies(liveFile).size(), restored ? 1 : 0);
    if (restored) {
        // The next backup goes to the other slot, not over the archive just restored from.
        EXPECT_EQ(env.station.vesk()->scalar(QStringLiteral("SELECT Archiv FROM Password")).toInt(),
                  c.markAfter == QLatin1String("backup-1") ? 2 : 1);
        // The replaced database is kept whole.
        auto before = db::Database::openFile(keptCopy(liveFile));
        EXPECT_EQ(before->hasTable(QStringLiteral("Events")), hadEvents);
        EXPECT_EQ(before->scalar(QStringLiteral("SELECT Name FROM ObjList WHERE Adres = 'mark'")).toString(),
                  QStringLiteral("live"));
    }
    // Nothing is deleted on a verdict: a bad archive is kept under ".bad".
    for (const QString &a : c.setAside) {
        EXPECT_FALSE(QFileInfo::exists(backupFolder(env) + QLatin1Char('/') + a)) << a.toStdString();
        EXPECT_TRUE(QFileInfo::exists(backupFolder(env) + QLatin1Char('/') + a + QStringLiteral(".bad")))
            << a.toStdString();
    }
    // Checked for every outcome, also a refusal or a failed restore: neither the staging folder
    // nor the journal may remain, as a journal left behind would make the next start attempt a
    // recovery.
    EXPECT_FALSE(
        QFileInfo::exists(env.station.root() + QLatin1Char('/') + QString::fromLatin1(kRestoreStaging)));
    EXPECT_FALSE(
        QFileInfo::exists(env.station.root() + QLatin1Char('/') + QString::fromLatin1(kRestoreJournal)));
}

INSTANTIATE_TEST_SUITE_P(Edges, RestoreCases, ::testing::Range(0, int(cases().size())),
                         [](const ::testing::TestParamInfo<int> &i) {
                             // Googletest accepts only letters, digits and underscores in a
                             // parameter name, and the names must be unique. "both bad, the
                             // operator stops" becomes "both_bad__the_operator_stops", so two case
                             // names must differ in more than punctuation.
                             std::string n = cases()[size_t(i.param)].name;
                             for (char &ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return n;
                         });

// The server killed in the middle of the swap: the next start puts the old database back, then
// restores again, and runs.
TEST(Restore, KillDuringTheSwapThenAStart)
{
    ServerEnv env;
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), env.station.root() + "/rar"));
    setMark(env, QStringLiteral("backup-2"));
    makeBackup(env, 2, 50);
    setMark(env, QStringLiteral("live"));
    env.station.vesk()->dropTable(QStringLiteral("Events")); // the automatic mode restores only then
    const QString live = env.station.veskFolder() + QStringLiteral("/VeskDB.db");
    // The server runs as a process of its own, out of reach of ScopedScriptedAnswerer, so its
    // dialogs get their answers from a script file named in the environment.
    const QString script = env.configDir() + QStringLiteral("/script.txt");
    writeText(script, "auto-ok\n");

    {
        QProcess p;
        QProcessEnvironment e = env.processEnvironment();
        e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script);
        // Set for this first run only. The second run builds its environment afresh from the
        // station, so it is not cut off again.
        e.insert(QStringLiteral("STATION_TEST_KILL_IN_RESTORE"), QStringLiteral("1"));
        p.setProcessEnvironment(e);
        p.start(testsupport::program(QStringLiteral("Halvorne")), {});
        ASSERT_TRUE(p.waitForFinished(120000));
        // CrashExit is how QProcess reports an end by a signal on Unix; a server that ended by
        // itself would give NormalExit and would not have been stopped in the swap.
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    }
    // Cut off after the live database was moved aside.
    EXPECT_FALSE(QFileInfo::exists(live));
    EXPECT_EQ(keptCopies(live).size(), 1);
    EXPECT_TRUE(
        QFileInfo::exists(env.station.root() + QLatin1Char('/') + QString::fromLatin1(kRestoreJournal)));

    QProcess p;
    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script);
    p.setProcessEnvironment(e);
    p.start(testsupport::program(QStringLiteral("Halvorne")), {});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            // While the database is being put back and replaced, opening or querying it may throw.
            // That counts as not ready yet, and the poll tries again until its time is up.
            try {
                return env.station.vesk()
                           ->scalar(
                               QStringLiteral("SELECT count(*) FROM StationSP WHERE DateTimeOn IS NOT NULL"))
                           .toInt() >= 1;
            } catch (...) {
                return false;
            }
        },
        120000))
        << "the server did not come up after the cut-off restore";
    ::kill(pid_t(p.processId()), SIGTERM);
    // Waits for the server to end after SIGTERM, so the checks below read files that it no longer
    // changes.
    ASSERT_TRUE(p.waitForFinished(120000));
    EXPECT_EQ(mark(env), QStringLiteral("backup-2"));
    EXPECT_TRUE(env.station.vesk()->hasTable(QStringLiteral("Events")));
    EXPECT_FALSE(
        QFileInfo::exists(env.station.root() + QLatin1Char('/') + QString::fromLatin1(kRestoreJournal)));
    // The database the restore replaced is the one from before the first try (without Events).
    ASSERT_EQ(keptCopies(live).size(), 1);
    auto before = db::Database::openFile(keptCopy(live));
    EXPECT_FALSE(before->hasTable(QStringLiteral("Events")));
    EXPECT_EQ(before->scalar(QStringLiteral("SELECT Name FROM ObjList WHERE Adres = 'mark'")).toString(),
              QStringLiteral("live"));
}

namespace
{

// The mark of a LocalNetDB file: a row of its `Receive` journal.
QString localMark(const QString &file)
{
    return db::Database::openFile(file)
        ->scalar(QStringLiteral("SELECT EventString FROM Receive WHERE EventString LIKE 'mark-%'"))
        .toString();
}

void setLocalMark(const QString &file, const QString &mark)
{
    // Older marks are deleted first, so localMark finds a single row whatever the file was copied
    // from.
    auto d = db::Database::openFile(file);
    d->exec(QStringLiteral("DELETE FROM Receive WHERE EventString LIKE 'mark-%'"));
    d->exec(
        QStringLiteral("INSERT INTO Receive (EventTime, EventString) VALUES ('2026-01-01 00:00:00', :PM)"),
        {{QStringLiteral("PM"), mark}});
}

} // namespace

// Copies kept by earlier restores lie beside the live databases (one under the old plain name, one
// under a name with its time). The archive holds only the shared database, so the swap never
// touches LocalNetDB. Cut off in the swap, the next start puts back exactly what the swap moved:
// the live LocalNetDB stays the live one and every older copy stays where and as it was.
TEST(Restore, KilledSwapPutsBackOnlyWhatItMovedNeverAnOlderCopy)
{
    ServerEnv env;
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), env.station.root() + "/rar"));
    setMark(env, QStringLiteral("backup-2"));
    // The last argument leaves LocalNetDB out of the archive.
    makeBackup(env, 2, 50, QString(), false);
    setMark(env, QStringLiteral("live"));
    env.station.vesk()->dropTable(QStringLiteral("Events")); // the automatic mode restores only then

    const QString vesk = env.station.veskFolder() + QStringLiteral("/VeskDB.db");
    const QString localNet = env.station.root() + QStringLiteral("/LocalNetDB/LocalNetDB.db");
    const QString staleLocal = localNet + QStringLiteral(".before-restore");
    const QString staleLocalTimed = localNet + QStringLiteral(".before-restore-20250101-120000");
    const QString staleVesk = vesk + QStringLiteral(".before-restore");
    // The order matters: the stale copy is taken and marked first, then duplicated under the timed
    // name, and only later does the live file get "mark-live". Whichever file ends up live can
    // then be told by its mark.
    env.station.localNet()->snapshotTo(staleLocal);
    setLocalMark(staleLocal, QStringLiteral("mark-stale"));
    ASSERT_TRUE(QFile::copy(staleLocal, staleLocalTimed));
    env.station.vesk()->snapshotTo(staleVesk);
    setLocalMark(localNet, QStringLiteral("mark-live"));
    // Read after the last change to the copies and before the server first runs, so any later
    // difference comes from the swap or the recovery.
    const QByteArray staleLocalBytes = readFile(staleLocal), staleVeskBytes = readFile(staleVesk);

    const QString script = env.configDir() + QStringLiteral("/script.txt");
    writeText(script, "auto-ok\n");
    {
        QProcess p;
        QProcessEnvironment e = env.processEnvironment();
        e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script);
        e.insert(QStringLiteral("STATION_TEST_KILL_IN_RESTORE"), QStringLiteral("1"));
        p.setProcessEnvironment(e);
        p.start(testsupport::program(QStringLiteral("Halvorne")), {});
        ASSERT_TRUE(p.waitForFinished(120000));
        // Fatal here, unlike in the test above: without a real cut in the swap, the checks on the
        // older copies would pass without proving anything.
        ASSERT_EQ(p.exitStatus(), QProcess::CrashExit);
    }
    ASSERT_FALSE(QFileInfo::exists(vesk)) << "not cut off in the swap";
    const QString journal = env.station.root() + QLatin1Char('/') + QString::fromLatin1(kRestoreJournal);
    ASSERT_TRUE(QFileInfo::exists(journal));
    // The journal names the folders whose database was moved aside. LocalNetDB was not moved, so
    // naming it could lead the recovery to put an old copy over the live file.
    EXPECT_FALSE(readFile(journal).contains("LocalNetDB")) << "the swap names a folder it does not touch";

    QProcess p;
    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script);
    p.setProcessEnvironment(e);
    p.start(testsupport::program(QStringLiteral("Halvorne")), {});
    ASSERT_TRUE(p.waitForStarted(10000));
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            try {
                return env.station.vesk()
                           ->scalar(
                               QStringLiteral("SELECT count(*) FROM StationSP WHERE DateTimeOn IS NOT NULL"))
                           .toInt() >= 1;
            } catch (...) {
                return false;
            }
        },
        120000))
        << "the server did not come up after the cut-off restore";
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(120000));

    EXPECT_TRUE(QFileInfo::exists(localNet));
    // "mark-stale" here would mean that one of the older copies had been put back.
    EXPECT_EQ(localMark(localNet), QStringLiteral("mark-live"))
        << "an older kept copy replaced the live LocalNetDB";
    EXPECT_EQ(mark(env), QStringLiteral("backup-2"));
    // Compared byte for byte, so a copy that was moved away and replaced, or opened and written
    // to, is noticed too.
    EXPECT_EQ(readFile(staleLocal), staleLocalBytes);
    EXPECT_EQ(readFile(staleVesk), staleVeskBytes);
    EXPECT_TRUE(QFileInfo::exists(staleLocalTimed));
    EXPECT_FALSE(QFileInfo::exists(journal));
    // The restore after the recovery kept the database it replaced (the one without Events).
    QStringList kept = keptCopies(vesk);
    // The hand-made copy under the plain name is not in this list, so the single entry is the one
    // made by the second start.
    ASSERT_EQ(kept.size(), 1);
    auto before = db::Database::openFile(env.station.veskFolder() + QLatin1Char('/') + kept.first());
    EXPECT_FALSE(before->hasTable(QStringLiteral("Events")));
}

// The restore inside the start-up check: a table the archive did not hold is missing afterwards and
// comes back from its reference copy when the operator agrees.
TEST(Restore, ATableTheArchiveLacksComesBackFromTheReference)
{
    ServerEnv env;
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), env.station.root() + "/rar"));
    setMark(env, QStringLiteral("backup-2"));
    {
        QTemporaryDir t;
        const QString copy = t.path() + QStringLiteral("/VeskDB.db");
        env.station.vesk()->snapshotTo(copy);
        // Dropped from the copy only. The live database still has Groups, so the table goes
        // missing through the restore itself and not before it.
        db::Database::openFile(copy)->dropTable(QStringLiteral("Groups"));
        makeBackup(env, 2, 50, copy);
    }
    setMark(env, QStringLiteral("live"));

    ui::ScopedScriptedAnswerer answers;
    // The first Yes accepts the restore, the second accepts copying the missing table.
    answers->press(ui::Button::Yes).press(ui::Button::Yes);
    StartupCheck check(env.station.root());
    bool restored = false;
    // Called from check.run() below and working on locals by reference, so it must not outlive
    // this test. The RestoreRun is gone when the callback returns, hence the result is copied out
    // to `restored`.
    check.restore = [&] {
        RestoreRun run;
        run.programFolder = env.station.root();
        run.backupFolder = backupFolder(env);
        const bool goOn = RestoreAtStart(run);
        restored = run.restored;
        return goOn;
    };
    ASSERT_TRUE(check.run());
    EXPECT_TRUE(restored);
    // The order of the boxes proves that the tables are checked after the restore; checked before
    // it, Groups would have been found and nothing asked.
    EXPECT_EQ(
        answers->texts(),
        (QStringList{kAsk, QStringLiteral("Не открывается таблица Groups. Копировать из VeskDB\\Src ?")}));
    // Still the mark from the archive: only the missing table came from the reference copy, not
    // the whole database.
    EXPECT_EQ(mark(env), QStringLiteral("backup-2"));
    EXPECT_TRUE(env.station.vesk()->hasTable(QStringLiteral("Groups")));
    EXPECT_EQ(check.replaced(), QStringList{QStringLiteral("VeskDB:Groups")});
}
