/*
 * Searches an object table for a substring, lists the hits and moves the table to the one clicked.
 * FBtnClick picks the table by Tag, FillFindList turns the results of FindObjects into list items
 * that carry the object number, and FindListClick picks the table again and locates that number.
 * FormShow takes the caption from Tag, so Tag has to be set before the dialog is shown.
 */
#include "server/console/FindForm.h"
#include "server/console/ConsoleWidgets.h"

#include "server/data/ArchiveView.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace halvorne
{

// Only the fields are put in upper case here, so the caller must pass the text already converted.
// If both low bits of the tag are set, the name is searched and the address is not.
QList<FoundObject> FindObjects(const db::Table &objects, int tag, const QString &upperText)
{
    QList<FoundObject> found;
    // Every string contains the empty one, so without this test an empty text would list the whole
    // table.
    if (upperText.isEmpty() || !objects.isOpen() || !(tag & 3))
        return found;
    const db::TableDef &def = objects.def();
    const int idAt = def.fieldIndex(QStringLiteral("ID"));
    const int nameAt = def.fieldIndex(QStringLiteral("Name"));
    const int adresAt = def.fieldIndex(QStringLiteral("Adres"));
    if (idAt < 0 || nameAt < 0 || adresAt < 0)
        return found;
    const QString gap = QStringLiteral("  ");
    for (int pos = 0; pos < objects.recordCount(); ++pos) {
        const QVariantList row = objects.rowAt(pos);
        const QVariant idValue = row.value(idAt);
        const QString id = idValue.toString();
        const QString name = row.value(nameAt).toString();
        const QString adres = row.value(adresAt).toString();
        if (tag & 1) {
            if (name.toUpper().contains(upperText))
                found.append({id + gap + name + gap + adres, idValue.toInt()});
        } else if (adres.toUpper().contains(upperText)) {
            // The field that was searched comes first after the number: object 12 reads "12
            // address  name" here and "12  name  address" above.
            found.append({id + gap + adres + gap + name, idValue.toInt()});
        }
    }
    return found;
}

TFindForm::TFindForm(db::Table *editorObjects, QWidget *parent)
    : QDialog(parent), editorObjects_(editorObjects)
{
    setObjectName(QStringLiteral("FindForm"));
    setWindowTitle(QStringLiteral("Поиск по названию объекта"));
    LabelBy = named(new QLabel, "LabelBy");
    FindEdit = named(new QLineEdit, "FindEdit");
    FBtn = named(new QPushButton(QStringLiteral("Поиск")), "FBtn");
    // Return in the edit already runs FBtnClick; an auto-default button would be pressed by the
    // same key and search a second time.
    FBtn->setAutoDefault(false);
    FindList = named(new QListWidget, "FindList");
    auto *layout = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    row->addWidget(LabelBy);
    row->addWidget(FindEdit, 1);
    row->addWidget(FBtn);
    layout->addLayout(row);
    layout->addWidget(FindList, 1);
    resize(560, 420);
    FindEdit->installEventFilter(this);
    connect(FBtn, &QPushButton::clicked, this, &TFindForm::FBtnClick);
    connect(FindEdit, &QLineEdit::returnPressed, this, &TFindForm::FBtnClick);
    connect(FindList, &QListWidget::itemClicked, this, &TFindForm::FindListClick);
    // Activation adds the keyboard; a double click can raise both signals, and the second one
    // locates the same number again.
    connect(FindList, &QListWidget::itemActivated, this, &TFindForm::FindListClick);
}

void TFindForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

bool TFindForm::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == FindEdit && event->type() == QEvent::FocusIn)
        FindEditEnter();
    return QDialog::eventFilter(watched, event);
}

void TFindForm::FormShow()
{
    if (Tag & 1)
        LabelBy->setText(QStringLiteral("Название объекта :"));
    else if (Tag & 2)
        LabelBy->setText(QStringLiteral("Адрес объекта :"));
    FindList->clear();
    FindEdit->clear();
    // When this brings the focus in, eventFilter sees FocusIn and runs onEditEnter.
    FindEdit->setFocus();
}

void TFindForm::FindEditEnter()
{
    if (onEditEnter)
        onEditEnter();
}

db::Table *TFindForm::objectTable() const
{
    // Tag 1001 shares bits with 1000 and takes the archive's table, while 1 & 1000 is 0 and takes
    // the editor's.
    db::Table *t = ArchiveTag(Tag) ? &ArchiveObjList() : editorObjects_;
    return t && t->isOpen() ? t : nullptr;
}

void TFindForm::FBtnClick()
{
    db::Table *objects = objectTable();
    FindList->clear();
    if (!objects)
        return;
    FBtn->setEnabled(false);
    FindEdit->setEnabled(false);
    try {
        FillFindList(*objects, FindEdit->text().toUpper());
    } catch (...) {
        // The error ends here so that the two lines below enable the controls again after a failed
        // search too.
        LogError(std::current_exception());
    }
    FBtn->setEnabled(true);
    FindEdit->setEnabled(true);
}

void TFindForm::FillFindList(db::Table &objects, const QString &upperText)
{
    FindList->clear();
    for (const FoundObject &f : FindObjects(objects, Tag, upperText)) {
        // Giving the list as parent appends the item and makes the list its owner.
        auto *item = new QListWidgetItem(f.text, FindList);
        item->setData(Qt::UserRole, f.id);
    }
}

void TFindForm::FindListClick(QListWidgetItem *item)
{
    if (!item)
        item = FindList->currentItem();
    if (!item)
        return;
    // An ID that is not a number was stored as 0 by toInt and is dropped by the test below.
    const int id = item->data(Qt::UserRole).toInt();
    db::Table *objects = objectTable();
    // A row in edit is neither posted nor dropped by a search.
    if (id <= 0 || !objects || objects->state() != db::State::Browse)
        return;
    try {
        // The object is looked up by number, not by its position at search time, because rows may
        // have shifted since.
        objects->locate(QStringLiteral("ID"), id);
    } catch (...) {
        const QString text = ExceptionMessage(std::current_exception());
        LogError(text);
        ShowBox(windowTitle(), text, BoxOk, BoxIcon::Error);
    }
}

} // namespace halvorne
