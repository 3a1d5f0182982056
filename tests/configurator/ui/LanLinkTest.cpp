// The LAN link against a transceiver played on 127.0.0.1:9999 in a private network namespace (the
// test skips, saying why, where none can be made): connect, the write's datagrams in both programs,
// the read into the window, time-outs, foreign senders, garbage, and the server's port.
#include "QuillonFixture.h"

#include "configurator/FakeTransceivers.h"
#include "configurator/links/LanLink.h"
#include "configurator/links/UsbLink.h"
#include "platform/sys/Registry.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

using namespace quillon;

// Runs the program's LAN link against a fake transceiver over real UDP sockets and checks the
// datagrams, the window and the boxes. The fixture enters the private network, moves the link to
// local port 9998 and shortens its timing; connectTo then creates the fake if there is none and
// waits for the connection. Tests set the fake's switches, start a write or read from the form,
// and let waitIdle run the event loop until the exchange ends. Its outcome is told by the last
// recorded box, since waitIdle reports only that it ended.
class LanLinkTest : public QuillonTest
{
protected:
    void SetUp() override
    {
        QuillonTest::SetUp();
        const QString why = fakes::enterPrivateNetwork();
        // The skip leaves SetUp here, so program and fake stay null. TearDown still runs, and
        // resetting null pointers does nothing.
        if (!why.isEmpty())
            GTEST_SKIP() << why.toStdString();
        // The fake occupies port 9999 on this same host, so the link needs another local port to
        // bind.
        setLocalPort(9998);
        makeStandaloneTypes();
        createProgram();
        start(1);
        // Short periods keep the tests quick. The fields not set here keep the defaults of
        // LanLink::Timing.
        LanLink::Timing t;
        t.keepAliveMs = 100;
        t.connectRoundMs = 300;
        lan().setTiming(t);
    }
    void TearDown() override
    {
        // The program goes first, so the link is gone before the peer it talks to, and both are
        // gone before the base fixture cleans up.
        program.reset();
        fake.reset();
        QuillonTest::TearDown();
    }
    // A positive port is written as Local; zero or less removes the value, so that the link falls
    // back to its default. A failed ASSERT here leaves only this helper, not the calling test.
    void setLocalPort(int port)
    {
        sys::Registry reg;
        ASSERT_TRUE(reg.openKey(QString::fromLatin1(kLanPortsKey), true));
        if (port > 0)
            ASSERT_TRUE(reg.writeInteger(QStringLiteral("Local"), port));
        else
            reg.deleteValue(QStringLiteral("Local"));
    }
    void makeFake()
    {
        fake = std::make_unique<fakes::FakeLanTransceiver>(records);
        // Binding fails while another socket holds the port, so an earlier fake or server socket
        // has to be released first.
        ASSERT_TRUE(fake->bound);
    }
    void setTimeouts(int ackMs, int blockMs)
    {
        // Starts from the current timing because setTiming takes the whole structure. A fresh one
        // would put the keep-alive and connect periods back to their defaults.
        LanLink::Timing t = lan().timing();
        t.ackMs = ackMs;
        t.blockMs = blockMs;
        lan().setTiming(t);
    }
    LanLink &lan() { return *program->Lan; }
    void connectTo(const QString &address = QStringLiteral("127.0.0.1"))
    {
        // A fake made beforehand is kept, so a test can set its switches before connecting.
        // Otherwise switches can be set only after this call, as fake is null until then.
        if (!fake)
            makeFake();
        answers->enter(address);
        form().Lan->trigger();
        ASSERT_TRUE(serialtest::waitFor([&] { return lan().connected(); }, 20000));
    }
    bool waitIdle()
    {
        // True means the exchange ended within a minute, whether it succeeded or failed.
        return serialtest::waitFor([&] { return !lan().exchangeRunning(); }, 60000);
    }
    void addRow(const QString &obj, const QString &account)
    {
        // In the mode chosen by start(1), Insert opens a row for typing, and the row counts as
        // entered only after Post.
        form().NavObj->click(NavButton::Insert);
        type("ObjId", obj);
        type("Accnt", account);
        form().NavObj->click(NavButton::Post);
    }
    // The datagrams from the write's start on.
    QList<QByteArray> fromCommand(const QByteArray &first) const
    {
        // Cuts off the connection's datagrams before the first match. A command that was never
        // sent gives an empty list, which the size checks then report.
        const qsizetype at = fake->received.indexOf(first);
        return at < 0 ? QList<QByteArray>() : fake->received.mid(at);
    }
    // An image for the transceiver to send back: slots 1 and N filled, the header's fields set.
    QByteArray transceiverImage() const
    {
        ConfigImage img(records);
        // Fills one record. Both strings must have at least four characters, because exactly four
        // are copied from each.
        auto put = [&](int slot, const char *account, const char *obj) {
            const int at = img.recordOffset(slot);
            for (int i = 0; i < 4; ++i) {
                img.setByte(at + rec::Account + i, quint8(account[i]));
                img.setByte(at + rec::Obj + i, quint8(obj[i]));
            }
            img.setByte(at + rec::TypeLow, 30);
            img.setByte(at + rec::WaitTest, 120);
        };
        put(1, "AB01", "0007");
        // The last slot lies in the last block, so a read that stops one block early would lose
        // this row.
        put(records, "CD02", "0900");
        img.setHeader32(hdr::FactoryNumber, 777);
        img.setHeaderText(hdr::Apn, hdr::ApnSize, "apn.read");
        img.setHeaderText(hdr::Baud, hdr::BaudSize, "19200");
        img.setHeaderByte(hdr::Flags, 1 | flag::AToZero);
        img.setReserveAddresses({StrToIp(QStringLiteral("10.1.1.1"))});
        return img.bytes();
    }
    std::unique_ptr<fakes::FakeLanTransceiver> fake;
};

TEST_P(LanLinkTest, AddressQuestionRefusalAndConnect)
{
    // The fake is up before the wrong address is entered, so that its empty list proves nothing
    // was sent.
    makeFake();
    // The address has an empty part between two dots. The entered text answers the first box, and
    // Ok the error box that follows it.
    answers->enter(QStringLiteral("1..2.3"));
    answers->press(ui::Button::Ok);
    form().Lan->trigger();
    ASSERT_EQ(answers->boxes().size(), 2);
    EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Работа по ЛВС"));
    EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Введите IP-адрес трансивера"));
    EXPECT_EQ(answers->boxes()[0].defaultText, QStringLiteral("192.168.1.221"));
    EXPECT_EQ(answers->boxes()[1].caption, QStringLiteral("Ошибка"));
    EXPECT_EQ(answers->boxes()[1].text, QStringLiteral("Недопустимый IP-адрес трансивера."));
    EXPECT_TRUE(answers->boxes()[1].topMost);
    EXPECT_EQ(fake->received.size(), 0);

    // A typed leading zero names the same address: the replies are the transceiver's.
    connectTo(QStringLiteral("127.000.0.001"));
    // The title shows the address as typed, zeros included, although the replies come from
    // 127.0.0.1.
    EXPECT_TRUE(form().windowTitle().endsWith(QStringLiteral("      Канал LAN IP: 127.000.0.001")));
    EXPECT_EQ(form().linkMode(), LinkMode::Lan);
    EXPECT_EQ(lan().LanState(), lan::Idle);
    EXPECT_EQ(form().statusText(), QString());
    EXPECT_TRUE(form().ItemWr->isEnabled());
    EXPECT_TRUE(lan().TimerUDP.isActive());
    EXPECT_TRUE(lan().canWrite());
    EXPECT_EQ(fake->received.value(0), QByteArray("AT+CONFIG"));
}

TEST_P(LanLinkTest, RepliesFromAnotherAddressAreIgnored)
{
    makeFake();
    // The fake answers, but from another address, so the link must treat the transceiver as
    // silent.
    fake->okFromForeign = true;
    answers->enter(QStringLiteral("127.0.0.1"));
    form().Lan->trigger();
    // ok starts as true, so the false expected below can only have come from the signal.
    bool ended = false, ok = true;
    QObject::connect(&lan(), &LanLink::connectEnded, [&](bool c) { ended = true, ok = c; });
    ASSERT_TRUE(serialtest::waitFor([&] { return ended; }, 30000));
    EXPECT_FALSE(ok);
    // At least two requests show that the link asked again after a round without a valid reply,
    // before it gave up.
    EXPECT_GE(fake->count("AT+CONFIG"), 2);
    EXPECT_EQ(form().statusText(), QStringLiteral("Нет связи с 127.0.0.1"));
    EXPECT_TRUE(form().windowTitle().endsWith(QStringLiteral("      Автономный режим")));
    EXPECT_FALSE(lan().TimerUDP.isActive());
    EXPECT_TRUE(form().ItemLink->menuAction()->isEnabled());
    EXPECT_TRUE(form().ItemLoad->isEnabled());
    EXPECT_TRUE(form().ItemSave->isEnabled());
    EXPECT_FALSE(form().ItemWr->isEnabled());
}

TEST_P(LanLinkTest, WriteSendsTheBlocksAndTakesTheVerdict)
{
    for (const bool good : {true, false}) {
        SCOPED_TRACE(good ? "good" : "bad");
        // The second pass gets a new program and a new fake, so the rows typed below start from an
        // empty list and the fake's record of datagrams is empty too.
        if (!good) {
            program.reset();
            fake.reset();
            createProgram();
            start(1);
            LanLink::Timing t;
            t.keepAliveMs = 100;
            lan().setTiming(t);
        }
        setValidSettings();
        addRow(QStringLiteral("0001"), QStringLiteral("1A2B"));
        addRow(QStringLiteral("0002"), QStringLiteral("3C4D"));
        connectTo();
        // Set after connectTo, which creates the fake. The switch decides which result the
        // transceiver reports at the end of the write.
        fake->goodVerdict = good;
        answers->press(ui::Button::Ok);
        form().WrBtn->click();
        ASSERT_TRUE(waitIdle());
        const QList<QByteArray> seq = fromCommand("AT+DATF");
        const int blocks = records / 5;
        // With 300 records there are 60 blocks and 64 datagrams in all, with 600 there are 120 and
        // 124. The exact count also shows that no keep-alive slips in between the blocks, though
        // its period is only 100 ms.
        ASSERT_EQ(seq.size(), 1 + blocks + 1 + 2) << "DATF, the record blocks, the header, FPDE, CONFIG";
        for (int n = 1; n <= blocks; ++n) {
            const QByteArray &b = seq[n];
            ASSERT_EQ(b.size(), 247);
            // The two bytes after "AT+FPD0=" hold the length after the 12-byte prefix, high byte
            // first: 0x00EB is 235, and 12 + 235 = 247. The block number follows, counted from 1;
            // its low byte is enough for 120. The explicit size 11 is needed because the literal
            // contains zero bytes.
            ASSERT_EQ(b.left(12), QByteArray("AT+FPD0=\x00\xEB\x00", 11) + char(n)) << n;
        }
        EXPECT_EQ(seq[blocks + 1].size(), 434);
        // The header follows the same layout: 0x01A6 is 422, and 12 + 422 = 434. Its number starts
        // at 1 again, so it differs from the first record block by its length.
        EXPECT_EQ(seq[blocks + 1].left(12), QByteArray("AT+FPD0=\x01\xA6\x00\x01", 12));
        EXPECT_EQ(seq[blocks + 2], QByteArray("AT+FPDE"));
        EXPECT_EQ(seq[blocks + 3], QByteArray("AT+CONFIG"));
        // The image put together by the fake must match the window's byte for byte, which also
        // covers the order and the borders of the blocks.
        EXPECT_EQ(fake->written, form().image().bytes());
        const ui::BoxRecord &box = answers->boxes().last();
        EXPECT_EQ(box.caption, QStringLiteral("Конфигурирование трансивера"));
        EXPECT_EQ(box.text, good ? QStringLiteral("Запись конфигурации трансивера № 12345 выполнена")
                                 : QStringLiteral("Ошибка при записи конфигурации"));
        EXPECT_EQ(box.icon, good ? ui::Icon::Information : ui::Icon::Error);
        EXPECT_TRUE(lan().TimerUDP.isActive()) << "the keep-alive restarts";
        EXPECT_EQ(lan().LanState(), lan::Idle);
        EXPECT_TRUE(form().ItemLoad->isEnabled());
    }
}

TEST_P(LanLinkTest, SilentTransceiverFailsTheWriteAfterSevenSends)
{
    const struct {
        // In the fake's own notation, "#2" picks the second block. The datagram itself carries
        // that number as a byte, so counting needs the separate prefix below.
        QByteArray silentOn;
        QByteArray counted;
        // The two texts differ only in a trailing space, which tells an unanswered start from an
        // unanswered block. Trimming it would break the second case.
        QString box;
    } cases[] = {
        {"AT+DATF", "AT+DATF", QStringLiteral("Трансивер не отвечает")},
        {"AT+FPD0=#2", QByteArray("AT+FPD0=\x00\xEB\x00\x02", 12), QStringLiteral("Трансивер не отвечает ")},
    };
    setValidSettings();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.silentOn.toStdString());
        // The old fake must free its port before connectTo makes the next one. The program stays
        // the same, so this also shows that the link can connect again after a failure.
        fake.reset();
        connectTo();
        // Shortened only once connected. Seven waits of 400 ms take about 2.8 seconds; at 5000 ms
        // they would take 35.
        setTimeouts(400, 400);
        fake->silentOn = {c.silentOn};
        answers->press(ui::Button::Ok);
        form().WrBtn->click();
        ASSERT_TRUE(waitIdle());
        // Seven is the first send plus six repeats, and the count covers the unanswered datagram
        // alone.
        EXPECT_EQ(fake->count(c.counted), 7);
        EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Связь с трансивером"));
        EXPECT_EQ(answers->boxes().last().text, c.box);
        EXPECT_FALSE(lan().TimerUDP.isActive()) << "no keep-alive after a failed write";
        EXPECT_FALSE(lan().TimerWaitAck.isActive());
        EXPECT_EQ(lan().LanState(), lan::Idle);
        EXPECT_TRUE(form().ItemLoad->isEnabled());
        // The next connect starts over.
        setTimeouts(5000, 5000);
    }
}

TEST_P(LanLinkTest, ReadBringsTheTransceiversListIntoTheWindow)
{
    setValidSettings();
    // This row exists only in the window. The read has to replace it, not add to it.
    addRow(QStringLiteral("0001"), QStringLiteral("1111"));
    connectTo();
    fake->image = transceiverImage();
    // Block 3 comes twice and stray data is mixed in. Neither may alter the image or break off the
    // read.
    fake->repeatBlock = 3;
    fake->garbage = true;
    answers->press(ui::Button::Ok);
    form().ItemRead->trigger();
    ASSERT_TRUE(waitIdle());
    const int blocks = records / 5;
    EXPECT_EQ(fake->count("AT+READF"), 1);
    // The last acknowledgement may still be on its way.
    serialtest::waitFor([&] { return fake->count("AT+RDY0") >= blocks + 3; }, 5000);
    // For 300 records this is 60 + 2 + 1 = 63, for 600 it is 123. The repeated block is
    // acknowledged again, while the garbage gets no acknowledgement.
    EXPECT_EQ(fake->count("AT+RDY0"), blocks + 2 + 1)
        << "every block, the header and the end; the repeat too";
    EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Конфигурирование трансивера"));
    EXPECT_EQ(answers->boxes().last().text,
              QStringLiteral("Чтение конфигурации трансивера № 777 выполнено."));
    EXPECT_EQ(form().image().bytes(), fake->image);
    const QList<ObjectRow> rows = form().PPKTbl().rows();
    ASSERT_EQ(rows.size(), 2) << "the list read, not the one the window had";
    EXPECT_EQ(rows[0].account, QStringLiteral("AB01"));
    // After a read, recNmb is the slot the record came from, so the two rows have 1 and records
    // although they are neighbours in the list.
    EXPECT_EQ(rows[0].recNmb, 1);
    EXPECT_EQ(rows[1].account, QStringLiteral("CD02"));
    EXPECT_EQ(rows[1].recNmb, records) << "the last block index, " << blocks - 1;
    EXPECT_EQ(form().EditMAC->text(), QStringLiteral("777"));
    EXPECT_EQ(form().EditAPN->text(), QStringLiteral("apn.read"));
    EXPECT_EQ(reserveForm().addresses(), QStringList{QStringLiteral("10.1.1.1")});
    EXPECT_TRUE(lan().TimerUDP.isActive());
    EXPECT_TRUE(form().ItemWr->isEnabled());
}

TEST_P(LanLinkTest, ShortHeaderZeroesTheReserveAddresses)
{
    connectTo();
    fake->image = transceiverImage();
    fake->shortHeader = true;
    answers->press(ui::Button::Ok);
    form().ItemRead->trigger();
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(answers->boxes().last().text,
              QStringLiteral("Чтение конфигурации трансивера № 777 выполнено."));
    EXPECT_TRUE(form().image().reserveAddresses().isEmpty());
    EXPECT_EQ(form().image().headerByte(hdr::Flags), quint8(1 | flag::AToZero)) << "the flags it carried";
    EXPECT_TRUE(reserveForm().addresses().isEmpty());
}

TEST_P(LanLinkTest, FailedReadKeepsTheWindow)
{
    const struct {
        const char *name;
        std::function<void(fakes::FakeLanTransceiver &)> arrange;
    } cases[] = {
        {"end after a record block", [](fakes::FakeLanTransceiver &f) { f.endAfterBlock = 2; }},
        {"no reply", [](fakes::FakeLanTransceiver &f) { f.silentOn = {"AT+READF"}; }},
    };
    addRow(QStringLiteral("0001"), QStringLiteral("1111"));
    // Taken after the row is added, so the later comparison covers the user's own unsaved entry.
    const QByteArray before = form().image().bytes();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fake.reset();
        connectTo();
        setTimeouts(50, 200);
        fake->image = transceiverImage();
        c.arrange(*fake);
        answers->press(ui::Button::Ok);
        form().ItemRead->trigger();
        ASSERT_TRUE(waitIdle());
        EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Связь с трансивером"));
        EXPECT_EQ(answers->boxes().last().text, QStringLiteral("Ошибка при чтение конфигурации."));
        ASSERT_EQ(form().PPKTbl().rows().size(), 1);
        EXPECT_EQ(form().PPKTbl().rows()[0].account, QStringLiteral("1111"));
        EXPECT_EQ(form().image().bytes(), before);
        EXPECT_TRUE(lan().TimerUDP.isActive()) << "the keep-alive restarts after any read";
        EXPECT_TRUE(form().ItemLoad->isEnabled());
    }
    // Only the last case's fake is left here, the one silent on AT+READF. A read request is thus
    // sent as often as a write's datagrams, seven times.
    EXPECT_EQ(fake->count("AT+READF"), 7);
}

TEST_P(LanLinkTest, ServersPortHeldShowsTheBoxAndSendsNothing)
{
    setLocalPort(0); // the default, 9999
    // A plain socket plays the server. The fake cannot exist yet, because it needs the same port.
    QUdpSocket server;
    // Bound as the server's transceiver socket binds it.
    ASSERT_TRUE(server.bind(QHostAddress::AnyIPv4, 9999));
    answers->enter(QStringLiteral("127.0.0.1"));
    answers->press(ui::Button::Ok);
    form().Lan->trigger();
    ASSERT_EQ(answers->boxes().size(), 2);
    const QString text = answers->boxes()[1].text;
    // The box has to name the busy port, the registry value and its key, as these are what the
    // user needs to choose another port.
    EXPECT_TRUE(text.contains(QStringLiteral("9999"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Local"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(kLanPortsKey))) << text.toStdString();
    EXPECT_EQ(form().linkMode(), LinkMode::None);
    // The condition is never true, so this simply runs the event loop for 300 ms, three keep-alive
    // periods, in which a stray datagram would arrive.
    serialtest::waitFor([] { return false; }, 300);
    EXPECT_FALSE(server.hasPendingDatagrams()) << "nothing sent";
    EXPECT_FALSE(lan().TimerUDP.isActive());
    // Frees 9999 for the fake that connectTo creates below. The program is not restarted, so the
    // link must take up the changed port on the next connect.
    server.close();

    // With Local changed the link works.
    setLocalPort(9998);
    connectTo();
    EXPECT_EQ(lan().localPort(), 9998);
}

TEST_P(LanLinkTest, ExitAndClosingStopTheExchange)
{
    connectTo();
    setTimeouts(100, 100);
    // With no reply to the read request the exchange stays open long enough to be interrupted.
    fake->silentOn = {"AT+READF"};
    form().ItemRead->trigger();
    ASSERT_TRUE(lan().exchangeRunning());
    // "Выход" stops the timers for its question; declined, the read still ends by its time-out.
    bool timersDuringQuestion = true;
    answers->setOnBox([&](const ui::BoxRecord &) {
        timersDuringQuestion = lan().TimerUDP.isActive() || lan().TimerWaitAck.isActive();
    });
    answers->press(ui::Button::No);
    form().ItemExit->trigger();
    // Removed before the failure box comes, or that box would overwrite the value checked next.
    answers->setOnBox({});
    EXPECT_FALSE(timersDuringQuestion);
    EXPECT_FALSE(form().closing());
    answers->press(ui::Button::Ok);
    // The read can end only if its time-out runs again after the declined exit. Timers left
    // stopped would make this wait fail.
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(answers->boxes().last().text, QStringLiteral("Ошибка при чтение конфигурации."));

    // The close ends a running exchange.
    form().ItemRead->trigger();
    ASSERT_TRUE(lan().exchangeRunning());
    answers->press(ui::Button::Yes);
    form().close();
    // Checked straight after close, with no waiting: the exchange must be stopped by the close
    // itself and not by a later time-out.
    EXPECT_FALSE(lan().exchangeRunning());
    EXPECT_FALSE(lan().TimerWaitAck.isActive());
    EXPECT_FALSE(lan().TimerUDP.isActive());
}

// Runs the suite for both record counts; the block and datagram counts above are therefore
// computed from records and not fixed.
QUILLON_BOTH_PROGRAMS(LanLinkTest);
