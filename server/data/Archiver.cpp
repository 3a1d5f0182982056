#include "server/data/Archiver.h"

#include "platform/sys/Paths.h"

#include "platform/sys/ProgramRunner.h"
#include "server/data/Boxes.h"
#include "server/data/Globals.h"

#include <QDir>
#include <QFile>

namespace halvorne
{

QString ArchiverProgram()
{
    return sys::shippedFile(QString::fromLatin1(kArchiverProgram), sys::Shipped::Program);
}

bool ValidArchiverPath(const QString &path)
{
    if (path.isEmpty() || path.size() > 4096 || path.startsWith(QLatin1Char('@')))
        return false;
    for (QChar c : path)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

ArchiverResult RunArchiver(const QString &command, const QStringList &switches, const QStringList &paths,
                           const QString &logPath, int skipLines, int timeoutMs,
                           const QString &archiveOnFailure, const QStringList &listFiles)
{
    ArchiverResult result;
    if (!ValidArchiverPath(logPath))
        return result;
    for (const QString &p : paths)
        if (!ValidArchiverPath(p))
            return result;

    QString listFile;
    if (!listFiles.isEmpty()) {
        for (const QString &p : listFiles)
            if (!ValidArchiverPath(p) || !QDir::isAbsolutePath(p) || p.contains(QLatin1Char('*')) ||
                p.contains(QLatin1Char('?')))
                return result;
        listFile = logPath + QStringLiteral(".lst");
        QFile list(listFile);
        if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return result;
        list.write((listFiles.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        if (!list.flush())
            return result;
    }

    QStringList args{command};
    args << switches << (QStringLiteral("-log") + logPath) << QStringLiteral("--") << paths;
    if (!listFile.isEmpty())
        args << QLatin1Char('@') + listFile;
    sys::ProgramRunner runner(ArchiverProgram(), args, ProgramFolder());
    runner.setHidden(true);
    if (!runner.start()) {
        ShowBox(QStringLiteral("Ошибка архивирования"),
                QStringLiteral("Проверьте наличие RAR.EXE в рабочем каталоге!"), BoxOk, BoxIcon::Error);
        return result;
    }
    result.started = true;
    const int code = runner.waitFinished(timeoutMs);
    if (code == sys::ProgramRunner::TimedOut) {
        runner.kill();
        runner.waitFinished(5000);
    } else {
        result.finished = true;
        result.exitCode = code;
    }
    result.log = archiver::checkLogFile(logPath, skipLines);
    if (!listFile.isEmpty())
        QFile::remove(listFile);
    if (!result.ok()) {
        if (QFile::exists(logPath))
            KeepAsBad(logPath);
        if (!archiveOnFailure.isEmpty() && QFile::exists(archiveOnFailure))
            KeepAsBad(archiveOnFailure);
    }
    return result;
}

bool KeepAsBad(const QString &path)
{
    const QString bad = path + QStringLiteral(".bad");
    QFile::remove(bad);
    return QFile::rename(path, bad);
}

} // namespace halvorne
