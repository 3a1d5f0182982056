#pragma once
// The dispatcher's side of the problem grid: choosing a kind on the grid (marks and keys), the
// button panel with its menus, the reason dialog and the reaction watch. The work on the tables is
// THandling's; this class turns clicks into its calls and its results into the panel's state.
#include "workstation/data/Handling.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QComboBox;
class QGroupBox;
class QPlainTextEdit;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;
class QAction;

namespace ws
{

class TA_Form;
class TEventsGrid;

// The reason dialog: "Запись в Журнал" with the reasons of the station's message list.
class TCompledForm : public QDialog
{
    Q_OBJECT
public:
    TCompledForm(int kind, const QString &objName, QWidget *parent = nullptr);
    // Fills the reasons and the title by kind (the dialog's Tag).
    void FormActivate();
    void SaveBtnClick();
    QString ReasonText;
    QLabel *EventText, *ObjText;
    QComboBox *MessageBox;
    QPushButton *SaveBtn, *CancelBtn;
    enum Outcome { No = 0, Yes = 1, Cancel = 2 };

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

class TDispatch : public QObject
{
    Q_OBJECT
public:
    explicit TDispatch(TA_Form *form);
    ~TDispatch() override;

    // Opens the handling on the data module's shared database (after the window's creation).
    void attach();
    THandling *handling() const { return handling_.get(); }

    // Grid.
    void ObjGridMouseUp(int row, int x, int y);
    void ObjGridKeyDown(int key, Qt::KeyboardModifiers mods);
    void AcceptEvent(int objRef, int kind, int x, int y);
    // Buttons of the panel.
    void ArrivalMNClick();
    void ReasonMNClick();
    void WriteItemClick();
    void AlarmPopupPopup();
    void NGRClick(QAction *item);
    void VeskItemClick();
    void OpenAlrmItemClick();
    void BtnLSClick();
    void ItemSrClick(QAction *item);
    // Shows the responsible person of the handled object with the phones in ClientGroup.
    void N12Click();
    // Fills the three memos (work, mobile, home) with the phones of person `customerId`; a memo
    // without phones is emptied.
    void FillPhones(QPlainTextEdit *work, QPlainTextEdit *mobile, QPlainTextEdit *home, int customerId);
    void ViewMessage(int mode);
    // A cell of the alarm events grid: the event's description as the grid's hint on the column
    // `Name`, no hint on the others.
    void AlarmGridCellClick(const QModelIndex &cell);
    // The events grids follow the handled object (or, while nothing is taken, the grid's current
    // row): each shows the object's unhandled events of its kind and is visible when it has some.
    void ObjGridPaintPanel();
    // A plain logged request (UPS line); 0 when it failed.
    qint64 PostRequest(const QString &report, int kind);

    // After each poll: the panel hides when the context's row is gone; when every request has been
    // executed and the context's kind is still pending, its buttons come back.
    void afterPoll();
    // The server's arrival notification; false when another program's write lock kept the answer
    // out (the poll asks again).
    bool ArrivalNotification();
    // A dispatcher's action that another program's write lock keeps out is tried again every
    // `lockWaitStepMs` from LockRetryTimer while LockWaitLbl says what waits; no other action starts
    // meanwhile. Past `lockWaitBoundMs` a box names the action and nothing is written.
    bool waitingForLock() const { return lockWait_.has_value(); }
    int lockWaitBoundMs = 15000;
    int lockWaitStepMs = 250;
    QLabel *LockWaitLbl;
    QTimer *LockRetryTimer;
    // The reaction watch.
    void TimerDispTimer();
    void startReactionWatch();

    // The reason is asked through this hook (tests answer it); by default TCompledForm runs.
    std::function<std::optional<QString>(int kind, const QString &objName)> askReason;
    // Runs a modal dialog of the panel (TCompledForm, TMessageForm) and returns its result; tests
    // replace it to look at the dialog and answer it through its controls.
    std::function<int(QDialog &)> runDialog;

    QPushButton *CallBtn, *BtnPCN, *BtnLS, *BtnOpenAlm, *ArrivalBtn, *MesBtn, *LogBtn;
    QLabel *EvntTypeLbl, *ETImg;
    TEventsGrid *AlarmGrid, *EventsGrid, *TroubleGrid;
    QGroupBox *ClientGroup;
    QLabel *ClientName;
    QPlainTextEdit *PhoneWBox, *PhoneMBox, *PhoneHBox;
    QMenu *CallMNPopupMenu, *ServiceMenu;
    QTimer *TimerDisp;
    bool DispWarned = false;
    PanelButtons buttons() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyButtons(const PanelButtons &b);
    void showButtonsOfContext();
    void hidePanel();
    void keepPanelRoom();
    bool lost(int code);
    // Runs a table action: a row held by another program or gone writes nothing; other engine
    // failures end the program through LinkLost(code).
    void guard(int code, const std::function<void()> &work);
    // A dispatcher's action `name` that writes: run now, or (kept out by another program's write
    // lock) again from LockRetryTimer; refused while another action runs or waits. `work` keeps
    // what it needs by value.
    void act(int code, const QString &name, std::function<void()> work);
    struct LockWait {
        int code;
        QString name;
        std::function<void()> work;
        QElapsedTimer since;
    };
    // One try: true when the action is over (done, refused or failed), false when it was kept out.
    bool tryAction(const LockWait &w);
    void LockRetryTimerTimer();
    void endLockWait();
    std::optional<LockWait> lockWait_;
    bool acting_ = false;
    void handleResult(THandling::Result r);
    // After a closing request (closing, reconciliation, opening with alarm): the result's box, and
    // when the request went out the grid waits for the server's pass and the panel hides until the
    // outcome is read back.
    void afterClosingRequest(THandling::Result r);
    // The Yes/No question of a recorded action (No is the default), then the closing request.
    void askThenClose(int code, const QString &caption, const QString &question,
                      const std::function<THandling::Result()> &request);
    TEventsGrid *gridOf(int kind) const;
    TEventsGrid *gridOfCurrentPage() const;

    TA_Form *form_;
    std::unique_ptr<THandling> handling_;
    bool panelByContext_ = false;
    bool roomKept_ = false;
};

} // namespace ws
