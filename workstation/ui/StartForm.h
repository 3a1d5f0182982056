#pragma once
// The workstation's start dialog: local mode on the server's computer, or network mode, which
// looks for the server and points the shared-table alias at the root it announces.
#include "platform/ui/Dialogs.h"
#include "workstation/data/WorkStDataModule.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

class QButtonGroup;

namespace ws
{

class TStartForm : public QDialog
{
    Q_OBJECT
public:
    explicit TStartForm(QWidget *parent = nullptr);
    ~TStartForm() override;

    // Dialog results, the contract with the data module.
    static constexpr int GoOn = 1;
    static constexpr int EndProgram = 2;

    int itemIndex() const;
    void setItemIndex(int index);

    // The start button: decides the mode and the aliases; the dialog's result.
    int StartBtnClick();
    void CnclBtnClick();
    void FormActivate();

    // Runs the dialog: answered by the installed answerer when there is one (the dialog script's
    // "choose <item>" with the item's text, or "cancel-choice"), else shown modally. Returns GoOn
    // or EndProgram.
    int runStart();
    // Why the start ended (the text of the box shown), empty when it goes on or was cancelled.
    const QString &failure() const { return failure_; }

    QButtonGroup *StartGroup;
    QRadioButton *LocalItem, *NetworkItem;
    QPushButton *StartBtn, *CnclBtn;
    QLabel *NetNameLbl;

    static QString LocalIpAddress();

protected:
    void showEvent(QShowEvent *event) override;

private:
    int localMode();
    int networkMode();
    void cleanUpProgramFolder();
    // Shows the box that ends the start and keeps its text as the failure; EndProgram.
    int fail(const QString &caption, const QString &text, ui::Icon icon);

    QString failure_;
};

// The start dialog as the data module takes it (TWorkStDataModule::WorkStDataModuleCreate): runs a
// TStartForm (see runStart()).
StartOutcome runStartDialog();

} // namespace ws
