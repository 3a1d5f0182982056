#include "workstation/app/Run.h"

#include "platform/sys/Registry.h"
#include "platform/sys/SingleInstance.h"
#include "platform/ui/EnvScript.h"
#include "platform/ui/UiScript.h"
#include "workstation/app/SoundLog.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace ws
{

namespace
{

int signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char c = 1;
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

} // namespace

void CreateLaterForms(QObject *owner)
{
    for (const char *name :
         {"WarnForm", "CompledForm", "MapForm", "CntrForm", "FullDislForm", "ListForm", "SheduleForm",
          "EventForm", "MessageForm", "AdmRegUserForm", "RegUserForm", "SpyReport", "ClOpReport"}) {
        auto *o = new QObject(owner);
        o->setObjectName(QString::fromLatin1(name));
    }
}

int RunWorkstation(int argc, char **argv, const Layout &layout)
{
    QApplication app(argc, argv);
    ui::installScriptFromEnvironment();
    installSoundLogFromEnvironment();
    CurrentLayout = layout;

    // 1. One workstation per computer, whichever build.
    sys::SingleInstance firstCopy(QStringLiteral("WorkStFirstCopy"));
    if (!firstCopy.tryAcquire()) {
        Box(QStringLiteral("Ошибка: Повторный запуск приложения"),
            QStringLiteral("Приложение \"Рабочая станция\" уже загружено !"), ui::Button::Ok, ui::Icon::None,
            true);
        return 1;
    }

    sys::Registry reg;
    ComputerName = sys::computerName(reg).trimmed();
    if (ComputerName.isEmpty())
        ComputerName = QStringLiteral("NoName");
    if (ComputerName.size() > 4)
        Box(QStringLiteral("Запуск приложения"),
            QStringLiteral(
                "Имя компьютера \"%1\" длиннее 4 символов. Сервер извещений узнаёт рабочую станцию "
                "только по первым 4 символам имени: контроль связи с сервером работать не будет.")
                .arg(ComputerName),
            ui::Button::Ok, ui::Icon::Warning, true);
    ReadNetworkSettings(reg, settings());

    // 2. The data module (start dialog and tables), then the main window and the later forms.
    auto *dm = new TWorkStDataModule;
    try {
        dm->WorkStDataModuleCreate();
    } catch (const ProgramEnd &end) {
        delete dm;
        return end.code;
    }
    auto *form = new TA_Form;
    form->FormCreate();
    CreateLaterForms(form);

    // The system stopping the workstation: the close without the question, with the module's end.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, form);
        QObject::connect(notifier, &QSocketNotifier::activated, form, [form, notifier] {
            char c;
            [[maybe_unused]] auto n = ::read(signalPipe[0], &c, 1);
            notifier->setEnabled(false);
            form->closeWithoutQuestion();
        });
        std::signal(SIGTERM, onTerminate);
        std::signal(SIGINT, onTerminate);
    }

    int rc = 0;
    if (!form->closed()) {
        form->show();
        form->FormShow();
        ui::startUiScriptFromEnvironment(form);
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
        if (!form->closed())
            rc = app.exec();
    }
    delete form;
    delete dm;
    return rc;
}

} // namespace ws
