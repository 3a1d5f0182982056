#pragma once
// Starting outside programs (the archiver, the notifier, helper scripts). A program is started with
// an argument vector, never through a shell, so no argument is ever split or interpreted. A missing
// program, or one that cannot be executed, is a failed start.
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace sys
{

class ProgramRunner : public QObject
{
    Q_OBJECT
public:
    // Results of waitFinished() besides the child's exit code (0..255).
    static constexpr int TimedOut = -1;   // still running when the time was up
    static constexpr int Crashed = -2;    // ended by a signal
    static constexpr int NotStarted = -3; // start() was not called or failed
    static constexpr int Busy = -4;       // called inside another wait: nothing was waited for

    explicit ProgramRunner(QObject *parent = nullptr);
    ProgramRunner(const QString &program, const QStringList &arguments = {},
                  const QString &workingDirectory = QString(), QObject *parent = nullptr);
    // A child still running is killed.
    ~ProgramRunner() override;

    // `program`: a path, or a bare name looked up in PATH.
    void setProgram(const QString &program) { m_program = program; }
    void setArguments(const QStringList &arguments) { m_arguments = arguments; }
    // Empty: the current folder of this process.
    void setWorkingDirectory(const QString &dir) { m_workingDirectory = dir; }
    // The original programs could start a child without a window; there is no such notion here.
    void setHidden(bool hidden) { m_hidden = hidden; }
    bool isHidden() const { return m_hidden; }
    // Capture the child's standard output and error (see output()); otherwise they go to this
    // process's own. The child's standard input is always empty (end of file at once).
    void setCaptureOutput(bool capture) { m_capture = capture; }

    QString program() const { return m_program; }
    QStringList arguments() const { return m_arguments; }

    // Starts the child; false when the program is missing or cannot be started (errorString()).
    bool start();
    // Starts the child so that it outlives this object and this process.
    bool startDetached(qint64 *pid = nullptr);

    // Waits (processing events through the wait helper) until the child ends or `timeoutMs` passes.
    // Returns its exit code, TimedOut, Crashed or NotStarted. Called inside another wait it never
    // blocks and never nests: it returns Busy at once and the child runs on (a caller that cannot
    // return first follows finished() instead of waiting).
    int waitFinished(int timeoutMs);

    bool isRunning() const;
    qint64 processId() const;
    void kill();
    // What the child wrote so far, when capturing.
    QByteArray output();
    QString errorString() const { return m_error; }

signals:
    void finished(int exitCode); // exit code, or Crashed

private:
    void prepare(QProcess &process) const;

    QString m_program;
    QStringList m_arguments;
    QString m_workingDirectory;
    bool m_hidden = false;
    bool m_capture = false;
    bool m_started = false;
    QProcess *m_process = nullptr;
    QByteArray m_output;
    QString m_error;
};

} // namespace sys
