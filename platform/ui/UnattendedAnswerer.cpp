#include "platform/ui/UnattendedAnswerer.h"

#include "platform/ui/EnvScript.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <unistd.h>

namespace ui
{

namespace
{

QString oneLine(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.simplified();
}

QString programName()
{
    const QString path = QCoreApplication::applicationFilePath();
    return path.isEmpty() ? QStringLiteral("program") : QFileInfo(path).fileName();
}

void writeLine(const QString &line)
{
    const QByteArray bytes = (programName() + QStringLiteral(": ") + line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Ends the process at once: the box is somewhere in the program's start or work, with its windows
// and modules half made, so no destructor runs. A box is never shown while a write transaction is
// open, so the tables are whole.
[[noreturn]] void endUnanswered(const QString &kind, const QString &caption, const QString &text)
{
    appendDialogLog(caption, text);
    QString what = kind + QStringLiteral(" \"") + oneLine(caption) + QLatin1Char('"');
    if (!text.isEmpty())
        what += QStringLiteral(" (") + oneLine(text) + QLatin1Char(')');
    writeLine(what +
              QStringLiteral(" ждёт ответа, а ответить некому: нет дисплея (QT_QPA_PLATFORM=offscreen) "
                             "и нет сценария STATION_DIALOG_SCRIPT; программа завершена"));
    std::fflush(stdout);
    ::_exit(UnansweredBoxExit);
}

} // namespace

bool windowsUnseen()
{
    // Asked through the application object's properties: this part of the program knows no GUI.
    const QCoreApplication *app = QCoreApplication::instance();
    return app && app->inherits("QGuiApplication") &&
           app->property("platformName").toString() == QLatin1String("offscreen");
}

Button UnattendedAnswerer::message(const MessageRequest &request)
{
    if (request.buttons == Buttons(Button::Ok)) {
        appendDialogLog(request.caption, request.text);
        writeLine(oneLine(request.caption) + QStringLiteral(": ") + oneLine(request.text));
        return Button::Ok;
    }
    endUnanswered(QStringLiteral("окно"), request.caption, request.text);
}

InputResult UnattendedAnswerer::input(const InputRequest &request)
{
    endUnanswered(QStringLiteral("окно ввода"), request.caption, request.prompt);
}

LoginResult UnattendedAnswerer::login(const LoginRequest &request)
{
    endUnanswered(QStringLiteral("окно входа оператора"), request.caption, request.hint);
}

FileResult UnattendedAnswerer::file(const FileRequest &request)
{
    endUnanswered(QStringLiteral("окно выбора файла"), request.caption, QString());
}

ChoiceResult UnattendedAnswerer::choice(const ChoiceRequest &request)
{
    endUnanswered(QStringLiteral("окно"), request.caption, request.items.join(QStringLiteral(" / ")));
}

} // namespace ui
