// The console's clean-up: archives of the tables and of the journal archives, then the old rows.
#include "server/data/Cleanup.h"

#include "common/ArchiverLog.h"
#include "common/Schema.h"
#include "common/SettingsStore.h"
#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "platform/sys/Clock.h"
#include "platform/ui/Dialogs.h"
#include "server/data/Archiver.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/JournalArchives.h"
#include "server/data/ServerSettings.h"
#include "server/data/SharedFolders.h"
#include "server/data/VeskDataModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace halvorne
{

// Half an hour (1,800,000 ms) for each archiver run; one clean-up can make two runs, one after the
// other.
int CleanupArchiverTimeoutMs = 30 * 60 * 1000;

namespace
{

// Archives `files` (absolute paths) into `archive` through "<archive>.new.rar", renamed into place
// after the log check passed.
enum class Made { Good, Failed, NoArchiver };
// NoArchiver means the archiver did not start, and the caller then gives up the whole clean-up.
// Failed has already left its error row, and the caller goes on with the steps that do not depend
// on this archive.
Made makeArchive(const QString &archive, const QString &log, const QString &compression,
                 const QStringList &files)
{
    const QString part = archive + QStringLiteral(".new.rar");
    // The archiver's "a" command adds to an archive that exists, so a leftover part file would
    // carry its old contents into the new one.
    QFile::remove(part);
    const ArchiverResult run =
        RunArchiver(QStringLiteral("a"),
                    {QStringLiteral("-idp"), QStringLiteral("-ri15:0"), compression, QStringLiteral("-ep"),
                     QStringLiteral("-s"), QStringLiteral("-os"), QStringLiteral("-dh")},
                    {part}, log, archiver::kAddLogSkip, CleanupArchiverTimeoutMs, part, files);
    if (!run.started)
        return Made::NoArchiver;
    if (!run.ok()) {
        WriteErrorRow(QStringLiteral("Архив %1 не создан: %2").arg(archive, run.log.reason));
        return Made::Failed;
    }
    // The part is synced before it gets the final name, so that a power cut cannot leave that name
    // on half-written data; when the sync fails, the rename is not tried. Both names lie in the
    // same folder, so the rename never has to copy between file systems.
    if (!SyncFile(part) ||
        std::rename(QFile::encodeName(part).constData(), QFile::encodeName(archive).constData()) != 0) {
        QFile::remove(part);
        WriteErrorRow(QStringLiteral("Архив %1 не переименован").arg(archive));
        return Made::Failed;
    }
    // Syncing the folder makes the rename itself last.
    SyncFile(QFileInfo(archive).absolutePath());
    return Made::Good;
}

// Failures end here as an error row, so one table that cannot be cleaned does not keep the next
// ones from their turn. The comparison is strict: a row dated exactly `cutOff` stays, and so does
// a row whose date is null.
void deleteOld(db::Database &database, const QString &table, const QString &field, const QDateTime &cutOff)
{
    try {
        database.exec(QStringLiteral("delete from \"%1\" where \"%2\" < :PED").arg(table, field),
                      {{QStringLiteral("PED"), cutOff}});
    } catch (const std::exception &e) {
        WriteErrorRow(QStringLiteral("Таблица %1 не очищена: %2").arg(table, QString::fromUtf8(e.what())));
    }
}

} // namespace

// Runs the numbered steps in order and reports through the result's flags how far it got. The
// archives must come before the deletions, since step 9 depends on tablesArchived. `events` may be
// null: the open tables are then not refreshed and the closing event goes through
// UnconnectedIntake. `label` may be empty.
CleanupResult ClSBClick(TVeskDataModule *events, const CleanupLabel &label)
{
    CleanupResult result;
    auto show = [&label](const QString &text) {
        if (label)
            label(text);
    };
    // The flag is shared with the other users of the archiver; while one of them holds it, the
    // click ends without a box and with nothing started.
    if (ArchiverBusy)
        return result;

    // 1. The target folder: Path2Save, else the program folder.
    QString folder;
    // A read error leaves `folder` empty, so the archives then go to the program folder instead of
    // the clean-up being abandoned.
    try {
        db::Table store;
        settings::openStore(store, SharedFolderDatabase());
        folder = settings::text(store, QStringLiteral("Path2Save")).trimmed();
    } catch (const std::exception &e) {
        WriteErrorRow(QStringLiteral("Папка архивов не прочитана: ") + QString::fromUtf8(e.what()));
    }
    if (folder.isEmpty() || folder == QLatin1String("\\") || folder == QLatin1String("/")) {
        folder = ProgramFolder();
    } else {
        QString why;
        if (!SafeSharedFolder(folder, &why)) {
            ui::Dialogs::messageBox(QStringLiteral("Ошибка создания архива"),
                                    QStringLiteral("Невозможно создать ") + folder + QStringLiteral(": ") +
                                        why,
                                    ui::Button::Ok, ui::Icon::Error, true);
            return result;
        }
        // The file names below are appended directly to `folder`, so it must end in a slash;
        // cleanPath drops a trailing one, and "/data/arch//" becomes "/data/arch/".
        folder = QDir::cleanPath(folder) + QLatin1Char('/');
    }

    // 2. The names, from one moment.
    const QDateTime now = sys::Clock::now();
    // The table archive and its log differ in prefix ("a" and "l"), the journal archive and its
    // log only in extension (both "s").
    result.tableArchive = folder + MakeLogFileName(QStringLiteral("a"), now) + QStringLiteral(".rar");
    const QString tableLog = folder + MakeLogFileName(QStringLiteral("l"), now) + QStringLiteral(".lg");
    result.logsArchive = folder + MakeLogFileName(QStringLiteral("s"), now) + QStringLiteral(".rar");
    const QString logsLog = folder + MakeLogFileName(QStringLiteral("s"), now) + QStringLiteral(".lg");

    // 3. The folder.
    if (!QDir().mkpath(folder)) {
        ui::Dialogs::messageBox(QStringLiteral("Ошибка создания архива"),
                                QStringLiteral("Невозможно создать ") + folder, ui::Button::Ok,
                                ui::Icon::Error, true);
        return result;
    }
    // Returns above this line leave `started` unset; those below report what was done up to that
    // point.
    result.started = true;

    ArchiverBusy = true;
    // Gives the archiver back on every way out, early returns and exceptions included. It also
    // lets reception go on again, in case an exception leaves step 5 between the pause and its
    // end.
    struct Busy {
        ~Busy()
        {
            SetReceptionStopped(StopBackup, false);
            ArchiverBusy = false;
        }
    } busy;

    // 4. An archive of the same name.
    if (QFileInfo::exists(result.tableArchive) &&
        ui::Dialogs::messageBox(QString(), QStringLiteral("Файл уже существует. Перезаписать?"),
                                ui::Button::Yes | ui::Button::No, ui::Icon::Warning, true,
                                ui::Button::No) == ui::Button::Yes) {
        // The log goes together with its archive, because step 5 judges a kept archive by that
        // log. Any answer but Yes keeps both files and skips making a new archive.
        QFile::remove(result.tableArchive);
        QFile::remove(tableLog);
    }

    // 5. The tables, from a snapshot taken while reception pauses.
    if (!QFileInfo::exists(result.tableArchive)) {
        show(QStringLiteral("Создание архива извещений - 1"));
        const QString staging =
            folder + QStringLiteral("staging-") + MakeLogFileName(QStringLiteral("a"), now);
        // Clears what an interrupted run of the same name may have left, so the snapshot starts in
        // an empty folder.
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        const QString snapshot = staging + QStringLiteral("/VeskDB.db");
        bool snapped = false;
        // Reception stands still only while the snapshot is written; it resumes before the
        // archiver starts, which may take up to half an hour.
        SetReceptionStopped(StopBackup, true);
        try {
            OpenSharedFolder(ProgramFolder(), QString::fromLatin1(schema::VeskFolder))->snapshotTo(snapshot);
            snapped = true;
        } catch (const std::exception &e) {
            WriteErrorRow(QStringLiteral("Снимок таблиц не записан: ") + QString::fromUtf8(e.what()));
        }
        SetReceptionStopped(StopBackup, false);
        // Without a snapshot the archiver is not run at all, and the failure keeps step 9 from
        // deleting anything.
        const Made made = snapped
                              ? makeArchive(result.tableArchive, tableLog, QStringLiteral("-m3"), {snapshot})
                              : Made::Failed;
        // Safe only after makeArchive has returned, since the archiver reads the snapshot from
        // this folder.
        QDir(staging).removeRecursively();
        // Leaves before the reserve journal is moved and before any old row is deleted.
        if (made == Made::NoArchiver) {
            show(QString());
            return result; // its box was shown
        }
        result.tablesArchived = made == Made::Good;
    } else {
        // The archive kept from before counts when its own log is good.
        result.tablesArchived = archiver::checkLogFile(tableLog, archiver::kAddLogSkip).ok;
    }

    // 6. The journal archives.
    if (!QFileInfo::exists(result.logsArchive)) {
        // A journal archive that already has this name is kept without a question, unlike the
        // table archive, and logsArchived is not set for it.
        show(QStringLiteral("Создание архива журнала - 1"));
        QStringList journals;
        const QDir logs(LogsFolder());
        for (const QString &name : logs.entryList({QStringLiteral("*.jq")}, QDir::Files, QDir::Name))
            journals << logs.absoluteFilePath(name);
        // With no *.jq files there is nothing to pack: the archiver is not started, logsArchived
        // stays false and the clean-up goes on.
        const Made made = journals.isEmpty()
                              ? Made::Failed
                              : makeArchive(result.logsArchive, logsLog, QStringLiteral("-m1"), journals);
        if (made == Made::NoArchiver) {
            show(QString());
            return result;
        }
        result.logsArchived = made == Made::Good;
    }

    // 7, 8. The reserve registration journal into the main one: moved and emptied together.
    show(QStringLiteral("Очистка таблиц"));
    try {
        auto database = SharedFolderDatabase();
        db::Transaction tx(*database);
        // Counted inside the transaction, together with the copy and the delete, because the same
        // number is added to EvntsCount afterwards.
        const int moved = database->scalar(QStringLiteral("select count(*) from \"Events_R\"")).toInt();
        if (moved > 0) {
            db::Table from(database, QStringLiteral("Events_R")), to(database, QStringLiteral("Events"));
            from.open();
            to.open();
            db::batchMove(from, to, db::BatchMode::Append, true);
            database->exec(QStringLiteral("delete from \"Events_R\""));
        }
        tx.commit();
        // Raised only after the commit, so a failed move leaves the count alone; 12 reserve rows
        // raise it by 12. The refreshes also wait for the commit, to show the moved rows.
        EvntsCount += moved;
        result.reserveMoved = true;
        if (events) {
            events->Events_RTbl.refresh();
            events->EvntsTbl.refresh();
        }
    } catch (const std::exception &e) {
        WriteErrorRow(QStringLiteral("Резервный журнал не перенесён: ") + QString::fromUtf8(e.what()));
    }

    // 9. The rows older than six months, only with the tables safely archived.
    if (result.tablesArchived) {
        // Midnight six months back: on 15 October it is 15 April 00:00, so a row of 14 April 23:59
        // goes and one of 15 April 00:00 stays. When the target month is shorter, addMonths takes
        // its last day, so 31 August leads to the end of February.
        const QDateTime cutOff(sys::Clock::today().addMonths(-6), QTime(0, 0));
        try {
            auto vesk = SharedFolderDatabase();
            deleteOld(*vesk, QStringLiteral("ObjMonitor"), QStringLiteral("OffMonitorDate"), cutOff);
            show(QStringLiteral("StationSP"));
            deleteOld(*vesk, QStringLiteral("StationSP"), QStringLiteral("DateTimeOff"), cutOff);
            auto localNet = OpenSharedFolder(ProgramFolder(), QString::fromLatin1(schema::LocalNetFolder));
            // Each pair is a table and the date column its age is judged by; these five are in the
            // LocalNet database, the two above in the station's own.
            const std::pair<const char *, const char *> tables[] = {{"Receive", "EventTime"},
                                                                    {"Sabot", "CallDate"},
                                                                    {"DiagGSM", "ReceiveDT"},
                                                                    {"RepGSM", "ReceiveDT"},
                                                                    {"LevelGSM", "DateTime"}};
            for (const auto &[table, field] : tables) {
                show(QString::fromLatin1(table));
                deleteOld(*localNet, QString::fromLatin1(table), QString::fromLatin1(field), cutOff);
            }
            result.oldRowsDeleted = true;
        } catch (const std::exception &e) {
            WriteErrorRow(QStringLiteral("Старые записи не удалены: ") + QString::fromUtf8(e.what()));
        }
    } else {
        WriteErrorRow(QStringLiteral("Старые записи не удалены: архив таблиц не создан"));
    }

    // 10.
    show(QString());
    // The event is sent only under supervision, and last, when the work is over. A refused event
    // and an exception are logged with the same text, and neither changes the result returned to
    // the caller.
    if (Settings().supervision()) {
        const QString notLogged = QStringLiteral("Событие ClLog очистки журналов не зарегистрировано");
        try {
            EventIntake &intake = events ? events->Intake() : UnconnectedIntake();
            if (!intake.ServerEvent({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0000"),
                                     QStringLiteral("ClLog"), QStringLiteral("Q"), QStringLiteral("AAA"),
                                     QStringLiteral("00"), 4}))
                LogError(notLogged);
        } catch (...) {
            LogCurrentError(notLogged);
        }
    }
    return result;
}

} // namespace halvorne
