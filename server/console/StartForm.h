#pragma once
// The start dialog: local or network mode, the engine's network folder and block size, and the
// server's persistent aliases under the chosen database root.
#include "common/EngineConfig.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

namespace halvorne
{

class RadioGroup;

class TStartForm : public QDialog
{
    Q_OBJECT
public:
    explicit TStartForm(QWidget *parent = nullptr);

    void FormShow();
    void FormActivate();
    void StartGroupClick();
    bool StartBtnClick(); // false when the dialog stays open
    void CancelBtnClick();

    // Shows the dialog modally, or lets the dialog script answer it ("choose <item>",
    // "cancel-choice"). True when a mode was applied; false when the start was cancelled
    // (StartCancelled set): only "Выполнить" goes on, Escape and closing the window cancel.
    bool Run();
    // Escape, the window's close button and "Отказ" all cancel the start.
    void reject() override;

    RadioGroup *StartGroup;
    QLabel *IPLabel;
    QComboBox *EditMainIP;
    QPushButton *StartBtn, *CancelBtn;

    // The computer's local IPv4 address ("" when it has none besides loopback).
    static QString LocalIpAddress();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool shown_ = false;
    // Where the server's aliases lead: the shared folders, or their schemas on the database server.
    QString veskPlace_, localNetPlace_;
};

} // namespace halvorne
