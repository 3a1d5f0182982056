/*
 * Builds the settings pages of the console's main window and wires their controls to the stored
 * settings, the running timers and the database tables. Plain settings go to the store as soon as
 * a control changes, working values go to the running server at the press of a button, and the
 * lists are edited through table models and navigators. The serial ports follow a stricter path: a
 * log-in opens the row, the dialog or the panel changes it, and the navigator's Post checks the
 * table and activates the ports. The links to the edit, net and events modules may be null, and
 * the code that depends on one tests it first.
 */
#include "server/console/SettingSheets.h"
#include "server/console/ConsoleWidgets.h"

#include "common/ComDbCheck.h"
#include "common/SettingsStore.h"
#include "platform/db/Query.h"
#include "platform/sys/Registry.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TableModel.h"
#include "server/console/VeskForm.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/ServerTimers.h"
#include "server/data/SettingsPages.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/NetDataModule.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

namespace halvorne
{

namespace
{

using Nav = ui::DbNavigator;

// The text of the abort that ends a port edit whose log-in was refused (its box was the log-in's).
const char *const kPortLoginRefused = "Изменение подключений не разрешено";

QTableView *grid(const char *name, ui::TableModel *model)
{
    return rowGrid(name, model, true);
}

// Table and field names go through Latin-1 and so have to stay plain ASCII, while captions
// elsewhere in the code are decoded as UTF-8 because they are Russian.
ui::DbEdit *dbEdit(const char *name, db::Table *t, const char *field)
{
    auto *e = named(new ui::DbEdit, name);
    e->bind(t, QString::fromLatin1(field));
    return e;
}

Nav *navigator(const char *name, db::Table *t, const QList<Nav::Button> &buttons)
{
    auto *n = named(new Nav, name);
    n->setTable(t);
    n->setVisibleButtons(buttons);
    return n;
}

// The full set for the reference lists. The port navigator takes only Edit, Post and Cancel, so it
// offers no way to add or delete a port row.
const QList<Nav::Button> kListButtons = {Nav::First, Nav::Prior, Nav::Next, Nav::Last, Nav::Insert,
                                         Nav::Delete, Nav::Edit,  Nav::Post, Nav::Cancel};

// The cast is unchecked: the page behind the caption must already have a QVBoxLayout. The caption
// is also the key, so it has to match the page's title letter for letter.
QVBoxLayout *sheetLayout(TVeskForm *form, const char *caption)
{
    return static_cast<QVBoxLayout *>(form->settingSheet(QString::fromUtf8(caption))->layout());
}

void errorBox(const QString &text)
{
    ShowBox(QStringLiteral("Ошибка"), text, BoxOk, BoxIcon::Error);
}

} // namespace

// The form is the QObject parent, so it destroys this object along with itself. The build steps
// come before showStored, which fills edits made by buildTop and buildSystem.
TSettingSheets::TSettingSheets(TVeskForm *form, const SettingSheetLinks &links)
    : QObject(form), form_(form), store_(links.store), timers_(links.timers), edit_(links.edit), net_(links.net),
      events_(links.events)
{
    setObjectName(QStringLiteral("SettingSheets"));
    buildTop();
    buildChannels();
    buildSystem();
    buildLists();
    showStored();
}

TSettingSheets::~TSettingSheets()
{
    // The port dialog is a child of the form, not of this object, and it works on the port table,
    // so it is deleted here explicitly.
    if (comSetForm_)
        delete comSetForm_;
    // The models are children of this object and are destroyed only after this body has run; they
    // let go of their tables first.
    for (ui::TableModel *m : models_)
        m->setTable(nullptr);
    // Both callbacks capture this object. Left in place, they would run on a destroyed object at
    // the table's next edit or change.
    if (net_) {
        net_->ComDBTbl.beforeEdit = nullptr;
        if (comObserver_)
            net_->ComDBTbl.removeObserver(comObserver_);
    }
}

// ---------------------------------------------------------------------------------------------
// Building.

void TSettingSheets::buildTop()
{
    auto *top = named(new QWidget, "SettingTop");
    auto *row = new QHBoxLayout(top);
    TestLC = named(new QLineEdit(QStringLiteral("03")), "TestLC");
    TestLC->setToolTip(QStringLiteral("Адрес тестового канала"));
    TestLC->setMaxLength(2);
    CallCount = named(new QLineEdit(QStringLiteral("03")), "CallCount");
    CallCount->setToolTip(QStringLiteral("Максимальное число \"чужих\" звонков"));
    CallCount->setMaxLength(2);
    // The unit is ten minutes, as the label at the end of the row says: 144 * 10 min = 1440 min, a
    // check every 24 hours. Three characters allow up to 999.
    DelayCall = named(new QLineEdit(QStringLiteral("144")), "DelayCall");
    DelayCall->setToolTip(QStringLiteral("Интервал контроля"));
    DelayCall->setMaxLength(3);
    row->addWidget(new QLabel(QStringLiteral("Адрес тестового канала")));
    row->addWidget(TestLC);
    row->addWidget(new QLabel(QStringLiteral("Число \"чужих\" звонков")));
    row->addWidget(CallCount);
    row->addWidget(new QLabel(QStringLiteral("Интервал контроля")));
    row->addWidget(DelayCall);
    row->addWidget(new QLabel(QStringLiteral("* 10 мин")));
    row->addStretch(1);
    // Index 0 puts the row above whatever the settings page already holds.
    static_cast<QVBoxLayout *>(form_->SetingSheetBody->layout())->insertWidget(0, top);
    // textChanged also fires on setText, not just on typing, so code that fills these edits has to
    // block their signals or it writes the value straight back to the store.
    connect(TestLC, &QLineEdit::textChanged, this, &TSettingSheets::TestLCChange);
    connect(CallCount, &QLineEdit::textChanged, this, &TSettingSheets::CallCountChange);
    connect(DelayCall, &QLineEdit::textChanged, this, &TSettingSheets::DelayCallChange);
    // The call count follows the settings object (loaded at the show, or set elsewhere), unless the
    // edit itself is the one changing it.
    connect(&Settings(), &ServerSettings::changed, CallCount, [this](const QString &name) {
        // While typing_ is set the change came from this edit itself. Writing the text back would
        // replace what the operator is typing and move the cursor to the end.
        if (name != QLatin1String("CallCount") || typing_)
            return;
        // Without the blocker, setText would call CallCountChange and store a value that has only
        // just come from the settings.
        const QSignalBlocker quiet(CallCount);
        CallCount->setText(Settings().callCount());
    });
}

void TSettingSheets::buildChannels()
{
    QVBoxLayout *page = sheetLayout(form_, "Каналы");
    // The diagnostics' clean-up, enabled while the diagnostics are off.
    ClearDiag = named(new QPushButton(QStringLiteral("Удалить записи")), "ClearDiag");
    // The button joins the window's own diagnostics group when it is found by name; otherwise it
    // goes straight onto the page, so it is present either way.
    if (auto *diag = form_->findChild<QGroupBox *>(QStringLiteral("DiagGroup")))
        diag->layout()->addWidget(ClearDiag);
    else
        page->addWidget(ClearDiag);
    ClearDiag->setEnabled(!Settings().diagnostics());
    connect(form_->DiagCheck, &QCheckBox::clicked, this, &TSettingSheets::DiagCheckClick);
    // Covers a switch changed through the settings object; a click on the box itself is handled by
    // DiagCheckClick.
    connect(&Settings(), &ServerSettings::changed, ClearDiag, [this](const QString &name) {
        if (name == QLatin1String("DiagCheck"))
            ClearDiag->setEnabled(!Settings().diagnostics());
    });
    connect(ClearDiag, &QPushButton::clicked, this, &TSettingSheets::ClearDiagClick);
    connect(form_->ConvertA0Group, &RadioGroup::clicked, this, &TSettingSheets::ConvertA0Click);
    // QCheckBox::clicked comes from the operator's action and not from setChecked, so loading a
    // value into the box does not store it again.
    connect(form_->ShortPeriodBox, &QCheckBox::clicked, this, &TSettingSheets::SPBoxClick);
    connect(form_->CheckFQBox, &QCheckBox::clicked, this, &TSettingSheets::CheckLogCClick);
    connect(form_->AutoCB, &QCheckBox::clicked, this, &TSettingSheets::AutoCBClick);

    // The serial-port connections: the rows of ComDB, the current port's panel, the navigator.
    auto *ports = named(new QGroupBox(QStringLiteral(" Подключения ")), "PortGroup");
    auto *portsLayout = new QVBoxLayout(ports);
    NetGrid = named(new QWidget, "NetGrid");
    auto *gridLayout = new QVBoxLayout(NetGrid);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    // Without the net module the port widgets are still created, but the model gets no table and
    // the callbacks further down are not installed.
    db::Table *com = net_ ? &net_->ComDBTbl : nullptr;
    auto *model = new ui::TableModel(nullptr, this);
    model->addColumn(QStringLiteral("ComNumber"), QStringLiteral("COM"));
    model->addColumn(QStringLiteral("NetName"), QStringLiteral("Устройство"));
    model->addColumn(QStringLiteral("Enabled"), QStringLiteral("Подключен"));
    model->addColumn(QStringLiteral("Period"), QStringLiteral("Период"));
    model->setTable(com);
    models_.push_back(model);
    NetRows = grid("NetRows", model);
    NetRows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridLayout->addWidget(NetRows);
    auto *panel = new QHBoxLayout;
    ComNumber = named(new QPushButton, "ComNumber");
    ComNumber->setToolTip(QStringLiteral("Настройка порта"));
    NetName = named(new ui::DbLabel, "NetName");
    EnableBox = named(new ui::DbCheckBox(QStringLiteral("Подключен")), "EnableBox");
    Period = dbEdit("Period", com, "Period");
    if (com) {
        NetName->bind(com, QStringLiteral("NetName"));
        EnableBox->bind(com, QStringLiteral("Enabled"));
    }
    panel->addWidget(ComNumber);
    panel->addWidget(NetName);
    panel->addWidget(EnableBox);
    panel->addWidget(new QLabel(QStringLiteral("Период, с")));
    panel->addWidget(Period);
    panel->addStretch(1);
    gridLayout->addLayout(panel);
    // The rows and the current port's panel start disabled. They open after an accepted log-in and
    // close again on Post or Cancel; the navigator lies outside this widget, so it stays usable
    // all the time.
    NetGrid->setEnabled(false);
    portsLayout->addWidget(NetGrid);
    ComNav = navigator("ComNav", com, {Nav::Edit, Nav::Post, Nav::Cancel});
    // A refused log-in reaches this handler as an error carrying the constant's text. The operator
    // has already had the log-in box, so that one message is dropped and the others are shown.
    ComNav->setErrorHandler([](const QString &message) {
        if (message != QString::fromUtf8(kPortLoginRefused))
            errorBox(message);
    });
    portsLayout->addWidget(ComNav, 0, Qt::AlignLeft);
    page->addWidget(ports);
    connect(ComNav, &Nav::clicked, this, &TSettingSheets::ComNavClick);
    connect(ComNumber, &QPushButton::clicked, this, &TSettingSheets::ComNumberClick);
    connect(EnableBox, &QCheckBox::clicked, this, &TSettingSheets::EnableBoxClick);
    if (com) {
        // The log-in belongs to the navigator's Edit alone: the button arms it as it is pressed, and
        // the table's before-edit hook asks it before the row is locked (the activation's own edits
        // and the port dialog's write are not armed).
        QAbstractButton *editButton = ComNav->button(Nav::Edit);
        // pressed comes before clicked, so the flag is already set when the click starts the edit.
        // The arm lasts for one click: the hook drops it when it asks for the log-in, and the
        // clicked slot drops it if the hook was not reached.
        connect(editButton, &QAbstractButton::pressed, this, [this] { editArmed_ = true; });
        connect(editButton, &QAbstractButton::clicked, this, [this] { editArmed_ = false; });
        com->beforeEdit = [this](db::Table &t) { ComDBBeforeEdit(t); };
        // NetGridPaintPanel: the port number on its button, the period shown for enabled ports.
        comObserver_ = com->addObserver([this](db::Table &t, db::Table::Change) {
            // A closed or empty table has no current row to read from, so the button goes blank
            // and the period is hidden. A row with ComNumber 3 gives "COM3".
            const bool rows = t.isOpen() && !t.isEmpty();
            ComNumber->setText(rows ? QStringLiteral("COM%1").arg(t.integer(QStringLiteral("ComNumber")))
                                    : QString());
            Period->setVisible(rows && t.boolean(QStringLiteral("Enabled")));
        });
        // The observer reports only later changes, so the state the table is in now is shown once
        // by hand, by the same rules.
        const bool rows = com->isOpen() && !com->isEmpty();
        ComNumber->setText(rows ? QStringLiteral("COM%1").arg(com->integer(QStringLiteral("ComNumber"))) : QString());
        Period->setVisible(rows && com->boolean(QStringLiteral("Enabled")));
    }
}

void TSettingSheets::buildSystem()
{
    QVBoxLayout *page = sheetLayout(form_, "Система");
    auto *box = named(new QGroupBox(QStringLiteral(" Параметры ")), "SystemGroup");
    auto *form = new QFormLayout(box);
    // The plans folder.
    Path2Bmp = named(new QLineEdit, "Path2Bmp");
    // The path can be changed only through the folder dialog, so no half-typed path is ever
    // stored.
    Path2Bmp->setReadOnly(true);
    Path2Bmp->setToolTip(QStringLiteral("Путь к схемам"));
    Path2BmpBtn = named(new QPushButton(QStringLiteral("...")), "Path2BmpBtn");
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(Path2Bmp);
    pathRow->addWidget(Path2BmpBtn);
    form->addRow(QStringLiteral("Путь к схемам"), pathRow);
    connect(Path2BmpBtn, &QPushButton::clicked, this, &TSettingSheets::Path2BmpClick);
    // The failed-call allowance (the edit is the window's) and its button.
    WrBtn = named(new QPushButton(QStringLiteral("Записать")), "WrBtn");
    form->addRow(QStringLiteral("Записать \"недозвоны\""), WrBtn);
    connect(WrBtn, &QPushButton::clicked, this, &TSettingSheets::BadCallEditChange);
    // The schedule check's period.
    WaitEventSpin = named(new QSpinBox, "WaitEventSpin");
    WaitEventSpin->setRange(1, 3600);
    WaitEventSpin->setToolTip(QStringLiteral("Период проверки нарушения режима наблюдения"));
    // The timer counts in milliseconds and the box in seconds: 60000 shows as 60. An interval
    // under 1000 divides to 0 and is raised to 1, the lowest value of the range.
    WaitEventSpin->setValue(std::max(1, timers_.WarnTimer->interval() / 1000));
    PeriodSaveBtn = named(new QPushButton(QStringLiteral("Период")), "PeriodSaveBtn");
    auto *periodRow = new QHBoxLayout;
    periodRow->addWidget(WaitEventSpin);
    periodRow->addWidget(PeriodSaveBtn);
    form->addRow(QStringLiteral("Период проверки, с"), periodRow);
    connect(PeriodSaveBtn, &QPushButton::clicked, this, &TSettingSheets::PeriodSaveBtnClick);
    // The schedule tolerance (the edit is the window's).
    ToleranceArmedBtn = named(new QPushButton(QStringLiteral("Допуск")), "ToleranceArmedBtn");
    form->addRow(QStringLiteral("Применить допуск"), ToleranceArmedBtn);
    connect(ToleranceArmedBtn, &QPushButton::clicked, this, &TSettingSheets::ToleranceArmedBtnClick);
    connect(form_->LangGroup, &RadioGroup::clicked, this, &TSettingSheets::LangGroupClick);

    // The Contact ID digit panel, hidden until "Уст.СId".
    SetCid = named(new QPushButton(QStringLiteral("Уст.СId")), "SetCid");
    form->addRow(SetCid);
    connect(SetCid, &QPushButton::clicked, this, &TSettingSheets::SetCidClick);
    CIdPanel = named(new QWidget, "CIdPanel");
    auto *cidLayout = new QVBoxLayout(CIdPanel);
    auto *cidModel = new ui::TableModel(nullptr, this);
    cidModel->addColumn(QStringLiteral("ClassId"), QStringLiteral("ClassId"));
    const char *const cidColumns[][2] = {{"C1", "ССС_1"}, {"C2", "ССС_2"}, {"C3", "ССС_3"},
                                         {"E1", "EEE_1"}, {"E2", "EEE_2"}, {"E3", "EEE_3"}};
    for (const auto &c : cidColumns)
        cidModel->addColumn(QString::fromLatin1(c[0]), QString::fromUtf8(c[1]));
    // The digits are edited right in the grid. The model has no table yet; SetCidClick binds one
    // when the panel is shown and takes it away when it is hidden.
    cidModel->setReadOnly(false);
    models_.push_back(cidModel);
    CIdGrid = grid("CIdGrid", cidModel);
    cidLayout->addWidget(CIdGrid);
    CIdPanel->hide();
    page->addWidget(box);
    page->addWidget(CIdPanel);
}

void TSettingSheets::buildLists()
{
    // Without the edit module neither the lists nor their navigators are created, so their click
    // handlers are not connected either.
    if (!edit_)
        return;
    // Creates a grid that shows a table without in-place editing and registers its model for the
    // unbinding in the destructor. Lists meant for editing in the grid loosen this afterwards.
    auto list = [this](const char *gridName, db::Table *t,
                       std::initializer_list<std::pair<const char *, const char *>> columns) {
        auto *model = new ui::TableModel(nullptr, this);
        for (const auto &c : columns)
            model->addColumn(QString::fromLatin1(c.first), QString::fromUtf8(c.second));
        model->setTable(t);
        models_.push_back(model);
        QTableView *g = grid(gridName, model);
        g->setEditTriggers(QAbstractItemView::NoEditTriggers);
        return g;
    };
    // "Районы": the districts with their phones, the mobile groups.
    {
        QVBoxLayout *page = sheetLayout(form_, "Районы");
        auto *box = named(new QGroupBox(QStringLiteral(" Районы ")), "DistrGroup");
        auto *l = new QVBoxLayout(box);
        DistrGrid = list("DistrGrid", &edit_->DistrictTbl,
                         {{"District", "Район"}, {"Phone1", "Телефон 1"}, {"Phone2", "Телефон 2"}});
        DistrNav = navigator("DistrNav", &edit_->DistrictTbl, kListButtons);
        DistrNameEdit = dbEdit("DistrNameEdit", &edit_->DistrictTbl, "District");
        DistrPhone1Edit = dbEdit("Phone1", &edit_->DistrictTbl, "Phone1");
        DistrPhone2Edit = dbEdit("Phone2", &edit_->DistrictTbl, "Phone2");
        // The edits open for typing only on the navigator's Insert or Edit; DistrNavClick switches
        // them.
        for (ui::DbEdit *e : {DistrNameEdit, DistrPhone1Edit, DistrPhone2Edit})
            e->setReadOnly(true);
        auto *f = new QFormLayout;
        f->addRow(QStringLiteral("Район"), DistrNameEdit);
        f->addRow(QStringLiteral("Телефон 1"), DistrPhone1Edit);
        f->addRow(QStringLiteral("Телефон 2"), DistrPhone2Edit);
        l->addWidget(DistrGrid);
        l->addLayout(f);
        l->addWidget(DistrNav, 0, Qt::AlignLeft);
        page->addWidget(box);
        connect(DistrNav, &Nav::clicked, this, &TSettingSheets::DistrNavClick);

        auto *groups = named(new QGroupBox(QStringLiteral(" Мобильные группы ")), "GroupBox");
        auto *gl = new QVBoxLayout(groups);
        GroupGrid = list("GroupGrid", &edit_->GRTbl, {{"Name", "Группа"}, {"Account", "Идентиф"}});
        // Editing in the grid needs both steps: the triggers let the view start an editor, and the
        // model has to accept the change. The list helper turns the triggers off, so they are set
        // again here.
        GroupGrid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        static_cast<ui::TableModel *>(GroupGrid->model())->setReadOnly(false);
        GroupNav = navigator("GroupNav", &edit_->GRTbl, kListButtons);
        gl->addWidget(GroupGrid);
        gl->addWidget(GroupNav, 0, Qt::AlignLeft);
        page->addWidget(groups);
    }
    // "Персонал": the services, the inspectors and the reasons.
    {
        QVBoxLayout *page = sheetLayout(form_, "Персонал");
        auto *box = named(new QGroupBox(QStringLiteral(" Обслуживающий персонал ")), "ServiceGroup");
        auto *l = new QVBoxLayout(box);
        ServiceGrid = list("ServiceGrid", &edit_->ServiceTbl,
                           {{"Name", "Название"}, {"Adres", "Адрес"}, {"Phone", "Телефон"}});
        ServiceNav = navigator("ServiceNav", &edit_->ServiceTbl, kListButtons);
        ServiceNameEdit = dbEdit("ServiceNameEdit", &edit_->ServiceTbl, "Name");
        AdressEdit = dbEdit("AdressEdit", &edit_->ServiceTbl, "Adres");
        PhoneEdit = dbEdit("PhoneEdit", &edit_->ServiceTbl, "Phone");
        for (ui::DbEdit *e : {ServiceNameEdit, AdressEdit, PhoneEdit})
            e->setReadOnly(true);
        auto *f = new QFormLayout;
        f->addRow(QStringLiteral("Название"), ServiceNameEdit);
        f->addRow(QStringLiteral("Адрес"), AdressEdit);
        f->addRow(QStringLiteral("Телефон"), PhoneEdit);
        l->addWidget(ServiceGrid);
        l->addLayout(f);
        l->addWidget(ServiceNav, 0, Qt::AlignLeft);
        page->addWidget(box);
        connect(ServiceNav, &Nav::clicked, this, &TSettingSheets::ServiceNavClick);

        // Builds a one-column list that is edited in the grid itself. The last two parameters are
        // references to members, through which the new grid and navigator are handed back.
        auto plain = [&](const char *title, const char *boxName, const char *gridName, const char *navName,
                         db::Table *t, const char *field, const char *caption, QTableView *&g, Nav *&n) {
            auto *b = named(new QGroupBox(QString::fromUtf8(title)), boxName);
            auto *bl = new QVBoxLayout(b);
            g = list(gridName, t, {{field, caption}});
            g->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
            static_cast<ui::TableModel *>(g->model())->setReadOnly(false);
            n = navigator(navName, t, kListButtons);
            bl->addWidget(g);
            bl->addWidget(n, 0, Qt::AlignLeft);
            page->addWidget(b);
        };
        plain(" Инспекторы ", "MenBox", "MenGrid", "MenNav", &edit_->MenTbl, "Name", "Инспектор (менеджер)",
              MenGrid, MenNav);
        plain(" Причины ", "MesBox", "MesGrid", "MesNav", &edit_->MesTbl, "MessageText", "Причина сработки",
              MesGrid, MesNav);
    }
}

void TSettingSheets::showStored()
{
    // The edits of the page top show the stored values; filling them stores nothing.
    try {
        // With the store closed the edits keep the defaults they were built with. The same goes
        // for a stored null, since each field is tested before it is shown.
        if (store_.isOpen()) {
            store_.refresh();
            // The blockers last to the end of this block and keep the change handlers from storing
            // the values just read.
            const QSignalBlocker q1(TestLC), q2(CallCount), q3(DelayCall);
            if (!store_.isNull(QStringLiteral("TestLC")))
                TestLC->setText(QStringLiteral("%1").arg(settings::integer(store_, QStringLiteral("TestLC"), 3), 2,
                                                         16, QLatin1Char('0')).toUpper());
            // The settings object's value is the fallback; a stored RepCount replaces it, shown in
            // decimal with two digits, so 5 becomes "05".
            CallCount->setText(Settings().callCount());
            if (!store_.isNull(QStringLiteral("RepCount")))
                CallCount->setText(QStringLiteral("%1").arg(settings::integer(store_, QStringLiteral("RepCount"), 3),
                                                            2, 10, QLatin1Char('0')));
            if (!store_.isNull(QStringLiteral("DelayRep")))
                DelayCall->setText(QString::number(settings::integer(store_, QStringLiteral("DelayRep"), 144)));
            Path2Bmp->setText(settings::text(store_, QStringLiteral("Path2Bmp")));
        }
    } catch (...) {
        // A failed read is logged and goes no further, so the pages still come up with what was
        // filled before it.
        LogCurrentError(QStringLiteral("Настройки не показаны"));
    }
}

// ---------------------------------------------------------------------------------------------
// The settings store.

void TSettingSheets::TestLCChange()
{
    StoreTestLC(store_, TestLC->text());
}

void TSettingSheets::CallCountChange()
{
    // The settings object gets the number that the store call returned, not the typed text. If
    // that is 5, it receives "5" without a leading zero.
    const int value = StoreCallCount(store_, CallCount->text());
    // The settings object announces the change while setCallCount runs, so the flag has to
    // surround that call for the listener from buildTop to skip its own edit.
    typing_ = true;
    Settings().setCallCount(QString::number(value));
    typing_ = false;
}

void TSettingSheets::DelayCallChange()
{
    StoreDelayCall(store_, DelayCall->text());
}

void TSettingSheets::ConvertA0Click()
{
    StoreSetting(store_, QStringLiteral("ConvertA0"), form_->ConvertA0Group->itemIndex());
}

void TSettingSheets::SPBoxClick()
{
    StoreSetting(store_, QStringLiteral("ShortPeriod"), form_->ShortPeriodBox->isChecked());
}

void TSettingSheets::LangGroupClick()
{
    StoreSetting(store_, QStringLiteral("Lang"), form_->LangGroup->itemIndex());
}

void TSettingSheets::Path2BmpClick()
{
    // Path2BmpAfterDialog: only a confirmed folder is stored.
    const QString folder = ui::Dialogs::folderName(QStringLiteral("Выбор папки плана и схем"), Path2Bmp->text());
    // An empty name means that the dialog was cancelled; the old path stays both in the store and
    // in the edit.
    if (folder.isEmpty())
        return;
    // The edit follows only when the store call succeeds, so it does not show a folder that was
    // not stored.
    if (StoreSetting(store_, QStringLiteral("Path2Bmp"), folder))
        Path2Bmp->setText(folder);
}

void TSettingSheets::CheckLogCClick()
{
    StoreSetting(store_, QStringLiteral("CheckFQ"), form_->CheckFQBox->isChecked());
}

void TSettingSheets::AutoCBClick()
{
    sys::Registry registry;
    // The backup mode is written together with the switch, using the index the group has at the
    // moment of the click.
    WriteAutoStart(registry, form_->AutoCB->isChecked(), form_->BackupModeGroup->itemIndex());
}

// ---------------------------------------------------------------------------------------------
// Working values.

void TSettingSheets::BadCallEditChange()
{
    // Passes the value on to the running server; nothing is written to the settings store here.
    // The spin box's own range bounds the value.
    SetBadCallAllowance(form_->BadCallEdit->value());
}

void TSettingSheets::PeriodSaveBtnClick()
{
    SetWarnPeriod(*timers_.WarnTimer, WaitEventSpin->value());
}

void TSettingSheets::ToleranceArmedBtnClick()
{
    // A text that is not accepted as a time gives false, and the box then quotes it back to the
    // operator.
    if (!ApplyToleranceText(form_->ToleranceEdit->text()))
        ShowBox(QStringLiteral("Ошибка ввода"),
                QStringLiteral("\"%1\" не является временем.").arg(form_->ToleranceEdit->text()), BoxOk,
                BoxIcon::Error);
}

// ---------------------------------------------------------------------------------------------
// The Contact ID digit panel.

void TSettingSheets::SetCidClick()
{
    if (!edit_)
        return;
    db::Table &cid = edit_->CIdTbl;
    auto *model = static_cast<ui::TableModel *>(CIdGrid->model());
    // isHidden tells whether the panel itself was hidden. isVisible would also be false while the
    // panel's page is not the current one, and the toggle would take the wrong branch.
    if (CIdPanel->isHidden()) {
        try {
            if (!cid.isOpen())
                cid.open();
        } catch (...) {
            LogCurrentError(QStringLiteral("Таблица SetupCId не открыта"));
            // If the table cannot be opened the panel stays hidden and the model unbound, so the
            // next press tries again.
            return;
        }
        model->setTable(&cid);
        CIdPanel->show();
        CIdPanel->raise();
        return;
    }
    // Hiding: a pending row posted, the table closed, which reads the masks again.
    try {
        if (cid.state() == db::State::Edit || cid.state() == db::State::Insert)
            cid.post();
    } catch (const db::DbError &e) {
        // A row the database refuses is given up, and the hiding goes on: the operator sees the
        // error, but the rejected digits are lost.
        db::cancelRow(cid);
        errorBox(e.message());
    }
    // The model lets go of the table before it is closed, and the grid is disabled meanwhile, so
    // neither works on a table that is being closed and read again.
    model->setTable(nullptr);
    CIdGrid->setEnabled(false);
    try {
        edit_->CloseCIdTbl();
    } catch (...) {
        LogCurrentError(QStringLiteral("Таблица SetupCId не прочитана"));
    }
    CIdGrid->setEnabled(true);
    CIdPanel->hide();
    CIdPanel->lower();
}

// ---------------------------------------------------------------------------------------------
// Serial-port connections.

void TSettingSheets::ComDBBeforeEdit(db::Table &)
{
    // The level-4 log-in comes before the row is locked.
    if (!editArmed_ || activating_)
        return;
    // Dropped before the question is asked, so one press of the button asks for one log-in
    // whatever the answer.
    editArmed_ = false;
    if (!OperatorLogin(QStringLiteral("Уровень доступа 4 - администратор"), 4,
                       QStringLiteral("Изменение подключений Бравен"))) {
        // The widget is shut before the abort, because the abort ends the edit and leaves this
        // method.
        NetGrid->setEnabled(false);
        db::Table::abort(QString::fromUtf8(kPortLoginRefused));
    }
    NetGrid->setEnabled(true);
}

void TSettingSheets::ComNavClick(ui::DbNavigator::Button button)
{
    switch (button) {
    case Nav::Edit:
        // The edit went through only after the accepted log-in.
        NetGrid->setEnabled(true);
        break;
    // By now the row is posted. The panel is shut first, so it stays shut even if the activation
    // fails, and a further change needs a new log-in.
    case Nav::Post:
        NetGrid->setEnabled(false);
        activatePorts();
        break;
    case Nav::Cancel:
        NetGrid->setEnabled(false);
        break;
    default:
        break;
    }
}

void TSettingSheets::activatePorts()
{
    // Checks the whole port table and then has the net module apply it. The posted row stays in
    // the table even when the check stops the activation.
    if (!net_)
        return;
    // Every row is checked before the table reaches the ports; a bad one stops the activation.
    QString fault;
    try {
        fault = PortTableFault(net_->ComDBTbl.database());
    } catch (...) {
        // An error during the check itself counts as a fault too, so the ports are left as they
        // are when the table could not be checked.
        fault = CurrentErrorText();
    }
    if (!fault.isEmpty()) {
        LogError(QStringLiteral("Порты не применены: %1").arg(fault));
        errorBox(QStringLiteral("Порты не применены: %1").arg(fault));
        return;
    }
    activating_ = true;
    try {
        net_->ActivateComPorts();
    } catch (...) {
        // The flag is cleared on failure as well: if it stayed set, ComDBBeforeEdit would let
        // every later edit through without a log-in. The error then goes on to the caller.
        activating_ = false;
        throw;
    }
    activating_ = false;
}

void TSettingSheets::EnableBoxClick()
{
    // The period has a meaning only for an enabled port. The row's field decides here, not the
    // state of the check box.
    if (net_ && net_->ComDBTbl.isOpen())
        Period->setVisible(net_->ComDBTbl.boolean(QStringLiteral("Enabled")));
}

void TSettingSheets::ComNumberClick()
{
    // The dialog opens only while the panel is enabled, that is, after an accepted log-in, and
    // only one at a time: comSetForm_ stays set until the dialog reports its end.
    if (!net_ || !NetGrid->isEnabled() || comSetForm_)
        return;
    db::Table &com = net_->ComDBTbl;
    if (!com.isOpen() || com.isEmpty())
        return;
    // The row's own edit (the switch and the period) is posted first, so no row stays locked while
    // the dialog is up; the dialog works on a copy.
    try {
        if (com.state() == db::State::Edit || com.state() == db::State::Insert)
            com.post();
    } catch (const db::DbError &e) {
        errorBox(e.message());
        return;
    }
    comSetForm_ = new TComSetForm(com, com.database(), form_);
    connect(comSetForm_, &TComSetForm::closed, this, [this](bool posted) {
        // FormClose: the grid is shut again; the ports change only at the navigator's next Post.
        if (posted)
            NetGrid->setEnabled(false);
        // The slot runs inside the dialog's own signal, so the dialog may not be deleted on the
        // spot; deleteLater leaves that to the event loop.
        comSetForm_->deleteLater();
        comSetForm_ = nullptr;
    });
    // The fields are filled before the dialog appears. open() does not wait for the dialog, so the
    // result arrives later through the closed signal.
    comSetForm_->FormShow();
    comSetForm_->open();
}

void TSettingSheets::DiagCheckClick()
{
    ClearDiag->setEnabled(!form_->DiagCheck->isChecked());
}

void TSettingSheets::ClearDiagClick()
{
    try {
        // The two tables are emptied one after the other in a single try block: a failure in the
        // first skips the second, while a failure in the second leaves the first already emptied.
        if (net_)
            EmptyDiagnosticTable(net_->RcvTbl, true);
        if (events_)
            EmptyDiagnosticTable(events_->UnknownTbl, false);
    } catch (...) {
        LogCurrentError(QStringLiteral("Записи диагностики не удалены"));
        errorBox(QStringLiteral("Записи диагностики не удалены: %1").arg(CurrentErrorText()));
    }
}

// ---------------------------------------------------------------------------------------------
// Reference lists.

void TSettingSheets::DistrNavClick(ui::DbNavigator::Button button)
{
    const bool open = button == Nav::Insert || button == Nav::Edit;
    const bool shut = button == Nav::Post || button == Nav::Cancel;
    // Moving through the rows or deleting one leaves the edits as they are; only the buttons that
    // start or end an edit switch them.
    if (!open && !shut)
        return;
    for (ui::DbEdit *e : {DistrNameEdit, DistrPhone1Edit, DistrPhone2Edit})
        e->setReadOnly(shut);
}

void TSettingSheets::ServiceNavClick(ui::DbNavigator::Button button)
{
    const bool open = button == Nav::Insert || button == Nav::Edit;
    // The same rule as in DistrNavClick, applied to the service's three edits.
    const bool shut = button == Nav::Post || button == Nav::Cancel;
    if (!open && !shut)
        return;
    for (ui::DbEdit *e : {ServiceNameEdit, AdressEdit, PhoneEdit})
        e->setReadOnly(shut);
}

// ---------------------------------------------------------------------------------------------
// Sub-pages.

void TSettingSheets::SettingPageChosen(const QString &caption)
{
    if (edit_) {
        // On every change of page an unfinished row of these two tables is discarded, not posted,
        // and both are closed. Only the GPRS page opens them again, so they stay closed while
        // another page is shown.
        for (db::Table *t : {&edit_->CommTbl, &edit_->GprsTbl}) {
            db::cancelRow(*t);
            t->close();
        }
    }
    if (caption == QStringLiteral("Каналы")) {
        // An empty filter makes every port row visible again, whatever narrowed the table before.
        if (net_ && net_->ComDBTbl.isOpen())
            net_->ComDBTbl.setFilter(QString());
    } else if (caption == QStringLiteral("Персонал")) {
        // Opened at the first visit to the page and not closed here afterwards, unlike the GPRS
        // tables.
        if (edit_ && !edit_->MesTbl.isOpen())
            edit_->MesTbl.open();
    } else if (caption == QStringLiteral("GPRS")) {
        if (edit_) {
            edit_->CommTbl.open();
            edit_->GprsTbl.open();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The port dialog.

TComSetForm::TComSetForm(db::Table &comDb, std::shared_ptr<db::Database> localNet, QWidget *parent)
    : QDialog(parent), comDb_(comDb), localNet_(std::move(localNet))
{
    setObjectName(QStringLiteral("TComSetForm"));
    setWindowModality(Qt::WindowModal);
    auto *form = new QFormLayout(this);
    ComNumberEdit = named(new QSpinBox, "ComNumberEdit");
    ComNumberEdit->setRange(1, station::MaxComNumber);
    BaudBox = named(new QComboBox, "Baud");
    DataBitsBox = named(new QComboBox, "DataBits");
    StopBitsBox = named(new QComboBox, "StopBits");
    ParityBox = named(new QComboBox, "Parity");
    form->addRow(QStringLiteral("COM"), ComNumberEdit);
    form->addRow(QStringLiteral("Скорость"), BaudBox);
    form->addRow(QStringLiteral("Данные"), DataBitsBox);
    form->addRow(QStringLiteral("Стоповые"), StopBitsBox);
    form->addRow(QStringLiteral("Паритет"), ParityBox);
    OkBtn = named(new QPushButton(QStringLiteral("OK")), "OkBtn");
    CancelBtn = named(new QPushButton(QStringLiteral("Отмена")), "CancelBtn");
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    form->addRow(buttons);
    connect(OkBtn, &QPushButton::clicked, this, &TComSetForm::OkBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    // finished comes for OK, Cancel and Escape alike, so the owner gets one closed signal for each
    // ending. posted_ tells it whether anything was written.
    connect(this, &QDialog::finished, this, [this] { emit closed(posted_); });

    // The lists of the lookup tables: the value as the item's data.
    const struct {
        QComboBox *box;
        const char *sql;
    } lists[] = {
        {BaudBox, "select \"Baud\", \"Baud\" from \"Baud\" order by \"Baud\""},
        {DataBitsBox, "select \"DataBits\", \"DataBits\" from \"DataBits\" order by \"DataBits\""},
        {StopBitsBox, "select \"StopBits\", \"StopBits\" from \"StopBits\" order by \"StopBits\""},
        {ParityBox, "select \"CodParity\", \"Parity\" from \"Parity\" order by \"CodParity\""},
    };
    // Each list is read in its own try block, so a missing lookup table leaves only its own box
    // empty. The second column is the text shown and the first is the value to store; they differ
    // only for the parity, which shows a name and keeps a code.
    for (const auto &l : lists) {
        try {
            db::Query q(localNet_, QString::fromLatin1(l.sql));
            q.open();
            for (q.first(); !q.eof(); q.next())
                l.box->addItem(q.value(1).toString(), q.value(0));
        } catch (...) {
            LogCurrentError(QStringLiteral("Список настроек порта не прочитан"));
        }
    }
}

void TComSetForm::FormShow()
{
    // Has to run before the dialog is shown: besides filling the fields it remembers the row's id
    // and name, which OkBtnClick needs to write back to the same row.
    const PortSettings s = ReadPortSettings(comDb_);
    rowId_ = s.rowId;
    netName_ = s.netName;
    setWindowTitle(QStringLiteral("Настройка ComPort") + QString::number(s.comNumber.toInt()));
    ComNumberEdit->setValue(s.comNumber.toInt());
    auto choose = [](QComboBox *box, const QVariant &v) {
        // A value is first sought as an integer, so a baud rate held as the text "9600" is looked
        // up as the number 9600, and then just as it was stored. If neither is in the list the
        // index is -1 and the box shows no choice.
        const int i = box->findData(v.toLongLong());
        box->setCurrentIndex(i >= 0 ? i : box->findData(v));
    };
    choose(BaudBox, s.baud);
    choose(DataBitsBox, s.dataBits);
    choose(StopBitsBox, s.stopBits);
    choose(ParityBox, s.parity);
}

void TComSetForm::OkBtnClick()
{
    PortSettings s;
    s.rowId = rowId_;
    s.netName = netName_;
    s.comNumber = ComNumberEdit->value();
    // The data of the chosen item is stored, not its text. A box without a choice gives an invalid
    // QVariant.
    s.baud = BaudBox->currentData();
    s.dataBits = DataBitsBox->currentData();
    s.stopBits = StopBitsBox->currentData();
    s.parity = ParityBox->currentData();
    const QString fault = WritePortSettings(comDb_, s);
    if (!fault.isEmpty()) {
        // No row is held while the box is up: the write has ended either way.
        errorBox(fault);
        // The dialog stays open with the operator's values, so they can be corrected and sent
        // again; posted_ is still false.
        return;
    }
    // Set before accept(), since accept() emits finished and that passes posted_ on to the owner.
    posted_ = true;
    accept();
}

TSettingSheets *AttachSettingSheets(TVeskForm *form, const SettingSheetLinks &links)
{
    // The form owns the new object through the QObject parent and must not delete it a second
    // time. Its own pointer is set only after the constructor has finished, so nothing may use it
    // while the pages are being built.
    auto *sheets = new TSettingSheets(form, links);
    form->SettingSheets = sheets;
    return sheets;
}

} // namespace halvorne
