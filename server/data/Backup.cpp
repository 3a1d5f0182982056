// The backups of the station's databases through the console archiver.
#include "server/data/Backup.h"

#include "common/ArchiverLog.h"
#include "common/SettingsStore.h"
#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "platform/sys/Registry.h"
#include "platform/sys/Wait.h"
#include "server/data/Archiver.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/EventDatabase.h"
#include "server/data/Globals.h"
#include "server/data/JournalArchives.h"
#include "server/data/Modules.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/data/SharedFolders.h"
#include "server/data/VeskDataModule.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <cstdio>
#include <memory>
#include <optional>

namespace halvorne
{

// Thirty minutes, 1,800,000 ms. The waits for a whole backup add one minute to it for the work
// around the archiver.
int BackupArchiverTimeoutMs = 30 * 60 * 1000;

namespace
{

// An empty result means either that nothing is mapped under this name or that the mapped folder is
// refused. A caller that must tell the two apart has to look at the registry itself, as
// DriveFolder does for "C:".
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

// Errors of the database pass through to the caller, so each caller decides whether a failed write
// ends its work or only goes to the error log.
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
    // The POSIX rename replaces an existing target, which QFile::rename refuses to do. Both names
    // must lie on the same file system, as the new and the final names in the backup folder do.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// Computers of the workstation rows of the station registry ("WorkStation_PC07" -> "PC07").
QStringList workstationComputers()
{
    QStringList names;
    db::Table rows(EventDatabase(), QStringLiteral("HandlerList"));
    rows.open();
    for (rows.first(); !rows.eof(); rows.next()) {
        if (!rows.boolean(QStringLiteral("Handler")))
            continue;
        const QString appl = rows.text(QStringLiteral("ApplName"));
        // The name is what follows the first underscore, so "WorkStation_PC_07" gives "PC_07"; a
        // row without one is skipped. This computer and repeated names are left out regardless of
        // case, so each computer gets one copy.
        const int cut = appl.indexOf(QLatin1Char('_'));
        const QString name = cut < 0 ? QString() : appl.mid(cut + 1).trimmed();
        if (!name.isEmpty() && name.compare(ComputerName, Qt::CaseInsensitive) != 0 &&
            !names.contains(name, Qt::CaseInsensitive))
            names << name;
    }
    return names;
}

} // namespace

// Only the first letter counts, so "d", "D:" and "d:/x" all look up "D:". Anything outside Latin A
// to Z, such as the Cyrillic letter that looks like C, gives an empty result, which callers take
// as "no such drive".
QString DriveFolder(const QString &drive)
{
    const QString letter = drive.trimmed().left(1).toUpper();
    if (letter.isEmpty() || letter.at(0) < QLatin1Char('A') || letter.at(0) > QLatin1Char('Z'))
        return QString();
    const QString mapped = mappedFolder(kDrivesKey, letter + QLatin1Char(':'));
    if (!mapped.isEmpty())
        return mapped;
    // C alone has a fallback, the program folder, and only while it has no mapping at all. A
    // refused mapping must not quietly send the backups to another place than the one configured.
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
    // Only a plain computer name is looked up; one with a slash of either kind counts as unknown.
    if (computer.isEmpty() || computer.contains(QLatin1Char('/')) || computer.contains(QLatin1Char('\\')))
        return QString();
    return mappedFolder(kComputersKey, computer);
}

// Only names the folder; beginBackup creates it. Empty when the chosen drive leads nowhere.
QString BackupFolder()
{
    const QString drive = DriveFolder(LocDrive);
    return drive.isEmpty() ? QString() : drive + QStringLiteral("/db_bckup");
}

namespace
{

// One backup from its start to its end. Only one at a time (ArchiverBusy).
class BackupJob : public QObject
{
public:
    // The order matters, because waitForRunning compares stages with ">=". A backup moves forward
    // only, and a failure jumps from wherever it is to Ended.
    enum class Stage { Waiting, Archiving, ArchiverEnded, Ended };

    BackupJob(BackupTrigger t, std::function<void(const BackupResult &)> d) : trigger(t), done(std::move(d))
    {
        // The total time starts with the request, so it includes any delay before beginBackup gets
        // its turn.
        total.start();
    }

    BackupTrigger trigger;
    std::function<void(const BackupResult &)> done;
    Stage stage = Stage::Waiting;
    BackupResult result;
    // Carries the archiver's outcome from its callback to finishBackup, which may run later.
    ArchiverResult run;
    QElapsedTimer total;
    QString folder, archive, log, newArchive, newLog, staging;
    // Part of the job, so deleting the job also stops an archiver that is still running.
    ArchiverRun archiver;
    // Boxes to show once reception and the archiver are free again.
    QList<std::pair<QString, QString>> errorBoxes;
    bool missingArchiverBox = false;
};

// Set by StartResCopy and cleared by endBackup. ArchiverBusy is wider: it can be set while this is
// null, when other work holds the archiver.
BackupJob *running = nullptr;

// Files a backup cut off (the server or the archiver killed) may have left in the backup folder:
// the archiver's temporary file beside the new archive, the new archive and log, their list file.
void removeLeftovers(const QString &folder)
{
    QDir dir(folder);
    const QStringList names =
        dir.entryList({QStringLiteral("resdb?.new.rar"), QStringLiteral("resdb?.new.rar.??????"),
                       QStringLiteral("logarch?.new.lg"), QStringLiteral("logarch?.new.lg.lst")},
                      QDir::Files | QDir::Hidden | QDir::System);
    // The masks above are loose, so this pattern narrows them to slots 1 and 2 and to a suffix of
    // six letters or digits. "resdb1.new.rar.Ab3dE9" goes; the finished "resdb1.rar" and a kept
    // "resdb1.new.rar.bad" stay.
    static const QRegularExpression ours(
        QStringLiteral("^(resdb[12]\\.new\\.rar(\\.[A-Za-z0-9]{6})?|logarch[12]\\.new\\.lg(\\.lst)?)$"));
    for (const QString &name : names)
        if (ours.match(name).hasMatch())
            dir.remove(name);
}

// The end of a backup: reception and the archiver are free before any box, then `done`.
void endBackup(BackupJob *job)
{
    if (job->stage == BackupJob::Stage::Ended)
        return;
    // Set before the archiver is stopped, so that its callback finds the stage changed and does
    // not start finishBackup.
    job->stage = BackupJob::Stage::Ended;
    job->archiver.stop();
    if (!job->staging.isEmpty())
        QDir(job->staging).removeRecursively();
    // Resuming here as well is harmless on the paths that have already resumed, and no ending can
    // leave reception paused by the backup.
    SetReceptionStopped(StopBackup, false);
    ArchiverBusy = false;
    if (running == job)
        running = nullptr;
    job->result.totalMs = job->total.elapsed();
    if (job->missingArchiverBox) {
        // The shut-down has its line in the error log (and on standard error), no box to hold it up.
        if (job->trigger != BackupTrigger::ShutDown)
            ShowBox(QStringLiteral("Ошибка архивирования"),
                    QStringLiteral("Проверьте наличие RAR.EXE в рабочем каталоге!"), BoxOk, BoxIcon::Error);
    }
    for (const auto &[caption, text] : job->errorBoxes)
        ShowBox(caption, text, BoxOk, BoxIcon::Error);
    // The result and the callback are taken out of the job before its deletion is requested, so
    // the call below does not depend on how long the job lives.
    const BackupResult result = job->result;
    auto done = std::move(job->done);
    job->done = nullptr;
    job->deleteLater();
    if (done)
        done(result);
}

// Every failure gets a row in the error log, but a box only when the operator pressed the button.
// The job is ended here, so callers return straight after it.
void failBackup(BackupJob *job, const QString &why)
{
    job->result.why = why;
    const QString text = QStringLiteral("Резервная копия не создана: ") + why;
    WriteErrorRow(text);
    if (job->trigger == BackupTrigger::Button)
        job->errorBoxes << std::pair{QStringLiteral("Создание резервной копии"), text};
    endBackup(job);
}

void finishBackup(BackupJob *job);

// Everything up to the running archiver: the slot, the snapshots (reception paused only for them)
// and the archiver's start.
void beginBackup(BackupJob *job)
{
    if (job->stage != BackupJob::Stage::Waiting)
        return;
    BackupResult &result = job->result;
    // Without the archiver nothing is touched. The shut-down (also the one the system asks for,
    // with nobody at the console) says so in the error log instead of a box that would hold it up.
    const QFileInfo program(ArchiverProgram());
    if (!program.isFile() || !program.isExecutable()) {
        result.why = QStringLiteral("архиватор не найден");
        WriteErrorRow(QStringLiteral("Резервная копия не создана: ") + result.why);
        job->missingArchiverBox = true;
        endBackup(job);
        return;
    }
    const QString folder = BackupFolder();
    if (folder.isEmpty())
        return failBackup(job, QStringLiteral("диска ") + LocDrive + QStringLiteral(" в системе нет"));
    if (!QDir().mkpath(folder))
        return failBackup(job, QStringLiteral("папка ") + folder + QStringLiteral(" не создана"));
    int archiv = 1;
    try {
        archiv = storedArchiv();
    } catch (const std::exception &e) {
        return failBackup(job, QString::fromUtf8(e.what()));
    }
    // The stored number names the slot to write now, and any value other than 1 means slot 2. With
    // 1 the backup becomes resdb1.rar and finishBackup stores 2, so the previous backup in
    // resdb2.rar is not touched.
    result.slot = archiv == 1 ? 1 : 2;
    const QString n = QString::number(result.slot);
    job->folder = folder;
    job->archive = folder + QStringLiteral("/resdb") + n + QStringLiteral(".rar");
    job->log = folder + QStringLiteral("/logarch") + n + QStringLiteral(".lg");
    // The archiver writes under ".new" names, so the slot keeps its old archive until the new one
    // has passed the check.
    job->newArchive = folder + QStringLiteral("/resdb") + n + QStringLiteral(".new.rar");
    job->newLog = folder + QStringLiteral("/logarch") + n + QStringLiteral(".new.lg");
    job->staging = folder + QStringLiteral("/staging");
    result.archive = job->archive;
    removeLeftovers(folder);

    // Snapshots of the two databases, named as the live files; reception pauses only for these.
    QDir(job->staging).removeRecursively();
    if (!QDir().mkpath(job->staging))
        return failBackup(job, QStringLiteral("папка ") + job->staging + QStringLiteral(" не создана"));
    const QStringList snapshots{job->staging + QStringLiteral("/VeskDB.db"),
                                job->staging + QStringLiteral("/LocalNetDB.db")};
    QElapsedTimer paused;
    paused.start();
    // From here each way out has to resume reception: the catch block does it on an error, the
    // line after the block on success.
    SetReceptionStopped(StopBackup, true);
    try {
        // On the database server both folders are taken as of one moment.
        auto vesk = OpenSharedFolder(ProgramFolder(), QStringLiteral("VeskDB"));
        auto localNet = OpenSharedFolder(ProgramFolder(), QStringLiteral("LocalNetDB"));
        db::Database::snapshotTogether({{vesk.get(), snapshots[0]}, {localNet.get(), snapshots[1]}});
    } catch (const std::exception &e) {
        SetReceptionStopped(StopBackup, false);
        return failBackup(job,
                          QStringLiteral("снимок базы данных не записан: ") + QString::fromUtf8(e.what()));
    }
    // Reception resumes before the compression starts, so the long part of the backup does not
    // hold it up; pausedMs covers the snapshots alone.
    SetReceptionStopped(StopBackup, false);
    result.pausedMs = paused.elapsed();

    QStringList switches{QStringLiteral("-idp")};
    // While the program is closing, the highest priority and the fastest compression replace the
    // operator's settings. Otherwise priority 5, idle 10 and compression 3 would give "-ri5:10"
    // and "-m3".
    if (Closing || job->trigger == BackupTrigger::ShutDown)
        switches << QStringLiteral("-ri15") << QStringLiteral("-m1");
    else
        switches << QStringLiteral("-ri%1:%2").arg(Settings().rarPriority()).arg(Settings().rarIdle())
                 << QStringLiteral("-m%1").arg(Settings().rarCompression());
    // "-ep" drops the folders from the stored names, so the archive holds plain VeskDB.db and
    // LocalNetDB.db and no trace of the staging folder. The "-ilog" text is joined before it is
    // appended, because "+" binds tighter than "<<", so it is one argument.
    switches << QStringLiteral("-s") << QStringLiteral("-os") << QStringLiteral("-dh")
             << QStringLiteral("-ep")
             << QStringLiteral("-ilog") + folder + QStringLiteral("/erresdb") + n + QStringLiteral(".log");
    // Set before the start, since the callback gives up unless it finds this stage.
    job->stage = BackupJob::Stage::Archiving;
    // The new archive is both the target and the file to keep on failure: a bad run for slot 1
    // leaves resdb1.new.rar.bad and does not touch resdb1.rar. The last argument keeps the runner
    // quiet, because endBackup shows the box once everything is released.
    const bool started = job->archiver.start(
        QStringLiteral("a"), switches, {job->newArchive}, job->newLog, archiver::kAddLogSkip,
        BackupArchiverTimeoutMs, job->newArchive, snapshots,
        [job](const ArchiverResult &r) {
            if (job->stage != BackupJob::Stage::Archiving)
                return; // stopped at the program's end
            job->run = r;
            job->stage = BackupJob::Stage::ArchiverEnded;
            // The end writes the settings store, copies files and may show boxes: never inside
            // another wait.
            sys::runOutsideWaits(job, [job] { finishBackup(job); });
        },
        true);
    if (!started) {
        // The program was there a moment ago; the slot and Archiv stay as they were.
        result.why = QStringLiteral("архиватор не запущен");
        WriteErrorRow(QStringLiteral("Резервная копия не создана: ") + result.why);
        job->missingArchiverBox = true;
        endBackup(job);
    }
}

// Everything after the archiver: the check, the slot, `Archiv`, the copies to the workstations.
void finishBackup(BackupJob *job)
{
    // Both the call queued by the archiver's callback and waitForRunning can come here; the first
    // one does the work and the other finds the stage changed.
    if (job->stage != BackupJob::Stage::ArchiverEnded)
        return;
    BackupResult &result = job->result;
    // The snapshots are full copies of the databases, so their space is given back before the
    // archive is judged and copied.
    QDir(job->staging).removeRecursively();
    if (!job->run.ok()) {
        const QString why =
            job->run.log.reason.isEmpty() ? QStringLiteral("архиватор не завершился") : job->run.log.reason;
        return failBackup(job, QStringLiteral("архив не прошёл проверку (%1)").arg(why));
    }
    // The chain stops at the first step that fails. The archive is renamed last, so the slot's old
    // archive is replaced only after the sync and the log's rename have succeeded.
    if (!SyncFile(job->newArchive) || !replaceFile(job->newLog, job->log) ||
        !replaceFile(job->newArchive, job->archive))
        return failBackup(job, QStringLiteral("архив не переименован в ") + job->archive);
    SyncFile(job->folder);
    try {
        storeValue(QStringLiteral("Archiv"), result.slot == 1 ? 2 : 1);
    } catch (const std::exception &e) {
        // The new archive is in its slot; the next backup writes the same slot again.
        WriteErrorRow(QStringLiteral("Номер архива не сохранён: ") + QString::fromUtf8(e.what()));
    }
    // The backup counts as good from here on. Failed copies to other computers are listed in
    // remoteFailed and do not change this.
    result.ok = true;

    // The copies for the other computers.
    if (StartMode == 1 && Settings().copyToWorkstations()) {
        QStringList computers;
        // When the registry cannot be read the list stays empty: nothing is copied, and the backup
        // still ends as good.
        try {
            computers = workstationComputers();
        } catch (const std::exception &e) {
            WriteErrorRow(QStringLiteral("Рабочие станции не прочитаны: ") + QString::fromUtf8(e.what()));
        }
        for (const QString &computer : computers) {
            const QString share = ComputerFolder(computer);
            QString why = QStringLiteral("компьютер не известен");
            const QString remote = share + QStringLiteral("/db_bckup/");
            // The share must be tested first, since an empty one would make `remote` the local
            // path "/db_bckup/". In that case `why` keeps its preset text. A computer counts as
            // copied only when both the archive and the log arrived.
            if (!share.isEmpty() &&
                CopyFileThroughPart(job->archive, remote + QFileInfo(job->archive).fileName(), &why) &&
                CopyFileThroughPart(job->log, remote + QFileInfo(job->log).fileName(), &why)) {
                result.copied << computer;
                continue;
            }
            result.remoteFailed << computer;
            WriteErrorRow(QStringLiteral("Резервная копия не скопирована на %1: %2").arg(computer, why));
        }
    }
    // One box for each computer that failed, so three failures show three equal boxes. A backup
    // started by the timer shows none, as nobody may be there to close them.
    if (job->trigger != BackupTrigger::Timer)
        for (int i = 0; i < result.remoteFailed.size(); ++i)
            job->errorBoxes << std::pair{
                QStringLiteral("Создание резервной копии"),
                QStringLiteral("Ошибка создания резервной копии на удаленной машине")};
    endBackup(job);
}

// Waits for the archiver of a running backup, then ends it here, outside the wait.
bool waitForRunning(int timeoutMs)
{
    BackupJob *job = running;
    if (!job)
        return true;
    // Messages are processed during the wait, so the job can end and be deleted meanwhile; the
    // guarded pointer then turns null and ends the wait.
    QPointer<BackupJob> guard(job);
    sys::waitUntil([&] { return !guard || guard->stage >= BackupJob::Stage::ArchiverEnded; }, timeoutMs, 20);
    // The queued finishBackup may not have had its turn yet, so it is done here, unless an outer
    // wait is still going on. Without this a caller that blocks would see its backup as
    // unfinished.
    if (guard && guard->stage == BackupJob::Stage::ArchiverEnded && !sys::isWaiting())
        finishBackup(guard);
    return !running;
}

} // namespace

bool StartResCopy(BackupTrigger trigger, std::function<void(const BackupResult &)> done)
{
    // A refusal calls `done` at once, before this function returns, with `ok` false and the
    // reason. Callers must be ready for a callback from inside the call.
    if (ArchiverBusy) {
        BackupResult busy;
        busy.why = QStringLiteral("архиватор занят");
        if (done)
            done(busy);
        return false;
    }
    // The archiver is claimed at the request and not when the work begins, so a second request in
    // between is refused. endBackup releases it.
    ArchiverBusy = true;
    auto *job = new BackupJob(trigger, std::move(done));
    running = job;
    // A program that quits stops its archiver; the backup's archive stays as it was.
    if (auto *app = QCoreApplication::instance())
        QObject::connect(app, &QCoreApplication::aboutToQuit, job, [job] { job->archiver.stop(); });
    sys::runOutsideWaits(job, [job] { beginBackup(job); });
    return true;
}

bool StartCopyBtnClick(BackupTrigger trigger, std::function<void(const BackupResult &)> done)
{
    if (DriveFolder(LocDrive).isEmpty()) {
        if (ShowBox(QStringLiteral("Внимание"),
                    QStringLiteral("Диска ") + LocDrive +
                        QStringLiteral(
                            " в системе нет!\nРезервная копия будет создана на диске С:.\nПродолжить?"),
                    BoxYes | BoxNo, BoxIcon::Warning) != BoxYes) {
            BackupResult none;
            none.why = QStringLiteral("отменено");
            if (done)
                done(none);
            return false;
        }
        // This changes and stores the chosen drive, so later backups go to C: as well. beginBackup
        // looks the drive up again and fails the backup if it leads nowhere.
        DriveEditChange(QStringLiteral("C:"));
    }
    return StartResCopy(trigger, std::move(done));
}

bool BackupRunning()
{
    return running != nullptr;
}

// True when no backup is running at the end, also when there was none to wait for; false when the
// time ran out. It says nothing about whether the backup succeeded.
bool WaitForBackup(int timeoutMs)
{
    return waitForRunning(timeoutMs);
}

namespace
{

BackupResult waitForResult(const std::function<bool(std::function<void(const BackupResult &)>)> &start)
{
    // Shared with the callback, because after a timeout the backup goes on and may report when
    // this function has long returned.
    auto out = std::make_shared<std::optional<BackupResult>>();
    // A refused start has already filled the result through the callback, and so has a backup that
    // ended at once; neither needs a wait.
    if (!start([out](const BackupResult &r) { *out = r; }) || out->has_value())
        return out->value_or(BackupResult{});
    // With the default limit this is 31 minutes, so the archiver's own limit strikes first and
    // there is a minute left to wind up.
    waitForRunning(BackupArchiverTimeoutMs + 60000);
    if (out->has_value())
        return **out;
    // The backup is not stopped here. The caller gets `ok` false and can tell this case from a
    // failure by BackupRunning.
    BackupResult still;
    still.why = QStringLiteral("резервная копия ещё выполняется");
    return still;
}

} // namespace

BackupResult ResCopy(BackupTrigger trigger)
{
    return waitForResult([trigger](auto done) { return StartResCopy(trigger, std::move(done)); });
}

BackupResult CopyBtnClick(BackupTrigger trigger)
{
    return waitForResult([trigger](auto done) { return StartCopyBtnClick(trigger, std::move(done)); });
}

void RunShutDownBackup(bool askFirst)
{
    // Comes before the ArchiverBusy test, since a running backup sets that flag too and would
    // otherwise be left without a wait.
    if (BackupRunning()) {
        // A backup is running already: no second one, but the program waits for its end.
        if (!WaitForBackup(BackupArchiverTimeoutMs + 60000))
            WriteErrorRow(QStringLiteral("Резервная копия не завершена до конца работы программы"));
        return;
    }
    if (ArchiverBusy)
        return; // the clean-up or the archive view holds the archiver
    if (askFirst &&
        ShowBox(QStringLiteral("Завершение программы"), QStringLiteral("Создать резервную копию?"),
                BoxYes | BoxNo, BoxIcon::Question) != BoxYes)
        return;
    const BackupResult r = CopyBtnClick(BackupTrigger::ShutDown);
    // Other failures have been reported on their way, so only a backup that outlasted the wait
    // needs a row here.
    if (!r.ok && BackupRunning())
        WriteErrorRow(QStringLiteral("Резервная копия не завершена до конца работы программы"));
}

// ---------------------------------------------------------------- settings handlers

namespace
{

// An error is logged and not passed on, so the new value stays in force for this run even if it
// could not be stored.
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

// The value is read back from the settings before it is stored, so the store holds what the
// program really uses, even if the setter adjusts its input. The next two handlers do the same.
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
    // The countdown starts afresh from the new period, so a change takes effect at once and not
    // after the old period has run out.
    BackupCountdown = Settings().backupPeriods();
    try {
        SharedFolderDatabase()->exec(QStringLiteral("update \"Password\" set \"AutoSave\" = :PAS"),
                                     {{QStringLiteral("PAS"), periods}});
    } catch (const std::exception &e) {
        WriteErrorRow(QStringLiteral("Настройка AutoSave не сохранена: ") + QString::fromUtf8(e.what()));
    }
}

void ResCopyGroupClick(int index)
{
    sys::Registry reg;
    // Without the key nothing changes, in memory or in the registry, so the two stay in step.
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
    // Two characters are kept, so "d:/x" becomes "D:". The new drive applies to this run even when
    // the registry key cannot be opened.
    LocDrive = drive.trimmed().left(2).toUpper();
    sys::Registry reg;
    if (reg.openKey(QString::fromLatin1(kDrvRCKey), false))
        reg.writeString(QStringLiteral("LocDrive"), LocDrive);
    return true;
}

bool Path2SaveAfterDialog(const QString &folder)
{
    QString why;
    // An empty folder skips the check and is stored as it is. The same result, false, covers a
    // refused folder and a failed write, but only the refusal shows a box.
    if (!folder.isEmpty() && !SafeSharedFolder(folder, &why)) {
        ShowBox(QStringLiteral("Папка архивов"), QStringLiteral("Папку нельзя использовать: ") + why, BoxOk,
                BoxIcon::Warning);
        return false;
    }
    try {
        db::Table store;
        settings::openStore(store, SharedFolderDatabase());
        // Written only when it differs, so confirming the dialog without a change does not touch
        // the store.
        if (settings::text(store, QStringLiteral("Path2Save")) != folder)
            settings::write(store, QStringLiteral("Path2Save"), folder);
    } catch (const std::exception &e) {
        WriteErrorRow(QStringLiteral("Настройка Path2Save не сохранена: ") + QString::fromUtf8(e.what()));
        return false;
    }
    return true;
}

} // namespace halvorne
