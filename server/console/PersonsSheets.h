#pragma once
// Three description pages of the object editor: the responsible persons with their phones and
// notification flags ("Ответственные лица"), the contract ("Договор") and whom to notify
// ("Оповещение"), and the dialog that copies the persons of another object. The pages fill the
// tabs the object editor made; the rows are the data module's Customer, PhoneList, Teary, ObjList
// and NotifiTrouble rows of the current object. A person and its phones change together in one
// transaction (server/data/Persons.h).
#include "platform/ui/DbControls.h"
#include "platform/ui/DbNavigator.h"
#include "server/console/RadioGroup.h"

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QVariant>

namespace ui
{
class TableModel;
}

namespace halvorne
{

class TEditDataModule;
class TObjectEditorPage;
class TCopyCustomForm;

// A radio group bound to a field: item i stands for the value values[i]. A click writes the value
// while the row is in edit or insert; in browse the group keeps showing the stored value.
class DbRadioGroup : public RadioGroup
{
    Q_OBJECT
public:
    DbRadioGroup(const QString &caption, const QStringList &items, const QVariantList &values,
                 QWidget *parent = nullptr);
    void bind(db::Table *table, const QString &field);
    ui::FieldLink &link() { return link_; }

private:
    void showValue();
    void onClicked(int index);
    ui::FieldLink link_;
    QVariantList values_;
};

class TPersonsSheets : public QObject
{
    Q_OBJECT
public:
    TPersonsSheets(TObjectEditorPage *page, TEditDataModule *module);
    ~TPersonsSheets() override;

    // Handlers of the person page.
    void CustomNavClick(ui::DbNavigator::Button button);
    void DelRepresentBtnClick();
    void RepresPhoneBtnClick();
    void RepresNoBtnClick();
    void RepresPhoneDelBtnClick();
    void RepresGroupClick();
    void RepresName1Enter();
    void HostPageControlChange();
    void CopyCustomClick();

    // The object editor chose another description page: the person panel is disabled; the page
    // now shown gets ready (the person page: the person panel in front, the person list on its
    // first row; the notification page: the mobile groups read again).
    void ObjControlLeft();
    void UserSheetShown();
    void NotifySheetShown();

    // The copy dialog while it is open.
    TCopyCustomForm *copyDialog() const { return copyForm_; }

    // "Ответственные лица".
    QTabWidget *HostPageControl;
    QStackedWidget *PersonPanels;
    QWidget *Client, *FIO;
    ui::DbEdit *RepresName1, *RepresName2, *RepresName3, *DBEdit5, *RepresAdres, *DBEdit7;
    QPushButton *RepresPhoneBtn, *CopyCustom, *DelRepresentBtn;
    ui::DbNavigator *CustomNav;
    QTableView *CustomGrid;
    ui::TableModel *CustomModel;
    // The phones of the person.
    QWidget *RepresPhone;
    ui::DbNavigator *RepresNav;
    QTableView *PhoneGrid;
    ui::TableModel *PhoneModel;
    ui::DbEdit *RepresPhoneEdit, *DBEdit35, *DBEdit20;
    DbRadioGroup *RepresGroup;
    QPushButton *RepresPhoneDelBtn, *RepresNoBtn;
    QGroupBox *SMSPanel;
    ui::DbCheckBox *SendClose, *SendAlarm, *SendFire, *SendTrouble, *SendOpen, *SendMSG, *SendSMS, *SendTAC,
        *SendRAC, *SendTDC, *SendRDC, *CallVoice;

    // "Договор": the object's Teary row.
    ui::DbEdit *TearyNumber, *TearyDataSignature, *TearyClient, *TearyLegalAddress, *TearyMail,
        *TearyDateInclude, *TearyDateTermination, *TearyDirector, *TearyMFO, *TearyOKPO, *TearyPost, *TearyRS,
        *TearyBank;
    ui::DbCheckBox *TearyArmedAllways, *TearyFixFee, *TearyValidity;
    ui::DbLabel *TearyObjRef;

    // "Оповещение".
    QGroupBox *AlarmGroup, *FireGroup, *ServiceGroup;
    ui::DbLookupCombo *RecMNBox;
    ui::DbEdit *ObjArealEdit;
    ui::DbCheckBox *ServiceBox;
    ui::DbMemo *CommentMemo;

private:
    void buildPersons();
    void buildPhones(QWidget *host);
    void buildContract();
    void buildNotify();
    void followPhoneType();
    void errorBox(const QString &text);

    TObjectEditorPage *page_;
    TEditDataModule *m_;
    int customerObserver_ = 0, phoneObserver_ = 0;
    QPointer<TCopyCustomForm> copyForm_;
};

// "Выбор объекта для копирования ответственных лиц": the number of the object whose persons replace
// the blank new person of the current object. Window-modal, shown without a loop of its own.
class TCopyCustomForm : public QDialog
{
    Q_OBJECT
public:
    TCopyCustomForm(TEditDataModule *module, QWidget *parent = nullptr);

    QComboBox *ObjIdBox;
    QLabel *ObjName;
    QPushButton *Button1, *Button2;

    // The object numbers into the box, the name cleared.
    void FormActivate();
    // The typed or chosen number: when it is an object's, it becomes CopySourceObjId.
    void ObjIdBoxDropDown();
    // OK: the blank new person goes and the persons of CopySourceObjId with their phones are copied
    // to the current object in one transaction (or the box when it has none); the dialog closes.
    void Button1Click();

signals:
    void closed();

private:
    TEditDataModule *m_;
    QList<QPair<int, QString>> objects_;
};

extern TPersonsSheets *PersonsSheets;

// Fills the person, contract and notification tabs of `page`.
TPersonsSheets *AttachPersonsSheets(TObjectEditorPage *page, TEditDataModule *module);

} // namespace halvorne
