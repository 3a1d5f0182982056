#include "server/data/Restore.h"

#include "common/ArchiverLog.h"
#include "common/Schema.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/ui/Dialogs.h"
#include "server/data/Archiver.h"
#include "server/data/Globals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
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
        const QString integrity = d->scalar(QStringLiteral("PRAGMA integrity_check(1)")).toString();
        if (integrity != QLatin1String("ok"))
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
        return db::Database::openFile(liveFile(root, schema::VeskFolder))->hasPassword();
    } catch (...) {
        return db::Session::instance().hasTablePassword();
    }
}

// The live databases are sound: the shared folder opens and its fatal tables read whole.
bool liveSound(const QString &root)
{
    try {
        auto d = db::Database::openFolder(folderOf(root, schema::VeskFolder));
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

QString RecoverInterruptedRestore(const QString &root)
{
    const QString journal = QDir(root).filePath(QString::fromLatin1(kRestoreJournal));
    if (!QFileInfo::exists(journal))
        return QString();
    QStringList back;
    for (const char *name : kFolders) {
        const QString live = liveFile(root, name);
        const QString before = live + QStringLiteral(".before-restore");
        if (!QFileInfo::exists(before))
            continue; // this folder was not swapped yet
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(live + QLatin1String(suffix));
        if (QFileInfo::exists(before + QStringLiteral("-wal")))
            renameFile(before + QStringLiteral("-wal"), live + QStringLiteral("-wal"));
        renameFile(before, live);
        syncFolder(folderOf(root, name));
        back << QString::fromLatin1(name);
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

    // 6. The swap: each folder's database is replaced by a rename, the old one kept. A journal
    // names the folders until the swap is complete, so a swap cut off is undone at the next start.
    show(run.progress.step, QStringLiteral("Удаление таблиц."));
    std::vector<const char *> swap;
    for (const char *name : kFolders) {
        if (!QFileInfo::exists(QDir(staging).filePath(QString::fromLatin1(name) + QStringLiteral(".db"))))
            continue;
        swap.push_back(name);
        const QString before = liveFile(root, name) + QStringLiteral(".before-restore");
        for (const char *suffix : {"", "-wal", "-shm", "-journal"})
            QFile::remove(before + QLatin1String(suffix));
    }
    {
        QSaveFile journal(QDir(root).filePath(QString::fromLatin1(kRestoreJournal)));
        bool ok = journal.open(QIODevice::WriteOnly);
        for (const char *name : swap)
            ok = ok && journal.write(QByteArray(name) + '\n') > 0;
        if (!ok || !journal.commit()) {
            QDir(staging).removeRecursively();
            run.errorRows << QStringLiteral("Восстановление не выполнено: журнал замены не записывается");
            return ask(QStringLiteral("Нет резервных копий. Продолжить работу?"));
        }
        syncFolder(root);
    }
    show(run.progress.step, QStringLiteral("Восстановление таблиц."));
    int renames = 0;
    bool failed = false;
    for (const char *name : swap) {
        show(run.progress.folder, folderOf(root, name));
        const QString live = liveFile(root, name);
        const QString before = live + QStringLiteral(".before-restore");
        QDir().mkpath(folderOf(root, name));
        if (QFileInfo::exists(live)) {
            if (QFileInfo::exists(live + QStringLiteral("-wal")) &&
                !renameFile(live + QStringLiteral("-wal"), before + QStringLiteral("-wal"))) {
                failed = true;
                break;
            }
            QFile::remove(live + QStringLiteral("-shm"));
            if (!renameFile(live, before)) {
                failed = true;
                break;
            }
            maybeKill(++renames);
        }
        if (!renameFile(QDir(staging).filePath(QString::fromLatin1(name) + QStringLiteral(".db")), live)) {
            failed = true;
            break;
        }
        syncFolder(folderOf(root, name));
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
    run.errorRows << QStringLiteral(
                         "Таблицы восстановлены из резервной копии %1; прежние базы данных сохранены как "
                         ".before-restore")
                         .arg(chosen->archive);
    return true;
}

} // namespace halvorne
