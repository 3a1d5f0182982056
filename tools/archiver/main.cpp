// The station's console archiver: makes, lists and unpacks the backup and journal archives for the
// server. It never asks anything: every decision comes from the command line, every message goes to
// its log, and the exit code tells the caller how it went (docs/archiver.md).
#include "common/ArchiverLog.h"
#include "common/ProgramStart.h"
#include "tools/archiver/Archive.h"
#include "tools/archiver/CommandLine.h"
#include "tools/archiver/ConsoleLog.h"

#include <QCoreApplication>
#include <QStringList>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <sys/resource.h>

namespace
{

// Member names are UTF-8 in the archive; libarchive converts through the C library's character
// set, so it must be UTF-8 whatever the environment says.
void useUtf8CharacterSet()
{
    for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        if (std::setlocale(LC_CTYPE, name))
            return;
    }
}

// -ri<P>: 15 is normal priority, 1 the lowest; the priority is only ever lowered.
void applyPriority(int priority)
{
    if (priority <= 0)
        return;
    const int niceness = (15 - priority) * 19 / 14;
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, 0);
    if (errno == 0 && niceness > current)
        setpriority(PRIO_PROCESS, 0, niceness);
}

} // namespace

int main(int argc, char **argv)
{
    // A reader that goes away must not kill a run halfway: writes to it just fail.
    std::signal(SIGPIPE, SIG_IGN);
    station::ProgramDoc doc;
    doc.name = QStringLiteral("rar");
    doc.summary =
        QStringLiteral("консольный архиватор станции (архивы журналов, резервные копии, восстановление)");
    doc.usage = {QStringLiteral(
        "a|e|x|l [-ri<P>] [-m<N>] [-ep] [-o-|-o+] [-r] [-ilog<файл>] <архив> [файлы|@список]")};
    doc.notes = {QStringLiteral("Ничего не спрашивает; всё пишет в свой журнал (docs/archiver.md).")};
    doc.exitCodes = {{archiver::Success, "всё сделано"},
                     {archiver::NotAllProcessed, "часть файлов пропущена"},
                     {archiver::FatalError, "чтение или запись прервались"},
                     {archiver::DamagedArchive, "архив повреждён или содержит отвергнутые элементы"},
                     {archiver::OpenError, "файл или архив не найден или не открывается"},
                     {archiver::UsageError, "неверная командная строка"},
                     {archiver::CreateError, "файл или папка не создаётся"},
                     {archiver::NoFiles, "нечего добавлять или извлекать"}};
    doc.arguments = station::ProgramDoc::Arguments::Own;
    if (const auto end = station::startProgram(argc, argv, doc))
        return *end;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rar"));
    useUtf8CharacterSet();

    const archiver::ParseResult parsed = archiver::parseCommandLine(app.arguments().mid(1));
    archiver::ConsoleLog log;
    QString error;
    if (parsed.ok && !log.open(parsed.options.logFile, &error)) {
        log.line(archiver::errorLine(
            QStringLiteral("cannot create log file %1: %2").arg(parsed.options.logFile, error)));
        return archiver::CreateError;
    }
    if (!parsed.ok) {
        for (const QString &line : archiver::headerLines())
            log.line(line);
        log.error(archiver::UsageError, parsed.error);
        return log.exitCode();
    }
    log.setErrorLog(parsed.options.errorLogFile, parsed.options.archive);
    applyPriority(parsed.options.priority);
    return archiver::runCommand(parsed.options, log);
}
