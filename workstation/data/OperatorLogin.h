#pragma once
// The workstation's level log-in under its earlier name: the log-in dialog the main window installs
// (TAdmRegUserForm, workstation/ui/RegUserForms.h, through SetLevelLogin). New callers use
// AdmRegUserLogin.
#include <QString>

namespace ws
{

// Offers the operators with an access level of at least `minLevel`; on success sets CurrentOperator
// and writes the operator journal. False when cancelled or when no dialog is installed.
bool OperatorLogin(const QString &caption, int minLevel, const QString &action);

} // namespace ws
