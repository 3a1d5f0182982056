/*
 * Keeps at most one zone template open and guards the names by which panel-type rows refer to
 * templates. Opening checks the name, then the file's structure, and only then binds
 * TemplateZoneTbl to the connection held in file_. Picking opens the file first and then writes
 * its name into the module's panel-type row, whose post runs the name check again through the
 * beforePost hook. Saving reads the rows out of the open table, builds a fresh database from them
 * and swaps it in. Failed opens, picks and saves are reported by a box and a result value, while
 * the hook throws to stop the post.
 */
#include "server/data/ZoneTemplates.h"

#include "platform/db/Error.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"
#include "server/data/Protocols.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace halvorne
{

namespace
{

// The scratch file of a save, in the folder it is written to (a stale one is removed first).
const char kScratch[] = "TmpTbl.db";

const QString kTemplateFileCaption = QStringLiteral("Файл шаблона");
const QString kTemplateFileError = QStringLiteral("Ошибка файла шаблона");

// Removes a database file with the files SQLite and the engine keep beside it.
void removeWithCompanions(const QString &path)
{
    // The empty suffix stands for the database file itself. QFile::remove only returns false for a
    // file that does not exist, so this can run when none or only some of the files are there.
    for (const char *suffix : {"", "-journal", "-wal", "-shm", "-lock"})
        QFile::remove(path + QString::fromLatin1(suffix));
}

// Puts `from` in place of `to` in one step (the old file, if any, is replaced whole). A journal left
// beside the old file would be played into the new one, so it goes first.
void replaceFile(const QString &from, const QString &to)
{
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(to + QString::fromLatin1(suffix));
    // std::rename is used because QFile::rename refuses a target that already exists. The encoded
    // names are kept in variables so that the pointers from constData() stay valid during the
    // call.
    const QByteArray a = QFile::encodeName(from), b = QFile::encodeName(to);
    if (std::rename(a.constData(), b.constData()) != 0)
        throw db::DbError(db::ErrorCategory::Io,
                          QStringLiteral("%1: %2").arg(to, QString::fromLocal8Bit(std::strerror(errno))),
                          errno);
}

bool sameFolder(const QString &a, const QString &b)
{
    // The canonical path resolves links and ".." parts, so two spellings of one folder compare
    // equal. It is empty for a path that does not exist, and the test below keeps two missing
    // folders from counting as the same.
    const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
    return !ca.isEmpty() && ca == cb;
}

} // namespace

TZoneTemplates::TZoneTemplates(TEditDataModule &module, QObject *parent) : QObject(parent), m_(module)
{
    m_.CntrlTypeTbl.beforePost = [this](db::Table &t) { CntrlTypeTblBeforePost(t); };
}

TZoneTemplates::~TZoneTemplates()
{
    // The hook captured this object, so it is removed first; a later post of the module's table
    // would otherwise call into a destroyed object.
    m_.CntrlTypeTbl.beforePost = nullptr;
    CloseTemplate();
}

QString TZoneTemplates::SaveCaption()
{
    return QStringLiteral("Сохранения шаблона описания шлейфов");
}

QString TZoneTemplates::BadNameText()
{
    return QStringLiteral("Недопустимое имя шаблона");
}

// SaveTemplateAs uses this both to create the table and as the list of fields to copy, so a column
// of the open template that is not listed here does not reach the saved file. The size matters for
// text fields and is 0 for the others. With the two-field key, one Event may stand in two rows as
// long as their Qualifier differs.
db::TableDef TZoneTemplates::TemplateDef(const QString &table)
{
    db::TableDef d;
    d.name = table;
    d.fields = {{QStringLiteral("Event"), db::FieldType::Text, 7},
                {QStringLiteral("Qualifier"), db::FieldType::Text, 1},
                {QStringLiteral("Name"), db::FieldType::Text, 150},
                {QStringLiteral("TypeEventRef"), db::FieldType::Integer, 0},
                {QStringLiteral("Alarm"), db::FieldType::Boolean, 0},
                {QStringLiteral("Prior"), db::FieldType::Integer, 0},
                {QStringLiteral("Enabled"), db::FieldType::Boolean, 0},
                {QStringLiteral("Visibled"), db::FieldType::Boolean, 0}};
    d.primaryKey = {QStringLiteral("Event"), QStringLiteral("Qualifier")};
    d.passwordProtected = false;
    return d;
}

// Alarm, Enabled and Visibled of TemplateDef are left out: OpenTemplate accepts a file without
// them.
QStringList TZoneTemplates::RequiredFields()
{
    return {QStringLiteral("Event"), QStringLiteral("Qualifier"), QStringLiteral("Name"),
            QStringLiteral("TypeEventRef"), QStringLiteral("Prior")};
}

// The width is read from the database in use, so the name limit follows the real column. The 20
// below applies when there is no database, no such field, a size of 0, or a database error.
int TZoneTemplates::descrFileSize() const
{
    try {
        if (m_.EditDB) {
            const db::TableDef def = m_.EditDB->tableDef(QStringLiteral("CentralType"));
            if (const db::FieldDef *f = def.field(QStringLiteral("DescrFile")); f && f->size > 0)
                return f->size;
        }
    } catch (const db::DbError &) {
        // No panel-type table to measure: the width of the schema.
    }
    return 20;
}

bool TZoneTemplates::ValidTemplateName(const QString &name) const
{
    // The trim test refuses a name with outer spaces. With a width of 20, "TpABCDEFGHIJKLMNOP.db"
    // has 2 + 16 + 3 = 21 characters and is refused, as the column could not hold it whole.
    return name == name.trimmed() && !m_.TemplatePath(name).isEmpty() && name.size() <= descrFileSize();
}

QString TZoneTemplates::VeskFolder() const
{
    // Without a database the folder is empty; sameFolder then answers false and PickTemplate
    // refuses the file.
    return m_.EditDB ? SharedTablesFolder(*m_.EditDB) : QString();
}

QString TZoneTemplates::SrcFolder() const
{
    return VeskFolder() + QStringLiteral("/Src");
}

// ---------------------------------------------------------------------------------------------
// The open template.

bool TZoneTemplates::OpenTemplate(const QString &descrFile)
{
    // The old template is closed before the new name is even checked, so every way out with false
    // leaves no template open.
    CloseTemplate();
    if (!ValidTemplateName(descrFile)) {
        LogError(QStringLiteral("Файл шаблона \"%1\": %2").arg(descrFile, BadNameText()));
        ShowBox(kTemplateFileCaption, BadNameText(), BoxOk, BoxIcon::Stop);
        return false;
    }
    const QString path = m_.TemplatePath(descrFile);
    try {
        if (!QFileInfo(path).isFile())
            throw db::DbError(db::ErrorCategory::NotFound, QStringLiteral("файл не найден"));
        auto file = db::Database::openFile(path, false);
        const QStringList tables = file->tableNames();
        // The table's name is not prescribed, so it can only be found when the file holds exactly
        // one. A template renamed on disk still opens, although its table keeps the former name.
        if (tables.size() != 1)
            throw db::DbError(db::ErrorCategory::General,
                              QStringLiteral("в файле %1 таблиц вместо одной").arg(tables.size()));
        const db::TableDef def = file->tableDef(tables.first());
        for (const QString &f : RequiredFields()) {
            if (def.fieldIndex(f) < 0)
                throw db::DbError(db::ErrorCategory::General, QStringLiteral("нет поля %1").arg(f));
        }
        // file_ and openName_ are set only after open() has succeeded; on an exception they stay
        // empty, as CloseTemplate left them.
        TemplateZoneTbl.setDatabase(file);
        TemplateZoneTbl.setTableName(tables.first());
        TemplateZoneTbl.open();
        file_ = std::move(file);
        openName_ = descrFile;
    } catch (...) {
        // The detailed reason goes to the error log, while the box shows a fixed text.
        const QString why = ExceptionMessage(std::current_exception());
        TemplateZoneTbl.setDatabase(nullptr);
        LogError(QStringLiteral("Файл шаблона \"%1\": %2").arg(descrFile, why));
        ShowBox(kTemplateFileCaption, kTemplateFileError, BoxOk, BoxIcon::Stop);
        emit templateChanged();
        return false;
    }
    emit templateChanged();
    return true;
}

void TZoneTemplates::CloseTemplate()
{
    // Read before closing, since isOpen() is false afterwards. The signal goes out last, when the
    // table is unbound and the name is empty, and a second call emits nothing.
    const bool wasOpen = TemplateZoneTbl.isOpen();
    db::cancelRow(TemplateZoneTbl);
    try {
        TemplateZoneTbl.close();
    } catch (...) {
        // The file goes with its connection below; nothing of it is kept.
    }
    TemplateZoneTbl.setDatabase(nullptr);
    file_.reset();
    openName_.clear();
    if (wasOpen)
        emit templateChanged();
}

bool TZoneTemplates::PickTemplate(const QString &chosenPath)
{
    const QString caption = QStringLiteral("Выбор файла шаблона описания шлейфов");
    const QFileInfo chosen(chosenPath);
    const QString name = chosen.fileName();
    // Only a template of the shared folder can be named by DescrFile, which holds no folder.
    if (!ValidTemplateName(name) || !sameFolder(chosen.absolutePath(), VeskFolder())) {
        LogError(QStringLiteral("Выбор файла шаблона \"%1\": %2").arg(chosenPath, BadNameText()));
        ShowBox(caption, BadNameText(), BoxOk, BoxIcon::Stop);
        return false;
    }
    // The file is opened before the row is touched, so DescrFile receives only the name of a
    // template that did open. A failed open has already shown its own box.
    if (!OpenTemplate(name))
        return false;
    db::Table &t = m_.CntrlTypeTbl;
    try {
        // A row already being edited or inserted takes the value directly; only a table in Browse
        // has to be put into edit, which needs a current row.
        if (t.state() == db::State::Browse) {
            if (t.isEmpty())
                throw db::DbError(db::ErrorCategory::NotFound, QStringLiteral("Нет типа оборудования"));
            t.edit();
        }
        t.setValue(QStringLiteral("DescrFile"), name);
    } catch (...) {
        const QString why = ExceptionMessage(std::current_exception());
        LogError(why);
        ShowBox(caption, why, BoxOk, BoxIcon::Stop);
        return false;
    }
    return true;
}

void TZoneTemplates::CntrlTypeTblBeforePost(db::Table &t)
{
    // The name is checked here as well because DescrFile can be changed without PickTemplate. An
    // empty name passes: the panel type then has no template.
    const QString name = t.text(QStringLiteral("DescrFile"));
    if (!name.isEmpty() && !ValidTemplateName(name))
        throw db::DbError(db::ErrorCategory::Aborted, BadNameText());
}

// ---------------------------------------------------------------------------------------------
// Saving under a new name.

TZoneTemplates::SaveResult TZoneTemplates::SaveTemplateAs(const QString &chosenPath)
{
    const QString caption = SaveCaption();
    const QString name = QFileInfo(chosenPath).fileName();
    // The name first: a refused one comes before any question and any file.
    if (!ValidTemplateName(name)) {
        LogError(QStringLiteral("Сохранение шаблона \"%1\": %2").arg(chosenPath, BadNameText()));
        ShowBox(caption, BadNameText(), BoxOk, BoxIcon::Stop);
        return SaveResult::Refused;
    }
    if (!IsOpen()) {
        ShowBox(caption, QStringLiteral("Шаблон описания шлейфов не открыт"), BoxOk, BoxIcon::Stop);
        return SaveResult::Refused;
    }
    const QString live = VeskFolder() + QLatin1Char('/') + name;
    const QString reference = SrcFolder() + QLatin1Char('/') + name;
    // One existing file of the two is enough to ask, because both the live file and the reference
    // copy are replaced.
    if (QFileInfo::exists(live) || QFileInfo::exists(reference)) {
        if (ShowBox(caption, QStringLiteral("Такое имя шаблона уже существует. Перезаписать?"),
                    BoxYes | BoxNo, BoxIcon::Question) != BoxYes)
            return SaveResult::Kept;
    }

    // Each scratch file lies in the folder of its target, so the final rename stays within one
    // file system; a rename across file systems fails.
    const QString scratchLive = VeskFolder() + QLatin1Char('/') + QString::fromLatin1(kScratch);
    const QString scratchRef = SrcFolder() + QLatin1Char('/') + QString::fromLatin1(kScratch);
    try {
        // The pending row of the template is stored first, as the save copies the stored rows.
        if (TemplateZoneTbl.state() != db::State::Browse)
            TemplateZoneTbl.post();
        // The rows are held in memory as value lists in the source's field order, so the source
        // definition is kept with them to find a value by field name.
        const db::TableDef source = TemplateZoneTbl.def();
        std::vector<QVariantList> rows;
        for (int pos = 0; pos < TemplateZoneTbl.recordCount(); ++pos)
            rows.push_back(TemplateZoneTbl.rowAt(pos));

        // The rows into the scratch file, by field name.
        removeWithCompanions(scratchLive);
        removeWithCompanions(scratchRef);
        const db::TableDef def = TemplateDef(QFileInfo(name).completeBaseName());
        {
            // The block ends the table and the connection before the file is copied below, so that
            // the copy is taken from a finished database.
            auto out = db::Database::openFile(scratchLive, true);
            out->createTable(def, false);
            db::Table dest(out, def.name);
            dest.open();
            db::Transaction tx(*out);
            for (const QVariantList &row : rows) {
                db::appendRow(dest, [&](db::Table &r) {
                    for (const db::FieldDef &f : def.fields) {
                        // The column order of the source may differ from TemplateDef. If Name is
                        // the source's first field, i is 0 and row.value(0) goes into Name, which
                        // is third in the new table. A field the source lacks gives a negative
                        // index and is left unset.
                        const int i = source.fieldIndex(f.name);
                        if (i >= 0)
                            r.setValue(f.name, row.value(i));
                    }
                });
            }
            tx.commit();
            dest.close();
        }
        // replaceFile moves the database file alone, so the lock file of the scratch would be left
        // behind in the folder.
        QFile::remove(scratchLive + QStringLiteral("-lock"));
        if (!QDir().mkpath(SrcFolder()))
            throw db::DbError(db::ErrorCategory::Io, QStringLiteral("%1: папка не создана").arg(SrcFolder()));
        // QFile::copy does not overwrite, which is why an old scratch file in Src was removed at
        // the start.
        if (!QFile::copy(scratchLive, scratchRef))
            throw db::DbError(db::ErrorCategory::Io, QStringLiteral("%1: копия не создана").arg(scratchRef));
        // Both copies are whole: the open template is closed (it may be the file replaced), then the
        // reference copy and the live file take their new contents.
        CloseTemplate();
        replaceFile(scratchRef, reference);
        replaceFile(scratchLive, live);
    } catch (...) {
        const QString why = ExceptionMessage(std::current_exception());
        // The open template may be in either state after a failure: an error before CloseTemplate
        // leaves it open, while a failed rename comes after it was closed.
        removeWithCompanions(scratchLive);
        removeWithCompanions(scratchRef);
        LogError(QStringLiteral("Сохранение шаблона \"%1\": %2").arg(name, why));
        ShowBox(caption, QStringLiteral("Шаблон не сохранен: ") + why, BoxOk, BoxIcon::Stop);
        return SaveResult::Failed;
    }
    return SaveResult::Saved;
}

} // namespace halvorne
