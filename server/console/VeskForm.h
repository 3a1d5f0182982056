#pragma once
// The server's main window: a view of the server. It shows what the logic reports (StatusView),
// edits the settings object and asks the server (ServerActions) to close, stop or switch the
// notification; the program's start (server/app/Server.h) runs the start and the shut-down.
#include "platform/db/Table.h"
#include "server/console/RadioGroup.h"
#include "server/data/Globals.h"
#include "server/data/ServerActions.h"
#include "server/data/ServerSettings.h"
#include "server/data/StatusView.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <functional>
#include <memory>

class QFormLayout;
class QTableView;
class QTableWidget;

namespace sys
{
class KeyboardLayouts;
}

namespace ui
{
class TableModel;
}

namespace halvorne
{

class TNetDataModule;
class TVeskDataModule;

class TVeskForm : public QMainWindow, public StatusView
{
    Q_OBJECT
public:
    // `store` is the settings store the server opens; it outlives the window.
    explicit TVeskForm(db::Table &store, QWidget *parent = nullptr);
    ~TVeskForm() override;

    // The server the window asks; set once by the program's start.
    void setActions(ServerActions *actions) { actions_ = actions; }
    // The modules the window and its pages read and act on, handed by the server as it makes them
    // (null before that, and where a test makes only some of them). Pages built on the window reach
    // them here: form->dataModule(), form->transport().
    void setDataModule(TVeskDataModule *module);
    TVeskDataModule *dataModule() const;
    void setTransport(TNetDataModule *module);
    TNetDataModule *transport() const;
    // The operator's close: the server's question, log-in and shut-down steps.
    bool FormCloseQuery();
    // The window's part of the start: the console's start state and the settings into the controls.
    void showStartState();
    void showStoredSettings();
    // The error page opens its table (the start).
    void openErrorLog();
    // Rows were written to the error log: the page's grid shows them.
    void ErrorLogChanged();
    // What the logic shows (StatusView).
    bool shown() const override { return true; }
    void showMessage(const QString &text, int timeoutMs = 0) override;
    void showPanel(const QString &name, const QString &text, const QString &styleSheet,
                   const QString &toolTip) override;
    void showUnhandledCount(int rows) override;
    void showHandledCount(int rows) override;
    void showDispatchLight(int channel, bool lit, bool visible) override;
    void showNetworkMode(bool network, const QString &computer) override;
    void showGsmLevel(int module, int line, const QString &text) override;
    void showClockLine(const QString &time, const QString &memory, const QString &date) override;
    bool settingsPageShown() const override;
    void beep() override;
    void DelErrorRecClick();
    // The error page: "Сервер" over ErrorLog, "Станция" over ErrorLogWS, one grid source.
    void ErrorPageChange();
    // The notification switch: stores SendSMS and, when it is now checked, starts the notifier.
    // Bound by the transport module's creation (BindOnSmsClick).
    void On_SMSClick();
    void BindOnSmsClick();

    // The operating system asks the server to stop: the shut-down steps without the question, then
    // the window closes.
    void ShutDownNow();
    bool closeAllowed() const { return actions_ && actions_->closeAllowed(); }
    // The text of the shut-down's last wait window (its line breaks as LF CR).
    QString shutDownWaitText() const { return actions_ ? actions_->shutDownWaitText() : QString(); }

    // Components.
    QCheckBox *AutoCB, *On_SMS, *CheckFQBox, *ShortPeriodBox, *C1_OnCB, *C2_OnCB, *R_PC, *DiagCheck;
    QLineEdit *ToleranceEdit, *C1_IPEdit, *C1_PortEdit, *C1_WaitAckEdit, *C2_IPEdit, *C2_PortEdit,
        *C2_WaitAckEdit, *NetTestEdit, *Areal_CodeEdit, *PCN_CodeEdit, *LocDriveEdit;
    QSpinBox *MaxRESpin, *RC_Period, *BadCallEdit, *WaitARMSpin, *Rar_PSpin, *Rar_MSpin, *Rar_SSpin;
    RadioGroup *ConvertA0Group, *VerNumberGroup, *LangGroup, *BackupModeGroup;
    QDateTimeEdit *StartDate, *EndDate, *SelBegDT, *SelEndDT;
    QDateEdit *Date_S, *Date_F, *S_DateL, *F_DateL, *A_Date_B, *A_Date_E;
    // The main page control `Control` and the settings' page control.
    QTabWidget *MainPages, *SettingControl, *EventPages, *ErrorPage;
    // The pages of `Control` that open after a level-3 log-in, each with the body that stays hidden
    // until then; the counts page.
    QWidget *ObjSheet, *ObjSheetBody, *SetingSheet, *SetingSheetBody, *StatSheet;
    QLabel *ObjText, *CntrText, *ZoneText;
    // A sub-page of the settings by its caption (its layout is a QVBoxLayout), and its index.
    QWidget *settingSheet(const QString &caption) const;
    int settingSheetIndex(const QString &caption) const;
    // The level gate of `Control` (also run by the show step).
    void ControlChange();
    // A sub-page of the settings was chosen.
    void SettingControlChange();
    // The switches, edits and lists of the settings pages (made once the modules are up).
    class TSettingSheets *SettingSheets = nullptr;
    // "Регистрация": the operator journal and the level-3 switch.
    QTableView *UserLogGrid;
    ui::TableModel *UserLogModel;
    QPushButton *OffLvl3, *OnLvl3;
    db::Table UserLogTbl;
    void OffLvl3Click();
    void OnLvl3Click();
    // Run when the object register's page has been entered (set by the register's page).
    std::function<void()> ObjectPageEntered;
    QLabel *ClockLabel, *MemLabel, *DateLabel, *ModePanel, *ReCountLabel, *CeCountLabel;
    QTableView *ErrorGrid, *ErrorWSGrid;
    QPushButton *DelErrorRec;
    // "Сохранить" beside the watchdog period `WaitARMSpin`.
    QPushButton *SaveWaitARMBtn;
    void SaveWaitARMBtnClick();
    ui::TableModel *ErrorModel; // the one grid source of the error page
    int DispatchTabIndex = -1;

    // Test panel of the settings page: one event handed to the registration as typed.
    QLineEdit *Accnt, *Event, *QEdit, *ClassCodeEdit, *GroupEdit;
    QCheckBox *IdCheck;
    RadioGroup *IdGroup;
    QPushButton *BtnSend;
    void BtnSendClick();

    // The 112 dispatch channels on the channel page: the application protocol, the check button and
    // the status lights of the two channels.
    RadioGroup *AppProt;
    QPushButton *WrtHostBtn;
    QLabel *Status_C1, *Status_C2;
    void AppProtClick(int index);
    void VerSAClick(int index);
    void WrtHostBtnClick();
    // The channel page's values, and the page shown from the settings object.
    DispatchValues dispatchPage() const;
    void showDispatchPage();
    // The stored protocol and version into the controls, the lights shown as the switches.
    void ShowDispatchControls();
    void ShowDispatchLight(int channel, bool lit, bool visible);

    // The settings store, opened through the program folder, not through an alias (the server's).
    db::Table &PassTbl;
    db::Table ErrTbl, ErrWSTbl;

    std::unique_ptr<sys::KeyboardLayouts> KeyboardLayouts;
    int RussianLayout = 0, UkrainianLayout = 0, EnglishLayout = 0;
    class EventIntake *TestPanelIntake = nullptr; // where the test panel's events go (set at start)

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void buildWindow();
    void bindSettings();
    void buildTestPanel(QFormLayout *page);
    void buildDispatchControls(QFormLayout *page);
    void showCounts();
    ServerActions *actions_ = nullptr;
    QPointer<TVeskDataModule> data_;
    QPointer<TNetDataModule> net_;
};

QString MainCaption();

} // namespace halvorne
