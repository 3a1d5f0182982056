// Quillon and Quillon600: the transceiver configurator (the build's record capacity comes from the
// window library it links).
#include "configurator/ui/Program.h"
#include "configurator/ui/TA_Form.h"
#include "platform/ui/EnvScript.h"
#include "platform/ui/UiScript.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ui::installScriptFromEnvironment();
    quillon::Program program;
    int exitCode = 0;
    QObject::connect(program.A_Form.get(), &quillon::TA_Form::programEnded, &app, [&](int code) {
        exitCode = code;
        QApplication::exit(code);
    });
    program.A_Form->show();
    // A test script driving the windows; its "quit" ends the program as the system's stop does.
    ui::startUiScriptFromEnvironment(program.A_Form.get(), [] { QApplication::exit(0); });
    const int result = app.exec();
    return result != 0 ? result : exitCode;
}
