#pragma once
// The console's page "Архив": the backup button "Создать копию БД", the clean-up "Создать архив"
// with its archive folder, and the archive view "Выбор архива" with the archived object list. The
// backup settings of the page "Система" are bound to their handlers here as well.
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QWidget>

namespace ui
{
class TableModel;
}

namespace halvorne
{

class TVeskForm;
class TVeskDataModule;

class TArchivePage : public QWidget
{
    Q_OBJECT
public:
    explicit TArchivePage(QWidget *parent = nullptr);

    void CopyBtnClick();
    void ClSBClick();
    void RunArchBtnClick();
    void Path2SaveClick(); // the folder dialog of Path2Save

    QPushButton *CopyBtn, *ClSB, *RunArchBtn, *Path2SaveBtn;
    QLabel *StatusLabel; // progress of the clean-up
    QLabel *ArchLabel;   // the archive shown by the view
    QTableView *ArchObjGrid;
    ui::TableModel *ArchObjModel;

    // The event data module whose registered programs keep the clean-up button disabled (network
    // mode); none: the button is enabled again after each clean-up.
    QPointer<TVeskDataModule> Events;
};

extern TArchivePage *ArchivePage;

// Adds the page to the main window and binds the backup settings of its page "Общие".
void AttachArchivePage(TVeskForm *form, TVeskDataModule *events);

} // namespace halvorne
