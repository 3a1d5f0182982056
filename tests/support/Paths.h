#pragma once
#include <QString>

namespace testsupport
{
// The folder of the built programs (the test programs lie beside them).
QString binDir();
// Full path of one built program.
QString program(const QString &name);
} // namespace testsupport
