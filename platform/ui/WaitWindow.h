#pragma once
// The wait window: a small borderless window with a text and, where asked, a cancel button
// ("Отказ", object name "SplashCancel"), shown while a long step runs. Programs install WaitWindows
// as the wait service of their logic (platform/ui/WaitService.h).
#include "platform/ui/WaitService.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace ui
{

class WaitWindow : public QWidget
{
    Q_OBJECT
public:
    // Shows the window at once (painted before the call returns): a Dialog is a frameless dialog
    // window with the application's icon and a margin of 20, a Splash a splash window that stays on
    // top with a margin of 24. The text's LF CR line breaks show as LF.
    explicit WaitWindow(const WaitRequest &request);
    ~WaitWindow() override;

    QString text() const;
    bool cancelled() const { return cancelled_; }
    QLabel *label() const { return label_; }
    QPushButton *cancelButton() const { return cancel_; } // nullptr when not cancellable

private:
    QLabel *label_;
    QPushButton *cancel_ = nullptr;
    bool cancelled_ = false;
};

// The wait service of the programs with windows: a WaitWindow where a QApplication runs, else
// nothing is shown (a handle that is never cancelled).
class WaitWindows : public WaitService
{
protected:
    std::unique_ptr<WaitHandle> open(const WaitRequest &request) override;
};

} // namespace ui
