/*
 * Builds one argument vector from a command, switches and paths, runs the archiver with it and
 * judges the run by its log. RunArchiver waits for the end itself, while ArchiverRun returns at
 * once and learns of the end through the runner's signal, with a timer as its limit. Both go
 * through prepareRun before the process starts and through judge after it has ended, so they
 * refuse the same paths and keep the same failed files. A refused path is found before the list
 * file is written.
 */
#include "server/data/Archiver.h"

#include "platform/sys/Paths.h"

#include "platform/sys/ProgramRunner.h"
#include "server/data/Boxes.h"
#include "server/data/Globals.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <algorithm>

namespace halvorne
{

QString ArchiverProgram()
{
    return sys::shippedFile(QString::fromLatin1(kArchiverProgram), sys::Shipped::Program);
}

// The length limit counts UTF-16 units. Only a leading "@" is refused: "@names" fails, "/a/@b"
// passes. A leading "-" passes too, because prepareRun puts the paths behind "--".
bool ValidArchiverPath(const QString &path)
{
    if (path.isEmpty() || path.size() > 4096 || path.startsWith(QLatin1Char('@')))
        return false;
    for (QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

namespace
{

// The argument vector of one run; writes the list file. False when a path is refused.
bool prepareRun(const QString &command, const QStringList &switches, const QStringList &paths,
                const QString &logPath, const QStringList &listFiles, QStringList &args, QString &listFile)
{
    if (!ValidArchiverPath(logPath))
        return false;
    for (const QString &p : paths)
        if (!ValidArchiverPath(p))
            return false;
    if (!listFiles.isEmpty()) {
        // One line of the list file is one path. Control characters are refused, so a name holding
        // a line break cannot turn into two entries, and a mask cannot pull in other files.
        for (const QString &p : listFiles)
            if (!ValidArchiverPath(p) || !QDir::isAbsolutePath(p) || p.contains(QLatin1Char('*')) ||
                p.contains(QLatin1Char('?')))
                return false;
        listFile = logPath + QStringLiteral(".lst");
        QFile list(listFile);
        if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        list.write((listFiles.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // A write that fails, for instance on a full disk, shows here, before the archiver could
        // read a shortened list.
        if (!list.flush())
            return false;
    }
    args = QStringList{command};
    // With command "a", one switch and log "/b/x.lg" the vector is: a, -idp, -log/b/x.lg, --, the
    // paths, @/b/x.lg.lst. The list reference is added after the path check, which would refuse
    // its "@".
    args << switches << (QStringLiteral("-log") + logPath) << QStringLiteral("--") << paths;
    if (!listFile.isEmpty())
        args << QLatin1Char('@') + listFile;
    return true;
}

std::unique_ptr<sys::ProgramRunner> makeRunner(const QStringList &args)
{
    auto runner = std::make_unique<sys::ProgramRunner>(
        ArchiverProgram(), args, ProgramFolder());
    runner->setHidden(true);
    return runner;
}

void missingArchiverBox()
{
    ShowBox(QStringLiteral("Ошибка архивирования"),
            QStringLiteral("Проверьте наличие RAR.EXE в рабочем каталоге!"), BoxOk, BoxIcon::Error);
}

// Judges the log of a run that has ended; on a bad verdict the log and the archive are kept as
// ".bad".
void judge(ArchiverResult &result, const QString &logPath, int skipLines, const QString &listFile,
           const QString &archiveOnFailure, const QString &whyNotFinished)
{
    result.log = archiver::checkLogFile(logPath, skipLines);
    // A run cut short fails whatever its log says, since a log can look good up to the point of
    // the kill.
    if (!result.finished && !whyNotFinished.isEmpty()) {
        result.log.ok = false;
        result.log.reason = whyNotFinished;
    }
    if (!listFile.isEmpty())
        QFile::remove(listFile);
    // ok() also needs `started`, so callers set it before judging. The exit code is passed on but
    // does not take part in the verdict.
    if (!result.ok()) {
        if (QFile::exists(logPath))
            KeepAsBad(logPath);
        if (!archiveOnFailure.isEmpty() && QFile::exists(archiveOnFailure))
            KeepAsBad(archiveOnFailure);
    }
}

} // namespace

ArchiverResult RunArchiver(const QString &command, const QStringList &switches, const QStringList &paths,
                           const QString &logPath, int skipLines, int timeoutMs,
                           const QString &archiveOnFailure, const QStringList &listFiles)
{
    ArchiverResult result;
    QStringList args;
    QString listFile;
    if (!prepareRun(command, switches, paths, logPath, listFiles, args, listFile))
        return result;
    const auto runner = makeRunner(args);
    if (!runner->start()) {
        missingArchiverBox();
        return result;
    }
    result.started = true;
    const int code = runner->waitFinished(timeoutMs);
    QString why;
    if (code == sys::ProgramRunner::TimedOut || code == sys::ProgramRunner::Busy) {
        // Inside another wait nothing may be waited for: the run is given up rather than block.
        why = code == sys::ProgramRunner::Busy ? QStringLiteral("архиватор запущен внутри другого ожидания")
                                               : QStringLiteral("архиватор не завершился вовремя");
        runner->kill();
        // After a timeout the killed program gets up to five seconds to end, so that judge does
        // not rename files it is still writing.
        runner->waitFinished(5000);
    } else {
        result.finished = true;
        result.exitCode = code;
    }
    judge(result, logPath, skipLines, listFile, archiveOnFailure, why);
    return result;
}

ArchiverRun::ArchiverRun(QObject *parent) : QObject(parent) {}

ArchiverRun::~ArchiverRun()
{
    // The callback is dropped and the signal cut before the kill, so the end of the process cannot
    // reach a half-destroyed object.
    m_done = nullptr;
    if (m_runner) {
        QObject::disconnect(m_runner.get(), nullptr, this, nullptr);
        m_runner->kill();
    }
}

bool ArchiverRun::start(const QString &command, const QStringList &switches, const QStringList &paths,
                        const QString &logPath, int skipLines, int timeoutMs, const QString &archiveOnFailure,
                        const QStringList &listFiles, std::function<void(const ArchiverResult &)> done,
                        bool quiet)
{
    if (isRunning())
        return false;
    QStringList args;
    // prepareRun sets the list file only when there are files to list, so the name of an earlier
    // run must not remain.
    m_listFile.clear();
    if (!prepareRun(command, switches, paths, logPath, listFiles, args, m_listFile))
        return false;
    m_runner = makeRunner(args);
    if (!m_runner->start()) {
        m_runner.reset();
        if (!m_listFile.isEmpty())
            QFile::remove(m_listFile);
        if (!quiet)
            missingArchiverBox();
        return false;
    }
    m_logPath = logPath;
    m_skipLines = skipLines;
    m_archiveOnFailure = archiveOnFailure;
    m_done = std::move(done);
    m_stopped = false;
    connect(m_runner.get(), &sys::ProgramRunner::finished, this, [this](int code) { ended(code); });
    // The timer of an earlier run goes away, otherwise it could stop the new one.
    delete m_limit;
    m_limit = new QTimer(this);
    m_limit->setSingleShot(true);
    connect(m_limit, &QTimer::timeout, this, [this] {
        m_stopped = true;
        m_stopReason = QStringLiteral("архиватор не завершился вовремя");
        if (m_runner)
            m_runner->kill();
    });
    // Zero or a negative limit does not mean "no limit": the timer fires on the next pass of the
    // event loop.
    m_limit->start(std::max(timeoutMs, 0));
    return true;
}

bool ArchiverRun::isRunning() const
{
    return m_runner && m_runner->isRunning();
}

void ArchiverRun::stop()
{
    if (!isRunning())
        return;
    m_stopped = true;
    m_stopReason = QStringLiteral("архиватор остановлен");
    m_runner->kill();
}

void ArchiverRun::ended(int code)
{
    if (m_limit)
        m_limit->stop();
    ArchiverResult result;
    result.started = true;
    QString why;
    if (m_stopped) {
        why = m_stopReason;
    } else {
        result.finished = true;
        result.exitCode = code;
    }
    judge(result, m_logPath, m_skipLines, m_listFile, m_archiveOnFailure, why);
    // The callback leaves the member before it is called, so it cannot run twice, and nothing here
    // touches the object after it.
    auto done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done(result);
}

bool KeepAsBad(const QString &path)
{
    const QString bad = path + QStringLiteral(".bad");
    // QFile::rename does not overwrite, so the older ".bad" has to go first; only the latest bad
    // file of a name is kept.
    QFile::remove(bad);
    return QFile::rename(path, bad);
}

} // namespace halvorne
