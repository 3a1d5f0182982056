#pragma once
// The server as one object: it owns the modules and the server's timers, runs the start in its
// order and the ordered shut-down steps, and hands each module what it needs. The main window is
// its view: the server shows through it and it asks the server (ServerActions) to close or stop.
#include "platform/db/Table.h"
#include "server/data/ServerActions.h"

#include <QObject>
#include <QPointer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace ui
{
class WaitService;
class WaitHandle;
}

namespace halvorne
{

class EventIntake;
class TCheckForm;
class TEventRegistration;
class TEditDataModule;
class TNetDataModule;
class TPblNet;
class TRemDM;
class TServerTimers;
class TSupervision;
class TVeskDataModule;
class TVeskForm;

class Server : public QObject, public ServerActions
{
    Q_OBJECT
public:
    // `waits` shows the wait windows of the start, the modules and the shut-down.
    explicit Server(ui::WaitService &waits, QObject *parent = nullptr);
    ~Server() override;

    // The whole start: the main window, the modules in their order and the window's show. Empty
    // when the server runs; otherwise the program ends with the exit code (0: the start was
    // cancelled; the ordered steps that apply have run). `modulesUp` runs once the modules are
    // created, before the window is shown (the program's exception handler and stop signal).
    std::optional<int> start(const std::function<void()> &modulesUp = {});

    // ServerActions.
    bool closeQuery() override;
    void shutDownNow() override;
    bool closeAllowed() const override { return closeAllowed_; }
    QString shutDownWaitText() const override { return waitText_; }
    void setNotification(bool on) override;
    void saveWaitARM(int seconds) override;
    // The workstation watchdog ended the server (no workstation alive).
    bool stoppedByWatchdog() const { return watchdogStopped_; }

    // Why the start failed (for standard error), after start() returned a non-zero code.
    QString failReason() const { return failReason_; }

    // The application's exception handler: rows in the error log, no dialog.
    void AppException(QObject *sender, const std::exception_ptr &error);

    // Hands `module` to the server's process-wide services: its database to the error log, the write
    // groups, the operator log-in and the backup (EventDatabase), the module to the schedule's timers;
    // null takes them back. The start calls it as it makes the event data module; a test that makes
    // the module alone calls it as well.
    static void ConnectServices(TVeskDataModule *module);

    // The window and the modules (null before their step of the start).
    TVeskForm *form() const { return form_; }
    TServerTimers &timers() { return *timers_; }
    TVeskDataModule *events() const { return vesk_; }
    TEditDataModule *editing() const { return edit_; }
    TPblNet *transceivers() const { return pblNet_; }
    TNetDataModule *transport() const { return net_; }
    // The supervision timers' handlers (made with the modules).
    TSupervision *supervision() const { return supervision_.get(); }
    // The registration (made with the event data module).
    TEventRegistration &registration() { return *registration_; }
    // Where the lines and the transceivers hand their events instead of the registration (a test's
    // recorder); set before createModules.
    void setLineIntake(EventIntake *intake) { lineIntake_ = intake; }
    // The settings store (table Password of the shared folder).
    db::Table &store() { return passTbl_; }

    // The steps of start(), in their order, for tests that run them one by one: the registry, the
    // aliases and the settings store; the modules (the event data module alone: createEventModule);
    // the window's show with the stored settings.
    void formCreate();
    void createModules();
    void createEventModule();
    void formShow();

private:
    void shutDownSteps(bool askBackup);
    // The watchdog's stop: the window closes without the question and the shut-down steps.
    void stopWithoutQuestion();
    void showWaitWindow(const QString &text, bool centred);
    void deleteServerAliases();

    ui::WaitService &waits_;
    db::Table passTbl_;
    std::unique_ptr<TServerTimers> timers_;
    std::unique_ptr<TSupervision> supervision_;
    // The registration outlives the modules it serves (it notices when its data module is gone).
    std::unique_ptr<TEventRegistration> registration_;
    EventIntake *lineIntake_ = nullptr;
    // The window first, the modules after it; destroyed in the reverse order.
    TVeskForm *form_ = nullptr;
    TCheckForm *checkForm_ = nullptr;
    TRemDM *remDM_ = nullptr;
    TVeskDataModule *vesk_ = nullptr;
    TEditDataModule *edit_ = nullptr;
    TPblNet *pblNet_ = nullptr;
    TNetDataModule *net_ = nullptr;
    std::unique_ptr<ui::WaitHandle> waitWindow_;
    QString waitText_;
    QString failReason_;
    bool closeAllowed_ = false;
    bool watchdogStopped_ = false;
    bool closing_ = false;
};

} // namespace halvorne
