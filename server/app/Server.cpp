#include "server/app/Server.h"

#include "common/MasterPassword.h"
#include "common/Schema.h"
#include "common/SettingsStore.h"
#include "platform/db/Database.h"
#include "platform/db/PgConfig.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/sys/QuitChannel.h"
#include "platform/sys/Registry.h"
#include "platform/sys/Wait.h"
#include "platform/ui/WaitService.h"
#include "server/console/AccessSheets.h"
#include "server/console/ArchivePage.h"
#include "server/console/CheckForm.h"
#include "server/console/GprsPage.h"
#include "server/console/GsmPage.h"
#include "server/console/ObjectEditor.h"
#include "server/console/ProtocolSheet.h"
#include "server/console/ReceivedPage.h"
#include "server/console/Selection.h"
#include "server/console/SettingSheets.h"
#include "server/console/StartForm.h"
#include "server/console/TemplatePages.h"
#include "server/console/VeskForm.h"
#include "server/data/AccessLevels.h"
#include "server/data/Backup.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"
#include "server/data/EventDatabase.h"
#include "server/data/EventIntake.h"
#include "server/data/Globals.h"
#include "server/data/Heartbeat.h"
#include "server/data/Modules.h"
#include "server/data/RemDM.h"
#include "server/data/ReserveTimer.h"
#include "server/data/Restore.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/data/ServerTimers.h"
#include "server/data/SharedFolders.h"
#include "server/data/Signalling.h"
#include "server/data/StatusView.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/NetDataModule.h"
#include "server/intake/PblNet.h"
#include "server/intake/Schedule.h"
#include "server/intake/Supervision.h"
#include "server/intake/UdpServices.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <algorithm>
#include <functional>

namespace halvorne
{

Server::Server(ui::WaitService &waits, QObject *parent)
    : QObject(parent), waits_(waits), timers_(std::make_unique<TServerTimers>())
{
    passTbl_.setTableName(QString::fromLatin1(settings::StoreTable));
    // The ten-minute timer: the GSM test clean-up and the backup countdown; the archive page keeps
    // its copy button disabled while the automatic backup runs.
    // The window first: the steps of the start show through it.
    form_ = new TVeskForm(passTbl_);
    form_->setActions(this);
    SetStatusView(form_);
    connect(timers_->ReservTimer, &QTimer::timeout, this, [this] {
        ReservTimerTimer(timers_->ReservTimer, [](bool running) {
            if (ArchivePage)
                ArchivePage->CopyBtn->setEnabled(!running);
        });
    });
}

Server::~Server()
{
    // The view first (its pages show the modules' tables), then the modules in the order of their
    // creation, as the start made them.
    supervision_.reset(); // its handlers work on the modules
    delete checkForm_;    // a window over the main window
    if (form_ && LoginLayouts() == form_->KeyboardLayouts.get())
        SetLoginLayouts(nullptr);
    delete form_;
    form_ = nullptr;
    delete remDM_;
    delete vesk_;
    delete edit_;
    delete pblNet_;
    delete net_;
    if (vesk_)
        ConnectServices(nullptr);
}

std::optional<int> Server::start(const std::function<void()> &modulesUp)
{
    // A step that cannot go on has shown its fatal box; the steps of the shut-down that apply run
    // and the program ends with the failure's code.
    auto failed = [this](const StartFailure &f) {
        failReason_ = QString::fromStdString(f.what());
        closing_ = true;
        Closing = true;
        timers_->stopAll();
        StopObjectTimers();
        WriteKeptErrorRows();
        deleteServerAliases();
        closeAllowed_ = true;
        return std::optional<int>(f.exitCode());
    };
    auto run = [&](const std::function<void()> &step) -> std::optional<int> {
        try {
            step();
        } catch (const StartFailure &f) {
            return failed(f);
        } catch (const std::exception &e) {
            const QString reason = QString::fromLocal8Bit(e.what());
            FatalBox(reason + QStringLiteral("\r\nВыполнение приложения прекращено."));
            return failed(StartFailure(reason));
        }
        return std::nullopt;
    };
    if (auto end = run([this] { formCreate(); }))
        return end;
    if (StartCancelled) {
        ShowBox(QStringLiteral("Выход"), QStringLiteral("Работа приложения СИ завершенена."), BoxOk,
                BoxIcon::Stop);
        closeAllowed_ = true;
        return 0;
    }
    if (auto end = run([this] { createModules(); }))
        return end;
    if (modulesUp)
        modulesUp();
    form_->show();
    try {
        formShow();
    } catch (const StartFailure &f) {
        return failed(f);
    } catch (...) {
        AppException(form_, std::current_exception());
    }
    return std::nullopt;
}

void Server::formCreate()
{
    sys::Registry reg;
    // 1. Registry values.
    Settings().loadRegistry(reg);
    ModeRC = ReadModeRC(reg);
    station::ensureMasterPassword();

    // 2. The settings store lies in the program folder's shared folder, in every mode. A restore
    // cut off during its swap is undone before anything opens a table.
    const QString program = ProgramFolder();
    RecoverInterruptedRestore(program);
    // The shared folders on a database server answer before anything is opened or written: a server
    // that is down, a wrong setting or the schemas of another station end the start, named.
    const QString unreachable = SharedFoldersUnreachable(program);
    if (!unreachable.isEmpty())
        FailStart(QStringLiteral("Таблицы станции на сервере баз данных недоступны: ") + unreachable);

    // 3. Database set-up.
    if (Settings().autoHandling()) {
        SetLocalAliases(program);
    } else {
        TStartForm start(form_);
        if (!start.Run())
            return;
    }

    // 4. The archiver's list of files to back up.
    QDir::setCurrent(program);
    QFile list(program + QStringLiteral("RestDB.lst"));
    if (list.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        list.write((program + QStringLiteral("VeskDB/*.?b*\r\n")).toLocal8Bit());
        list.write((program + QStringLiteral("LocalNetDB/*.db\r\n")).toLocal8Bit());
    }

    // 5. Period pickers and the schedule tolerance.
    const QDateTime now = sys::Clock::now();
    for (QDateTimeEdit *e : {form_->StartDate, form_->EndDate, form_->SelBegDT, form_->SelEndDT})
        e->setDateTime(now);
    const QTime tol = QTime::fromString(form_->ToleranceEdit->text(), QStringLiteral("hh:mm:ss"));
    if (tol.isValid())
        ToleranceTime = tol;

    // 6. The journal archive folder; the day of the failed-call counters.
    QDir().mkpath(program + QStringLiteral("logs"));
    CounterDay = sys::Clock::today();

    // 7. Caption.
    form_->setWindowTitle(MainCaption());

    // 8. The notification switch from the settings store (its passwords kept only as hashes).
    ConvertStoredPasswords(ConvertSettings);
    settings::openStore(passTbl_, OpenSharedFolder(program, QString::fromLatin1(schema::VeskFolder)));
    Settings().setNotification(settings::boolean(passTbl_, QStringLiteral("SendSMS")));
}

void Server::createModules()
{
    checkForm_ = new TCheckForm(form_);
    // The start-up procedure needs every table of this program closed: the settings store is
    // closed for it and opened again afterwards.
    passTbl_.close();
    passTbl_.setDatabase(nullptr);
    remDM_ = new TRemDM;
    // The progress window's three lines, kept painted while the check runs.
    auto pump = [] { sys::processEventsFor(0); };
    TCheckForm *check = checkForm_;
    remDM_->progress.step = [check, pump](const QString &t) {
        check->Label1->setText(t);
        pump();
    };
    remDM_->progress.folder = [check, pump](const QString &t) {
        check->AliasLabel->setText(t);
        pump();
    };
    remDM_->progress.table = [check, pump](const QString &t) {
        check->TableLabel->setText(t);
        pump();
    };
    remDM_->showProgress = [check](bool shown) { check->setVisible(shown); };
    if (!remDM_->DataModuleCreate())
        throw StartFailure(QStringLiteral("проверка таблиц при запуске не прошла"));
    try {
        settings::openStore(passTbl_,
                            OpenSharedFolder(ProgramFolder(), QString::fromLatin1(schema::VeskFolder)));
    } catch (const std::exception &) {
        FailStart(QStringLiteral("Отсутствует таблица Password"));
    }
    for (const QString &row : remDM_->ErrorRows)
        WriteErrorRow(row);
    createEventModule();
    edit_ = new TEditDataModule(nullptr, &waits_);
    edit_->EditDataModuleCreate();
    AttachObjectEditor(form_, edit_);
    EventIntake &lines = lineIntake_ ? *lineIntake_ : *registration_;
    pblNet_ = new TPblNet(lines, vesk_);
    pblNet_->DataModuleCreate();
    // The GSM page of the main window (its boxes edit the settings object).
    TGsmPage *gsmPage = AttachGsmPage(form_->settingSheet(QStringLiteral("Уровень GSM")));
    // Zone templates ("Сервис"), the transceivers ("Список тран-ов", with the ones heard since the
    // start) and the object's transceiver assignments.
    AttachTemplatePages(form_, edit_, pblNet_->TrTbl);
    // The settings download of the GSM modules (its ports and modules are the editing module's).
    TGprsPage *gprsPage = AttachGprsPage(form_->settingSheet(QStringLiteral("GPRS")), edit_);
    // The backup, clean-up and archive-view page, with the backup settings bound.
    AttachArchivePage(form_, vesk_);
    // The received-events page: the live journal, the selections, the GSM tests, the unrecognised events.
    AttachReceivedPage(form_, vesk_);
    net_ = new TNetDataModule(lines, vesk_);
    // The transport module to those that reach its tables, ports and channels.
    form_->setTransport(net_);
    if (gsmPage)
        gsmPage->setTransport(net_);
    if (gprsPage)
        gprsPage->setTransport(net_);
    pblNet_->SetTransport(net_);
    registration_->SetDispatchChannels(net_->Dispatch);
    connect(net_, &TNetDataModule::watchTimersDue, timers_.get(), &TServerTimers::startWatchTimers);
    net_->NetDataModuleCreate();
    // Creation step 8 of the transport module: the notification switch starts the notifier from now on.
    form_->BindOnSmsClick();
    // The settings pages, over the modules' tables and the server's timers.
    AttachSettingSheets(form_, SettingSheetLinks{passTbl_, *timers_, edit_, net_, vesk_});
    // The operator list and the passwords of the settings pages, and the service key.
    AttachAccessSheets(form_, passTbl_, edit_);
    // The protocols of "Система", the printing of the received events and the window's keys.
    AttachProtocolSheet(form_, vesk_);
    // The supervision handlers on the server's timers; its own events go to the registration.
    supervision_ = std::make_unique<TSupervision>(
        TSupervision::Links{*timers_, *registration_, *vesk_, pblNet_->TrTbl, net_->Udp, net_});
    supervision_->stopWithoutQuestion = [this] { stopWithoutQuestion(); };
    supervision_->connectTimers();
}

void Server::createEventModule()
{
    vesk_ = new TVeskDataModule(nullptr, &waits_);
    ConnectServices(vesk_);
    form_->setDataModule(vesk_);
    // The data module and the test panel raise their events through the registration.
    registration_ = std::make_unique<TEventRegistration>(*vesk_);
    vesk_->SetEventIntake(registration_.get());
    form_->TestPanelIntake = registration_.get();
    connect(vesk_, &TVeskDataModule::watchTimersDue, timers_.get(), &TServerTimers::startWatchTimers);
    vesk_->VeskDataModuleCreate();
}

void Server::ConnectServices(TVeskDataModule *module)
{
    if (module)
        SetEventDatabase([events = QPointer<TVeskDataModule>(module)]() -> std::shared_ptr<db::Database> {
            return events ? events->TraficDB : nullptr;
        });
    else
        SetEventDatabase({});
    SetScheduleModule(module);
}

void Server::formShow()
{
    // 1. Keyboard layouts of the computer.
    form_->KeyboardLayouts = std::make_unique<sys::KeyboardLayouts>();
    form_->RussianLayout = std::max(0, form_->KeyboardLayouts->russianLayout());
    form_->UkrainianLayout = std::max(0, form_->KeyboardLayouts->ukrainianLayout());
    form_->EnglishLayout = std::max(0, form_->KeyboardLayouts->englishLayout());
    SetLoginLayouts(form_->KeyboardLayouts.get());

    // 2. The table password of the installation.
    GiveTablePassword();

    // 3-4. The error log (shown on the error page) and the start row.
    try {
        form_->openErrorLog();
        db::Table sp(db::Database::openAlias(QStringLiteral("TraficDB")), QStringLiteral("StationSP"));
        sp.open();
        db::appendRow(sp, [&](db::Table &row) {
            row.setValue(QStringLiteral("Station"), ApplName);
            row.setValue(QStringLiteral("DateTimeOn"), sys::Clock::now());
        });
        sp.close();
    } catch (const std::exception &) {
        FailStart(QStringLiteral("Недоступны таблицы, необходимые для работы приложения.\r\n"
                                 "Выполнение приложения прекращено."));
    }

    // 5. Pending-state rows from the unhandled events left by the last run.
    if (vesk_)
        UpdateObjCombo(*vesk_);

    // 6. Console start state.
    const QDate today = sys::Clock::today();
    for (QDateEdit *e :
         {form_->Date_S, form_->Date_F, form_->S_DateL, form_->F_DateL, form_->A_Date_B, form_->A_Date_E})
        e->setDate(today);
    form_->MainPages->setCurrentIndex(0);
    form_->SettingControl->setCurrentIndex(0);
    form_->R_PC->setVisible(StartMode == 1);
    form_->ControlChange(); // the guarded pages stay shut

    // 7. Daily allowances of failed calls.
    for (int i = 1; i <= 30; ++i)
        BadCallCounters[size_t(i)] = Settings().badCalls();

    // 6. The GSM level grid (the GSM page's `LevelGrid`) carries its device and module titles from
    // its creation.

    // 8. Events page; the dispatch-channel tab and the channel lights.
    form_->EventPages->setCurrentIndex(0);
    form_->SettingControl->setTabVisible(form_->DispatchTabIndex, true);

    // 9. Settings into the controls.
    passTbl_.refresh();
    auto n = [this](const char *f, int d = 0) {
        return settings::integer(passTbl_, QString::fromLatin1(f), d);
    };
    auto b = [this](const char *f) { return settings::boolean(passTbl_, QString::fromLatin1(f)); };
    // The switches, the supervision box, the account conversion and the channel page.
    Settings().loadStore(passTbl_);
    TestLCValue = n("TestLC");
    form_->Rar_PSpin->setValue(n("Rar_P"));
    form_->Rar_MSpin->setValue(n("Rar_M"));
    form_->Rar_SSpin->setValue(n("Rar_S"));
    form_->ShowDispatchControls();

    // 10. Defaults of empty fields.
    settings::fillEmptyDefaults(passTbl_);

    // 11. Limits; a stored value outside the edit's range is clamped for this run.
    form_->MaxRESpin->setValue(n("MaxRE", settings::DefaultMaxRE));
    MaxRE = std::clamp(n("MaxRE", settings::DefaultMaxRE), form_->MaxRESpin->minimum(),
                       form_->MaxRESpin->maximum());
    form_->RC_Period->setValue(n("AutoSave", settings::DefaultAutoSave));
    Settings().setSupervision(b("CheckFQ"));
    form_->LangGroup->setItemIndex(n("Lang", -1));

    // 12. Backup countdown.
    BackupCountdown = form_->RC_Period->value();

    // 13. Intervals of the dispatch-channel timers.
    if (net_) {
        const DispatchValues &d = Settings().dispatch();
        net_->TimerWACK_C1->setInterval(settings::waitOrDefault(d.channel[0].wait) * 1000);
        net_->TimerWACK_C2->setInterval(settings::waitOrDefault(d.channel[1].wait) * 1000);
        net_->Timer_Test->setInterval(settings::waitOrDefault(d.netTest) * 1000);
    }

    // 14. Backup mode (selecting it stores it in the registry) and the backup drive.
    form_->BackupModeGroup->setItemIndex(ModeRC);
    {
        sys::Registry reg;
        WriteModeRC(reg, ModeRC);
        LocDrive = ReadLocDrive(reg);
        WaitARM = ReadWaitARM(reg, WaitARM);
    }
    form_->LocDriveEdit->setText(LocDrive);

    // 15. Timers.
    TServerTimers &t15 = *timers_;
    t15.ReservTimer->start();
    t15.AstrTime->start();
    form_->WaitARMSpin->setValue(WaitARM);
    t15.WaitARMTimer->stop();
    t15.WaitARMTimer->setInterval(60000);
    t15.WaitARMTimer->start();
    if (Settings().supervision()) {
        t15.TimerUPS->start();
        t15.TimerAC->start();
    }
}

bool Server::closeQuery()
{
    if (closeAllowed_)
        return true;
    if (closing_)
        return false;
    // 2. The question.
    if (ShowBox(QStringLiteral("Выход"), QStringLiteral("Завершить работу программы ?"), BoxYes | BoxNo,
                BoxIcon::Question, BoxNo) != BoxYes)
        return false;
    // 3. The operator's log-in.
    if (!RequestAccess(Access::CloseServer))
        return false;
    shutDownSteps(true);
    return closeAllowed_;
}

void Server::shutDownNow()
{
    if (closing_ || closeAllowed_)
        return;
    shutDownSteps(false);
}

void Server::stopWithoutQuestion()
{
    if (closeAllowed_)
        return;
    closing_ = true;
    Closing = true;
    watchdogStopped_ = true;
    timers_->stopAll();
    StopObjectTimers();
    // The rows kept while the database took no writes: written now when it takes them; otherwise
    // they were said on standard error when they were kept, and the stop goes ahead.
    if (!WriteKeptErrorRows())
        ErrorLine(QStringLiteral("Строк журнала ошибок не записано при остановке: %1").arg(KeptErrorRows()));
    closeAllowed_ = true;
    if (form_)
        form_->close();
}

void Server::saveWaitARM(int seconds)
{
    if (supervision_)
        supervision_->SaveWaitARMBtnClick(seconds);
}

void Server::setNotification(bool on)
{
    Settings().setNotification(on);
    settings::write(passTbl_, QStringLiteral("SendSMS"), on);
    if (on)
        StartSmsNotifier();
}

void Server::AppException(QObject *, const std::exception_ptr &error)
{
    LogError(error);
}

void Server::shutDownSteps(bool askBackup)
{
    closing_ = true;
    // Every step runs, each within its own bound: a step that fails (a database that cannot be
    // written) is named on standard error and in the error log (kept until the log takes it), and
    // the program ends all the same, with a non-zero exit code.
    QStringList failed;
    auto step = [&failed](const char *name, const std::function<void()> &work) {
        try {
            work();
        } catch (...) {
            const QString why = CurrentErrorText();
            const QString text = QStringLiteral("Завершение работы: шаг \"%1\" не выполнен: %2")
                                     .arg(QString::fromUtf8(name), why);
            ErrorLine(text);
            KeepErrorRow(sys::Clock::now(), text);
            failed << QString::fromUtf8(name);
        }
    };
    // 4. Stop the intake and the per-object timers. GPRS datagrams are no longer taken: the
    // equipment keeps what it sends from now on (the receiver lines stop acknowledging too).
    Closing = true;
    step("Остановка приёма", [this] {
        if (net_ && net_->Udp)
            net_->Udp->StopGprs();
        StopObjectTimers();
    });

    // 5. The configurator and the workstations of this computer quit (bounded wait).
    step("Закрытие программ станции", [] { sys::postQuitToAll(QStringLiteral("TA_Form"), 10000); });

    // 6. The main window's timers.
    timers_->stopAll();

    // 7. The selection table.
    step("Очистка таблицы выборки", [] { EmptySelectionTable(); });

    // 8. The backup, with a wait window that stays until the end of the shut-down.
    step("Резервная копия", [&] {
        const QString backupWait = QStringLiteral("Завершение работы приложения \"Сервер извещений\".\n\r"
                                                  "      Создание резервной копии.\n\r"
                                                  "      Подождите, пожалуйста...");
        if (ArchiverBusy) {
            // A backup is running already: no second one, but its end is waited for (bounded).
            showWaitWindow(backupWait, false);
            RunShutDownBackup(false);
        } else if (!askBackup || ModeRC != 0) {
            showWaitWindow(backupWait, false);
            RunShutDownBackup(false);
        } else if (ShowBox(QStringLiteral("Завершение программы"), QStringLiteral("Создать резервную копию?"),
                           BoxYes | BoxNo, BoxIcon::Question) == BoxYes) {
            showWaitWindow(backupWait, false);
            RunShutDownBackup(false);
        } else {
            showWaitWindow(
                QStringLiteral("Завершение работы приложения \"Сервер извещений\". Подождите, пожалуйста..."),
                true);
        }
    });

    // 9. Closing the tables must not run the object editor's "Автонаблюдение" handler.
    if (auto *monAuto = form_ ? form_->findChild<QAbstractButton *>(QStringLiteral("MonAuto")) : nullptr) {
        disconnect(monAuto, &QAbstractButton::clicked, nullptr, nullptr);
        disconnect(monAuto, &QAbstractButton::toggled, nullptr, nullptr);
    }

    // 10. End time and stop row.
    step("Время окончания работы и строка останова", [this] {
        if (!vesk_)
            return;
        db::Table &hl = vesk_->HandlerListTbl;
        hl.refresh();
        if (hl.locate({QStringLiteral("WorkStation"), QStringLiteral("ApplName")},
                      {ComputerName, ApplName})) {
            try {
                hl.edit();
                hl.setValue(QStringLiteral("EndAppl"), sys::Clock::now());
                hl.post();
            } catch (...) {
                db::cancelRow(hl);
                throw;
            }
            db::Table sp(vesk_->TraficDB, QStringLiteral("StationSP"));
            sp.open();
            db::appendRow(sp, [&](db::Table &row) {
                row.setValue(QStringLiteral("Station"), ApplName);
                row.setValue(QStringLiteral("DateTimeOff"), sys::Clock::now());
            });
            sp.close();
        }
    });

    // Error rows kept meanwhile go to the log now, when it takes them.
    WriteKeptErrorRows();

    // 11. The server's aliases.
    deleteServerAliases();

    // 12. The window may close; the wait window goes.
    if (!failed.isEmpty())
        ShutDownFailed = true;
    closeAllowed_ = true;
    waitWindow_.reset();
}

void Server::showWaitWindow(const QString &text, bool centred)
{
    // A borderless message window with the main window's icon and no buttons. Its text keeps the
    // line breaks of the message (LF CR).
    waitText_ = text;
    waitWindow_.reset();
    ui::WaitRequest request;
    request.text = text;
    request.objectName = QStringLiteral("ShutDownWait");
    request.centred = centred;
    waitWindow_ = waits_.show(request);
}

void Server::deleteServerAliases()
{
    auto &session = db::Session::instance();
    for (const char *alias :
         {"TraficDB", "TraficDB_A", "EditDB", "LocalNetDB", "LocalNetDB_A", "SrcDB", "SrcDB_LN"}) {
        try {
            // An alias naming a schema of the database server says where the station's tables
            // are (LocalNetDB is the folder's own alias): it stays for the next start.
            const auto value = session.aliasPath(QString::fromLatin1(alias));
            if (value && db::pgconfig::aliasSchema(*value))
                continue;
            session.deleteAlias(QString::fromLatin1(alias));
        } catch (...) {
            // The program ends: an alias it could not delete ends with it.
        }
    }
    try {
        session.reinitialise();
    } catch (...) {
        // As above: the session ends with the program.
    }
}

} // namespace halvorne
