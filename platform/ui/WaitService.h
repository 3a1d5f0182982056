#pragma once
// Wait windows: a small window with a text (and, where asked, a cancel button) shown while a long
// step runs. Logic asks the injected service for one; the programs install the widget windows
// (platform/ui/WaitWindow.h), tests and console programs keep the service that shows nothing.
#include <QString>
#include <memory>

namespace ui
{

struct WaitRequest {
    enum class Kind {
        Dialog, // a borderless window with the program's icon
        Splash, // a splash window that stays on top
    };
    QString text; // line breaks as LF or LF CR
    QString objectName; // the window's object name, for scripts and tests
    Kind kind = Kind::Dialog;
    bool centred = false;     // centred over the active window
    bool cancellable = false; // a cancel button ("Отказ")
};

// One shown wait window; it closes when the handle goes.
class WaitHandle
{
public:
    virtual ~WaitHandle();
    // The cancel button was pressed.
    virtual bool cancelled() const { return false; }
};

class WaitService
{
public:
    virtual ~WaitService();
    // Shows a wait window for `request`; the window stays until the handle is destroyed.
    std::unique_ptr<WaitHandle> show(const WaitRequest &request);
    // The text of the last window asked for (tests and the shut-down's record).
    QString lastText() const { return lastText_; }

protected:
    virtual std::unique_ptr<WaitHandle> open(const WaitRequest &request) = 0;

private:
    QString lastText_;
};

// A service that shows nothing: a handle that is never cancelled.
class NoWaitWindows : public WaitService
{
protected:
    std::unique_ptr<WaitHandle> open(const WaitRequest &request) override;
};

} // namespace ui
