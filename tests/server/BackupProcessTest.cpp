// The backups through the real console archiver, on a running server in this process.
#include "ArchiverStation.h"

#include "common/ArchiverLog.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "platform/sys/Wait.h"
#include "server/data/Archiver.h"
#include "server/data/Backup.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/data/ReserveTimer.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/data/Signalling.h"
#include "server/data/VeskDataModule.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <optional>

using namespace halvorne;

namespace
{

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Backup : public testsupport::ArchiverStation
{
protected:
    void SetUp() override
    {
        ArchiverStation::SetUp();
        bckup = root + "/db_bckup";
    }

    // Extracts a backup into a fresh folder with the real archiver; the files extracted.
    QStringList extract(const QString &archive, const QString &into)
    {
        QDir().mkpath(into);
        const ArchiverResult r = RunArchiver(QStringLiteral("e"), {}, {archive, into + "/"}, into + "/e.lg",
                                             archiver::kExtractLogSkip, 60000);
        EXPECT_TRUE(r.ok()) << r.log.reason.toStdString();
        return r.log.files;
    }

    void mapComputer(const QString &name, const QString &folder)
    {
        sys::Registry reg;
        ASSERT_TRUE(reg.openKey(QString::fromLatin1(kComputersKey), true));
        ASSERT_TRUE(reg.writeString(name, folder));
    }

    // Puts in an archiver that tells when it starts (the file `started`), takes `seconds` before it
    // begins, then runs the real one.
    void slowArchiver(const QString &started, double seconds)
    {
        const QString real = testsupport::program(QStringLiteral("rar"));
        QFile::remove(root + QStringLiteral("/rar"));
        QFile script(root + QStringLiteral("/rar"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\ntouch '%1'\nsleep %2\nexec '%3' \"$@\"\n")
                         .arg(started)
                         .arg(seconds)
                         .arg(real)
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString bckup;
};

} // namespace

// A second program writes all the time; each of its transactions adds one row to Events and one to
// Ce. The backup's databases open, pass the integrity check and show one moment: as many rows in
// one journal as in the other.
TEST_F(Backup, SlotsAlternateAndHoldConsistentSnapshotsWhileAnotherProgramWrites)
{
    sql("update Password set Archiv = 1");
    QProcess writer;
    writer.setProcessEnvironment(env->processEnvironment());
    writer.start(QStringLiteral(SERVER_CHILD_PATH), {QStringLiteral("write"), env->station.veskFolder()});
    ASSERT_TRUE(writer.waitForReadyRead(20000));
    ASSERT_EQ(writer.readLine().trimmed(), QByteArray("WRITING"));

    BackupResult r = ResCopy(BackupTrigger::Button);
    ASSERT_TRUE(r.ok) << r.why.toStdString();
    EXPECT_EQ(r.slot, 1);
    EXPECT_EQ(scalar("select Archiv from Password").toInt(), 2);
    EXPECT_FALSE(ReceptionStopped());
    EXPECT_FALSE(ArchiverBusy);
    EXPECT_LE(r.pausedMs, r.totalMs);
    EXPECT_TRUE(archiver::checkLogFile(bckup + "/logarch1.lg", archiver::kAddLogSkip).ok);
    EXPECT_EQ(QDir(bckup).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"logarch1.lg", "resdb1.rar"}))
        << "no snapshot, list file or temporary archive is left";

    r = ResCopy(BackupTrigger::Timer);
    ASSERT_TRUE(r.ok) << r.why.toStdString();
    EXPECT_EQ(r.slot, 2);
    EXPECT_EQ(scalar("select Archiv from Password").toInt(), 1);
    EXPECT_TRUE(QFileInfo::exists(bckup + "/resdb2.rar"));
    writer.kill();
    writer.waitForFinished(5000);

    for (const char *slot : {"1", "2"}) {
        const QString out = root + "/out" + slot;
        EXPECT_EQ(extract(bckup + "/resdb" + slot + ".rar", out),
                  (QStringList{"VeskDB.db", "LocalNetDB.db"}));
        for (const char *file : {"VeskDB.db", "LocalNetDB.db"}) {
            auto copy = db::Database::openFile(out + "/" + file);
            EXPECT_EQ(copy->scalar("pragma integrity_check").toString(), "ok") << file;
        }
        auto vesk = db::Database::openFile(out + "/VeskDB.db");
        const int events = vesk->scalar("select count(*) from Events where Event = 'W'").toInt();
        EXPECT_GT(events, 0);
        EXPECT_EQ(vesk->scalar("select count(*) from Ce where Event = 'W'").toInt(), events) << slot;
        EXPECT_EQ(vesk->scalar("select count(*) from ObjList").toInt(), 1);
    }
}

TEST_F(Backup, FailedBackupLeavesTheSlotsOldArchiveAndArchiv)
{
    sql("update Password set Archiv = 1");
    ASSERT_TRUE(ResCopy(BackupTrigger::Button).ok);
    ASSERT_TRUE(ResCopy(BackupTrigger::Button).ok);
    ASSERT_EQ(scalar("select Archiv from Password").toInt(), 1);
    const QByteArray old = readAll(bckup + "/resdb1.rar");
    const QByteArray oldLog = readAll(bckup + "/logarch1.lg");

    breakArchiver();
    (*answers)->press(ui::Button::Ok);
    const BackupResult r = ResCopy(BackupTrigger::Button);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.slot, 1);
    ASSERT_EQ((*answers)->boxes().size(), 1);
    EXPECT_EQ((*answers)->boxes()[0].caption, QStringLiteral("Создание резервной копии"));
    EXPECT_EQ(readAll(bckup + "/resdb1.rar"), old);
    EXPECT_EQ(readAll(bckup + "/logarch1.lg"), oldLog);
    EXPECT_EQ(scalar("select Archiv from Password").toInt(), 1);
    EXPECT_FALSE(QFileInfo::exists(bckup + "/resdb1.new.rar"));
    EXPECT_FALSE(ReceptionStopped());
    EXPECT_FALSE(ArchiverBusy);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Резервная копия не создана%'"), 1);

    // Without any archiver: its box, shown after reception was resumed; still nothing changed.
    QFile::remove(root + "/rar");
    bool stoppedAtBox = true;
    (*answers)->setOnBox([&](const ui::BoxRecord &) { stoppedAtBox = ReceptionStopped(); });
    (*answers)->press(ui::Button::Ok);
    EXPECT_FALSE(ResCopy(BackupTrigger::Button).ok);
    EXPECT_FALSE(stoppedAtBox);
    EXPECT_EQ((*answers)->boxes().last().text,
              QStringLiteral("Проверьте наличие RAR.EXE в рабочем каталоге!"));
    EXPECT_EQ(readAll(bckup + "/resdb1.rar"), old);
    EXPECT_EQ(scalar("select Archiv from Password").toInt(), 1);
}

TEST_F(Backup, ShutDownUsesPriority15AndCompression1WhateverTheConsoleShows)
{
    RarPEditChange(3);
    RarMEditChange(5);
    RarSEditChange(40);
    EXPECT_EQ(scalar("select Rar_M from Password").toInt(), 5);
    sql("update Password set Archiv = 2");
    ASSERT_TRUE(ResCopy(BackupTrigger::Button).ok);
    EXPECT_TRUE(readAll(bckup + "/logarch2.lg").contains("Compression level 5, priority 3, idle time 40 ms"));

    RunShutDownBackup(false);
    EXPECT_TRUE(readAll(bckup + "/logarch1.lg").contains("Compression level 1, priority 15, idle time 0 ms"));
    EXPECT_EQ(scalar("select Archiv from Password").toInt(), 2);
}

TEST_F(Backup, MissingDriveAsksAndFallsBackToTheProgramFolder)
{
    QTemporaryDir dDrive;
    {
        sys::Registry reg;
        ASSERT_TRUE(reg.openKey(QString::fromLatin1(kDrivesKey), true));
        ASSERT_TRUE(reg.writeString("D:", dDrive.path()));
        ASSERT_TRUE(reg.writeString("E:", env->station.veskFolder())); // a work folder: never a drive
    }
    EXPECT_EQ(DriveFolder("D:"), QDir::cleanPath(dDrive.path()));
    EXPECT_TRUE(DriveFolder("E:").isEmpty());
    EXPECT_EQ(DriveFolder("c:"), QDir::cleanPath(root));

    LocDrive = "D:";
    ASSERT_TRUE(CopyBtnClick().ok);
    EXPECT_TRUE(QFileInfo::exists(dDrive.path() + "/db_bckup/resdb1.rar"));

    LocDrive = "M:";
    (*answers)->press(ui::Button::No);
    EXPECT_FALSE(CopyBtnClick().ok);
    EXPECT_EQ(
        (*answers)->boxes().last().text,
        QStringLiteral("Диска M: в системе нет!\nРезервная копия будет создана на диске С:.\nПродолжить?"));
    EXPECT_FALSE(QFileInfo::exists(bckup));

    (*answers)->press(ui::Button::Yes);
    ASSERT_TRUE(CopyBtnClick().ok);
    EXPECT_EQ(LocDrive, "C:");
    EXPECT_TRUE(QFileInfo::exists(bckup + "/resdb2.rar"));
    sys::Registry reg;
    ASSERT_TRUE(reg.openKey(QString::fromLatin1(kDrvRCKey), false));
    EXPECT_EQ(reg.readString("LocDrive"), "C:");

    (*answers)->press(ui::Button::Ok);
    EXPECT_FALSE(DriveEditChange("E:"));
    EXPECT_EQ((*answers)->boxes().last().text, QStringLiteral("Такого диска в системе нет!"));
    EXPECT_EQ(LocDrive, "C:");
}

TEST_F(Backup, NetworkModeCopiesToEveryOtherWorkstationComputer)
{
    QTemporaryDir pc07, bad;
    mapComputer("PC07", pc07.path());
    mapComputer("PC09", env->station.root() + "/LocalNetDB"); // a work folder is never a share
    sql("insert into HandlerList (Handler, WorkStation, ApplName) values "
        "(1, 'PC07', 'WorkStation_PC07'), (1, 'PC08', 'WorkStation_PC08'), (1, 'PC09', 'WorkStation_PC09'), "
        "(1, :PC, :PA)",
        {{"PC", ComputerName}, {"PA", "WorkStation_" + ComputerName}});
    sql("update Password set Archiv = 1");

    // Local mode: no copies at all.
    StartMode = 0;
    BackupResult r = ResCopy(BackupTrigger::Button);
    ASSERT_TRUE(r.ok);
    EXPECT_TRUE(r.copied.isEmpty());
    EXPECT_TRUE(r.remoteFailed.isEmpty());

    StartMode = 1;
    int boxes = 0;
    (*answers)->setOnBox([&](const ui::BoxRecord &) {
        ++boxes;
        EXPECT_FALSE(ReceptionStopped());
    });
    (*answers)->press(ui::Button::Ok).press(ui::Button::Ok).press(ui::Button::Ok);
    r = ResCopy(BackupTrigger::Button);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.copied, QStringList{"PC07"});
    // WS01 of the fixture and PC08 are not known here; PC09 names a work folder.
    EXPECT_EQ(r.remoteFailed, (QStringList{"WS01", "PC08", "PC09"}));
    EXPECT_EQ(boxes, 3);
    EXPECT_EQ((*answers)->boxes().last().text,
              QStringLiteral("Ошибка создания резервной копии на удаленной машине"));
    EXPECT_EQ(readAll(pc07.path() + "/db_bckup/resdb2.rar"), readAll(bckup + "/resdb2.rar"));
    EXPECT_EQ(readAll(pc07.path() + "/db_bckup/logarch2.lg"), readAll(bckup + "/logarch2.lg"));

    // The timer's backup logs the failures instead of showing boxes.
    const int rowsBefore = count("ErrorLog", "Mes like 'Резервная копия не скопирована на PC0%'");
    r = ResCopy(BackupTrigger::Timer);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(boxes, 3);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Резервная копия не скопирована на PC0%'"), rowsBefore + 2);
    Settings().setCopyToWorkstations(false);
    EXPECT_TRUE(ResCopy(BackupTrigger::Timer).copied.isEmpty());
    StartMode = 0;
}

TEST_F(Backup, SettingsHandlersStoreAtOnce)
{
    RC_PeriodChange(12);
    EXPECT_EQ(BackupCountdown, 12);
    EXPECT_EQ(scalar("select AutoSave from Password").toInt(), 12);
    RarPEditChange(99); // clamped to the edit's range
    EXPECT_EQ(scalar("select Rar_P from Password").toInt(), 10);
    ResCopyGroupClick(0);
    EXPECT_EQ(ModeRC, 0);
    sys::Registry reg;
    ASSERT_TRUE(reg.openKey(QString::fromLatin1(kModeRCKey), false));
    EXPECT_EQ(reg.readString("ModeRC"), "0");

    QTemporaryDir archives;
    EXPECT_TRUE(Path2SaveAfterDialog(archives.path()));
    EXPECT_EQ(scalar("select Path2Save from Password").toString(), archives.path());
    (*answers)->press(ui::Button::Ok).press(ui::Button::Ok);
    EXPECT_FALSE(Path2SaveAfterDialog(env->station.veskFolder()));
    EXPECT_FALSE(Path2SaveAfterDialog("relative/folder"));
    EXPECT_EQ(scalar("select Path2Save from Password").toString(), archives.path());
}

// The ten-minute timer: the backup countdown of "Период копии" and the daily clean-up of the GSM
// tests. The console is told when the automatic backup begins and ends.
TEST_F(Backup, TenMinuteTimerCountsThePeriodsDownAndCleansTheGsmTests)
{
    QTimer timer;
    timer.setInterval(600001);
    const QString old = db::isoDateTime(sys::Clock::now().addDays(-4));
    const QString recent = db::isoDateTime(sys::Clock::now().addDays(-1));
    auto gsmRows = [&] { return scalar("select count(*) from TestsGSM").toInt(); };
    auto archives = [&] { return QDir(bckup).entryList({"resdb*.rar"}, QDir::Files).size(); };
    sql("delete from TestsGSM");
    sql("insert into TestsGSM (TestDateTime, ObjRef, Account, LN) values (:POld, 1, '1234', 1), "
        "(:PRecent, 1, '1234', 1)",
        {{"POld", old}, {"PRecent", recent}});

    struct Run {
        int periods, countdownBefore, xBefore;
        bool stopped;
        int countdownAfter, xAfter, gsmRowsAfter, archivesAfter;
    };
    const Run runs[] = {
        // Two periods: the first run counts down, the second makes the backup and starts again.
        {2, 2, 5, false, 1, 4, 2, 0},
        {2, 1, 4, false, 2, 3, 2, 1},
        // The GSM countdown at 0: the rows older than three days go, the countdown starts again.
        {2, 2, 0, false, 1, 143, 1, 1},
        // Period 0: a backup at every run.
        {0, 0, 143, false, 0, 142, 1, 2},
        // Nothing while reception is stopped.
        {0, 0, 142, true, 0, 142, 1, 2},
    };
    for (const Run &r : runs) {
        Settings().setBackupPeriods(r.periods);
        BackupCountdown = r.countdownBefore;
        sql("update Password set X_TestGSM = :PX", {{"PX", r.xBefore}});
        SetReceptionStopped(StopBackup, r.stopped);
        timer.start();
        ReservTimerTimer(&timer);
        ASSERT_TRUE(WaitForBackup(60000));
        SetReceptionStopped(StopBackup, false);
        EXPECT_EQ(BackupCountdown, r.countdownAfter) << r.periods << "/" << r.countdownBefore;
        EXPECT_EQ(scalar("select X_TestGSM from Password").toInt(), r.xAfter) << r.xBefore;
        EXPECT_EQ(gsmRows(), r.gsmRowsAfter) << r.xBefore;
        EXPECT_EQ(archives(), r.archivesAfter) << r.periods << "/" << r.countdownBefore;
        EXPECT_TRUE(timer.isActive()) << "the timer goes on after its run";
    }
    // The console hears of the automatic backup around it.
    QStringList told;
    Settings().setBackupPeriods(0);
    ReservTimerTimer(&timer, [&](bool running) { told << (running ? "begins" : "ends"); });
    EXPECT_EQ(told, QStringList{"begins"}) << "the timer's handler waited for the archiver";
    EXPECT_FALSE(timer.isActive()) << "the timer runs again only after the backup";
    ASSERT_TRUE(WaitForBackup(60000));
    EXPECT_EQ(told, (QStringList{"begins", "ends"}));
    EXPECT_TRUE(timer.isActive());
}

// The backup timer fires while the server waits for a pending-state row that a workstation holds
// (a wait with message processing between the tries). The backup never holds the event loop: the
// request returns at once, the backup begins once that wait has ended, and while the (slow)
// archiver runs the loop keeps turning with reception going. Its end comes from the event loop:
// the archive in its slot, `Archiv` stored, the archiver free.
TEST_F(Backup, ABackupAskedForInsideAnotherWaitNeverHoldsTheEventLoop)
{
    sql("update Password set Archiv = 1");
    sql("insert into ObjCombo (ObjRef, TypeEvent, PhaseTrouble) values (1, 64, 2)");
    testsupport::CurrentEvents()->ObjComboTbl.refresh();
    ASSERT_TRUE(testsupport::CurrentEvents()->ObjComboTbl.locate(QStringLiteral("ObjRef"), 1));
    QProcess workstation;
    workstation.setProcessEnvironment(env->processEnvironment());
    workstation.start(QStringLiteral(SERVER_CHILD_PATH),
                      {QStringLiteral("lock"), env->station.veskFolder(), QStringLiteral("ObjCombo"),
                       QStringLiteral("ObjRef"), QStringLiteral("1")});
    ASSERT_TRUE(workstation.waitForReadyRead(20000)) << workstation.readAllStandardError().toStdString();
    ASSERT_EQ(workstation.readAllStandardOutput().trimmed(), QByteArray("LOCKED"));
    const QString started = root + "/archiver-started";
    slowArchiver(started, 2);

    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, longestGap = 0;
    bool stoppedWhileArchiving = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        if (QFileInfo::exists(started) && ArchiverBusy && ReceptionStopped())
            stoppedWhileArchiving = true;
    });
    ticker.start(10);

    std::optional<BackupResult> result;
    qint64 askMs = -1;
    bool beganInsideTheWait = false;
    QTimer::singleShot(50, [&] {
        QElapsedTimer t;
        t.start();
        StartResCopy(BackupTrigger::Timer, [&](const BackupResult &r) { result = r; });
        askMs = t.elapsed();
        beganInsideTheWait = QFileInfo::exists(started);
    });
    // The wait for the held row, 600 ms.
    const int limitWas = LockObjComboLimitMs;
    LockObjComboLimitMs = 600;
    QElapsedTimer held;
    held.start();
    EXPECT_THROW(LockObjCombo(*testsupport::CurrentEvents()), db::DbError);
    const qint64 heldMs = held.elapsed();
    LockObjComboLimitMs = limitWas;
    workstation.kill();
    workstation.waitForFinished(5000);
    ASSERT_GE(askMs, 0) << "the timer did not fire inside the wait";
    EXPECT_LT(askMs, 200);
    EXPECT_LT(heldMs, 1500) << "the wait for the row was held up by the backup";
    EXPECT_FALSE(beganInsideTheWait);
    EXPECT_TRUE(ArchiverBusy);
    EXPECT_FALSE(result.has_value());

    // Back in a loop that is no wait, as the program's own: the backup runs and ends there.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (result.has_value() || clock.elapsed() > 60000)
            loop.quit();
    });
    poll.start(20);
    last = clock.elapsed();
    longestGap = 0;
    loop.exec();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok) << result->why.toStdString();
    EXPECT_EQ(result->slot, 1);
    EXPECT_TRUE(QFileInfo::exists(bckup + "/resdb1.rar"));
    EXPECT_EQ(scalar("select Archiv from Password").toInt(), 2);
    EXPECT_FALSE(ArchiverBusy);
    EXPECT_FALSE(stoppedWhileArchiving) << "reception was paused while the archiver ran";
    EXPECT_LT(longestGap, 1200) << "the event loop was held for " << longestGap << " ms";

    // The shut-down waits for a backup that is running (bounded), then has nothing left to do.
    result.reset();
    ASSERT_TRUE(StartResCopy(BackupTrigger::Timer, [&](const BackupResult &r) { result = r; }));
    EXPECT_TRUE(BackupRunning());
    RunShutDownBackup(false);
    EXPECT_FALSE(BackupRunning());
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->ok) << result->why.toStdString();
    EXPECT_EQ(result->slot, 2);
}

// What a backup cut off (server or archiver killed) leaves in the backup folder goes at the next
// backup: the archiver's temporary file, the new archive and log, their list file. Files that are
// not a backup's leftovers stay.
TEST_F(Backup, LeftoversOfAKilledBackupGoAtTheNextBackup)
{
    sql("update Password set Archiv = 2");
    ASSERT_TRUE(QDir().mkpath(bckup));
    const QStringList leftovers{"resdb1.new.rar.Ab3xYz", "resdb2.new.rar.q1W2e3", "resdb2.new.rar",
                                "logarch2.new.lg", "logarch1.new.lg.lst"};
    const QStringList kept{"resdb1.rar.Ab3xYz.keep", "resdb3.new.rar.Ab3xYz", "notes.txt",
                           "resdb1.new.rar.bad"};
    for (const QString &name : leftovers + kept) {
        QFile f(bckup + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("left over");
    }
    const BackupResult r = ResCopy(BackupTrigger::Button);
    ASSERT_TRUE(r.ok) << r.why.toStdString();
    for (const QString &name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(bckup + "/" + name)) << name.toStdString();
    for (const QString &name : kept)
        EXPECT_TRUE(QFileInfo::exists(bckup + "/" + name)) << name.toStdString();
    EXPECT_TRUE(QFileInfo::exists(bckup + "/resdb2.rar"));
    EXPECT_FALSE(QFileInfo::exists(bckup + "/staging"));
}
