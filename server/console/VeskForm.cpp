/*
 * Builds the main window in code, ties its controls to the shared settings object and shows the
 * counts, levels and panels the server logic reports. Construction runs buildWindow and then
 * bindSettings, which dereferences controls made by the first; the log tables are just named at
 * that time and opened later on demand. A change in a bound control goes into ServerSettings, and
 * that object's changed signal carries values back to the controls. Tab changes drive
 * ControlChange, SettingControlChange and ErrorPageChange, which guard the level-3 pages and
 * attach tables to the grid models. Closing, stopping and the notification switch go through
 * actions_, which is null until setActions is called.
 */
#include "server/console/VeskForm.h"

#include "common/SettingsStore.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/sys/QuitChannel.h"
#include "platform/sys/Registry.h"
#include "platform/ui/TableModel.h"
#include "server/console/ConsoleWidgets.h"
#include "server/console/GsmPage.h"
#include "server/console/SettingSheets.h"
#include "server/data/AccessLevels.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/Heartbeat.h"
#include "server/data/Modules.h"
#include "server/data/Restore.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/console/StartForm.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/NetDataModule.h"
#include "server/intake/UdpServices.h"

#include <QApplication>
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

// ModeText is read at the moment of the call, so a caption already set on a window does not follow
// a later change of it.
QString MainCaption()
{
    return QStringLiteral(" %1 Сервер извещений (Вер. 31.05.16)").arg(QString::fromLatin1(kProductName)) +
           ModeText;
}

namespace
{


} // namespace

// The widget pointers have no initial values, so buildWindow must stay ahead of bindSettings and
// of anything else that touches a control. PassTbl is a reference to the caller's table and is
// bound here for the life of the window.
TVeskForm::TVeskForm(db::Table &store, QWidget *parent) : QMainWindow(parent), PassTbl(store)
{
    setObjectName(QStringLiteral("VeskForm"));
    buildWindow();
    bindSettings();
    ErrTbl.setTableName(QStringLiteral("ErrorLog"));
    ErrWSTbl.setTableName(QStringLiteral("ErrorLogWS"));
    // The error page follows the rows the error log takes.
    SetErrorLogWatcher([form = QPointer<TVeskForm>(this)] {
        // The callback holds a QPointer instead of this, so a call that arrives after the window
        // is gone finds null and does nothing.
        if (form)
            form->ErrorLogChanged();
    });
}

void TVeskForm::setDataModule(TVeskDataModule *module)
{
    // Held in a QPointer, so dataModule() returns null again once the module has been destroyed;
    // pages must test the result each time and not keep it.
    data_ = module;
}

TVeskDataModule *TVeskForm::dataModule() const
{
    return data_;
}

void TVeskForm::setTransport(TNetDataModule *module)
{
    net_ = module;
}

TNetDataModule *TVeskForm::transport() const
{
    return net_;
}

// The members, the tables among them, are destroyed right after this body, while child widgets and
// models go later in the QObject base. Whatever points into the window from outside, or from a
// model to a table, is therefore detached here first.
TVeskForm::~TVeskForm()
{
    SetErrorLogWatcher({});
    // The window has two base classes, so its StatusView part may lie at another address than the
    // window itself; the cast compares the right one. A different view that has since been
    // installed is left in place.
    if (&Status() == static_cast<StatusView *>(this))
        SetStatusView(nullptr);
    // The grid models are children and outlive the tables they show, which are members.
    ErrorModel->setTable(nullptr);
    UserLogModel->setTable(nullptr);
}

// Creates every page in tab order and connects each tab control after its tabs exist. Most widgets
// start without a parent and are owned by the window once a layout or tab control takes them; the
// order of addTab calls fixes the indexes used elsewhere, such as page 0 in ControlChange.
void TVeskForm::buildWindow()
{
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    MainPages = new QTabWidget(central);
    MainPages->setObjectName(QStringLiteral("Control")); // the main page control
    layout->addWidget(MainPages);
    setCentralWidget(central);

    // The main page control: the received events, the object register, the counts and the
    // settings; the register and the settings open only after a level-3 log-in (ControlChange).
    auto *received = new QWidget;
    auto *receivedLayout = new QVBoxLayout(received);
    EventPages = new QTabWidget(received);
    EventPages->addTab(new QWidget, QStringLiteral("Извещения"));
    receivedLayout->addWidget(EventPages);
    MainPages->addTab(received, QStringLiteral("Поступившие"));

    // A guarded page holds its contents in a body that stays hidden until the log-in is accepted.
    auto guardedPage = [](const char *name, QWidget *&body) {
        auto *page = new QWidget;
        page->setObjectName(QString::fromLatin1(name));
        auto *pageLayout = new QVBoxLayout(page);
        pageLayout->setContentsMargins(0, 0, 0, 0);
        // The body is handed back through the reference parameter and named after its page:
        // "ObjSheet" gives "ObjSheetBody". Contents belong in the body and not in the page,
        // because the log-in gate hides and shows the body alone.
        body = new QWidget(page);
        body->setObjectName(QString::fromLatin1(name) + QStringLiteral("Body"));
        auto *bodyLayout = new QVBoxLayout(body);
        bodyLayout->setContentsMargins(0, 0, 0, 0);
        pageLayout->addWidget(body);
        // An explicit hide makes isHidden() true whether or not the page is current, which is what
        // settingsPageShown tests.
        body->hide();
        return page;
    };
    ObjSheet = guardedPage("ObjSheet", ObjSheetBody);
    MainPages->addTab(ObjSheet, QStringLiteral("Описание объектов"));

    StatSheet = new QWidget;
    StatSheet->setObjectName(QStringLiteral("StatSheet"));
    auto *statForm = new QFormLayout(StatSheet);
    ObjText = new QLabel;
    ObjText->setObjectName(QStringLiteral("ObjText"));
    CntrText = new QLabel;
    CntrText->setObjectName(QStringLiteral("CntrText"));
    ZoneText = new QLabel;
    ZoneText->setObjectName(QStringLiteral("ZoneText"));
    statForm->addRow(QStringLiteral("Объектов"), ObjText);
    statForm->addRow(QStringLiteral("ППК"), CntrText);
    statForm->addRow(QStringLiteral("Шлейфов"), ZoneText);
    MainPages->addTab(StatSheet, QStringLiteral("Статистика"));

    SetingSheet = guardedPage("SetingSheet", SetingSheetBody);
    SettingControl = new QTabWidget(SetingSheetBody);
    SettingControl->setObjectName(QStringLiteral("SettingControl"));
    SetingSheetBody->layout()->addWidget(SettingControl);
    MainPages->addTab(SetingSheet, QStringLiteral("Настройки"));
    // Connected after the four pages are added: the first addTab on an empty tab control already
    // emits currentChanged, and ControlChange would then run with page pointers not yet set.
    connect(MainPages, &QTabWidget::currentChanged, this, [this](int) { ControlChange(); });

    // The sub-pages of the settings, in their order; other parts of the console fill them.
    for (const char *caption : {"Каналы", "Система", "Персонал", "Районы", "GPRS", "Уровень GSM", "Сервис",
                                "Список тран-ов", "Пульт", " Архив ", "Регистрация", "Ошибки"}) {
        auto *sheet = new QWidget;
        // The empty layout lets later code append to a sheet with layout()->addWidget without
        // checking for null.
        new QVBoxLayout(sheet);
        // The caption doubles as the lookup key of settingSheet and settingSheetIndex. The match
        // is exact, so " Архив " is found only with its surrounding spaces, and a renamed caption
        // needs its lookups and SettingControlChange changed with it.
        SettingControl->addTab(sheet, QString::fromUtf8(caption));
    }
    // "Пульт" is ninth in the list, so the index is 8. Hiding the tab does not renumber the
    // others, and the stored index stays good for showing it again as long as no tab is inserted
    // before it.
    DispatchTabIndex = settingSheetIndex(QStringLiteral("Пульт"));
    SettingControl->setTabVisible(DispatchTabIndex, false);

    // "Ошибки": the server's and the workstations' error logs.
    ErrorPage = new QTabWidget;
    ErrorPage->setObjectName(QStringLiteral("ErrorPage"));
    // One model serves both error grids, so giving it another table changes what both of them
    // show. It starts without a table and gets one from openErrorLog or ErrorPageChange.
    ErrorModel = new ui::TableModel(nullptr, this);
    ErrorModel->addColumn(QStringLiteral("ErDate"), QStringLiteral("Дата, время"));
    ErrorModel->addColumn(QStringLiteral("Mes"), QStringLiteral("Сообщение"));
    ErrorModel->setReadOnly(true);
    auto *serverErrors = new QWidget;
    auto *serverLayout = new QVBoxLayout(serverErrors);
    ErrorGrid = new QTableView;
    ErrorGrid->setObjectName(QStringLiteral("ErrorGrid"));
    ErrorGrid->setModel(ErrorModel);
    // Must follow setModel, which installs a new selection model of its own and would replace the
    // shared one.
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
    settingSheet(QStringLiteral("Ошибки"))->layout()->addWidget(ErrorPage);
    // Connected once both tabs are in place, so building the page does not open a database.
    connect(ErrorPage, &QTabWidget::currentChanged, this, [this](int) { ErrorPageChange(); });
    connect(DelErrorRec, &QPushButton::clicked, this, [this] { DelErrorRecClick(); });

    // "Регистрация": the operator journal and the level-3 switch.
    {
        QWidget *reg = settingSheet(QStringLiteral("Регистрация"));
        UserLogModel = new ui::TableModel(nullptr, this);
        UserLogModel->addColumn(QStringLiteral("UserName"), QStringLiteral("Пользователь"));
        UserLogModel->addColumn(QStringLiteral("LoginDate"), QStringLiteral("Дата, время"));
        UserLogModel->addColumn(QStringLiteral("Make"), QStringLiteral("Д-вие"));
        UserLogModel->setReadOnly(true);
        UserLogGrid = new QTableView;
        UserLogGrid->setObjectName(QStringLiteral("UserLogGrid"));
        UserLogGrid->setModel(UserLogModel);
        UserLogGrid->setSelectionModel(UserLogModel->selectionModel());
        OffLvl3 = new QPushButton(QStringLiteral("Откл. уровень 3"));
        OffLvl3->setObjectName(QStringLiteral("OffLvl3"));
        OnLvl3 = new QPushButton(QStringLiteral("Вкл. уровень 3"));
        OnLvl3->setObjectName(QStringLiteral("OnLvl3"));
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(OffLvl3);
        buttons->addWidget(OnLvl3);
        buttons->addStretch(1);
        reg->layout()->addWidget(UserLogGrid);
        // QLayout itself has no addLayout. The cast holds because the loop above gave each
        // settings sheet a QVBoxLayout.
        static_cast<QVBoxLayout *>(reg->layout())->addLayout(buttons);
        connect(OffLvl3, &QPushButton::clicked, this, [this] { OffLvl3Click(); });
        connect(OnLvl3, &QPushButton::clicked, this, [this] { OnLvl3Click(); });
    }
    // Just the name is set; SettingControlChange picks the database and opens the table when
    // "Регистрация" is first chosen.
    UserLogTbl.setTableName(QStringLiteral("UserLogin"));
    connect(SettingControl, &QTabWidget::currentChanged, this, [this](int) { SettingControlChange(); });

    // "Пульт": the 112 dispatch channels, its tab shown at show.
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
    settingSheet(QStringLiteral("Пульт"))->layout()->addWidget(channels);

    // These controls are made first and placed further down, in the "Каналы" and "Система" blocks.
    // A control added here needs a row in one of them, otherwise it stays without a parent and is
    // not shown.
    AutoCB = named(new QCheckBox(QStringLiteral("Автоматический")), "AutoCB");
    On_SMS = named(new QCheckBox(QStringLiteral("Оповещение отв. лиц")), "On_SMS");
    // The object name "CheckLogC" is not the settings key: bindSettings listens for "CheckFQ".
    // Object names identify widgets, and the names in the flags table identify settings, so the
    // two must not be swapped.
    CheckFQBox = named(new QCheckBox(QStringLiteral("Контроль")), "CheckLogC");
    ShortPeriodBox = named(new QCheckBox(QStringLiteral("Зап. НИ")), "SPBox");
    ShortPeriodBox->setToolTip(QStringLiteral("Записывать нераспознанные в журнал регистрации"));
    DiagCheck = named(new QCheckBox(QStringLiteral("Вкл. диагностику")), "DiagCheck");
    R_PC = named(new QCheckBox(QStringLiteral("Копия на удалённом АРМ")), "R_PC");
    R_PC->setToolTip(QStringLiteral("Создать копию и на удалённой рабочей станции"));
    ToleranceEdit = named(new QLineEdit(QStringLiteral("00:15:00")), "ToleranceEdit");
    // The mask demands the first digit, allows the others to be left blank and fixes the colons,
    // but it does not check ranges. "25:00:00" fits the mask, yet it is no valid QTime, which is
    // why ControlChange tests the value it reads back.
    ToleranceEdit->setInputMask(QStringLiteral("90:00:00;_"));
    MaxRESpin = named(new QSpinBox, "MaxRE");
    MaxRESpin->setRange(1024, 16384);
    // The arrows move through 1024, 2048 and so on up to 16384, while a typed value between the
    // steps, such as 1500, is accepted as well.
    MaxRESpin->setSingleStep(1024);
    RC_Period = named(new QSpinBox, "RC_Period");
    RC_Period->setRange(0, 144);
    RC_Period->setToolTip(QStringLiteral("Период создания резервной копии"));
    BadCallEdit = named(new QSpinBox, "BadCallEdit");
    BadCallEdit->setRange(0, 99);
    // A starting value for display; bindSettings replaces it with the stored one before the
    // constructor ends.
    BadCallEdit->setValue(ServerSettings::DefaultBadCalls);
    BadCallEdit->setToolTip(
        QStringLiteral("Максимально-допустимое число \"недозвонов\" по телефонным линиям в сутки"));
    WaitARMSpin = named(new QSpinBox, "WaitARMEdit");
    // The lower bound keeps zero out of saveWaitARM, which receives this value unaltered.
    WaitARMSpin->setRange(1, 90);
    Rar_PSpin = named(new QSpinBox, "RarPEdit");
    SaveWaitARMBtn = named(new QPushButton(QStringLiteral("Сохранить")), "SaveWaitARMBtn");
    // A new period leaves the box through this button and not on each change, so half-typed
    // numbers are not passed on.
    connect(SaveWaitARMBtn, &QPushButton::clicked, this, [this] { SaveWaitARMBtnClick(); });
    Rar_PSpin->setRange(0, 10);
    Rar_MSpin = named(new QSpinBox, "RarMEdit");
    Rar_MSpin->setRange(0, 5);
    Rar_SSpin = named(new QSpinBox, "RarSEdit");
    Rar_SSpin->setRange(0, 100);
    LocDriveEdit = named(new QLineEdit, "DriveEdit");
    ConvertA0Group = named(new RadioGroup(QStringLiteral("  Преобразование номера ППК  "),
                                          {QStringLiteral("A -> 0"), QStringLiteral("0 -> A"),
                                           QStringLiteral("Не преобразовывать")}),
                           "ConvertA0");
    LangGroup = named(
        new RadioGroup(QStringLiteral(" Язык ввода описания "), {QStringLiteral("Укр"), QStringLiteral("Рус")}),
        "LangGroup");
    BackupModeGroup = named(new RadioGroup(QStringLiteral(" Создание/восст. копии "),
                                           {QStringLiteral("Запрос"), QStringLiteral("Автомат")}),
                            "ResCopyGroup");

    // "Каналы": the account conversion, the unknown events, the notification, the diagnostics and
    // the journal and queue switches.
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        form->addRow(ConvertA0Group);
        form->addRow(ShortPeriodBox);
        form->addRow(On_SMS);
        auto *diag = named(new QGroupBox(QStringLiteral(" Диагностика ")), "DiagGroup");
        auto *diagLayout = new QVBoxLayout(diag);
        diagLayout->addWidget(DiagCheck);
        form->addRow(diag);
        auto *queue = named(new QGroupBox(QStringLiteral(" Журнал/Очередь ")), "QueuePanel");
        auto *queueForm = new QFormLayout(queue);
        queueForm->addRow(CheckFQBox);
        queueForm->addRow(AutoCB);
        queueForm->addRow(QStringLiteral("Необработанных, не более"), MaxRESpin);
        auto *watchRow = new QHBoxLayout;
        watchRow->addWidget(WaitARMSpin);
        watchRow->addWidget(SaveWaitARMBtn);
        watchRow->addStretch();
        queueForm->addRow(QStringLiteral("Контроль АРМ, с"), watchRow);
        form->addRow(queue);
        settingSheet(QStringLiteral("Каналы"))->layout()->addWidget(page);
    }
    // "Система": the description language, the backups, the schedule tolerance, the failed-call
    // allowance and the test of the event processing.
    {
        auto *page = new QWidget;
        auto *form = new QFormLayout(page);
        form->addRow(LangGroup);
        auto *backup = new QGroupBox(QStringLiteral("Резервная копия"));
        auto *backupForm = new QFormLayout(backup);
        backupForm->addRow(BackupModeGroup);
        backupForm->addRow(QStringLiteral("Период копии"), RC_Period);
        backupForm->addRow(QStringLiteral("Приоритет архиватора"), Rar_PSpin);
        backupForm->addRow(QStringLiteral("Сжатие"), Rar_MSpin);
        backupForm->addRow(QStringLiteral("Простой"), Rar_SSpin);
        backupForm->addRow(QStringLiteral("Диск копий"), LocDriveEdit);
        backupForm->addRow(R_PC);
        form->addRow(backup);
        form->addRow(QStringLiteral("Допуск"), ToleranceEdit);
        form->addRow(QStringLiteral("Число \"недозвонов\" по ТЛ"), BadCallEdit);
        buildTestPanel(form);
        settingSheet(QStringLiteral("Система"))->layout()->addWidget(page);
    }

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
    // The pickers are children of the window but in no layout. Without the explicit hide they
    // would appear with the window, piled up in its top left corner.
    for (QWidget *w : std::initializer_list<QWidget *>{StartDate, EndDate, SelBegDT, SelEndDT, Date_S, Date_F,
                                                       S_DateL, F_DateL, A_Date_B, A_Date_E})
        w->hide();

    // The clock line: the time, the free memory (while the settings page is shown), the date.
    ClockLabel = new QLabel;
    ClockLabel->setObjectName(QStringLiteral("ClockPanel"));
    MemLabel = new QLabel;
    MemLabel->setObjectName(QStringLiteral("MemPanel"));
    MemLabel->hide();
    DateLabel = new QLabel;
    DateLabel->setObjectName(QStringLiteral("DatePanel"));
    ModePanel = new QLabel;
    ModePanel->hide();
    ReCountLabel = new QLabel;
    CeCountLabel = new QLabel;
    statusBar()->addWidget(ClockLabel);
    statusBar()->addWidget(MemLabel);
    // The stretch factor gives the date the free width and pushes the permanent labels to the
    // right edge.
    statusBar()->addWidget(DateLabel, 1);
    // Permanent widgets stay visible while showMessage displays a temporary text; the clock,
    // memory and date labels added normally are covered until it ends.
    statusBar()->addPermanentWidget(ModePanel);
    statusBar()->addPermanentWidget(ReCountLabel);
    statusBar()->addPermanentWidget(CeCountLabel);
    resize(1024, 768);
}

// Each control is filled before its own signal is connected, so the initial values are not written
// back as if the user had entered them. A control that gets a setting must be joined in both
// directions, or it goes stale when the setting changes elsewhere.
void TVeskForm::bindSettings()
{
    // The controls edit the settings object and follow it; the logic reads only the object.
    ServerSettings &s = Settings();
    // One row per check box: the getter and setter to call and the name the changed signal carries
    // for that setting. A name that does not match exactly leaves the box without updates, with no
    // error.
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
        // f is captured by value because the flags array is gone when this function returns. The
        // box is the context object, so the connection ends with it.
        connect(&s, &ServerSettings::changed, f.box, [&s, f](const QString &name) {
            if (name == QLatin1String(f.name)) {
                // Blocking the box breaks the loop. When changed reports "C1_On", the box takes
                // the new state without emitting toggled, so setChannel1 is not called a second
                // time.
                const QSignalBlocker quiet(f.box);
                f.box->setChecked((s.*f.get)());
            }
        });
    }
    // The status light of a dispatch channel is visible while its channel is on (also when the
    // setting changes without the box, whose own signal is then blocked).
    connect(&s, &ServerSettings::changed, this, [this, &s](const QString &name) {
        // The lit state is read back from the label's property and passed on unchanged, so just
        // the visibility follows the switch. A property that was not set reads as false.
        if (name == QLatin1String("C1_On"))
            ShowDispatchLight(1, Status_C1->property("lit").toBool(), s.channel1());
        else if (name == QLatin1String("C2_On"))
            ShowDispatchLight(2, Status_C2->property("lit").toBool(), s.channel2());
    });
    BadCallEdit->setValue(s.badCalls());
    connect(BadCallEdit, &QSpinBox::valueChanged, &s, &ServerSettings::setBadCalls);
    connect(&s, &ServerSettings::changed, BadCallEdit, [this, &s](const QString &name) {
        if (name == QLatin1String("BadCallEdit")) {
            // Same guard as for the check boxes: without it valueChanged would send the value
            // straight back to setBadCalls.
            const QSignalBlocker quiet(BadCallEdit);
            BadCallEdit->setValue(s.badCalls());
        }
    });
    // The setting is the position in the group: 0 for "A -> 0", 1 for "0 -> A", 2 for no
    // conversion. Reordering the captions in buildWindow would change the meaning of stored
    // values.
    ConvertA0Group->setItemIndex(s.convertA0());
    connect(ConvertA0Group, &RadioGroup::clicked, &s, &ServerSettings::setConvertA0);
    connect(&s, &ServerSettings::changed, ConvertA0Group, [this, &s](const QString &name) {
        if (name == QLatin1String("ConvertA0"))
            ConvertA0Group->setItemIndex(s.convertA0());
    });
}

void TVeskForm::BindOnSmsClick()
{
    // UniqueConnection makes repeated calls harmless: a second one adds no second connection, so
    // one click still runs the slot once. It works with a member function pointer but not with a
    // lambda.
    connect(On_SMS, &QCheckBox::clicked, this, &TVeskForm::On_SMSClick, Qt::UniqueConnection);
}

void TVeskForm::SaveWaitARMBtnClick()
{
    // Until setActions has been called, the click has no effect.
    if (actions_)
        actions_->saveWaitARM(WaitARMSpin->value());
}

// Runs on clicked, which a setChecked from bindSettings does not emit, so the server is asked just
// for the user's own click. Qt emits toggled before clicked, so the settings object has already
// taken the new state by then.
void TVeskForm::On_SMSClick()
{
    if (actions_)
        actions_->setNotification(On_SMS->isChecked());
}




// A close that is already allowed passes without calling closeQuery again. With no server set both
// sides are false, so the window refuses to close.
bool TVeskForm::FormCloseQuery()
{
    return closeAllowed() || (actions_ && actions_->closeQuery());
}

// The order matters: close() comes back through closeEvent and FormCloseQuery, so the shut-down
// steps must run first for closeAllowed() to reflect them.
void TVeskForm::ShutDownNow()
{
    if (!actions_)
        return;
    actions_->shutDownNow();
    close();
}

// Opens the table on the first call and on later ones just attaches it to the model again. It does
// not reread the rows of a table that is already open; callers that need fresh rows refresh it
// themselves.
void TVeskForm::openErrorLog()
{
    if (!ErrTbl.isOpen()) {
        ErrTbl.setDatabase(db::Database::openAlias(QStringLiteral("TraficDB")));
        ErrTbl.open();
    }
    ErrorModel->setTable(&ErrTbl);
}

void TVeskForm::beep()
{
    QApplication::beep();
}

// Every close request ends here, from the user and from ShutDownNow alike, and ignoring the event
// keeps the window open.
void TVeskForm::closeEvent(QCloseEvent *event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
}








// While "Станция" is shown, ErrorPageChange has closed ErrTbl and the model holds ErrWSTbl, so
// both tests fail and the call does nothing. Otherwise the table is reread before the model, which
// presents the table's rows.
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

// Panels are created on demand and found again by object name among the status bar's direct
// children. The clock labels are such children too, so a panel called "ClockPanel", "MemPanel" or
// "DatePanel" would write into them.
void TVeskForm::showPanel(const QString &name, const QString &text, const QString &styleSheet,
                          const QString &toolTip)
{
    auto *panel = statusBar()->findChild<QLabel *>(name, Qt::FindDirectChildrenOnly);
    if (!panel) {
        // Clearing a panel that was not created yet must not create an empty one.
        if (text.isEmpty())
            return;
        panel = new QLabel(statusBar());
        panel->setObjectName(name);
        statusBar()->addPermanentWidget(panel);
    }
    if (text.isEmpty()) {
        // The label is kept for reuse, so a panel returns to its old place in the bar when it gets
        // text again.
        panel->clear();
        panel->hide();
        return;
    }
    // Applied on each call with text, so an empty style sheet removes the look left by the
    // previous message.
    panel->setStyleSheet(styleSheet);
    panel->setText(text);
    panel->setToolTip(toolTip);
    panel->show();
}

void TVeskForm::showClockLine(const QString &time, const QString &memory, const QString &date)
{
    ClockLabel->setText(time);
    MemLabel->setText(memory);
    // An empty memory text removes the label from the line, so the caller switches it off by
    // passing nothing.
    MemLabel->setVisible(!memory.isEmpty());
    DateLabel->setText(date);
}

// The second test excludes the time when the settings tab is current but the log-in is still
// pending. isHidden() looks at the body's own flag, so the answer does not depend on the window
// being visible.
bool TVeskForm::settingsPageShown() const
{
    return MainPages->currentWidget() == SetingSheet && !SetingSheetBody->isHidden();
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
    // In the other mode the computer name is ignored, and the label keeps its last text while
    // hidden.
    ModePanel->setVisible(network);
    if (network)
        ModePanel->setText(computer);
}

void TVeskForm::showGsmLevel(int module, int line, const QString &text)
{
    // Levels that arrive while GsmPage is null are dropped and not stored for later.
    if (GsmPage)
        GsmPage->setLevel(module, line, text);
}


// Opening the log first ensures that ErrTbl has a database to run the statement on. The delete has
// no condition, so it removes all rows of ErrorLog whatever is selected, and leaves ErrorLogWS
// alone. It bypasses the table object, hence the refresh of the table and then of the model.
void TVeskForm::DelErrorRecClick()
{
    openErrorLog();
    ErrTbl.database()->exec(QStringLiteral("delete from \"ErrorLog\""));
    ErrTbl.refresh();
    if (ErrorModel->table() == &ErrTbl)
        ErrorModel->refresh();
}

void TVeskForm::ErrorPageChange()
{
    // One grid source: the page's table is opened, the other one closed.
    const bool station = ErrorPage->currentIndex() == 1;
    // Going from "Сервер" (0) to "Станция" (1), show is ErrWSTbl and hide is ErrTbl: the server
    // log is closed, the station log opened and the shared model moved to it. Calling this again
    // on the same page reuses the open table.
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
        // If a table fails to open, the model is detached so that the grids do not keep showing
        // one that was just closed. The exception goes on to the caller; SettingControlChange logs
        // it with the page name.
        ErrorModel->setTable(nullptr);
        throw;
    }
}

QWidget *TVeskForm::settingSheet(const QString &caption) const
{
    const int i = settingSheetIndex(caption);
    // Returns null for an unknown caption. buildWindow uses the result unchecked, so the captions
    // it asks for must be in its own list.
    return i < 0 ? nullptr : SettingControl->widget(i);
}

// Linear search for the first tab with exactly this text; hidden tabs count too, so "Пульт" is
// found while it is not visible. The result is -1 when nothing matches.
int TVeskForm::settingSheetIndex(const QString &caption) const
{
    for (int i = 0; i < SettingControl->count(); ++i)
        if (SettingControl->tabText(i) == caption)
            return i;
    return -1;
}

// Gate of the main pages. An open page hides both guarded bodies; a guarded page shows its body
// after Level3Unlocked or an accepted log-in. Without Level3Unlocked, moving straight from one
// guarded page to the other calls EnterProtectedPage again.
void TVeskForm::ControlChange()
{
    // The page is remembered before the log-in so that it can be compared with the current one
    // afterwards.
    QWidget *page = MainPages->currentWidget();
    if (page != ObjSheet && page != SetingSheet) {
        // "Поступившие" and "Статистика": the guarded pages are shut again.
        ObjSheetBody->hide();
        SetingSheetBody->hide();
        if (page == StatSheet)
            showCounts();
        return;
    }
    if (!Level3Unlocked) {
        // Both bodies are hidden before the log-in starts, so nothing guarded is visible behind
        // it.
        ObjSheetBody->hide();
        SetingSheetBody->hide();
        if (!EnterProtectedPage()) {
            // Changing the index emits currentChanged and runs this method again for
            // "Поступившие", which takes the first branch; the return ends the outer run.
            MainPages->setCurrentIndex(0);
            return;
        }
        // The log-in may have taken long enough for another page to be chosen.
        if (MainPages->currentWidget() != page)
            return;
    }
    if (page == ObjSheet) {
        ObjSheetBody->show();
        if (ObjectPageEntered)
            ObjectPageEntered();
        return;
    }
    SetingSheetBody->show();
    // The tolerance shown again, and read back from what is shown.
    ToleranceEdit->setText(ToleranceTime.toString(QStringLiteral("hh:mm:ss")));
    // The round trip cuts the tolerance to whole seconds: 00:15:00.250 becomes 00:15:00. Text that
    // gives no valid time leaves ToleranceTime as it was.
    const QTime shown = QTime::fromString(ToleranceEdit->text(), QStringLiteral("hh:mm:ss"));
    if (shown.isValid())
        ToleranceTime = shown;
}

// Counts afresh each time the statistics page is entered. The queries run in turn, so if the
// second fails, the first label has its new number, the other two keep their old text, and the
// error is logged without leaving the method.
void TVeskForm::showCounts()
{
    try {
        const auto edit = db::Database::openAlias(QStringLiteral("EditDB"));
        ObjText->setText(edit->scalar(QStringLiteral("select count(*) from \"ObjList\"")).toString());
        CntrText->setText(edit->scalar(QStringLiteral("select count(*) from \"CentralList\"")).toString());
        ZoneText->setText(edit->scalar(QStringLiteral("select count(*) from \"EventList\"")).toString());
    } catch (...) {
        LogCurrentError(QStringLiteral("Статистика не подсчитана"));
    }
}

// Works with the caption and not the index, so reordering the tabs does no harm. SettingSheets is
// told first; an exception from it skips the table work below and is logged along with the page
// name.
void TVeskForm::SettingControlChange()
{
    const QString page = SettingControl->tabText(SettingControl->currentIndex());
    try {
        if (SettingSheets)
            SettingSheets->SettingPageChosen(page);
        if (page == QStringLiteral("Регистрация")) {
            if (!UserLogTbl.isOpen()) {
                UserLogTbl.setDatabase(db::Database::openAlias(QStringLiteral("TraficDB")));
                UserLogTbl.open();
            } else {
                // On later visits the open table is reread, so entries added since the last visit
                // appear.
                UserLogTbl.refresh();
            }
            UserLogModel->setTable(&UserLogTbl);
        } else if (page == QStringLiteral("Ошибки")) {
            // Delegated so that whichever error sub-tab is current gets its table, the same way as
            // when the sub-tab is changed.
            ErrorPageChange();
        }
    } catch (...) {
        LogCurrentError(QStringLiteral("Страница \"%1\" не открыта").arg(page));
    }
}

void TVeskForm::OffLvl3Click()
{
    // Unlocking the guarded pages for everybody is the administrator's decision.
    DisableLevel3();
}

// The handler leaves the page bodies as they are. The gate itself is in ControlChange, which looks
// at Level3Unlocked when a guarded main page is entered.
void TVeskForm::OnLvl3Click()
{
    EnableLevel3();
}

} // namespace halvorne
