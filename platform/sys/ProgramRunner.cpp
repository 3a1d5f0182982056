/*
 * Runs an outside program through QProcess, either as a child this object owns or detached from
 * it. start() checks its input, replaces the previous process object and returns once the child is
 * running or has failed to start. Output is gathered in m_output by the readyRead handler,
 * waitFinished() and output(). m_started records a successful start, which lets waitFinished()
 * tell a failed start from a child that has ended.
 */
#include "platform/sys/ProgramRunner.h"

#include "platform/sys/Wait.h"

#include <QFileInfo>

namespace sys
{

namespace
{
// Upper limit, in milliseconds, on how long start() blocks.
constexpr int startLimitMs = 10000;
}

ProgramRunner::ProgramRunner(QObject *parent) : QObject(parent) {}

ProgramRunner::ProgramRunner(const QString &program, const QStringList &arguments,
                             const QString &workingDirectory, QObject *parent)
    : QObject(parent), m_program(program), m_arguments(arguments), m_workingDirectory(workingDirectory)
{
}

ProgramRunner::~ProgramRunner()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(3000);
    }
}

void ProgramRunner::prepare(QProcess &process) const
{
    process.setProgram(m_program);
    process.setArguments(m_arguments);
    if (!m_workingDirectory.isEmpty())
        process.setWorkingDirectory(m_workingDirectory);
    // Merged channels put standard error into the same stream as standard output, so output()
    // holds both in one buffer.
    process.setProcessChannelMode(m_capture ? QProcess::MergedChannels : QProcess::ForwardedChannels);
}

bool ProgramRunner::start()
{
    // Refused before anything is reset, so a second start() leaves the running child's output and
    // its m_started flag as they were.
    if (isRunning()) {
        m_error = QStringLiteral("%1 is already running").arg(m_program);
        return false;
    }
    m_started = false;
    m_output.clear();
    m_error.clear();
    if (m_program.isEmpty()) {
        m_error = QStringLiteral("no program given");
        return false;
    }
    if (!m_workingDirectory.isEmpty() && !QFileInfo(m_workingDirectory).isDir()) {
        m_error = QStringLiteral("working folder %1 does not exist").arg(m_workingDirectory);
        return false;
    }
    // The old process has ended by now; deleting it also drops its signal connections, so it can
    // no longer add to m_output.
    delete m_process;
    m_process = new QProcess(this);
    prepare(*m_process);
    connect(m_process, &QProcess::readyRead, this, [this] { m_output += m_process->readAll(); });
    connect(m_process, &QProcess::finished, this, [this](int exitCode, QProcess::ExitStatus status) {
        // After a crash QProcess has no valid exit code, so the negative constant is sent instead.
        emit finished(status == QProcess::CrashExit ? Crashed : exitCode);
    });
    m_process->start();
    if (!m_process->waitForStarted(startLimitMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(m_program, m_process->errorString());
        return false;
    }
    // Nothing is ever typed to a child: one that asks a question reads end-of-file, not our input.
    m_process->closeWriteChannel();
    m_started = true;
    return true;
}

bool ProgramRunner::startDetached(qint64 *pid)
{
    m_error.clear();
    if (m_program.isEmpty()) {
        m_error = QStringLiteral("no program given");
        return false;
    }
    // A local object is enough because the child is not tied to it. For the same reason
    // isRunning(), kill() and output() do not cover a detached child.
    QProcess process;
    prepare(process);
    // Overrides the capture setting: no one would read the pipe of a detached child.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    if (!process.startDetached(pid)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(m_program, process.errorString());
        return false;
    }
    return true;
}

int ProgramRunner::waitFinished(int timeoutMs)
{
    if (!m_started || !m_process)
        return NotStarted;
    const auto ended = [this] { return m_process->state() == QProcess::NotRunning; };
    // A child that has already ended still gives its result inside another wait; only a running
    // one gives Busy.
    if (!ended() && isWaiting())
        return Busy; // inside another wait: blocking would freeze every line, nesting is not done
    waitUntil(ended, timeoutMs, 10);
    if (!ended())
        return TimedOut;
    // Picks up what arrived after the last readyRead. A child that exits with 3 then gives 3, one
    // killed by a signal gives -2.
    m_output += m_process->readAll();
    return m_process->exitStatus() == QProcess::CrashExit ? Crashed : m_process->exitCode();
}

bool ProgramRunner::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

qint64 ProgramRunner::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void ProgramRunner::kill()
{
    if (isRunning())
        m_process->kill();
}

QByteArray ProgramRunner::output()
{
    // readAll() empties the process's buffer, so repeated calls add no byte twice.
    if (m_process)
        m_output += m_process->readAll();
    return m_output;
}

} // namespace sys
