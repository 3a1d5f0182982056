#pragma once
// The workstation's boxes, all through the one scriptable dialog service, and the way a fatal
// failure ends the start.
#include "platform/ui/Dialogs.h"

#include <QString>
#include <stdexcept>

namespace ws
{

// A box brought to the foreground (all boxes of the workstation are); `topMost` keeps it above the
// other windows.
ui::Button Box(const QString &caption, const QString &text, ui::Buttons buttons = ui::Button::Ok,
               ui::Icon icon = ui::Icon::None, bool topMost = false,
               ui::Button defaultButton = ui::Button::None);

// Ends the program start (or the program) with `exitCode` once the box has been shown; caught by
// the program's main, which writes `reason` (the box's text) on standard error when the code is
// not 0.
class ProgramEnd : public std::runtime_error
{
public:
    explicit ProgramEnd(int exitCode, const QString &why = QString())
        : std::runtime_error("program end"), code(exitCode), reason(why)
    {
    }
    int code;
    QString reason;
};

} // namespace ws
