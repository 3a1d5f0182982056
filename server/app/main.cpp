// Halvorne, the notification server.
#include "common/ProgramStart.h"
#include "platform/sys/SingleInstance.h"
#include "platform/sys/TerminationSignals.h"
#include "platform/sys/Wait.h"
#include "platform/ui/EnvScript.h"
#include "platform/ui/QtDialogs.h"
#include "platform/ui/UiScript.h"
#include "platform/ui/WaitWindow.h"
#include "server/app/Server.h"
#include "server/data/Boxes.h"
#include "server/data/Globals.h"
#include "server/app/ServerApp.h"
#include "server/console/VeskForm.h"
#include "server/intake/InputTurn.h"

#include <cstdio>
#include <memory>

namespace
{

// A shut-down step failed (named on standard error).
constexpr int ExitShutDownFailed = 4;
// The workstation watchdog stopped the server: no dispatcher workstation was alive.
constexpr int ExitWatchdog = 5;

station::ProgramDoc programDoc()
{
    station::ProgramDoc doc;
    doc.name = QStringLiteral("Halvorne");
    doc.summary = QStringLiteral("сервер извещений станции");
    doc.usage = {QString()};
    doc.notes = {QStringLiteral("Аргументов нет (кроме параметров Qt, например -platform offscreen). "
                                "Останавливается по SIGTERM или SIGINT упорядоченным завершением.")};
    doc.environment = {station::EnvHome,         station::EnvConfigDir,
                       station::EnvRuntimeDir,   station::EnvTablePassword,
                       station::EnvDialogScript, station::EnvDialogLog,
                       station::EnvUiScript,     station::EnvComPorts,
                       station::EnvReportDir,    station::EnvKeyboardLayouts,
                       station::EnvQtPlatform};
    doc.exitCodes = {station::ExitOkDoc,
                     station::ExitStartFailedDoc,
                     station::ExitUsageDoc,
                     station::ExitUnansweredBoxDoc,
                     {ExitShutDownFailed, "шаг упорядоченного завершения не удался"},
                     {ExitWatchdog, "остановлен контролем АРМ: нет активных рабочих мест диспетчеров"}};
    doc.arguments = station::ProgramDoc::Arguments::Qt;
    doc.needsHomeFolder = true;
    return doc;
}

// The start cannot go on: the box has been shown; standard error gets the reason too.
int startFailed(const QString &reason)
{
    const QByteArray line =
        (QStringLiteral("Halvorne: запуск не удался: ") + reason.simplified() + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    return station::ExitStartFailed;
}

} // namespace

int main(int argc, char **argv)
{
    using namespace halvorne;
    const station::ProgramDoc doc = programDoc();
    if (const auto end = station::startProgram(argc, argv, doc))
        return *end;
    ServerApp app(argc, argv);
    if (const auto end = station::refuseArguments(app.arguments().mid(1), doc.name))
        return *end;
    ui::useWidgetDialogs();
    ui::installScriptFromEnvironment();

    // 1. One server per computer.
    sys::SingleInstance firstCopy(QStringLiteral("SP_FirstCopy"));
    if (!firstCopy.tryAcquire()) {
        ShowBox(QStringLiteral("Повторный запуск приложения"),
                QStringLiteral("Приложение \"Сервер извещений\" уже загружено !"), BoxOk);
        return startFailed(QStringLiteral("Приложение \"Сервер извещений\" уже загружено !"));
    }

    // What waits on all lines, sockets and datagram services is stored with one commit and
    // confirmed after it (server/intake/InputTurn.h).
    SetIntakeGroups(true);

    // 2. The server: the main window, then the modules in their order.
    ui::WaitWindows waits;
    auto server = std::make_unique<Server>(waits);
    TVeskForm *form = server->form();
    const auto end = server->start([&app, &server, form] {
        // 3. From now on an exception in a handler becomes an error-log row.
        app.setExceptionHandler([s = server.get()](QObject *sender, const std::exception_ptr &e) {
            s->AppException(sender, e);
        });
        // The system stopping the server: the shut-down steps without the operator's question.
        sys::onTerminationSignal(form, [form] {
            // The shut-down waits for the backup: it begins once a running wait has ended.
            sys::runOutsideWaits(form, [form] { form->ShutDownNow(); });
        });
    });
    if (end) {
        app.setExceptionHandler({});
        if (*end == 0)
            return 0;
        return startFailed(server->failReason());
    }

    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
    // A test script driving the windows; its "quit" is the system's stop request.
    ui::startUiScriptFromEnvironment(form);
    const int rc = app.exec();
    app.setExceptionHandler({});
    const bool watchdog = server->stoppedByWatchdog();
    server.reset();
    // A shut-down step that failed is named on standard error; the exit code says so too, as it
    // says a stop of the workstation watchdog.
    if (rc != 0)
        return rc;
    return ShutDownFailed ? ExitShutDownFailed : (watchdog ? ExitWatchdog : 0);
}
