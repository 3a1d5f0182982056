#include "common/ArchiverLog.h"

#include <QFile>

#include <algorithm>

namespace archiver
{

namespace
{

// A processed file: the line ends with "OK" as a word of its own. Only the end counts, so a name
// or an error text that merely contains the letters ("Stock.db", "broken") is not taken for one.
bool isOkLine(const QString &line)
{
    if (line.size() < 2 || line.right(2).compare(QLatin1String("OK"), Qt::CaseInsensitive) != 0)
        return false;
    return line.size() == 2 || line.at(line.size() - 3).isSpace();
}

// A file left alone because it exists already.
bool isSkipLine(const QString &line)
{
    return line.startsWith(QLatin1String("SKIPP"), Qt::CaseInsensitive);
}

// "Adding    /station/VeskDB/Ce.DB  OK" -> "Ce.DB"
QString fileNameOf(const QString &okLine)
{
    QString text = okLine.left(okLine.size() - 2).trimmed();
    const int slash = std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
    if (slash >= 0)
        return text.mid(slash + 1);
    // No folder: drop the leading verb.
    const int blank = text.indexOf(QLatin1Char(' '));
    return blank >= 0 ? text.mid(blank).trimmed() : text;
}

} // namespace

QString defaultCompletionWord()
{
    return QStringLiteral("Готово");
}

QString addedLine(const QString &path)
{
    return QStringLiteral("Adding    %1  OK").arg(path);
}

QString extractedLine(const QString &path)
{
    return QStringLiteral("Extracting  %1  OK").arg(path);
}

QString folderCreatedLine(const QString &path)
{
    return QStringLiteral("Creating    %1  OK").arg(path);
}

QString skippedLine(const QString &path)
{
    return QStringLiteral("Skipping    %1  (already exists)").arg(path);
}

QString doneLine()
{
    return QStringLiteral("Done");
}

QString errorLine(const QString &text)
{
    return QStringLiteral("ERROR: ") + text;
}

LogCheck checkLog(const QString &logText, int skipLines, const QString &completionWord)
{
    LogCheck result;
    QStringList lines = logText.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast(); // the newline that ends the last line starts no new one
    const qsizetype first = qsizetype(std::max(skipLines, 0)) + 2;
    if (lines.size() <= first) {
        result.reason = QStringLiteral("the log holds nothing after its banner");
        return result;
    }
    for (qsizetype i = first; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed(); // also drops the CR of CR LF
        if (isSkipLine(line))
            continue;
        if (isOkLine(line)) {
            result.files.append(fileNameOf(line));
            continue;
        }
        const bool completed = (!completionWord.isEmpty() && line == completionWord) ||
                               line.compare(QLatin1String("DONE"), Qt::CaseInsensitive) == 0;
        result.ok = completed && !result.files.isEmpty();
        if (!completed)
            result.reason = line.isEmpty() ? QStringLiteral("line %1 is empty").arg(i + 1) : line;
        else if (!result.ok)
            result.reason = QStringLiteral("the log names no processed file");
        return result;
    }
    result.reason = QStringLiteral("the log ends without the completion line");
    return result;
}

LogCheck checkLogFile(const QString &path, int skipLines, const QString &completionWord)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LogCheck result;
        result.reason = QStringLiteral("cannot read the log %1: %2").arg(path, file.errorString());
        return result;
    }
    return checkLog(QString::fromUtf8(file.readAll()), skipLines, completionWord);
}

} // namespace archiver
