#pragma once
// The answerer of a program that runs without a display (QT_QPA_PLATFORM=offscreen) and without a
// dialog script: nobody can see a box there, so none may wait for an answer. A box that only
// informs (Ok alone) is written to standard error as one line and answered Ok; any box, choice,
// log-in, input or file window that needs an answer ends the program with one line on standard
// error naming the window and the exit code UnansweredBoxExit.
#include "platform/ui/Dialogs.h"

namespace ui
{

inline constexpr int UnansweredBoxExit = 3;

class UnattendedAnswerer : public Answerer
{
public:
    Button message(const MessageRequest &request) override;
    InputResult input(const InputRequest &request) override;
    LoginResult login(const LoginRequest &request) override;
    FileResult file(const FileRequest &request) override;
    ChoiceResult choice(const ChoiceRequest &request) override;
};

// True when the program's windows go nowhere (the offscreen platform).
bool windowsUnseen();

} // namespace ui
