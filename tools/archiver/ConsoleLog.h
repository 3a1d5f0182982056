#pragma once
// The archiver's console log: every line goes to standard output, or to the file named with
// "-log<file>" (created empty at the start, as a redirection would). Error lines also go, with a
// time stamp, to the error log named with "-ilog[file]". The first error decides the exit code.
#include <QString>

#include <cstdio>

namespace archiver
{

// Exit codes (docs/archiver.md).
enum ExitCode : int {
    Success = 0,
    NotAllProcessed = 1, // some files were left out (duplicate names, unsupported members)
    FatalError = 2,      // reading or writing failed midway
    DamagedArchive = 3,  // the archive is damaged or holds members that are refused
    OpenError = 6,       // a file or the archive could not be found or opened
    UsageError = 7,      // bad command line
    CreateError = 9,     // a file or folder could not be created
    NoFiles = 10,        // nothing to add or to extract
};

class ConsoleLog
{
public:
    ConsoleLog() = default;
    ~ConsoleLog();
    ConsoleLog(const ConsoleLog &) = delete;
    ConsoleLog &operator=(const ConsoleLog &) = delete;

    // Empty: standard output. False (with the reason) when the file cannot be created.
    bool open(const QString &logFile, QString *error);
    // Error lines are appended to `path` too, naming `archive`.
    void setErrorLog(const QString &path, const QString &archive);

    void line(const QString &text);
    void error(ExitCode code, const QString &text);

    bool hasErrors() const { return m_exitCode != Success; }
    int exitCode() const { return m_exitCode; }

private:
    std::FILE *m_out = stdout;
    bool m_ownsOut = false;
    QString m_errorLog;
    QString m_archive;
    int m_exitCode = Success;
};

} // namespace archiver
