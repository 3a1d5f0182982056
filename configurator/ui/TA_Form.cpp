/*
 * Runs the configurator's main window: it edits the transceiver settings and the object list, and
 * turns them into the image that goes to the device or a file. Typed values flow through signal
 * bindings into settings_ and into the list's row buffer. WrBtnClick() builds image_ from both,
 * queues its packets and passes the queue to a link or to finishSave(). A loaded file or read
 * image is decoded into settings_, shown by showSettings() and spread into the list. setWindows()
 * and setLinks() supply the dialogs and links, and startWith() loads the panel types that rows
 * refer to.
 */
#include "configurator/ui/TA_Form.h"

#include "configurator/core/Decode.h"
#include "configurator/core/ObjectRules.h"
#include "configurator/links/LanLink.h"
#include "configurator/links/UsbLink.h"
#include "configurator/ui/Build.h"
#include "configurator/ui/TA_Form1.h"
#include "configurator/ui/TB_Form.h"
#include "configurator/ui/TForm_AL.h"
#include "platform/db/Database.h"
#include "platform/db/Dialect.h"
#include "platform/db/Error.h"
#include "platform/db/Query.h"
#include "platform/sys/Paths.h"
#include "platform/sys/QuitChannel.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillon
{

namespace
{

const QString CloseCaption = QStringLiteral("Завершение работы");
const QString ServerNotRunning = QStringLiteral("Приложение \"Сервер извещений\" не выполняется!");
const QString LoadCaption = QStringLiteral("Загрузка конфигурации");

ui::Icon iconOf(int icon)
{
    return static_cast<ui::Icon>(icon);
}

// The object name matters beyond styling: focusControl() finds an edit by it when a value is
// refused, so it has to match the control names that the checks report.
QLineEdit *lineEdit(const QString &name, QWidget *parent, int maxLength, std::function<bool(QChar)> allowed)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(name);
    installCharFilter(e, std::move(allowed), maxLength);
    return e;
}

} // namespace

TA_Form::TA_Form(int records, QWidget *parent)
    : QMainWindow(parent), records_(records), image_(records), ppk_(new ObjectList(this))
{
    setObjectName(QStringLiteral("A_Form"));
    // The widgets are built and given their first values before bindSettings() connects them, so
    // these first values do not write into settings_.
    buildWidgets();
    bindSettings();
    ppk_->beforePost = [this](ObjectRow &row) { return PPKTbl12BeforePost(row); };
    ppk_->afterPost = [this] { PPKTbl12AfterPost(); };
    // Both signals lead to the same refresh, since a change of row and a change of state each
    // alter what the row edits have to show.
    connect(ppk_, &ObjectList::currentChanged, this, [this] { showCurrentRow(); });
    connect(ppk_, &ObjectList::stateChanged, this, [this] { showCurrentRow(); });
    // A quit request from the server ends the program without the close question.
    quit_ = std::make_unique<sys::QuitListener>(QStringLiteral("TA_Form"));
    connect(quit_.get(), &sys::QuitListener::quitRequested, this, [this] {
        // Set before close(), so closeEvent() skips its question and leaves the end signal to this
        // handler; programEnded is then emitted once, from here.
        quitRequested_ = true;
        closing_ = true;
        close();
        endProgram(0);
    });
    setLinkEnding(standaloneEnding());
}

TA_Form::~TA_Form() = default;

void TA_Form::setWindows(TForm_AL *reserve, TA_Form1 *import, TB_Form *start)
{
    // The dialogs are owned by Program. Each pointer may be null, and the code that uses one tests
    // it first.
    reserveForm_ = reserve;
    importForm_ = import;
    startForm_ = start;
}

void TA_Form::buildWidgets()
{
    // Menu.
    auto *menu = menuBar();
    menu->setObjectName(QStringLiteral("A_Menu"));
    ItemLink = menu->addMenu(QStringLiteral("Связи с трансивером"));
    ItemLink->setObjectName(QStringLiteral("ItemLink"));
    ItemLink->menuAction()->setObjectName(QStringLiteral("ItemLink"));
    USB1 = ItemLink->addAction(QStringLiteral("USB"));
    USB1->setObjectName(QStringLiteral("USB1"));
    Lan = ItemLink->addAction(QStringLiteral("LAN"));
    Lan->setObjectName(QStringLiteral("Lan"));
    auto addItem = [&](const QString &text, const QString &name) {
        QAction *a = menu->addAction(text);
        a->setObjectName(name);
        return a;
    };
    ItemWr = addItem(QStringLiteral("Записать"), QStringLiteral("ItemWr"));
    ItemRead = addItem(QStringLiteral("Прочитать"), QStringLiteral("ItemRead"));
    ItemLoad = addItem(QStringLiteral("Загрузить"), QStringLiteral("ItemLoad"));
    ItemSave = addItem(QStringLiteral("Сохранить"), QStringLiteral("ItemSave"));
    ImpItem = addItem(QStringLiteral("Импорт"), QStringLiteral("ImpItem"));
    ItemExit = addItem(QStringLiteral("Выход"), QStringLiteral("ItemExit"));
    // Writing and reading start disabled; UnlockMenu() turns them on.
    ItemWr->setEnabled(false);
    ItemRead->setEnabled(false);
    connect(ItemWr, &QAction::triggered, this, [this] { ItemWrClick(); });
    connect(USB1, &QAction::triggered, this, [this] { USB1Click(); });
    connect(Lan, &QAction::triggered, this, [this] { LanClick(); });
    connect(ItemRead, &QAction::triggered, this, [this] { ItemReadClick(); });
    connect(ItemLoad, &QAction::triggered, this, [this] { ItemLoadClick(); });
    connect(ItemSave, &QAction::triggered, this, [this] { ItemSaveClick(); });
    connect(ImpItem, &QAction::triggered, this, [this] { ImpItemClick(); });
    connect(ItemExit, &QAction::triggered, this, [this] { ItemExitClick(); });
    statusBar()->setObjectName(QStringLiteral("SB"));

    auto *central = new QWidget(this);
    auto *columns = new QHBoxLayout(central);
    setCentralWidget(central);

    // Left: the object list.
    auto *left = new QVBoxLayout;
    columns->addLayout(left, 3);
    WrBtn = new QPushButton(QStringLiteral("Записать"), central);
    WrBtn->setObjectName(QStringLiteral("WrBtn"));
    WrBtn->hide();
    connect(WrBtn, &QPushButton::clicked, this, [this] { WrBtnClick(); });
    left->addWidget(WrBtn);
    DBGrid1 = new QTableView(central);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(ppk_);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    // Lets eventFilter() see the keys pressed in the grid, which is how the shortcut that clears
    // the list arrives.
    DBGrid1->installEventFilter(this);
    // Has to follow setModel(), which creates the selection model. The comparison with current()
    // ends the loop between view and list: showCurrentRow() selects the current row, that
    // selection arrives here, and an equal row changes nothing.
    connect(DBGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex &now) {
                if (now.isValid() && now.row() != ppk_->current())
                    ppk_->setCurrent(now.row());
            });
    left->addWidget(DBGrid1, 1);
    NavObj = new Navigator(QStringLiteral("NavObj"),
                           {NavButton::First, NavButton::Prior, NavButton::Next, NavButton::Last,
                            NavButton::Insert, NavButton::Delete, NavButton::Edit, NavButton::Post,
                            NavButton::Cancel},
                           central);
    connect(NavObj, &Navigator::clicked, this, [this](NavButton b) {
        // The navigator's own action first, then the window's handler.
        switch (b) {
        case NavButton::First:
            ppk_->first();
            break;
        case NavButton::Prior:
            // No check for the ends is needed, as setCurrent() clamps: at row 0 this asks for -1
            // and stays at 0.
            ppk_->setCurrent(ppk_->current() - 1);
            break;
        case NavButton::Next:
            ppk_->setCurrent(ppk_->current() + 1);
            break;
        case NavButton::Last:
            ppk_->setCurrent(ppk_->count() - 1);
            break;
        case NavButton::Insert:
            ppk_->insert();
            break;
        case NavButton::Delete:
            ppk_->remove();
            break;
        case NavButton::Edit:
            ppk_->edit();
            break;
        case NavButton::Post:
            ppk_->post();
            break;
        case NavButton::Cancel:
            ppk_->cancel();
            break;
        }
        // By now the list has already changed state or lost its row, so the handler sees the
        // result: after Insert it finds an open row that it may cancel, after Delete the reduced
        // count.
        NavObjClick(b);
    });
    left->addWidget(NavObj);
    auto *rowForm = new QFormLayout;
    left->addLayout(rowForm);
    ObjId = lineEdit(QStringLiteral("ObjId"), central, 4, codeKeyAllowed);
    Accnt = lineEdit(QStringLiteral("Accnt"), central, 4, codeKeyAllowed);
    P1 = lineEdit(QStringLiteral("P1"), central, 13, phoneKeyAllowed);
    P2 = lineEdit(QStringLiteral("P2"), central, 13, phoneKeyAllowed);
    WaitTest = lineEdit(QStringLiteral("WaitTest"), central, 9, digitKeyAllowed);
    rowForm->addRow(QStringLiteral("Номер объекта"), ObjId);
    rowForm->addRow(QStringLiteral("Номер ППК"), Accnt);
    rowForm->addRow(QStringLiteral("Телефон 1"), P1);
    rowForm->addRow(QStringLiteral("Телефон 2"), P2);
    rowForm->addRow(QStringLiteral("Тест, мин."), WaitTest);
    // Stays empty until openPanelTypes() fills it. Its selected row is the panel type that the
    // next posted object gets.
    N_PPK = new QTableWidget(0, 1, central);
    N_PPK->setObjectName(QStringLiteral("N_PPK"));
    N_PPK->setHorizontalHeaderLabels({QStringLiteral("NameCentral")});
    N_PPK->horizontalHeader()->setStretchLastSection(true);
    N_PPK->setEditTriggers(QAbstractItemView::NoEditTriggers);
    N_PPK->setSelectionBehavior(QAbstractItemView::SelectRows);
    N_PPK->setSelectionMode(QAbstractItemView::SingleSelection);
    left->addWidget(N_PPK);
    NavType = new Navigator(QStringLiteral("NavType"), {NavButton::Prior, NavButton::Next}, central);
    connect(NavType, &Navigator::clicked, this, [this](NavButton b) {
        // A step beyond either end is ignored: with 5 types, Next on row 4 gives 5 and the
        // selection stays.
        const int row = N_PPK->currentRow() + (b == NavButton::Next ? 1 : -1);
        if (row >= 0 && row < N_PPK->rowCount())
            N_PPK->setCurrentCell(row, 0);
    });
    left->addWidget(NavType);
    ObjCountLbl = new QLabel(central);
    ObjCountLbl->setObjectName(QStringLiteral("ObjCountLbl"));
    left->addWidget(ObjCountLbl);
    Gauge = new QProgressBar(central);
    Gauge->setObjectName(QStringLiteral("Gauge"));
    Gauge->hide();
    left->addWidget(Gauge);

    // Right: the settings.
    auto *right = new QVBoxLayout;
    columns->addLayout(right, 2);
    auto *top = new QFormLayout;
    right->addLayout(top);
    EditMAC = lineEdit(QStringLiteral("EditMAC"), central, 5, digitKeyAllowed);
    top->addRow(QStringLiteral("Заводской номер"), EditMAC);
    // The position of an item is the value stored in settings_.frmt and compared with the frmt
    // constants, so the items cannot be reordered alone.
    FrmtRadioGroup =
        new RadioGroup(QStringLiteral("FrmtRadioGroup"), QStringLiteral("Протокол и канал передачи в ПЭВМ "),
                       {QStringLiteral("DOVRE JQ-Tavrik<=>ЛВС"), QStringLiteral("Sur-Gard ContactID<=>USB"),
                        QStringLiteral("Автономный режим")},
                       central);
    FrmtRadioGroup->setIndex(0);
    right->addWidget(FrmtRadioGroup);
    ConvertGroup = new RadioGroup(QStringLiteral("ConvertGroup"), QStringLiteral(" Преобр."),
                                  {QStringLiteral("A->0"), QStringLiteral("0->A")}, central);
    ConvertGroup->hide();
    right->addWidget(ConvertGroup);
    EtherProt = new RadioGroup(QStringLiteral("EtherProt"), QStringLiteral("  Тип  "),
                               {QStringLiteral("KWZ"), QStringLiteral("Sarn")}, central);
    EtherProt->setToolTip(QStringLiteral("\"KWZ\" - для охранного пульта, \"Sarn\" - для пожарного пульта"));
    right->addWidget(EtherProt);
    auto *usbBox = new QGroupBox(QStringLiteral(" Настройка USB"), central);
    auto *usbForm = new QFormLayout(usbBox);
    BaudBox = new QComboBox(usbBox);
    BaudBox->setObjectName(QStringLiteral("BaudBox"));
    BaudBox->addItems(baudRates());
    usbForm->addRow(QStringLiteral("Скорость"), BaudBox);
    PeriodHB = new QSpinBox(usbBox);
    PeriodHB->setObjectName(QStringLiteral("PeriodHB"));
    // The range comes before the value, because a spin box clamps what it is given to the range in
    // force at that moment.
    PeriodHB->setRange(MinPeriodHB, MaxPeriodHB);
    PeriodHB->setValue(10);
    usbForm->addRow(QStringLiteral("Период теста, с"), PeriodHB);
    right->addWidget(usbBox);
    auto *gprsBox = new QGroupBox(QStringLiteral(" Настройка GPRS"), central);
    auto *gprsForm = new QFormLayout(gprsBox);
    EditAPN = lineEdit(QStringLiteral("EditAPN"), gprsBox, 64, apnKeyAllowed);
    gprsForm->addRow(QStringLiteral("APN"), EditAPN);
    right->addWidget(gprsBox);
    auto *lanBox = new QGroupBox(QStringLiteral(" Настройка LAN"), central);
    auto *lanLayout = new QVBoxLayout(lanBox);
    LocLAN = new QWidget(lanBox);
    LocLAN->setObjectName(QStringLiteral("LocLAN"));
    auto *locForm = new QFormLayout(LocLAN);
    DHCP_IP = lineEdit(QStringLiteral("DHCP_IP"), LocLAN, 15, addressKeyAllowed);
    EditPort_Loc = lineEdit(QStringLiteral("EditPort_Loc"), LocLAN, 5, digitKeyAllowed);
    Shl_IP = lineEdit(QStringLiteral("Shl_IP"), LocLAN, 15, addressKeyAllowed);
    locForm->addRow(QStringLiteral("Локальный IP-адрес"), DHCP_IP);
    locForm->addRow(QStringLiteral("Локальный IP- порт"), EditPort_Loc);
    locForm->addRow(QStringLiteral("IP- адрес шлюза"), Shl_IP);
    lanLayout->addWidget(LocLAN);
    DHCP_OnOff = new RadioGroup(QStringLiteral("DHCP_OnOff"), QStringLiteral("  DHCP  "),
                                {QStringLiteral("Выкл."), QStringLiteral("Вкл.")}, lanBox);
    lanLayout->addWidget(DHCP_OnOff);
    auto *serverForm = new QFormLayout;
    lanLayout->addLayout(serverForm);
    EditIP1_PCN = lineEdit(QStringLiteral("EditIP1_PCN"), lanBox, 15, addressKeyAllowed);
    // Copied by hand because the binding made later runs from the edit to settings_ and reports
    // changes alone; without this the default address would be in the settings but not on the
    // screen.
    EditIP1_PCN->setText(settings_.serverIp);
    EditPort1_PCN = lineEdit(QStringLiteral("EditPort1_PCN"), lanBox, 5, digitKeyAllowed);
    EditPort1_PCN->setText(settings_.serverPort);
    // Read-only stops typing, not setText(), so showSettings() can still put a loaded port here
    // and the binding passes it on.
    EditPort1_PCN->setReadOnly(true);
    LabelIP1 = new QLabel(QStringLiteral("IP-адрес СИ"), lanBox);
    LabelIP1->setObjectName(QStringLiteral("LabelIP1"));
    LabelPort1 = new QLabel(QStringLiteral("IP-порт СИ"), lanBox);
    LabelPort1->setObjectName(QStringLiteral("LabelPort1"));
    serverForm->addRow(LabelIP1, EditIP1_PCN);
    serverForm->addRow(LabelPort1, EditPort1_PCN);
    AddAltIPBtn = new QPushButton(QStringLiteral("Список IP-адресов резервных СИ"), lanBox);
    AddAltIPBtn->setObjectName(QStringLiteral("AddAltIPBtn"));
    // The 300-record program draws the button without a raised frame; the click is connected for
    // both capacities.
    AddAltIPBtn->setFlat(records_ != 600);
    connect(AddAltIPBtn, &QPushButton::clicked, this, [this] { AddAltIPBtnClick(); });
    lanLayout->addWidget(AddAltIPBtn);
    right->addWidget(lanBox);
    right->addStretch(1);
}

void TA_Form::bindSettings()
{
    // textChanged also fires for setText(), so values set by the program reach settings_ as typed
    // ones do. The lambda keeps a reference to the field: settings_ may be assigned as a whole,
    // but it must live as long as the edits can emit.
    auto bind = [](QLineEdit *e, QString &field) {
        QObject::connect(e, &QLineEdit::textChanged, e, [&field](const QString &t) { field = t; });
    };
    bind(EditMAC, settings_.factoryNumber);
    bind(EditAPN, settings_.apn);
    bind(DHCP_IP, settings_.localIp);
    bind(EditPort_Loc, settings_.localPort);
    bind(Shl_IP, settings_.gatewayIp);
    bind(EditIP1_PCN, settings_.serverIp);
    bind(EditPort1_PCN, settings_.serverPort);
    connect(BaudBox, &QComboBox::currentTextChanged, this, [this](const QString &t) { settings_.baud = t; });
    connect(PeriodHB, &QSpinBox::valueChanged, this, [this](int v) { settings_.periodHB = v; });
    connect(FrmtRadioGroup, &RadioGroup::itemClicked, this, [this] { FrmtRadioGroupClick(); });
    connect(ConvertGroup, &RadioGroup::itemClicked, this, [this](int i) { settings_.convert = i; });
    connect(EtherProt, &RadioGroup::itemClicked, this, [this] { EtherProtClick(); });
    connect(DHCP_OnOff, &RadioGroup::itemClicked, this, [this] { DHCP_OnOffClick(); });

    // The row edits write into the row being entered; typing in browse state starts an edit.
    auto bindRow = [this](QLineEdit *e, std::function<void(ObjectRow &, const QString &)> set) {
        // textEdited is used here instead of textChanged because it fires for the user's typing
        // alone. showCurrentRow() fills the same edits with setText(), which would otherwise open
        // an edit on each move through the list.
        connect(e, &QLineEdit::textEdited, this, [this, set](const QString &t) {
            if (ppk_->state() == ObjectList::State::Browse) {
                // With no current row there is nothing to edit, so the typed text does not reach
                // the list.
                if (ppk_->current() < 0)
                    return;
                // Has to run before the typed value is stored: edit() refills the buffer from the
                // stored row and would overwrite it.
                ppk_->edit();
            }
            set(ppk_->buffer(), t);
        });
    };
    bindRow(ObjId, [](ObjectRow &r, const QString &t) { r.obj = t; });
    bindRow(Accnt, [](ObjectRow &r, const QString &t) { r.account = t; });
    bindRow(P1, [](ObjectRow &r, const QString &t) { r.p1 = t; });
    bindRow(P2, [](ObjectRow &r, const QString &t) { r.p2 = t; });
    // Empty text gives 0. The edit is limited to 9 digits, and 999999999 still fits an int.
    bindRow(WaitTest, [](ObjectRow &r, const QString &t) { r.waitTest = t.toInt(); });
}

void TA_Form::showCurrentRow()
{
    // The buffer serves all states: it holds the open row during an insert or edit and a copy of
    // the current row while browsing.
    const ObjectRow &r = ppk_->buffer();
    ObjId->setText(r.obj);
    Accnt->setText(r.account);
    P1->setText(r.p1);
    P2->setText(r.p2);
    // A new row starts with an empty field instead of a 0 that the user would have to delete
    // first; in the other states a stored 0 is shown.
    WaitTest->setText(ppk_->state() == ObjectList::State::Insert && r.waitTest == 0
                          ? QString()
                          : QString::number(r.waitTest));
    // During an insert or edit the type grid is left alone, because the type selected there is the
    // one the post will take.
    if (ppk_->current() >= 0 && ppk_->state() == ObjectList::State::Browse) {
        DBGrid1->selectRow(ppk_->current());
        // While browsing, the type grid follows the row's type.
        setCurrentType(r.typeId);
    }
}

void TA_Form::showSettings()
{
    // A copy is needed because the setters below fire the bindings, which write into settings_
    // while this method is still reading. A control that shortens or adjusts a value would
    // otherwise change the source.
    const TransceiverSettings s = settings_;
    EditMAC->setText(s.factoryNumber);
    EditAPN->setText(s.apn);
    DHCP_IP->setText(s.localIp);
    EditPort_Loc->setText(s.localPort);
    Shl_IP->setText(s.gatewayIp);
    EditIP1_PCN->setText(s.serverIp);
    EditPort1_PCN->setText(s.serverPort);
    // findText() gives -1 for a rate that is not in the list; the box then keeps its former item.
    const int baud = BaudBox->findText(s.baud);
    if (baud >= 0)
        BaudBox->setCurrentIndex(baud);
    settings_.baud = s.baud; // a read image's baud text not in the list is kept (a load refuses one)
    PeriodHB->setValue(std::clamp(s.periodHB, MinPeriodHB, MaxPeriodHB));
    // Written directly because valueChanged fires only if the number in the box changes. When an
    // out-of-range value clamps to the number already shown, the binding stays silent and
    // settings_ would keep the unclamped one.
    settings_.periodHB = PeriodHB->value();
    FrmtRadioGroup->setIndex(s.frmt);
    // What the transfer mode shows and enables, without the handler's own choices.
    ConvertGroup->setVisible(s.frmt == frmt::Usb);
    // The server address, its port and the reserve list belong to the LAN mode, so they are hidden
    // in the other two.
    const bool lanMode = s.frmt == frmt::Lan;
    for (QWidget *w :
         std::initializer_list<QWidget *>{AddAltIPBtn, EditIP1_PCN, EditPort1_PCN, LabelIP1, LabelPort1})
        w->setVisible(lanMode);
    ConvertGroup->setIndex(s.convert);
    EtherProt->setEnabled(s.etherProtEnabled);
    EtherProt->setIndex(s.etherProt);
    DHCP_OnOff->setIndex(s.dhcp);
    // The local address, port and gateway are entered by hand only while DHCP is off, so 0 shows
    // the panel.
    LocLAN->setVisible(s.dhcp == 0);
}

// ---------------------------------------------------------------------------------------------
// Start and end.

void TA_Form::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Qt sends a show event each time the window is shown again; the flag lets the start sequence,
    // which resets the configuration, run once.
    if (!shown_) {
        shown_ = true;
        FormShow();
    }
}

void TA_Form::FormShow()
{
    // Without a start dialog the program goes straight to stand-alone mode: startWith() takes 1 as
    // the database and any other result as stand-alone.
    if (!startForm_) {
        startWith(2);
        return;
    }
    startForm_->ask([this](int result) { startWith(result); });
}

bool TA_Form::openPanelTypes(StartMode mode)
{
    // A database error at any step below ends in the catch and returns false, so the caller has
    // one failure to handle, the same as for a missing file.
    try {
        std::shared_ptr<db::Database> database;
        if (mode == StartMode::Database) {
            database = db::Database::openAlias(QStringLiteral("EditDB"));
        } else {
            const QString file = sys::shippedFile(QStringLiteral("CentralType.db"), sys::Shipped::Data);
            if (!QFileInfo::exists(file))
                return false;
            database = db::Database::openFile(file, false);
        }
        // The server's tables are only read.
        db::setReadOnlySession(*database);
        // The order by TypeID fixes the order of types_, and with it the row order of the type
        // grid.
        db::Query q(
            database,
            QStringLiteral("SELECT \"TypeID\", \"NameCentral\" FROM \"CentralType\" ORDER BY \"TypeID\""));
        q.open();
        // Cleared after the query has opened, so a failed open leaves the former types in place.
        types_.clear();
        for (q.first(); !q.eof(); q.next())
            types_.push_back({q.integer(QStringLiteral("TypeID")), q.text(QStringLiteral("NameCentral"))});
    } catch (const db::DbError &) {
        return false;
    }
    // Grid row i shows types_[i]. currentType() and setCurrentType() rely on this match, so the
    // two must be filled together and the grid must not be sorted by itself.
    N_PPK->setRowCount(int(types_.size()));
    for (int i = 0; i < types_.size(); ++i) {
        auto *item = new QTableWidgetItem(types_[i].second);
        item->setData(Qt::UserRole, types_[i].first);
        N_PPK->setItem(i, 0, item);
    }
    // Selects the first type, so that currentType() has a valid answer before the user touches the
    // grid.
    if (!types_.isEmpty())
        N_PPK->setCurrentCell(0, 0);
    return true;
}

void TA_Form::startWith(int result)
{
    // Both branches load the type table first; on failure they report it, end the program with
    // code 1 and return before anything is reset.
    if (result == 1) {
        startMode_ = StartMode::Database;
        if (!openPanelTypes(StartMode::Database)) {
            box(CloseCaption, ServerNotRunning, int(ui::Icon::Error), true);
            endProgram(1);
            return;
        }
        ImpItem->setEnabled(true);
    } else {
        startMode_ = StartMode::Standalone;
        // This changes the working directory of the whole process, so relative paths resolve
        // against the program's folder from here on.
        QDir::setCurrent(sys::programDir());
        if (!openPanelTypes(StartMode::Standalone)) {
            box(CloseCaption, QStringLiteral("Отсутствует таблица типов ППК!"), int(ui::Icon::Error), true);
            endProgram(1);
            return;
        }
        // Import stays off in stand-alone mode. NavObjClick() also reads this state to decide
        // whether Insert opens the import dialog or an empty row.
        ImpItem->setEnabled(false);
    }
    setLinkEnding(standaloneEnding());
    // From here the window is brought to an empty configuration: no queued packets, zeroed records
    // and reserve servers, and an empty list.
    queue_.clear();
    image_.zeroRecords();
    image_.zeroReserve();
    BaudBox->setCurrentText(QStringLiteral("9600"));
    DHCP_OnOff->setIndex(0);
    // Called directly so that settings_.dhcp and the visibility of the local address panel follow
    // the index just set.
    DHCP_OnOffClick();
    closing_ = false;
    ppk_->empty();
    if (reserveForm_)
        reserveForm_->setAddresses({});
}

void TA_Form::endProgram(int code)
{
    // Set before the signal, so that a USB or LAN command arriving while the program ends is
    // refused. The method itself closes nothing; the receiver of programEnded acts on the code.
    closing_ = true;
    emit programEnded(code);
}

void TA_Form::closeEvent(QCloseEvent *event)
{
    // The question is skipped for a quit request and also before startWith() has chosen a mode,
    // when there is no work to lose.
    if (!quitRequested_ && startMode_ != StartMode::None) {
        const ui::Button answer =
            ui::Dialogs::messageBox(CloseCaption, QStringLiteral("Завершить работу приложения?"),
                                    ui::Button::Yes | ui::Button::No, ui::Icon::Warning);
        if (answer != ui::Button::Yes) {
            // closing_ is still false on this path, and ItemExitClick() relies on that to
            // recognise a declined close.
            event->ignore();
            return;
        }
    }
    // Set before the links are stopped, so that USB1Click() and LanClick() cannot open a link
    // again during the shutdown.
    closing_ = true;
    // Every exchange ends with the program.
    if (lanLink_)
        lanLink_->stop();
    if (usbLink_)
        usbLink_->closePort();
    types_.clear();
    ppk_->empty();
    if (reserveForm_)
        reserveForm_->setAddresses({});
    queue_.clear();
    event->accept();
    QMainWindow::closeEvent(event);
    // After a quit request the listener's handler emits the end itself; emitting it here too would
    // report it twice.
    if (!quitRequested_)
        endProgram(0);
}

void TA_Form::ItemExitClick()
{
    // The LAN timers stop before the close question. A declined close gives them back: an exchange
    // left without its reply time-out would wait for ever.
    const bool keepAlive = lanLink_ && lanLink_->TimerUDP.isActive();
    const bool waitAck = lanLink_ && lanLink_->TimerWaitAck.isActive();
    if (lanLink_) {
        lanLink_->TimerUDP.stop();
        lanLink_->TimerWaitAck.stop();
    }
    close();
    // close() has delivered its event by the time it returns, so closing_ already holds the user's
    // answer. A timer is started again only if it was running before.
    if (!closing_ && lanLink_) {
        if (keepAlive)
            lanLink_->TimerUDP.start();
        if (waitAck)
            lanLink_->TimerWaitAck.start();
    }
}

void TA_Form::setLinks(UsbLink *usb, LanLink *lan)
{
    // Accepts nulls: Program clears the links this way before it destroys them, and the handlers
    // test the pointers. The same objects go to setOutlets(), because the menu needs the concrete
    // links while a write needs just the Outlet interface.
    usbLink_ = usb;
    lanLink_ = lan;
    setOutlets(usb, lan);
}

void TA_Form::setLinkMode(LinkMode mode, const QString &ending)
{
    linkMode_ = mode;
    setLinkEnding(ending);
}

void TA_Form::setStatus(const QString &text)
{
    // An empty text clears the bar. Other messages have no time limit and stay until the next one
    // replaces them.
    if (text.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(text);
}

QString TA_Form::statusText() const
{
    return statusBar()->currentMessage();
}

void TA_Form::USB1Click()
{
    if (closing_)
        return;
    // The LAN link ends when the USB link is chosen.
    if (lanLink_)
        lanLink_->stop();
    if (usbLink_)
        usbLink_->USB1Click();
}

void TA_Form::LanClick()
{
    if (closing_)
        return;
    // The serial port is closed first.
    if (usbLink_)
        usbLink_->closePort();
    if (lanLink_)
        lanLink_->LanClick();
}

void TA_Form::ItemReadClick()
{
    // Reading exists for the LAN link alone; without that link the command does nothing.
    if (lanLink_)
        lanLink_->ItemReadClick();
}

void TA_Form::takeReadImage(const ConfigImage &image)
{
    // The image is replaced before decoding, because decodeReadImage() takes the settings, the
    // objects and the reserve servers from image_.
    image_ = image;
    decodeReadImage();
}

// ---------------------------------------------------------------------------------------------
// Menu and settings handlers.

void TA_Form::setLinkEnding(const QString &ending)
{
    // The title is rebuilt from the base caption each time, so a new ending replaces the former
    // one instead of being added to it.
    setWindowTitle(baseCaption(records_) + ending);
}

void TA_Form::LockMenu()
{
    // Locks what would disturb a running exchange. Import and exit are not in the list and stay as
    // they are.
    WrBtn->hide();
    for (QAction *a : {ItemLink->menuAction(), ItemWr, ItemRead, ItemLoad, ItemSave})
        a->setEnabled(false);
}

void TA_Form::UnlockMenu()
{
    // The write button starts hidden and appears here for the first time, together with the
    // enabled write command.
    WrBtn->show();
    for (QAction *a : {ItemLink->menuAction(), ItemWr, ItemRead, ItemLoad, ItemSave})
        a->setEnabled(true);
}

void TA_Form::FrmtRadioGroupClick()
{
    const int index = FrmtRadioGroup->index();
    settings_.frmt = index;
    ConvertGroup->setVisible(index == frmt::Usb);
    // A click on a mode sets the conversion anew: A->0 for USB and no choice for the others,
    // whatever was selected before.
    ConvertGroup->setIndex(index == frmt::Usb ? convert::AToZero : convert::None);
    settings_.convert = ConvertGroup->index();
    // The autonomous mode has no transceiver type, so the group is disabled and its value cleared
    // in the control and in settings_ alike; otherwise the old type would still go into the image.
    settings_.etherProtEnabled = index != frmt::Autonomous;
    EtherProt->setEnabled(settings_.etherProtEnabled);
    if (!settings_.etherProtEnabled) {
        EtherProt->setIndex(ether::None);
        settings_.etherProt = ether::None;
    }
    for (QWidget *w :
         std::initializer_list<QWidget *>{AddAltIPBtn, EditIP1_PCN, EditPort1_PCN, LabelIP1, LabelPort1})
        w->setVisible(index == frmt::Lan);
}

void TA_Form::EtherProtClick()
{
    // Stored before the mode is tested, since the type counts in LAN mode too; just the reminder
    // below is limited to USB.
    settings_.etherProt = EtherProt->index();
    if (FrmtRadioGroup->index() != frmt::Usb)
        return;
    ui::Dialogs::messageBox(
        QStringLiteral("Тип трансивера"),
        settings_.etherProt == ether::Sarn
            ? QStringLiteral("Трансивер будет конфигурироваться для работы с пожарным пультом!")
            : QStringLiteral("Трансивер будет конфигурироваться для работы с охранным пультом!"),
        ui::Button::Ok, ui::Icon::Warning, true);
}

void TA_Form::DHCP_OnOffClick()
{
    // Any index but 1, including no selection, counts as DHCP off, so settings_.dhcp is 0 or 1.
    settings_.dhcp = DHCP_OnOff->index() == 1 ? 1 : 0;
    LocLAN->setVisible(settings_.dhcp == 0);
}

void TA_Form::box(const QString &caption, const QString &text, int icon, bool topMost)
{
    ui::Dialogs::messageBox(caption, text, ui::Button::Ok, iconOf(icon), topMost);
}

void TA_Form::focusControl(const QString &name)
{
    if (QWidget *w = findChild<QWidget *>(name)) {
        // A hidden control is skipped: Qt would remember the request and move the focus there
        // later, when the control is shown. The server address, for example, is hidden outside the
        // LAN mode.
        if (w->isVisible())
            w->setFocus();
    }
}

void TA_Form::setObjCount(const QString &prefix)
{
    ObjCountLbl->setText(prefix + QString::number(ppk_->count()));
}

// ---------------------------------------------------------------------------------------------
// The write, and the file save that rides on it.

void TA_Form::WrBtnClick()
{
    // Both the write to the transceiver and the save to a file pass through here, so a file gets
    // the same checks and the same packets as the device; savePending_ tells the two apart.
    queue_.clear();
    LockMenu();
    // An empty result means that image_ is built. A failure carries the message, the control to
    // correct and, for an object, its row; a negative row means the fault is not in the list.
    if (const auto failure = buildImage(settings_, ppk_->rows(), image_)) {
        // Cleared on failure too, or the next plain write would end up in the file chosen for this
        // save.
        savePending_ = false;
        ui::Dialogs::messageBox(QStringLiteral("Ошибка"), failure->message, ui::Button::Ok, ui::Icon::Error);
        // A refused row value: its row becomes current, so the edit below shows it.
        if (failure->row >= 0 && ppk_->state() == ObjectList::State::Browse)
            ppk_->setCurrent(failure->row);
        // Comes after the change of row, which refills the row edits with the refused values.
        focusControl(failure->control);
        UnlockMenu();
        return;
    }
    queueImage(image_, queue_);
    // The flag is used up before the save, so it counts for this one call. finishSave() restores
    // the menu itself, which is why this path returns without unlocking it.
    if (savePending_) {
        savePending_ = false;
        finishSave();
        return;
    }
    // USB is asked first and wins if both links could write. The menu is left locked on return,
    // because the write goes on after startWrite() and the window must not start another exchange
    // meanwhile.
    if (usb_ && usb_->canWrite()) {
        usb_->startWrite(queue_);
        return;
    }
    if (lan_ && lan_->canWrite()) {
        lan_->startWrite(queue_);
        return;
    }
    // No outlet: nothing is sent, and the window stays usable.
    ui::Dialogs::messageBox(QStringLiteral("Конфигурирование трансивера"),
                            QStringLiteral("Нет связи с трансивером. Выберите канал USB или LAN."),
                            ui::Button::Ok, ui::Icon::Warning);
    UnlockMenu();
}

void TA_Form::finishSave()
{
    QString error;
    // The file is made from the queued packets, so queue_ must already hold the whole image when
    // this runs.
    const bool ok = writeFileAtomically(savePath_, fileBytes(queue_), &error);
    if (!ok)
        ui::Dialogs::messageBox(QStringLiteral("Конфигурирование"),
                                QStringLiteral("Файл не записан: %1\n%2").arg(savePath_, error),
                                ui::Button::Ok, ui::Icon::Error);
    // LockMenu() has turned the commands off, and how much comes back depends on the link. With a
    // ready link everything is unlocked; without one just load, save and the link menu return,
    // while writing and reading stay off. This holds for a failed save as well.
    const bool linkReady = (usb_ && usb_->canWrite()) || (lan_ && lan_->canWrite());
    if (linkReady) {
        UnlockMenu();
    } else {
        ItemLoad->setEnabled(true);
        ItemSave->setEnabled(true);
        ItemLink->menuAction()->setEnabled(true);
    }
}

void TA_Form::ItemSaveClick()
{
    // The factory number doubles as the suggested file name, so a save without one is refused
    // before the dialog opens.
    const QString suggested = settings_.factoryNumber;
    if (suggested.isEmpty()) {
        ui::Dialogs::messageBox(QStringLiteral("Конфигурирование"),
                                QStringLiteral("Не определен заводской номер"), ui::Button::Ok,
                                ui::Icon::Error);
        return;
    }
    // Files are chosen only through the dialogs.
    const QString path = ui::Dialogs::saveFileName(
        QStringLiteral("Сохранить конфигурацию"), suggested,
        {QStringLiteral("Файлы трансивера \"Tavrik-KWZ\" (*.jqt)"), QStringLiteral("Все файлы (*)")},
        QStringLiteral("jqt"));
    if (path.isEmpty())
        return;
    // The path and the flag are set before the call, because WrBtnClick() builds and checks the
    // image first and reaches finishSave() only if that succeeds. A cancelled dialog leaves both
    // as they were.
    savePath_ = path;
    savePending_ = true;
    WrBtnClick();
}

namespace
{

// The box of a file refused by its size.
QString sizeRefusal(LoadStatus status, qint64 size, int records)
{
    switch (status) {
    case LoadStatus::TooShort:
        return QStringLiteral("Файл слишком короткий: в нем нет конфигурации трансивера.");
    case LoadStatus::TooLong:
        return QStringLiteral("Файл слишком большой для конфигурации трансивера.");
    case LoadStatus::BadLength:
        return QStringLiteral("Длина файла не кратна длине записи (6 байт).");
    // Here the size fits the other capacity, so the text names both: a 600-object file opened in
    // the 300-object program gives %1 as 600 and %2 as 300.
    case LoadStatus::OtherBuild:
        return QStringLiteral(
                   "Файл содержит конфигурацию трансивера на %1 объектов, а эта программа работает "
                   "с %2 объектами. Файл не загружен.")
            .arg(capacityOfFileSize(size))
            .arg(records);
    // Takes WrongSize, the one size refusal without a case of its own.
    default:
        return QStringLiteral("Длина файла не соответствует конфигурации трансивера на %1 объектов. Файл не "
                              "загружен.")
            .arg(records);
    }
}

bool isSizeRefusal(LoadStatus status)
{
    // Has to list the same statuses that sizeRefusal() can word. A new one left out here would
    // pass as an accepted file in ItemLoadClick().
    return status == LoadStatus::TooShort || status == LoadStatus::TooLong ||
           status == LoadStatus::BadLength || status == LoadStatus::OtherBuild ||
           status == LoadStatus::WrongSize;
}

} // namespace

void TA_Form::ItemLoadClick()
{
    const QString path = ui::Dialogs::openFileName(
        QStringLiteral("Загрузить конфигурацию"), QString(),
        {QStringLiteral("Файлы трансивера \"Tavrik-KWZ (*.jqt)"), QStringLiteral("Все файлы (*)")});
    if (path.isEmpty())
        return;
    // Done before the checks, so packets of an earlier configuration are gone even if the file is
    // refused.
    queue_.clear();
    auto warn = [](const QString &text) {
        ui::Dialogs::messageBox(LoadCaption, text, ui::Button::Ok, ui::Icon::Warning);
    };
    // The size is checked before anything is read: a file of another size (the other build's
    // file among them) is refused whole.
    const qint64 size = QFileInfo(path).size();
    if (const LoadStatus sized = checkFileSize(size, records_); sized != LoadStatus::Loaded) {
        warn(sizeRefusal(sized, size, records_));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ui::Dialogs::messageBox(LoadCaption,
                                QStringLiteral("Возникла фатальная ошибка. Часть данных не загружена."),
                                ui::Button::Ok, ui::Icon::Error);
        return;
    }
    // The limit bounds the memory used. The one byte more makes a file that has grown past the
    // limit since the size check show up as too long, instead of being cut to a length that might
    // be accepted.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    file.close();
    // Loaded into copies: the window takes them only when the file is accepted.
    ConfigImage image = image_;
    TransceiverSettings loaded = settings_;
    QStringList reserve = reserveForm_ ? reserveForm_->addresses() : QStringList();
    const LoadStatus status = loadConfigFile(bytes, image, loaded, reserve);
    if (status == LoadStatus::NotTrans) {
        ui::Dialogs::messageBox(LoadCaption, QStringLiteral("Формат файла не соответствует типу устройства!"),
                                ui::Button::Yes | ui::Button::No, ui::Icon::Warning);
        return;
    }
    // The size is judged again on the bytes really read. If their number differs from the size
    // checked before, the file changed in between and the user is told that instead of a size
    // error.
    if (isSizeRefusal(status)) {
        warn(bytes.size() != size ? QStringLiteral("Файл изменился при чтении; загрузка отменена.")
                                  : sizeRefusal(status, size, records_));
        return;
    }
    // A value the controls cannot show refuses the file; a corrected one is named in a box.
    QList<LoadFinding> findings = reviewLoadedSettings(loaded);
    QStringList refusals, corrections;
    // The findings are split by their effect: a refusing one stops the load before the window has
    // taken anything, the others are values already corrected in loaded.
    for (const LoadFinding &f : findings)
        (f.refuses ? refusals : corrections) << f.text;
    if (!refusals.isEmpty()) {
        warn(QStringLiteral("Файл не загружен.\n") + refusals.join(QLatin1Char('\n')));
        return;
    }
    // From here on the file is accepted. The settings are assigned before showSettings(), which
    // reads them from settings_.
    image_ = image;
    settings_ = loaded;
    ObjCountLbl->clear();
    showSettings();
    if (reserveForm_)
        reserveForm_->setAddresses(reserve);
    // An incomplete file still gives its settings and reserve list, but the object list is not
    // rebuilt from it and the count label stays blank.
    if (status == LoadStatus::Incomplete) {
        ui::Dialogs::messageBox(LoadCaption,
                                QStringLiteral("Возникла фатальная ошибка. Часть данных не загружена."),
                                ui::Button::Ok, ui::Icon::Error);
    } else {
        rebuildListFromRecords();
    }
    // Shown last, when the corrected values are already in the controls for the user to compare.
    if (!corrections.isEmpty())
        warn(QStringLiteral("Файл загружен с исправлением.\n") + corrections.join(QLatin1Char('\n')));
}

void TA_Form::rebuildListFromRecords()
{
    NavObj->setEnabled(false);
    DBGrid1->setEnabled(false);
    // The former value is put back afterwards instead of plain true, so hooks that a caller has
    // detached stay detached.
    const bool attached = ppk_->hooksAttached;
    ppk_->hooksAttached = false;
    // Replaces the whole list and drops a row still being entered. The records carry a type
    // number, so the name is looked up among the loaded panel types.
    ppk_->setRows(decodeRecords(image_, [this](int typeId) { return typeName(typeId); }));
    ppk_->hooksAttached = attached;
    setObjCount(QStringLiteral("Количество объектов "));
    NavObj->setEnabled(true);
    DBGrid1->setEnabled(true);
    ppk_->first();
}

void TA_Form::decodeReadImage()
{
    // decodeHeader() fills settings_ directly, so showSettings() has to follow to bring the
    // controls into line.
    decodeHeader(image_, settings_);
    showSettings();
    rebuildListFromRecords();
    if (reserveForm_) {
        QStringList reserve;
        // The image keeps each reserve address as a 32-bit number, while the dialog takes text.
        for (const quint32 a : image_.reserveAddresses())
            reserve << IpToStr(a);
        reserveForm_->setAddresses(reserve);
    }
    UnlockMenu();
}

// ---------------------------------------------------------------------------------------------
// The object list.

int TA_Form::currentType() const
{
    const int row = N_PPK->currentRow();
    // Gives -1 when no row is selected or the types have been cleared; callers treat a negative
    // type as no choice.
    return row >= 0 && row < types_.size() ? types_[row].first : -1;
}

bool TA_Form::setCurrentType(int typeId)
{
    // An unknown type number leaves the selection where it was and returns false.
    for (int i = 0; i < types_.size(); ++i)
        if (types_[i].first == typeId) {
            N_PPK->setCurrentCell(i, 0);
            return true;
        }
    return false;
}

QString TA_Form::typeName(int typeId) const
{
    // Returns an empty name for a type that is not in the table.
    for (const auto &t : types_)
        if (t.first == typeId)
            return t.second;
    return {};
}

bool TA_Form::PPKTbl12BeforePost(ObjectRow &row)
{
    // Checks the values in the row buffer, not the texts of the edits, so what is tested is
    // exactly what would be stored.
    if (const auto failure = checkManualEntry(row.obj, row.account, row.waitTest)) {
        ui::Dialogs::messageBox(QStringLiteral("Ошибка"), failure->message, ui::Button::Ok, ui::Icon::Error);
        QLineEdit *edit = failure->control == QLatin1String("ObjId")   ? ObjId
                          : failure->control == QLatin1String("Accnt") ? Accnt
                                                                       : WaitTest;
        edit->clear();
        edit->setFocus();
        // The refusal makes ObjectList::post() cancel the row: a refused insert adds nothing and a
        // refused edit leaves the stored row as it was.
        return false;
    }
    // The type comes from the grid, not from the typed fields. Protocol and panel name are derived
    // from it, so the three always change together here; with no type selected the row keeps what
    // it had.
    const int type = currentType();
    if (type >= 0) {
        row.typeId = type;
        row.prot = manualProt(type);
        row.nPpk = typeName(type).trimmed();
    }
    return true;
}

void TA_Form::PPKTbl12AfterPost()
{
    setObjCount(QStringLiteral("Количество объектов "));
    // Sorted on Obj without regard to case; the posted row stays current.
    QList<ObjectRow> rows = ppk_->rows();
    // Remembered by value, since its index means nothing after the sort. value() gives an empty
    // row instead of failing if the index is out of range.
    const ObjectRow posted = rows.value(ppk_->current());
    sortByObj(rows);
    ppk_->hooksAttached = false;
    ppk_->setRows(rows);
    ppk_->hooksAttached = true;
    // Example: 0010 and 0030 are stored and 0020 is posted, so it lands at index 2; sorted it
    // stands at 1, and indexOf() makes 1 current. setRows() alone would leave the list on its
    // first row.
    ppk_->setCurrent(int(rows.indexOf(posted)));
}

void TA_Form::setListHooksAttached(bool attached)
{
    ppk_->hooksAttached = attached;
}

void TA_Form::NavObjClick(NavButton button)
{
    // Inserting works in two ways: with the server's database rows are taken through the import
    // dialog, in stand-alone mode they are typed in.
    const bool database = ImpItem->isEnabled() && startMode_ == StartMode::Database;
    if (button == NavButton::Insert) {
        if (database) {
            ppk_->cancel(); // the rows come from the import
            if (settings_.factoryNumber.isEmpty()) {
                ui::Dialogs::messageBox(QStringLiteral("Загрузка списка объектов"),
                                        QStringLiteral("Необходимо определить заводской номер!"),
                                        ui::Button::Ok, ui::Icon::Error, true);
                return;
            }
            if (importForm_)
                importForm_->showFor(ImportMode::Append);
            return;
        }
        // count() does not include the open row, which joins the list only when posted. With a
        // capacity of 300, an insert at 299 is let through and makes 300; at 300 it is cancelled.
        if (ppk_->count() < records_) {
            ObjId->setFocus();
        } else {
            ui::Dialogs::messageBox(QStringLiteral("Ошибка"),
                                    QStringLiteral("Превышено максимально-допустимое число объектов"),
                                    ui::Button::Ok, ui::Icon::Error, true);
            ppk_->cancel();
        }
    } else if (button == NavButton::Delete) {
        // The navigator has already removed the row, so the count shown is the new one.
        setObjCount(database ? QStringLiteral("Объектов ") : QStringLiteral("Количество объектов "));
    } else if (button == NavButton::Edit) {
        // The type grid must match the row before the user changes anything, because the post
        // takes the type from the grid.
        setCurrentType(ppk_->buffer().typeId);
    }
}

void TA_Form::ImpItemClick()
{
    if (settings_.factoryNumber.isEmpty()) {
        ui::Dialogs::messageBox(QStringLiteral("Загрузка списка объектов"),
                                QStringLiteral("Необходимо определить заводской номер!"), ui::Button::Ok,
                                ui::Icon::Error, true);
        return;
    }
    // Replace is what sets the menu command apart from the navigator's Insert, which opens the
    // same dialog with Append.
    if (importForm_)
        importForm_->showFor(ImportMode::Replace);
}

void TA_Form::AddAltIPBtnClick()
{
    if (reserveForm_)
        reserveForm_->showModal();
}

void TA_Form::DBGrid1KeyUp(int key, Qt::KeyboardModifiers modifiers)
{
    // Ctrl+Shift+D with no other modifier; the keypad flag is masked out, so it does not spoil the
    // comparison.
    if (key != Qt::Key_D || (modifiers & ~Qt::KeypadModifier) != (Qt::ControlModifier | Qt::ShiftModifier))
        return;
    // No is the default button, so pressing Enter by habit keeps the list.
    const ui::Button answer = ui::Dialogs::messageBox(
        QStringLiteral("Список ППК"), QStringLiteral("Вы действительно хотите очистить список ППК?"),
        ui::Button::Yes | ui::Button::No, ui::Icon::Warning, true, ui::Button::No);
    if (answer != ui::Button::Yes)
        return;
    // Packets built from the old list must not outlive it.
    queue_.clear();
    const bool attached = ppk_->hooksAttached;
    ppk_->hooksAttached = false;
    ppk_->empty();
    ppk_->hooksAttached = attached;
    ObjCountLbl->setText(QStringLiteral("Количество объектов 0"));
}

bool TA_Form::eventFilter(QObject *watched, QEvent *event)
{
    // The key is acted on but not consumed: the event goes on to the base class, and the grid
    // keeps its own keyboard handling.
    if (watched == DBGrid1 && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        DBGrid1KeyUp(key->key(), key->modifiers());
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace quillon
