#include "platform/ui/EnvScript.h"

#include "platform/ui/ScriptedAnswerer.h"

#include <QFile>
#include <QTextStream>

namespace ui
{

namespace
{

Button buttonNamed(const QString &name)
{
    const QString n = name.toLower();
    if (n == QLatin1String("ok"))
        return Button::Ok;
    if (n == QLatin1String("cancel"))
        return Button::Cancel;
    if (n == QLatin1String("yes"))
        return Button::Yes;
    if (n == QLatin1String("no"))
        return Button::No;
    return Button::None;
}

} // namespace

bool installScriptFromEnvironment()
{
    const QString scriptPath = qEnvironmentVariable("STATION_DIALOG_SCRIPT");
    if (scriptPath.isEmpty())
        return false;
    auto answerer = std::make_unique<ScriptedAnswerer>();
    QFile f(scriptPath);
    if (f.open(QIODevice::ReadOnly)) {
        QTextStream in(&f);
        while (!in.atEnd()) {
            const QString line = in.readLine().trimmed();
            const QString verb = line.section(QLatin1Char(' '), 0, 0);
            const QString rest = line.section(QLatin1Char(' '), 1);
            if (verb == QLatin1String("press"))
                answerer->press(buttonNamed(rest));
            else if (verb == QLatin1String("login"))
                answerer->logIn(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
            else if (verb == QLatin1String("cancel-login"))
                answerer->cancelLogin();
            else if (verb == QLatin1String("enter"))
                answerer->enter(rest);
            else if (verb == QLatin1String("cancel-input"))
                answerer->cancelInput();
            else if (verb == QLatin1String("auto-ok"))
                answerer->setAutoOk(true);
        }
    }
    const QString logPath = qEnvironmentVariable("STATION_DIALOG_LOG");
    ScriptedAnswerer *raw = answerer.get();
    if (!logPath.isEmpty()) {
        raw->setOnBox([logPath](const BoxRecord &box) {
            QFile log(logPath);
            if (!log.open(QIODevice::WriteOnly | QIODevice::Append))
                return;
            QString text = box.text;
            text.replace(QLatin1Char('\n'), QLatin1String("\\n"))
                .replace(QLatin1Char('\r'), QLatin1String("\\r"));
            log.write((box.caption + QLatin1Char('\t') + text + QLatin1Char('\n')).toUtf8());
        });
    }
    setAnswerer(std::move(answerer));
    return true;
}

} // namespace ui
