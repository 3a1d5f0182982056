#pragma once
// The find dialog "Поиск по названию объекта": objects whose name (Tag bit 1) or address (Tag bit 2)
// contains the typed text, compared in upper case. A Tag with any of the bits of 1000 (the archive
// page's 1001 and 1002) searches the object table of the opened archive instead of the editor's;
// a click on a found object moves that table (and the page over it) to the object.
#include "platform/db/Table.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <functional>

namespace halvorne
{

// One object the search found: its list text and number.
struct FoundObject {
    QString text;
    int id = 0;
};

// The rows of `objects` (ID, Name, Adres) matching `upperText` as the dialog's `tag` asks, in table
// order, without moving the table's cursor. An empty text finds nothing.
QList<FoundObject> FindObjects(const db::Table &objects, int tag, const QString &upperText);

// True when `tag` asks for the archive's object table.
inline bool ArchiveTag(int tag)
{
    return (tag & 1000) != 0;
}

class TFindForm : public QDialog
{
    Q_OBJECT
public:
    // `editorObjects`: the editor's object table; the archive's comes from the archive view.
    explicit TFindForm(db::Table *editorObjects, QWidget *parent = nullptr);

    int Tag = 1;
    // Called when the edit gets the focus (the keyboard layout of the description edits).
    std::function<void()> onEditEnter;

    void FormShow();
    void FindEditEnter();
    void FBtnClick();
    void FindListClick(QListWidgetItem *item);
    void FillFindList(db::Table &objects, const QString &upperText);
    // The table the Tag chooses (nullptr when it is not open).
    db::Table *objectTable() const;

    QLineEdit *FindEdit;
    QPushButton *FBtn;
    QLabel *LabelBy;
    QListWidget *FindList;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    db::Table *editorObjects_;
};

} // namespace halvorne
