// The USB serial link: the port choice, the link test on T2, the reply codes, the write packet by
// packet with the output buffer's room, the reply watchdog, and the image a transceiver on a
// pseudo-terminal receives.
#include "QuillonFixture.h"

#include "configurator/FakeTransceivers.h"
#include "configurator/links/UsbLink.h"
#include "platform/serial/FakePort.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>

using namespace quillon;

namespace
{

// Builds the packet the tests expect for one image byte: a lead byte, the address with its low
// byte first, the data, then the checksum from withCrc(). Address 300 is 0x012C and goes out as 2C
// 01. The whole packet is six bytes, which the length checks below rely on.
QByteArray packet(int address, quint8 data)
{
    return fakes::withCrc(QByteArray(1, char(0x3B)) + char(address & 0xFF) + char(address >> 8) + char(data));
}

} // namespace

class UsbLinkTest : public QuillonTest
{
protected:
    void SetUp() override
    {
        QuillonTest::SetUp();
        // The factory must be in place before createProgram(), so that the link is built on a
        // FakePort. The unchecked cast in port() depends on it.
        serial::setPortFactory([](QObject *parent) { return new serial::FakePort(parent); });
        makeStandaloneTypes();
        createProgram();
        start(1);
        ASSERT_TRUE(serial::setDeviceForCom(5, QStringLiteral("/dev/fake-transceiver")));
    }
    void TearDown() override
    {
        QuillonTest::TearDown();
        // The factory is shared by the whole process. Clearing it keeps fake ports out of later
        // suites such as UsbPtyTest, which needs the real one.
        serial::setPortFactory({});
    }
    UsbLink &usb() { return *program->Usb; }
    serial::FakePort &port() { return *static_cast<serial::FakePort *>(usb().port()); }
    // Feeds one reply byte to the link as if the transceiver had sent it. The link reacts before
    // the call returns, so tests check the result on the next line without waiting.
    void reply(quint8 code) { port().injectReceived(QByteArray(1, char(code))); }
    // Opens COM5 and brings the link up with one acknowledgement.
    void linkUp()
    {
        // The choice is queued first because the port window asks for it while the USB1 action is
        // still being triggered.
        answers->choose(QStringLiteral("COM5"));
        form().USB1->trigger();
        ASSERT_TRUE(port().isOpen());
        reply(usbreply::Ack);
        ASSERT_TRUE(usb().linkUp());
        // Drops the ping sent on opening and the one that answers the acknowledgement, so that
        // later checks see only what they cause themselves.
        port().takeWritten();
    }
    // A valid window and a started write; the first packet is taken.
    void startWrite()
    {
        setValidSettings();
        linkUp();
        form().WrBtn->click();
        // Packet 0 now sits among the fake port's written bytes. A test that compares later
        // packets has to take it out first, as the buffer test does.
        ASSERT_TRUE(usb().writing());
    }
};

TEST_P(UsbLinkTest, ChoiceOpensTheMappedPortAt115200AndPings)
{
    answers->choose(QStringLiteral("COM5"));
    form().USB1->trigger();
    ASSERT_EQ(answers->boxes().size(), 1);
    EXPECT_EQ(answers->boxes()[0].kind, ui::BoxRecord::Kind::Choice);
    EXPECT_EQ(answers->boxes()[0].names.value(0), QStringLiteral("COM5")) << "the port map comes first";
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join('\n').toStdString();
    EXPECT_TRUE(port().isOpen());
    EXPECT_EQ(port().openedDevice(), QStringLiteral("/dev/fake-transceiver"));
    EXPECT_EQ(port().baud(), 115200);
    EXPECT_TRUE(form().windowTitle().endsWith(QStringLiteral("      Канал USB Com5")));
    EXPECT_EQ(form().linkMode(), LinkMode::Usb);
    // Comparing all written bytes with one ping shows that opening the port sends exactly one and
    // nothing else.
    EXPECT_EQ(port().written(), fakes::pingPacket());
    EXPECT_TRUE(port().triggerActive(usb().t2()));
    // T2 now waits 2 ticks for the first reply. Until an acknowledgement comes the port is open,
    // yet writing stays barred.
    EXPECT_EQ(port().timerTriggerTicks(usb().t2()), 2);
    EXPECT_FALSE(usb().canWrite()) << "no acknowledgement yet";
}

TEST_P(UsbLinkTest, NoPortGivesStandaloneMode)
{
    // A cancelled choice and a port that fails to open must leave the same state. The cancelled
    // round runs first because setOpenFails(true) is not taken back afterwards.
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "choice cancelled" : "open fails");
        answers->clear();
        if (cancelled) {
            answers->cancelChoice();
        } else {
            answers->choose(QStringLiteral("COM5"));
            port().setOpenFails(true);
        }
        // Answers the second box, the error. The first recorded box is the port choice, which is
        // why two are expected.
        answers->press(ui::Button::Ok);
        form().USB1->trigger();
        ASSERT_EQ(answers->boxes().size(), 2);
        EXPECT_EQ(answers->boxes()[1].caption, QStringLiteral("Оборудование"));
        EXPECT_EQ(answers->boxes()[1].text,
                  QStringLiteral("Нет доступного Com-порта. Работа в автономном режиме!"));
        EXPECT_EQ(answers->boxes()[1].icon, ui::Icon::Error);
        EXPECT_EQ(form().linkMode(), LinkMode::None);
        EXPECT_TRUE(form().windowTitle().endsWith(QStringLiteral("      Автономный режим")));
        EXPECT_EQ(form().statusText(), QStringLiteral("Нет связи"));
        EXPECT_FALSE(form().ItemWr->isEnabled());
        EXPECT_FALSE(form().ItemRead->isEnabled());
        EXPECT_FALSE(form().WrBtn->isVisible());
        EXPECT_FALSE(port().isOpen());
    }
}

TEST_P(UsbLinkTest, OnlyListedPortsOpen)
{
    // The port map's and STATION_COM<n>'s numbers, in order, before the devices present.
    qputenv("STATION_COM12", "/dev/fake-other");
    const QStringList items = UsbLink::portChoices();
    // The variable is removed before the first ASSERT, since a failed ASSERT leaves the function
    // and would hand the setting on to later tests.
    qunsetenv("STATION_COM12");
    ASSERT_GE(items.size(), 2);
    // Only the first two entries are fixed. Whatever devices the machine has may follow them, so
    // the rest of the list is left unchecked.
    EXPECT_EQ(items.mid(0, 2), (QStringList{QStringLiteral("COM5"), QStringLiteral("COM12")}));
    // A device outside the choice window's list is never opened.
    EXPECT_FALSE(items.contains(QStringLiteral("/etc/passwd")));
    answers->press(ui::Button::Ok);
    // Calls the link directly, past the choice window, to show that openChoice() itself checks the
    // name against the list. An open count of 0 means the port was not even tried.
    EXPECT_FALSE(usb().openChoice(QStringLiteral("/etc/passwd")));
    EXPECT_EQ(port().openCount(), 0);
}

TEST_P(UsbLinkTest, LinkTestUpDownAndRepeatWhileIdle)
{
    linkUp();
    EXPECT_EQ(port().takeWritten(), QByteArray()) << "taken by linkUp";
    EXPECT_TRUE(form().WrBtn->isVisible());
    EXPECT_TRUE(form().ItemWr->isEnabled());
    EXPECT_TRUE(usb().canWrite());
    // Each acknowledgement gets the next ping.
    reply(usbreply::Ack);
    EXPECT_EQ(port().takeWritten(), fakes::pingPacket());
    // A repeat while idle only re-arms T2.
    reply(usbreply::Repeat);
    EXPECT_EQ(port().takeWritten(), QByteArray());
    EXPECT_EQ(port().timerTriggerTicks(usb().t2()), 2);
    EXPECT_TRUE(port().triggerActive(usb().t2()));
    // Silence: the link is down, "Нет связи", and a ping every 5 ticks.
    ASSERT_TRUE(port().fireTimerTrigger(usb().t2()));
    EXPECT_FALSE(usb().linkUp());
    EXPECT_EQ(form().statusText(), QStringLiteral("Нет связи"));
    EXPECT_TRUE(form().windowTitle().endsWith(QStringLiteral("      Автономный режим")));
    EXPECT_FALSE(form().WrBtn->isVisible());
    EXPECT_FALSE(form().ItemWr->isEnabled());
    EXPECT_EQ(port().takeWritten(), fakes::pingPacket());
    EXPECT_EQ(port().timerTriggerTicks(usb().t2()), 5);
    ASSERT_TRUE(port().fireTimerTrigger(usb().t2()));
    EXPECT_EQ(port().takeWritten(), fakes::pingPacket());
    EXPECT_EQ(port().timerTriggerTicks(usb().t2()), 5);
    // Back up with the next acknowledgement.
    reply(usbreply::Ack);
    EXPECT_TRUE(usb().linkUp());
    EXPECT_EQ(form().statusText(), QString());
}

TEST_P(UsbLinkTest, WritePacketByPacketToCompletion)
{
    startWrite();
    const QByteArray image = form().image().bytes();
    EXPECT_FALSE(port().triggerActive(usb().t2())) << "no link test during a write";
    // The first packet goes out once.
    EXPECT_EQ(port().takeWritten(), packet(0, quint8(image[0])));
    // 21 and 1 read together count as one acknowledgement.
    port().injectReceived(QByteArray("\x15\x01", 2));
    EXPECT_EQ(port().takeWritten(), packet(1, quint8(image[1])));
    // 21 resends the packet just sent, without advancing.
    reply(usbreply::Repeat);
    EXPECT_EQ(port().takeWritten(), packet(1, quint8(image[1])));
    // The count is of distinct packets, not of transmissions: by now packet 0 went out once and
    // packet 1 twice, which still makes 2.
    EXPECT_EQ(usb().sentPackets(), 2);
    // An unknown byte is ignored.
    reply(0x55);
    EXPECT_EQ(port().takeWritten(), QByteArray());
    // Starts the total with the two packets already taken above, each counted once, so that it can
    // be compared with the whole image.
    QByteArray all = packet(0, quint8(image[0])) + packet(1, quint8(image[1]));
    // The completion box appears inside the last reply of the loop, so its answer has to be
    // waiting beforehand.
    answers->press(ui::Button::Ok);
    const int count = image.size();
    // The loop runs to count inclusive because each acknowledgement confirms one packet and
    // releases the next. With an image of 10 bytes, steps 2 to 9 send packets 2 to 9, and step 10
    // confirms packet 9 and ends the write.
    for (int i = 2; i <= count; ++i) {
        reply(usbreply::Ack);
        all += port().takeWritten();
    }
    ASSERT_FALSE(usb().writing());
    // The exact length also shows that the end of the write sends nothing by itself: T2 is armed
    // again, but a ping at this point would make the total six bytes too long.
    EXPECT_EQ(all.size(), count * 6);
    QByteArray expected;
    for (int a = 0; a < count; ++a)
        expected += packet(a, quint8(image[a]));
    EXPECT_EQ(all, expected);
    ASSERT_EQ(answers->boxes().size(), 2); // the choice, then the completion
    EXPECT_EQ(answers->boxes()[1].caption, QStringLiteral("Конфигурирование трансивера"));
    EXPECT_EQ(answers->boxes()[1].text, QStringLiteral("Запись конфигурации трансивера № 12345 выполнена"));
    EXPECT_EQ(answers->boxes()[1].icon, ui::Icon::Information);
    EXPECT_TRUE(answers->boxes()[1].topMost);
    EXPECT_TRUE(form().queue().isEmpty()) << "the queue is freed";
    EXPECT_FALSE(form().ItemRead->isEnabled());
    EXPECT_TRUE(form().ItemLoad->isEnabled());
    EXPECT_EQ(form().Gauge->value(), 0);
    EXPECT_TRUE(port().triggerActive(usb().t2())) << "the link test resumes";
    EXPECT_EQ(port().timerTriggerTicks(usb().t2()), 2);
}

TEST_P(UsbLinkTest, PacketWaitsForRoomInTheOutputBuffer)
{
    startWrite();
    port().takeWritten();
    // Eight bytes hold one six-byte packet but not two, so with the output stalled packet 1 fits
    // and packet 2 has to wait in the link.
    port().setOutBuffSize(8);
    port().setOutputStalled(true);
    reply(usbreply::Ack); // packet 1 fills the buffer
    reply(usbreply::Ack); // packet 2 has no room
    EXPECT_EQ(port().outBuffUsed(), 6);
    EXPECT_EQ(port().written(), QByteArray());
    port().setOutputStalled(false);
    port().drainOutput();
    // The held packet goes out later from the event loop, hence the wait. Packet 0 was taken
    // earlier, so 12 bytes are packets 1 and 2, and the second starts at offset 6.
    ASSERT_TRUE(serialtest::waitFor([&] { return port().written().size() == 12; }));
    EXPECT_EQ(port().written().mid(6), packet(2, form().image().byte(2)));
}

TEST_P(UsbLinkTest, EndingCodesEndTheWriteCleanly)
{
    // 37: its box, the write ends, the menu unlocked, the gauge reset.
    startWrite();
    // Moves the write past its first packet, so that the failure code arrives in the middle of a
    // write.
    reply(usbreply::Ack);
    port().takeWritten();
    answers->press(ui::Button::Ok);
    reply(usbreply::MemoryFailure);
    EXPECT_FALSE(usb().writing());
    EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Ошибка при записи ППЗУ"));
    EXPECT_EQ(answers->boxes().last().text, QStringLiteral("Отказ оборудования"));
    EXPECT_TRUE(form().ItemLink->menuAction()->isEnabled());
    EXPECT_EQ(form().Gauge->value(), 0);
    // The port stays open after a memory failure, so this acknowledgement belongs to the link test
    // again. It also makes canWrite() true, which the second half of the test needs.
    reply(usbreply::Ack);
    EXPECT_EQ(port().takeWritten().left(6), fakes::pingPacket()) << "no further packet; the link test";

    // 2: the port closed, its box, then the close question (answered No: the window stays).
    answers->clear();
    ASSERT_TRUE(usb().canWrite());
    form().WrBtn->click();
    ASSERT_TRUE(usb().writing());
    // Two boxes follow one another here, so the order of the answers matters: Ok for the error,
    // then No for the close question.
    answers->press(ui::Button::Ok).press(ui::Button::No);
    reply(usbreply::WrongType);
    EXPECT_FALSE(usb().writing());
    EXPECT_FALSE(port().isOpen());
    ASSERT_EQ(answers->boxes().size(), 2);
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Фатальная ошибка"));
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Ошибка выбора типа ППК!"));
    EXPECT_EQ(answers->boxes()[0].icon, ui::Icon::Error);
    EXPECT_EQ(answers->boxes()[1].text, QStringLiteral("Завершить работу приложения?"));
    EXPECT_TRUE(form().ItemLink->menuAction()->isEnabled());
    EXPECT_EQ(form().Gauge->value(), 0);
    EXPECT_EQ(form().linkMode(), LinkMode::None);
}

TEST_P(UsbLinkTest, SilentTransceiverEndsTheWriteAfterFiveResends)
{
    startWrite();
    // Shortens the wait for each reply to 10 ms, so the first try and its five resends run out
    // quickly. The 20 seconds below are only an upper limit.
    usb().setPacketWaitMs(10);
    answers->press(ui::Button::Ok);
    ASSERT_TRUE(serialtest::waitFor([&] { return !usb().writing(); }, 20000));
    const QByteArray first = packet(0, form().image().byte(0));
    const QByteArray sent = port().takeWritten();
    // Six transmissions of six bytes make 36. The ping is looked for right behind them, so a
    // seventh resend would fail the next check.
    EXPECT_EQ(sent.left(36), first.repeated(6)) << "sent once and resent 5 times";
    EXPECT_EQ(sent.mid(36, 6), fakes::pingPacket()) << "then the link test resumes";
    ASSERT_EQ(answers->boxes().size(), 2);
    EXPECT_EQ(answers->boxes()[1].caption, QStringLiteral("Связь с трансивером"));
    EXPECT_EQ(answers->boxes()[1].text, QStringLiteral("Трансивер не отвечает"));
    EXPECT_TRUE(form().ItemLoad->isEnabled());
    EXPECT_TRUE(port().triggerActive(usb().t2()));
}

TEST_P(UsbLinkTest, RepliesAreIgnoredOnceClosing)
{
    linkUp();
    // Answers the question that closing the form asks. With No the window would stay and the port
    // would not be closed.
    answers->press(ui::Button::Yes);
    form().close();
    EXPECT_TRUE(form().closing());
    EXPECT_FALSE(port().isOpen()) << "the close closes the port";
}

QUILLON_BOTH_PROGRAMS(UsbLinkTest);

// Over a pseudo-terminal, with the real port.
class UsbPtyTest : public QuillonTest
{
protected:
    void SetUp() override
    {
        QuillonTest::SetUp();
        ASSERT_TRUE(pty.ok());
        // In its normal mode a terminal may echo, translate line ends or act on control
        // characters, any of which would damage binary packets. Raw mode passes the bytes
        // unchanged.
        pty.makeSlaveRaw();
        makeStandaloneTypes();
        createProgram();
        start(1);
        ASSERT_TRUE(serial::setDeviceForCom(7, pty.slavePath()));
        // The fake gets the image length to expect: 300 records give 300 * 47 + 422 = 14522 bytes,
        // 600 give 28622.
        fake = std::make_unique<fakes::FakeUsbTransceiver>(pty, records * 47 + 422);
    }
    void TearDown() override
    {
        // The program goes first, while the other end of its port is still served. The fake
        // follows, since it works on the pty member, which lives until the fixture itself is
        // destroyed.
        program.reset();
        fake.reset();
        QuillonTest::TearDown();
    }
    void openAndWaitUp()
    {
        answers->choose(QStringLiteral("COM7"));
        form().USB1->trigger();
        ASSERT_TRUE(program->Usb->isOpen());
        // Here the replies cross a real device, so the link comes up some time after the port is
        // open and the test has to wait for it.
        ASSERT_TRUE(serialtest::waitFor([&] { return program->Usb->canWrite(); }, 20000));
    }
    serialtest::PtyPair pty;
    std::unique_ptr<fakes::FakeUsbTransceiver> fake;
};

TEST_P(UsbPtyTest, ReceivedImageEqualsTheSavedFile)
{
    setValidSettings();
    form().NavObj->click(NavButton::Insert);
    type("ObjId", QStringLiteral("0042"));
    type("Accnt", QStringLiteral("AB12"));
    type("P1", QStringLiteral("+380501234567"));
    form().NavObj->click(NavButton::Post);
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("12345.jqt"));
    answers->chooseFile(file);
    // The file is saved before the write, from the settings that are then sent, so it can serve as
    // the reference for what the transceiver receives.
    form().ItemSaveClick();
    openAndWaitUp();
    // The mode is changed only after the link is up. A delay of 0 keeps the transfer short, as
    // every byte of the image costs one packet and one reply.
    fake->mode = fakes::FakeUsbTransceiver::Mode::AckDelayed;
    fake->delayMs = 0;
    fake->replyOverride = {usbreply::Repeat}; // the first packet is asked again
    answers->press(ui::Button::Ok);
    form().WrBtn->click();
    ASSERT_TRUE(serialtest::waitFor([&] { return !program->Usb->writing(); }, 120000));
    EXPECT_EQ(answers->boxes().last().text,
              QStringLiteral("Запись конфигурации трансивера № 12345 выполнена"));
    QFile saved(file);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_EQ(fake->crcErrors, 0);
    EXPECT_EQ(fake->orderErrors, 0);
    EXPECT_EQ(fake->image, form().image().bytes());
    // The packets behind the file's two records. The repeat asked for one packet once more, unless
    // it reached the program in one read with the next acknowledgement (a ping of the link test may
    // still be answered when the write starts), where only the last byte counts: the resend itself
    // is checked on the fake port, where the bytes come as the test orders them.
    EXPECT_EQ(fake->fresh, bytes.mid(12));
    EXPECT_LE(fake->resends, 1);
}

TEST_P(UsbPtyTest, VanishingDeviceEndsTheWriteWithABox)
{
    setValidSettings();
    openAndWaitUp();
    // The transceiver falls silent only after openAndWaitUp(), because without its
    // acknowledgements the write could not be started.
    fake->mode = fakes::FakeUsbTransceiver::Mode::Silent;
    answers->press(ui::Button::Ok);
    form().WrBtn->click();
    ASSERT_TRUE(program->Usb->writing());
    // Makes sure the write has reached the device before it vanishes, so that the loss falls
    // within a running write.
    ASSERT_TRUE(serialtest::waitFor([&] { return fake->writes >= 1; }));
    // The fake works on the pseudo-terminal, so it is stopped before the master side is closed
    // under it.
    fake->stop();
    pty.closeMaster();
    ASSERT_TRUE(serialtest::waitFor([&] { return !program->Usb->writing(); }, 20000));
    ASSERT_FALSE(answers->boxes().isEmpty());
    EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Связь с трансивером"));
    // Only the beginning of the message is compared, and whatever follows it is left open.
    EXPECT_TRUE(answers->boxes().last().text.startsWith(QStringLiteral("Com-порт трансивера закрыт")));
    EXPECT_TRUE(form().ItemLink->menuAction()->isEnabled());
    EXPECT_EQ(form().linkMode(), LinkMode::None);
}

QUILLON_BOTH_PROGRAMS(UsbPtyTest);
