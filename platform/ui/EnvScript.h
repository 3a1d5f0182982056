#pragma once
// Answers for the boxes of a whole program run, for end-to-end tests of the real programs: when the
// environment names a script file (STATION_DIALOG_SCRIPT), a ScriptedAnswerer answers every box from
// it, and each box is appended to the log file STATION_DIALOG_LOG (when set) as one line
// "caption<TAB>text". Script lines: "press Ok|Cancel|Yes|No|Abort|Retry|Ignore",
// "login <name> <password>", "cancel-login", "enter <text>", "cancel-input", "file <path>",
// "cancel-file", "choose <item>", "cancel-choice" (a choice window such as the server's start
// dialog), "auto-ok" (boxes offering only Ok are answered Ok).
#include <QString>

namespace ui
{

class ScriptedAnswerer;

// Returns true when a script was installed. Without a script on the offscreen platform the
// UnattendedAnswerer answers (a box that needs an answer ends the program).
bool installScriptFromEnvironment();

// The installed answerer when it is a scripted one; otherwise installs a scripted one (logging to
// STATION_DIALOG_LOG like the dialog script) and returns it.
ScriptedAnswerer &ensureScriptedAnswerer();

// Applies one answer line of the dialog script to `answerer`. False when the line is not one.
bool applyAnswerLine(ScriptedAnswerer &answerer, const QString &line);

// Appends one line to the log file STATION_DIALOG_LOG, when set; line breaks become "\n".
void appendDialogLog(const QString &first, const QString &second);

} // namespace ui
