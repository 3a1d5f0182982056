#pragma once
// Running the console archiver of the program folder. The archiver is started with an argument
// vector, never through a shell; paths are checked before they are passed and always follow the
// end of the switches, so no name can become a switch or a list file.
#include "common/ArchiverLog.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QTimer;

namespace sys
{
class ProgramRunner;
}

namespace halvorne
{

inline constexpr const char *kArchiverProgram = "rar";

// The console archiver: "<program folder>/rar" when the station keeps one there, else the installed
// one (sys::shippedFile).
QString ArchiverProgram();

struct ArchiverResult {
    bool started = false;  // false: the program is missing, or a path was refused
    bool finished = false; // false: still running when the time was up (it is then stopped)
    int exitCode = -1;
    archiver::LogCheck log; // the judgement of its log
    bool ok() const { return started && finished && log.ok; }
};

// A path that may reach the archiver: not empty, no control characters, not a list-file reference.
bool ValidArchiverPath(const QString &path);

// Runs "<program folder>/rar <command> <switches> -log<logPath> -- <paths> [@<list file>]" in the
// program folder, waits for it (processing messages) at most `timeoutMs`, and judges the log
// skipping `skipLines`. A missing program shows "Проверьте наличие RAR.EXE в рабочем каталоге!"
// under "Ошибка архивирования".
// `listFiles`: absolute paths of files (no masks) that the runner itself writes into the list file
// "<logPath>.lst" and passes as its last argument; a path that is not valid, not absolute or holds
// a mask character refuses the run. No caller's argument can name a list file.
// On a bad verdict nothing is deleted: `archiveOnFailure` (when given) and the log are renamed
// "<name>.bad" (replacing an older ".bad"), so a good archive judged by a bad log is never lost.
ArchiverResult RunArchiver(const QString &command, const QStringList &switches, const QStringList &paths,
                           const QString &logPath, int skipLines, int timeoutMs,
                           const QString &archiveOnFailure = QString(), const QStringList &listFiles = {});

// One archiver run that is never waited for: start() returns as soon as the archiver runs, and
// `done` is called once, from the event loop, when it has ended (or was stopped at its time limit
// or by stop()) and its log has been judged, as RunArchiver judges it. A run still going when the
// object goes away is stopped without calling `done`.
class ArchiverRun : public QObject
{
public:
    explicit ArchiverRun(QObject *parent = nullptr);
    ~ArchiverRun() override;

    // False when it could not start: a path refused, or the archiver missing (its box shown unless
    // `quiet`); `done` is then never called.
    bool start(const QString &command, const QStringList &switches, const QStringList &paths,
               const QString &logPath, int skipLines, int timeoutMs, const QString &archiveOnFailure,
               const QStringList &listFiles, std::function<void(const ArchiverResult &)> done,
               bool quiet = false);
    bool isRunning() const;
    // Stops a running archiver; `done` follows with `finished` false.
    void stop();

private:
    void ended(int code);

    std::unique_ptr<sys::ProgramRunner> m_runner;
    QTimer *m_limit = nullptr;
    bool m_stopped = false;
    QString m_logPath, m_listFile, m_archiveOnFailure, m_stopReason;
    int m_skipLines = 0;
    std::function<void(const ArchiverResult &)> m_done;
};

// Keeps a file that a check found bad: renamed "<path>.bad" (an older one replaced). False when it
// could not be renamed (it is then left as it is).
bool KeepAsBad(const QString &path);

} // namespace halvorne
