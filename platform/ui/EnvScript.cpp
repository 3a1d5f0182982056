/*
 * Sets up the answers to a program's boxes from environment variables. A script file is read once,
 * line by line, into a ScriptedAnswerer, which is installed only after the last line, so the boxes
 * that follow find all answers queued. Logging is separate: a callback on the answerer appends
 * each box to the log as it comes up. The line parser and the log writer are also open to callers
 * that feed answers while the program runs.
 */
#include "platform/ui/EnvScript.h"

#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/UnattendedAnswerer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace ui
{

namespace
{

// Case and surrounding spaces do not matter, so " Cancel" matches "cancel". None means the name is
// unknown, and applyAnswerLine() then rejects the line.
Button buttonNamed(const QString &name)
{
    static const struct {
        const char *name;
        Button button;
    } names[] = {{"ok", Button::Ok},        {"cancel", Button::Cancel}, {"yes", Button::Yes},
                 {"no", Button::No},        {"abort", Button::Abort},   {"retry", Button::Retry},
                 {"ignore", Button::Ignore}};
    const QString n = name.trimmed().toLower();
    for (const auto &entry : names)
        if (n == QLatin1String(entry.name))
            return entry.button;
    return Button::None;
}

// Keeps a log record on one line: a line break inside the text becomes a backslash and a letter.
// The parameter is a copy, so the caller's text is not changed.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n"))
        .replace(QLatin1Char('\r'), QLatin1String("\\r"));
}

std::unique_ptr<ScriptedAnswerer> newLoggedAnswerer()
{
    auto answerer = std::make_unique<ScriptedAnswerer>();
    // Whether to log is decided when the answerer is created; the path itself is read again for
    // each record in appendDialogLog().
    if (!qEnvironmentVariableIsEmpty("STATION_DIALOG_LOG"))
        answerer->setOnBox([](const BoxRecord &box) { appendDialogLog(box.caption, box.text); });
    return answerer;
}

} // namespace

void appendDialogLog(const QString &first, const QString &second)
{
    const QString logPath = qEnvironmentVariable("STATION_DIALOG_LOG");
    if (logPath.isEmpty())
        return;
    // The file is opened and closed for each record, so earlier records are already written if the
    // program ends abruptly. A log that cannot be opened drops the record without disturbing the
    // run.
    QFile log(logPath);
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    log.write((oneLine(first) + QLatin1Char('\t') + oneLine(second) + QLatin1Char('\n')).toUtf8());
}

// The first space ends the verb, and the rest is passed on with its inner spaces: "login anna my
// pass" gives the name "anna" and the password "my pass", so a name cannot contain a space. Verbs
// are case-sensitive, unlike button names. Spaces at the ends of the line are lost.
bool applyAnswerLine(ScriptedAnswerer &answerer, const QString &line)
{
    const QString trimmed = line.trimmed();
    const QString verb = trimmed.section(QLatin1Char(' '), 0, 0);
    const QString rest = trimmed.section(QLatin1Char(' '), 1);
    if (verb == QLatin1String("press")) {
        const Button b = buttonNamed(rest);
        if (b == Button::None)
            return false;
        answerer.press(b);
    } else if (verb == QLatin1String("login")) {
        answerer.logIn(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
    } else if (verb == QLatin1String("cancel-login")) {
        answerer.cancelLogin();
    } else if (verb == QLatin1String("enter")) {
        answerer.enter(rest);
    } else if (verb == QLatin1String("cancel-input")) {
        answerer.cancelInput();
    } else if (verb == QLatin1String("file")) {
        answerer.chooseFile(rest);
    } else if (verb == QLatin1String("cancel-file")) {
        answerer.cancelFile();
    } else if (verb == QLatin1String("choose")) {
        answerer.choose(rest);
    } else if (verb == QLatin1String("cancel-choice")) {
        answerer.cancelChoice();
    } else if (verb == QLatin1String("auto-ok")) {
        answerer.setAutoOk(true);
    } else {
        return false;
    }
    return true;
}

bool installScriptFromEnvironment()
{
    const QString scriptPath = qEnvironmentVariable("STATION_DIALOG_SCRIPT");
    if (scriptPath.isEmpty()) {
        // Without a display nobody could answer a box: it must not wait for ever.
        if (windowsUnseen())
            setAnswerer(std::make_unique<UnattendedAnswerer>());
        // False even when the unattended answerer was just installed: the result speaks only of a
        // script.
        return false;
    }
    auto answerer = newLoggedAnswerer();
    QFile f(scriptPath);
    if (!f.open(QIODevice::ReadOnly)) {
        // A script that is not there answers nothing: the run would not be the one asked for.
        const QByteArray line =
            (QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
             QStringLiteral(": файл сценария STATION_DIALOG_SCRIPT \"%1\" не открывается: %2\n")
                 .arg(scriptPath, f.errorString()))
                .toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        // _exit() does not flush stdio buffers and runs no destructors, so the message has to be
        // pushed out first.
        std::fflush(stderr);
        ::_exit(1);
    }
    {
        QTextStream in(&f);
        while (!in.atEnd()) {
            const QString line = in.readLine();
            // Blank lines and lines whose first visible character is # are not answers and are
            // passed over.
            if (!line.trimmed().isEmpty() && !line.trimmed().startsWith(QLatin1Char('#')))
                applyAnswerLine(*answerer, line);
        }
    }
    setAnswerer(std::move(answerer));
    return true;
}

ScriptedAnswerer &ensureScriptedAnswerer()
{
    // An answerer already scripted is kept together with its queued answers. Any other installed
    // one is replaced, and destroyed once no running box holds it.
    if (auto *scripted = dynamic_cast<ScriptedAnswerer *>(&answerer()))
        return *scripted;
    auto fresh = newLoggedAnswerer();
    // Taken before the move, which hands over ownership but leaves the object at the same address.
    // It is valid until another answerer is installed.
    ScriptedAnswerer &ref = *fresh;
    setAnswerer(std::move(fresh));
    return ref;
}

} // namespace ui
