#pragma once
// The real boxes (QMessageBox, QInputDialog, QFileDialog and a small log-in dialog), and the call
// every program with windows makes at its start to have them as the default answerer.
#include "platform/ui/Dialogs.h"

namespace ui
{

// The real dialogs, modal over the active window. Without a QApplication (console programs, tests)
// nothing can be shown: the box is logged and answered as cancelled (see fallbackAnswer()).
class QtAnswerer : public Answerer
{
public:
    Button message(const MessageRequest &request) override;
    // A box without a modal loop of its own: shown, and the call returns at once.
    void notice(const MessageRequest &request, QObject *context, std::function<void(Button)> done) override;
    InputResult input(const InputRequest &request) override;
    LoginResult login(const LoginRequest &request) override;
    FileResult file(const FileRequest &request) override;
};

// Makes the real dialogs (QtAnswerer) the default answerer and the real player (QtSound) the
// default sound: what a box or a sound gets while no other answerer or sound is installed. Every
// program's start calls it, before installScriptFromEnvironment(); the test programs with windows
// too.
void useWidgetDialogs();

} // namespace ui
