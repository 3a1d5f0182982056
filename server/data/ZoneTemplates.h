#pragma once
// Zone templates of the panel types: for each panel type a stand-alone file "Tp<name>.db" in the
// VeskDB folder (its reference copy of the same name in VeskDB/Src) lists the standard zones of that
// panel; CentralType.DescrFile names it without folder. The console's page "Сервис" picks a template
// for a panel type, edits the open template in place and saves it under a new name; the import into
// a new panel is the editing module's (TEditDataModule::ImportZoneTemplate).
//
// A template is saved whole or not at all: the rows are written into a scratch file beside the live
// one, copied into Src, and only then renamed over the reference copy and the live file. A refused
// name or a "No" to the overwrite question changes no file.
#include "platform/db/Table.h"

#include <QObject>
#include <QString>
#include <memory>

namespace halvorne
{

class TEditDataModule;

class TZoneTemplates : public QObject
{
    Q_OBJECT
public:
    // Installs the check of DescrFile on the module's panel-type table for the life of this object.
    explicit TZoneTemplates(TEditDataModule &module, QObject *parent = nullptr);
    ~TZoneTemplates() override;

    // The structure of a template whose table is `table`: Event CHAR(7), Qualifier CHAR(1),
    // Name CHAR(150), TypeEventRef, Alarm, Prior, Enabled, Visibled; key (Event, Qualifier).
    static db::TableDef TemplateDef(const QString &table);
    // A file is a template when it holds one table with at least these fields (the import's).
    static QStringList RequiredFields();

    // A name (without folder) that may name a template: the rule of TEditDataModule::TemplatePath
    // (a plain "Tp*.db" of letters, digits, "_" and "-") and not longer than CentralType.DescrFile.
    bool ValidTemplateName(const QString &name) const;
    QString VeskFolder() const;
    QString SrcFolder() const;

    // The open template (DescGrid edits it in place); closed while none is open.
    db::Table TemplateZoneTbl;
    QString OpenName() const { return openName_; }
    bool IsOpen() const { return TemplateZoneTbl.isOpen(); }

    // Opens the template `descrFile` of the VeskDB folder. A name that is no template name, a missing
    // or unreadable file or a file of another structure: the error-log row, the box "Ошибка файла
    // шаблона" (or "Недопустимое имя шаблона") and false; the template open before stays closed.
    bool OpenTemplate(const QString &descrFile);
    // Closes the open template (a pending row of it is dropped).
    void CloseTemplate();

    // The file chosen in the open dialog for the current panel-type row: the file must be a template
    // of the VeskDB folder; it is opened, then the row is put into edit with DescrFile := its name
    // (stored by the navigator's Post). False, with its box, when refused; nothing changes then.
    bool PickTemplate(const QString &chosenPath);

    enum class SaveResult { Saved, Kept, Refused, Failed };
    // Saves the open template under the name of `chosenPath` (its folder is not used) in VeskDB and
    // VeskDB/Src. Boxes under "Сохранения шаблона описания шлейфов": a bad name is refused before any
    // question; an existing name asks "Такое имя шаблона уже существует. Перезаписать?" (No: Kept);
    // a failure leaves both files as they were. The template is closed after a save.
    SaveResult SaveTemplateAs(const QString &chosenPath);

    // The check of a panel-type row's DescrFile before its post: blank or a template name.
    void CntrlTypeTblBeforePost(db::Table &t);

    static QString SaveCaption();
    static QString BadNameText();

signals:
    // A template was opened or closed (DescGrid shows the table again).
    void templateChanged();

private:
    int descrFileSize() const;
    TEditDataModule &m_;
    std::shared_ptr<db::Database> file_;
    QString openName_;
};

} // namespace halvorne
