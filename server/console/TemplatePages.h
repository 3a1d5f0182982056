#pragma once
// The zone templates and the transceivers of the console: the settings page "Сервис" (panel types
// with their template files, object types, the open template edited in place and saved under a new
// name), the settings page "Список тран-ов" (the maker's transceivers, and the transceivers heard
// since the start) and the contents of the object page "Трансиверы" (the object's assignments and
// the transceiver list they are chosen from). The logic is the data modules' (TZoneTemplates,
// TEditDataModule); these windows only drive it.
#include "platform/ui/DbControls.h"
#include "platform/ui/DbNavigator.h"
#include "server/data/ZoneTemplates.h"

#include <QPushButton>
#include <QTableView>
#include <QWidget>
#include <memory>

class QAbstractItemModel;

namespace ui
{
class TableModel;
}

namespace halvorne
{

class TEditDataModule;
class TVeskForm;

// "Сервис".
class TServicePage : public QWidget
{
    Q_OBJECT
public:
    explicit TServicePage(TEditDataModule *module, QWidget *parent = nullptr);
    ~TServicePage() override;

    // A click in the DescrFile column picks the row's template through the open dialog.
    void CntrTypeGridCellClick(const QModelIndex &index);
    // Any button of the panel-type navigator closes the open template.
    void CntrTypeNavClick(ui::DbNavigator::Button button);
    // "Сохр. как..": the open template under a new name.
    void SaveBtnClick();

    std::unique_ptr<TZoneTemplates> Templates;
    QTableView *CntrTypeGrid, *DBGrid2, *DescGrid;
    ui::TableModel *CntrTypeModel, *ObjTypeModel, *DescModel;
    ui::DbNavigator *CntrTypeNav, *DBNavigator1, *DBNavigator5;
    QPushButton *SaveBtn;

private:
    void followTemplate();
    TEditDataModule *m_;
};

// "Список тран-ов".
class TTransceiverPage : public QWidget
{
    Q_OBJECT
public:
    TTransceiverPage(TEditDataModule *module, QAbstractItemModel *live, QWidget *parent = nullptr);
    ~TTransceiverPage() override;

    // After a Delete the object page's assignments are read again (the data module deleted the
    // transceiver's assignments with it).
    void TrnNavClick(ui::DbNavigator::Button button);

    QTableView *TrnGrid, *DBGrid13;
    ui::TableModel *TrnModel;
    ui::DbNavigator *TrnNav;
    ui::DbLookupCombo *TrTypeEdit;

private:
    TEditDataModule *m_;
};

// The contents of the object page "Трансиверы" (`TrSheet`).
class TObjTransceivers : public QWidget
{
    Q_OBJECT
public:
    explicit TObjTransceivers(TEditDataModule *module, QWidget *parent = nullptr);
    ~TObjTransceivers() override;

    // After an Insert the new assignment takes the transceiver chosen in DBGrid12.
    void ObjTrnNavClick(ui::DbNavigator::Button button);

    QTableView *TrnObjGrid, *DBGrid12;
    ui::TableModel *TrnObjModel, *TrnListModel;
    ui::DbNavigator *ObjTrnNav;

private:
    TEditDataModule *m_;
};

extern TServicePage *ServicePage;
extern TTransceiverPage *TransceiverPage;

// Fills "Сервис" and "Список тран-ов" of the settings and the object page's "Трансиверы" (once the
// object editor is attached); `live` (the transceivers heard since the start) is shown in DBGrid13.
void AttachTemplatePages(TVeskForm *form, TEditDataModule *module, QAbstractItemModel *live);

} // namespace halvorne
