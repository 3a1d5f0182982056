/*
 * Checks the two shared folders at start-up against their reference tables and repairs, empties
 * and compares the work tables before the server uses them. run() fixes the order:
 * protectReferences opens the references and builds the table lists, checkFolder tests the tables
 * and hands bad ones to repair, and matchIndexes and compareStructures finish. The steps share one
 * Folder per shared folder, whose work database is opened on demand and closed between stages.
 * Failures that need not stop the start are collected in errorRows_; the others show a box and
 * make run() return false.
 */
#include "server/data/StartupCheck.h"

#include "server/data/SharedFolders.h"

#include "common/Schema.h"
#include "common/StationFolder.h"
#include "platform/db/Dialect.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"
#include "platform/ui/Dialogs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

namespace halvorne
{

namespace
{

// The name is reduced by tableBaseName and compared without regard to case, so "objlist" matches
// "ObjList".
bool listed(const QString &name, std::initializer_list<const char *> names)
{
    const QString base = db::tableBaseName(name);
    for (const char *n : names)
        if (base.compare(QLatin1String(n), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

const QString kOpenCaption = QStringLiteral("Ошибка открытия таблицы");

// Shows the box only; the caller has to return false itself. `head` ends with a blank, so the
// table name follows it directly.
void fatalOpenBox(const QString &head, const QString &name)
{
    ui::Dialogs::messageBox(kOpenCaption,
                            head + name +
                                QStringLiteral(". Необходимо перезагрузить компьютеры \"Сервер извещений\" и "
                                               "\"DER ozivarozа\"!"),
                            ui::Button::Ok, ui::Icon::Error, true);
}

QString errorText(const std::exception &e)
{
    // A DbError carries its text as a QString; for other exceptions what() is taken as text in the
    // local 8-bit encoding.
    if (auto *d = dynamic_cast<const db::DbError *>(&e))
        return d->message();
    return QString::fromLocal8Bit(e.what());
}

void removeDatabaseFiles(const QString &file)
{
    // SQLite may keep a write-ahead log, shared memory or a rollback journal beside the database
    // file. They go together with it; removing one that does not exist has no effect.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        QFile::remove(file + QLatin1String(suffix));
}

// A free name for a kept copy: "<file><suffix>", else "<file><suffix>.2", ".3", ...
QString freeName(const QString &file, const QString &suffix)
{
    QString name = file + suffix;
    // The bare suffix counts as the first copy, so numbering starts at 2: with the bare name and
    // ".2" taken, the result ends in ".3". Earlier copies are thus not overwritten.
    for (int i = 2; QFileInfo::exists(name); ++i)
        name = file + suffix + QLatin1Char('.') + QString::number(i);
    return name;
}

} // namespace

bool IsFatalTable(const QString &name)
{
    // Takes effect only together with hasFatalTables: a table of the same name in LocalNetDB would
    // still be offered for replacement.
    return listed(name, {"CE", "ObjList", "CentralList", "EventList", "Events"});
}

bool IsEmptiedTable(const QString &name)
{
    // These tables are checked like the others first; run() then has their rows deleted, in VeskDB
    // only.
    return listed(name, {"mCE", "mEvents", "TmpCE", "TmpEvents"});
}

bool IsUntouchedTable(const QString &name)
{
    // Used as the filter that takes these names off a folder's list, after which no check, repair
    // or comparison in this class goes over them.
    return listed(name, {"ECSPDB", "ECSPOBJ"});
}

bool IsUnpackedTable(const QString &name)
{
    // Such a table must still exist and open exclusively, but checkTable is not run on it, so
    // damage inside it is not reported here.
    return listed(name, {"Save_CE"});
}

// State of one shared folder, carried through all steps. `work` is null while the folder is
// closed. `ref` and `tables` are filled by protectReferences and must be there before checkFolder,
// repair or the index and structure steps run.
struct StartupCheck::Folder {
    QString name; // "VeskDB"
    QString root, path, refPath, file;
    bool hasFatalTables = false;
    bool onServer = false; // the tables live in a schema of the database server
    std::shared_ptr<db::Database> work, ref;
    QStringList tables; // sorted, the reference's list
    bool keptBeforeRepair = false;

    // Texts of the boxes: the open check and the read check of the shared folder name the table
    // as not opening or broken; the server's own folder names it as missing.
    QString openHead() const
    {
        return hasFatalTables ? QStringLiteral("Не открывается таблица ")
                              : QStringLiteral("Отсутствует таблица ");
    }
    QString readHead() const
    {
        return hasFatalTables ? QStringLiteral("Разрушена таблица ") : QStringLiteral("Отсутствует таблица ");
    }
    void close() { work.reset(); }
    // Opens the work database when it is not open; false (and `why`) when the file does not open.
    bool open(QString *why = nullptr)
    {
        // An open connection is reused, so the steps can call this freely. After close() the next
        // call opens the database anew.
        if (work)
            return true;
        try {
            work = onServer ? OpenSharedFolder(root, name) : db::Database::openFolder(path);
            work->tableNames(); // a file that is not a database fails here at the latest
            return true;
        } catch (const std::exception &e) {
            // The opening may have succeeded and tableNames failed; a connection left here would
            // make the next call return true.
            work.reset();
            if (why)
                *why = errorText(e);
            return false;
        }
    }
};

// Works out names and paths and asks for the backend of each folder once; no database is opened
// yet. A later change of the folder's alias does not alter `onServer`. `file` is set for a server
// folder too, since the copy kept before a repair is named after it.
StartupCheck::StartupCheck(const QString &programFolder) : root_(programFolder)
{
    auto make = [&](const char *name, bool fatal) {
        auto f = std::make_unique<Folder>();
        f->name = QString::fromLatin1(name);
        f->root = root_;
        f->onServer = SharedFolderOnPostgres(f->name);
        f->path = QDir(root_).filePath(f->name);
        f->refPath = QDir(f->path).filePath(QString::fromLatin1(schema::ReferenceFolder));
        f->file = db::Database::folderDatabaseFile(f->path);
        f->hasFatalTables = fatal;
        return f;
    };
    vesk_ = make(schema::VeskFolder, true);
    localNet_ = make(schema::LocalNetFolder, false);
}

// Defined where Folder is a complete type, which a std::unique_ptr to it needs in order to delete
// it.
StartupCheck::~StartupCheck() = default;

// The progress callbacks are optional: an empty function is skipped, as calling it would throw.
void StartupCheck::show(const std::function<void(const QString &)> &line, const QString &text)
{
    if (line)
        line(text);
}

// False only when a table of the schema is missing from a reference, or the reference itself
// cannot be opened; otherwise each folder ends with an open `ref` and its sorted list of tables.
bool StartupCheck::protectReferences()
{
    for (Folder *f : {vesk_.get(), localNet_.get()}) {
        const QString refFile = db::Database::folderDatabaseFile(f->refPath);
        const auto &schemaTables = f == vesk_.get() ? schema::veskTables() : schema::localNetTables();
        try {
            // Failing to write-protect the reference is recorded, not fatal: reading it may still
            // work.
            station::setReferenceReadOnly(refFile, true);
        } catch (const std::exception &e) {
            errorRows_ << QStringLiteral("Эталонные таблицы %1 не защищены от записи: %2")
                              .arg(f->refPath, errorText(e));
        }
        QString missing;
        try {
            // When the file does not exist `ref` stays null, and the loop below then names the
            // first table of the schema as missing.
            if (QFileInfo::exists(refFile))
                f->ref = db::Database::openFolder(f->refPath);
        } catch (const std::exception &e) {
            errorRows_
                << QStringLiteral("Эталонные таблицы %1 не открываются: %2").arg(f->refPath, errorText(e));
            f->ref.reset();
        }
        // The reference list is the list of work tables; every table of the schema must be in it.
        for (const db::TableDef &t : schemaTables) {
            if (!f->ref || !f->ref->hasTable(t.name)) {
                missing = t.name;
                break;
            }
        }
        if (!missing.isEmpty()) {
            ui::Dialogs::messageBox(QStringLiteral("Фатальная ошибка"),
                                    QStringLiteral("Отсутствует эталонная таблица ") + missing +
                                        QStringLiteral("\n\rВыполнение приложения прекращено."),
                                    ui::Button::Ok, ui::Icon::Error);
            return false;
        }
        // From here `ref` is certainly open, provided the schema lists a table. The names come
        // from the reference, so a table it holds beyond the schema is checked as well.
        f->tables = f->ref->tableNames();
        std::sort(f->tables.begin(), f->tables.end(),
                  [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        // Filtered after the completeness check above, so the untouched tables still have to be in
        // the reference when the schema names them.
        f->tables.erase(std::remove_if(f->tables.begin(), f->tables.end(), IsUntouchedTable),
                        f->tables.end());
    }
    return true;
}

// True when the start may go on, false when it must end; the box telling the operator why has been
// shown by the failing step where that step is one of this class.
bool StartupCheck::run()
{
    // A repair cut off midway leaves its new file beside the folder; the old file is still in place.
    for (Folder *f : {vesk_.get(), localNet_.get()})
        QDir(f->path + QStringLiteral(".repair")).removeRecursively();
    show(progress.step, QStringLiteral("Проверка эталонных таблиц"));
    // Comes before all other steps, because they take both the table lists and the replacements
    // from the references.
    if (!protectReferences())
        return false;
    // Called while neither work database is open through this object, and before the checks, so
    // restored tables are checked like any others.
    if (restore && !restore())
        return false;

    // Every table opens and reads whole before the conversion changes anything.
    show(progress.step, QStringLiteral("Проверка списка рабочих таблиц"));
    if (!checkFolder(*vesk_))
        return false;
    // Emptying waits until the tables have passed the check or been replaced.
    emptyTables(*vesk_);
    // The connection is released before convert() runs; the last loop opens the folder again and
    // so sees the tables as the conversion left them.
    vesk_->close();

    if (convert && !convert())
        return false;

    show(progress.step, QStringLiteral("Упаковка и реиндексация рабочих таблиц"));
    if (!checkFolder(*localNet_))
        return false;

    show(progress.step, QStringLiteral("Реиндексация и упаковка рабочих таблиц"));
    for (Folder *f : {vesk_.get(), localNet_.get()}) {
        show(progress.folder, f->path);
        // A folder that no longer opens is passed over without ending the start.
        if (!f->open())
            continue;
        // Indexes are brought into line first, so the comparison reports only what this step could
        // not settle.
        matchIndexes(*f);
        compareStructures(*f);
        f->close();
    }
    // The reference connections are no longer needed and do not outlive a completed check.
    vesk_->ref.reset();
    localNet_->ref.reset();
    return true;
}

// Each table opens exclusively, and its pages and indexes read whole (Save_CE only opens). Missing and
// unreadable tables are offered for replacement; a fatal one, a refusal or a wrong table password ends the
// program; a busy one is retried or ends the program without a change.
bool StartupCheck::checkFolder(Folder &f)
{
    show(progress.folder, f.path);
    QStringList replace, unreadable;
    QString openWhy;
    // Tried once for the whole folder. When it fails, all tables of the list get the same verdict
    // and the same reason.
    const bool opened = f.open(&openWhy);
    for (const QString &name : f.tables) {
        show(progress.table, name);
        bool readFailed = false;
        enum class Verdict { Good, Missing, Unreadable, Busy, Password } verdict = Verdict::Good;
        QString why;
        // Repeats only while the table is busy and the operator chooses to retry; any other
        // verdict leaves the loop.
        for (;;) {
            verdict = Verdict::Good;
            if (!opened) {
                // A server folder has no file whose absence could be tested, so a failed opening
                // counts as unreadable there. For a file folder, a file that exists but does not
                // open is unreadable, and no file at all means missing.
                verdict = f.onServer || QFileInfo::exists(f.file) ? Verdict::Unreadable : Verdict::Missing;
                why = openWhy;
            } else if (!f.work->hasTable(name)) {
                verdict = Verdict::Missing;
            } else {
                try {
                    db::Table t(f.work, name);
                    // The exclusive opening finds out whether another program holds the table. It
                    // is closed again before checkTable reads the table through the same database.
                    t.open(db::OpenMode::Exclusive);
                    t.close();
                    if (!IsUnpackedTable(name)) {
                        const QStringList problems = f.work->checkTable(name);
                        if (!problems.isEmpty()) {
                            verdict = Verdict::Unreadable;
                            // Tells damage found by reading from a failure to open; it selects the
                            // wording of the box below.
                            readFailed = true;
                            why = problems.first();
                        }
                    }
                } catch (const db::DbError &e) {
                    why = e.message();
                    // The category decides what happens next: busy asks for a retry, a wrong
                    // password ends the start, not found and the rest lead to an offer of
                    // replacement unless the table is fatal.
                    switch (e.category()) {
                    case db::ErrorCategory::TableBusy:
                        verdict = Verdict::Busy;
                        break;
                    case db::ErrorCategory::Password:
                        verdict = Verdict::Password;
                        break;
                    case db::ErrorCategory::NotFound:
                        verdict = Verdict::Missing;
                        break;
                    default:
                        verdict = Verdict::Unreadable;
                    }
                }
            }
            if (verdict != Verdict::Busy)
                break;
            // Another program holds the table: it is not broken, so it is never replaced.
            if (ui::Dialogs::messageBox(
                    kOpenCaption,
                    QStringLiteral("Таблица ") + name +
                        QStringLiteral(
                            " открыта другой программой. Закройте рабочие места и конфигуратор на "
                            "всех компьютерах и нажмите \"Повторить\"; \"Отмена\" завершает работу "
                            "приложения без изменений."),
                    ui::Button::Retry | ui::Button::Cancel, ui::Icon::Error, true) != ui::Button::Retry)
                return false;
        }
        if (verdict == Verdict::Good)
            continue;
        const QString head = readFailed ? f.readHead() : f.openHead();
        // Handled before the error row and the offer to copy: a wrong password says nothing about
        // the state of the table, so it is not replaced.
        if (verdict == Verdict::Password) {
            ui::Dialogs::messageBox(kOpenCaption,
                                    QStringLiteral("Не открывается таблица ") + name +
                                        QStringLiteral(": пароль таблиц установки не подходит к базе данных. "
                                                       "Завершение работы приложения."),
                                    ui::Button::Ok, ui::Icon::Error, true);
            return false;
        }
        errorRows_ << QStringLiteral("%1:%2 %3: %4")
                          .arg(f.name, name,
                               verdict == Verdict::Missing ? QStringLiteral("отсутствует")
                                                           : QStringLiteral("не читается"),
                               why);
        // Both conditions must hold. For such a table no replacement is offered, since the
        // reference would take the place of the station's own rows.
        if (f.hasFatalTables && IsFatalTable(name)) {
            fatalOpenBox(head, name);
            return false;
        }
        if (ui::Dialogs::messageBox(
                kOpenCaption,
                head + name + QStringLiteral(". Копировать из ") + f.name + QStringLiteral("\\Src ?"),
                ui::Button::Yes | ui::Button::No, ui::Icon::Error, true) != ui::Button::Yes) {
            ui::Dialogs::messageBox(kOpenCaption,
                                    head + name + QStringLiteral(". Завершение работы приложения."),
                                    ui::Button::Ok, ui::Icon::Error, true);
            return false;
        }
        // Only noted here. The replacement starts after the loop, so a refusal at the last table
        // leaves the earlier ones unreplaced too.
        replace << name;
        // The unreadable tables are a subset of `replace`; whether there are any decides how
        // repair() goes about it.
        if (verdict == Verdict::Unreadable)
            unreadable << name;
    }
    if (!replace.isEmpty() && !repair(f, replace, unreadable))
        return false;
    return true;
}

// True when the old state is kept or there is nothing to keep: a copy was already made in this
// run, or a file folder has no file. False forbids the replacement.
bool StartupCheck::keepBeforeRepair(Folder &f)
{
    if (f.keptBeforeRepair || (!f.onServer && !QFileInfo::exists(f.file)))
        return true;
    const QString target = freeName(f.file, QStringLiteral(".before-repair"));
    try {
        if (f.onServer) {
            // The schema as it was, as a folder file beside the folder.
            if (!f.open())
                throw std::runtime_error("the schema does not open");
            QDir().mkpath(f.path);
            // A server schema is written out as a file under the name worked out above, which is
            // why the folder is created first: it need not exist on such a station.
            f.work->snapshotTo(target);
        } else if (f.open()) {
            f.work->copyPagesTo(target);
        } else {
            // The file does not open as a database: its bytes are kept as they are.
            for (const char *suffix : {"", "-wal"}) {
                // The write-ahead log may hold committed changes not yet in the main file. It is
                // kept under the copy's name plus "-wal", where SQLite looks for it.
                const QString from = f.file + QLatin1String(suffix);
                if (!QFileInfo::exists(from))
                    continue;
                // A copy takes the permissions of its source: the kept file is the owner's alone.
                QFile copy(target + QLatin1String(suffix));
                // Failing to narrow the permissions counts as a failed copy, so no copy is
                // accepted with the wider rights of its source.
                if (!QFile::copy(from, copy.fileName()) ||
                    !copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
                    throw std::runtime_error("copy failed");
            }
        }
    } catch (const std::exception &e) {
        // A half-written copy is removed, so that it is not later taken for a complete one.
        removeDatabaseFiles(target);
        ui::Dialogs::messageBox(kOpenCaption,
                                QStringLiteral("Не удалось сохранить копию базы данных ") + f.file +
                                    QStringLiteral(" перед восстановлением таблиц (") + errorText(e) +
                                    QStringLiteral("). Таблицы не заменены. Завершение работы приложения."),
                                ui::Button::Ok, ui::Icon::Error, true);
        return false;
    }
    // Set only after a complete copy. A second repair in the same run then keeps this first copy,
    // which shows the state before any replacement.
    f.keptBeforeRepair = true;
    kept_ << target;
    errorRows_ << QStringLiteral("База данных %1 сохранена как %2 перед заменой таблиц").arg(f.file, target);
    return true;
}

// Copies the old state first, then replaces `tables` in place or by a rebuild. False after any
// failure, with the box already shown.
bool StartupCheck::repair(Folder &f, const QStringList &tables, const QStringList &unreadable)
{
    if (!keepBeforeRepair(f))
        return false;
    try {
        // On the database server a table is replaced in place: a schema is not a file that can be
        // damaged in part.
        if (f.onServer && !f.open())
            throw std::runtime_error("the schema does not open");
        // With tables A and B missing and none unreadable, both are copied into the open database.
        // If B is unreadable in a file folder, the whole file is rebuilt by salvage. A missing
        // file has no unreadable tables but does not open either, so it is also built by salvage.
        if ((unreadable.isEmpty() || f.onServer) && f.open()) {
            for (const QString &name : tables)
                f.work->copyFromReference(*f.ref, name);
        } else {
            salvage(f, tables);
        }
    } catch (const std::exception &e) {
        ui::Dialogs::messageBox(kOpenCaption,
                                QStringLiteral("Таблицы ") + tables.join(QStringLiteral(", ")) +
                                    QStringLiteral(" не восстановлены из ") + f.name +
                                    QStringLiteral("\\Src: ") + errorText(e) +
                                    QStringLiteral(". Завершение работы приложения."),
                                ui::Button::Ok, ui::Icon::Error, true);
        return false;
    }
    // Recorded only after all the tables are through, so a repair that failed midway lists none of
    // them as replaced.
    for (const QString &name : tables) {
        replaced_ << f.name + QLatin1Char(':') + name;
        errorRows_ << QStringLiteral("Таблица %1:%2 заменена эталонной из %1\\Src").arg(f.name, name);
    }
    return true;
}

// Builds the folder's database anew beside it: every table that reads is copied with its rows,
// row ids, indexes and sequences, together with the engine's own tables (table password, protection
// marks); the tables to replace come from the reference. The new file then takes the old one's
// place by a rename.
void StartupCheck::salvage(Folder &f, const QStringList &replace)
{
    const QString freshFolder = f.path + QStringLiteral(".repair");
    // Whatever an interrupted run left there must not mix with the new database.
    QDir(freshFolder).removeRecursively();
    const QString fresh = db::Database::folderDatabaseFile(freshFolder);
    {
        // The block ends the life of `out`, so the new database is closed before its file is
        // renamed.
        auto out = db::Database::openFolder(freshFolder, true);
        // When the old file does not open, nothing is carried over. checkFolder has then put the
        // whole list into `replace`, so the references supply all the listed tables.
        if (f.open())
            db::salvageTables(*out, f.file, replace);
        for (const QString &name : replace)
            out->copyFromReference(*f.ref, name);
    }
    // The old file (its connection closed, its WAL folded in) makes room for the new one.
    f.close();
    // Logs left from the old database would be taken by SQLite for those of the new file, which is
    // about to get the same name.
    for (const char *suffix : {"-wal", "-shm", "-journal"})
        QFile::remove(f.file + QLatin1String(suffix));
    // The folder itself may be absent when its database was missing, and the rename needs it.
    QDir().mkpath(f.path);
    // ::rename puts the new file over an existing one in a single step, where QFile::rename
    // refuses an existing target. Source and target lie side by side, since a rename does not
    // cross file systems.
    if (::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(f.file).constData()) != 0)
        throw std::runtime_error("rename of the repaired database failed");
    QDir(freshFolder).removeRecursively();
    // Opened again so that later steps work on the new file; the old connection was closed above.
    f.open();
}

// A table that cannot be emptied adds an error row and the loop goes on, so one failure does not
// keep the others full.
void StartupCheck::emptyTables(Folder &f)
{
    if (!f.open())
        return;
    for (const QString &name : f.tables) {
        if (!IsEmptiedTable(name))
            continue;
        try {
            db::Table t(f.work, name);
            t.emptyTable();
        } catch (const std::exception &e) {
            errorRows_ << QStringLiteral("Таблица %1:%2 не очищена: %3").arg(f.name, name, errorText(e));
        }
    }
}

// Needs `work` and `ref` open, which run() sees to. Failures are caught per table, so one that
// cannot be changed does not stop the rest.
void StartupCheck::matchIndexes(Folder &f)
{
    for (const QString &name : f.tables) {
        show(progress.table, name);
        try {
            if (!f.work->hasTable(name))
                continue;
            // Returns the number of changes made; zero leaves no row, so a folder already in line
            // adds nothing to the log.
            const int changes = f.work->matchIndexes(name, f.ref->tableDef(name));
            if (changes > 0)
                errorRows_ << QStringLiteral("Индексы таблицы %1:%2 приведены к эталонным (%3 изменений)")
                                  .arg(f.name, name)
                                  .arg(changes);
        } catch (const std::exception &e) {
            errorRows_ << QStringLiteral("Индексы таблицы %1:%2 не приведены к эталонным: %3")
                              .arg(f.name, name, errorText(e));
        }
    }
}

// Reports differences and changes no table. A difference is not a failure either: the start goes
// on with the structure as it is.
void StartupCheck::compareStructures(Folder &f)
{
    for (const QString &name : f.tables) {
        try {
            if (!f.work->hasTable(name))
                continue;
            const db::TableDef work = f.work->tableDef(name), ref = f.ref->tableDef(name);
            if (db::sameStructure(work, ref))
                continue;
            QStringList diff;
            // Fields are matched by name in both directions. With A and B in the reference and A
            // and C in the work table, this loop reports B as absent and the next one reports C as
            // extra.
            for (const db::FieldDef &r : ref.fields) {
                const db::FieldDef *w = work.field(r.name);
                if (!w)
                    diff << QStringLiteral("нет поля %1").arg(r.name);
                else if (w->type != r.type || w->size != r.size)
                    diff << QStringLiteral("поле %1: %2 вместо %3")
                                .arg(r.name, db::declaredType(*w), db::declaredType(r));
            }
            for (const db::FieldDef &w : work.fields)
                if (!ref.field(w.name))
                    diff << QStringLiteral("лишнее поле %1").arg(w.name);
            // The structures differ although names, types and sizes agree, which leaves the order
            // of the fields or the indexes as the difference.
            if (diff.isEmpty())
                diff << QStringLiteral("порядок полей или индексы");
            errorRows_ << QStringLiteral("Структура таблицы %1:%2 отличается от эталонной: %3")
                              .arg(f.name, name, diff.join(QStringLiteral("; ")));
        } catch (const std::exception &e) {
            errorRows_
                << QStringLiteral("Структура таблицы %1:%2 не проверена: %3").arg(f.name, name, errorText(e));
        }
    }
}

} // namespace halvorne
