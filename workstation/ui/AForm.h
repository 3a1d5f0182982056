#pragma once
// The workstation's main window: problem grid, events area with its sixteen pages, status bars,
// time settings, keep-alive, the start and close of the workstation.
#include "workstation/data/MainView.h"

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabBar>
#include <QTimer>
#include <memory>

class QMenu;

namespace sys
{
class KeyboardLayouts;
class QuitListener;
} // namespace sys

namespace ws
{

class TKeepAlive;
class ObjGridView;
class TDispatch;
class TGsmModem;
class TUpsLine;
class TMonSheet;
class TRegUserForm;
class TAdmRegUserForm;
class TWarnForm;
class TSheduleForm;
class TRegisterView;
class TObservation;
class TArmedSheets;
class TReports;
class TJournalSheets;

// A status bar of panels whose background can be coloured.
class PanelBar : public QWidget
{
    Q_OBJECT
public:
    PanelBar(const QString &name, int panels, QWidget *parent = nullptr);
    void setPanelText(int panel, const QString &text);
    QString panelText(int panel) const;
    void setColor(const QColor &color);
    QColor color() const { return color_; }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QList<QLabel *> panels_;
    QColor color_;
};

// One page of the events area.
struct StaticPage {
    QString name;    // object name ("RecSheet")
    QString caption; // tab caption
    int tag;         // 1..16: the page's place is Tag - 1
    QWidget *widget = nullptr;
    bool visible = true;
};

class TA_Form : public QMainWindow, public MainView
{
    Q_OBJECT
public:
    explicit TA_Form(QWidget *parent = nullptr);
    ~TA_Form() override;

    // Creation and show, in the order the program start runs them.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();

    // The fatal stop of the workstation with the place code of the caller.
    void LinkLost(int placeCode);

    void AstrTimerTimer();
    void Sheet_TimerTimer();
    void StaticControlChange();
    void SaveTimeSetClick();
    void SelectBoxChange();
    void FormKeyPress(const QString &text);
    void FolderBarClick();
    void N19Click(); // "Пожар"
    void N20Click(); // "Тревога"
    void N21Click(); // "Заявка"
    void RestoreIfPending();
    // The operator registration (also at the program's start), the violations and the schedule.
    void RegBtnClick();
    void WarnBtnClick();
    void ShedBtnClick();
    // Copies the server's journal archives missing here; returns the names copied.
    QStringList CopyArchives();
    // The page layout by Tag and SetS.
    void ApplyPageLayout(const QString &setS);

    // MainView.
    void closeWithQuestion() override;
    void closeWithoutQuestion() override;
    void stopWindowTimers() override;
    void showProblemGrid(int shown, int total) override;
    void refreshProblemGrid() override;
    void setGridBusy(bool busy) override;
    void setFolderBarColor(const QColor &color) override;
    void setArmedStatus(const QColor &color, const QString &panel0, const QString &panel1) override;
    void setJournalView(bool mainJournal, const QString &statusText) override;
    void setWarnButtonVisible(bool visible) override;
    void setPhonesText(const QString &text) override;
    void pollDone() override;
    bool arrivalNotified() override;
    void armingChanged() override;

    // The visible tabs in their order (captions), and a page by its object name.
    QStringList visibleTabs() const;
    StaticPage *page(const QString &name);
    int currentPageTag() const;
    void setCurrentPage(const QString &name);

    // The colour dialog is behind a hook so tests choose a colour without a window.
    std::function<QColor(const QColor &)> chooseColor;

    // Components.
    QTabBar *StaticControl;
    QStackedWidget *StaticPages;
    ObjGridView *ObjGrid;
    QWidget *ObjGridPanel, *BtnPanel;
    QLabel *ObjCount, *RecCount, *ObjName, *PhonesLbl;
    QPushButton *WarnBtn, *SaveTimeSet, *RegBtn, *ShedBtn;
    QSpinBox *WaitAckMRC, *WaitAckRMRC, *DispAck, *TestARM, *LvlTO;
    QComboBox *SelectBox;
    PanelBar *FolderBar, *ArmedStatusBar, *LogStatusBar;
    QTimer *AstrTimer, *Sheet_Timer, *TimerAckMRC, *TimerAckRMRC, *TimerDisp;
    QMenu *ColorMenu;
    TKeepAlive *KeepAlive;
    // Taking and handling the problem objects (the button panel and its menus).
    TDispatch *Dispatch = nullptr;
    std::unique_ptr<sys::KeyboardLayouts> KeyboardLayouts;
    // The GSM modem (GSMPort) and the UPS line (ComIBP, TimerIBP), and the page that drives them.
    TGsmModem *Modem = nullptr;
    TUpsLine *Ups = nullptr;
    TMonSheet *Mon = nullptr;
    // The dialogs of the registration and log-ins, of the violations and of the schedule.
    TRegUserForm *RegUserForm = nullptr;
    TAdmRegUserForm *AdmRegUserForm = nullptr;
    TWarnForm *WarnForm = nullptr;
    TSheduleForm *SheduleForm = nullptr;
    // The object register (ListBtn, CardPanel with ObjTree, FindBtn and FindMenu).
    TRegisterView *Register = nullptr;
    // The observation keys (F6, F9) and the pages of the armed lists, the periods and the set-up.
    TObservation *Observation = nullptr;
    TArmedSheets *Sheets = nullptr;
    // The register view is open (CardPanel shows): F6 and F9 act only then. The view sets it.
    std::function<bool()> registerViewOpen;
    // The protocol, the weekly arming table (`O_Btn`) and its nightly run.
    TReports *Reports = nullptr;
    // The journal pages, the queue page and the fault lists.
    TJournalSheets *Journals = nullptr;
    // This workstation's folder of the journal archives.
    QString logsFolder() const;
    int SelType = 0;
    bool closeAllowed() const { return closeAllowed_; }
    bool closed() const { return closed_; }
    // Why the start could not go on (the text of the box shown), empty when it went on.
    const QString &startFailure() const { return startFailure_; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildWindow();
    // The registration, log-in, violations and schedule dialogs and their buttons (AFormDialogs.cpp).
    void createLoginAndViolationForms();
    void readStoreSettings();
    void writeRegistryRow();
    void applyTimerPeriods();
    void showFaultTabsFirst();
    void openGsmPort();
    void startUpsLine();
    bool postUpsChange(const QString &code);
    // The armed or disarmed list when `name` is its page; false after a failure (the window closes).
    bool refreshArmedPage(const QString &name);

    std::vector<StaticPage> pages_;
    std::unique_ptr<sys::QuitListener> quit_;
    bool closeAllowed_ = false;
    bool closed_ = false;
    QString startFailure_;
    bool inCloseQuery_ = false;
};

extern TA_Form *A_Form;

// "<product> АРМ диспетчера Orvel (Версия 04.07.15_31.05.16)  " and the mode text.
QString MainCaption();

} // namespace ws
