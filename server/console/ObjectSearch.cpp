// The object editor's search menu `SelPMenu` and the plan buttons: the search by name and address
// (the find dialog), by panel account, panel phone, SIM number and object number; the access-road
// plan of the object (`MapBtn`) and the plans of the current panel (`BlokirBtn`).
#include "server/console/ConsoleWidgets.h"
#include "server/console/FindForm.h"
#include "server/console/ObjectEditor.h"
#include "server/console/PlanForms.h"
#include "server/console/VeskForm.h"

#include "common/SettingsStore.h"
#include "platform/db/Query.h"
#include "platform/db/Sql.h"
#include "platform/ui/Dialogs.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>

namespace halvorne
{

namespace
{

// Both states mean a row with unsaved input, so callers treat a newly inserted row the same as a
// changed one.
bool editing(const db::Table &t)
{
    return t.state() == db::State::Edit || t.state() == db::State::Insert;
}

QString phoneCaption(const QString &text)
{
    return QStringLiteral("Поиск телефона ") + text;
}

// The first panel (in object and account order) whose `field` holds `value`: its object and account.
bool findPanel(const std::shared_ptr<db::Database> &db, const QString &field, const QString &value,
               int *objRef, QString *account)
{
    // The order by clause with limit 1 makes a duplicate phone give the same panel each time: the
    // one with the lowest ObjRef, then the lowest Account.
    db::Query q(db,
                QStringLiteral("select \"ObjRef\", \"Account\" from \"CentralList\" where %Field = :PValue "
                               "order by \"ObjRef\", \"Account\" limit 1"));
    // A column name cannot be bound as a parameter, so it is spliced in as a macro and checked
    // against this list, while the value goes in as PValue. The entries carry their quotes because
    // the macro is set to the quoted name. A search by another column needs its entry here as
    // well.
    q.setMacroAllowList(QStringLiteral("Field"),
                        {QStringLiteral("\"Account\""), QStringLiteral("\"Phone\""),
                         QStringLiteral("\"PhoneM\""), QStringLiteral("\"PhoneM1\"")});
    q.setMacro(QStringLiteral("Field"), db::quoteId(field));
    q.setParam(QStringLiteral("PValue"), value);
    q.open();
    // On no match both outputs keep the caller's values, so a caller may use them only after a
    // true result.
    if (q.recordCount() == 0)
        return false;
    q.first();
    *objRef = q.integer(QStringLiteral("ObjRef"));
    *account = q.text(QStringLiteral("Account"));
    return true;
}

// Makes the object `id` current. The engine's locate cannot reach the row stored under row id 0 (the
// station's own object 0 keeps its number as its row id), so that one is found by its position.
bool locateObject(db::Table &objects, int id)
{
    if (objects.locate(QStringLiteral("ID"), id))
        return true;
    if (id != 0)
        return false;
    // A table without the ID field gives a negative index, which keeps the loop below from running
    // and ends in false.
    const int at = objects.def().fieldIndex(QStringLiteral("ID"));
    for (int pos = 0; at >= 0 && pos < objects.recordCount(); ++pos) {
        const QVariant value = objects.rowAt(pos).value(at);
        // A NULL ID also converts to 0, so without the null test such a row would be taken for
        // object 0.
        if (!value.isNull() && value.toInt() == id) {
            objects.setRecNo(pos);
            return true;
        }
    }
    return false;
}

// Puts `widgets` right after `anchor` in the button row that holds it.
void besides(QWidget *anchor, std::initializer_list<QWidget *> widgets)
{
    // The rows are nested layouts and indexOf sees just a layout's direct items, so each row below
    // the parent widget is asked in turn until one holds the anchor.
    for (QHBoxLayout *row : anchor->parentWidget()->findChildren<QHBoxLayout *>()) {
        int at = row->indexOf(anchor);
        if (at < 0)
            continue;
        // Raising the index before each insert keeps the given order: with the anchor at 2, the
        // first widget lands at 3 and the second at 4.
        for (QWidget *w : widgets)
            row->insertWidget(++at, w);
        return;
    }
}

} // namespace

// Needs BtnDeleteObj and BtnDeleteCntr to be in their rows already, because the new buttons are
// placed relative to them.
void TObjectEditorPage::buildSearchAndPlans()
{
    FObjBtn = named(new QPushButton(QStringLiteral("Поиск")), "FObjBtn");
    FObjBtn->setToolTip(QStringLiteral("Поиск объекта"));
    SelPMenu = named(new QMenu(this), "SelPMenu");
    // Gives each menu entry its object name and its handler in one step, so an entry cannot be
    // added without being connected.
    auto item = [this](const char *name, const QString &caption, void (TObjectEditorPage::*handler)()) {
        QAction *a = SelPMenu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    ItemByName =
        item("ItemByName", QStringLiteral("Поиск по &названию объекта"), &TObjectEditorPage::ItemByNameClick);
    byAdress =
        item("byAdress", QStringLiteral("Поиск по &адресу объекта"), &TObjectEditorPage::byAdressClick);
    ItemByNumber = item("ItemByNumber", QStringLiteral("Поиск по номеру &централи"),
                        &TObjectEditorPage::ItemByNumberClick);
    byPhone = item("byPhone", QStringLiteral("Поиск по номеру телефона централи"),
                   &TObjectEditorPage::byPhoneClick);
    N1 = item("N1", QStringLiteral("Поиск по номеру мобильного"), &TObjectEditorPage::N1Click);
    byId = item("byId", QStringLiteral("Поиск по номеру объекта"), &TObjectEditorPage::byIdClick);
    connect(FObjBtn, &QPushButton::clicked, this, &TObjectEditorPage::FObjBtnClick);

    MapBtn = named(new QPushButton(QStringLiteral("План подъезда")), "MapBtn");
    connect(MapBtn, &QPushButton::clicked, this, &TObjectEditorPage::MapBtnClick);
    BlokirBtn = named(new QPushButton(QStringLiteral("Схема блокировок")), "BlokirBtn");
    connect(BlokirBtn, &QPushButton::clicked, this, &TObjectEditorPage::BlokirBtnClick);

    // The buttons sit in the rows of the lists' buttons, usable while the lists are browsed: a plan
    // window and its dialogs never wait while a row of the register is locked for edit.
    besides(BtnDeleteObj, {FObjBtn, MapBtn});
    besides(BtnDeleteCntr, {BlokirBtn});
    // The tables outlive the page: a page that is gone is not followed.
    auto follow = [self = QPointer<TObjectEditorPage>(this)](db::Table &, db::Table::Change change) {
        // Typing into a field changes neither the edit state nor whether a list is empty, so those
        // notices are skipped. The others can change what searchButtonsFollow reads.
        if (self && change != db::Table::Change::Field)
            self->searchButtonsFollow();
    };
    for (db::Table *t : {&m_->ObjListTbl, &m_->CntrListTbl, &m_->EventListTbl})
        t->addObserver(follow);
    // The observers report later changes, so the state the tables are in now has to be applied
    // once by hand.
    searchButtonsFollow();
}

// The search needs just an open object list with no row in edit. The access-road plan also needs a
// current object, and the panel plans a current panel.
void TObjectEditorPage::searchButtonsFollow()
{
    const bool browsed = searchAllowed();
    FObjBtn->setEnabled(browsed);
    MapBtn->setEnabled(browsed && !m_->ObjListTbl.isEmpty());
    BlokirBtn->setEnabled(browsed && m_->CntrListTbl.isOpen() && !m_->CntrListTbl.isEmpty());
}

// The object list must be open, while the panel and event lists need only be out of edit. A closed
// panel list therefore still allows a search by object.
bool TObjectEditorPage::searchAllowed() const
{
    // A search moves the lists; a row in edit would be posted or dropped by the move.
    return !editing(m_->ObjListTbl) && !editing(m_->CntrListTbl) && !editing(m_->EventListTbl) &&
           m_->ObjListTbl.isOpen();
}

void TObjectEditorPage::FObjBtnClick()
{
    SelPMenu->popup(FObjBtn->mapToGlobal(QPoint(0, FObjBtn->height())));
}

void TObjectEditorPage::findDialog(int tag)
{
    // The handlers repeat this test although the button is disabled during an edit, so a call that
    // reaches them by another way is refused too.
    if (!searchAllowed())
        return;
    // The dialog is made at the first search and reused afterwards. The tag is set before each
    // opening, since the same form serves the search by name (1) and by address (2).
    if (!FindForm) {
        FindForm = new TFindForm(&m_->ObjListTbl, this);
        FindForm->onEditEnter = [this] { NameEditEnter(); };
    }
    FindForm->Tag = tag;
    FindForm->open(); // window-modal, answered from the event loop
}

void TObjectEditorPage::ItemByNameClick()
{
    findDialog(1);
}

void TObjectEditorPage::byAdressClick()
{
    findDialog(2);
}

// Makes the object current first and then looks for the account in the panel list. The result
// tells whether the object was found; a panel that is missing from the list does not change it. A
// null account, as in the search by object number, leaves the panel list alone.
bool TObjectEditorPage::showFoundObject(int objId, const QString &account)
{
    if (!locateObject(m_->ObjListTbl, objId))
        return false;
    if (!account.isNull() && m_->CntrListTbl.isOpen())
        m_->CntrListTbl.locate(QStringLiteral("Account"), account);
    ObjGrid->setFocus();
    return true;
}

// The typed account is trimmed and upper-cased before the exact comparison, so " 12ab " finds
// "12AB". Database errors end in the error report and do not leave the slot.
void TObjectEditorPage::ItemByNumberClick()
{
    if (!searchAllowed())
        return;
    const QString text = ui::Dialogs::inputBox(QStringLiteral("Поиск по номеру централи"),
                                               QStringLiteral("Введите номер централи : "), QString());
    if (text.isEmpty())
        return;
    try {
        int objRef = 0;
        QString account;
        // Accounts are kept in upper case.
        if (findPanel(m_->EditDB, QStringLiteral("Account"), text.trimmed().toUpper(), &objRef, &account))
            showFoundObject(objRef, account);
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
    }
}

void TObjectEditorPage::byPhoneClick()
{
    if (!searchAllowed())
        return;
    const QString text = ui::Dialogs::inputBox(QStringLiteral("Поиск по номеру телефона централи"),
                                               QStringLiteral("Введите номер телефона : "), QString());
    if (text.isEmpty())
        return;
    try {
        int objRef = 0;
        QString account;
        // The box below covers two cases: no panel has the number, or its object is not in the
        // object list. The number is compared exactly as typed, blanks included.
        if (findPanel(m_->EditDB, QStringLiteral("Phone"), text, &objRef, &account) &&
            showFoundObject(objRef, account))
            return;
        ShowBox(phoneCaption(text), QStringLiteral("Такой номер телефона централи не найден."), BoxOk,
                BoxIcon::Error);
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
    }
}

void TObjectEditorPage::N1Click()
{
    if (!searchAllowed())
        return;
    const QString text = ui::Dialogs::inputBox(QStringLiteral("Поиск по номеру мобильного телефона централи"),
                                               QStringLiteral("Введите номер телефона : "), QString());
    if (text.isEmpty())
        return;
    // Counts characters, not digits: 11 pass and 12 are refused before the database is asked.
    if (text.size() > 11) {
        ShowBox(phoneCaption(text), QStringLiteral("Длина номера мобильного телефона больше 11 цифр!"), BoxOk,
                BoxIcon::Error);
        return;
    }
    try {
        int objRef = 0;
        QString account;
        // PhoneM1 is queried only when no panel has the number in PhoneM. When PhoneM gives a
        // panel whose object cannot be shown, the search ends with the box and does not try
        // PhoneM1.
        if ((findPanel(m_->EditDB, QStringLiteral("PhoneM"), text, &objRef, &account) ||
             findPanel(m_->EditDB, QStringLiteral("PhoneM1"), text, &objRef, &account)) &&
            showFoundObject(objRef, account))
            return;
        ShowBox(phoneCaption(text), QStringLiteral("Такой номер мобильного телефона централи не найден."),
                BoxOk, BoxIcon::Error);
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
    }
}

void TObjectEditorPage::byIdClick()
{
    if (!searchAllowed())
        return;
    // Cutting to 8 characters keeps the number within an int: the largest, 99999999, fits, so the
    // conversion below fails for text that is not a number and not for overflow. "123456789" is
    // searched as 12345678.
    const QString text = ui::Dialogs::inputBox(QStringLiteral("Поиск по номеру объекта"),
                                               QStringLiteral("Введите номер объекта: "), QString())
                             .left(8);
    if (text.isEmpty())
        return;
    bool number = false;
    int id = text.trimmed().toInt(&number);
    if (!number)
        id = 0; // not a number: the station's own object
    // An exception is reported and returns at once, so the "not found" box stands for a search
    // that ran and found nothing.
    try {
        if (showFoundObject(id))
            return;
    } catch (...) {
        reportError(ExceptionMessage(std::current_exception()));
        return;
    }
    ShowBox(QStringLiteral("Поиск по номеру объекта"), QStringLiteral("Объект не найден"), BoxOk,
            BoxIcon::Information);
}

// ---------------------------------------------------------------------------------------------
// Plans.

QString TObjectEditorPage::plansFolder() const
{
    // A missing form, a closed settings table and a blank setting all give an empty string, and
    // the callers answer all three with the same message.
    if (!form_ || !form_->PassTbl.isOpen())
        return QString();
    return settings::text(form_->PassTbl, QStringLiteral("Path2Bmp")).trimmed();
}

void TObjectEditorPage::MapBtnClick()
{
    // A reference to the table, not a copy of the row: the title and the plan number below come
    // from the object that is current at that moment.
    const db::Table &o = m_->ObjListTbl;
    if (!searchAllowed() || o.isEmpty())
        return;
    const QString folder = plansFolder();
    if (folder.isEmpty()) {
        ShowBox(QStringLiteral("План подъезда"), QStringLiteral("Не задана папка планов и схем."), BoxOk,
                BoxIcon::Error);
        return;
    }
    auto *map = new TMapFormSP(this);
    // open() returns at once while the window stays up, so the window has to delete itself when it
    // is closed. The plan is set before it is shown.
    map->setAttribute(Qt::WA_DeleteOnClose);
    map->setWindowTitle(QStringLiteral("План подъзда ") + o.text(QStringLiteral("Name")));
    map->setPlan(folder, o.integer(QStringLiteral("ID")));
    map->open();
}

void TObjectEditorPage::BlokirBtnClick()
{
    const db::Table &c = m_->CntrListTbl;
    if (!searchAllowed() || !c.isOpen() || c.isEmpty())
        return;
    const QString caption = QStringLiteral("Централь ") + c.text(QStringLiteral("Account"));
    const QString folder = plansFolder();
    if (folder.isEmpty()) {
        ShowBox(caption, QStringLiteral("Не задана папка планов и схем."), BoxOk, BoxIcon::Error);
        return;
    }
    // The object number comes from the panel row itself and not from the object list, so the plan
    // belongs to the panel's own object.
    const int objId = c.integer(QStringLiteral("ObjRef"));
    const QString account = c.text(QStringLiteral("Account"));
    // The path is built just to test the account: an empty result means that it cannot form a file
    // name. The path is then dropped, and setPanel gets the folder, object and account separately.
    if (PanelPlanPath(folder, objId, account, 'a').isEmpty()) {
        LogError(QStringLiteral("Схема блокировок: недопустимый номер ППК \"%1\" объекта %2")
                     .arg(account)
                     .arg(objId));
        ShowBox(caption,
                QStringLiteral("Номер ППК \"%1\" не годится для имени схемы: допустимы от 1 до 6 символов, "
                               "цифры и буквы A-F.")
                    .arg(account),
                BoxOk, BoxIcon::Error);
        return;
    }
    auto *plans = new TCntrFormSP(this);
    plans->setAttribute(Qt::WA_DeleteOnClose);
    plans->setWindowTitle(caption);
    plans->setPanel(folder, objId, account);
    plans->open();
}

} // namespace halvorne
