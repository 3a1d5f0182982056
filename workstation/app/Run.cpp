/*
 * Runs one workstation process from command line to exit code. RunWorkstation handles the
 * arguments first, then installs the dialog, script and sound hooks, takes the single-copy lock
 * and reads the computer name and network settings. Only then does it build the data module, whose
 * creation runs the start dialog, and after it the main window, which lives inside the module's
 * lifetime. A failed start goes through startFailed, which repeats on standard error what the user
 * was told and supplies the exit code.
 */
#include "workstation/app/Run.h"

#include "common/ProgramStart.h"
#include "platform/sys/Registry.h"
#include "platform/sys/SingleInstance.h"
#include "platform/sys/TerminationSignals.h"
#include "platform/ui/EnvScript.h"
#include "platform/ui/QtDialogs.h"
#include "platform/ui/UiScript.h"
#include "platform/ui/WaitWindow.h"
#include "workstation/app/SoundLog.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Settings.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/StartForm.h"

#include <QApplication>
#include <QDialog>
#include <cstdio>

namespace ws
{

namespace
{

// Only the name and summary depend on the layout. The name is used again later, as the prefix of
// the refusal and failure messages.
station::ProgramDoc programDoc(const Layout &layout)
{
    station::ProgramDoc doc;
    doc.name = layout.compact ? QStringLiteral("Sorvane") : QStringLiteral("WorkStation");
    doc.summary = layout.compact
                      ? QStringLiteral("АРМ диспетчера, компактная сборка для экранов шириной 1024")
                      : QStringLiteral("АРМ диспетчера");
    doc.usage = {QString()};
    doc.notes = {
        QStringLiteral("Аргументов нет (кроме параметров Qt, например -platform offscreen). Режим "
                       "(локальный или сетевой) выбирается в окне запуска; сценарий "
                       "STATION_DIALOG_SCRIPT отвечает на него строкой \"choose Локальный режим\".")};
    doc.environment = {station::EnvHome,
                       station::EnvConfigDir,
                       station::EnvRuntimeDir,
                       station::EnvDialogScript,
                       station::EnvDialogLog,
                       station::EnvUiScript,
                       {"STATION_SOUND_LOG", "файл, в который дописываются звуки (время<TAB>файл) вместо "
                                             "воспроизведения"},
                       station::EnvReportDir,
                       station::EnvKeyboardLayouts,
                       station::EnvQtPlatform};
    doc.exitCodes = {station::ExitOkDoc, station::ExitStartFailedDoc, station::ExitUsageDoc,
                     station::ExitUnansweredBoxDoc};
    doc.arguments = station::ProgramDoc::Arguments::Qt;
    doc.needsConfigFolder = true;
    doc.needsHomeFolder = true;
    return doc;
}

// The start cannot go on: the box has been shown; standard error gets the reason too.
int startFailed(const QString &program, const QString &reason)
{
    // simplified() folds the line breaks of a box text into single spaces, so each failure stays
    // one line on standard error.
    const QByteArray line =
        (program + QStringLiteral(": запуск не удался: ") + reason.simplified() + QLatin1Char('\n')).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    return station::ExitStartFailed;
}

} // namespace

void CreateLaterForms(QObject *owner)
{
    // Each entry is a bare QObject carrying only its name; the owner deletes them along with
    // itself.
    for (const char *name : {"CompledForm", "MapForm", "CntrForm", "FullDislForm", "ListForm", "EventForm",
                             "MessageForm", "SpyReport", "ClOpReport"}) {
        auto *o = new QObject(owner);
        o->setObjectName(QString::fromLatin1(name));
    }
}

int RunWorkstation(int argc, char **argv, const Layout &layout)
{
    const station::ProgramDoc doc = programDoc(layout);
    // A value here means the run is already over, so it is returned before any QApplication
    // exists.
    if (const auto end = station::startProgram(argc, argv, doc))
        return *end;
    QApplication app(argc, argv);
    // QApplication has removed the options it recognises from arguments(), and mid(1) drops the
    // program name; whatever is left was not understood.
    if (const auto end = station::refuseArguments(app.arguments().mid(1), doc.name))
        return *end;
    // These hooks must precede the first Box below, which already goes through the dialog service.
    ui::useWidgetDialogs();
    ui::installScriptFromEnvironment();
    installSoundLogFromEnvironment();
    CurrentLayout = layout;

    // 1. One workstation per computer, whichever build.
    sys::SingleInstance firstCopy(QStringLiteral("WorkStFirstCopy"));
    // firstCopy is a local of this function, so it lasts until the run returns.
    if (!firstCopy.tryAcquire()) {
        Box(QStringLiteral("Ошибка: Повторный запуск приложения"),
            QStringLiteral("Приложение \"Рабочая станция\" уже загружено !"), ui::Button::Ok, ui::Icon::None,
            true);
        return startFailed(doc.name, QStringLiteral("Приложение \"Рабочая станция\" уже загружено !"));
    }

    sys::Registry reg;
    ComputerName = sys::computerName(reg).trimmed();
    // The fallback has six characters, so it also brings up the length warning below.
    if (ComputerName.isEmpty())
        ComputerName = QStringLiteral("NoName");
    if (ComputerName.size() > 4)
        Box(QStringLiteral("Запуск приложения"),
            QStringLiteral(
                "Имя компьютера \"%1\" длиннее 4 символов. Сервер извещений узнаёт рабочую станцию "
                "только по первым 4 символам имени: контроль связи с сервером работать не будет.")
                .arg(ComputerName),
            ui::Button::Ok, ui::Icon::Warning, true);
    // Must come before the start dialog: the server search takes its port, prefix, tries and reply
    // time from settings().
    ReadNetworkSettings(reg, settings());

    // 2. The data module (start dialog and tables), then the main window and the later forms.
    ui::WaitWindows waits;
    auto *dm = new TWorkStDataModule(&waits);
    try {
        // A ProgramEnd with code 0 ends quietly with 0; with another code the result is
        // ExitStartFailed, not the code carried by the exception.
        dm->WorkStDataModuleCreate(runStartDialog);
    } catch (const ProgramEnd &end) {
        delete dm;
        return end.code == 0 ? 0 : startFailed(doc.name, end.reason);
    }
    auto *form = new TA_Form;
    form->FormCreate();
    CreateLaterForms(form);

    // The system stopping the workstation: the close without the question, with the module's end.
    sys::onTerminationSignal(form, [form] { form->closeWithoutQuestion(); });

    int rc = 0;
    // closed() is asked again after each step because creating, showing or registering may already
    // have closed the form. Entering the event loop after that could wait for a last-window signal
    // that never comes.
    if (!form->closed()) {
        form->show();
        form->FormShow();
        // The workstation starts with the registration open and no operator registered.
        if (!form->closed())
            form->RegBtnClick();
        ui::startUiScriptFromEnvironment(form);
        QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);
        if (!form->closed())
            rc = app.exec();
    }
    // Copied out before the form is deleted; the form goes first because the module was there
    // before it.
    const QString failure = form->startFailure();
    delete form;
    delete dm;
    if (!failure.isEmpty())
        return startFailed(doc.name, failure);
    return rc;
}

} // namespace ws
