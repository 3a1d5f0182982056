/*
 * Builds the console page that edits objects, their panels and their zones, and keeps its widgets
 * in step with the tables of the data module. A navigator button acts on its table first; the
 * matching click handler then fills new rows, locks the other two lists and opens the editors, or
 * puts the page back to browsing. In the other direction the module reaches the page through
 * setView, and the Scrolled and Posted methods refresh what depends on the current row. Hooks on
 * the tables can refuse an edit or a post before the module's own hooks run, and failures meet in
 * reportError, which realigns the page with the table states. The lists have to be built before
 * the tabs, because the tabs go into the layout the lists create.
 */
#include "server/console/ObjectEditor.h"
#include "server/console/ConsoleWidgets.h"

#include "common/SettingsStore.h"
#include "platform/sys/Clock.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TableModel.h"
#include "server/console/CardForm.h"
#include "server/console/ObjectLists.h"
#include "server/console/PersonsSheets.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/console/VeskForm.h"
#include "server/intake/EventRegistration.h"

#include <QEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace halvorne
{

// The single page of the process: AttachObjectEditor sets it and makes no second page while it is
// set, and the destructor clears it.
TObjectEditorPage *ObjectEditorPage = nullptr;

namespace
{

using Nav = ui::DbNavigator;

// Both ends of a range belong to it, so {33, 33} matches 33 alone and {22, 23} matches 22 and 23.
bool inAny(int v, std::initializer_list<std::pair<int, int>> ranges)
{
    for (const auto &r : ranges) {
        if (v >= r.first && v <= r.second)
            return true;
    }
    return false;
}

// A newly inserted row counts as being edited just like an existing one, so callers need no
// separate test for new rows.
bool editing(const db::Table &t)
{
    return t.state() == db::State::Edit || t.state() == db::State::Insert;
}

// Binds a new edit to one field of a table. With maxLength left at 0 the edit keeps its own
// default length limit.
ui::DbEdit *dbEdit(const char *name, db::Table *t, const char *field, int maxLength = 0)
{
    auto *e = named(new ui::DbEdit, name);
    e->bind(t, QString::fromLatin1(field));
    if (maxLength > 0)
        e->setMaxLength(maxLength);
    return e;
}

ui::DbCheckBox *dbCheck(const char *name, const QString &caption, db::Table *t, const char *field)
{
    auto *c = named(new ui::DbCheckBox(caption), name);
    c->bind(t, QString::fromLatin1(field));
    return c;
}

// The row's own field holds the reference, while table, key and list name the source of the
// choices: for the district box, DistrictRef is matched with DistrictID and the District column is
// the text.
ui::DbLookupCombo *dbCombo(const char *name, db::Table *t, const char *field, std::shared_ptr<db::Database> d,
                           const char *table, const char *key, const char *list)
{
    auto *c = named(new ui::DbLookupCombo, name);
    c->bind(t, QString::fromLatin1(field));
    c->setLookup(std::move(d), QString::fromLatin1(table), QString::fromLatin1(key),
                 QString::fromLatin1(list));
    return c;
}

QTableView *grid(const char *name, ui::TableModel *model)
{
    return rowGrid(name, model, false);
}

// Rows of label, control and an optional second control in a grid.
class GridRows
{
public:
    // Keeps the next free row of a grid layout that it does not own; one instance serves one
    // layout while that is being filled.
    explicit GridRows(QGridLayout *grid) : grid_(grid) {}
    void operator()(const QString &label, QWidget *w, QWidget *w2 = nullptr)
    {
        grid_->addWidget(new QLabel(label), row_, 0);
        grid_->addWidget(w, row_, 1);
        if (w2)
            grid_->addWidget(w2, row_, 2);
        ++row_;
    }
    // Reserves a row for a caller that places its widgets itself: it returns the current number
    // and then advances. In the panel group ten labelled rows take 0 to 9, so the three calls
    // after them give 10, 11 and 12.
    int next() { return row_++; }

private:
    QGridLayout *grid_;
    int row_ = 0;
};

} // namespace

// Maps a panel type to the editors that make sense for it; CntrTypeEditCloseUp applies the result.
// The three lists share no number, so the order of the tests does not matter, but a type added to
// two lists would be decided by the earlier one. Type 254 falls into the first list and gets the
// full set, while 255 falls into the third and gets none.
PanelEditors PanelEditorsFor(int t)
{
    if (inAny(t, {{22, 23},
                  {28, 31},
                  {33, 33},
                  {40, 50},
                  {53, 58},
                  {64, 67},
                  {70, 72},
                  {80, 81},
                  {90, 90},
                  {100, 254},
                  {400, 400},
                  {500, 510},
                  {520, 520},
                  {522, 524},
                  {530, 530},
                  {540, 540},
                  {550, 550},
                  {560, 562}}))
        return {true, true, true, true, true};
    if (inAny(t, {{20, 20}, {24, 24}, {26, 27}, {35, 36}}))
        return {true, false, true, false, true};
    if (inAny(t, {{34, 34},
                  {37, 37},
                  {39, 39},
                  {52, 52},
                  {59, 59},
                  {255, 260},
                  {300, 349},
                  {521, 521},
                  {531, 531}}))
        return {false, false, false, false, false};
    // Types in none of the lists end here with just the third flag set, for example 25, which lies
    // between the listed 24 and 26, or 0.
    return {false, false, true, false, false};
}

// The steps depend on each other: buildLists creates the layout that buildPages extends, and the
// persons sheets are attached once the tabs exist. The page registers as the module's view after
// its widgets are made, since the view methods use them without testing for null.
TObjectEditorPage::TObjectEditorPage(TEditDataModule *module, QWidget *parent) : QWidget(parent), m_(module)
{
    setObjectName(QStringLiteral("DescrSheet"));
    buildLists();
    buildPages();
    buildSearchAndPlans();
    AttachPersonsSheets(this, m_);
    m_->setView(this);
    // Clicks have not happened yet, so the handlers are called by hand to give the buttons, tabs
    // and dependent editors a state that fits the current row.
    objectBrowseState();
    CntrTypeEditCloseUp();
    ZoneVisualClick();
    CheckTIClick();
    ShowEventPrior(m_->EventPriorText());
}

TObjectEditorPage::~TObjectEditorPage()
{
    // The module may outlive the page, so it is told to drop its view before the widgets
    // disappear.
    if (m_)
        m_->setView(nullptr);
    // The models are children of the page and are destroyed after this body, by the base class;
    // cutting them off from the module's tables here keeps them from touching a table during that
    // time.
    for (ui::TableModel *model : {ObjModel, CntrModel, ZoneModel})
        model->setTable(nullptr);
    // The pointer is cleared only when it refers to this page, so destroying another instance
    // leaves the registered one in place.
    if (ObjectEditorPage == this)
        ObjectEditorPage = nullptr;
}

// Creates the three lists with their navigators and delete buttons, and hangs the page's own
// checks in front of the table hooks. The main layout is created here and reused by buildPages.
void TObjectEditorPage::buildLists()
{
    auto *layout = new QVBoxLayout(this);
    auto *lists = new QHBoxLayout;
    layout->addLayout(lists, 3);

    ObjModel = new ui::TableModel(&m_->ObjListTbl, this);
    ObjModel->addColumn(QStringLiteral("ID"), QStringLiteral("№"));
    ObjModel->addColumn(QStringLiteral("Name"), QStringLiteral("Наименование объекта"));
    CntrModel = new ui::TableModel(&m_->CntrListTbl, this);
    CntrModel->addColumn(QStringLiteral("Account"), QStringLiteral("Идент."));
    // The panel row stores just a number in TypeRef; the column shows the NameCentral found in
    // CentralType under the same TypeID.
    CntrModel->addLookupColumn(QStringLiteral("TypeName"), QStringLiteral("Тип"), QStringLiteral("TypeRef"),
                               m_->EditDB, QStringLiteral("CentralType"), QStringLiteral("TypeID"),
                               QStringLiteral("NameCentral"));
    CntrModel->addColumn(QStringLiteral("Name"), QStringLiteral("Место установки"));
    ZoneModel = new ui::TableModel(&m_->EventListTbl, this);
    ZoneModel->addColumn(QStringLiteral("Event"), QStringLiteral("Код ШС"));
    ZoneModel->addColumn(QStringLiteral("Name"), QStringLiteral("Наименование"));

    ObjGrid = grid("ObjGrid", ObjModel);
    CntrGrid = grid("CntrGrid", CntrModel);
    ZoneGrid = grid("ZoneGrid", ZoneModel);
    ObjListNav = named(new Nav, "ObjListNav");
    CntrNav = named(new Nav, "CntrNav");
    ZoneNav = named(new Nav, "ZoneNav");
    ObjListNav->setTable(&m_->ObjListTbl);
    CntrNav->setTable(&m_->CntrListTbl);
    ZoneNav->setTable(&m_->EventListTbl);
    for (Nav *n : {ObjListNav, CntrNav, ZoneNav}) {
        // Navigator failures take the same route as failures caught on this page, so both are
        // logged, shown and followed by a realignment of the page.
        n->setErrorHandler([this](const QString &text) { reportError(text); });
        n->setConfirmDelete(true);
    }
    connect(ObjListNav, &Nav::clicked, this, &TObjectEditorPage::ObjListNavClick);
    connect(CntrNav, &Nav::clicked, this, &TObjectEditorPage::CntrNavClick);
    connect(ZoneNav, &Nav::clicked, this, &TObjectEditorPage::ZoneNavClick);
    // Neither the browse set nor the edit set of the navigators shows a delete button. Rows are
    // removed through these three, whose handlers check the edit state, the access to object 0 and
    // the operator's answer.
    BtnDeleteObj = named(new QPushButton(QStringLiteral("Удалить объект")), "BtnDeleteObj");
    BtnDeleteCntr = named(new QPushButton(QStringLiteral("Удалить ППК")), "BtnDeleteCntr");
    BtnDeleteZone = named(new QPushButton(QStringLiteral("Удалить ШС")), "BtnDeleteZone");
    connect(BtnDeleteObj, &QPushButton::clicked, this, &TObjectEditorPage::BtnDelObjClick);
    connect(BtnDeleteCntr, &QPushButton::clicked, this, &TObjectEditorPage::BtnDelCntrClick);
    connect(BtnDeleteZone, &QPushButton::clicked, this, &TObjectEditorPage::BtnDeleteZoneClick);

    OrphanZones = named(new QCheckBox(QStringLiteral("ШС без ППК")), "OrphanZones");
    OrphanZones->setToolTip(QStringLiteral("Шлейфы объекта, у которых нет описания ППК"));
    connect(OrphanZones, &QCheckBox::clicked, this, &TObjectEditorPage::OrphanZonesClick);

    // Stacks a grid, its row of buttons and, where given, the editors below. The objects list
    // passes no editors because its fields are on the tabs beneath the lists.
    auto column = [](QTableView *g, Nav *n, QPushButton *del, QWidget *editors, QWidget *extra = nullptr) {
        auto *w = new QWidget;
        auto *v = new QVBoxLayout(w);
        v->setContentsMargins(0, 0, 0, 0);
        v->addWidget(g, 1);
        auto *row = new QHBoxLayout;
        row->addWidget(n);
        row->addWidget(del);
        if (extra)
            row->addWidget(extra);
        row->addStretch();
        v->addLayout(row);
        if (editors)
            v->addWidget(editors);
        return w;
    };
    lists->addWidget(column(ObjGrid, ObjListNav, BtnDeleteObj, nullptr), 2);
    auto *panelEditors = new QWidget;
    buildPanelGroup(panelEditors);
    lists->addWidget(column(CntrGrid, CntrNav, BtnDeleteCntr, panelEditors), 3);
    auto *zoneEditors = new QWidget;
    buildZoneGroup(zoneEditors);
    lists->addWidget(column(ZoneGrid, ZoneNav, BtnDeleteZone, zoneEditors, OrphanZones), 3);

    // Rows of object 0 are edited only after the administrator dialog, asked before the row is locked.
    for (db::Table *t : {&m_->ObjListTbl, &m_->CntrListTbl, &m_->EventListTbl}) {
        // The hook already on the table is copied before it is replaced, so the new one can call
        // it after its own check. Assigning without this copy would lose the module's rules.
        auto previous = t->beforeEdit;
        t->beforeEdit = [this, previous](db::Table &table) {
            if (!adminForObjectZero(table)) {
                // The text is remembered and also handed to abort: when reportError later gets the
                // same text, it neither logs it nor opens another box.
                handledRefusal_ = QStringLiteral("Нет доступа к описанию пультового оборудования");
                db::Table::abort(handledRefusal_);
            }
            if (previous)
                previous(table);
        };
    }
    // A row is posted only with what its edits show: a text its field cannot take refuses the post
    // before any check of the data module.
    for (db::Table *t : {&m_->ObjListTbl, &m_->CntrListTbl, &m_->EventListTbl, &m_->ShedTbl}) {
        // Chained like the edit hooks above. The schedule table is included because its times are
        // typed into edits of this page too.
        auto previous = t->beforePost;
        t->beforePost = [this, previous](db::Table &table) {
            refuseBadText(table);
            if (previous)
                previous(table);
        };
    }
}

// Looks through the edits anywhere below this page, picks those bound to the table being posted
// and refuses at the first one whose text its field cannot take. Edits of other tables are passed
// over, so a bad time in the schedule does not block the post of a panel.
void TObjectEditorPage::refuseBadText(db::Table &table)
{
    for (ui::DbEdit *e : findChildren<ui::DbEdit *>()) {
        if (e->link().table() != &table || !e->hasBadText())
            continue;
        const QString text = e->badTextMessage();
        // Logged here because reportError stays silent about a text kept in handledRefusal_.
        LogError(text);
        // One box for one typed value: none when leaving the edit has already shown it.
        e->reportBadText();
        // Focus and selection let the operator type over the refused text at once.
        e->setFocus();
        e->selectAll();
        handledRefusal_ = text;
        db::Table::abort(text);
    }
}

// Builds the panel editors inside the given host. Most are bound straight to fields of the panel
// table; the test period and its unit are not, and reach the module through WaitEventText and
// P99Ten.
void TObjectEditorPage::buildPanelGroup(QWidget *host)
{
    db::Table *c = &m_->CntrListTbl;
    auto *v = new QVBoxLayout(host);
    v->setContentsMargins(0, 0, 0, 0);
    CentralGroup = named(new QGroupBox(QStringLiteral("  ППК  ")), "CentralGroup");
    v->addWidget(CentralGroup);
    auto *f = new QGridLayout(CentralGroup);
    // Up to six hexadecimal digits. The validator also accepts an empty text, which
    // CntrTypeEditEnter picks up when the operator moves on to the type.
    AccntEdit = dbEdit("AccntEdit", c, "Account", 6);
    AccntEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9A-Fa-f]{0,6}")), AccntEdit));
    CntrTypeEdit = dbCombo("CntrTypeEdit", c, "TypeRef", m_->EditDB, "CentralType", "TypeID", "NameCentral");
    CntrNameEdit = dbEdit("CntrNameEdit", c, "Name", 30);
    CntrIncluded = dbCheck("CntrIncluded", QStringLiteral("Учитывать"), c, "IncludeArmed");
    CntrEnabled = dbCheck("CntrEnabled", QStringLiteral("Приписан"), c, "Enabled");
    CntrEdit = dbEdit("CntrEdit", c, "Phone", 15);
    CntrEditS = dbEdit("CntrEditS", c, "Phone1", 15);
    const auto sim = QRegularExpression(QStringLiteral("[0-9]{0,11}"));
    MobEdit = dbEdit("MobEdit", c, "PhoneM", 11);
    MobEdit->setValidator(new QRegularExpressionValidator(sim, MobEdit));
    MobEdit1 = dbEdit("MobEdit1", c, "PhoneM1", 11);
    MobEdit1->setValidator(new QRegularExpressionValidator(sim, MobEdit1));
    WT_GSM = dbEdit("WT_GSM", c, "WT_GSM");
    LblGSM = named(new QLabel(QStringLiteral(" * 1 мин.")), "LblGSM");
    DBEdit1 = dbEdit("DBEdit1", c, "WaitOpen");
    // The field names say little about what these boxes show: this one is stored in DefCId, AddGGG
    // in RF, CheckTI in Manual and MaxTIEdit in PrimaryCard. Go by the binding when looking for a
    // value in the table.
    ZoneVisual = dbCheck("ZoneVisual", QStringLiteral("Avt CID"), c, "DefCId");
    AddGGG = dbCheck("AddGGG", QStringLiteral("A = A + GG"), c, "RF");
    CheckTI = dbCheck("CheckTI", QStringLiteral("Контроль ПИ"), c, "Manual");
    MaxTIEdit = dbEdit("MaxTIEdit", c, "PrimaryCard", 3);
    MaxTILabel = named(new QLabel(QStringLiteral("Макс. ПИ")), "MaxTILabel");
    CheckGSM = dbCheck("CheckGSM", QStringLiteral("Канал GSM"), c, "GSM");
    DBCheckBox13 = dbCheck("DBCheckBox13", QStringLiteral("Любое изв. = ТЕСТ"), c, "T_Type");
    // An unbound edit, because the number means something only together with the unit chosen
    // beside it. The starting 144 with the ten-minute unit is 1440 minutes, or 24 hours.
    WaitEventEdit = named(new QLineEdit(QStringLiteral("144")), "WaitEventEdit");
    WaitEventEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), WaitEventEdit));
    // The two unit boxes act as a pair: their click handlers and CntrListScrolled keep exactly one
    // of them checked.
    P99_10 = named(new QCheckBox(QStringLiteral("*10 мин")), "P99_10");
    P99_05 = named(new QCheckBox(QStringLiteral("*30 c")), "P99_05");
    P99_10->setChecked(true);

    GridRows row(f);
    row(QStringLiteral("Идентификатор"), AccntEdit, CntrEnabled);
    row(QStringLiteral("Тип"), CntrTypeEdit, CntrIncluded);
    row(QStringLiteral("Место установки"), CntrNameEdit);
    row(QStringLiteral("IP 1"), CntrEdit);
    row(QStringLiteral("IP 2"), CntrEditS);
    row(QStringLiteral("SIM 1"), MobEdit, CheckGSM);
    row(QStringLiteral("SIM 2"), MobEdit1);
    row(QStringLiteral("Тест GSM"), WT_GSM, LblGSM);
    row(QStringLiteral("Задержка на вход"), DBEdit1, DBCheckBox13);
    row(QStringLiteral("Период теста"), WaitEventEdit, P99_10);
    // The 30-second box stands in the third column, right below the ten-minute box it alternates
    // with.
    f->addWidget(P99_05, row.next(), 2);
    int r = row.next();
    f->addWidget(ZoneVisual, r, 0);
    f->addWidget(AddGGG, r, 1);
    r = row.next();
    f->addWidget(CheckTI, r, 0);
    f->addWidget(MaxTIEdit, r, 1);
    f->addWidget(MaxTILabel, r, 2);

    connect(CntrTypeEdit, &ui::DbLookupCombo::closeUp, this, &TObjectEditorPage::CntrTypeEditCloseUp);
    connect(ZoneVisual, &QCheckBox::clicked, this, &TObjectEditorPage::ZoneVisualClick);
    connect(AddGGG, &QCheckBox::clicked, this, &TObjectEditorPage::ZoneVisualClick);
    connect(CheckTI, &QCheckBox::clicked, this, &TObjectEditorPage::CheckTIClick);
    // The clicked signal comes from the user and not from setChecked, so the two handlers can set
    // each other's box without calling each other in a loop.
    connect(P99_10, &QCheckBox::clicked, this, &TObjectEditorPage::P99_10Click);
    connect(P99_05, &QCheckBox::clicked, this, &TObjectEditorPage::P99_05Click);
    // textChanged also fires for setText, so the module's copy follows both typing and the value
    // CntrListScrolled puts in.
    connect(WaitEventEdit, &QLineEdit::textChanged, this,
            [this](const QString &t) { m_->WaitEventText = t; });
    connect(AccntEdit, &ui::DbEdit::entered, this, &TObjectEditorPage::AccntEditEnter);
    connect(CntrNameEdit, &ui::DbEdit::entered, this, &TObjectEditorPage::NameEditEnter);
    // The combo's focus is watched through the event filter; eventFilter uses it to demand the
    // account before the type is chosen.
    CntrTypeEdit->installEventFilter(this);
}

// Builds the zone editors inside the given host, bound to the zone table except for the priority.
void TObjectEditorPage::buildZoneGroup(QWidget *host)
{
    db::Table *z = &m_->EventListTbl;
    auto *v = new QVBoxLayout(host);
    v->setContentsMargins(0, 0, 0, 0);
    ZoneGroup = named(new QGroupBox(QStringLiteral(" Шлейф сигнализации ")), "ZoneGroup");
    v->addWidget(ZoneGroup);
    auto *f = new QFormLayout(ZoneGroup);
    ZoneCodeEdit = dbEdit("ZoneCodeEdit", z, "Event", 7);
    TypeEventEdit =
        dbCombo("TypeEventEdit", z, "TypeEventRef", m_->EditDB, "EventType", "TypeEventID", "Name");
    ZoneEnabled = dbCheck("ZoneEnabled", QStringLiteral("Приписан"), z, "Enabled");
    LinkAccntEdit = dbEdit("LinkAccntEdit", z, "LinkAccount", 8);
    NameZoneEdit = dbEdit("NameZoneEdit", z, "Name", 150);
    EventVisible = dbCheck("EventVisible", QStringLiteral("Не отображать"), z, "GZ");
    // Bound to no field: what it shows is set by ShowEventPrior from the module's EventPriorText,
    // so code that changes the current row has to refresh it.
    EventPrior = named(new QLineEdit, "EventPrior");
    EventPrior->setMaxLength(2);
    f->addRow(QStringLiteral("Код ШС"), ZoneCodeEdit);
    f->addRow(QStringLiteral("Тип"), TypeEventEdit);
    f->addRow(QString(), ZoneEnabled);
    f->addRow(QStringLiteral("Связанный ППК"), LinkAccntEdit);
    f->addRow(QStringLiteral("Наименование"), NameZoneEdit);
    f->addRow(QString(), EventVisible);
    f->addRow(QStringLiteral("Приоритет"), EventPrior);
    connect(TypeEventEdit, &ui::DbLookupCombo::closeUp, this, &TObjectEditorPage::TypeEventEditCloseUp);
    connect(ZoneCodeEdit, &ui::DbEdit::entered, this, &TObjectEditorPage::AccntEditEnter);
    connect(NameZoneEdit, &ui::DbEdit::entered, this, &TObjectEditorPage::NameEditEnter);
}

// Creates the tabs for the details of the object and fills the card, the schedule and the plain
// page of boxes here. The remaining sheets are created empty at this point.
void TObjectEditorPage::buildPages()
{
    db::Table *o = &m_->ObjListTbl;
    ObjControl = named(new QTabWidget, "ObjControl");
    // The cast relies on buildLists having set a QVBoxLayout on the page. The lists have stretch 3
    // and the tabs 2, so the height is shared about 3 to 2.
    static_cast<QVBoxLayout *>(layout())->addWidget(ObjControl, 2);
    KartSheet = named(new QWidget, "KartSheet");
    TearySheet = named(new QWidget, "TearySheet");
    TrSheet = named(new QWidget, "TrSheet");
    UserSheet = named(new QWidget, "UserSheet");
    NotifySheet = named(new QWidget, "NotifySheet");
    ScheduleSheet = named(new QWidget, "ScheduleSheet");
    ReglSheet = named(new QWidget, "ReglSheet");
    ObjControl->addTab(KartSheet, QStringLiteral("Карточка"));
    ObjControl->addTab(TearySheet, QStringLiteral("Договор"));
    ObjControl->addTab(TrSheet, QStringLiteral("Трансиверы"));
    ObjControl->addTab(UserSheet, QStringLiteral("Ответственные лица"));
    ObjControl->addTab(NotifySheet, QStringLiteral("Оповещение"));
    ObjControl->addTab(ScheduleSheet, QStringLiteral(" Расписание"));
    ObjControl->addTab(ReglSheet, QStringLiteral("Регламент"));

    // The card.
    auto *card = new QGridLayout(KartSheet);
    NameEdit = dbEdit("NameEdit", o, "Name", 150);
    AdresEdit = dbEdit("AdresEdit", o, "Adres", 150);
    District = dbCombo("District", o, "DistrictRef", m_->EditDB, "District", "DistrictID", "District");
    Service = dbCombo("Service", o, "ServiceRef", m_->EditDB, "Service", "ServiceID", "Name");
    ObjEnabled = dbCheck("ObjEnabled", QStringLiteral("Приписан"), o, "Enabled");
    // The same Prior field is overwritten by ObjTypeBoxCloseUp when another object type is chosen.
    ObjPrior = dbEdit("ObjPrior", o, "Prior", 4);
    AlwaysArmedCheck = dbCheck("AlwaysArmedCheck", QStringLiteral("Круглосуточно"), o, "ArmedAlways");
    ObjPhoneEdit = dbEdit("ObjPhoneEdit", o, "Phones", 60);
    ObjTypeBox = dbCombo("ObjTypeBox", o, "ObjType", m_->EditDB, "ObjType", "ObjType", "TypeName");
    MenCombo = dbCombo("MenCombo", o, "MenRef", m_->EditDB, "Men", "MenId", "Name");
    DBEdit4 = dbEdit("DBEdit4", o, "ID", 7);
    NameWS = dbEdit("NameWS", o, "WS", 4);
    DBText1 = named(new ui::DbLabel, "DBText1");
    DBText1->bind(o, QStringLiteral("ChangeTime"));
    PrintButton = named(new QPushButton(QStringLiteral("Печать карточки")), "PrintButton");
    GridRows row(card);
    row(QStringLiteral("Пультовой номер"), DBEdit4, ObjEnabled);
    row(QStringLiteral("Наименование"), NameEdit, AlwaysArmedCheck);
    row(QStringLiteral("Адрес"), AdresEdit);
    row(QStringLiteral("Район"), District);
    row(QStringLiteral("Обслуживающий персонал"), Service);
    row(QStringLiteral("Тип объекта"), ObjTypeBox, ObjPrior);
    row(QStringLiteral("Инспектор"), MenCombo);
    row(QStringLiteral("Телефоны"), ObjPhoneEdit);
    row(QStringLiteral("АРМ"), NameWS);
    row(QStringLiteral("Изменен"), DBText1, PrintButton);
    connect(NameEdit, &ui::DbEdit::entered, this, &TObjectEditorPage::NameEditEnter);
    connect(AdresEdit, &ui::DbEdit::entered, this, &TObjectEditorPage::NameEditEnter);
    connect(ObjTypeBox, &ui::DbLookupCombo::closeUp, this, &TObjectEditorPage::ObjTypeBoxCloseUp);
    connect(AlwaysArmedCheck, &QCheckBox::clicked, this, &TObjectEditorPage::AlwaysArmedCheckClick);
    connect(PrintButton, &QPushButton::clicked, this, &TObjectEditorPage::PrintButtonClick);

    // Has to follow the creation of ScheduleSheet above, which it fills.
    buildSchedulePage();

    // "Регламент": six boxes and a button without behaviour.
    auto *regl = new QHBoxLayout(ReglSheet);
    for (int i = 1; i <= 6; ++i)
        regl->addWidget(new QCheckBox(QStringLiteral("№%1").arg(i)));
    regl->addWidget(new QPushButton(QStringLiteral("Сохранить")));
    regl->addStretch();

    // Connected last on purpose: adding the first tab to an empty QTabWidget already emits
    // currentChanged, and ObjControlChange would then post and open rows while the page is still
    // being built.
    connect(ObjControl, &QTabWidget::currentChanged, this, &TObjectEditorPage::ObjControlChange);
}

// Fills the schedule tab with three sheets of times bound to the schedule table, and a row of
// switches bound to the object table. The two groups therefore belong to different rows and are
// posted separately.
void TObjectEditorPage::buildSchedulePage()
{
    db::Table *o = &m_->ObjListTbl;
    db::Table *s = &m_->ShedTbl;
    auto *v = new QVBoxLayout(ScheduleSheet);
    ScheduleControl = named(new QTabWidget, "ScheduleControl");
    DisArmedSheet = named(new QWidget, "DisArmedSheet");
    ArmedSheet = named(new QWidget, "ArmedSheet");
    ETASheet = named(new QWidget, "ETASheet");
    ScheduleControl->addTab(DisArmedSheet, QStringLiteral(" Снятие "));
    ScheduleControl->addTab(ArmedSheet, QStringLiteral(" Взятие "));
    ScheduleControl->addTab(ETASheet, QStringLiteral("Задержка на вход"));
    v->addWidget(ScheduleControl);
    const QStringList days{QStringLiteral("Пн"), QStringLiteral("Вт"), QStringLiteral("Ср"),
                           QStringLiteral("Чт"), QStringLiteral("Пт"), QStringLiteral("Сб"),
                           QStringLiteral("Вс")};
    // Empty or a full time from 00:00 to 23:59 with two digits for the hour: 07:30 is accepted,
    // 7:30 and 24:00 are not.
    const auto timeText = QRegularExpression(QStringLiteral("^$|^([01][0-9]|2[0-3]):[0-5][0-9]$"));
    // Builds one sheet from two field stems, a row for each stem and a column for each day. It
    // captures by reference, which is fine because it is called within this method alone.
    auto fill = [&](QWidget *sheet, const char *first, const char *second) {
        auto *g = new QGridLayout(sheet);
        g->addWidget(new QLabel(QString::fromLatin1(first)), 1, 0);
        g->addWidget(new QLabel(QString::fromLatin1(second)), 2, 0);
        for (int d = 0; d < 7; ++d) {
            // Monday holds the fields numbered 2, ..., Saturday 7, Sunday 1.
            const int n = d == 6 ? 1 : d + 2;
            g->addWidget(new QLabel(days.at(d)), 0, d + 1);
            int row = 1;
            // The counter starts at 1 below the day names, so the first stem lands in row 1 and
            // the second in row 2, beside the labels placed above.
            for (const char *stem : {first, second}) {
                // The stem and the day number together give the field name, which also becomes the
                // object name: EarlyOpen for Wednesday (d = 2, n = 4) is EarlyOpen4 and stands in
                // column 3.
                const QString field = QString::fromLatin1(stem) + QString::number(n);
                auto *e = new ui::DbEdit;
                e->setObjectName(field);
                e->setMaxLength(5);
                e->setValidator(new QRegularExpressionValidator(timeText, e));
                e->bind(s, field);
                g->addWidget(e, row++, d + 1);
            }
        }
    };
    fill(DisArmedSheet, "EarlyOpen", "LateOpen");
    fill(ArmedSheet, "EarlyClose", "LateClose");
    fill(ETASheet, "OnETA", "OffETA");

    auto *boxes = new QHBoxLayout;
    LateCloseBox = dbCheck("LateCloseBox", QStringLiteral("Контроль сдачи"), o, "LateClose");
    LateOpenBox = dbCheck("LateOpenBox", QStringLiteral("Контроль снятия"), o, "LateOpen");
    MonAuto = dbCheck("MonAuto", QStringLiteral("Автонаблюдение"), o, "MonAuto");
    MakeS00Box = dbCheck("MakeS00Box", QStringLiteral("Формировать S00"), o, "MakeS00");
    CheckCO = dbCheck("CheckCO", QStringLiteral("Контролировать"), o, "CtrCO");
    TimeCO = dbEdit("TimeCO", o, "TimeCO", 4);
    DBCheckBox8 = dbCheck("DBCheckBox8", QStringLiteral("Откл. задержки"), o, "OffETA");
    for (QWidget *w : std::initializer_list<QWidget *>{LateCloseBox, LateOpenBox, MonAuto, MakeS00Box,
                                                       CheckCO, TimeCO, DBCheckBox8})
        boxes->addWidget(w);
    v->addLayout(boxes);
    connect(LateCloseBox, &QCheckBox::clicked, this, &TObjectEditorPage::LateCloseBoxClick);
    connect(LateOpenBox, &QCheckBox::clicked, this, &TObjectEditorPage::LateCloseBoxClick);
    // A click counts only while the schedule page has been entered and the object has not been
    // posted since; monAutoBound_ holds that state.
    connect(MonAuto, &QCheckBox::clicked, this, [this] {
        if (monAutoBound_)
            MonAutoClick();
    });
    connect(CheckCO, &QCheckBox::clicked, this, &TObjectEditorPage::CheckCOClick);
    connect(DBCheckBox8, &QCheckBox::clicked, this, &TObjectEditorPage::DBCheckBox8Click);
}

// ---------------------------------------------------------------------------------------------
// States.

void TObjectEditorPage::setBrowseSet(Nav *nav)
{
    // A zone added while the list shows the zones without a panel would belong to no panel.
    if (nav == ZoneNav && m_->OrphanZonesShown())
        nav->setVisibleButtons({Nav::First, Nav::Prior, Nav::Next, Nav::Last, Nav::Edit, Nav::Cancel});
    else
        nav->setVisibleButtons(
            {Nav::First, Nav::Prior, Nav::Next, Nav::Last, Nav::Insert, Nav::Edit, Nav::Cancel});
}

// While a row is in edit it can be posted or cancelled and nothing else, so the list cannot be
// moved away from an unfinished row through its buttons.
void TObjectEditorPage::setEditSet(Nav *nav)
{
    nav->setVisibleButtons({Nav::Post, Nav::Cancel});
}

// Puts the whole page back to browsing: all three lists usable, editors closed, card tab in front.
// It does not look at the table states; followStates is the method that does.
void TObjectEditorPage::objectBrowseState()
{
    CntrNav->setEnabled(true);
    ZoneNav->setEnabled(true);
    ObjListNav->setEnabled(true);
    setBrowseSet(ObjListNav);
    setBrowseSet(CntrNav);
    setBrowseSet(ZoneNav);
    {
        // Without the blocker the change of tab would run ObjControlChange, which posts the object
        // row and may open detail rows for editing.
        const QSignalBlocker block(ObjControl);
        ObjControl->setCurrentWidget(KartSheet);
    }
    ObjControl->setEnabled(false);
    CentralGroup->setEnabled(false);
    ZoneGroup->setEnabled(false);
    m_->NewObjRecord = false;
}

void TObjectEditorPage::reportError(const QString &message)
{
    // Every failure has one error-log row and one box: what the data module or the page reported
    // already is not written or shown again. Called inside the handler of the failure.
    const TEditDataModule::ReportedFailure reported = m_->TakeReportedFailure();
    // Reading the remembered refusal also clears it, so it silences one report and a later failure
    // with the same text is shown again.
    const QString handled = std::exchange(handledRefusal_, QString());
    // Three outcomes: a refusal the page has shown is skipped; a failure the module has logged is
    // not logged again, but gets a box if the module showed none; everything else is logged and
    // shown.
    if (message != handled) {
        const bool logged = reported.text == message;
        if (!logged) {
            // Inside a catch block the exception itself goes to the log; outside one
            // current_exception is null and the text has to do.
            if (const std::exception_ptr error = std::current_exception())
                LogError(error);
            else
                LogError(message);
        }
        if (!(logged && reported.boxShown))
            ShowBox(QStringLiteral("Ошибка"), message, BoxOk, BoxIcon::Stop);
    }
    // A refused post leaves its row in edit, a discarded one leaves it browsed: the page follows.
    followStates();
}

// Derives the state of the page from the table states alone, so it can be called after a failure
// at whatever point it happened. A list is enabled only while neither of the other two has a row
// in edit.
void TObjectEditorPage::followStates()
{
    const bool o = editing(m_->ObjListTbl), c = editing(m_->CntrListTbl), z = editing(m_->EventListTbl);
    ObjListNav->setEnabled(!c && !z);
    CntrNav->setEnabled(!o && !z);
    ZoneNav->setEnabled(!o && !c);
    for (auto [nav, edited] : {std::pair{ObjListNav, o}, std::pair{CntrNav, c}, std::pair{ZoneNav, z}}) {
        if (edited)
            setEditSet(nav);
        else
            setBrowseSet(nav);
    }
    CentralGroup->setEnabled(c);
    ZoneGroup->setEnabled(z);
    // When the object has just left edit, the card is brought to the front before the tabs are
    // disabled, with signals blocked so that ObjControlChange does not reopen anything.
    if (!o && ObjControl->isEnabled()) {
        const QSignalBlocker block(ObjControl);
        ObjControl->setCurrentWidget(KartSheet);
    }
    ObjControl->setEnabled(o);
}

// Tells whether the current row may be edited; a row belonging to object 0 needs the access
// dialog.
bool TObjectEditorPage::adminForObjectZero(db::Table &table)
{
    // An object row carries its number in ID, while panel and zone rows point to their object
    // through ObjRef.
    const QString field = &table == &m_->ObjListTbl ? QStringLiteral("ID") : QStringLiteral("ObjRef");
    // The empty test comes first: with no current row there is nothing to protect, and a missing
    // number must not be taken for object 0.
    if (table.isEmpty() || table.integer(field) != 0)
        return true;
    // form_ is set after the constructor has run, so the password table is passed only once the
    // page knows its form.
    return RequestAccess(Access::ObjectZeroRows, form_ ? &form_->PassTbl : nullptr);
}

bool TObjectEditorPage::levelFourLogin(Access action)
{
    return RequestAccess(action);
}

void TObjectEditorPage::ShowEventPrior(const QString &text)
{
    EventPrior->setText(text);
}

// Refreshes the page for a new current object. An object still in edit keeps its tabs and its
// buttons, because a post during a change of tab can also move the list.
void TObjectEditorPage::ObjListScrolled()
{
    {
        // Blocked so that returning to the card is not taken for the operator changing tabs.
        const QSignalBlocker block(ObjControl);
        ObjControl->setCurrentWidget(KartSheet);
    }
    if (!editing(m_->ObjListTbl)) {
        ObjControl->setEnabled(false);
        setBrowseSet(ObjListNav);
    }
    CntrNav->setEnabled(true);
    ZoneNav->setEnabled(true);
    // Index 2 is the entry delay sheet, the third one added in buildSchedulePage; DBCheckBox8Click
    // uses the same number, so a new order of the sheets has to be carried into both places.
    ScheduleControl->setTabVisible(2, m_->ObjListTbl.boolean(QStringLiteral("OffETA")));
    // The zone part is refreshed as well. It runs last and disables the panel navigator again if
    // the object is in edit.
    EventListScrolled();
}

// Refreshes the editors that are not bound to fields for a new current panel, and closes the group
// unless the panel is in edit.
void TObjectEditorPage::CntrListScrolled()
{
    if (!editing(m_->CntrListTbl)) {
        setBrowseSet(CntrNav);
        CentralGroup->setEnabled(false);
    }
    ObjListNav->setEnabled(true);
    ZoneNav->setEnabled(true);
    const db::Table &c = m_->CntrListTbl;
    const int p99 = c.integer(QStringLiteral("P99"));
    const int wait = c.integer(QStringLiteral("WaitEvent"));
    {
        const QSignalBlocker b1(P99_10), b2(P99_05);
        // P99 holds the unit of the test period: 0 is ten minutes, anything else 30 seconds.
        P99_10->setChecked(p99 == 0);
        P99_05->setChecked(p99 != 0);
    }
    // setChecked does not run the click handlers, so the module's copy of the unit is set here.
    m_->P99Ten = p99 == 0;
    // In the 30-second unit half of the stored number is shown: a WaitEvent of 20 appears as 20
    // with P99 = 0 and as 10 otherwise. The division is an integer one, so 7 appears as 3. An
    // empty list leaves the previous text standing.
    if (!c.isEmpty())
        WaitEventEdit->setText(QString::number(p99 == 0 ? wait : wait / 2));
    ZoneVisualClick();
    CheckTIClick();
}

// Refreshes the zone part for a new current zone; ObjListScrolled calls it too. The neighbouring
// navigators are set from the edit states instead of simply being enabled, so an object or panel
// in edit is respected.
void TObjectEditorPage::EventListScrolled()
{
    if (!editing(m_->EventListTbl)) {
        setBrowseSet(ZoneNav);
        ZoneGroup->setEnabled(false);
    }
    ObjListNav->setEnabled(!editing(m_->CntrListTbl));
    CntrNav->setEnabled(!editing(m_->ObjListTbl));
    const int type = m_->EventListTbl.integer(QStringLiteral("TypeEventRef"));
    // The box has a meaning for these four event types alone. TypeEventEditCloseUp repeats the
    // list for a type just chosen, so a change has to be made in both.
    EventVisible->setVisible(type == 512 || type == 1024 || type == 2048 || type == 4096);
}

void TObjectEditorPage::ObjectPosted()
{
    // Clicks on the automatic observation box are ignored from here until the schedule page is
    // entered again.
    monAutoBound_ = false;
}

// ---------------------------------------------------------------------------------------------
// Navigators.

void TObjectEditorPage::ObjListNavClick(Nav::Button b)
{
    db::Table &o = m_->ObjListTbl;
    switch (b) {
    case Nav::Insert:
        // The navigator has already tried the insert; if the table is not in edit, it was refused
        // and there is no row to fill.
        if (!editing(o))
            return;
        o.setValue(QStringLiteral("MakeTime"), sys::Clock::now());
        for (const char *f : {"Armed", "Enabled", "ArmedAlways", "MonAuto", "CompLO", "CompLC"})
            o.setValue(QString::fromLatin1(f), false);
        o.setValue(QStringLiteral("Mode"), 1);
        // From here a new row and an existing one are treated alike: the other lists are locked
        // and the tabs opened.
        [[fallthrough]];
    case Nav::Edit:
        if (!editing(o))
            return;
        CntrNav->setEnabled(false);
        ZoneNav->setEnabled(false);
        setEditSet(ObjListNav);
        ObjControl->setEnabled(true);
        return;
    case Nav::Post:
        ShowEventPrior(m_->EventPriorText());
        // The detail rows opened by the tabs are posted together with the object. A failure is
        // reported, and the page still returns to browsing below.
        try {
            postDetails();
        } catch (...) {
            reportError(ExceptionMessage(std::current_exception()));
        }
        break;
    default:
        // Cancel and the moving buttons both come here. Detail rows the tabs left in edit are
        // dropped, so they do not stay open under another object.
        for (db::Table *t : {&m_->UserPhoneTbl, &m_->CustomerTbl, &m_->TearyTbl, &m_->NotifiATbl,
                             &m_->NotifiFTbl, &m_->NotifiTTbl, &m_->ShedTbl, &m_->TrnObjTbl})
            db::cancelRow(*t);
        ShowEventPrior(m_->EventPriorText());
        break;
    }
    objectBrowseState();
}

// Posts just the detail tables that are in edit, since a tab that was not visited opened nothing.
// An exception from one post ends the loop, and the tables after it are not posted; the caller
// reports it.
void TObjectEditorPage::postDetails()
{
    for (db::Table *t : {&m_->UserPhoneTbl, &m_->CustomerTbl, &m_->TearyTbl, &m_->NotifiATbl, &m_->NotifiFTbl,
                         &m_->NotifiTTbl, &m_->ShedTbl, &m_->TrnObjTbl}) {
        if (editing(*t))
            t->post();
    }
}

void TObjectEditorPage::CntrNavClick(Nav::Button b)
{
    db::Table &c = m_->CntrListTbl;
    switch (b) {
    case Nav::Insert:
        // Ties the new panel to the current object; the row would otherwise belong to none.
        c.setValue(QStringLiteral("ObjRef"), m_->ObjListTbl.integer(QStringLiteral("ID")));
        c.setValue(QStringLiteral("Mode"), 1);
        // The field is the reverse of the ten-minute box: checked stores 0, unchecked 1, as
        // CntrListScrolled reads it back.
        c.setValue(QStringLiteral("P99"), P99_10->isChecked() ? 0 : 1);
        for (const char *f : {"DefCId", "Enabled", "IncludeArmed", "GSM"})
            c.setValue(QString::fromLatin1(f), false);
        [[fallthrough]];
    case Nav::Edit:
        if (!editing(c))
            return; // refused
        ObjListNav->setEnabled(false);
        ZoneNav->setEnabled(false);
        setEditSet(CntrNav);
        CentralGroup->setEnabled(true);
        AccntEdit->setFocus();
        // The visible editors depend on the type, so they are set again for the row that is now
        // open.
        CntrTypeEditCloseUp();
        return;
    case Nav::Post:
        if (editing(c))
            return; // a refused post keeps the panel in edit
        // A change of a panel counts as a change of its object, whose change time is therefore
        // renewed.
        stampObjectChangeTime();
        break;
    case Nav::Cancel:
        // After a cancel the row has its former type back, and the editors shown for a type chosen
        // meanwhile have to follow.
        CntrTypeEditCloseUp();
        m_->NewCntrRecord = false;
        break;
    default:
        ShowEventPrior(m_->EventPriorText());
        break;
    }
    ObjListNav->setEnabled(true);
    ZoneNav->setEnabled(true);
    setBrowseSet(CntrNav);
    CentralGroup->setEnabled(false);
}

void TObjectEditorPage::stampObjectChangeTime()
{
    // The object row is posted with the time of the change (every check of the object applies).
    try {
        db::Table &o = m_->ObjListTbl;
        // This edit goes through the hook set in buildLists, so for object 0 the access check
        // applies here too.
        o.edit();
        o.setValue(QStringLiteral("ChangeTime"), sys::Clock::now());
        o.post();
    } catch (...) {
        // The object row is released first, so that reportError finds it out of edit and does not
        // leave the page locked. The panel or zone posted before stays posted.
        db::cancelRow(m_->ObjListTbl);
        reportError(ExceptionMessage(std::current_exception()));
    }
}

void TObjectEditorPage::ZoneNavClick(Nav::Button b)
{
    db::Table &z = m_->EventListTbl;
    switch (b) {
    case Nav::Insert:
        z.setValue(QStringLiteral("ObjRef"), m_->ObjListTbl.integer(QStringLiteral("ID")));
        // A new zone starts from the priority of its object times 100: an object of priority 3
        // gives 300.
        z.setValue(QStringLiteral("Prior"), 100 * m_->ObjListTbl.integer(QStringLiteral("Prior")));
        z.setValue(QStringLiteral("Mode"), 1);
        z.setValue(QStringLiteral("Visibled"), false);
        z.setValue(QStringLiteral("Enabled"), true);
        [[fallthrough]];
    case Nav::Edit:
        if (!editing(z))
            return;
        // An existing zone that is opened for editing is tied to the object now shown; for a new
        // one this was done above.
        if (b == Nav::Edit)
            z.setValue(QStringLiteral("ObjRef"), m_->ObjListTbl.integer(QStringLiteral("ID")));
        ObjListNav->setEnabled(false);
        CntrNav->setEnabled(false);
        setEditSet(ZoneNav);
        ZoneGroup->setEnabled(true);
        ZoneCodeEdit->setFocus();
        return;
    case Nav::Post:
        // Still in edit means the post was refused: the editors stay open and the object gets no
        // new change time.
        if (editing(z))
            return;
        stampObjectChangeTime();
        break;
    case Nav::Cancel:
        break;
    default:
        ShowEventPrior(m_->EventPriorText());
        break;
    }
    ObjListNav->setEnabled(true);
    CntrNav->setEnabled(true);
    setBrowseSet(ZoneNav);
    ZoneGroup->setEnabled(false);
}

// ---------------------------------------------------------------------------------------------
// Editor rules.

void TObjectEditorPage::CntrTypeEditCloseUp()
{
    // The type is read from the table row, not from the combo, so the method serves the
    // constructor, opening a row and cancelling as well as a choice in the list. Both IP edits
    // share one flag. Type 34, for instance, hides all seven widgets and type 22 shows them.
    const PanelEditors e = PanelEditorsFor(m_->CntrListTbl.integer(QStringLiteral("TypeRef")));
    MobEdit->setVisible(e.mobEdit);
    MobEdit1->setVisible(e.mobEdit1);
    CntrEdit->setVisible(e.address);
    CntrEditS->setVisible(e.address);
    LblGSM->setVisible(e.gsmWait);
    WT_GSM->setVisible(e.gsmWait);
    CheckGSM->setVisible(e.checkGsm);
}

void TObjectEditorPage::CntrTypeEditEnter()
{
    // Sends the operator back to the account while it is empty, so that a panel gets its number
    // before its type.
    if (AccntEdit->text().isEmpty()) {
        ShowBox(QStringLiteral("Ошибка ввода"), QStringLiteral("Не определен номер ППК !"), BoxOk,
                BoxIcon::Stop);
        AccntEdit->setFocus();
    }
}

void TObjectEditorPage::AccntEditEnter()
{
    // Accounts and zone codes are typed with the English layout; without a form or a layout
    // service the current layout stays.
    if (form_ && form_->KeyboardLayouts)
        form_->KeyboardLayouts->activate(form_->EnglishLayout);
}

void TObjectEditorPage::NameEditEnter()
{
    if (!form_ || !form_->KeyboardLayouts || !form_->PassTbl.isOpen())
        return;
    // A missing setting counts as 1. The value 1 selects the Russian layout, 0 the Ukrainian one,
    // and other values leave the layout alone.
    const int lang = settings::integer(form_->PassTbl, QStringLiteral("Lang"), 1);
    if (lang == 1)
        form_->KeyboardLayouts->activate(form_->RussianLayout);
    else if (lang == 0)
        form_->KeyboardLayouts->activate(form_->UkrainianLayout);
}

void TObjectEditorPage::ZoneVisualClick()
{
    // The state of this box decides both whether AddGGG is shown and how it is worded. The method
    // reads the box and not the row, so it is called again whenever the current panel changes.
    const bool sum = ZoneVisual->isChecked();
    AddGGG->setVisible(sum);
    AddGGG->setText(sum ? QStringLiteral("A = A + GG") : QStringLiteral("A = A и GG"));
    AddGGG->setToolTip(sum ? QStringLiteral("Идентификатор суммируется с номером группы")
                           : QStringLiteral("Идентификатор конкатенируется с номером группы"));
}

void TObjectEditorPage::CheckTIClick()
{
    MaxTIEdit->setVisible(CheckTI->isChecked());
    MaxTILabel->setVisible(CheckTI->isChecked());
}

void TObjectEditorPage::P99_10Click()
{
    // Unchecking one box checks the other, so the pair cannot end up without a unit.
    P99_05->setChecked(!P99_10->isChecked());
    m_->P99Ten = P99_10->isChecked();
}

void TObjectEditorPage::P99_05Click()
{
    P99_10->setChecked(!P99_05->isChecked());
    m_->P99Ten = P99_10->isChecked();
}

void TObjectEditorPage::TypeEventEditCloseUp()
{
    db::Table &z = m_->EventListTbl;
    // Taken from the combo because this is the choice just made; EventListScrolled reads the
    // stored field instead.
    const QVariant type = TypeEventEdit->currentKey();
    if (editing(z)) {
        // The qualifier is a copy of the one in EventType, so it has to be renewed with each
        // choice of a type. The key is passed as a parameter and not pasted into the query text.
        const QVariant q = m_->EditDB->scalar(
            QStringLiteral("select \"Qualifier\" from \"EventType\" where \"TypeEventID\"=:PType"),
            {{QStringLiteral("PType"), type}});
        z.setValue(QStringLiteral("Qualifier"), q);
    }
    const int t = type.toInt();
    EventVisible->setVisible(t == 512 || t == 1024 || t == 2048 || t == 4096);
}

void TObjectEditorPage::ObjTypeBoxCloseUp()
{
    db::Table &o = m_->ObjListTbl;
    if (!editing(o))
        return;
    const QVariant p =
        m_->EditDB->scalar(QStringLiteral("select \"Priority\" from \"ObjType\" where \"ObjType\"=:PType"),
                           {{QStringLiteral("PType"), ObjTypeBox->currentKey()}});
    // Choosing a type replaces whatever priority the object had; the operator can change it
    // afterwards in ObjPrior.
    o.setValue(QStringLiteral("Prior"), p);
}

void TObjectEditorPage::AlwaysArmedCheckClick()
{
    // An object guarded around the clock has no opening and closing times to keep, so its schedule
    // tab is hidden. The index is looked up, which keeps this independent of the tab order.
    ObjControl->setTabVisible(ObjControl->indexOf(ScheduleSheet), !AlwaysArmedCheck->isChecked());
}

void TObjectEditorPage::MonAutoClick()
{
    db::Table &o = m_->ObjListTbl;
    // Switching observation off asks for no access. The row is put in edit if necessary, and Mode
    // goes back to 1.
    if (!MonAuto->isChecked()) {
        if (!editing(o))
            o.edit();
        o.setValue(QStringLiteral("Mode"), 1);
        return;
    }
    // Observation needs both the opening and the closing control. If one is missing, the field is
    // reset where the row is in edit, and the box itself in either case, so that the screen does
    // not show a mark that was refused.
    if (!LateOpenBox->isChecked() || !LateCloseBox->isChecked()) {
        if (editing(o))
            o.setValue(QStringLiteral("MonAuto"), false);
        MonAuto->setChecked(false);
        ShowBox(QStringLiteral("Ошибка"),
                QStringLiteral("Установите признаки контроля соблюдения режима охраны!"), BoxOk,
                BoxIcon::Stop);
        return;
    }
    // Automatic observation is switched on by an operator of level 3, asked for this action itself.
    if (!RequestAccess(Access::AutoObservation)) {
        if (editing(o))
            o.setValue(QStringLiteral("MonAuto"), false);
        MonAuto->setChecked(false);
    }
}

void TObjectEditorPage::LateCloseBoxClick()
{
    db::Table &o = m_->ObjListTbl;
    // Serves both control boxes and keeps the rule of MonAutoClick from the other side: once
    // either control is off, observation cannot stay on.
    if ((!LateCloseBox->isChecked() || !LateOpenBox->isChecked()) && editing(o))
        o.setValue(QStringLiteral("MonAuto"), false);
}

void TObjectEditorPage::CheckCOClick()
{
    TimeCO->setEnabled(CheckCO->isChecked());
}

void TObjectEditorPage::DBCheckBox8Click()
{
    ScheduleControl->setTabVisible(2, DBCheckBox8->isChecked());
}

// ---------------------------------------------------------------------------------------------
// Description pages.

void TObjectEditorPage::ensureDetailRow(db::Table &detail)
{
    // An empty detail table gets a row tied to the object and posted at once. Only then is it
    // opened for editing, so a later cancel drops the typed values and not the row.
    if (detail.isEmpty()) {
        detail.append();
        detail.setValue(QStringLiteral("ObjRef"), m_->ObjListTbl.integer(QStringLiteral("ID")));
        detail.post();
    }
    detail.edit();
}

bool TObjectEditorPage::postObjectRow()
{
    db::Table &o = m_->ObjListTbl;
    // An object that is not in edit has nothing to save, which counts as success.
    if (!editing(o))
        return true;
    try {
        o.post();
        // The object is opened again right after the post, because the operator is still working
        // on it and the tabs are enabled only during an edit.
        o.edit();
        return true;
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
        return false;
    }
}

void TObjectEditorPage::ObjControlChange(int)
{
    monAutoBound_ = false;
    // The persons sheets are told about the change of tab before the object row is posted.
    if (PersonsSheets)
        PersonsSheets->ObjControlLeft();
    const bool posted = postObjectRow();
    // The post moved the lists (their scroll handlers enable the navigators); the object is in edit.
    followStates();
    // With the object row refused no detail row is opened, so details are not started for an
    // object that could not be saved.
    if (!posted)
        return;
    QWidget *page = ObjControl->currentWidget();
    try {
        if (page == TearySheet) {
            ensureDetailRow(m_->TearyTbl);
        } else if (page == NotifySheet) {
            for (db::Table *t : {&m_->NotifiATbl, &m_->NotifiFTbl, &m_->NotifiTTbl})
                ensureDetailRow(*t);
            if (PersonsSheets)
                PersonsSheets->NotifySheetShown();
        } else if (page == UserSheet) {
            if (PersonsSheets)
                PersonsSheets->UserSheetShown();
        } else if (page == ScheduleSheet) {
            // Set after the post above, since ObjectPosted clears this flag.
            monAutoBound_ = true;
            ScheduleControl->setCurrentWidget(ArmedSheet);
            // The schedule row is opened only together with the object, so that times cannot be
            // edited while the object is merely browsed.
            if (editing(m_->ObjListTbl))
                ensureDetailRow(m_->ShedTbl);
        } else if (page == TrSheet) {
            m_->TrnTbl.first();
        }
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
    }
}

void TObjectEditorPage::PrintButtonClick()
{
    const int id = m_->ObjListTbl.integer(QStringLiteral("ID"));
    try {
        PreviewObjectCard(m_->EditDB, id, this);
    } catch (...) {
        // The card's failures do not stop the editor.
    }
    // The button is on a tab that is enabled only during an edit, so the object is in edit here.
    // Pressing Cancel ends that edit, and values not yet posted are given up.
    ObjListNav->click(Nav::Cancel);
}

// ---------------------------------------------------------------------------------------------
// Deletions.

void TObjectEditorPage::BtnDelObjClick()
{
    db::Table &o = m_->ObjListTbl;
    if (o.isEmpty() || editing(o))
        return;
    // Read before the deletion, because afterwards the table stands on another row or on none, and
    // the number is still needed below.
    const int id = o.integer(QStringLiteral("ID"));
    if (id == 0 && !levelFourLogin(Access::DeleteObjectZero))
        return;
    // No is the preset answer, so an absent-minded Enter does not delete.
    if (ShowBox(QStringLiteral("Предупреждение"), QStringLiteral("Удалить объект ?"), BoxYes | BoxNo,
                BoxIcon::Warning, BoxNo) != BoxYes)
        return;
    try {
        m_->DeleteObjectCascade();
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
        return;
    }
    // Reached only after a deletion without an exception. Removing object 0 makes no entry at this
    // point.
    if (id != 0)
        WriteUserLogin(QStringLiteral("Удаление описания объекта"), 3);
}

void TObjectEditorPage::BtnDelCntrClick()
{
    db::Table &c = m_->CntrListTbl;
    if (c.isEmpty() || editing(c))
        return;
    // Panels of object 0 need the login before the question is even asked.
    if (c.integer(QStringLiteral("ObjRef")) == 0 &&
        !levelFourLogin(Access::DeletePanelZero))
        return;
    if (ShowBox(QStringLiteral("Предупреждение"), QStringLiteral("Удалить устройство?"), BoxYes | BoxNo,
                BoxIcon::Warning, BoxNo) != BoxYes)
        return;
    try {
        // Failures are reported and end the method, so the entry below stands for a deletion that
        // went through.
        m_->DeleteCentralZones();
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
        return;
    }
    WriteUserLogin(QStringLiteral("Удаление описания оборудования"), 3);
}

void TObjectEditorPage::BtnDeleteZoneClick()
{
    db::Table &z = m_->EventListTbl;
    if (z.isEmpty() || editing(z))
        return;
    // The same order as for objects and panels: edit state, access for object 0, question,
    // deletion, entry.
    if (z.integer(QStringLiteral("ObjRef")) == 0 && !levelFourLogin(Access::DeleteZoneZero))
        return;
    if (ShowBox(QStringLiteral("Предупреждение"), QStringLiteral("Удалить описание шлейфа ?"), BoxYes | BoxNo,
                BoxIcon::Warning, BoxNo) != BoxYes)
        return;
    try {
        m_->DeleteZone();
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
        return;
    }
    WriteUserLogin(QStringLiteral("Удаление описания ШС"), 3);
}

void TObjectEditorPage::OrphanZonesClick()
{
    // Switched only while no row is in edit; otherwise the box keeps showing what the list shows.
    try {
        m_->ShowOrphanZones(OrphanZones->isChecked());
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
    }
    // The box is set from what the module really shows, which undoes the click if the switch
    // failed or was not made.
    OrphanZones->setChecked(m_->OrphanZonesShown());
    // The set of buttons depends on the list shown, since zones without a panel offer no insert.
    // It is left alone while a zone is in edit.
    if (m_->EventListTbl.state() == db::State::Browse)
        setBrowseSet(ZoneNav);
    ShowEventPrior(m_->EventPriorText());
}

// ---------------------------------------------------------------------------------------------
// The page in the main window.

bool TObjectEditorPage::eventFilter(QObject *watched, QEvent *event)
{
    // The account is demanded only while a panel is in edit, so tabbing through the page when
    // browsing opens no box. The event still goes on to the combo through the base class.
    if (watched == CntrTypeEdit && event->type() == QEvent::FocusIn && editing(m_->CntrListTbl))
        CntrTypeEditEnter();
    return QWidget::eventFilter(watched, event);
}

void AttachObjectEditor(TVeskForm *form, TEditDataModule *module)
{
    // A second call changes nothing, and without a form or a module no page is made.
    if (!form || !module || ObjectEditorPage)
        return;
    ObjectEditorPage = new TObjectEditorPage(module);
    // Set after construction, which is why the methods using form_ test it for null first.
    ObjectEditorPage->form_ = form;
    // The register fills the page "Описание объектов"; its level gate is the main window's.
    form->ObjSheetBody->layout()->addWidget(ObjectEditorPage);
    // The object lists: the dBASE list and the text lists.
    AttachObjectLists(ObjectEditorPage, module);
    // The list is refreshed each time the page is entered. The callback looks the page up through
    // the global pointer, so it does nothing once the page has been destroyed.
    form->ObjectPageEntered = [] {
        if (ObjectEditorPage)
            ObjectEditorPage->ObjModel->refresh();
    };
}

} // namespace halvorne
