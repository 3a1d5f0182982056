#pragma once
// The workstation's operator log-in for closing and for the settings: the platform's log-in box,
// the operators of the station whose access level is high enough, the password checked by the
// station's password module (common/Password) against its stored hash, as the server does.
#include <QString>

namespace ws
{

// Offers the operators with an access level of at least `minLevel`; a wrong password is told and
// asked again. On success sets CurrentOperator and writes the operator journal. False when
// cancelled or when there is no operator table.
bool OperatorLogin(const QString &caption, int minLevel, const QString &action);

} // namespace ws
