/*
 * Builds the person, contract and notification pages of the object editor and the dialog that
 * copies persons from another object. The widgets are bound to fields of the tables in
 * TEditDataModule, so data passes through the current rows and their edit states, which all the
 * pages share. Navigator clicks open the person editor, and table observers close it again and
 * show or hide the notification flags. The copy dialog starts from a person row in insert, cancels
 * that row and then brings in the persons of the chosen object. The host sheets of the page must
 * exist before TPersonsSheets is constructed.
 */
#include "server/console/PersonsSheets.h"
#include "server/console/ConsoleWidgets.h"

#include "platform/db/Query.h"
#include "platform/ui/TableModel.h"
#include "server/console/ObjectEditor.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/Persons.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace halvorne
{

// Set by AttachPersonsSheets and cleared by the destructor of the object it points to, so it is
// null when no page has its sheets attached.
TPersonsSheets *PersonsSheets = nullptr;

namespace
{

using Nav = ui::DbNavigator;

const QString kAskDelete = QStringLiteral("Вы действительно хотите удалить запись ?");

// Insert counts as editing too: a new row that has not been posted holds input just as a changed
// one does.
bool editing(const db::Table &t)
{
    return t.state() == db::State::Edit || t.state() == db::State::Insert;
}

// A maxLength of 0 leaves the editor's own limit in place; a positive value replaces it, as the 13
// for the signature date does.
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

// The browse and edit buttons of the person and phone navigators (deletions have their own buttons).
const QList<Nav::Button> kNavButtons{Nav::First,  Nav::Prior, Nav::Next, Nav::Last,
                                     Nav::Insert, Nav::Edit,  Nav::Post, Nav::Cancel};

} // namespace

// ---------------------------------------------------------------------------------------------
// DbRadioGroup.

DbRadioGroup::DbRadioGroup(const QString &caption, const QStringList &items, const QVariantList &values,
                           QWidget *parent)
    : RadioGroup(caption, items, parent), values_(values)
{
    // Connected in the constructor, so it runs before slots connected later to the same signal.
    // RepresGroupClick relies on this: it reads the field after the click has been written.
    connect(this, &RadioGroup::clicked, this, &DbRadioGroup::onClicked);
}

void DbRadioGroup::bind(db::Table *table, const QString &field)
{
    link_.bind(table, field, [this] { showValue(); });
}

// Finds the item whose value has the same text as the field, so a number matches whatever numeric
// type the field delivers. With the values 1, 2, 3 a stored 2 marks item 1. A null or unlisted
// value gives -1, which leaves no item marked.
void DbRadioGroup::showValue()
{
    const QVariant v = link_.value();
    int index = -1;
    if (!v.isNull())
        for (int i = 0; i < values_.size(); ++i)
            if (values_.at(i).toString() == v.toString())
                index = i;
    setItemIndex(index);
}

// Writes the value at the clicked position, not the position itself: item 2 of the values 1, 2, 3
// stores 3. When the row cannot be edited, the index is out of range or the write fails, the mark
// goes back to the stored value.
void DbRadioGroup::onClicked(int index)
{
    if (!link_.editable() || index < 0 || index >= values_.size()) {
        showValue(); // browse: the stored value stays
        return;
    }
    try {
        link_.write(values_.at(index));
    } catch (const db::DbError &) {
        showValue();
    }
}

// ---------------------------------------------------------------------------------------------
// The pages.

TPersonsSheets::TPersonsSheets(TObjectEditorPage *page, TEditDataModule *module)
    : QObject(page), page_(page), m_(module)
{
    setObjectName(QStringLiteral("PersonsSheets"));
    // The pages come before the observers, because the callbacks below touch FIO, CopyCustom and
    // SMSPanel as soon as a table reports a change.
    buildPersons();
    buildContract();
    buildNotify();
    // A person row that leaves edit (posted, cancelled, deleted) closes its editor and the copy.
    customerObserver_ = m_->CustomerTbl.addObserver([this](db::Table &t, db::Table::Change change) {
        if (change == db::Table::Change::State && !editing(t)) {
            FIO->setEnabled(false);
            CopyCustom->setEnabled(false);
        }
    });
    // The notification flags belong to mobile phones only.
    phoneObserver_ =
        m_->UserPhoneTbl.addObserver([this](db::Table &, db::Table::Change) { followPhoneType(); });
    // The observers have not reported anything yet, so the starting state is set by hand: the
    // editor is closed, copying is off and the flags match the current phone.
    FIO->setEnabled(false);
    CopyCustom->setEnabled(false);
    followPhoneType();
}

// The tables belong to the module and can go on reporting after this object is gone, so the
// observers, which hold this, are removed first. The models are let go of their tables for the
// same reason. The global pointer is cleared only if it still points here, so sheets attached
// later keep theirs.
TPersonsSheets::~TPersonsSheets()
{
    m_->CustomerTbl.removeObserver(customerObserver_);
    m_->UserPhoneTbl.removeObserver(phoneObserver_);
    for (ui::TableModel *model : {CustomModel, PhoneModel})
        model->setTable(nullptr);
    if (PersonsSheets == this)
        PersonsSheets = nullptr;
}

void TPersonsSheets::buildPersons()
{
    db::Table *c = &m_->CustomerTbl;
    auto *outer = new QVBoxLayout(page_->UserSheet);
    outer->setContentsMargins(0, 0, 0, 0);
    HostPageControl = named(new QTabWidget, "HostPageControl");
    outer->addWidget(HostPageControl);
    auto *host = named(new QWidget, "HostSheet");
    HostPageControl->addTab(host, QStringLiteral("Ответственные лица"));
    auto *hostLayout = new QVBoxLayout(host);
    // Two views share this place: the person list with its editor, and the phones of the current
    // person. RepresPhoneBtnClick and RepresNoBtnClick switch between them.
    PersonPanels = named(new QStackedWidget, "PersonPanels");
    hostLayout->addWidget(PersonPanels);

    // The person list with its editor.
    Client = named(new QWidget, "Client");
    PersonPanels->addWidget(Client);
    auto *clientLayout = new QHBoxLayout(Client);
    CustomModel = new ui::TableModel(c, this);
    CustomModel->addColumn(QStringLiteral("Name3"), QStringLiteral("Фамилия"));
    CustomModel->addColumn(QStringLiteral("Name1"), QStringLiteral("Имя"));
    CustomModel->addColumn(QStringLiteral("Name2"), QStringLiteral("Отчество"));
    CustomModel->addColumn(QStringLiteral("Post"), QStringLiteral("Должность"));
    CustomGrid = rowGrid("CustomGrid", CustomModel, false);
    auto *listColumn = new QVBoxLayout;
    listColumn->addWidget(CustomGrid, 1);
    auto *navRow = new QHBoxLayout;
    CustomNav = named(new Nav, "CustomNav");
    CustomNav->setTable(c);
    // kNavButtons leaves out deletion, which goes through DelRepresentBtn so that it can ask first
    // and remove the phones along with the person.
    CustomNav->setVisibleButtons(kNavButtons);
    CustomNav->setErrorHandler([this](const QString &text) { errorBox(text); });
    DelRepresentBtn = named(new QPushButton(QStringLiteral("Удалить")), "DelRepresentBtn");
    navRow->addWidget(CustomNav);
    navRow->addWidget(DelRepresentBtn);
    navRow->addStretch();
    listColumn->addLayout(navRow);
    clientLayout->addLayout(listColumn, 1);

    // FIO holds all the person editors, so enabling or disabling this one widget opens or closes
    // them together with the phone and copy buttons inside it.
    FIO = named(new QWidget, "FIO");
    auto *g = new QGridLayout(FIO);
    RepresName1 = dbEdit("RepresName1", c, "Name1");
    RepresName2 = dbEdit("RepresName2", c, "Name2");
    RepresName3 = dbEdit("RepresName3", c, "Name3");
    DBEdit5 = dbEdit("DBEdit5", c, "Post");
    RepresAdres = dbEdit("RepresAdres", c, "Adres");
    DBEdit7 = dbEdit("DBEdit7", c, "Right");
    RepresPhoneBtn = named(new QPushButton(QStringLiteral("Телефоны")), "RepresPhoneBtn");
    CopyCustom = named(new QPushButton(QStringLiteral("Копировать")), "CopyCustom");
    int r = 0;
    // The row number grows once per pair, after the editor is placed, so a label and its editor
    // share a row. The six pairs fill rows 0 to 5 and the buttons follow in row 6 across both
    // columns.
    for (auto [label, edit] :
         {std::pair{"Фамилия", RepresName3}, std::pair{"Имя", RepresName1},
          std::pair{"Отчество", RepresName2}, std::pair{"Должность", DBEdit5},
          std::pair{"Домашний адрес", RepresAdres}, std::pair{"Разрешенные действия", DBEdit7}}) {
        g->addWidget(new QLabel(QString::fromUtf8(label)), r, 0);
        g->addWidget(edit, r++, 1);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(RepresPhoneBtn);
    buttons->addWidget(CopyCustom);
    buttons->addStretch();
    g->addLayout(buttons, r, 0, 1, 2);
    clientLayout->addWidget(FIO, 1);

    auto *phones = named(new QWidget, "RepresPhone");
    RepresPhone = phones;
    PersonPanels->addWidget(RepresPhone);
    buildPhones(RepresPhone);
    // The stack is put on the person list explicitly, so the phones come up only on request.
    PersonPanels->setCurrentWidget(Client);

    connect(CustomNav, &Nav::clicked, this, &TPersonsSheets::CustomNavClick);
    connect(DelRepresentBtn, &QPushButton::clicked, this, &TPersonsSheets::DelRepresentBtnClick);
    connect(RepresPhoneBtn, &QPushButton::clicked, this, &TPersonsSheets::RepresPhoneBtnClick);
    connect(CopyCustom, &QPushButton::clicked, this, &TPersonsSheets::CopyCustomClick);
    connect(HostPageControl, &QTabWidget::currentChanged, this, &TPersonsSheets::HostPageControlChange);
    for (ui::DbEdit *e : {RepresName1, RepresName2, RepresName3, RepresAdres, DBEdit5, DBEdit7})
        connect(e, &ui::DbEdit::entered, this, &TPersonsSheets::RepresName1Enter);
}

void TPersonsSheets::buildPhones(QWidget *host)
{
    db::Table *p = &m_->UserPhoneTbl;
    auto *layout = new QHBoxLayout(host);
    PhoneModel = new ui::TableModel(p, this);
    PhoneModel->addColumn(QStringLiteral("Phone"), QStringLiteral("Телефон"));
    // The phone row stores just the number of its type. This column shows the TypeName of the
    // PhoneType row whose TypeID equals it.
    PhoneModel->addLookupColumn(QStringLiteral("TypeName"), QStringLiteral("Тип"), QStringLiteral("Type"),
                                m_->EditDB, QStringLiteral("PhoneType"), QStringLiteral("TypeID"),
                                QStringLiteral("TypeName"));
    PhoneModel->addColumn(QStringLiteral("e_mail"), QStringLiteral("E-Mail"));
    PhoneGrid = rowGrid("PhoneGrid", PhoneModel, false);
    auto *listColumn = new QVBoxLayout;
    listColumn->addWidget(PhoneGrid, 1);
    auto *navRow = new QHBoxLayout;
    RepresNav = named(new Nav, "RepresNav");
    RepresNav->setTable(p);
    RepresNav->setVisibleButtons(kNavButtons);
    RepresNav->setErrorHandler([this](const QString &text) { errorBox(text); });
    RepresPhoneDelBtn = named(new QPushButton(QStringLiteral("Удалить")), "RepresPhoneDelBtn");
    RepresNoBtn = named(new QPushButton(QStringLiteral("&Выход")), "RepresNoBtn");
    navRow->addWidget(RepresNav);
    navRow->addWidget(RepresPhoneDelBtn);
    navRow->addWidget(RepresNoBtn);
    navRow->addStretch();
    listColumn->addLayout(navRow);
    layout->addLayout(listColumn, 1);

    auto *editors = new QVBoxLayout;
    auto *g = new QGridLayout;
    RepresPhoneEdit = dbEdit("RepresPhoneEdit", p, "Phone");
    DBEdit35 = dbEdit("DBEdit35", p, "e_mail");
    // The one editor in this view that belongs to the person row; the others are bound to the
    // phone row. The phone navigator beside it works on the phone table.
    DBEdit20 = dbEdit("DBEdit20", &m_->CustomerTbl, "CodeU");
    // The captions and the values go together by position, so they must be kept in the same order.
    // The third pair stores 3, the type that followPhoneType tests for.
    RepresGroup = named(
        new DbRadioGroup(QStringLiteral(" Тип "),
                         {QStringLiteral("Рабочий"), QStringLiteral("Домашний"), QStringLiteral("Мобильный")},
                         {1, 2, 3}),
        "RepresGroup");
    RepresGroup->bind(p, QStringLiteral("Type"));
    g->addWidget(new QLabel(QStringLiteral("Телефон")), 0, 0);
    g->addWidget(RepresPhoneEdit, 0, 1);
    g->addWidget(new QLabel(QStringLiteral("E-Mail")), 1, 0);
    g->addWidget(DBEdit35, 1, 1);
    g->addWidget(new QLabel(QStringLiteral("Код постановки")), 2, 0);
    g->addWidget(DBEdit20, 2, 1);
    editors->addLayout(g);
    editors->addWidget(RepresGroup);

    SMSPanel = named(new QGroupBox(QStringLiteral(" Оповещать ")), "SMSPanel");
    auto *flags = new QGridLayout(SMSPanel);
    SendClose = dbCheck("SendClose", QStringLiteral("Постанов"), p, "SendClose");
    SendAlarm = dbCheck("SendAlarm", QStringLiteral("Тревога"), p, "SendAlarm");
    SendFire = dbCheck("SendFire", QStringLiteral("Пожар"), p, "SendFire");
    SendTrouble = dbCheck("SendTrouble", QStringLiteral("Неисправ."), p, "SendTrouble");
    SendOpen = dbCheck("SendOpen", QStringLiteral("Снятие"), p, "SendOpen");
    SendMSG = dbCheck("SendMSG", QStringLiteral("E-Mail"), p, "SendMSG");
    SendSMS = dbCheck("SendSMS", QStringLiteral("SMS"), p, "SendSMS");
    SendTAC = dbCheck("SendTAC", QStringLiteral("Нсп. ОИП"), p, "SendTAC");
    SendRAC = dbCheck("SendRAC", QStringLiteral("Восст.ОИП"), p, "SendRAC");
    SendTDC = dbCheck("SendTDC", QStringLiteral("Нсп. РИП"), p, "SendTDC");
    SendRDC = dbCheck("SendRDC", QStringLiteral("Восст.РИП"), p, "SendRDC");
    CallVoice = dbCheck("CallVoice", QStringLiteral("Voice"), p, "CallVoice");
    // Hidden but still bound and still given a place in the grid below.
    CallVoice->setVisible(false);
    int i = 0;
    // Two boxes to a row: the third, SendFire, has i = 2 and goes to row 1, column 0. The twelve
    // boxes fill six rows.
    for (ui::DbCheckBox *b : {SendClose, SendAlarm, SendFire, SendTrouble, SendOpen, SendMSG, SendSMS,
                              SendTAC, SendRAC, SendTDC, SendRDC, CallVoice}) {
        flags->addWidget(b, i / 2, i % 2);
        ++i;
    }
    editors->addWidget(SMSPanel);
    editors->addStretch();
    layout->addLayout(editors, 1);

    connect(RepresNoBtn, &QPushButton::clicked, this, &TPersonsSheets::RepresNoBtnClick);
    connect(RepresPhoneDelBtn, &QPushButton::clicked, this, &TPersonsSheets::RepresPhoneDelBtnClick);
    // Connected after the group's own handler, which has then already stored the new type.
    connect(RepresGroup, &RadioGroup::clicked, this, &TPersonsSheets::RepresGroupClick);
}

void TPersonsSheets::buildContract()
{
    db::Table *t = &m_->TearyTbl;
    auto *g = new QGridLayout(page_->TearySheet);
    TearyObjRef = named(new ui::DbLabel, "TearyObjRef");
    TearyObjRef->bind(t, QStringLiteral("ObjRef"));
    TearyNumber = dbEdit("TearyNumber", t, "Number");
    TearyDataSignature = dbEdit("TearyDataSignature", t, "DataSignature", 13);
    TearyClient = dbEdit("TearyClient", t, "Client");
    TearyLegalAddress = dbEdit("TearyLegalAddress", t, "LegalAddress");
    TearyMail = dbEdit("TearyMail", t, "Mail");
    TearyDateInclude = dbEdit("TearyDateInclude", t, "DateInclude");
    TearyDateTermination = dbEdit("TearyDateTermination", t, "DateTermination");
    TearyArmedAllways = dbCheck("TearyArmedAllways", QStringLiteral("Круглосуточно"), t, "ArmedAllways");
    TearyFixFee = dbCheck("TearyFixFee", QStringLiteral("Фиксированная"), t, "FixFee");
    TearyDirector = dbEdit("TearyDirector", t, "Director");
    TearyMFO = dbEdit("TearyMFO", t, "MFO");
    TearyOKPO = dbEdit("TearyOKPO", t, "OKPO");
    TearyPost = dbEdit("TearyPost", t, "Post");
    TearyRS = dbEdit("TearyRS", t, "RS");
    TearyBank = dbEdit("TearyBank", t, "Bank");
    TearyValidity = dbCheck("TearyValidity", QStringLiteral("Действует"), t, "Validity");

    // The last number picks the left (0) or right (1) half of the page. Within a half the entries
    // run downwards in the order listed, so moving a line here moves it on the page.
    const struct {
        const char *label;
        QWidget *w;
        int column;
    } cells[] = {
        {"Объект №", TearyObjRef, 0},
        {"Договор №", TearyNumber, 0},
        {"Дата подписания", TearyDataSignature, 0},
        {"Клиент", TearyClient, 0},
        {"Юридический адрес", TearyLegalAddress, 0},
        {"Почтовый адрес", TearyMail, 0},
        {"Дата включения", TearyDateInclude, 0},
        {"Дата окончания", TearyDateTermination, 0},
        {"Руководитель", TearyDirector, 1},
        {"Должность", TearyPost, 1},
        {"Банк", TearyBank, 1},
        {"МФО", TearyMFO, 1},
        {"ОКПО", TearyOKPO, 1},
        {"Р/с", TearyRS, 1},
    };
    // Each half counts its own rows. Its label goes to grid column 2 * column and its editor to
    // the next one, so the right half uses columns 2 and 3.
    int rows[2] = {0, 0};
    for (const auto &c : cells) {
        const int col = 2 * c.column;
        g->addWidget(new QLabel(QString::fromUtf8(c.label)), rows[c.column], col);
        g->addWidget(c.w, rows[c.column]++, col + 1);
    }
    auto *fee = new QHBoxLayout;
    fee->addWidget(TearyArmedAllways);
    fee->addWidget(TearyFixFee);
    fee->addWidget(TearyValidity);
    fee->addStretch();
    // The check boxes follow the six entries of the right half in row 6. The stretch then goes to
    // the first row below the longer half: the counts are 8 and 7, so row 8 takes the spare
    // height.
    g->addLayout(fee, rows[1]++, 2, 1, 2);
    g->setRowStretch(std::max(rows[0], rows[1]), 1);
    for (ui::DbEdit *e : {TearyClient, TearyLegalAddress, TearyBank})
        connect(e, &ui::DbEdit::entered, page_, &TObjectEditorPage::NameEditEnter);
}

void TPersonsSheets::buildNotify()
{
    db::Table *o = &m_->ObjListTbl;
    auto *v = new QGridLayout(page_->NotifySheet);
    AlarmGroup = named(new QGroupBox(QStringLiteral("  Тревога  ")), "AlarmGroup");
    FireGroup = named(new QGroupBox(QStringLiteral("  Пожар  ")), "FireGroup");
    ServiceGroup = named(new QGroupBox(QStringLiteral("  Заявка  ")), "ServiceGroup");
    RecMNBox = named(new ui::DbLookupCombo, "RecMNBox");
    RecMNBox->bind(o, QStringLiteral("RecMN"));
    // Name is both the key and the text shown, so RecMN holds the name of the group and not a
    // number.
    RecMNBox->setLookup(m_->EditDB, QStringLiteral("Groups"), QStringLiteral("Name"), QStringLiteral("Name"));
    ObjArealEdit = dbEdit("ObjArealEdit", o, "ObjAreal");
    // Unlike the other fields of this page, which belong to the object row, this flag is kept in
    // NotifiTTbl.
    ServiceBox = dbCheck("ServiceBox", QStringLiteral("Обслуживающая"), &m_->NotifiTTbl, "Service");
    CommentMemo = named(new ui::DbMemo, "CommentMemo");
    CommentMemo->bind(o, QStringLiteral("Comment"));

    auto *alarm = new QVBoxLayout(AlarmGroup);
    alarm->addWidget(new QLabel(QStringLiteral("Мобильная группа")));
    alarm->addWidget(RecMNBox);
    auto *fire = new QVBoxLayout(FireGroup);
    fire->addWidget(new QLabel(QStringLiteral("Код ГТУ (ТУ)\r\nМЧС Украины")));
    fire->addWidget(ObjArealEdit);
    auto *service = new QVBoxLayout(ServiceGroup);
    service->addWidget(ServiceBox);
    v->addWidget(AlarmGroup, 0, 0);
    v->addWidget(FireGroup, 0, 1);
    v->addWidget(ServiceGroup, 0, 2);
    v->addWidget(new QLabel(QStringLiteral("Особенности объекта")), 1, 0, 1, 3);
    v->addWidget(CommentMemo, 2, 0, 1, 3);
    v->setRowStretch(2, 1);
}

// ---------------------------------------------------------------------------------------------
// Persons.

void TPersonsSheets::errorBox(const QString &text)
{
    ShowBox(QStringLiteral("Ошибка"), text, BoxOk, BoxIcon::Stop);
}

// Runs after the navigator has acted on the table, so an insert or edit that succeeded already
// shows in the row's state. Buttons other than Insert and Edit just switch copying off; closing
// the editor is left to the observer on the person table.
void TPersonsSheets::CustomNavClick(Nav::Button b)
{
    db::Table &c = m_->CustomerTbl;
    if (b != Nav::Insert && b != Nav::Edit) {
        CopyCustom->setEnabled(false);
        return;
    }
    // Persons belong to a stored object other than the station's own equipment.
    const int objId = m_->ObjListTbl.integer(QStringLiteral("ID"));
    // Object 0 and an object still being inserted are both refused, because the person row would
    // need the number of a stored object in ObjRef.
    if (objId == 0 || m_->ObjListTbl.state() == db::State::Insert) {
        // The row goes first: no person row is held (nor left for a later post to store) while the
        // box is up.
        db::cancelRow(c);
        FIO->setEnabled(false);
        CopyCustom->setEnabled(false);
        errorBox(QStringLiteral("Выполните \"Сохранение\" для созданного объекта !"));
        return;
    }
    if (!editing(c))
        return; // refused
    // Has to come before the focus call at the end, since a disabled widget does not take the
    // focus.
    FIO->setEnabled(true);
    if (b == Nav::Insert) {
        // No editor on the page is bound to these two fields, so a new person gets its object and
        // its Host flag here. An existing person keeps what is stored.
        c.setValue(QStringLiteral("ObjRef"), objId);
        c.setValue(QStringLiteral("Host"), false);
        // Copying replaces a blank new person, so it is offered after an insert and not while an
        // existing person is edited.
        CopyCustom->setEnabled(true);
    } else {
        CopyCustom->setEnabled(false);
    }
    RepresName3->setFocus();
}

void TPersonsSheets::DelRepresentBtnClick()
{
    db::Table &c = m_->CustomerTbl;
    // A person being edited is posted or cancelled through its navigator first (no box while its
    // row is held).
    if (editing(c))
        return;
    // No is the default button, so pressing Enter by habit does not delete the person.
    if (ShowBox(QStringLiteral("Предупреждение"), kAskDelete, BoxYes | BoxNo, BoxIcon::Warning, BoxNo) !=
        BoxYes)
        return;
    if (c.isEmpty()) {
        ShowBox(QStringLiteral("Предупреждение"), QStringLiteral("Список пуст !"), BoxYes, BoxIcon::Warning);
    } else {
        try {
            // Deletes through the database by CustomerID and not through the open table, which is
            // why both tables are refreshed below.
            DeletePersonWithPhones(*m_->EditDB, c.integer(QStringLiteral("CustomerID")));
        } catch (...) {
            LogCurrentError(QStringLiteral("Ответственное лицо не удалено"));
            errorBox(CurrentErrorText());
        }
    }
    // Also runs after a failure, so the lists show what is really stored. A table that is closed
    // or has a row in edit is left as it is.
    for (db::Table *t : {&m_->CustomerTbl, &m_->UserPhoneTbl})
        if (t->isOpen() && t->state() == db::State::Browse)
            t->refresh();
}

void TPersonsSheets::RepresPhoneBtnClick()
{
    db::Table &c = m_->CustomerTbl;
    // Phones are tied to a stored person, so a person that has no number yet must be posted first.
    // An empty list is refused in the same way.
    if (c.state() == db::State::Insert || c.isEmpty() || c.integer(QStringLiteral("CustomerID")) == 0) {
        errorBox(QStringLiteral("Выполните \"Сохранение\" для новой записи !"));
        return;
    }
    // Reads the phones again for the person now current. A phone row in edit is skipped so that
    // its input is kept.
    if (m_->UserPhoneTbl.state() == db::State::Browse)
        m_->UserPhoneTbl.refresh();
    PersonPanels->setCurrentWidget(RepresPhone);
    followPhoneType();
}

void TPersonsSheets::RepresNoBtnClick()
{
    // A phone being typed is kept, as a move of its person would keep it.
    db::Table &p = m_->UserPhoneTbl;
    // The phone is posted before the view changes. If the post fails, the method returns early, so
    // the phone view stays up with the row still there to be corrected.
    if (editing(p)) {
        try {
            p.post();
        } catch (const db::DbError &e) {
            LogCurrentError(QStringLiteral("Телефон не сохранен"));
            errorBox(e.message());
            return;
        }
    }
    PersonPanels->setCurrentWidget(Client);
}

void TPersonsSheets::RepresPhoneDelBtnClick()
{
    db::Table &p = m_->UserPhoneTbl;
    // No question is asked while a phone row is held, and an empty list has nothing to delete.
    if (editing(p) || p.isEmpty())
        return;
    if (ShowBox(QStringLiteral("Предупреждение"), kAskDelete, BoxYes | BoxNo, BoxIcon::Warning, BoxNo) !=
        BoxYes)
        return;
    try {
        p.remove();
    } catch (...) {
        LogCurrentError(QStringLiteral("Телефон не удален"));
        errorBox(CurrentErrorText());
    }
}

void TPersonsSheets::RepresGroupClick()
{
    followPhoneType();
}

// The state is tested along with isEmpty so that the first phone being typed into an empty list
// counts as well. Choosing the third type stores 3 and shows the panel; 1, 2 or no phone hides it.
void TPersonsSheets::followPhoneType()
{
    const db::Table &p = m_->UserPhoneTbl;
    const bool mobile = p.isOpen() && (editing(p) || !p.isEmpty()) && p.integer(QStringLiteral("Type")) == 3;
    SMSPanel->setVisible(mobile);
}

void TPersonsSheets::RepresName1Enter()
{
    page_->NameEditEnter();
}

// Puts the list on its first person. UserSheetShown uses it too, so opening the sheet and changing
// the inner tab start from the same place.
void TPersonsSheets::HostPageControlChange()
{
    if (m_->CustomerTbl.isOpen())
        m_->CustomerTbl.first();
}

// Closes the person editor without touching the table: a row in edit is neither posted nor
// cancelled here.
void TPersonsSheets::ObjControlLeft()
{
    FIO->setEnabled(false);
}

// Brings the sheet back to its starting view, so a phone view left open for one visit does not
// greet the next.
void TPersonsSheets::UserSheetShown()
{
    PersonPanels->setCurrentWidget(Client);
    CopyCustom->setEnabled(false);
    HostPageControlChange();
}

// The group names are read again at each showing, so groups added or renamed meanwhile appear in
// the list.
void TPersonsSheets::NotifySheetShown()
{
    RecMNBox->reloadLookup();
}

void TPersonsSheets::CopyCustomClick()
{
    // One dialog at a time, and only while a new person is being inserted, because that blank row
    // is what the copy replaces.
    if (copyForm_ || m_->CustomerTbl.state() != db::State::Insert)
        return;
    copyForm_ = new TCopyCustomForm(m_, page_->window());
    connect(copyForm_, &TCopyCustomForm::closed, this, [this] {
        // The signal comes from inside the dialog's own finished handling, so deletion waits for
        // the event loop. Clearing the pointer lets the next click open a new dialog.
        if (copyForm_)
            copyForm_->deleteLater();
        copyForm_ = nullptr;
    });
    // The list is filled before the dialog is shown, since nothing in the dialog's constructor
    // loads it.
    copyForm_->FormActivate();
    copyForm_->open();
}

// ---------------------------------------------------------------------------------------------
// The copy dialog.

TCopyCustomForm::TCopyCustomForm(TEditDataModule *module, QWidget *parent) : QDialog(parent), m_(module)
{
    setObjectName(QStringLiteral("CopyCustomForm"));
    setWindowTitle(QStringLiteral("Выбор объекта для копирования ответственных лиц"));
    auto *v = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    ObjIdBox = named(new QComboBox, "ObjIdBox");
    ObjIdBox->setEditable(true);
    ObjIdBox->setInsertPolicy(QComboBox::NoInsert);
    ObjName = named(new QLabel, "ObjName");
    row->addWidget(new QLabel(QStringLiteral("Объект №")));
    row->addWidget(ObjIdBox);
    row->addWidget(ObjName, 1);
    v->addLayout(row);
    auto *buttons = new QHBoxLayout;
    Button1 = named(new QPushButton(QStringLiteral("OK")), "Button1");
    Button2 = named(new QPushButton(QStringLiteral("Отказ")), "Button2");
    Button1->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    v->addLayout(buttons);
    connect(ObjIdBox, &QComboBox::currentTextChanged, this, &TCopyCustomForm::ObjIdBoxDropDown);
    connect(Button1, &QPushButton::clicked, this, &TCopyCustomForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    // finished is emitted for OK, refusal and closing alike, so the owner gets closed in each case
    // and can release the dialog.
    connect(this, &QDialog::finished, this, [this] { emit closed(); });
}

// Loads the numbers and names once per opening; ObjIdBoxDropDown then searches this copy and not
// the database. A failed read is logged, and the dialog still opens with the rows read so far.
void TCopyCustomForm::FormActivate()
{
    ObjName->clear();
    objects_.clear();
    try {
        db::Query q(m_->EditDB, QStringLiteral("select \"ID\", \"Name\" from \"ObjList\" order by \"ID\""));
        q.open();
        for (q.first(); !q.eof(); q.next())
            objects_.append({q.integer(QStringLiteral("Id")), q.text(QStringLiteral("Name"))});
    } catch (...) {
        LogCurrentError(QStringLiteral("Список объектов не прочитан"));
    }
    // Adding the first item to an empty box makes it current and would report a text change, which
    // would choose the first object without the user. The signals stay blocked until the method
    // ends, so the reset below is silent too.
    const QSignalBlocker block(ObjIdBox);
    ObjIdBox->clear();
    for (const auto &o : objects_)
        ObjIdBox->addItem(QString::number(o.first));
    ObjIdBox->setCurrentIndex(-1);
    ObjIdBox->setEditText(QString());
}

// Runs at each change of the text, so typing is matched step by step: on the way to 125 the
// numbers 1 and 12 are looked up as well, and each one that exists becomes the choice for that
// moment.
void TCopyCustomForm::ObjIdBoxDropDown()
{
    bool ok = false;
    const int id = ObjIdBox->currentText().trimmed().toInt(&ok);
    if (!ok)
        return; // not a number: nothing chosen
    for (const auto &o : objects_) {
        if (o.first == id) {
            CopySourceObjId = id;
            ObjName->setText(o.second);
            return;
        }
    }
}

void TCopyCustomForm::Button1Click()
{
    db::Table &c = m_->CustomerTbl;
    // Source and target are read before the new row is cancelled and the tables are refreshed. The
    // target is the object current in the object list.
    const int source = CopySourceObjId;
    const int target = m_->ObjListTbl.integer(QStringLiteral("ID"));
    // The blank new person goes whatever the copy brings.
    if (c.state() == db::State::Insert)
        db::cancelRow(c);
    int added = 0;
    try {
        // An object without persons gets its own message, and added stays 0, so the current person
        // is not moved below.
        if (PersonCount(*m_->EditDB, source) == 0)
            ShowBox(QStringLiteral("Копирование списка ответственных лиц"),
                    QStringLiteral("Объект не содержит списка ответственных лиц."), BoxOk, BoxIcon::Warning);
        else
            added = CopyPersons(m_->EditDB, source, target);
    } catch (...) {
        LogCurrentError(QStringLiteral("Ответственные лица не скопированы"));
        ShowBox(QStringLiteral("Ошибка"), CurrentErrorText(), BoxOk, BoxIcon::Stop);
    }
    // The copy is written through the database, so the open tables have to be read again before
    // the new person can be located.
    for (db::Table *t : {&m_->CustomerTbl, &m_->UserPhoneTbl})
        if (t->isOpen() && t->state() == db::State::Browse)
            t->refresh();
    // The number returned by the copy is a CustomerID, and that person becomes current. 0 means
    // that there is nothing to go to.
    if (added != 0)
        c.locate(QStringLiteral("CustomerID"), added);
    // The dialog closes after a failure too: the user has seen the error box, and the blank row is
    // already gone.
    accept();
}

// The page becomes the parent of the new object and deletes it, so the pointer returned must not
// be deleted by the caller.
TPersonsSheets *AttachPersonsSheets(TObjectEditorPage *page, TEditDataModule *module)
{
    PersonsSheets = new TPersonsSheets(page, module);
    return PersonsSheets;
}

} // namespace halvorne
