#pragma once
// Runs one built program or shell command as a process in a given folder and environment and keeps
// what it wrote.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace programs
{

struct Outcome {
    bool finished = false;
    int exitCode = -1;
    QString out, err;

    // The lines of standard error that the program itself wrote ("<name>: ..."), without the
    // platform's own warnings.
    QStringList ownErrorLines(const QString &program) const;
};

// The environment of a run that must not touch anything outside `sandbox`: HOME, the XDG folders
// and no display.
QProcessEnvironment sandboxEnvironment(const QString &sandbox);

Outcome runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                   const QString &folder, const QByteArray &input = {}, int timeoutMs = 60000);
Outcome runShell(const QString &script, const QProcessEnvironment &env, const QString &folder,
                 const QByteArray &input = {}, int timeoutMs = 60000);

// Every file and folder below `root` (relative paths, sorted).
QStringList treeOf(const QString &root);

} // namespace programs
