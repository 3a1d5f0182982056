/*
 * Runs a child process to its end and turns what it did into an Outcome. runShell wraps a script
 * for bash and goes through runProgram, which starts the QProcess and hands it to finish for
 * input, waiting and collecting. Callers prepare the environment with sandboxEnvironment
 * beforehand and can compare treeOf taken before and after a run to see whether it left files
 * behind.
 */
#include "ProgramRun.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>

namespace programs
{

QStringList Outcome::ownErrorLines(const QString &program) const
{
    // For program "rar" a line "rar: no file" is kept and "qt.qpa: no file" is dropped; empty
    // lines never count.
    QStringList lines;
    for (const QString &line : err.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (line.startsWith(program + QStringLiteral(": ")))
            lines << line;
    return lines;
}

QProcessEnvironment sandboxEnvironment(const QString &sandbox)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // keys() returns a separate list, so removing entries does not disturb the loop.
    for (const QString &name : env.keys())
        if (name.startsWith(QLatin1String("STATION_")) || name == QLatin1String("DISPLAY") ||
            name == QLatin1String("WAYLAND_DISPLAY") || name == QLatin1String("QT_QPA_PLATFORM"))
            env.remove(name);
    env.insert(QStringLiteral("HOME"), sandbox + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), sandbox + QStringLiteral("/xdg-config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), sandbox + QStringLiteral("/xdg-runtime"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), sandbox + QStringLiteral("/xdg-data"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), sandbox + QStringLiteral("/xdg-cache"));
    // The sanitizer's leak report is not what these runs judge.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

namespace
{

Outcome finish(QProcess &p, const QByteArray &input, int timeoutMs)
{
    Outcome r;
    // A program that could not be started keeps the defaults: finished false, exitCode -1, both
    // texts empty.
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    // The end of input lets a program that reads standard input to its end go on instead of
    // waiting for the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        // After a timeout finished stays false, but the output written so far is still collected
        // for the caller's message.
        p.kill();
        p.waitForFinished(5000);
    } else {
        // A crash ends the process too, yet does not count as finished.
        r.finished = p.exitStatus() == QProcess::NormalExit;
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

Outcome runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                   const QString &folder, const QByteArray &input, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(folder);
    p.start(program, args);
    return finish(p, input, timeoutMs);
}

Outcome runShell(const QString &script, const QProcessEnvironment &env, const QString &folder,
                 const QByteArray &input, int timeoutMs)
{
    return runProgram(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script}, env, folder, input,
                      timeoutMs);
}

QStringList treeOf(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order; sorting makes two snapshots comparable with ==.
    found.sort();
    return found;
}

} // namespace programs
