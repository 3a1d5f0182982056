// The console's archive view.
#include "server/data/ArchiveView.h"

#include "common/ArchiverLog.h"
#include "platform/db/Dialect.h"
#include "platform/db/Session.h"
#include "platform/ui/Dialogs.h"
#include "server/data/Archiver.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace halvorne
{

// Ten minutes in milliseconds, the limit passed to the archiver for one unpacking. It is a
// variable and is read anew at each run.
int ArchiveViewTimeoutMs = 10 * 60 * 1000;

namespace
{

// One handler for the edit, insert and delete hooks of the archive table, so every such attempt
// gets the same message.
void refuseChange(db::Table &)
{
    db::Table::abort(QStringLiteral("Архив открыт только для просмотра"));
}

// The log that belongs to an archive: "resdb1.rar" -> "logarch1.lg" (backups), "a<stamp>.rar" ->
// "l<stamp>.lg" (clean-up).
QString logOf(const QFileInfo &archive)
{
    static const QRegularExpression slot(QStringLiteral("^resdb([12])$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString base = archive.completeBaseName();
    const auto m = slot.match(base);
    // A name that is not a backup slot loses its first letter, whatever it is: "resdb2" gives
    // "logarch2.lg", "a15" gives "l15.lg" and "copy" gives "lopy.lg". For a renamed archive the
    // log is then usually not found, and the log check is skipped.
    const QString name = m.hasMatch() ? QStringLiteral("logarch") + m.captured(1) + QStringLiteral(".lg")
                                      : QStringLiteral("l") + base.mid(1) + QStringLiteral(".lg");
    return archive.absolutePath() + QLatin1Char('/') + name;
}

void damaged(const QString &fileName)
{
    ShowBox(QStringLiteral("Ошибка открытия архива"),
            QStringLiteral("Архив ") + fileName + QStringLiteral(" поврежден!"), BoxOk, BoxIcon::Error);
}

} // namespace

// One table shared by all callers and created on first use. RunArchBtnClick closes and refills it,
// so a reference held elsewhere sees the newly opened archive.
db::Table &ArchiveObjList()
{
    static db::Table table;
    return table;
}

// Lets the user choose an archive, unpacks it into a working folder, puts that in place of the
// earlier view and opens its ObjList for reading. True means that ArchiveObjList() is open; after
// the busy check, every false result leaves it closed. The label callback may be empty.
bool RunArchBtnClick(const std::function<void(const QString &)> &label)
{
    auto show = [&label](const QString &text) {
        if (label)
            label(text);
    };
    if (ArchiverBusy)
        return false;
    show(QString());
    ArchiverBusy = true;
    // Clears the flag on every way out, exceptions included. It is created only after the busy
    // test, so a second call turned away above cannot clear the flag of the run still in progress.
    struct Busy {
        ~Busy() { ArchiverBusy = false; }
    } busy;
    const QString folder = ProgramFolder() + QStringLiteral("Archiv");
    db::Table &objects = ArchiveObjList();
    // Closed and detached first, because the database file in the folder is about to be replaced
    // and an open file can block that. Cancelling the file dialog therefore also ends the earlier
    // view.
    objects.close();
    objects.setDatabase(nullptr);

    const QString chosen = ui::Dialogs::openFileName(
        QStringLiteral("Выбор архива"), QString(),
        {QStringLiteral("Архивные файлы (*.rar)"), QStringLiteral("Все файлы (*)")});
    if (chosen.isEmpty())
        return false;
    // Made before the long unpacking, so a program folder that cannot be written to is reported at
    // once.
    if (!QDir().mkpath(folder)) {
        WriteErrorRow(QStringLiteral("Невозможно создать папку ") + folder);
        return false;
    }
    if (!QFileInfo(chosen).isFile()) {
        damaged(QFileInfo(chosen).fileName());
        return false;
    }
    const QFileInfo archive(chosen);
    show(QStringLiteral("Проверка и открытие архива ") + archive.fileName());

    // The archive's own log, when it is there, must be good. A missing log proves nothing: the
    // unpacking below checks the whole archive before it writes anything.
    const QString log = logOf(archive);
    if (QFileInfo::exists(log) && !archiver::checkLogFile(log, archiver::kAddLogSkip).ok) {
        damaged(archive.fileName());
        return false;
    }

    // Unpack into a fresh folder beside it, which then takes the place of the earlier view's: a
    // failure leaves that one as it was, and nothing of it mixes with the new archive.
    const QString staging = ProgramFolder() + QStringLiteral("Archiv.part");
    // Clears what an interrupted run may have left, so that the rename to Archiv.db does not meet
    // an old file.
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);
    // The command "e" unpacks without the folder paths stored in the archive, so VeskDB.db lands
    // directly in the working folder. The closing slash marks that argument as a folder.
    const ArchiverResult run =
        RunArchiver(QStringLiteral("e"), {QStringLiteral("-ri15:10"), QStringLiteral("-idp")},
                    {archive.absoluteFilePath(), staging + QLatin1Char('/')},
                    staging + QStringLiteral("/open.lg"), archiver::kExtractLogSkip, ArchiveViewTimeoutMs);
    // A program that did not start says nothing about the archive, so no damage box is shown here.
    if (!run.started) {
        QDir(staging).removeRecursively();
        return false;
    }
    // The rename is tried only after a good run. It also catches an archive that unpacks well but
    // holds no VeskDB.db.
    if (!run.ok() ||
        !QFile::rename(staging + QStringLiteral("/VeskDB.db"), staging + QStringLiteral("/Archiv.db"))) {
        QDir(staging).removeRecursively();
        damaged(archive.fileName());
        return false;
    }
    // The old folder has to go first, since a rename does not replace an existing folder that has
    // files in it.
    QDir(folder).removeRecursively();
    if (!QDir().rename(staging, folder)) {
        QDir(staging).removeRecursively();
        WriteErrorRow(QStringLiteral("Невозможно создать папку ") + folder);
        return false;
    }
    show(archive.fileName());

    try {
        auto &session = db::Session::instance();
        session.reinitialise();
        try {
            session.deleteAlias(QStringLiteral("ArchivDB"));
        } catch (...) {
            // A stored alias that cannot be removed is hidden by the temporary one added below.
        }
        session.addAlias(QStringLiteral("ArchivDB"), folder, false);
        auto opened = db::Database::openAlias(QStringLiteral("ArchivDB"));
        // A problem is thrown so that it takes the same path as a failed opening: the handler
        // below closes the table and reports the archive.
        if (!db::integrityProblem(*opened).isEmpty())
            throw db::DbError(db::ErrorCategory::General, QStringLiteral("integrity check failed"));
        objects.setDatabase(opened);
        objects.setTableName(QStringLiteral("ObjList"));
        // The hooks are in place before the table opens, so it is never open without them.
        objects.beforeEdit = refuseChange;
        objects.beforeInsert = refuseChange;
        objects.beforeDelete = refuseChange;
        objects.open();
    } catch (const std::exception &e) {
        // Undoes a partial opening, so callers find a closed table with no database. The cause
        // goes to the error journal, while the box names only the file.
        objects.close();
        objects.setDatabase(nullptr);
        WriteErrorRow(
            QStringLiteral("Архив %1 не открыт: %2").arg(archive.fileName(), QString::fromUtf8(e.what())));
        damaged(archive.fileName());
        return false;
    }
    return true;
}

} // namespace halvorne
