#include "server/console/VeskForm.h"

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

QString MainCaption()
{
    return QStringLiteral(" %1 Сервер извещений (Вер. 31.05.16)").arg(QString::fromLatin1(kProductName)) +
           ModeText;
}

namespace
{


} // namespace

TVeskForm::TVeskForm(db::Table &store, QWidget *parent) : QMainWindow(parent), PassTbl(store)
{
    setObjectName(QStringLiteral("VeskForm"));
    buildWindow();
    bindSettings();
    ErrTbl.setTableName(QStringLiteral("ErrorLog"));
    ErrWSTbl.setTableName(QStringLiteral("ErrorLogWS"));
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
    if (actions_)
        actions_->setNotification(On_SMS->isChecked());
}




bool TVeskForm::FormCloseQuery()
{
    return closeAllowed() || (actions_ && actions_->closeQuery());
}

void TVeskForm::ShutDownNow()
{
    if (!actions_)
        return;
    actions_->shutDownNow();
    close();
}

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

void TVeskForm::closeEvent(QCloseEvent *event)
{
    if (FormCloseQuery())
        event->accept();
    else
        event->ignore();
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
