// The main window: transfer-mode, type and DHCP handlers, key filters, the menu lock, manual entry
// of objects, clearing the list, the write without an outlet, and the reserve-server list.
#include "QuillonFixture.h"

#include "configurator/core/Image.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

using namespace quillon;

class MainWindowTest : public QuillonTest
{
protected:
    void SetUp() override
    {
        QuillonTest::SetUp();
        makeStandaloneTypes();
        createProgram();
        start(1);
    }
    void addRow(const QString &obj, const QString &account)
    {
        form().NavObj->click(NavButton::Insert);
        type("ObjId", obj);
        type("Accnt", account);
        form().NavObj->click(NavButton::Post);
    }
};

TEST_P(MainWindowTest, TransferModeShowsAndHidesItsControls)
{
    const struct {
        int frmt;
        bool convertVisible;
        int convert;
        bool etherEnabled;
        bool serverVisible;
    } cases[] = {{1, true, 0, true, false}, {2, false, -1, false, false}, {0, false, -1, true, true}};
    for (const auto &c : cases) {
        form().EtherProt->setIndex(1);
        form().settings().etherProt = 1;
        form().FrmtRadioGroup->clickItem(c.frmt);
        EXPECT_EQ(!form().ConvertGroup->isHidden(), c.convertVisible) << c.frmt;
        EXPECT_EQ(form().ConvertGroup->index(), c.convert);
        EXPECT_EQ(form().settings().convert, c.convert);
        EXPECT_EQ(form().EtherProt->isEnabled(), c.etherEnabled);
        EXPECT_EQ(form().EtherProt->index(), c.etherEnabled ? 1 : -1);
        for (QWidget *w :
             std::initializer_list<QWidget *>{form().AddAltIPBtn, form().EditIP1_PCN, form().EditPort1_PCN})
            EXPECT_EQ(!w->isHidden(), c.serverVisible) << c.frmt;
    }
    EXPECT_TRUE(answers->boxes().isEmpty());
}

TEST_P(MainWindowTest, DeviceTypeWarnsOnlyInUsbMode)
{
    answers->setAutoOk(true);
    form().EtherProt->clickItem(1);
    EXPECT_TRUE(answers->boxes().isEmpty());
    form().FrmtRadioGroup->clickItem(1);
    form().EtherProt->clickItem(0);
    form().EtherProt->clickItem(1);
    ASSERT_EQ(answers->boxes().size(), 2);
    EXPECT_EQ(answers->boxes()[0].text,
              QStringLiteral("Трансивер будет конфигурироваться для работы с охранным пультом!"));
    EXPECT_EQ(answers->boxes()[1].text,
              QStringLiteral("Трансивер будет конфигурироваться для работы с пожарным пультом!"));
    EXPECT_EQ(answers->boxes()[1].caption, QStringLiteral("Тип трансивера"));
    EXPECT_TRUE(answers->boxes()[1].topMost);
}

TEST_P(MainWindowTest, DhcpHidesTheLocalPanel)
{
    form().DHCP_OnOff->clickItem(1);
    EXPECT_TRUE(form().LocLAN->isHidden());
    EXPECT_EQ(form().settings().dhcp, 1);
    form().DHCP_OnOff->clickItem(0);
    EXPECT_FALSE(form().LocLAN->isHidden());
    EXPECT_EQ(form().settings().dhcp, 0);
}

TEST_P(MainWindowTest, KeyFiltersTakeTypedAndPastedTextAlike)
{
    const struct {
        const char *edit;
        QString typed;
        QString kept;
    } cases[] = {
        {"EditMAC", QStringLiteral("1a2-34567"), QStringLiteral("12345")},
        {"EditPort_Loc", QStringLiteral("8o0.80"), QStringLiteral("8080")},
        {"DHCP_IP", QStringLiteral("10,0.0.x1"), QStringLiteral("100.0.1")},
        {"ObjId", QStringLiteral("0aB9f"), QStringLiteral("0B9")},
        {"P1", QStringLiteral("+38(050)1"), QStringLiteral("+380501")},
        {"EditAPN", QStringLiteral("апн.net"), QStringLiteral(".net")},
        {"EditAPN", QString(70, QLatin1Char('a')), QString(64, QLatin1Char('a'))},
        {"Accnt", QStringLiteral("12-34-5"), QStringLiteral("1234")},
    };
    form().NavObj->click(NavButton::Insert);
    for (const auto &c : cases) {
        type(c.edit, c.typed);
        auto *edit = child<QLineEdit>(c.edit);
        EXPECT_EQ(edit->text(), c.kept) << c.edit;
        edit->clear();
        edit->insert(c.typed); // pasted
        EXPECT_EQ(edit->text(), c.kept) << c.edit << " pasted";
    }
    EXPECT_EQ(form().settings().factoryNumber, QStringLiteral("12345"));
}

TEST_P(MainWindowTest, LockAndUnlockTheMenu)
{
    form().UnlockMenu();
    EXPECT_FALSE(form().WrBtn->isHidden());
    for (QAction *a :
         {form().ItemLink->menuAction(), form().ItemWr, form().ItemRead, form().ItemLoad, form().ItemSave})
        EXPECT_TRUE(a->isEnabled());
    form().LockMenu();
    EXPECT_TRUE(form().WrBtn->isHidden());
    for (QAction *a :
         {form().ItemLink->menuAction(), form().ItemWr, form().ItemRead, form().ItemLoad, form().ItemSave})
        EXPECT_FALSE(a->isEnabled());
    EXPECT_TRUE(form().ItemExit->isEnabled());
}

TEST_P(MainWindowTest, ManualEntryChecksTypesAndSorts)
{
    ASSERT_TRUE(form().setCurrentType(200));
    addRow(QStringLiteral("0010"), QStringLiteral("00A1"));
    addRow(QStringLiteral("000b"), QStringLiteral("00A2")); // the filter keeps capitals only: "000"
    addRow(QStringLiteral("0002"), QStringLiteral("00A3"));
    addRow(QStringLiteral("000A"), QStringLiteral("00A4"));
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Не опрелен номер объекта!"));
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Ошибка"));
    const auto &rows = form().PPKTbl().rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].obj, QStringLiteral("0002"));
    EXPECT_EQ(rows[1].obj, QStringLiteral("000A"));
    EXPECT_EQ(rows[2].obj, QStringLiteral("0010"));
    EXPECT_EQ(rows[0].typeId, 200);
    EXPECT_EQ(rows[0].prot, 4);
    EXPECT_EQ(rows[0].nPpk, QStringLiteral("ППК GSM/GPRS"));
    EXPECT_EQ(form().ObjCountLbl->text(), QStringLiteral("Количество объектов 3"));
    // A three-character panel number is refused too.
    addRow(QStringLiteral("0003"), QStringLiteral("123"));
    EXPECT_EQ(answers->boxes().back().text, QStringLiteral("Не опрелен номер ППК!"));
    EXPECT_EQ(form().PPKTbl().count(), 3);
}

TEST_P(MainWindowTest, TestPeriodBeyondTheRecordFieldIsRefusedAtEntryAndAtTheWrite)
{
    // Entry: one minute more than the record's 4 bytes of seconds hold is refused with its box.
    form().NavObj->click(NavButton::Insert);
    type("ObjId", QStringLiteral("0001"));
    type("Accnt", QStringLiteral("00A1"));
    type("WaitTest", QStringLiteral("71582789"));
    answers->press(ui::Button::Ok);
    form().NavObj->click(NavButton::Post);
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Ошибка"));
    EXPECT_TRUE(answers->boxes()[0].text.contains(QStringLiteral("71582788")))
        << qPrintable(answers->boxes()[0].text);
    EXPECT_EQ(form().PPKTbl().count(), 0);
    form().NavObj->click(NavButton::Insert);
    type("ObjId", QStringLiteral("0001"));
    type("Accnt", QStringLiteral("00A1"));
    type("WaitTest", QStringLiteral("71582788"));
    form().NavObj->click(NavButton::Post);
    ASSERT_EQ(form().PPKTbl().count(), 1);
    EXPECT_EQ(form().PPKTbl().rows()[0].waitTest, MaxWaitTestMinutes);
    EXPECT_EQ(answers->boxes().size(), 1);

    // The write: a row that came in with a longer period is refused and made current; nothing is
    // built, and a save leaves no file.
    setValidSettings();
    ObjectRow longer = objRow(QStringLiteral("0002"), QStringLiteral("00A2"));
    longer.waitTest = MaxWaitTestMinutes + 1;
    form().PPKTbl().setRows({form().PPKTbl().rows()[0], longer});
    answers->clear();
    answers->press(ui::Button::Ok);
    form().WrBtnClick();
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_TRUE(answers->boxes()[0].text.contains(QStringLiteral("0002")))
        << qPrintable(answers->boxes()[0].text);
    EXPECT_EQ(form().PPKTbl().current(), 1);
    EXPECT_EQ(form().WaitTest->text(), QStringLiteral("71582789"));
    EXPECT_EQ(form().queue().size(), 0);
    EXPECT_TRUE(form().ItemSave->isEnabled());
    const QString path = QDir(home.path()).filePath(QStringLiteral("wait.jqt"));
    answers->chooseFile(path).press(ui::Button::Ok);
    form().ItemSave->trigger();
    EXPECT_TRUE(answers->boxes().back().text.contains(QStringLiteral("0002")));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(answers->failures().isEmpty()) << qPrintable(answers->failures().join('\n'));
}

TEST_P(MainWindowTest, InsertBeyondTheCapacityIsRefused)
{
    QList<ObjectRow> rows;
    for (int i = 0; i < records - 1; ++i)
        rows.push_back(
            objRow(QStringLiteral("0001"), QString::number(i, 16).rightJustified(4, QLatin1Char('0'))));
    form().PPKTbl().setRows(rows);
    addRow(QStringLiteral("9999"), QStringLiteral("FFFF"));
    EXPECT_EQ(form().PPKTbl().count(), records);
    EXPECT_TRUE(answers->boxes().isEmpty());
    answers->press(ui::Button::Ok);
    form().NavObj->click(NavButton::Insert);
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Превышено максимально-допустимое число объектов"));
    EXPECT_EQ(form().PPKTbl().state(), ObjectList::State::Browse);
    EXPECT_EQ(form().PPKTbl().count(), records);
}

TEST_P(MainWindowTest, CtrlShiftDClearsTheListWithExactlyThoseModifiers)
{
    addRow(QStringLiteral("0001"), QStringLiteral("0001"));
    const Qt::KeyboardModifiers others[] = {Qt::ControlModifier, Qt::ShiftModifier,
                                            Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier,
                                            Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier};
    for (const auto m : others)
        sendKey(form().DBGrid1, Qt::Key_D, m);
    EXPECT_TRUE(answers->boxes().isEmpty());
    answers->press(ui::Button::No).press(ui::Button::Yes);
    sendKey(form().DBGrid1, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form().PPKTbl().count(), 1);
    sendKey(form().DBGrid1, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(form().PPKTbl().count(), 0);
    ASSERT_EQ(answers->boxes().size(), 2);
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Вы действительно хотите очистить список ППК?"));
    EXPECT_EQ(answers->boxes()[0].defaultButton, ui::Button::No);
    EXPECT_EQ(form().ObjCountLbl->text(), QStringLiteral("Количество объектов 0"));
}

TEST_P(MainWindowTest, FailedCheckFocusesItsControlAndUnlocks)
{
    answers->press(ui::Button::Ok);
    form().WrBtnClick();
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Не определен заводской номер"));
    EXPECT_EQ(answers->boxes()[0].icon, ui::Icon::Error);
    EXPECT_TRUE(form().ItemSave->isEnabled());
}

TEST_P(MainWindowTest, WriteWithoutAnOutletTellsAndUnlocks)
{
    setValidSettings();
    answers->press(ui::Button::Ok);
    form().WrBtnClick();
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].text,
              QStringLiteral("Нет связи с трансивером. Выберите канал USB или LAN."));
    EXPECT_EQ(form().queue().size(), records * 47 + 422) << "the packets are built";
    EXPECT_TRUE(form().ItemLoad->isEnabled());
    EXPECT_TRUE(form().ItemLink->menuAction()->isEnabled());
}

TEST_P(MainWindowTest, WriteGoesToTheFirstReadyOutlet)
{
    struct FakeOutlet : Outlet {
        bool ready = false;
        int packets = -1;
        bool canWrite() const override { return ready; }
        void startWrite(const PacketQueue &q) override { packets = q.size(); }
    } usb, lan;
    lan.ready = true;
    form().setOutlets(&usb, &lan);
    setValidSettings();
    form().WrBtnClick();
    EXPECT_TRUE(answers->boxes().isEmpty());
    EXPECT_EQ(usb.packets, -1);
    EXPECT_EQ(lan.packets, records * 47 + 422);
    EXPECT_FALSE(form().ItemLoad->isEnabled()) << "the menu stays locked while the outlet writes";
    form().setOutlets(nullptr, nullptr);
}

TEST_P(MainWindowTest, ReserveListLimitFormatClearAndSave)
{
    TForm_AL &al = reserveForm();
    form().AddAltIPBtnClick();
    EXPECT_TRUE(al.isVisible());
    EXPECT_EQ(al.windowModality(), Qt::ApplicationModal);
    QStringList full;
    for (int i = 0; i < 79; ++i)
        full << QStringLiteral("10.0.%1.%2").arg(i / 250).arg(1 + i % 250);
    al.setAddresses(full);
    // A malformed address is refused and not stored.
    answers->press(ui::Button::Ok);
    al.TrNav->click(NavButton::Insert);
    al.TrnIP->setText(QStringLiteral("10.0.0.256"));
    al.TrNav->click(NavButton::Post);
    EXPECT_EQ(answers->boxes().back().text, QStringLiteral("Нарушен формат IP-адреса"));
    EXPECT_EQ(al.addresses().size(), 79);
    al.TrnIP->setText(QStringLiteral("10.9.9.9"));
    al.TrNav->click(NavButton::Post);
    EXPECT_EQ(al.addresses().size(), 80);
    EXPECT_EQ(al.TrCnt->text(), QStringLiteral("80"));
    // The 81st is refused.
    answers->press(ui::Button::Ok);
    al.TrNav->click(NavButton::Insert);
    EXPECT_EQ(answers->boxes().back().text, QStringLiteral("Превышение допустимого числа IP - адресов"));
    EXPECT_EQ(answers->boxes().back().caption, QStringLiteral("Запись IP - адреса"));
    EXPECT_FALSE(al.editing());
    // Saved on close.
    answers->press(ui::Button::Yes);
    al.close();
    EXPECT_EQ(answers->boxes().back().text, QStringLiteral("Сохранить список?"));
    EXPECT_EQ(form().image().reserveAddresses().size(), 80);
    EXPECT_EQ(form().image().reserveAddress(79), StrToIp(QStringLiteral("10.9.9.9")));
    // "No" to the clear question keeps the list but zeroes the image's addresses.
    form().AddAltIPBtnClick();
    answers->press(ui::Button::No);
    al.Button1Click();
    EXPECT_EQ(answers->boxes().back().text, QStringLiteral("Очистить список?"));
    EXPECT_EQ(answers->boxes().back().defaultButton, ui::Button::No);
    EXPECT_EQ(al.addresses().size(), 80);
    EXPECT_TRUE(form().image().reserveAddresses().isEmpty());
    // "No" to the save question leaves the image as it is.
    answers->press(ui::Button::No);
    al.close();
    EXPECT_TRUE(form().image().reserveAddresses().isEmpty());
    // Yes empties the list; saving three then writes exactly three.
    form().AddAltIPBtnClick();
    answers->press(ui::Button::Yes);
    al.Button1Click();
    EXPECT_TRUE(al.addresses().isEmpty());
    al.setAddresses({"1.1.1.1", "2.2.2.2", "3.3.3.3"});
    answers->press(ui::Button::Yes);
    al.close();
    EXPECT_EQ(form().image().reserveAddresses().size(), 3);
    EXPECT_TRUE(answers->failures().isEmpty()) << qPrintable(answers->failures().join('\n'));
}

TEST_P(MainWindowTest, ReadImageFillsTheWindowWithoutTheTypeWarning)
{
    ConfigImage &image = form().image();
    image.setHeaderByte(101, 0x80 | 0x20 | 1); // USB, "0->A", Sarn
    image.setHeader32(14, 777);
    image.setHeader16(20, 4001);
    image.setHeader32(6, StrToIp(QStringLiteral("10.2.2.2")));
    image.setHeaderText(22, 64, "apn");
    image.setHeaderText(88, 6, "38400");
    image.setHeader32(97, 30);
    image.setHeader32(102 + 4 * 5, StrToIp(QStringLiteral("7.7.7.7")));
    const int slot = 3, base = (slot - 1) * 47;
    for (const auto &[offset, byte] : std::initializer_list<std::pair<int, int>>{{26, 'A'},
                                                                                 {27, '0'},
                                                                                 {28, '0'},
                                                                                 {29, '1'},
                                                                                 {30, '0'},
                                                                                 {31, '0'},
                                                                                 {32, '0'},
                                                                                 {33, '7'},
                                                                                 {34, 8},
                                                                                 {35, 4}})
        image.setByte(base + offset, quint8(byte));
    form().DHCP_OnOff->clickItem(1);
    form().decodeReadImage();
    EXPECT_TRUE(answers->boxes().isEmpty()) << "no type warning while reading";
    EXPECT_EQ(form().FrmtRadioGroup->index(), 1);
    EXPECT_FALSE(form().ConvertGroup->isHidden());
    // Bits 4-7 are 0xA0: the 600-record build leaves the conversion as it was (none).
    EXPECT_EQ(form().ConvertGroup->index(), records == 600 ? -1 : 1);
    EXPECT_EQ(form().EtherProt->index(), 1);
    EXPECT_EQ(form().EditMAC->text(), QStringLiteral("777"));
    EXPECT_EQ(form().EditPort_Loc->text(), QStringLiteral("4001"));
    EXPECT_EQ(form().DHCP_IP->text(), QStringLiteral("10.2.2.2"));
    EXPECT_EQ(form().EditAPN->text(), QStringLiteral("apn"));
    EXPECT_EQ(form().BaudBox->currentText(), QStringLiteral("38400"));
    EXPECT_EQ(form().DHCP_OnOff->index(), 1) << "the DHCP choice is not read";
    ASSERT_EQ(form().PPKTbl().count(), 1);
    EXPECT_EQ(form().PPKTbl().rows()[0].recNmb, slot);
    EXPECT_EQ(form().PPKTbl().rows()[0].typeId, 201) << "old code 8";
    EXPECT_EQ(form().PPKTbl().rows()[0].nPpk, QStringLiteral("Тип ППК не определен"));
    EXPECT_EQ(form().ObjCountLbl->text(), QStringLiteral("Количество объектов 1"));
    EXPECT_EQ(reserveForm().addresses(), QStringList{QStringLiteral("7.7.7.7")});
    EXPECT_TRUE(form().ItemWr->isEnabled());
}

QUILLON_BOTH_PROGRAMS(MainWindowTest);
