#pragma once
// The real dialogs are shown and operated in a helper process, so that a box that does not behave
// ends that process (it gives up after 20 s) instead of hanging the test program. The helper is this
// test program started again with STATION_UI_TEST_HELPER set: before main() it creates a QApplication
// on the offscreen platform, shows one box through ui::Dialogs, reports what the box looks like line
// by line ("KEY value"), operates it as told and prints its result.
#include <QMap>
#include <QStringList>

namespace uitest
{

// Runs the helper with `role` and returns its report: each line's first word is the key, the rest
// the value (repeated keys are joined with "|"). Key "EXIT" holds the exit code.
// `headless`: the helper is a console program (QCoreApplication) that calls a few boxes.
QMap<QString, QString> runDialogHelper(const QStringList &role, bool headless = false);

} // namespace uitest
