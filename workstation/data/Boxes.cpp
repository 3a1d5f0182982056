/*
 * Passes its arguments on unchanged and returns the button that the dialog service reports.
 */
#include "workstation/data/Boxes.h"

namespace ws
{

ui::Button Box(const QString &caption, const QString &text, ui::Buttons buttons, ui::Icon icon, bool topMost,
               ui::Button defaultButton)
{
    return ui::Dialogs::messageBox(caption, text, buttons, icon, topMost, defaultButton);
}

} // namespace ws
