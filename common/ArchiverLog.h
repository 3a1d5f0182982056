#pragma once
// The console log of the archiver and the check that judges it. The archiver writes the log; the
// backup, the archive view and the restore read it back with checkLog(). Both sides take the line
// texts from here, so they cannot drift apart (Qt Core only).
//
// Layout of a log (see docs/archiver.md):
//   banner      addBannerLines() lines for "a", extractBannerLines() for "e" and "x"
//   one line per file:  "Adding    <path>  OK", "Extracting  <path>  OK", "Creating    <folder>  OK",
//                       "Skipping    <path>  (already exists)"
//   the end:    "Done" on success, else "ERROR: <what>: <reason>" where the error happened
#include <QString>
#include <QStringList>

namespace archiver
{

// The number the readers pass as their skip count: they skip that many lines plus two.
constexpr int kAddLogSkip = 6;     // logs of "a"
constexpr int kExtractLogSkip = 5; // logs of "e" and "x"
constexpr int addBannerLines()
{
    return kAddLogSkip + 2;
}
constexpr int extractBannerLines()
{
    return kExtractLogSkip + 2;
}

// The completion word of a Russian console ("Готово"); the English "Done" is always accepted.
QString defaultCompletionWord();

// Line texts written by the archiver.
QString addedLine(const QString &path);
QString extractedLine(const QString &path);
QString folderCreatedLine(const QString &path);
QString skippedLine(const QString &path);
QString doneLine();
QString errorLine(const QString &text);

struct LogCheck {
    bool ok = false;
    // The file name (after the last path separator) of every "OK" line, in order; the callers show
    // them as progress.
    QStringList files;
    // Why the log was judged bad (empty when ok).
    QString reason;
};

// Judges an archiver log. The first `skipLines` + 2 lines (the banner) are skipped; then, line by
// line: a "Skipping" line is passed over, a line ending with the word "OK" is a processed file, and
// the first other line decides: good when it is the completion word (exact case) or "Done" (any
// case) and at least one file was processed, bad otherwise. A log without any "OK" line is bad (a
// run that processed no file, also one that only skipped files). A log that ends before the
// deciding line, or holds nothing after the banner, is bad: the archiver always ends a good run with
// the completion line, so a log without it belongs to a run that was cut off.
LogCheck checkLog(const QString &logText, int skipLines,
                  const QString &completionWord = defaultCompletionWord());

// The same for a log file (UTF-8). A missing or unreadable file is bad.
LogCheck checkLogFile(const QString &path, int skipLines,
                      const QString &completionWord = defaultCompletionWord());

} // namespace archiver
