// The backups of the station's databases through the console archiver.
#include "server/data/Backup.h"

#include "common/ArchiverLog.h"
#include "common/SettingsStore.h"
#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "platform/sys/Registry.h"
#include "server/data/Archiver.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/JournalArchives.h"
#include "server/data/Modules.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace halvorne
{

int BackupArchiverTimeoutMs = 30 * 60 * 1000;

namespace
{

QString mappedFolder(const char *key, const QString &name)
{
    sys::Registry reg;
    if (!reg.openKey(QString::fromLatin1(key), false) || !reg.valueExists(name))
        return QString();
    const QString folder = reg.readString(name).trimmed();
    reg.closeKey();
    if (!SafeSharedFolder(folder))
        return QString();
    return QDir::cleanPath(folder);
}

void storeValue(const QString &field, const QVariant &value)
{
    db::Table store;
    settings::openStore(store, SharedFolderDatabase());
    settings::write(store, field, value);
}

int storedArchiv()
{
    db::Table store;
    settings::openStore(store, SharedFolderDatabase());
    return settings::integer(store, QStringLiteral("Archiv"), 1);
}

// Replaces `to` by `from` in one step.
bool replaceFile(const QString &from, const QString &to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Computers of the workstation rows of the station registry ("WorkStation_PC07" -> "PC07").
QStringList workstationComputers()
{
    QStringList names;
    db::Table rows(VeskDataModule->TraficDB, QStringLiteral("HandlerList"));
    rows.open();
    for (rows.first(); !rows.eof(); rows.next()) {
        if (!rows.boolean(QStringLiteral("Handler")))
            continue;
        const QString appl = rows.text(QStringLiteral("ApplName"));
        const int cut = appl.indexOf(QLatin1Char('_'));
        const QString name = cut < 0 ? QString() : appl.mid(cut + 1).trimmed();
        if (!name.isEmpty() && name.compare(ComputerName, Qt::CaseInsensitive) != 0 &&
            !names.contains(name, Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

void report(BackupTrigger trigger, const QString &caption, const QString &text)
{
    WriteErrorRow(text);
    if (trigger == BackupTrigger::Button)
        ShowBox(caption, text, BoxOk, BoxIcon::Error);
}

} // namespace

QString DriveFolder(const QString &drive)
{
    const QString letter = drive.trimmed().left(1).toUpper();
    if (letter.isEmpty() || letter.at(0) < QLatin1Char('A') || letter.at(0) > QLatin1Char('Z'))
        return QString();
    const QString mapped = mappedFolder(kDrivesKey, letter + QLatin1Char(':'));
    if (!mapped.isEmpty())
        return mapped;
    if (letter == QLatin1String("C")) {
        sys::Registry reg;
        if (reg.openKey(QString::fromLatin1(kDrivesKey), false) && reg.valueExists(QStringLiteral("C:")))
            return QString(); // mapped to a folder that may not be used
        return QDir::cleanPath(ProgramFolder());
    }
    return QString();
}

QString ComputerFolder(const QString &computer)
{
    if (computer.isEmpty() || computer.contains(QLatin1Char('/')) || computer.contains(QLatin1Char('\\')))
        return QString();
    return mappedFolder(kComputersKey, computer);
}

QString BackupFolder()
{
    const QString drive = DriveFolder(LocDrive);
    return drive.isEmpty() ? QString() : drive + QStringLiteral("/db_bckup");
}

BackupResult ResCopy(BackupTrigger trigger)
{
    BackupResult result;
    if (ArchiverBusy) {
        result.why = QStringLiteral("архиватор занят");
        return result;
    }
    QElapsedTimer total;
    total.start();
    ArchiverBusy = true;
    SetReceptionStopped(StopBackup, true);
    // The flags are cleared before any box: a box never waits with reception stopped.
    struct Flags {
        ~Flags() { clear(); }
        void clear()
        {
            SetReceptionStopped(StopBackup, false);
            ArchiverBusy = false;
        }
    } flags;
    QElapsedTimer paused;
    paused.start();
    auto fail = [&](const QString &why) {
        flags.clear();
        result.why = why;
        result.totalMs = total.elapsed();
        report(trigger, QStringLiteral("Создание резервной копии"),
               QStringLiteral("Резервная копия не создана: ") + why);
        return result;
    };

    // Without the archiver nothing is touched. The shut-down (also the one the system asks for,
    // with nobody at the console) says so in the error log instead of a box that would hold it up.
    const QFileInfo program(ArchiverProgram());
    if (!program.isFile() || !program.isExecutable()) {
        flags.clear();
        result.why = QStringLiteral("архиватор не найден");
        result.totalMs = total.elapsed();
        WriteErrorRow(QStringLiteral("Резервная копия не создана: ") + result.why);
        if (trigger != BackupTrigger::ShutDown)
            ShowBox(QStringLiteral("Ошибка архивирования"),
                    QStringLiteral("Проверьте наличие RAR.EXE в рабочем каталоге!"), BoxOk, BoxIcon::Error);
        return result;
    }

    const QString folder = BackupFolder();
    if (folder.isEmpty())
        return fail(QStringLiteral("диска ") + LocDrive + QStringLiteral(" в системе нет"));
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("папка ") + folder + QStringLiteral(" не создана"));
    int archiv = 1;
    try {
        archiv = storedArchiv();
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    result.slot = archiv == 1 ? 1 : 2;
    const QString n = QString::number(result.slot);
    const QString archive = folder + QStringLiteral("/resdb") + n + QStringLiteral(".rar");
    const QString log = folder + QStringLiteral("/logarch") + n + QStringLiteral(".lg");
    const QString newArchive = folder + QStringLiteral("/resdb") + n + QStringLiteral(".new.rar");
    const QString newLog = folder + QStringLiteral("/logarch") + n + QStringLiteral(".new.lg");
    const QString staging = folder + QStringLiteral("/staging");
    result.archive = archive;

    // Snapshots of the two databases, named as the live files; reception pauses only for these.
    QDir(staging).removeRecursively();
    if (!QDir().mkpath(staging))
        return fail(QStringLiteral("папка ") + staging + QStringLiteral(" не создана"));
    const QStringList snapshots{staging + QStringLiteral("/VeskDB.db"),
                                staging + QStringLiteral("/LocalNetDB.db")};
    try {
        db::Database::openFolder(ProgramFolder() + QStringLiteral("VeskDB"))->snapshotTo(snapshots[0]);
        db::Database::openFolder(ProgramFolder() + QStringLiteral("LocalNetDB"))->snapshotTo(snapshots[1]);
    } catch (const std::exception &e) {
        QDir(staging).removeRecursively();
        return fail(QStringLiteral("снимок базы данных не записан: ") + QString::fromUtf8(e.what()));
    }
    SetReceptionStopped(StopBackup, false);
    result.pausedMs = paused.elapsed();

    QStringList switches{QStringLiteral("-idp")};
    if (Closing || trigger == BackupTrigger::ShutDown)
        switches << QStringLiteral("-ri15") << QStringLiteral("-m1");
    else
        switches << QStringLiteral("-ri%1:%2").arg(Settings().rarPriority()).arg(Settings().rarIdle())
                 << QStringLiteral("-m%1").arg(Settings().rarCompression());
    switches << QStringLiteral("-s") << QStringLiteral("-os") << QStringLiteral("-dh")
             << QStringLiteral("-ep")
             << QStringLiteral("-ilog") + folder + QStringLiteral("/erresdb") + n + QStringLiteral(".log");
    QFile::remove(newArchive);
    QFile::remove(newLog);
    const ArchiverResult run =
        RunArchiver(QStringLiteral("a"), switches, {newArchive}, newLog, archiver::kAddLogSkip,
                    BackupArchiverTimeoutMs, newArchive, snapshots);
    QDir(staging).removeRecursively();
    if (!run.started) {
        // The missing archiver has had its box; the slot and Archiv stay as they were.
        flags.clear();
        result.why = QStringLiteral("архиватор не запущен");
        result.totalMs = total.elapsed();
        WriteErrorRow(QStringLiteral("Резервная копия не создана: ") + result.why);
        return result;
    }
    if (!run.ok())
        return fail(QStringLiteral("архив не прошёл проверку (%1)").arg(run.log.reason));
    if (!SyncFile(newArchive) || !replaceFile(newLog, log) || !replaceFile(newArchive, archive))
        return fail(QStringLiteral("архив не переименован в ") + archive);
    SyncFile(folder);
    try {
        storeValue(QStringLiteral("Archiv"), result.slot == 1 ? 2 : 1);
    } catch (const std::exception &e) {
        // The new archive is in its slot; the next backup writes the same slot again.
        WriteErrorRow(QStringLiteral("Номер архива не сохранён: ") + QString::fromUtf8(e.what()));
    }
    result.ok = true;

    // The copies for the other computers.
    if (StartMode == 1 && Settings().copyToWorkstations()) {
        QStringList computers;
        try {
            computers = workstationComputers();
        } catch (const std::exception &e) {
            WriteErrorRow(QStringLiteral("Рабочие станции не прочитаны: ") + QString::fromUtf8(e.what()));
        }
        for (const QString &computer : computers) {
            const QString share = ComputerFolder(computer);
            QString why = QStringLiteral("компьютер не известен");
            const QString remote = share + QStringLiteral("/db_bckup/");
            if (!share.isEmpty() &&
                CopyFileThroughPart(archive, remote + QFileInfo(archive).fileName(), &why) &&
                CopyFileThroughPart(log, remote + QFileInfo(log).fileName(), &why)) {
                result.copied << computer;
                continue;
            }
            result.remoteFailed << computer;
            WriteErrorRow(QStringLiteral("Резервная копия не скопирована на %1: %2").arg(computer, why));
        }
    }
    flags.clear();
    if (trigger != BackupTrigger::Timer)
        for (int i = 0; i < result.remoteFailed.size(); ++i)
            ShowBox(QStringLiteral("Создание резервной копии"),
                    QStringLiteral("Ошибка создания резервной копии на удаленной машине"), BoxOk,
                    BoxIcon::Error);
    result.totalMs = total.elapsed();
    return result;
}

BackupResult CopyBtnClick(BackupTrigger trigger)
{
    if (DriveFolder(LocDrive).isEmpty()) {
        if (ShowBox(QStringLiteral("Внимание"),
                    QStringLiteral("Диска ") + LocDrive +
                        QStringLiteral(
                            " в системе нет!\nРезервная копия будет создана на диске С:.\nПродолжить?"),
                    BoxYes | BoxNo, BoxIcon::Warning) != BoxYes) {
            BackupResult none;
            none.why = QStringLiteral("отменено");
            return none;
        }
        DriveEditChange(QStringLiteral("C:"));
    }
    return ResCopy(trigger);
}

void RunShutDownBackup(bool askFirst)
{
    if (ArchiverBusy)
        return; // a backup is running already: no second one (the shut-down also checks this)
    if (askFirst &&
        ShowBox(QStringLiteral("Завершение программы"), QStringLiteral("Создать резервную копию?"),
                BoxYes | BoxNo, BoxIcon::Question) != BoxYes)
        return;
    CopyBtnClick(BackupTrigger::ShutDown);
}

// ---------------------------------------------------------------- settings handlers

namespace
{

void storeSetting(const char *field, const QVariant &value)
{
    try {
        storeValue(QString::fromLatin1(field), value);
    } catch (const std::exception &e) {
        WriteErrorRow(QStringLiteral("Настройка %1 не сохранена: %2")
                          .arg(QString::fromLatin1(field), QString::fromUtf8(e.what())));
    }
}

} // namespace

void RarPEditChange(int value)
{
    Settings().setRarPriority(value);
    storeSetting("Rar_P", Settings().rarPriority());
}

void RarMEditChange(int value)
{
    Settings().setRarCompression(value);
    storeSetting("Rar_M", Settings().rarCompression());
}

void RarSEditChange(int value)
{
    Settings().setRarIdle(value);
    storeSetting("Rar_S", Settings().rarIdle());
}

void RC_PeriodChange(int periods)
{
    Settings().setBackupPeriods(periods);
    BackupCountdown = Settings().backupPeriods();
    try {
        SharedFolderDatabase()->exec(QStringLiteral("update Password set AutoSave = :PAS"),
                                     {{QStringLiteral("PAS"), periods}});
    } catch (const std::exception &e) {
        WriteErrorRow(QStringLiteral("Настройка AutoSave не сохранена: ") + QString::fromUtf8(e.what()));
    }
}

void ResCopyGroupClick(int index)
{
    sys::Registry reg;
    if (!reg.openKey(QString::fromLatin1(kModeRCKey), false))
        return;
    ModeRC = index;
    reg.writeString(QStringLiteral("ModeRC"), QString::number(index));
}

bool DriveEditChange(const QString &drive)
{
    if (DriveFolder(drive).isEmpty()) {
        ShowBox(QStringLiteral("Внимание"), QStringLiteral("Такого диска в системе нет!"), BoxOk,
                BoxIcon::Warning);
        return false;
    }
    LocDrive = drive.trimmed().left(2).toUpper();
    sys::Registry reg;
    if (reg.openKey(QString::fromLatin1(kDrvRCKey), false))
        reg.writeString(QStringLiteral("LocDrive"), LocDrive);
    return true;
}

bool Path2SaveAfterDialog(const QString &folder)
{
    QString why;
    if (!folder.isEmpty() && !SafeSharedFolder(folder, &why)) {
        ShowBox(QStringLiteral("Папка архивов"), QStringLiteral("Папку нельзя использовать: ") + why, BoxOk,
                BoxIcon::Warning);
        return false;
    }
    try {
        db::Table store;
        settings::openStore(store, SharedFolderDatabase());
        if (settings::text(store, QStringLiteral("Path2Save")) != folder)
            settings::write(store, QStringLiteral("Path2Save"), folder);
    } catch (const std::exception &e) {
        WriteErrorRow(QStringLiteral("Настройка Path2Save не сохранена: ") + QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

} // namespace halvorne
