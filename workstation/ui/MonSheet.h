#pragma once
// The page "Опрос" (MonSheet) of the main window: the outlook bar ActionBar with its groups
// ("Список ППК", "Выбор ППК", MonPPK "Опрос ППК", "Модем", "Тип модема" with SMGroup), the ring
// list ListBox and the page's status bar SB. The modem's logic is TGsmModem; this page only starts
// its routines, shows its status and keeps the ring list.
#include <QWidget>
#include <functional>
#include <memory>

class QButtonGroup;
class QGroupBox;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace db
{
class Database;
}

namespace ws
{

class PanelBar;
class TGsmModem;

class TMonSheet : public QWidget
{
    Q_OBJECT
public:
    explicit TMonSheet(TGsmModem *modem, QWidget *parent = nullptr);

    // The shared folder for the ring-list fills, and the fatal stop with a place code.
    std::function<std::shared_ptr<db::Database>()> database;
    std::function<void(int placeCode)> linkLost;

    // Handlers.
    void ActionListPPKItems0Click();   // "Все"
    void ActionListPPKItems1Click();   // "Нет теста ППК"
    void ActionListPPKItems2Click();   // "Нет теста GSM"
    void ActionBarSelItems0Click();    // check every item
    void ActionBarSelItems1Click();    // uncheck every item
    void ActionMonListItems1Click();   // "Набор по списку"
    void MonActionListItems0Click();   // "Ручной набор"
    void ActionMonListItems2Click();   // "Прервать"
    void ActionModemListItems0Click(); // "Включить"
    void ActionModemListItems1Click(); // "Отключить"
    void SMGroupClick();
    // Shows the group of the outlook bar whose header is `header`.
    void showGroup(QPushButton *header);

    void setStatus(const QString &text);
    QString status() const;
    bool listDialRunning() const { return listDialing_; }

    // Components.
    QWidget *ActionBar;
    QPushButton *ActionListPPK, *ActionBarSel, *MonPPK, *ActionModemList, *ModemType;
    QPushButton *ActionListPPKItems0, *ActionListPPKItems1, *ActionListPPKItems2;
    QPushButton *ActionBarSelItems0, *ActionBarSelItems1;
    QPushButton *ActionMonListItems1, *MonActionListItems0, *ActionMonListItems2;
    QPushButton *ActionModemListItems0, *ActionModemListItems1;
    QGroupBox *SMGroup;
    QRadioButton *SMGroupItems0, *SMGroupItems1;
    QListWidget *ListBox;
    PanelBar *SB;

private:
    void fill(int which);
    void dialNext();
    void endListDial();
    void followModem();
    // Refuses a number that is not one (nothing reaches the port); true when it may be dialled.
    bool checkNumber(const QString &number);

    TGsmModem *modem_;
    QList<QPair<QPushButton *, QWidget *>> groups_;
    QWidget *monItems_ = nullptr;
    QButtonGroup *smButtons_ = nullptr;
    bool listDialing_ = false;
    int listIndex_ = 0;
};

// The default text of the manual-dial box: the registry-store value
// "\SOFTWARE\KESTA\WorkSt\Modem\ManualNumber" (empty when missing).
QString ManualDialDefault();

} // namespace ws
