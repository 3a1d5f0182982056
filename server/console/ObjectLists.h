#pragma once
// The object lists of the page "Описание объектов": the button "Печать списка объектов" offers the
// dBASE list "Все объекты" (VeskDB/EcspObj.dbf) and three text lists of the panels: "Объекты с GSM",
// "Отписаные объекты" and "Приписаные объекты".
#include "platform/db/Database.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>

class QAction;
class QMenu;
class QPushButton;

namespace halvorne
{

class TEditDataModule;
class TObjectEditorPage;

// A column of the text lists: the value followed by 32 blanks, cut to `width` characters. A longer
// value is cut; a value shorter than `width` - 32 gives a column shorter than `width`.
QString ListColumn(const QString &value, int width);

enum class ObjectTextList {
    Gsm,      // "Объекты с GSM": the panels with a SIM number
    Removed,  // "Отписаные объекты": the panels of objects taken off guard
    Attached, // "Приписаные объекты": the panels of objects on guard, numbered
};

// The text of a list over the register of `vesk`, in code page 1251, each line ended by CR LF and
// each record followed by two empty lines. One record per panel.
QByteArray ObjectListText(db::Database &vesk, ObjectTextList list);

// "Все объекты": the object list written as a dBASE table at `path` (Id, Name, Address, District,
// Phones, ObjType). The rows of objects with a district, a type, a panel and a schedule row, once per
// distinct pair of panel phones, ordered by Id. False with `error` when it could not be written; the
// old table then stays as it was. `rows` (when given) gets the number of records written.
bool ExportObjectList(db::Database &vesk, const QString &path, QString *error, int *rows = nullptr);

// The button `ObLstPrn` and its menu `ObjMenu` on the object register page.
class TObjectLists : public QObject
{
    Q_OBJECT
public:
    TObjectLists(TEditDataModule *module, QPushButton *button, QObject *parent = nullptr);

    void ObLstPrnClick(); // pops the menu up under the button
    void N2Click();       // "Все объекты"
    void GSM1Click();     // "Объекты с GSM"
    void N3Click();       // "Отписаные объекты"
    void N9Click();       // "Приписаные объекты"

    // Where "Все объекты" is written: EcspObj.dbf in the folder of the register (VeskDB).
    QString dbfPath() const;

    QPushButton *ObLstPrn;
    QMenu *ObjMenu;
    QAction *N2, *GSM1, *N3, *N9;

private:
    void textList(ObjectTextList list);

    TEditDataModule *m_;
};

extern TObjectLists *ObjectLists;

// Puts the button beside the object list's delete button of `page`.
void AttachObjectLists(TObjectEditorPage *page, TEditDataModule *module);

} // namespace halvorne
