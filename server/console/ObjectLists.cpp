/*
 * Produces listings of objects, each read by one joined query: three fixed-width text lists in the
 * cp1251 encoding and one DBF table. AttachObjectLists puts a button on the object page and
 * creates the single TObjectLists, whose pop-up menu leads to the four exports. The text lists go
 * through textList, which builds the whole text with ObjectListText before it asks for a file
 * name, while the table goes straight to a fixed file in the shared tables folder. Both ways need
 * the module's EditDB and quietly do nothing without it.
 */
#include "server/console/ObjectLists.h"

#include "common/Cp1251.h"
#include "platform/db/Query.h"
#include "platform/report/DbfWriter.h"
#include "platform/sys/Wait.h"
#include "platform/ui/Dialogs.h"
#include "server/console/ObjectEditor.h"
#include "server/data/Boxes.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"
#include "server/data/Protocols.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSaveFile>

namespace halvorne
{

// Set once by AttachObjectLists and reset to null when the instance is destroyed, so non-null
// means the button is already on the page.
TObjectLists *ObjectLists = nullptr;

namespace
{

const QString kCrLf = QStringLiteral("\r\n");

// A date and time as the lists write it: the date alone at midnight.
QString dateTimeText(const QVariant &v)
{
    const QDateTime dt = v.toDateTime();
    // A null or unreadable database value gives an empty string, which leaves a blank column in
    // the list.
    if (!dt.isValid())
        return QString();
    // The comparison is exact to the millisecond: 05.03 at 0:00:00 prints as the bare date, 05.03
    // at 0:00:01 with its time. The longest result has 19 characters and so fits the 20-character
    // column it is written to.
    if (dt.time() == QTime(0, 0))
        return dt.toString(QStringLiteral("dd.MM.yyyy"));
    return dt.toString(QStringLiteral("dd.MM.yyyy H:mm:ss"));
}

// Each query joins the object to its panels, so a row stands for a panel: an object with two
// panels comes out twice, one without panels not at all. The selected columns differ by list, and
// ObjectListText may read just those its own list selects; Removed, for one, has no NameCentral.
QString listSql(ObjectTextList list)
{
    switch (list) {
    // Enabled is not tested here, so this list mixes objects with Enabled 0 and 1; the other two
    // split on that field.
    case ObjectTextList::Gsm:
        return QStringLiteral("select C.\"ObjRef\", C.\"PhoneM\", C.\"Account\", C.\"TypeRef\", "
                              "T.\"NameCentral\", O.\"Name\", O.\"Adres\""
                              " from \"CentralList\" C, \"ObjList\" O, \"CentralType\" T"
                              " where (C.\"PhoneM\" is not null) and (C.\"ObjRef\" = O.\"ID\") and "
                              "(C.\"TypeRef\" = T.\"TypeID\")"
                              " order by C.\"ObjRef\", C.\"Account\"");
    case ObjectTextList::Removed:
        return QStringLiteral("select C.\"ObjRef\", C.\"Account\", C.\"PhoneM\", O.\"Name\", O.\"Adres\""
                              " from \"CentralList\" C, \"ObjList\" O"
                              " where (O.\"Enabled\" = 0) and (C.\"ObjRef\" = O.\"ID\")"
                              " order by C.\"ObjRef\", C.\"Account\"");
    case ObjectTextList::Attached:
        return QStringLiteral(
            "select C.\"ObjRef\", C.\"Account\", C.\"PhoneM\", C.\"PhoneM1\", O.\"MakeTime\", O.\"Name\", "
            "O.\"Adres\","
            " Ct.\"NameCentral\" from \"CentralList\" C, \"ObjList\" O, \"CentralType\" Ct"
            " where (O.\"Enabled\" = 1) and (C.\"ObjRef\" = O.\"ID\") and (Ct.\"TypeID\" = C.\"TypeRef\")"
            " order by C.\"ObjRef\", C.\"Account\"");
    }
    return QString();
}

// The error row gets the full path, the box just the file name; both carry the same reason.
void exportFailed(const QString &what, const QString &path, const QString &why)
{
    WriteErrorRow(QStringLiteral("%1 не записан: %2").arg(path, why));
    ShowBox(what, QStringLiteral("Файл %1 не записан: %2").arg(QFileInfo(path).fileName(), why), BoxOk,
            BoxIcon::Error);
}

} // namespace

// Adds 32 spaces and cuts the result at the width, so the column is never longer than asked. With
// width 15, a 10-character phone gets 5 spaces and a 20-character name loses its last 5
// characters.
QString ListColumn(const QString &value, int width)
{
    return (value + QString(32, QLatin1Char(' '))).left(width);
}

// The query shares ownership of the database, so `vesk` must be held by a shared pointer. Database
// errors are left to the caller as exceptions, and a query without rows gives an empty text.
QByteArray ObjectListText(db::Database &vesk, ObjectTextList list)
{
    db::Query q(vesk.shared_from_this(), listSql(list));
    q.open();
    QString out;
    int number = 0;
    for (q.first(); !q.eof(); q.next()) {
        // Counts rows, not objects: an object with two panels takes two numbers in the Attached
        // list, the one that prints them.
        ++number;
        const QString name = q.text(QStringLiteral("Name")), adres = q.text(QStringLiteral("Adres"));
        const QString phoneM = q.text(QStringLiteral("PhoneM"));
        switch (list) {
        case ObjectTextList::Gsm:
            out += ListColumn(name, 40) + QLatin1Char(' ') + ListColumn(adres, 40) + kCrLf;
            out += q.text(QStringLiteral("Account")) + QLatin1Char(' ') + ListColumn(phoneM, 15) +
                   QLatin1Char(' ') + ListColumn(q.text(QStringLiteral("NameCentral")), 15) + kCrLf;
            break;
        case ObjectTextList::Removed:
            out += ListColumn(name, 40) + QLatin1Char(' ') + ListColumn(adres, 40) + kCrLf;
            out += q.text(QStringLiteral("Account")) + QLatin1Char(' ') + ListColumn(phoneM, 15) + kCrLf;
            break;
        case ObjectTextList::Attached:
            out += ListColumn(QString::number(number), 3) + QLatin1Char(' ') +
                   ListColumn(q.text(QStringLiteral("ObjRef")), 4) + QLatin1Char(' ') + ListColumn(name, 80) +
                   QLatin1Char(' ') + ListColumn(adres, 80) + kCrLf;
            out += ListColumn(q.text(QStringLiteral("NameCentral")), 15) + QLatin1Char(' ') +
                   ListColumn(dateTimeText(q.value(QStringLiteral("MakeTime"))), 20) + kCrLf;
            // PhoneM1 closes the line, so it is neither padded nor cut.
            out +=
                ListColumn(phoneM, 40) + QStringLiteral("    ") + q.text(QStringLiteral("PhoneM1")) + kCrLf;
            break;
        }
        // Each record ends with an empty line written as a line of its own.
        out += kCrLf + kCrLf;
    }
    // Encoding comes last because the columns are measured in characters; cp1251 has one byte per
    // character, so the widths hold in the file too.
    return cp1251::encode(out);
}

bool ExportObjectList(db::Database &vesk, const QString &path, QString *error, int *rows)
{
    // "distinct" compares the whole select list, so two panels of one object that differ in Phone
    // or PhoneM give two rows. The joins drop an object that lacks a matching district, type,
    // panel or schedule row.
    QString sql = QStringLiteral(
        "select distinct O.\"ID\", O.\"Name\", O.\"Adres\", O.\"Phones\", O.\"ArmedAlways\", O.\"RecMN\","
        " D.\"District\", T.\"TypeName\", C.\"Phone\", C.\"PhoneM\"");
    // Four stems by seven numbers add 28 columns, from S."LateClose1" to S."EarlyOpen7".
    for (const char *stem : {"LateClose", "EarlyClose", "LateOpen", "EarlyOpen"})
        for (int d = 1; d <= 7; ++d)
            sql += QStringLiteral(", S.\"%1%2\"").arg(QString::fromLatin1(stem)).arg(d);
    sql +=
        QStringLiteral(" from \"ObjList\" O, \"District\" D, \"ObjType\" T, \"CentralList\" C, \"Schedule\" S"
                       " where (D.\"DistrictID\" = O.\"DistrictRef\") and (T.\"ObjType\" = O.\"ObjType\")"
                       " and (C.\"ObjRef\" = O.\"ID\") and (S.\"ObjRef\" = O.\"ID\") order by O.\"ID\"");
    // Lets every failing exit be a single return; the caller may pass null when it does not need
    // the reason.
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    db::Query q(vesk.shared_from_this(), sql);
    try {
        // The query is opened before the writer is created, so a failure here leaves the target
        // path untouched.
        q.open();
    } catch (const std::exception &e) {
        return fail(QString::fromUtf8(e.what()));
    }
    // Field sizes follow the register's fields.
    using T = report::DbfField::Type;
    report::DbfWriter dbf(path,
                          {{QStringLiteral("Id"), T::Numeric, 10, 0},
                           {QStringLiteral("Name"), T::Character, 150},
                           {QStringLiteral("Address"), T::Character, 150},
                           {QStringLiteral("District"), T::Character, 20},
                           {QStringLiteral("Phones"), T::Character, 60},
                           {QStringLiteral("ObjType"), T::Character, 30}},
                          [](const QString &s) { return cp1251::encode(s); });
    if (!dbf.isOpen())
        return fail(dbf.error());
    for (q.first(); !q.eof(); q.next()) {
        // The values are matched to the field list above by position, so a change in one needs the
        // same change in the other.
        if (!dbf.addRow({q.value(QStringLiteral("ID")), q.text(QStringLiteral("Name")),
                         q.text(QStringLiteral("Adres")), q.text(QStringLiteral("District")),
                         q.text(QStringLiteral("Phones")), q.text(QStringLiteral("TypeName"))}))
            return fail(dbf.error());
    }
    if (!dbf.commit())
        return fail(dbf.error());
    // Filled in after a successful commit; on failure the caller's number stays as it was.
    if (rows)
        *rows = dbf.rowCount();
    return true;
}

// ---------------------------------------------------------------------------------------------
// The button and its menu.

TObjectLists::TObjectLists(TEditDataModule *module, QPushButton *button, QObject *parent)
    : QObject(parent), ObLstPrn(button), m_(module)
{
    setObjectName(QStringLiteral("ObjectLists"));
    ObLstPrn->setObjectName(QStringLiteral("ObLstPrn"));
    ObLstPrn->setToolTip(QStringLiteral("Печать списка объектов"));
    // The menu pops up and returns: its actions run from the event loop, so a script reaches them.
    ObjMenu = new QMenu(ObLstPrn);
    ObjMenu->setObjectName(QStringLiteral("ObjMenu"));
    // The action belongs to the menu and the menu to the button, so deleting the button removes
    // them all.
    auto item = [this](const QString &text, const char *name, void (TObjectLists::*handler)()) {
        auto *a = new QAction(text, ObjMenu);
        a->setObjectName(QString::fromLatin1(name));
        ObjMenu->addAction(a);
        // These handlers show dialogs and boxes: never inside another wait.
        connect(a, &QAction::triggered, this,
                [this, handler] { sys::runOutsideWaits(this, [this, handler] { (this->*handler)(); }); });
        return a;
    };
    N2 = item(QStringLiteral("Все объекты"), "N2", &TObjectLists::N2Click);
    GSM1 = item(QStringLiteral("Объекты с GSM"), "GSM1", &TObjectLists::GSM1Click);
    N3 = item(QStringLiteral("Отписаные объекты"), "N3", &TObjectLists::N3Click);
    N9 = item(QStringLiteral("Приписаные объекты"), "N9", &TObjectLists::N9Click);
    connect(ObLstPrn, &QPushButton::clicked, this, &TObjectLists::ObLstPrnClick);
}

void TObjectLists::ObLstPrnClick()
{
    // A pop-up menu is placed in screen coordinates, hence the conversion of the button's lower
    // left corner.
    ObjMenu->popup(ObLstPrn->mapToGlobal(ObLstPrn->rect().bottomLeft()));
}

// An empty result means there is no module or no database. N2Click relies on this test before it
// dereferences EditDB.
QString TObjectLists::dbfPath() const
{
    if (!m_ || !m_->EditDB)
        return QString();
    return SharedTablesFolder(*m_->EditDB) + QStringLiteral("/EcspObj.dbf");
}

void TObjectLists::N2Click()
{
    const QString path = dbfPath();
    if (path.isEmpty())
        return;
    QString why;
    if (!ExportObjectList(*m_->EditDB, path, &why))
        exportFailed(QStringLiteral("Список объектов"), path, why);
}

void TObjectLists::GSM1Click()
{
    textList(ObjectTextList::Gsm);
}

void TObjectLists::N3Click()
{
    textList(ObjectTextList::Removed);
}

void TObjectLists::N9Click()
{
    textList(ObjectTextList::Attached);
}

void TObjectLists::textList(ObjectTextList list)
{
    if (!m_ || !m_->EditDB)
        return;
    QByteArray text;
    try {
        // Done before the file dialog, so a failed query is reported without the user having
        // chosen a name first.
        text = ObjectListText(*m_->EditDB, list);
    } catch (...) {
        const QString why = ExceptionMessage(std::current_exception());
        WriteErrorRow(QStringLiteral("Список объектов: ") + why);
        ShowBox(QStringLiteral("Список объектов"), why, BoxOk, BoxIcon::Error);
        return;
    }
    const QString path = ui::Dialogs::saveFileName(
        QStringLiteral("Сохранение текстового файла"), QString(),
        {QStringLiteral("Текстовый файл (*.txt)"), QStringLiteral("Все файлы (*)")}, QStringLiteral("txt"));
    // An empty path means the dialog was cancelled; the text is dropped without a message.
    if (path.isEmpty())
        return;
    // Written beside the target and put in its place when complete: a failure keeps the old file.
    QSaveFile file(path);
    // The steps run in this order and stop at the first failure. A write that takes fewer bytes
    // than the text has counts as a failure, so a cut list is not committed.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        // Read before cancelWriting, which can put its own message in place of the real reason.
        const QString why = file.errorString();
        file.cancelWriting();
        exportFailed(QStringLiteral("Сохранение текстового файла"), path, why);
    }
}

// Needs a page whose BtnDeleteObj already exists and is laid out. A second call while the first
// instance lives changes nothing.
void AttachObjectLists(TObjectEditorPage *page, TEditDataModule *module)
{
    if (!page || !module || ObjectLists)
        return;
    auto *button = new QPushButton(QStringLiteral("Список..."));
    // Beside the object list's delete button.
    for (auto *row : page->findChildren<QHBoxLayout *>()) {
        // indexOf gives -1 for rows that do not hold the delete button, so the search goes on to
        // the next row.
        const int at = row->indexOf(page->BtnDeleteObj);
        if (at >= 0) {
            row->insertWidget(at + 1, button);
            break;
        }
    }
    // If no row took the button it still has no parent; the page then becomes its owner, as
    // otherwise nothing would delete it.
    if (!button->parent())
        button->setParent(page);
    ObjectLists = new TObjectLists(module, button, page);
    // Clears the global when the page takes the instance down with it, which avoids a dangling
    // pointer and allows a new page to be attached.
    QObject::connect(ObjectLists, &QObject::destroyed, [] { ObjectLists = nullptr; });
}

} // namespace halvorne
