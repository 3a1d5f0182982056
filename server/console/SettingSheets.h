#pragma once
// The switches, edits and reference lists of the console's settings pages ("Настройки"): the
// settings-store edits at the top, the account conversion, the journal switches, the diagnostics,
// the serial-port connections with their dialog, the schedule check, the Contact ID digit panel, the
// districts, groups, services, inspectors and reasons. The pages edit the settings object and the
// data modules' tables; what they do besides showing is in server/data/SettingsPages.h.
#include "platform/db/Table.h"
#include "platform/ui/DbControls.h"
#include "platform/ui/DbNavigator.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QComboBox;
class QTableView;

namespace ui
{
class TableModel;
}

namespace halvorne
{

class TEditDataModule;
class TNetDataModule;
class TServerTimers;
class TVeskDataModule;
class TVeskForm;
class TComSetForm;

// What the server hands the pages.
struct SettingSheetLinks {
    db::Table &store;        // the settings store
    TServerTimers &timers;   // WarnTimer
    TEditDataModule *edit;   // reference lists, SetupCId, CommTbl and GprsTbl
    TNetDataModule *net;     // ComDB, Receive and ActivateComPorts
    TVeskDataModule *events; // Unknown
};

class TSettingSheets : public QObject
{
    Q_OBJECT
public:
    TSettingSheets(TVeskForm *form, const SettingSheetLinks &links);
    ~TSettingSheets() override;

    // Page top.
    QLineEdit *TestLC, *CallCount, *DelayCall;
    // "Каналы": the diagnostics' clean-up, the port grid with its navigator.
    QPushButton *ClearDiag;
    QWidget *NetGrid;
    QTableView *NetRows;
    QPushButton *ComNumber;
    ui::DbLabel *NetName;
    ui::DbCheckBox *EnableBox;
    ui::DbEdit *Period;
    ui::DbNavigator *ComNav;
    // "Система".
    QLineEdit *Path2Bmp;
    QPushButton *Path2BmpBtn, *WrBtn, *PeriodSaveBtn, *ToleranceArmedBtn, *SetCid;
    QSpinBox *WaitEventSpin;
    QWidget *CIdPanel;
    QTableView *CIdGrid;
    // "Районы" and "Персонал".
    QTableView *DistrGrid, *GroupGrid, *ServiceGrid, *MenGrid, *MesGrid;
    ui::DbNavigator *DistrNav, *GroupNav, *ServiceNav, *MenNav, *MesNav;
    ui::DbEdit *DistrNameEdit, *DistrPhone1Edit, *DistrPhone2Edit, *ServiceNameEdit, *AdressEdit, *PhoneEdit;

    // The handlers.
    void TestLCChange();
    void CallCountChange();
    void DelayCallChange();
    void ConvertA0Click();
    void SPBoxClick();
    void LangGroupClick();
    void Path2BmpClick();
    void CheckLogCClick();
    void AutoCBClick();
    void BadCallEditChange();
    void PeriodSaveBtnClick();
    void ToleranceArmedBtnClick();
    void SetCidClick();
    void ComNavClick(ui::DbNavigator::Button button);
    void ComNumberClick();
    void EnableBoxClick();
    void DiagCheckClick();
    void ClearDiagClick();
    void DistrNavClick(ui::DbNavigator::Button button);
    void ServiceNavClick(ui::DbNavigator::Button button);
    // A sub-page of the settings was chosen (its caption).
    void SettingPageChosen(const QString &caption);
    // The port dialog open now (nullptr when none).
    TComSetForm *portDialog() const { return comSetForm_; }

private:
    void buildTop();
    void buildChannels();
    void buildSystem();
    void buildLists();
    void showStored();
    // The port grid: the level-4 log-in before a port row is put into edit.
    void ComDBBeforeEdit(db::Table &table);
    void activatePorts();

    TVeskForm *form_;
    db::Table &store_;
    TServerTimers &timers_;
    TEditDataModule *edit_;
    TNetDataModule *net_;
    TVeskDataModule *events_;
    std::vector<ui::TableModel *> models_;
    QPointer<TComSetForm> comSetForm_;
    int comObserver_ = 0;
    bool activating_ = false;
    bool editArmed_ = false;
    bool typing_ = false;
};

// The port settings dialog: the edits of a copy of the current port row; OK writes the copy in one
// post (checked first), Cancel writes nothing. It is window-modal and shown without a loop of its
// own; `closed` tells the page when it has gone.
class TComSetForm : public QDialog
{
    Q_OBJECT
public:
    TComSetForm(db::Table &comDb, std::shared_ptr<db::Database> localNet, QWidget *parent = nullptr);

    QSpinBox *ComNumberEdit;
    QComboBox *BaudBox, *DataBitsBox, *StopBitsBox, *ParityBox;
    QPushButton *OkBtn, *CancelBtn;

    // FormShow: the copy of the current row into the edits.
    void FormShow();
    // OK: the copy written; a fault keeps the dialog open with its box.
    void OkBtnClick();

signals:
    // The dialog closed; `posted`: the row was written.
    void closed(bool posted);

private:
    db::Table &comDb_;
    std::shared_ptr<db::Database> localNet_;
    qint64 rowId_ = 0;
    QString netName_;
    bool posted_ = false;
};

// Builds the pages into the window's settings (once the modules are up).
TSettingSheets *AttachSettingSheets(TVeskForm *form, const SettingSheetLinks &links);

} // namespace halvorne
