// Saving and loading configuration files through the window.
#include "QuillonFixture.h"

#include "configurator/core/ConfigFile.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

using namespace quillon;

class FilesTest : public QuillonTest
{
protected:
    void SetUp() override
    {
        QuillonTest::SetUp();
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
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QString savePath, loadPath;
};

TEST_F(FilesTest, SaveThenLoadInAFreshWindowGivesTheSameWindow)
{
    setValidSettings();
    form().FrmtRadioGroup->clickItem(0);
    form().EtherProt->clickItem(1);
    form().BaudBox->setCurrentText(QStringLiteral("57600"));
    form().PeriodHB->setValue(120);
    form().DHCP_OnOff->clickItem(1);
    QList<ObjectRow> rows;
    for (int i = 0; i < Records; ++i)
        rows.push_back(ObjectRow{QString::number(i + 1).rightJustified(4, QLatin1Char('0')),
                                 QString::number(0x1000 + i, 16).toUpper(), 100, QStringLiteral("ППК GSM"),
                                 QStringLiteral("+380"), QString(), 0, 5, 0, 4, 0});
    form().PPKTbl().setRows(rows);
    reserveForm().setAddresses({"10.1.1.1", "10.1.1.2"});
    form().image().setReserveAddresses(
        {StrToIp(QStringLiteral("10.1.1.1")), StrToIp(QStringLiteral("10.1.1.2"))});
    savePath = QDir(home.path()).filePath(QStringLiteral("12345"));
    answers->chooseFile(savePath);
    form().ItemSave->trigger();
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join('\n'));
    ASSERT_EQ(fileDialogs().size(), 1);
    EXPECT_EQ(fileDialogs()[0].fileKind, ui::FileRequest::Kind::Save);
    EXPECT_EQ(fileDialogs()[0].text, QStringLiteral("12345")) << "the proposed name is the factory number";
    savePath += QStringLiteral(".jqt"); // the default extension
    const QByteArray saved = read(savePath);
    EXPECT_EQ(saved.size(), fileSizeFor(Records));
    // Without a link only the file items come back.
    EXPECT_TRUE(form().ItemLoad->isEnabled());
    EXPECT_TRUE(form().ItemSave->isEnabled());
    EXPECT_FALSE(form().ItemWr->isEnabled());

    const TransceiverSettings before = form().settings();
    program.reset();
    createProgram();
    start(1);
    reserveForm().setAddresses({"9.9.9.1", "9.9.9.2", "9.9.9.3", "9.9.9.4", "9.9.9.5"});
    answers->clear();
    answers->chooseFile(savePath);
    form().ItemLoad->trigger();
    EXPECT_TRUE(messages().isEmpty()) << qPrintable(messages().join('\n'));
    ASSERT_EQ(fileDialogs().size(), 1);
    EXPECT_EQ(fileDialogs()[0].fileKind, ui::FileRequest::Kind::Open);
    TransceiverSettings after = form().settings();
    EXPECT_EQ(after.dhcp, 0) << "the DHCP choice keeps its current value";
    after.dhcp = before.dhcp;
    after.lanAddress = before.lanAddress;
    EXPECT_EQ(after, before);
    EXPECT_EQ(form().EditMAC->text(), QStringLiteral("12345"));
    EXPECT_EQ(form().BaudBox->currentText(), QStringLiteral("57600"));
    EXPECT_EQ(form().PeriodHB->value(), 120);
    EXPECT_EQ(form().EtherProt->index(), 1);
    EXPECT_EQ(form().PPKTbl().count(), Records);
    EXPECT_EQ(form().PPKTbl().rows().back().account, rows.back().account);
    EXPECT_EQ(form().PPKTbl().rows().front().recNmb, 1);
    EXPECT_EQ(form().ObjCountLbl->text(), QStringLiteral("Количество объектов %1").arg(Records));
    EXPECT_EQ(reserveForm().addresses(), (QStringList{"10.1.1.1", "10.1.1.2"}));
    EXPECT_EQ(form().image().reserveAddresses().size(), 2);

    // Saved again from the loaded window (with the same DHCP choice), the file is the same.
    form().DHCP_OnOff->clickItem(1);
    savePath = QDir(home.path()).filePath(QStringLiteral("again.jqt"));
    answers->chooseFile(savePath);
    form().ItemSave->trigger();
    EXPECT_TRUE(read(savePath) == saved);
}

TEST_F(FilesTest, FailedCheckOrEmptyNumberLeavesTheOldFile)
{
    savePath = QDir(home.path()).filePath(QStringLiteral("old.jqt"));
    write(savePath, QByteArray("old contents"));
    answers->press(ui::Button::Ok);
    form().ItemSave->trigger();
    ASSERT_EQ(answers->boxes().size(), 1) << "no dialog without a factory number";
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Конфигурирование"));
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Не определен заводской номер"));
    type("EditMAC", QStringLiteral("77"));
    answers->chooseFile(savePath).press(ui::Button::Ok);
    form().ItemSave->trigger();
    EXPECT_EQ(answers->boxes().back().text, QStringLiteral("Не определен локальный порт"));
    EXPECT_EQ(read(savePath), QByteArray("old contents"));
    // A following write is not taken for a save.
    setValidSettings();
    answers->press(ui::Button::Ok);
    form().WrBtnClick();
    EXPECT_EQ(answers->boxes().back().text,
              QStringLiteral("Нет связи с трансивером. Выберите канал USB или LAN."));
    EXPECT_EQ(read(savePath), QByteArray("old contents"));
}

TEST_F(FilesTest, BadFilesGetTheirBoxAndTheWindowKeepsWhatItHad)
{
    setValidSettings();
    form().PPKTbl().setRows({objRow(QStringLiteral("0001"), QStringLiteral("0001"))});
    const TransceiverSettings before = form().settings();
    const QByteArray good = [] {
        ConfigImage image(Records);
        PacketQueue q;
        queueImage(image, q);
        return fileBytes(q);
    }();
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
        answers->press(c.icon == ui::Icon::Warning && QByteArray(c.text).startsWith("Формат")
                           ? ui::Button::Yes
                           : ui::Button::Ok);
        form().ItemLoad->trigger();
        ASSERT_EQ(answers->boxes().size(), 2);
        EXPECT_EQ(answers->boxes()[1].text, QString::fromUtf8(c.text));
        EXPECT_EQ(answers->boxes()[1].caption, QStringLiteral("Загрузка конфигурации"));
        EXPECT_EQ(answers->boxes()[1].icon, c.icon);
        EXPECT_TRUE(answers->failures().isEmpty()) << qPrintable(answers->failures().join('\n'));
        EXPECT_EQ(form().settings(), before);
        EXPECT_EQ(form().PPKTbl().count(), 1);
    }
}

TEST_F(FilesTest, ShortFileShowsTheFailureBoxKeepingWhatItLoaded)
{
    ConfigImage image(Records);
    image.setHeader32(14, 4321);
    image.setHeader16(20, 6000);
    PacketQueue q;
    queueImage(image, q);
    QByteArray file = fileBytes(q);
    // Cut after the local port, inside the access point name.
    file.truncate(12 + 6 * (Records * 47 + 30));
    loadPath = QDir(home.path()).filePath(QStringLiteral("short.jqt"));
    write(loadPath, file);
    answers->chooseFile(loadPath).press(ui::Button::Ok);
    form().ItemLoad->trigger();
    EXPECT_EQ(messages(),
              QStringList{QStringLiteral("Возникла фатальная ошибка. Часть данных не загружена.")});
    EXPECT_EQ(answers->boxes().back().icon, ui::Icon::Error);
    EXPECT_EQ(form().EditMAC->text(), QStringLiteral("4321"));
    EXPECT_EQ(form().EditPort_Loc->text(), QStringLiteral("6000"));
}
