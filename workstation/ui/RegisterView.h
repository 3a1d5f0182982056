#pragma once
// The register view of the main window: the button ListBtn opens and closes the card panel
// CardPanel with the object tree ObjTree, the object card, the persons and their phones; FindBtn
// pops up FindMenu (three sorts, three searches); the tree's clicks open the zone list, the
// access-road plan and the lock-out schemes. Everything shown is read through TRegister.
#include "workstation/data/Register.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QBoxLayout;
class QGroupBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace ui
{
class WaitService;
}

namespace ws
{

class TA_Form;
class TEventForm;
class TMapForm;
class TCntrForm;
class TListForm;

class TRegisterView : public QObject
{
    Q_OBJECT
public:
    explicit TRegisterView(TA_Form *form);
    ~TRegisterView() override;

    // Places ListBtn and FindBtn into `buttons` and the card panel (hidden) first into `area`.
    void attach(QBoxLayout *buttons, QBoxLayout *area);

    void ListBtnClick();
    bool isOpen() const { return open_; }
    void BuildObjectTree();
    void ObjTreeChange();
    void HostControlChange(int objRef);
    void FindBtnClick();
    void SortAddrClick();
    void SortAZClick();
    void Sort09Click();
    void byNumberClick();
    void byNameClick();
    void byAddressClick();
    // Double click and right button on the node at `index` of the tree.
    void ObjTreeClick(int index);
    void ObjTreeMouseDown(int index);
    void SpeedButton1Click();
    // On the problem grid and the card.
    void ObjIDClick(int objRef);
    void NameClick();
    void ObjTextClick();

    void showEventForm(int objRef, const QString &account);
    void showMapForm(int objRef, const QString &caption = QString());
    void showCntrForm(const QString &account);

    // The tree's nodes in display order, the node selected (-1 none), and selecting one.
    const std::vector<TreeNode> &nodes() const { return nodes_; }
    int currentIndex() const;
    void selectNode(int index);
    // The selected node went into observation (its record and state icon 1) or left it (no icon).
    void markCurrentNode(bool inObservation);
    // The index the tree follows ("" by number, "byId", "byName", "byAdres").
    QString treeIndex() const { return index_; }

    // Search state: the last text entered and the node found or picked last.
    QString TreeSearchText;
    int TreeSearchPos = 0;

    // The splash of the tree's build (the program's wait windows by default).
    ui::WaitService *waits = nullptr;
    // Shows a dialog of the view (tests replace it to look without showing).
    std::function<void(QWidget &)> showWindow;

    QPushButton *ListBtn, *FindBtn, *SpeedButton1;
    QMenu *FindMenu;
    QWidget *CardPanel, *OtherPanel;
    QGroupBox *HostControl;
    QTreeWidget *ObjTree;
    QLabel *ObjText, *DBText3, *District, *DistrictCap, *ServiceName, *ServiceCap, *MenName, *MenCap,
        *TimeCap, *AlarmCap, *ArmedCap, *AlarmText, *DisAlarmText, *ArmedText, *DisArmedText, *RemPhoneLbl,
        *MemoCap;
    QPlainTextEdit *Memo1, *WBoxOwner, *MobilOwner, *HBoxOwner;
    QTableWidget *HostCtrlGrid;
    TEventForm *EventForm;
    TMapForm *MapForm;
    TCntrForm *CntrForm;
    TListForm *ListForm;

signals:
    // The view opened or closed (the observation keys follow it).
    void opened();
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void build();
    void openView();
    void closeView();
    void showTimes(const GuardTimes &t);
    void showCardFields(bool shown);
    void fillPersonPhones();
    void searchFailed(const QString &text);
    // The search by name or by address: asks the text, finds from the last node found on.
    void textSearch(const QString &caption, const QString &prompt,
                    int (*find)(const std::vector<TreeNode> &, const QString &, int));
    TRegister &reg();
    int indexOf(const QTreeWidgetItem *item) const;
    QString plansFolder() const;

    TA_Form *form_;
    std::unique_ptr<TRegister> reg_;
    std::unique_ptr<ui::WaitService> ownWaits_;
    std::vector<TreeNode> nodes_;
    std::vector<QTreeWidgetItem *> items_;
    std::vector<Person> persons_;
    QString index_;
    bool open_ = false;
    int cardObject_ = 0;
};

} // namespace ws
