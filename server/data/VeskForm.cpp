#include "server/data/VeskForm.h"

#include "common/SettingsStore.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/sys/QuitChannel.h"
#include "platform/sys/Registry.h"
#include "platform/ui/TableModel.h"
#include "server/console/GsmPage.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/Heartbeat.h"
#include "server/data/MasterPassword.h"
#include "server/data/Modules.h"
#include "server/data/Restore.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/data/StartForm.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/NetDataModule.h"
#include "server/intake/UdpServices.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cstdio>
#include <functional>

namespace halvorne
{

TVeskForm *VeskForm = nullptr;

QString MainCaption()
{
    return QStringLiteral(" %1 Сервер извещений (Вер. 31.05.16)").arg(QString::fromLatin1(kProductName)) +
           ModeText;
}

namespace
{

QTimer *makeTimer(QObject *owner, int interval)
{
    auto *t = new QTimer(owner);
    t->setInterval(interval);
    return t;
}

} // namespace

TVeskForm::TVeskForm(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("VeskForm"));
    buildWindow();
    bindSettings();
    AstrTime = makeTimer(this, 1000);
    ConnectHeartbeat(AstrTime);
    WaitEvent = makeTimer(this, 60000);
    WarnTimer = makeTimer(this, 60000);
    TimerP99 = makeTimer(this, 14999);
    ReservTimer = makeTimer(this, 600001);
    WaitARMTimer = makeTimer(this, 60000);
    TimerUPS = makeTimer(this, 30000);
    TimerAC = makeTimer(this, 90000);
    PassTbl.setTableName(QString::fromLatin1(settings::StoreTable));
    ErrTbl.setTableName(QStringLiteral("ErrorLog"));
    ErrWSTbl.setTableName(QStringLiteral("ErrorLogWS"));
    SetStatusView(this);
    // The error page follows the rows the error log takes.
    SetErrorLogWatcher([form = QPointer<TVeskForm>(this)] {
        if (form)
            form->ErrorLogChanged();
    });
}

TVeskForm::~TVeskForm()
{
    SetErrorLogWatcher({});
    if (&Status() == static_cast<StatusView *>(this))
        SetStatusView(nullptr);
    // The grid model is a child and outlives the error-log tables, which are members.
    ErrorModel->setTable(nullptr);
}

void TVeskForm::buildWindow()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    MainPages = new QTabWidget(central);
    MainPages->setObjectName(QStringLiteral("Control")); // the main page control
    layout->addWidget(MainPages);
    setCentralWidget(central);

    // Pages of the console; their contents come with the console's own parts.
    auto *received = new QWidget;
    auto *receivedLayout = new QVBoxLayout(received);
    EventPages = new QTabWidget(received);
    EventPages->addTab(new QWidget, QStringLiteral("Извещения"));
    receivedLayout->addWidget(EventPages);
    MainPages->addTab(received, QStringLiteral("Поступившие"));

    auto *objects = new QWidget;
    auto *objectsLayout = new QVBoxLayout(objects);
    ObjectPages = new QTabWidget(objects);
    ObjectPages->addTab(new QWidget, QStringLiteral("Карточка"));
    objectsLayout->addWidget(ObjectPages);
    MainPages->addTab(objects, QStringLiteral("Объекты"));

    auto *errors = new QWidget;
    auto *errorsLayout = new QVBoxLayout(errors);
    ErrorPage = new QTabWidget(errors);
    ErrorPage->setObjectName(QStringLiteral("ErrorPage"));
    ErrorModel = new ui::TableModel(nullptr, this);
    ErrorModel->addColumn(QStringLiteral("ErDate"), QStringLiteral("Дата, время"));
    ErrorModel->addColumn(QStringLiteral("Mes"), QStringLiteral("Сообщение"));
    ErrorModel->setReadOnly(true);
    auto *serverErrors = new QWidget;
    auto *serverLayout = new QVBoxLayout(serverErrors);
    ErrorGrid = new QTableView;
    ErrorGrid->setObjectName(QStringLiteral("ErrorGrid"));
    ErrorGrid->setModel(ErrorModel);
    ErrorGrid->setSelectionModel(ErrorModel->selectionModel());
    DelErrorRec = new QPushButton(QStringLiteral("Удалить записи"));
    DelErrorRec->setObjectName(QStringLiteral("DelErrorRec"));
    serverLayout->addWidget(ErrorGrid);
    serverLayout->addWidget(DelErrorRec, 0, Qt::AlignLeft);
    ErrorPage->addTab(serverErrors, QStringLiteral("Сервер"));
    ErrorWSGrid = new QTableView;
    ErrorWSGrid->setObjectName(QStringLiteral("ErrorWSGrid"));
    ErrorWSGrid->setModel(ErrorModel);
    ErrorWSGrid->setSelectionModel(ErrorModel->selectionModel());
    ErrorPage->addTab(ErrorWSGrid, QStringLiteral("Станция"));
    errorsLayout->addWidget(ErrorPage);
    connect(ErrorPage, &QTabWidget::currentChanged, this, [this](int) { ErrorPageChange(); });
    connect(DelErrorRec, &QPushButton::clicked, this, [this] { DelErrorRecClick(); });
    MainPages->addTab(errors, QStringLiteral("Ошибки"));

    // Settings.
    auto *settingsPage = new QWidget;
    auto *settingsLayout = new QVBoxLayout(settingsPage);
    SettingsPages = new QTabWidget(settingsPage);
    SettingsPages->setObjectName(QStringLiteral("SettingsPages"));
    settingsLayout->addWidget(SettingsPages);
    MainPages->addTab(settingsPage, QStringLiteral("Настройки"));

    // "Каналы": the serial ports (their page comes with the port settings); "Пульт": the 112
    // dispatch channels, its tab shown at show.
    SettingsPages->addTab(new QWidget, QStringLiteral("Каналы"));
    auto *channels = new QWidget;
    auto *chForm = new QFormLayout(channels);
    C1_OnCB = new QCheckBox(QStringLiteral("Канал 1"));
    C1_IPEdit = new QLineEdit;
    C1_PortEdit = new QLineEdit;
    C1_WaitAckEdit = new QLineEdit;
    C2_OnCB = new QCheckBox(QStringLiteral("Канал 2"));
    C2_IPEdit = new QLineEdit;
    C2_PortEdit = new QLineEdit;
    C2_WaitAckEdit = new QLineEdit;
    NetTestEdit = new QLineEdit;
    Areal_CodeEdit = new QLineEdit;
    Areal_CodeEdit->setMaxLength(2);
    PCN_CodeEdit = new QLineEdit;
    PCN_CodeEdit->setMaxLength(15);
    VerNumberGroup =
        new RadioGroup(QStringLiteral(" Версия SA "),
                       {QStringLiteral("ДП 112"), QStringLiteral("Версия 1"), QStringLiteral("Версия 2")});
    chForm->addRow(C1_OnCB);
    chForm->addRow(QStringLiteral("IP-адрес"), C1_IPEdit);
    chForm->addRow(QStringLiteral("Порт"), C1_PortEdit);
    chForm->addRow(QStringLiteral("Ожидание, с"), C1_WaitAckEdit);
    chForm->addRow(C2_OnCB);
    chForm->addRow(QStringLiteral("IP-адрес"), C2_IPEdit);
    chForm->addRow(QStringLiteral("Порт"), C2_PortEdit);
    chForm->addRow(QStringLiteral("Ожидание, с"), C2_WaitAckEdit);
    chForm->addRow(QStringLiteral("Тест связи, с"), NetTestEdit);
    chForm->addRow(QStringLiteral("Код района"), Areal_CodeEdit);
    chForm->addRow(QStringLiteral("Код ПЦН"), PCN_CodeEdit);
    chForm->addRow(VerNumberGroup);
    buildDispatchControls(chForm);
    DispatchTabIndex = SettingsPages->addTab(channels, QStringLiteral("Пульт"));
    SettingsPages->setTabVisible(DispatchTabIndex, false);

    auto *general = new QWidget;
    auto *gForm = new QFormLayout(general);
    AutoCB = new QCheckBox(QStringLiteral("Автоматический"));
    AutoCB->setObjectName(QStringLiteral("AutoCB"));
    On_SMS = new QCheckBox(QStringLiteral("Оповещение отв. лиц"));
    CheckFQBox = new QCheckBox(QStringLiteral("Контроль"));
    ShortPeriodBox = new QCheckBox(QStringLiteral("Зап. НИ"));
    DiagCheck = new QCheckBox(QStringLiteral("Вкл. диагностику"));
    R_PC = new QCheckBox(QStringLiteral("Копия на удалённом АРМ"));
    R_PC->setToolTip(QStringLiteral("Создать копию и на удалённой рабочей станции"));
    ToleranceEdit = new QLineEdit(QStringLiteral("00:15:00"));
    ToleranceEdit->setInputMask(QStringLiteral("90:00:00;_"));
    MaxRESpin = new QSpinBox;
    MaxRESpin->setRange(1024, 16384);
    MaxRESpin->setSingleStep(1024);
    RC_Period = new QSpinBox;
    RC_Period->setRange(0, 144);
    BadCallEdit = new QSpinBox;
    BadCallEdit->setRange(0, 99);
    BadCallEdit->setValue(ServerSettings::DefaultBadCalls);
    WaitARMSpin = new QSpinBox;
    WaitARMSpin->setRange(1, 90);
    Rar_PSpin = new QSpinBox;
    Rar_PSpin->setRange(0, 10);
    Rar_MSpin = new QSpinBox;
    Rar_MSpin->setRange(0, 5);
    Rar_SSpin = new QSpinBox;
    Rar_SSpin->setRange(0, 100);
    LocDriveEdit = new QLineEdit;
    ConvertA0Group =
        new RadioGroup(QStringLiteral("Номер ППК"),
                       {QStringLiteral("A -> 0"), QStringLiteral("0 -> A"), QStringLiteral("Без изменений")});
    LangGroup = new RadioGroup(QStringLiteral("Язык"), {QStringLiteral("Укр"), QStringLiteral("Рус")});
    BackupModeGroup = new RadioGroup(QStringLiteral("Резервная копия"),
                                     {QStringLiteral("Запрос"), QStringLiteral("Автомат")});
    gForm->addRow(AutoCB);
    gForm->addRow(On_SMS);
    gForm->addRow(CheckFQBox);
    gForm->addRow(ShortPeriodBox);
    gForm->addRow(DiagCheck);
    gForm->addRow(R_PC);
    gForm->addRow(QStringLiteral("Допуск"), ToleranceEdit);
    gForm->addRow(QStringLiteral("Необработанных, не более"), MaxRESpin);
    gForm->addRow(QStringLiteral("Период копии"), RC_Period);
    gForm->addRow(QStringLiteral("Ложных вызовов в сутки"), BadCallEdit);
    gForm->addRow(QStringLiteral("Контроль АРМ, с"), WaitARMSpin);
    gForm->addRow(QStringLiteral("Приоритет архиватора"), Rar_PSpin);
    gForm->addRow(QStringLiteral("Сжатие"), Rar_MSpin);
    gForm->addRow(QStringLiteral("Простой"), Rar_SSpin);
    gForm->addRow(QStringLiteral("Диск копий"), LocDriveEdit);
    gForm->addRow(ConvertA0Group);
    gForm->addRow(LangGroup);
    gForm->addRow(BackupModeGroup);
    buildTestPanel(gForm);
    SettingsPages->addTab(general, QStringLiteral("Общие"));

    // Period pickers of the console.
    StartDate = new QDateTimeEdit(this);
    EndDate = new QDateTimeEdit(this);
    SelBegDT = new QDateTimeEdit(this);
    SelEndDT = new QDateTimeEdit(this);
    Date_S = new QDateEdit(this);
    Date_F = new QDateEdit(this);
    S_DateL = new QDateEdit(this);
    F_DateL = new QDateEdit(this);
    A_Date_B = new QDateEdit(this);
    A_Date_E = new QDateEdit(this);
    for (QWidget *w : std::initializer_list<QWidget *>{StartDate, EndDate, SelBegDT, SelEndDT, Date_S, Date_F,
                                                       S_DateL, F_DateL, A_Date_B, A_Date_E})
        w->hide();

    ClockLabel = new QLabel;
    ModePanel = new QLabel;
    ModePanel->hide();
    ReCountLabel = new QLabel;
    CeCountLabel = new QLabel;
    statusBar()->addWidget(ClockLabel, 1);
    statusBar()->addPermanentWidget(ModePanel);
    statusBar()->addPermanentWidget(ReCountLabel);
    statusBar()->addPermanentWidget(CeCountLabel);
    resize(1024, 768);
}

void TVeskForm::bindSettings()
{
    // The controls edit the settings object and follow it; the logic reads only the object.
    ServerSettings &s = Settings();
    struct Flag {
        QCheckBox *box;
        bool (ServerSettings::*get)() const;
        void (ServerSettings::*set)(bool);
        const char *name;
    };
    const Flag flags[] = {
        {AutoCB, &ServerSettings::autoHandling, &ServerSettings::setAutoHandling, "AutoCB"},
        {On_SMS, &ServerSettings::notification, &ServerSettings::setNotification, "On_SMS"},
        {C1_OnCB, &ServerSettings::channel1, &ServerSettings::setChannel1, "C1_On"},
        {C2_OnCB, &ServerSettings::channel2, &ServerSettings::setChannel2, "C2_On"},
        {ShortPeriodBox, &ServerSettings::recordUnknown, &ServerSettings::setRecordUnknown, "ShortPeriod"},
        {CheckFQBox, &ServerSettings::supervision, &ServerSettings::setSupervision, "CheckFQ"},
        {DiagCheck, &ServerSettings::diagnostics, &ServerSettings::setDiagnostics, "DiagCheck"},
    };
    for (const Flag &f : flags) {
        f.box->setChecked((s.*f.get)());
        connect(f.box, &QCheckBox::toggled, &s, [&s, set = f.set](bool on) { (s.*set)(on); });
        connect(&s, &ServerSettings::changed, f.box, [&s, f](const QString &name) {
            if (name == QLatin1String(f.name)) {
                const QSignalBlocker quiet(f.box);
                f.box->setChecked((s.*f.get)());
            }
        });
    }
    // The status light of a dispatch channel is visible while its channel is on (also when the
    // setting changes without the box, whose own signal is then blocked).
    connect(&s, &ServerSettings::changed, this, [this, &s](const QString &name) {
        if (name == QLatin1String("C1_On"))
            ShowDispatchLight(1, Status_C1->property("lit").toBool(), s.channel1());
        else if (name == QLatin1String("C2_On"))
            ShowDispatchLight(2, Status_C2->property("lit").toBool(), s.channel2());
    });
    BadCallEdit->setValue(s.badCalls());
    connect(BadCallEdit, &QSpinBox::valueChanged, &s, &ServerSettings::setBadCalls);
    connect(&s, &ServerSettings::changed, BadCallEdit, [this, &s](const QString &name) {
        if (name == QLatin1String("BadCallEdit")) {
            const QSignalBlocker quiet(BadCallEdit);
            BadCallEdit->setValue(s.badCalls());
        }
    });
    ConvertA0Group->setItemIndex(s.convertA0());
    connect(ConvertA0Group, &RadioGroup::clicked, &s, &ServerSettings::setConvertA0);
    connect(&s, &ServerSettings::changed, ConvertA0Group, [this, &s](const QString &name) {
        if (name == QLatin1String("ConvertA0"))
            ConvertA0Group->setItemIndex(s.convertA0());
    });
}

void TVeskForm::BindOnSmsClick()
{
    connect(On_SMS, &QCheckBox::clicked, this, &TVeskForm::On_SMSClick, Qt::UniqueConnection);
}

void TVeskForm::On_SMSClick()
{
    const bool on = On_SMS->isChecked();
    Settings().setNotification(on);
    settings::write(PassTbl, QStringLiteral("SendSMS"), on);
    if (on)
        StartSmsNotifier();
}

void TVeskForm::FormCreate()
{
    sys::Registry reg;
    // 1. Registry values.
    Settings().loadRegistry(reg);
    ModeRC = ReadModeRC(reg);
    EnsureMasterPassword();

    // 2. The settings store lies in the program folder's shared folder, in every mode. A restore
    // cut off during its swap is undone before anything opens a table.
    const QString program = ProgramFolder();
    RecoverInterruptedRestore(program);

    // 3. Database set-up.
    auto &session = db::Session::instance();
    if (Settings().autoHandling()) {
        for (const char *alias : {"TraficDB", "TraficDB_A", "EditDB", "WorkStDB", "LocalNetDB",
                                  "LocalNetDB_A", "SrcDB", "SrcDB_LN"}) {
            try {
                session.reinitialise();
                session.deleteAlias(QString::fromLatin1(alias));
            } catch (...) {
                // An alias that is not set has nothing to delete.
            }
        }
        session.reinitialise();
        session.addAlias(QStringLiteral("LocalNetDB"), program + QStringLiteral("LocalNetDB"), true);
        session.addAlias(QStringLiteral("TraficDB"), program + QStringLiteral("VeskDB"), true);
        session.addAlias(QStringLiteral("EditDB"), program + QStringLiteral("VeskDB"), true);
        ModeRC = 1;
        ServerPath = program;
                // An alias that is not set has nothing to delete.
    } else {
        TStartForm start(this);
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
    for (QDateTimeEdit *e : {StartDate, EndDate, SelBegDT, SelEndDT})
        e->setDateTime(now);
    const QTime tol = QTime::fromString(ToleranceEdit->text(), QStringLiteral("hh:mm:ss"));
    if (tol.isValid())
        ToleranceTime = tol;

    // 6. The journal archive folder; the day of the failed-call counters.
    QDir().mkpath(program + QStringLiteral("logs"));
    CounterDay = sys::Clock::today();

    // 7. Caption.
    setWindowTitle(MainCaption());

    // 8. The notification switch from the settings store (its passwords kept only as hashes).
    ConvertStoredPasswords(ConvertSettings);
    settings::openStore(PassTbl, db::Database::openFolder(program + QStringLiteral("VeskDB")));
    Settings().setNotification(settings::boolean(PassTbl, QStringLiteral("SendSMS")));
}

void TVeskForm::openErrorLog()
{
    if (!ErrTbl.isOpen()) {
        ErrTbl.setDatabase(db::Database::openAlias(QStringLiteral("TraficDB")));
        ErrTbl.open();
    }
}

void TVeskForm::FormShow()
{
    // 1. Keyboard layouts of the computer.
    KeyboardLayouts = std::make_unique<sys::KeyboardLayouts>();
    RussianLayout = std::max(0, KeyboardLayouts->russianLayout());
    UkrainianLayout = std::max(0, KeyboardLayouts->ukrainianLayout());
    EnglishLayout = std::max(0, KeyboardLayouts->englishLayout());

    // 2. The table password of the installation.
    GiveTablePassword();

    // 3-4. The error log (shown on the error page) and the start row.
    try {
        openErrorLog();
        ErrorModel->setTable(&ErrTbl);
        db::Table sp(db::Database::openAlias(QStringLiteral("TraficDB")), QStringLiteral("StationSP"));
        sp.open();
        db::appendRow(sp, [&](db::Table &row) {
            row.setValue(QStringLiteral("Station"), ApplName);
            row.setValue(QStringLiteral("DateTimeOn"), sys::Clock::now());
        });
        sp.close();
    } catch (const std::exception &) {
        FatalBox(QStringLiteral("Недоступны таблицы, необходимые для работы приложения.\r\n"
                                "Выполнение приложения прекращено."));
        std::exit(1);
    }

    // 5. Pending-state rows from the unhandled events left by the last run.
    UpdateObjCombo();

    // 6. Console start state.
    const QDate today = sys::Clock::today();
    for (QDateEdit *e : {Date_S, Date_F, S_DateL, F_DateL, A_Date_B, A_Date_E})
        e->setDate(today);
    MainPages->setCurrentIndex(0);
    ObjectPages->setCurrentIndex(0);
    SettingsPages->setCurrentIndex(0);
    R_PC->setVisible(StartMode == 1);

    // 7. Daily allowances of failed calls.
    for (int i = 1; i <= 30; ++i)
        BadCallCounters[size_t(i)] = Settings().badCalls();

    // 6. The GSM level grid (the GSM page's `LevelGrid`) carries its device and module titles from
    // its creation.

    // 8. Events page; the dispatch-channel tab and the channel lights.
    EventPages->setCurrentIndex(0);
    SettingsPages->setTabVisible(DispatchTabIndex, true);

    // 9. Settings into the controls.
    PassTbl.refresh();
    auto t = [this](const char *f) { return settings::text(PassTbl, QString::fromLatin1(f)); };
    auto n = [this](const char *f, int d = 0) {
        return settings::integer(PassTbl, QString::fromLatin1(f), d);
    };
    auto b = [this](const char *f) { return settings::boolean(PassTbl, QString::fromLatin1(f)); };
    // The switches, the supervision box, the account conversion and the channel page.
    Settings().loadStore(PassTbl);
    TestLCValue = n("TestLC");
    Rar_PSpin->setValue(n("Rar_P"));
    Rar_MSpin->setValue(n("Rar_M"));
    Rar_SSpin->setValue(n("Rar_S"));
    ShowDispatchControls();

    // 10. Defaults of empty fields.
    settings::fillEmptyDefaults(PassTbl);

    // 11. Limits; a stored value outside the edit's range is clamped for this run.
    MaxRESpin->setValue(n("MaxRE", settings::DefaultMaxRE));
    MaxRE = std::clamp(n("MaxRE", settings::DefaultMaxRE), MaxRESpin->minimum(), MaxRESpin->maximum());
    RC_Period->setValue(n("AutoSave", settings::DefaultAutoSave));
    Settings().setSupervision(b("CheckFQ"));
    LangGroup->setItemIndex(n("Lang", -1));
    SysPassword = t("SysPassword").left(8);

    // 12. Backup countdown.
    BackupCountdown = RC_Period->value();

    // 13. Intervals of the dispatch-channel timers.
    if (NetDataModule) {
        const DispatchValues &d = Settings().dispatch();
        NetDataModule->TimerWACK_C1->setInterval(settings::waitOrDefault(d.channel[0].wait) * 1000);
        NetDataModule->TimerWACK_C2->setInterval(settings::waitOrDefault(d.channel[1].wait) * 1000);
        NetDataModule->Timer_Test->setInterval(settings::waitOrDefault(d.netTest) * 1000);
    }

    // 14. Backup mode (selecting it stores it in the registry) and the backup drive.
    BackupModeGroup->setItemIndex(ModeRC);
    {
        sys::Registry reg;
        WriteModeRC(reg, ModeRC);
        LocDrive = ReadLocDrive(reg);
        WaitARM = ReadWaitARM(reg, WaitARM);
    }
    LocDriveEdit->setText(LocDrive);

    // 15. Timers.
    ReservTimer->start();
    AstrTime->start();
    WaitARMSpin->setValue(WaitARM);
    WaitARMTimer->stop();
    WaitARMTimer->setInterval(60000);
    WaitARMTimer->start();
    if (Settings().supervision()) {
        TimerUPS->start();
        TimerAC->start();
    }
}

void TVeskForm::closeEvent(QCloseEvent *event)
{
    if (closeAllowed_ || FormCloseQuery())
        event->accept();
    else
        event->ignore();
}

bool TVeskForm::FormCloseQuery()
{
    if (closeAllowed_)
        return true;
    // 1. The start was cancelled.
    if (StartCancelled) {
        ShowBox(QStringLiteral("Выход"), QStringLiteral("Работа приложения СИ завершенена."), BoxOk,
                BoxIcon::Stop);
        std::exit(0);
    }
    if (closing_)
        return false;
    // 2. The question.
    if (ShowBox(QStringLiteral("Выход"), QStringLiteral("Завершить работу программы ?"), BoxYes | BoxNo,
                BoxIcon::Question, BoxNo) != BoxYes) {
        try {
            PassTbl.refresh();
            SysPassword = settings::text(PassTbl, QStringLiteral("SysPassword")).left(8);
        } catch (const db::DbError &) {
            LogCurrentError(QStringLiteral("Пароль системы не перечитан, действует прежний"));
        }
        return false;
    }
    // 3. The operator's log-in.
    if (!OperatorLogin(QStringLiteral("Уровень доступа 2 - пользователь"), 1,
                       QStringLiteral("Закрытие приложения СИ")))
        return false;
    shutDownSteps(true);
    return closeAllowed_;
}

void TVeskForm::ShutDownNow()
{
    if (closing_ || closeAllowed_)
        return;
    shutDownSteps(false);
    close();
}

void TVeskForm::StopWithoutQuestion()
{
    closeAllowed_ = true;
    close();
}

void TVeskForm::shutDownSteps(bool askBackup)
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
    step("Остановка приёма", [] {
        if (NetDataModule && NetDataModule->Udp)
            NetDataModule->Udp->StopGprs();
        StopObjectTimers();
    });

    // 5. The configurator and the workstations of this computer quit (bounded wait).
    step("Закрытие программ станции", [] { sys::postQuitToAll(QStringLiteral("TA_Form"), 10000); });

    // 6. The main window's timers.
    for (QTimer *t : {AstrTime, WaitEvent, WarnTimer, TimerP99, ReservTimer, WaitARMTimer, TimerUPS, TimerAC})
        t->stop();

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
    if (auto *monAuto = findChild<QAbstractButton *>(QStringLiteral("MonAuto"))) {
        disconnect(monAuto, &QAbstractButton::clicked, nullptr, nullptr);
        disconnect(monAuto, &QAbstractButton::toggled, nullptr, nullptr);
    }

    // 10. End time and stop row.
    step("Время окончания работы и строка останова", [] {
        if (!VeskDataModule)
            return;
        db::Table &hl = VeskDataModule->HandlerListTbl;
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
            db::Table sp(VeskDataModule->TraficDB, QStringLiteral("StationSP"));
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

void TVeskForm::showWaitWindow(const QString &text, bool centred)
{
    // A borderless message window with the main window's icon and no buttons. Its text keeps the
    // line breaks of the message (LF CR); the label shows them as LF.
    waitText_ = text;
    auto label =
        std::make_unique<QLabel>(QString(text).replace(QStringLiteral("\n\r"), QStringLiteral("\n")));
    label->setObjectName(QStringLiteral("ShutDownWait"));
    label->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    label->setWindowIcon(windowIcon());
    label->setMargin(20);
    label->adjustSize();
    if (centred)
        label->move(geometry().center() - label->rect().center());
    label->show();
    label->repaint();
    waitWindow_ = std::move(label);
}

void TVeskForm::deleteServerAliases()
{
    auto &session = db::Session::instance();
    for (const char *alias :
         {"TraficDB", "TraficDB_A", "EditDB", "LocalNetDB", "LocalNetDB_A", "SrcDB", "SrcDB_LN"}) {
        try {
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

void TVeskForm::AppException(QObject *, const std::exception_ptr &error)
{
    LogError(error);
}

void TVeskForm::ErrorLogChanged()
{
    if (ErrTbl.isOpen())
        ErrTbl.refresh();
    if (ErrorModel->table() == &ErrTbl)
        ErrorModel->refresh();
}

void TVeskForm::showMessage(const QString &text, int timeoutMs)
{
    statusBar()->showMessage(text, timeoutMs);
}

void TVeskForm::showPanel(const QString &name, const QString &text, const QString &styleSheet,
                          const QString &toolTip)
{
    auto *panel = statusBar()->findChild<QLabel *>(name, Qt::FindDirectChildrenOnly);
    if (!panel) {
        if (text.isEmpty())
            return;
        panel = new QLabel(statusBar());
        panel->setObjectName(name);
        statusBar()->addPermanentWidget(panel);
    }
    if (text.isEmpty()) {
        panel->clear();
        panel->hide();
        return;
    }
    panel->setStyleSheet(styleSheet);
    panel->setText(text);
    panel->setToolTip(toolTip);
    panel->show();
}

void TVeskForm::showUnhandledCount(int rows)
{
    ReCountLabel->setText(QString::number(rows));
}

void TVeskForm::showHandledCount(int rows)
{
    CeCountLabel->setText(QString::number(rows));
}

void TVeskForm::showNetworkMode(bool network, const QString &computer)
{
    ModePanel->setVisible(network);
    if (network)
        ModePanel->setText(computer);
}

void TVeskForm::showGsmLevel(int module, int line, const QString &text)
{
    if (GsmPage)
        GsmPage->setLevel(module, line, text);
}

void TVeskForm::startWatchTimers()
{
    WaitEvent->start();
    WarnTimer->start();
    TimerP99->start();
}

void TVeskForm::DelErrorRecClick()
{
    openErrorLog();
    ErrTbl.database()->exec(QStringLiteral("delete from ErrorLog"));
    ErrTbl.refresh();
    if (ErrorModel->table() == &ErrTbl)
        ErrorModel->refresh();
}

void TVeskForm::ErrorPageChange()
{
    // One grid source: the page's table is opened, the other one closed.
    const bool station = ErrorPage->currentIndex() == 1;
    db::Table &show = station ? ErrWSTbl : ErrTbl;
    db::Table &hide = station ? ErrTbl : ErrWSTbl;
    try {
        if (hide.isOpen())
            hide.close();
        if (!show.isOpen()) {
            show.setDatabase(db::Database::openAlias(QStringLiteral("TraficDB")));
            show.open();
        }
        ErrorModel->setTable(&show);
    } catch (...) {
        ErrorModel->setTable(nullptr);
        throw;
    }
}

} // namespace halvorne
