#include "server/data/Restore.h"

#include "common/ArchiverLog.h"
#include "common/Schema.h"
#include "common/SettingsStore.h"
#include "platform/db/Dialect.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/ui/Dialogs.h"
#include "server/data/Archiver.h"
#include "server/data/Globals.h"
#include "server/data/SharedFolders.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace halvorne
{

namespace
{

const QString kCaption = QStringLiteral("Автоматическое восстановление");

QString folderOf(const QString &root, const char *name)
{
    return QDir(root).filePath(QString::fromLatin1(name));
}

QString liveFile(const QString &root, const char *name)
{
    return db::Database::folderDatabaseFile(folderOf(root, name));
}

void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool renameFile(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

void show(const std::function<void(const QString &)> &line, const QString &text)
{
    if (line)
        line(text);
}

bool ask(const QString &text)
{
    return ui::Dialogs::messageBox(kCaption, text, ui::Button::Yes | ui::Button::No, ui::Icon::Error, true,
                                   ui::Button::No) == ui::Button::Yes;
}

struct Slot {
    int number = 0;
    QString archive, log;
    qint64 age = 0; // seconds since the epoch of its last write; 0 when absent
    enum class Log { Good, Bad, Missing } logState = Log::Missing;
};

// Keeps an archive that failed its check under ".bad" (with its log), so that it is not offered
// again and nothing is deleted on a verdict.
void setAside(const Slot &s, QStringList &rows, const QString &why)
{
    for (const QString &f : {s.archive, s.log})
        if (QFileInfo::exists(f))
            KeepAsBad(f);
    rows << QStringLiteral("Резервная копия %1 повреждена (%2) и отложена как .bad").arg(s.archive, why);
}

// Checks one extracted database: it opens, passes the integrity check, takes the installation's
// table password and (for the shared folder) holds the tables the server cannot start without.
QString verifyDatabase(const QString &file, bool vesk, bool livePassword)
{
    try {
        auto d = db::Database::openFile(file);
        const QString integrity = db::integrityProblem(*d);
        if (!integrity.isEmpty())
            return QStringLiteral("не проходит проверку целостности: ") + integrity;
        if (vesk) {
            for (const char *t : {"CE", "ObjList", "CentralList", "EventList", "Events", "Password"})
                if (!d->hasTable(QString::fromLatin1(t)))
                    return QStringLiteral("нет таблицы %1").arg(QString::fromLatin1(t));
            if (livePassword && !d->hasPassword())
                return QStringLiteral("база данных без пароля таблиц");
        }
        for (const QString &t : d->tableNames())
            if (d->isProtected(t))
                d->checkAccess(t);
        return QString();
    } catch (const db::DbError &e) {
        if (e.category() == db::ErrorCategory::Password)
            return QStringLiteral("другой пароль таблиц");
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    }
}

bool livePasswordSet(const QString &root)
{
    try {
        const QString vesk = QString::fromLatin1(schema::VeskFolder);
        if (SharedFolderOnPostgres(vesk))
            return OpenSharedFolder(root, vesk)->hasPassword();
        return db::Database::openFile(liveFile(root, schema::VeskFolder))->hasPassword();
    } catch (...) {
        return db::Session::instance().hasTablePassword();
    }
}

// The live databases are sound: the shared folder opens and its fatal tables read whole.
bool liveSound(const QString &root)
{
    try {
        auto d = OpenSharedFolder(root, QString::fromLatin1(schema::VeskFolder));
        for (const char *t : {"CE", "ObjList", "CentralList", "EventList", "Events"}) {
            const QString name = QString::fromLatin1(t);
            if (!d->hasTable(name) || !d->checkTable(name).isEmpty())
                return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Test seam: STATION_TEST_KILL_IN_RESTORE=<n> stops the process hard after the n-th rename of the
// swap, as a power loss would.
void maybeKill(int renames)
{
    static const int at = qEnvironmentVariableIntValue("STATION_TEST_KILL_IN_RESTORE");
    if (at > 0 && renames == at)
        ::raise(SIGKILL);
}

const char *const kFolders[] = {schema::VeskFolder, schema::LocalNetFolder};

QStringList &notes()
{
    static QStringList n;
    return n;
}

} // namespace

namespace
{

constexpr const char *kSwapJournalHeader = "restore-swap 1";

// One folder of a swap: its live database is kept under `keep` (a name in the same folder) and
// the archive's database takes its place; `hadLive` false: there was no live database.
struct SwapEntry {
    QString folder;
    QString keep;
    bool hadLive = true;
};

bool isFolderName(const QString &name)
{
    for (const char *f : kFolders)
        if (name == QLatin1String(f))
            return true;
    return false;
}

// The name the swap keeps a live database under: "<F>.db.before-restore-<yyyyMMdd-HHmmss>", with
// "-2", "-3", ... when a restore of the same second kept one already. Older kept copies keep their
// own names and are never taken for this one.
QString keepName(const QString &root, const char *name, const QDateTime &at)
{
    const QString folder = folderOf(root, name);
    const QString base = QFileInfo(liveFile(root, name)).fileName() + QStringLiteral(".before-restore-") +
                         at.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = base;
    for (int n = 2;; ++n) {
        bool taken = false;
        for (const char *suffix : {"", "-wal", "-journal"})
            taken = taken || QFileInfo::exists(QDir(folder).filePath(candidate + QLatin1String(suffix)));
        if (!taken || n > 999)
            return candidate;
        candidate = base + QLatin1Char('-') + QString::number(n);
    }
}

bool validKeepName(const QString &folder, const QString &keep)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{8}-\\d{6}(-\\d{1,3})?$"));
    const QString prefix = folder + QStringLiteral(".db.before-restore-");
    return keep.startsWith(prefix) && stamp.match(keep.mid(prefix.size())).hasMatch();
}

QByteArray swapJournalText(const std::vector<SwapEntry> &entries)
{
    QByteArray text = QByteArray(kSwapJournalHeader) + '\n';
    for (const SwapEntry &e : entries)
        text += e.folder.toUtf8() + '\t' + e.keep.toUtf8() + '\t' + (e.hadLive ? "kept" : "new") + '\n';
    return text;
}

// Reads the swap journal. The journal of an earlier version names only the folders, whose
// database it kept under "<F>.db.before-restore". Anything else is refused (false, `why`).
bool parseSwapJournal(const QByteArray &text, std::vector<SwapEntry> &entries, QString &why)
{
    entries.clear();
    if (text.size() > 4096) {
        why = QStringLiteral("журнал слишком велик");
        return false;
    }
    QList<QByteArray> lines = text.split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty()) {
        why = QStringLiteral("журнал пуст");
        return false;
    }
    const bool legacy = lines.first() != kSwapJournalHeader;
    if (!legacy)
        lines.removeFirst();
    for (const QByteArray &line : lines) {
        const QString l = QString::fromUtf8(line);
        if (l.toUtf8() != line) {
            why = QStringLiteral("строка журнала не в UTF-8");
            return false;
        }
        SwapEntry e;
        if (legacy) {
            e.folder = l;
            e.keep = l + QStringLiteral(".db.before-restore");
        } else {
            const QStringList parts = l.split(QLatin1Char('\t'));
            if (parts.size() != 3 || !validKeepName(parts[0], parts[1]) ||
                (parts[2] != QLatin1String("kept") && parts[2] != QLatin1String("new"))) {
                why = QStringLiteral("строка журнала не распознана");
                return false;
            }
            e.folder = parts[0];
            e.keep = parts[1];
            e.hadLive = parts[2] == QLatin1String("kept");
        }
        if (!isFolderName(e.folder)) {
            why = QStringLiteral("журнал называет неизвестную папку");
            return false;
        }
        for (const SwapEntry &other : entries)
            if (other.folder == e.folder) {
                why = QStringLiteral("журнал называет папку дважды");
                return false;
            }
        entries.push_back(e);
    }
    return true;
}

// Writes the journal and puts it on the disk (file and folder) before the first rename.
bool writeSwapJournal(const QString &root, const std::vector<SwapEntry> &entries)
{
    const QString journal = QDir(root).filePath(QString::fromLatin1(kRestoreJournal));
    const QString part = journal + QStringLiteral(".part");
    const QByteArray text = swapJournalText(entries);
    const int fd =
        ::open(QFile::encodeName(part).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && renameFile(part, journal);
    if (!ok) {
        QFile::remove(part);
        return false;
    }
    syncFolder(root);
    return true;
}

bool regularFile(const QString &path)
{
    const QFileInfo fi(path);
    return fi.exists() && fi.isFile() && !fi.isSymLink();
}

} // namespace

QString RecoverInterruptedRestore(const QString &root)
{
    const QString journal = QDir(root).filePath(QString::fromLatin1(kRestoreJournal));
    if (!QFileInfo::exists(journal) && !QFileInfo(journal).isSymLink())
        return QString();
    auto refuse = [&](const QString &why) {
        // Nothing is moved on a journal that cannot be trusted; it is kept for a look by hand.
        const QString bad = journal + QStringLiteral(".bad");
        QFile::remove(bad);
        renameFile(journal, bad);
        syncFolder(root);
        const QString note = QStringLiteral("Журнал прерванного восстановления %1 не принят (%2): файлы баз "
                                            "данных не тронуты, журнал сохранён как %3")
                                 .arg(journal, why, bad);
        notes() << note;
        return note;
    };
    if (!regularFile(journal))
        return refuse(QStringLiteral("не обычный файл"));
    QFile f(journal);
    if (!f.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("не читается"));
    std::vector<SwapEntry> entries;
    QString why;
    if (!parseSwapJournal(f.read(4097), entries, why))
        return refuse(why);
    f.close();
    // Every file the journal names must be a plain file before anything is moved.
    for (const SwapEntry &e : entries) {
        const QString keep = QDir(folderOf(root, e.folder.toLatin1().constData())).filePath(e.keep);
        for (const char *suffix : {"", "-wal", "-journal"}) {
            const QString path = keep + QLatin1String(suffix);
            if ((QFileInfo::exists(path) || QFileInfo(path).isSymLink()) && !regularFile(path))
                return refuse(QStringLiteral("%1 не обычный файл").arg(path));
        }
    }

    QStringList back, failed;
    for (const SwapEntry &e : entries) {
        const QByteArray name = e.folder.toLatin1();
        const QString folder = folderOf(root, name.constData());
        const QString live = liveFile(root, name.constData());
        const QString keep = QDir(folder).filePath(e.keep);
        bool ok = true;
        if (regularFile(keep)) {
            // The live database was moved aside: whatever stands in its place goes, it comes back.
            for (const char *suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(live + QLatin1String(suffix));
            for (const char *suffix : {"-wal", "-journal"})
                if (QFileInfo::exists(keep + QLatin1String(suffix)))
                    ok = renameFile(keep + QLatin1String(suffix), live + QLatin1String(suffix)) && ok;
            ok = renameFile(keep, live) && ok;
            (ok ? back : failed) << e.folder;
        } else if (QFileInfo::exists(keep + QStringLiteral("-wal")) ||
                   QFileInfo::exists(keep + QStringLiteral("-journal"))) {
            // Cut off between the journal files and the database: the database is still in place.
            for (const char *suffix : {"-wal", "-journal"})
                if (QFileInfo::exists(keep + QLatin1String(suffix)))
                    ok = renameFile(keep + QLatin1String(suffix), live + QLatin1String(suffix)) && ok;
            (ok ? back : failed) << e.folder;
        } else if (!e.hadLive && QFileInfo::exists(live)) {
            // The folder had no database; the archive's copy put there goes again.
            for (const char *suffix : {"", "-wal", "-shm", "-journal"})
                QFile::remove(live + QLatin1String(suffix));
            back << e.folder;
        }
        syncFolder(folder);
    }
    if (!failed.isEmpty()) {
        // The journal stays: the next start tries again.
        const QString note =
            QStringLiteral("Восстановление из резервной копии было прервано; базы данных %1 не возвращены")
                .arg(failed.join(QStringLiteral(", ")));
        notes() << note;
        return note;
    }
    QFile::remove(journal);
    syncFolder(root);
    QDir(QDir(root).filePath(QString::fromLatin1(kRestoreStaging))).removeRecursively();
    const QString note =
        QStringLiteral("Восстановление из резервной копии было прервано; базы данных %1 возвращены в прежнее "
                       "состояние")
            .arg(back.isEmpty() ? QStringLiteral("не менялись") : back.join(QStringLiteral(", ")));
    notes() << note;
    return note;
}

QStringList TakeRestoreNotes()
{
    QStringList n;
    n.swap(notes());
    return n;
}

bool RestoreAtStart(RestoreRun &run)
{
    const QString root = QDir(run.programFolder).absolutePath();
    const QString B = run.backupFolder;
    if (B.isEmpty()) {
        run.errorRows << QStringLiteral(
            "Папка резервных копий не найдена в системе: восстановление не выполнено");
        return true;
    }
    // 1. No backup folder: made, nothing to restore.
    if (!QFileInfo(B).isDir()) {
        QDir().mkpath(B);
        return true;
    }
    Slot archives[2];
    for (int i = 0; i < 2; ++i) {
        Slot &s = archives[i];
        s.number = i + 1;
        s.archive = QDir(B).filePath(QStringLiteral("resdb%1.rar").arg(s.number));
        s.log = QDir(B).filePath(QStringLiteral("logarch%1.lg").arg(s.number));
        const QFileInfo fi(s.archive);
        s.age = fi.exists() ? fi.lastModified().toSecsSinceEpoch() : 0;
    }
    const bool anyArchive = archives[0].age != 0 || archives[1].age != 0;

    // 2. Whether the restore runs: automatically only when the live shared folder is not sound
    // (a restore over sound tables would lose every event since the backup); else on the
    // operator's word, asked only when there is an archive to offer.
    if (run.modeRC != 0) {
        if (liveSound(root))
            return true;
        run.errorRows << QStringLiteral(
            "Рабочие таблицы повреждены: автоматическое восстановление из резервной копии");
    } else {
        if (!anyArchive)
            return true;
        if (ui::Dialogs::messageBox(QStringLiteral("Запуск приложения"),
                                    QStringLiteral("Восстановить таблицы из резервной копии?"),
                                    ui::Button::Yes | ui::Button::No, ui::Icon::Question, false,
                                    ui::Button::No) != ui::Button::Yes)
            return true;
    }
    if (!anyArchive)
        return ask(QStringLiteral("Нет резервных копий. Продолжить работу?"));

    // 3. Order of tries: archives whose backup log is good, newer first (archive 2 first on equal
    // ages); then archives without a log; an archive whose log is bad is set aside.
    bool damaged = false;
    std::vector<Slot *> order;
    Slot *newer = archives[0].age > archives[1].age ? &archives[0] : &archives[1];
    Slot *older = newer == &archives[0] ? &archives[1] : &archives[0];
    std::vector<Slot *> unlogged;
    for (Slot *s : {newer, older}) {
        if (s->age == 0)
            continue;
        show(run.progress.step, QStringLiteral("Проверка архива ") + s->archive);
        if (!QFileInfo::exists(s->log)) {
            s->logState = Slot::Log::Missing;
            unlogged.push_back(s);
            continue;
        }
        const archiver::LogCheck check = archiver::checkLogFile(s->log, archiver::kAddLogSkip);
        for (const QString &f : check.files)
            show(run.progress.table, f);
        if (check.ok) {
            s->logState = Slot::Log::Good;
            order.push_back(s);
        } else {
            s->logState = Slot::Log::Bad;
            damaged = true;
            setAside(*s, run.errorRows, QStringLiteral("журнал копирования: ") + check.reason);
        }
    }
    order.insert(order.end(), unlogged.begin(), unlogged.end());

    const QString staging = QDir(root).filePath(QString::fromLatin1(kRestoreStaging));
    const bool livePassword = livePasswordSet(root);
    Slot *chosen = nullptr;
    for (Slot *s : order) {
        // 4. Extraction into the staging folder (never into the work folders).
        show(run.progress.step, QStringLiteral("Открытие ") + s->archive);
        QDir(staging).removeRecursively();
        if (!QDir().mkpath(staging)) {
            run.errorRows
                << QStringLiteral("Папка %1 не создаётся: восстановление не выполнено").arg(staging);
            break;
        }
        const QString log = QDir(B).filePath(QStringLiteral("loge.lg"));
        QFile::remove(log);
        const ArchiverResult r = RunArchiver(
            QStringLiteral("e"), {QStringLiteral("-ri15"), QStringLiteral("-idp"), QStringLiteral("-o-")},
            {s->archive, staging + QLatin1Char('/')}, log, archiver::kExtractLogSkip, run.archiverTimeoutMs);
        if (!r.started) {
            // The archiver is missing: its box has been shown.
            QDir(staging).removeRecursively();
            return false;
        }
        if (!r.ok()) {
            const QString why = r.finished ? r.log.reason : QStringLiteral("архиватор не завершился вовремя");
            if (r.exitCode == 3) {
                damaged = true;
                setAside(*s, run.errorRows, QStringLiteral("распаковка: ") + why);
            } else {
                run.errorRows << QStringLiteral("Резервная копия %1 не распакована: %2").arg(s->archive, why);
            }
            continue;
        }
        // 5. Every database of the archive is checked before anything is replaced.
        QString bad;
        int found = 0;
        for (const char *name : kFolders) {
            const QString file = QDir(staging).filePath(QString::fromLatin1(name) + QStringLiteral(".db"));
            if (!QFileInfo::exists(file)) {
                if (name == schema::VeskFolder)
                    bad = QStringLiteral("в архиве нет базы данных VeskDB.db");
                continue;
            }
            ++found;
            const QString why = verifyDatabase(file, name == schema::VeskFolder, livePassword);
            if (!why.isEmpty())
                bad = QString::fromLatin1(name) + QStringLiteral(".db: ") + why;
            if (!bad.isEmpty())
                break;
        }
        if (!bad.isEmpty() || found == 0) {
            damaged = true;
            setAside(*s, run.errorRows, bad);
            continue;
        }
        chosen = s;
        break;
    }

    if (!chosen) {
        QDir(staging).removeRecursively();
        if (damaged && !ask(QStringLiteral("Резервные копии повреждены. Продолжить работу?")))
            return false;
        return ask(QStringLiteral("Нет резервных копий. Продолжить работу?"));
    }

    // 6. The next backup must not overwrite the archive the station is restored from: the
    // restored settings store names the slot the archive was written to (the next backup would go
    // there), so it is set to the other slot, in the staged copy, before the swap.
    const QString stagedVesk =
        QDir(staging).filePath(QString::fromLatin1(schema::VeskFolder) + QStringLiteral(".db"));
    try {
        {
            auto d = db::Database::openFile(stagedVesk);
            db::Table store;
            settings::openStore(store, d);
            settings::write(store, QStringLiteral("Archiv"), chosen->number == 1 ? 2 : 1);
        }
        if (QFileInfo::exists(stagedVesk + QStringLiteral("-wal")))
            throw db::DbError(db::ErrorCategory::Io, QStringLiteral("the write was not checkpointed"));
    } catch (const std::exception &e) {
        for (const char *suffix : {"-wal", "-shm"})
            QFile::remove(stagedVesk + QLatin1String(suffix));
        run.errorRows << QStringLiteral("Номер следующей резервной копии не записан (%1): следующая копия "
                                        "может заменить архив %2")
                             .arg(QString::fromLocal8Bit(e.what()), chosen->archive);
    }

    // 7. The swap: each folder's database is replaced by a rename, the old one kept under a name
    // with the time. A journal, on the disk before the first rename, names exactly the files this
    // swap moves, so a swap cut off is undone at the next start and nothing else is touched.
    show(run.progress.step, QStringLiteral("Удаление таблиц."));
    const QDateTime at = QDateTime::currentDateTime();
    // A folder on the database server is loaded from the archive's file in one transaction: its
    // old tables stay until the load has succeeded; they are also kept as a file beside the folder.
    QStringList loadedKept;
    for (const char *name : kFolders) {
        const QString folderName = QString::fromLatin1(name);
        const QString staged = QDir(staging).filePath(folderName + QStringLiteral(".db"));
        if (!SharedFolderOnPostgres(folderName) || !QFileInfo::exists(staged))
            continue;
        show(run.progress.folder, folderName);
        const QString keep = QDir(folderOf(root, name)).filePath(keepName(root, name, at));
        try {
            auto live = OpenSharedFolder(root, folderName);
            QDir().mkpath(folderOf(root, name));
            live->snapshotTo(keep);
            LoadFolderFromFile(*live, staged);
        } catch (const std::exception &e) {
            QDir(staging).removeRecursively();
            run.errorRows << QStringLiteral("Восстановление %1 из %2 не выполнено (%3): прежние таблицы "
                                            "оставлены")
                                 .arg(folderName, chosen->archive, QString::fromLocal8Bit(e.what()));
            return ask(QStringLiteral("Нет резервных копий. Продолжить работу?"));
        }
        QFile::remove(staged);
        loadedKept << keep;
    }
    std::vector<SwapEntry> swap;
    for (const char *name : kFolders) {
        if (!QFileInfo::exists(QDir(staging).filePath(QString::fromLatin1(name) + QStringLiteral(".db"))))
            continue;
        SwapEntry e;
        e.folder = QString::fromLatin1(name);
        e.keep = keepName(root, name, at);
        e.hadLive = QFileInfo::exists(liveFile(root, name));
        swap.push_back(e);
    }
    if (!writeSwapJournal(root, swap)) {
        QDir(staging).removeRecursively();
        run.errorRows << QStringLiteral("Восстановление не выполнено: журнал замены не записывается");
        return ask(QStringLiteral("Нет резервных копий. Продолжить работу?"));
    }
    show(run.progress.step, QStringLiteral("Восстановление таблиц."));
    int renames = 0;
    bool failed = false;
    QStringList kept = loadedKept;
    for (const SwapEntry &e : swap) {
        const QByteArray name = e.folder.toLatin1();
        const QString folder = folderOf(root, name.constData());
        show(run.progress.folder, folder);
        const QString live = liveFile(root, name.constData());
        const QString keep = QDir(folder).filePath(e.keep);
        QDir().mkpath(folder);
        if (e.hadLive) {
            for (const char *suffix : {"-wal", "-journal"})
                if (QFileInfo::exists(live + QLatin1String(suffix)) &&
                    !renameFile(live + QLatin1String(suffix), keep + QLatin1String(suffix)))
                    failed = true;
            if (failed)
                break;
            QFile::remove(live + QStringLiteral("-shm"));
            if (!renameFile(live, keep)) {
                failed = true;
                break;
            }
            kept << keep;
            maybeKill(++renames);
        }
        if (!renameFile(QDir(staging).filePath(e.folder + QStringLiteral(".db")), live)) {
            failed = true;
            break;
        }
        syncFolder(folder);
        maybeKill(++renames);
    }
    if (failed) {
        run.errorRows << RecoverInterruptedRestore(root);
        TakeRestoreNotes();
        run.errorRows << QStringLiteral("Восстановление из %1 не выполнено: файлы не переименованы")
                             .arg(chosen->archive);
        return ask(QStringLiteral("Нет резервных копий. Продолжить работу?"));
    }
    QFile::remove(QDir(root).filePath(QString::fromLatin1(kRestoreJournal)));
    syncFolder(root);
    QDir(staging).removeRecursively();
    run.restored = true;
    run.restoredFrom = chosen->archive;
    run.errorRows << QStringLiteral("Таблицы восстановлены из резервной копии %1; прежние базы данных "
                                    "сохранены как %2")
                         .arg(chosen->archive,
                              kept.isEmpty() ? QStringLiteral("(не было)") : kept.join(QStringLiteral(", ")));
    return true;
}

} // namespace halvorne
