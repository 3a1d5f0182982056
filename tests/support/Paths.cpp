/*
 * Builds program paths from the running test program's own folder, whatever the working directory.
 */
#include "support/Paths.h"

#include <QCoreApplication>

namespace testsupport
{

QString binDir()
{
    return QCoreApplication::applicationDirPath();
}

QString program(const QString &name)
{
    return binDir() + "/" + name;
}

} // namespace testsupport
