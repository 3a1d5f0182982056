// Quillon and Quillon600: the transceiver configurator. Both are this main over the one window
// library; QUILLON_RECORDS, set on this file alone, gives the program's record capacity.
#include "common/ProgramStart.h"
#include "configurator/ui/Build.h"
#include "configurator/ui/Program.h"
#include "configurator/ui/TA_Form.h"
#include "platform/ui/EnvScript.h"
#include "platform/ui/QtDialogs.h"
#include "platform/ui/UiScript.h"

#include <QApplication>

#ifndef QUILLON_RECORDS
#error "QUILLON_RECORDS must be 300 or 600"
#endif
// The check above catches only a missing definition; this one stops the build when the defined
// number is not an accepted capacity.
static_assert(quillon::isBuildRecords(QUILLON_RECORDS));

namespace
{

// Name and summary follow the build's capacity: 600 gives "Quillon600", any other accepted value
// "Quillon".
station::ProgramDoc programDoc()
{
    station::ProgramDoc doc;
    doc.name = QString::fromLatin1(QUILLON_RECORDS == 600 ? "Quillon600" : "Quillon");
    doc.summary = QStringLiteral("конфигуратор трансиверов на %1 объектов").arg(QUILLON_RECORDS);
    doc.usage = {QString()};
    doc.notes = {QStringLiteral("Аргументов нет (кроме параметров Qt, например -platform offscreen). Таблицы "
                                "сервера открываются через его псевдонимы (engine.ini папки конфигурации).")};
    doc.environment = {station::EnvHome,         station::EnvConfigDir, station::EnvRuntimeDir,
                       station::EnvDialogScript, station::EnvDialogLog, station::EnvUiScript,
                       station::EnvComPorts,     station::EnvReportDir, station::EnvQtPlatform};
    doc.exitCodes = {station::ExitOkDoc, station::ExitStartFailedDoc, station::ExitUsageDoc,
                     station::ExitUnansweredBoxDoc};
    doc.arguments = station::ProgramDoc::Arguments::Qt;
    return doc;
}

} // namespace

int main(int argc, char **argv)
{
    const station::ProgramDoc doc = programDoc();
    // Works on the raw arguments ahead of QApplication, so a run that ends here needs no display.
    if (const auto end = station::startProgram(argc, argv, doc))
        return *end;
    QApplication app(argc, argv);
    // QApplication has already taken out the options it knows, such as -platform, and mid(1) drops
    // the program name; what remains is foreign to both.
    if (const auto end = station::refuseArguments(app.arguments().mid(1), doc.name))
        return *end;
    ui::useWidgetDialogs();
    ui::installScriptFromEnvironment();
    // Declared after app because its windows need a living QApplication and must be destroyed
    // before it.
    quillon::Program program(QUILLON_RECORDS);
    int exitCode = 0;
    QObject::connect(program.A_Form.get(), &quillon::TA_Form::programEnded, &app, [&](int code) {
        // Kept beside the loop's own result, because a later exit(0), such as the script's "quit",
        // can replace the code. If the window ends with 3 and exit(0) follows, exec() returns 0
        // and main still returns 3.
        exitCode = code;
        QApplication::exit(code);
    });
    program.A_Form->show();
    // A test script driving the windows; its "quit" ends the program as the system's stop does.
    ui::startUiScriptFromEnvironment(program.A_Form.get(), [] { QApplication::exit(0); });
    const int result = app.exec();
    return result != 0 ? result : exitCode;
}
