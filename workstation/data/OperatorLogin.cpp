/*
 * Forwards its arguments unchanged to RunLevelLogin and returns that answer.
 */
#include "workstation/data/OperatorLogin.h"

#include "workstation/data/Registration.h"

namespace ws
{

bool OperatorLogin(const QString &caption, int minLevel, const QString &action)
{
    return RunLevelLogin(caption, minLevel, action);
}

} // namespace ws
