#pragma once
// The configurator's main window: the transceiver's settings on the right, the object list on the
// left, the menu of links, write, read, load, save and import. The window edits `settings()` and
// the object list; the image is built from those alone.
#include "configurator/core/ConfigFile.h"
#include "configurator/core/Image.h"
#include "configurator/core/Outlet.h"
#include "configurator/core/Packets.h"
#include "configurator/core/Write.h"
#include "configurator/ui/ObjectList.h"
#include "configurator/ui/Widgets.h"

#include <QMainWindow>
#include <functional>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;

namespace db
{
class Database;
}
namespace sys
{
class QuitListener;
}

namespace quillon
{

class TForm_AL;
class TA_Form1;
class TB_Form;
class UsbLink;
class LanLink;

enum class StartMode { None, Database, Standalone };
enum class LinkMode { None = 0, Usb = 1, Lan = 2 };
enum class ImportMode { Replace = 1, Append = 2 };

class TA_Form : public QMainWindow
{
    Q_OBJECT
public:
    // `records`: the record capacity of the program (300 or 600).
    explicit TA_Form(int records, QWidget *parent = nullptr);
    ~TA_Form() override;

    int records() const { return records_; }

    // The other windows, created after this one.
    void setWindows(TForm_AL *reserve, TA_Form1 *import, TB_Form *start);

    // The USB and LAN outlets (none until the links are attached).
    void setOutlets(Outlet *usb, Outlet *lan)
    {
        usb_ = usb;
        lan_ = lan;
    }

    // The USB and LAN links behind the menu items "USB", "LAN" and "Прочитать".
    void setLinks(UsbLink *usb, LanLink *lan);
    UsbLink *usbLink() const { return usbLink_; }
    LanLink *lanLink() const { return lanLink_; }
    LinkMode linkMode() const { return linkMode_; }
    // The link mode and its caption ending.
    void setLinkMode(LinkMode mode, const QString &ending);
    void setLinkEnding(const QString &ending);
    void setStatus(const QString &text);
    QString statusText() const;
    // The packet queue is freed (a completed USB write).
    void clearQueue() { queue_.clear(); }
    // A complete read: the image taken and decoded into the window.
    void takeReadImage(const ConfigImage &image);

    TransceiverSettings &settings() { return settings_; }
    ConfigImage &image() { return image_; }
    const PacketQueue &queue() const { return queue_; }
    ObjectList &PPKTbl() { return *ppk_; }
    StartMode startMode() const { return startMode_; }
    bool closing() const { return closing_; }
    // Panel types of CntTbl (TypeId, NameCentral) in table order; the current one.
    const QList<QPair<int, QString>> &panelTypes() const { return types_; }
    int currentType() const;
    bool setCurrentType(int typeId);
    QString typeName(int typeId) const;

    // Start: shows the start dialog; its choice continues the start.
    void FormShow();
    // The rest of the start once the mode is chosen (result 1: database, anything else: stand-alone).
    void startWith(int result);

    void LockMenu();
    void UnlockMenu();

    // Handlers.
    void WrBtnClick();
    void ItemWrClick() { WrBtnClick(); }
    void ItemSaveClick();
    void ItemLoadClick();
    void ImpItemClick();
    void AddAltIPBtnClick();
    void FrmtRadioGroupClick();
    void EtherProtClick();
    void DHCP_OnOffClick();
    void NavObjClick(NavButton button);
    // Ctrl+Shift+D (exactly) on the grid.
    void DBGrid1KeyUp(int key, Qt::KeyboardModifiers modifiers);
    void ItemExitClick();
    void USB1Click();
    void LanClick();
    void ItemReadClick();

    // The settings into the controls (after a read or a load).
    void showSettings();
    // A read image into the window: the header by the LAN rule, the list from the records.
    void decodeReadImage();
    // The list rebuilt from the image's records.
    void rebuildListFromRecords();
    void setObjCount(const QString &prefix);

    // Import dialog handlers detach the list's post handlers while it is shown.
    void setListHooksAttached(bool attached);

signals:
    // The program is to end with this exit code.
    void programEnded(int code);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWidgets();
    void bindSettings();
    bool openPanelTypes(StartMode mode);
    void box(const QString &caption, const QString &text, int icon, bool topMost = false);
    void focusControl(const QString &name);
    bool PPKTbl12BeforePost(ObjectRow &row);
    void PPKTbl12AfterPost();
    void showCurrentRow();
    void endProgram(int code);
    void finishSave();

    const int records_;
    TransceiverSettings settings_;
    ConfigImage image_;
    PacketQueue queue_;
    ObjectList *ppk_;
    QList<QPair<int, QString>> types_;
    StartMode startMode_ = StartMode::None;
    LinkMode linkMode_ = LinkMode::None;
    bool closing_ = false;
    bool quitRequested_ = false;
    bool shown_ = false;
    bool savePending_ = false;
    QString savePath_;
    bool loadingRow_ = false;
    Outlet *usb_ = nullptr;
    Outlet *lan_ = nullptr;
    UsbLink *usbLink_ = nullptr;
    LanLink *lanLink_ = nullptr;
    TForm_AL *reserveForm_ = nullptr;
    TA_Form1 *importForm_ = nullptr;
    TB_Form *startForm_ = nullptr;
    std::unique_ptr<sys::QuitListener> quit_;

public:
    // Controls, named as the window's parts are named.
    QMenu *ItemLink = nullptr;
    QAction *USB1 = nullptr, *Lan = nullptr, *ItemWr = nullptr, *ItemRead = nullptr, *ItemLoad = nullptr,
            *ItemSave = nullptr, *ImpItem = nullptr, *ItemExit = nullptr;
    QLineEdit *EditMAC = nullptr, *EditAPN = nullptr, *DHCP_IP = nullptr, *EditPort_Loc = nullptr,
              *Shl_IP = nullptr, *EditIP1_PCN = nullptr, *EditPort1_PCN = nullptr;
    RadioGroup *FrmtRadioGroup = nullptr, *ConvertGroup = nullptr, *EtherProt = nullptr,
               *DHCP_OnOff = nullptr;
    QComboBox *BaudBox = nullptr;
    QSpinBox *PeriodHB = nullptr;
    QWidget *LocLAN = nullptr;
    QLabel *LabelIP1 = nullptr, *LabelPort1 = nullptr;
    QPushButton *AddAltIPBtn = nullptr, *WrBtn = nullptr;
    QTableView *DBGrid1 = nullptr;
    Navigator *NavObj = nullptr;
    QLineEdit *ObjId = nullptr, *Accnt = nullptr, *P1 = nullptr, *P2 = nullptr, *WaitTest = nullptr;
    QTableWidget *N_PPK = nullptr;
    Navigator *NavType = nullptr;
    QLabel *ObjCountLbl = nullptr;
    QProgressBar *Gauge = nullptr;
};

} // namespace quillon
