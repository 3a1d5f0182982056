#pragma once
// Answers for the boxes of a whole program run, for end-to-end tests of the real programs: when the
// environment names a script file (STATION_DIALOG_SCRIPT), a ScriptedAnswerer answers every box from
// it, and each box is appended to the log file STATION_DIALOG_LOG (when set) as one line
// "caption<TAB>text". Script lines: "press Ok|Cancel|Yes|No", "login <name> <password>",
// "cancel-login", "enter <text>", "cancel-input", "auto-ok" (boxes offering only Ok are answered Ok).
namespace ui
{

// Returns true when a script was installed.
bool installScriptFromEnvironment();

} // namespace ui
