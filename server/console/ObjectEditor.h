#pragma once
// The page "Описание объектов" of the main window: the objects, the panels of the current object
// and the zones of the current panel, each a read-only grid with its navigator and editor group, and
// the object's description pages. Only one row of the three lists is in edit at a time; the checks
// are the data module's (server/data/EditDataModule.h).
#include "platform/ui/DbControls.h"
#include "platform/ui/DbNavigator.h"
#include "server/data/AccessLevels.h"
#include "server/data/EditDataModule.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QWidget>

namespace ui
{
class TableModel;
}

namespace halvorne
{

class TVeskForm;

// Which panel editors a panel type shows.
struct PanelEditors {
    bool mobEdit = false;  // MobEdit (first SIM number)
    bool mobEdit1 = false; // MobEdit1 (second SIM number)
    bool address = false;  // CntrEdit, CntrEditS (IP addresses)
    bool gsmWait = false;  // LblGSM, WT_GSM
    bool checkGsm = false; // CheckGSM
};
PanelEditors PanelEditorsFor(int typeRef);

class TObjectEditorPage : public QWidget, public ObjectEditorView
{
    Q_OBJECT
public:
    explicit TObjectEditorPage(TEditDataModule *module, QWidget *parent = nullptr);
    ~TObjectEditorPage() override;

    // Navigator handlers (after the button's own action).
    void ObjListNavClick(ui::DbNavigator::Button button);
    void CntrNavClick(ui::DbNavigator::Button button);
    void ZoneNavClick(ui::DbNavigator::Button button);
    void BtnDelObjClick();
    void BtnDelCntrClick();
    void BtnDeleteZoneClick();
    void OrphanZonesClick();
    void ObjControlChange(int index);
    void PrintButtonClick();

    // Editor rules.
    void CntrTypeEditCloseUp() override;
    void CntrTypeEditEnter();
    void AccntEditEnter();
    void NameEditEnter();
    void ZoneVisualClick();
    void CheckTIClick();
    void P99_10Click();
    void P99_05Click();
    void TypeEventEditCloseUp();
    void ObjTypeBoxCloseUp();
    void AlwaysArmedCheckClick();
    void MonAutoClick();
    void LateCloseBoxClick();
    void CheckCOClick();
    void DBCheckBox8Click();

    // The data module's view of the page.
    void ObjListScrolled() override;
    void CntrListScrolled() override;
    void EventListScrolled() override;
    void ShowEventPrior(const QString &text) override;
    void ObjectPosted() override;

    // Lists.
    QTableView *ObjGrid, *CntrGrid, *ZoneGrid;
    ui::TableModel *ObjModel, *CntrModel, *ZoneModel;
    ui::DbNavigator *ObjListNav, *CntrNav, *ZoneNav;
    QPushButton *BtnDeleteObj, *BtnDeleteCntr, *BtnDeleteZone, *PrintButton;
    // Panel editors.
    QGroupBox *CentralGroup;
    ui::DbEdit *AccntEdit, *CntrNameEdit, *CntrEdit, *CntrEditS, *MobEdit, *MobEdit1, *WT_GSM, *DBEdit1,
        *MaxTIEdit;
    ui::DbLookupCombo *CntrTypeEdit;
    ui::DbCheckBox *CntrIncluded, *CntrEnabled, *ZoneVisual, *AddGGG, *CheckTI, *CheckGSM, *DBCheckBox13;
    QLabel *LblGSM, *MaxTILabel;
    QLineEdit *WaitEventEdit;
    QCheckBox *P99_10, *P99_05;
    // Shows the object's zones whose panel row is missing instead of the zones of the current panel.
    QCheckBox *OrphanZones;
    // Zone editors.
    QGroupBox *ZoneGroup;
    ui::DbEdit *ZoneCodeEdit, *LinkAccntEdit, *NameZoneEdit;
    ui::DbLookupCombo *TypeEventEdit;
    ui::DbCheckBox *ZoneEnabled, *EventVisible;
    QLineEdit *EventPrior;
    // Description pages.
    QTabWidget *ObjControl, *ScheduleControl;
    QWidget *KartSheet, *TearySheet, *TrSheet, *UserSheet, *NotifySheet, *ScheduleSheet, *ReglSheet;
    QWidget *DisArmedSheet, *ArmedSheet, *ETASheet;
    ui::DbEdit *NameEdit, *AdresEdit, *ObjPrior, *ObjPhoneEdit, *DBEdit4, *NameWS, *TimeCO;
    ui::DbLookupCombo *District, *Service, *ObjTypeBox, *MenCombo;
    ui::DbCheckBox *ObjEnabled, *AlwaysArmedCheck, *LateCloseBox, *LateOpenBox, *MonAuto, *MakeS00Box,
        *CheckCO, *DBCheckBox8;
    ui::DbLabel *DBText1;

    // Object search and plan pictures (ObjectSearch.cpp).
    void FObjBtnClick();
    void ItemByNameClick();
    void byAdressClick();
    void ItemByNumberClick();
    void byPhoneClick();
    void N1Click();
    void byIdClick();
    void MapBtnClick();
    void BlokirBtnClick();
    QPushButton *FObjBtn, *MapBtn, *BlokirBtn;
    QMenu *SelPMenu;
    QAction *ItemByName, *byAdress, *ItemByNumber, *byPhone, *N1, *byId;
    class TFindForm *FindForm = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLists();
    void buildPanelGroup(QWidget *host);
    void buildZoneGroup(QWidget *host);
    void buildPages();
    void buildSchedulePage();
    void buildSearchAndPlans();
    // The search: the object `objId` (and its panel `account`) made current, the object grid focused.
    bool showFoundObject(int objId, const QString &account = QString());
    bool searchAllowed() const;
    void searchButtonsFollow();
    void findDialog(int tag);
    QString plansFolder() const;
    void setBrowseSet(ui::DbNavigator *nav);
    void setEditSet(ui::DbNavigator *nav);
    void objectBrowseState();
    // The navigators, button sets and editor groups as the three lists' rows are (browsed or edited).
    void followStates();
    void reportError(const QString &message);
    // Refuses the post of `table` while an edit of the page holds text its field cannot take.
    void refuseBadText(db::Table &table);
    bool adminForObjectZero(db::Table &table);
    bool levelFourLogin(Access action);
    void ensureDetailRow(db::Table &detail);
    void postDetails();
    bool postObjectRow();
    void stampObjectChangeTime();

    TEditDataModule *m_;
    bool monAutoBound_ = false;
    // The main window (the settings store and the keyboard layouts), once the page is attached.
    TVeskForm *form_ = nullptr;
    friend void AttachObjectEditor(TVeskForm *form, TEditDataModule *module);
    // A refusal the page itself has already dealt with (its box and row, or none by design).
    QString handledRefusal_;
};

extern TObjectEditorPage *ObjectEditorPage;

// Adds the page "Описание объектов" to the main page control `Control` of the main window, entered
// through a level-3 log-in.
void AttachObjectEditor(TVeskForm *form, TEditDataModule *module);

} // namespace halvorne
