#include "tools/archiver/ConsoleLog.h"

#include "common/ArchiverLog.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstring>

namespace archiver
{

ConsoleLog::~ConsoleLog()
{
    if (m_ownsOut)
        std::fclose(m_out);
}

bool ConsoleLog::open(const QString &logFile, QString *error)
{
    if (logFile.isEmpty())
        return true;
    std::FILE *file = std::fopen(QFile::encodeName(logFile).constData(), "we");
    if (!file) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    m_out = file;
    m_ownsOut = true;
    return true;
}

void ConsoleLog::setErrorLog(const QString &path, const QString &archive)
{
    m_errorLog = path;
    m_archive = archive;
}

void ConsoleLog::line(const QString &text)
{
    // One call, one line: a control character in a name (a line break in a member name, say)
    // must not start a line of its own that the log's readers would take for a verdict.
    QString clean = text;
    for (QChar &c : clean) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    const QByteArray bytes = clean.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out);
    std::fflush(m_out);
}

void ConsoleLog::error(ExitCode code, const QString &text)
{
    if (m_exitCode == Success)
        m_exitCode = code;
    line(errorLine(text));
    if (m_errorLog.isEmpty())
        return;
    QFile file(m_errorLog);
    if (file.open(QIODevice::Append)) {
        const QString entry = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss ")) +
                              (m_archive.isEmpty() ? QString() : m_archive + QStringLiteral(": ")) + text +
                              QLatin1Char('\n');
        file.write(entry.toUtf8());
    }
}

} // namespace archiver
