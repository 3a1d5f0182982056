// Saving and loading configuration files through the window.
#include "QuillonFixture.h"

#include "configurator/core/ConfigFile.h"
#include "configurator/core/Write.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

using namespace quillon;

// Every test here follows one pattern: queue the answers for the dialogs in `answers`, trigger a
// menu action, then look at the boxes recorded, the file on disk and the state of the window.
// boxes() holds file dialogs and messages in one list, which messages() and fileDialogs()
// separate. The tests run for both programs, and `records` is the capacity of the one under test,
// from which file sizes and header positions follow.
class FilesTest : public QuillonTest
{
protected:
    void SetUp() override
    {
        QuillonTest::SetUp();
        // The types have to exist before the program is created and started, as in a real
        // stand-alone run.
        makeStandaloneTypes();
        createProgram();
        start(1);
    }
    // The message boxes shown (file dialogs left out).
    QStringList messages() const
    {
        QStringList out;
        for (const auto &b : answers->boxes())
            if (b.kind == ui::BoxRecord::Kind::Message)
                out << b.text;
        return out;
    }
    QList<ui::BoxRecord> fileDialogs() const
    {
        QList<ui::BoxRecord> out;
        for (const auto &b : answers->boxes())
            if (b.kind == ui::BoxRecord::Kind::File)
                out << b;
        return out;
    }
    QByteArray read(const QString &path)
    {
        QFile f(path);
        // A file that cannot be opened reads as empty, so a save that wrote nothing fails the size
        // or content check that follows.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        // An ASSERT in a helper returns from the helper alone: the failure is recorded, but the
        // calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QString savePath, loadPath;
};

TEST_P(FilesTest, SaveThenLoadInAFreshWindowGivesTheSameWindow)
{
    setValidSettings();
    form().FrmtRadioGroup->clickItem(0);
    form().EtherProt->clickItem(1);
    form().BaudBox->setCurrentText(QStringLiteral("57600"));
    form().PeriodHB->setValue(120);
    form().DHCP_OnOff->clickItem(1);
    QList<ObjectRow> rows;
    // The list is filled to capacity so that the last record, right before the header, is covered
    // too. Row i gets the number i + 1 padded to four digits and an account counted in hex from
    // 1000: with 300 records the last row is 0300 with account 112B.
    for (int i = 0; i < records; ++i)
        rows.push_back(ObjectRow{QString::number(i + 1).rightJustified(4, QLatin1Char('0')),
                                 QString::number(0x1000 + i, 16).toUpper(), 100, QStringLiteral("ППК GSM"),
                                 QStringLiteral("+380"), QString(), 0, 5, 0, 4, 0});
    form().PPKTbl().setRows(rows);
    // The addresses are put into the form and into the image separately, because the test bypasses
    // the dialog that an operator would use.
    reserveForm().setAddresses({"10.1.1.1", "10.1.1.2"});
    form().image().setReserveAddresses(
        {StrToIp(QStringLiteral("10.1.1.1")), StrToIp(QStringLiteral("10.1.1.2"))});
    savePath = QDir(home.path()).filePath(QStringLiteral("12345"));
    // The answer is queued before trigger(), since the file dialog is opened and answered inside
    // that call.
    answers->chooseFile(savePath);
    form().ItemSave->trigger();
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join('\n'));
    ASSERT_EQ(fileDialogs().size(), 1);
    EXPECT_EQ(fileDialogs()[0].fileKind, ui::FileRequest::Kind::Save);
    EXPECT_EQ(fileDialogs()[0].text, QStringLiteral("12345")) << "the proposed name is the factory number";
    savePath += QStringLiteral(".jqt"); // the default extension
    const QByteArray saved = read(savePath);
    EXPECT_EQ(saved.size(), fileSizeFor(records));
    // Without a link only the file items come back.
    EXPECT_TRUE(form().ItemLoad->isEnabled());
    EXPECT_TRUE(form().ItemSave->isEnabled());
    EXPECT_FALSE(form().ItemWr->isEnabled());

    // This is a copy, so it stays valid when the window it was read from is destroyed on the next
    // line.
    const TransceiverSettings before = form().settings();
    program.reset();
    createProgram();
    start(1);
    // The new window gets five addresses, more than the file holds, so the load has to replace the
    // list; writing over the first two would leave three behind.
    reserveForm().setAddresses({"9.9.9.1", "9.9.9.2", "9.9.9.3", "9.9.9.4", "9.9.9.5"});
    // Clearing drops the boxes of the save, so the counts below cover the load alone.
    answers->clear();
    answers->chooseFile(savePath);
    form().ItemLoad->trigger();
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join('\n'));
    ASSERT_EQ(fileDialogs().size(), 1);
    EXPECT_EQ(fileDialogs()[0].fileKind, ui::FileRequest::Kind::Open);
    TransceiverSettings after = form().settings();
    EXPECT_EQ(after.dhcp, 0) << "the DHCP choice keeps its current value";
    // The DHCP choice and the LAN address are taken over from the first window, which leaves them
    // out of the comparison while every other setting must match.
    after.dhcp = before.dhcp;
    after.lanAddress = before.lanAddress;
    EXPECT_EQ(after, before);
    EXPECT_EQ(form().EditMAC->text(), QStringLiteral("12345"));
    EXPECT_EQ(form().BaudBox->currentText(), QStringLiteral("57600"));
    EXPECT_EQ(form().PeriodHB->value(), 120);
    EXPECT_EQ(form().EtherProt->index(), 1);
    EXPECT_EQ(form().PPKTbl().count(), records);
    // The last row stands for the end of a full list, where a wrong record count or offset would
    // show first.
    EXPECT_EQ(form().PPKTbl().rows().back().account, rows.back().account);
    EXPECT_EQ(form().PPKTbl().rows().front().recNmb, 1);
    EXPECT_EQ(form().ObjCountLbl->text(), QStringLiteral("Количество объектов %1").arg(records));
    EXPECT_EQ(reserveForm().addresses(), (QStringList{"10.1.1.1", "10.1.1.2"}));
    EXPECT_EQ(form().image().reserveAddresses().size(), 2);

    // Saved again from the loaded window (with the same DHCP choice), the file is the same.
    form().DHCP_OnOff->clickItem(1);
    savePath = QDir(home.path()).filePath(QStringLiteral("again.jqt"));
    answers->chooseFile(savePath);
    form().ItemSave->trigger();
    EXPECT_TRUE(read(savePath) == saved);
}

TEST_P(FilesTest, FailedCheckOrEmptyNumberLeavesTheOldFile)
{
    savePath = QDir(home.path()).filePath(QStringLiteral("old.jqt"));
    // The known contents show whether a refused save has opened the file, since opening it for
    // writing would already empty it.
    write(savePath, QByteArray("old contents"));
    answers->press(ui::Button::Ok);
    form().ItemSave->trigger();
    ASSERT_EQ(answers->boxes().size(), 1) << "no dialog without a factory number";
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Конфигурирование"));
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Не определен заводской номер"));
    type("EditMAC", QStringLiteral("77"));
    // With a number present the save gets as far as the file dialog, so a path is queued as well
    // as the Ok for the message. The check of the settings fails after that and the file must
    // still be untouched.
    answers->chooseFile(savePath).press(ui::Button::Ok);
    form().ItemSave->trigger();
    EXPECT_EQ(answers->boxes().back().text, QStringLiteral("Не определен локальный порт"));
    EXPECT_EQ(read(savePath), QByteArray("old contents"));
    // A following write is not taken for a save.
    setValidSettings();
    answers->press(ui::Button::Ok);
    // The settings are valid now, so a save left pending from the refused attempts would overwrite
    // old.jqt here. The box about the link and the old contents show that the click was handled as
    // a write.
    form().WrBtnClick();
    EXPECT_EQ(answers->boxes().back().text,
              QStringLiteral("Нет связи с трансивером. Выберите канал USB или LAN."));
    EXPECT_EQ(read(savePath), QByteArray("old contents"));
}

TEST_P(FilesTest, BadFilesGetTheirBoxAndTheWindowKeepsWhatItHad)
{
    setValidSettings();
    form().PPKTbl().setRows({objRow(QStringLiteral("0001"), QStringLiteral("0001"))});
    const TransceiverSettings before = form().settings();
    // A blank image makes a well-formed file of the right size for this build, from which each bad
    // file below is made by one change.
    const QByteArray good = [this] {
        ConfigImage image(records);
        PacketQueue q;
        queueImage(image, q);
        return fileBytes(q);
    }();
    // The bad files are five bytes, less than the 12-byte head; two files in one; a file cut by 3
    // bytes, so that it no longer divides into 6-byte packets; and one whose first six letters are
    // replaced by six others, which leaves the length right and just the device name wrong.
    const struct {
        QByteArray bytes;
        const char *text;
        ui::Icon icon;
    } cases[] = {
        {QByteArray("Trans"), "Файл слишком короткий: в нем нет конфигурации трансивера.", ui::Icon::Warning},
        {good + good, "Файл слишком большой для конфигурации трансивера.", ui::Icon::Warning},
        {good.left(good.size() - 3), "Длина файла не кратна длине записи (6 байт).", ui::Icon::Warning},
        {QByteArray("Config") + good.mid(6), "Формат файла не соответствует типу устройства!",
         ui::Icon::Warning},
    };
    for (const auto &c : cases) {
        loadPath = QDir(home.path()).filePath(QStringLiteral("bad.jqt"));
        write(loadPath, c.bytes);
        answers->clear();
        answers->chooseFile(loadPath);
        // The format box is answered with Yes and the others with Ok. Even after the Yes the
        // window has to keep its settings and its one row.
        answers->press(c.icon == ui::Icon::Warning && QByteArray(c.text).startsWith("Формат")
                           ? ui::Button::Yes
                           : ui::Button::Ok);
        form().ItemLoad->trigger();
        // The first box is the file dialog, so the message is at index 1.
        ASSERT_EQ(answers->boxes().size(), 2);
        EXPECT_EQ(answers->boxes()[1].text, QString::fromUtf8(c.text));
        EXPECT_EQ(answers->boxes()[1].caption, QStringLiteral("Загрузка конфигурации"));
        EXPECT_EQ(answers->boxes()[1].icon, c.icon);
        EXPECT_TRUE(answers->failures().isEmpty()) << qPrintable(answers->failures().join('\n'));
        EXPECT_EQ(form().settings(), before);
        EXPECT_EQ(form().PPKTbl().count(), 1);
    }
}

TEST_P(FilesTest, PacketsRunningOutShowTheFailureBoxKeepingWhatItLoaded)
{
    // A file of this build's size whose packet of header byte 94 carries address 0: the records
    // start there and the file ends inside them.
    TransceiverSettings s;
    s.factoryNumber = QStringLiteral("4321");
    s.localIp = QStringLiteral("10.0.0.7");
    s.localPort = QStringLiteral("6000");
    s.gatewayIp = QStringLiteral("10.0.0.1");
    s.apn = QStringLiteral("internet");
    s.etherProt = ether::Kwz;
    ConfigImage image(records);
    // buildImage() must report nothing here: the settings are meant to be valid, and the fault is
    // put into the file afterwards.
    ASSERT_FALSE(buildImage(s, {}, image));
    PacketQueue q;
    queueImage(image, q);
    QByteArray file = fileBytes(q);
    const WritePacket p = makeWritePacket(0, 'Z');
    // The packet is replaced in place, so the length stays right and the load begins. With 300
    // records it lies at 12 + 6 * (14100 + 94) = 85176.
    file.replace(12 + 6 * (records * 47 + 94), 6, QByteArray(reinterpret_cast<const char *>(p.data()), 6));
    loadPath = QDir(home.path()).filePath(QStringLiteral("short.jqt"));
    write(loadPath, file);
    answers->chooseFile(loadPath).press(ui::Button::Ok);
    form().ItemLoad->trigger();
    EXPECT_EQ(messages(),
              QStringList{QStringLiteral("Возникла фатальная ошибка. Часть данных не загружена.")});
    EXPECT_EQ(answers->boxes().back().icon, ui::Icon::Error);
    // The number and the port stand in the header ahead of byte 94, so they were already taken
    // when the packets ran out, and they stay in the window.
    EXPECT_EQ(form().EditMAC->text(), QStringLiteral("4321"));
    EXPECT_EQ(form().EditPort_Loc->text(), QStringLiteral("6000"));
}

namespace
{

// The packets of `bytes` at header offset `offset` on, in a file of `records` records.
void patchHeader(QByteArray &file, int records, int offset, const QByteArray &bytes)
{
    for (int i = 0; i < bytes.size(); ++i) {
        // The header starts after all records and each image byte takes six file bytes behind the
        // 12-byte head. With 300 records, offset 97 is address 14197 and file position 12 + 6 *
        // 14197 = 85194.
        const int address = records * 47 + offset + i;
        // The packet is built anew rather than having its value byte changed, so its checksum fits
        // and the loader meets a bad value in a sound packet.
        const WritePacket p = makeWritePacket(quint16(address), quint8(bytes[i]));
        file.replace(12 + 6 * address, 6, QByteArray(reinterpret_cast<const char *>(p.data()), 6));
    }
}

QByteArray le32(quint32 v)
{
    // Low byte first, as the header stores its numbers: 3601 is 0x0E11 and gives 11 0E 00 00.
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
}

} // namespace

// Starts each test with a good file in `good` and a window that differs from it in number, access
// point, baud rate, period, format, objects and reserve addresses. A load that takes even part of
// a refused file therefore changes something that window() records.
class BadValueFilesTest : public FilesTest
{
protected:
    // A good file saved through the window, then the window set to something else.
    void SetUp() override
    {
        FilesTest::SetUp();
        setValidSettings();
        form().BaudBox->setCurrentText(QStringLiteral("19200"));
        form().PeriodHB->setValue(30);
        form().PPKTbl().setRows({objRow(QStringLiteral("0001"), QStringLiteral("00A1")),
                                 objRow(QStringLiteral("0002"), QStringLiteral("00A2"))});
        reserveForm().setAddresses({"10.1.1.1"});
        form().image().setReserveAddresses({StrToIp(QStringLiteral("10.1.1.1"))});
        savePath = QDir(home.path()).filePath(QStringLiteral("good.jqt"));
        answers->chooseFile(savePath);
        form().ItemSave->trigger();
        // The one box allowed is the file dialog; a message would mean that the save was refused
        // and `good` would be worthless.
        ASSERT_TRUE(answers->boxes().size() == 1 && messages().isEmpty())
            << qPrintable(messages().join('\n'));
        good = read(savePath);
        ASSERT_EQ(good.size(), fileSizeFor(records));

        type("EditMAC", QStringLiteral("777"));
        type("EditAPN", QStringLiteral("other.apn"));
        form().BaudBox->setCurrentText(QStringLiteral("2400"));
        form().PeriodHB->setValue(45);
        form().FrmtRadioGroup->clickItem(1);
        form().PPKTbl().setRows({objRow(QStringLiteral("0009"), QStringLiteral("00F9"))});
        // The label is left without a number, so a refused load that still refreshed the count
        // would be noticed.
        form().setObjCount(QStringLiteral("Количество объектов "));
        reserveForm().setAddresses({"10.2.2.2", "10.2.2.3"});
        answers->clear();
    }

    // A snapshot of the window for comparing before and after. Besides the settings it keeps the
    // raw image, where a change might not show in a control, and the texts of the controls
    // themselves. The defaulted comparison covers all five members.
    struct Window {
        TransceiverSettings settings;
        QList<ObjectRow> rows;
        QStringList reserve;
        QByteArray image;
        QStringList texts;
        bool operator==(const Window &) const = default;
    };
    Window window()
    {
        return {form().settings(),
                form().PPKTbl().rows(),
                reserveForm().addresses(),
                form().image().bytes(),
                {form().EditMAC->text(), form().EditAPN->text(), form().EditPort1_PCN->text(),
                 form().BaudBox->currentText(), QString::number(form().PeriodHB->value()),
                 QString::number(form().FrmtRadioGroup->index()), form().ObjCountLbl->text()}};
    }
    // Loads `bytes` from a file; the boxes shown.
    void load(const QByteArray &bytes)
    {
        loadPath = QDir(home.path()).filePath(QStringLiteral("patched.jqt"));
        write(loadPath, bytes);
        answers->clear();
        // One Ok is queued for the message. It stays unused when the file loads without a box, as
        // `good` does.
        answers->chooseFile(loadPath).press(ui::Button::Ok);
        form().ItemLoad->trigger();
    }

    QByteArray good;
};

TEST_P(BadValueFilesTest, AValueNoControlCanShowRefusesTheFileNamingItsField)
{
    // The capacity of the other program, whose files have a different length and must be refused
    // by name.
    const int other = records == 300 ? 600 : 300;
    const QByteArray otherBuilds = [&] {
        ConfigImage image(other);
        PacketQueue q;
        queueImage(image, q);
        return fileBytes(q);
    }();
    // Values lie just past a limit where there is one: 123456 has six digits for a field of five,
    // and periods 0 and 3601 enclose the range 1 to 3600. A patch at 22 + 3 is reported as
    // position 4, since positions count from 1. The short baud text is padded with zeros to six
    // bytes to wipe out the 19200 saved there, and its length is given because a zero would end
    // the string.
    const struct {
        const char *what;
        int offset;      // header offset of the patch, -1: the whole file below
        QByteArray data; // the patched bytes, or the whole file
        const char *named;
    } cases[] = {
        {"factory number beyond the edit's 5 digits", 14, le32(123456), "Заводской номер: в файле 123456"},
        {"largest factory number", 14, le32(0xFFFFFFFFu), "Заводской номер: в файле 4294967295"},
        {"non-ASCII access point name", 22 + 3, QByteArray("\xC0"), "APN: в файле байт \\xC0 в позиции 4"},
        {"control byte in the access point name", 22, QByteArray("\x07"),
         "APN: в файле байт \\x07 в позиции 1"},
        {"test period 0", 97, le32(0), "Период теста, с: в файле 0"},
        {"test period beyond 3600", 97, le32(3601), "Период теста, с: в файле 3601"},
        {"unknown baud text", 88, QByteArray("1234\0\0", 6), "Скорость (USB): в файле \"1234\""},
        {"empty baud text", 88, QByteArray(6, '\0'), "Скорость (USB): в файле \"\""},
        {"transfer mode 5", 101, QByteArray("\x05"), "Протокол и канал передачи в ПЭВМ: в файле значение 5"},
        {"the other build's file", -1, otherBuilds, other == 600 ? "на 600 объектов" : "на 300 объектов"},
        {"a file one packet short", -1, good.left(good.size() - 6), "Длина файла не соответствует"},
        {"a file cut inside the header", -1, good.left(12 + 6 * (records * 47 + 30)),
         "Длина файла не соответствует"},
    };
    const Window before = window();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a fresh copy, so patches do not add up and the box must name this
        // case's field.
        QByteArray file = good;
        if (c.offset >= 0)
            patchHeader(file, records, c.offset, c.data);
        else
            file = c.data;
        load(file);
        ASSERT_EQ(answers->boxes().size(), 2) << "the file dialog and one box";
        const ui::BoxRecord &box = answers->boxes()[1];
        EXPECT_EQ(box.caption, QStringLiteral("Загрузка конфигурации"));
        EXPECT_EQ(box.icon, ui::Icon::Warning);
        // Ok is the sole button: the refusal is a statement, and the operator is not asked whether
        // to load anyway.
        EXPECT_EQ(box.buttons, ui::Buttons(ui::Button::Ok));
        EXPECT_TRUE(box.text.contains(QString::fromUtf8(c.named))) << qPrintable(box.text);
        EXPECT_TRUE(box.text.contains(QStringLiteral("Файл не загружен"))) << qPrintable(box.text);
        EXPECT_TRUE(answers->failures().isEmpty()) << qPrintable(answers->failures().join('\n'));
        // The comparison covers the whole snapshot, so values read ahead of the bad one must not
        // have reached the window either.
        EXPECT_TRUE(window() == before) << "the window is as it was";
    }
    // The good file itself loads without a box.
    load(good);
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join('\n'));
    // The number was 777 before this load, so 12345 shows that the refusals above came from the
    // patches and not from the file they were made from.
    EXPECT_EQ(form().EditMAC->text(), QStringLiteral("12345"));
    EXPECT_EQ(form().PPKTbl().count(), 2);
}

TEST_P(BadValueFilesTest, ServerPortZeroIsSetToTheFixedPortWithABoxAndTheFileStillSaves)
{
    // The operator cannot edit the server port, so a 0 from the file would refuse every write.
    QByteArray file = good;
    // The server port takes two bytes at header offset 18; the rest of the file stays as saved.
    patchHeader(file, records, 18, QByteArray(2, '\0'));
    load(file);
    ASSERT_EQ(messages().size(), 1);
    const ui::BoxRecord &box = answers->boxes().back();
    EXPECT_EQ(box.caption, QStringLiteral("Загрузка конфигурации"));
    EXPECT_EQ(box.icon, ui::Icon::Warning);
    EXPECT_TRUE(box.text.contains(QStringLiteral("IP-порт СИ: в файле 0"))) << qPrintable(box.text);
    EXPECT_TRUE(box.text.contains(QStringLiteral("9999")));
    // The rest of the file is taken.
    EXPECT_EQ(form().EditPort1_PCN->text(), QStringLiteral("9999"));
    // The setting is checked besides the text of the control, because the save takes the settings
    // and would be refused with a zero port.
    EXPECT_EQ(form().settings().serverPort, QStringLiteral("9999"));
    EXPECT_EQ(form().EditMAC->text(), QStringLiteral("12345"));
    EXPECT_EQ(form().BaudBox->currentText(), QStringLiteral("19200"));
    EXPECT_EQ(form().PeriodHB->value(), 30);
    EXPECT_EQ(form().PPKTbl().count(), 2);
    EXPECT_EQ(reserveForm().addresses(), QStringList{QStringLiteral("10.1.1.1")});

    // Saved again, the file is the good one.
    savePath = QDir(home.path()).filePath(QStringLiteral("again.jqt"));
    answers->clear();
    answers->chooseFile(savePath);
    form().ItemSave->trigger();
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join('\n'));
    // Equality with `good` shows that the corrected port 9999 reached the file and that the load
    // lost nothing else.
    EXPECT_TRUE(read(savePath) == good);
}

// Tests written with TEST_P do not run until their suite is instantiated, and a derived fixture is
// a suite of its own, so each of the two needs its line.
QUILLON_BOTH_PROGRAMS(FilesTest);
QUILLON_BOTH_PROGRAMS(BadValueFilesTest);
