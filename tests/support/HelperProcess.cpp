/*
 * When a given environment variable is set, the process runs a helper function instead of its
 * normal work and exits with its result.
 */
#include "support/HelperProcess.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <cstdlib>
#include <vector>

namespace testsupport
{

bool runHelperRoleIfAsked(const char *variable, RoleFunction runRole)
{
    if (!qEnvironmentVariableIsSet(variable))
        return false;
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        std::_Exit(98);
    static QList<QByteArray> words = cmdline.readAll().split('\0');
    if (!words.isEmpty() && words.last().isEmpty())
        words.removeLast();
    // Points into `words`, so that list must stay alive and unchanged from here on.
    static std::vector<char *> argv;
    for (QByteArray &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::exit(runRole(static_cast<int>(words.size()), argv.data()));
}

} // namespace testsupport
