#pragma once
// A program of the build started as a process whose boxes answer a dialog script: the script, the
// dialog log and the sound log are files beside each other in a folder of the test.
#include "support/Paths.h"

#include <QAtomicInt>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <csignal>

namespace testsupport
{

// The text of a file (UTF-8); empty when it cannot be read.
inline QString readTextFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

class ScriptedProgram
{
public:
    // Starts `name` with `base` plus the script `answers` (one answer per line) written into
    // `folder`; every program of a test gets files of its own.
    ScriptedProgram(const QString &name, const QProcessEnvironment &base, const QString &answers,
                    const QString &folder)
    {
        static QAtomicInt serial;
        base_ = folder + QStringLiteral("/%1-%2").arg(name).arg(serial.fetchAndAddRelaxed(1));
        QFile f(base_ + QStringLiteral(".script"));
        if (f.open(QIODevice::WriteOnly))
            f.write(answers.toUtf8());
        f.close();
        QProcessEnvironment e = base;
        e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), base_ + QStringLiteral(".script"));
        e.insert(QStringLiteral("STATION_DIALOG_LOG"), base_ + QStringLiteral(".log"));
        e.insert(QStringLiteral("STATION_SOUND_LOG"), base_ + QStringLiteral(".sound"));
        proc.setProcessEnvironment(e);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(testsupport::program(name), {});
    }
    // Ends a program still running: SIGTERM (the programs close in order), then a kill.
    ~ScriptedProgram()
    {
        if (proc.state() != QProcess::NotRunning) {
            ::kill(pid_t(proc.processId()), SIGTERM);
            if (!proc.waitForFinished(30000)) {
                proc.kill();
                proc.waitForFinished(5000);
            }
        }
    }
    ScriptedProgram(const ScriptedProgram &) = delete;
    ScriptedProgram &operator=(const ScriptedProgram &) = delete;

    QString dialogLog() const { return readFile(base_ + QStringLiteral(".log")); }
    QString soundLog() const { return readFile(base_ + QStringLiteral(".sound")); }
    static QString readFile(const QString &path) { return readTextFile(path); }

    QProcess proc;

private:
    QString base_;
};

} // namespace testsupport
