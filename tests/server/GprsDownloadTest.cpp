// The settings download of the GSM modules and the page "GPRS" against a fake console-interface
// device on a pseudo-terminal: the server in this process opens the slave side as USP1, the device
// on the master side sends its ready frames, reads the settings frames and acknowledges them on time,
// late or not at all. Also the module rows refused at post.
#include "ConsoleFrameBuilder.h"
#include "RecordingIntake.h"
#include "ServerFixture.h"

#include "common/Crc16.h"
#include "platform/serial/SerialTestSupport.h"
#include "platform/ui/DbControls.h"
#include "platform/ui/DbNavigator.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/app/Server.h"
#include "server/console/GprsPage.h"
#include "server/data/EditDataModule.h"
#include "server/data/Globals.h"
#include "server/intake/ConsoleLines.h"
#include "server/intake/NetDataModule.h"

#include <QSocketNotifier>
#include <QTimer>

using namespace halvorne;
using namespace usptest;
using testsupport::ServerEnv;

namespace
{

// SetUp gives this number to USP1 in ComDB and addModule stores it with each module by default.
// The variable STATION_COM5, which names the pseudo-terminal, carries the same number and has to
// change with it.
constexpr int kCom = 5;
// The acknowledgement time of the tests: short, yet well above the line's frame gap on a busy machine.
constexpr int kAckMs = 500;

// A console-interface device: a ready frame when told, then one after each acknowledgement; each
// settings frame is recorded and acknowledged after the delay `ackDelay` gives for it (negative:
// never, and the next ready frame comes after `retryReadyMs`). Frames of the device are spaced
// further apart than the line's frame gap, so the server reads each as one frame.
class FakeUsp : public QObject
{
public:
    // Keeps only a reference to the pair, so the pair must outlive the device. In the fixture this
    // follows from the order of the members.
    explicit FakeUsp(serialtest::PtyPair &pty) : pty_(pty), notifier_(pty.masterFd(), QSocketNotifier::Read)
    {
        // The device has no thread of its own: it reads and answers only while the test runs the
        // event loop. That is why its callbacks can change test variables without a lock.
        connect(&notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
    }

    // Every ready frame goes through here, also those started by timers, so clearing readyOn
    // silences the device without having to stop timers that are already running.
    void sendReady()
    {
        if (readyOn)
            pty_.send(frame(1, 0x80, 0, 0, QByteArray()));
    }

    QList<QByteArray> settings; // the settings frames received, in order
    int replies = 0;            // the 6-byte replies of the server
    bool readyOn = true;
    // Pause between an acknowledgement and the ready frame after it, in milliseconds.
    int gapMs = 110;
    // 650 ms with kAckMs at 500: the server's acknowledgement time has run out before the device
    // reports ready again, so that ready frame brings the repeat.
    int retryReadyMs = kAckMs + 150;
    // The first argument is the zero-based position in `settings`. Repeats are counted too, so a
    // frame sent again arrives with a new number.
    std::function<int(int, const QByteArray &)> ackDelay = [](int, const QByteArray &) { return 0; };
    // Runs after the frame is recorded but before its acknowledgement is planned, so a test can
    // still decide here whether a ready frame will follow.
    std::function<void(const QByteArray &)> onFrame;

private:
    // Cuts the byte stream into frames by their length. One wake-up may bring half a frame or
    // several, so the bytes gather in in_ and the loop takes out whatever is complete.
    void readSome()
    {
        in_ += pty_.readAvailable();
        for (;;) {
            // The second and third bytes decide the length, so nothing can be decided with fewer
            // than three.
            if (in_.size() < 3)
                return;
            // FE 01 marks a settings frame of 11 bytes; anything else is taken as a 6-byte reply,
            // such as 03 FE 15 00 and two CRC bytes.
            const bool settingsFrame = quint8(in_[1]) == 0xFE && quint8(in_[2]) == 0x01;
            const int size = settingsFrame ? 11 : 6;
            // The incomplete frame stays in in_ until the next wake-up brings the rest.
            if (in_.size() < size)
                return;
            const QByteArray f = in_.left(size);
            in_.remove(0, size);
            if (!settingsFrame) {
                ++replies;
                continue;
            }
            settings.append(f);
            if (onFrame)
                onFrame(f);
            const int delay = ackDelay(int(settings.size()) - 1, f);
            // Without an acknowledgement the server has to time out; the later ready frame gives
            // it the chance to repeat.
            if (delay < 0) {
                QTimer::singleShot(retryReadyMs, this, [this] { sendReady(); });
                continue;
            }
            // With `this` as the context, the timers die with the device, so nothing is sent once
            // TearDown has deleted it. Even a delay of 0 passes through the event loop, after
            // readSome has returned.
            QTimer::singleShot(delay, this, [this] {
                pty_.send(frame(quint8(9), 0x12, 0, 0, QByteArray()));
                // The gap is counted from the acknowledgement and not from the settings frame, so
                // a late acknowledgement keeps its distance from the ready frame too.
                QTimer::singleShot(gapMs, this, [this] { sendReady(); });
            });
        }
    }

    serialtest::PtyPair &pty_;
    QSocketNotifier notifier_;
    QByteArray in_;
};

// Runs the server in this process with USP1 on the slave side of `pty` and a FakeUsp on the master
// side. A test normally adds its modules, calls start() and then runDownload(); modules added
// after start() need a refresh of GprsTbl before the page sees them.
class GprsDownload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Flags such as Closing and MspSettingsSending are global to the process and would carry
        // over from the test before.
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        ASSERT_TRUE(pty.ok());
        // Raw mode keeps the terminal layer from echoing or translating bytes of the binary
        // frames.
        pty.makeSlaveRaw();
        env->station.localNet()->exec(
            QStringLiteral("update ComDB set ComNumber = :PCom, Enabled = 1, Period = 80, RemTime = 0, "
                           "Baud = 9600, DataBits = 8, StopBits = 1, Parity = 0 where NetName = 'USP1'"),
            {{QStringLiteral("PCom"), kCom}});
        // Has to be set before start(), because the server opens its ports while it starts.
        qputenv("STATION_COM5", pty.slavePath().toLocal8Bit());
        answers->setAutoOk(true);
    }
    void TearDown() override
    {
        // One test sets Closing itself; it is taken back before the server is stopped.
        Closing = false;
        // The device goes before the server, so that no pending timer sends a frame into a port
        // that is closing.
        device.reset();
        testsupport::StopServerInProcess(form);
        // The environment belongs to the whole process, and later tests must not find this path.
        qunsetenv("STATION_COM5");
        env.reset();
        testsupport::ResetServerGlobals();
    }

    // Writes the row by SQL, past the check the page makes at post. The values are variants so
    // that tests can store modules the page would refuse.
    void addModule(const QVariant &msp, const QVariant &apn, const QVariant &port, int usp = kCom)
    {
        env->station.localNet()->exec(
            QStringLiteral("insert into GPRS_MSP (USP, MSP, APN, Port) values (:PU, :PM, :PA, :PP)"),
            {{QStringLiteral("PU"), usp},
             {QStringLiteral("PM"), msp},
             {QStringLiteral("PA"), apn},
             {QStringLiteral("PP"), port}});
    }

    // The server with its pages; the ports grid on `portName`.
    void start(const QString &portName = QStringLiteral("USP1"))
    {
        form = testsupport::StartServerInProcess(&recorder);
        ASSERT_TRUE(GprsPage);
        ASSERT_TRUE(testsupport::CurrentTransport());
        if (portName == QLatin1String("USP1")) {
            ASSERT_TRUE(testsupport::CurrentTransport()->USP1->isOpen());
        }
        // Short acknowledgement and ready waits: the logic is the same, the test quick.
        testsupport::CurrentTransport()->TimerWaitMSP->setInterval(kAckMs);
        // Longer than the 650 ms after which the device reports ready again, so a missing
        // acknowledgement is not mistaken for a device that fell silent.
        download()->ReadyWaitMs = 1500;
        // The current row of CommTbl chooses the port: the page shows that port's modules and the
        // download sends them.
        edit()->CommTbl.locate(QStringLiteral("NetName"), portName);
        device = std::make_unique<FakeUsp>(pty);
        // Whatever the server answered while its port came up.
        serialtest::waitFor([] { return false; }, 100);
        pty.readAvailable();
    }

    TEditDataModule *edit() const { return testsupport::CurrentServer()->editing(); }
    TMspSettingsDownload *download() const
    {
        return testsupport::CurrentTransport()->Console->SettingsDownload;
    }

    // Presses "Записать настройки" and lets the device start; true when the download ended.
    bool runDownload(int guardMs = 20000)
    {
        GprsPage->SendSettingsBtn->click();
        // A refused download is already over when click() returns, and then no ready frame is
        // sent. Otherwise this first one sets the exchange going and FakeUsp sends the rest after
        // each acknowledgement.
        if (download()->running()) {
            EXPECT_FALSE(GprsPage->SendSettingsBtn->isEnabled()) << "one download at a time";
            device->sendReady();
        }
        // The result box comes with the button, after the handler that ended the download.
        return serialtest::waitFor(
            [&] { return !download()->running() && GprsPage->SendSettingsBtn->isEnabled(); }, guardMs);
    }

    // Every end leaves the flags and the page as before the download.
    void expectEnded()
    {
        EXPECT_FALSE(MspSettingsSending);
        EXPECT_FALSE(download()->running());
        EXPECT_TRUE(GprsPage->SendSettingsBtn->isEnabled());
        EXPECT_EQ(GprsPage->WrtPB->value(), 0);
        EXPECT_TRUE(GprsPage->WrtLbl->text().isEmpty());
    }

    // One frame carries one character, and the index rises by one with each: "0:a:1;" from index
    // 16 gives six frames with the indexes 16 to 21.
    static QByteArray expectedFrames(int msp, int firstIndex, const QByteArray &text)
    {
        QByteArray all;
        for (int i = 0; i < text.size(); ++i)
            all += MspSettingsFrame(quint8(msp), quint16(firstIndex + i), text.at(i));
        return all;
    }
    // Joined in the same form as expectedFrames, so one comparison checks the number, the order
    // and the content of the frames.
    QByteArray received() const
    {
        QByteArray all;
        for (const QByteArray &f : device->settings)
            all += f;
        return all;
    }
    // Picks the boxes by their caption, so messages from other parts of the server do not count as
    // results of a download.
    QStringList resultBoxes() const
    {
        QStringList out;
        for (const ui::BoxRecord &b : answers->boxes())
            if (b.caption == QStringLiteral("Настройка GPRS-канала"))
                out << b.text;
        return out;
    }

    std::unique_ptr<ServerEnv> env;
    serialtest::PtyPair pty;
    // Declared after `pty`, which it refers to, and so destroyed before it.
    std::unique_ptr<FakeUsp> device;
    ui::ScopedScriptedAnswerer answers;
    TVeskForm *form = nullptr;
    testsupport::RecordingIntake recorder{[](const IncomingEvent &) {}};
};

} // namespace

TEST(MspSettings, FrameTextAndCrc)
{
    EXPECT_EQ(MspSettingsText(QStringLiteral("internet"), 7770), QByteArray("0:internet:7770;"));
    // The two bytes of the index differ on purpose: 01 02 in the expected text shows that the high
    // byte goes first. The module number 3 stands both at the start and just before the index, and
    // 69 is the letter i.
    const QByteArray f = MspSettingsFrame(3, 0x0102, 'i');
    ASSERT_EQ(f.size(), 11);
    EXPECT_EQ(f.left(9).toHex(), QByteArray("03fe010050030102") + QByteArray("69"));
    // The sum over a frame that includes its own CRC comes to zero only if the CRC bytes are in
    // the right order; the next check reads them directly, high byte first.
    EXPECT_EQ(Crc16(f), 0) << "the CRC over the frame with its CRC bytes";
    EXPECT_EQ((quint16(quint8(f[9])) << 8) | quint8(f[10]), Crc16(f.left(9)));
}

// CheckMspModule returns an empty text for a good row. The cases sit on both sides of each limit:
// modules 1 to 15, an APN of 1 to 30 characters, ports 1 to 65535 in whole numbers. Colon and
// semicolon are refused in an APN because they separate the parts of the settings text.
TEST(MspSettings, ModuleRowChecks)
{
    struct Case {
        QVariant msp, apn, port;
        bool good;
    } cases[] = {
        {1, "internet", 7770, true},
        {15, QString(30, QLatin1Char('a')), 65535, true},
        {1, "a.b-c_d~!", 1, true},
        {0, "internet", 7770, false},
        {16, "internet", 7770, false},
        {QVariant(), "internet", 7770, false},
        {1, QVariant(), 7770, false},
        {1, "", 7770, false},
        {1, QString(31, QLatin1Char('a')), 7770, false},
        {1, "inter net", 7770, false},
        {1, "inter:net", 7770, false},
        {1, "inter;net", 7770, false},
        {1, QStringLiteral("интернет"), 7770, false},
        {1, "internet\t", 7770, false},
        {1, "internet", 0, false},
        {1, "internet", 65536, false},
        {1, "internet", 77.5, false},
        {1, "internet", QVariant(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CheckMspModule(c.msp, c.apn, c.port).isEmpty(), c.good)
            << c.msp.toString().toStdString() << " " << c.apn.toString().toStdString() << " "
            << c.port.toString().toStdString();
}

TEST_F(GprsDownload, TheFrameIndexRunsOnAcrossTheModulesAndEveryFrameIsAcknowledged)
{
    addModule(1, "internet", 7770);
    addModule(2, "a", 1);
    addModule(3, "b", 2, kCom + 1); // another port's module: not sent
    start();
    QList<int> progress;
    // Read as each frame arrives, before its acknowledgement, so the bar already counts the frame
    // just sent.
    device->onFrame = [&](const QByteArray &) { progress << GprsPage->WrtPB->value(); };
    ASSERT_TRUE(runDownload());

    EXPECT_EQ(
        received().toHex().toStdString(),
        (expectedFrames(1, 0, "0:internet:7770;") + expectedFrames(2, 16, "0:a:1;")).toHex().toStdString());
    for (const QByteArray &f : device->settings)
        EXPECT_EQ(Crc16(f), 0);
    // 16 characters of "0:internet:7770;" and 6 of "0:a:1;".
    ASSERT_EQ(progress.size(), 22);
    // The bar runs per module, with fractions cut off: 1 of 16 is 6, 16 of 16 is 100, then the
    // second module starts again with 1 of 6, which is 16.
    EXPECT_EQ(progress.at(0), 6);
    EXPECT_EQ(progress.at(15), 100);
    EXPECT_EQ(progress.at(16), 16);
    EXPECT_EQ(resultBoxes(), QStringList{"USP1. Запись настроек Lindar адрес: 1, 2  ВЫПОЛНЕНА!"});
    expectEnded();
    // The ready frames that carried the settings frames got no reply of their own: the 22
    // acknowledgements are answered, and the ready frame that follows the last one.
    EXPECT_TRUE(serialtest::waitFor([&] { return device->replies >= 23; }));
    // Time for a surplus reply to arrive; without this wait the exact count below would prove
    // little.
    serialtest::waitFor([] { return false; }, 200);
    EXPECT_EQ(device->replies, 23);
}

TEST_F(GprsDownload, ALateAcknowledgementCountsAsATimeOutAndTheFrameGoesAgain)
{
    addModule(4, "ab", 2);
    start();
    int late = 0;
    device->ackDelay = [&](int n, const QByteArray &) {
        // Position 2 is the third frame, the letter a. The server gives up at 500 ms, the
        // acknowledgement comes at 900 ms and the ready frame about 110 ms later. The repeat sent
        // then has position 3 and is acknowledged without delay.
        if (n == 2 && late++ == 0)
            return kAckMs + 400; // after the acknowledgement time
        return 0;
    };
    ASSERT_TRUE(runDownload());
    const QByteArray text = "0:ab:2;";
    // Had the late acknowledgement been accepted, index 2 would appear only once and the download
    // would have gone on to index 3.
    QByteArray expected = expectedFrames(4, 0, text.left(3));
    expected += MspSettingsFrame(4, 2, 'a'); // the same index and character again
    expected += expectedFrames(4, 3, text.mid(3));
    EXPECT_EQ(received().toHex().toStdString(), expected.toHex().toStdString());
    EXPECT_EQ(resultBoxes(), QStringList{"USP1. Запись настроек Lindar адрес: 4  ВЫПОЛНЕНА!"});
    expectEnded();
}

TEST_F(GprsDownload, FiveTimeOutsOfOneFrameEndWithTheFailureBox)
{
    addModule(7, "internet", 7770);
    addModule(8, "internet", 7770);
    start();
    // Only the first frame is acknowledged. Each later try costs about 650 ms, so the five tries
    // stay well within the guard time of runDownload.
    device->ackDelay = [](int n, const QByteArray &) { return n == 0 ? 0 : -1; };
    ASSERT_TRUE(runDownload());
    QByteArray expected = MspSettingsFrame(7, 0, '0');
    for (int i = 0; i < 5; ++i)
        expected += MspSettingsFrame(7, 1, ':');
    EXPECT_EQ(received().toHex().toStdString(), expected.toHex().toStdString())
        << "five tries, and nothing of the next module";
    // Only module 7 is named: the download stops at the module that failed and does not reach
    // module 8.
    EXPECT_EQ(resultBoxes(), QStringList{"USP1. Запись настроек Lindar адрес: 7 НЕ ВЫПОЛНЕНА!!!"});
    expectEnded();
}

TEST_F(GprsDownload, NoReadyFrameEndsWithTheFailureBox)
{
    addModule(2, "internet", 7770);
    start();
    // Still well above the 110 ms between an acknowledgement and the next ready frame, so only
    // real silence runs into it.
    download()->ReadyWaitMs = 800;
    struct Case {
        const char *name;
        int framesBeforeSilence; // ready frames the device still sends
        int expectedFrames;
    } cases[] = {{"silent from the start", 0, 0}, {"silent after two frames", 2, 2}};
    for (const Case &c : cases) {
        answers->clear();
        device->settings.clear();
        int readies = c.framesBeforeSilence;
        device->readyOn = readies > 0;
        // Counted when a frame arrives, before the ready frame after it is due. With 2, the first
        // frame leaves 1 and the device goes on; the second leaves 0, so it is still acknowledged
        // but no ready frame follows.
        device->onFrame = [&](const QByteArray &) { device->readyOn = --readies > 0; };
        ASSERT_TRUE(runDownload()) << c.name;
        EXPECT_EQ(device->settings.size(), c.expectedFrames) << c.name;
        EXPECT_EQ(resultBoxes(), QStringList{"USP1. Запись настроек Lindar адрес: 2 НЕ ВЫПОЛНЕНА!!!"})
            << c.name;
        expectEnded();
        // The line answers ready frames again.
        device->readyOn = true;
        // Compared with the count so far, because the acknowledgements of the download were
        // answered as well.
        const int before = device->replies;
        device->sendReady();
        EXPECT_TRUE(serialtest::waitFor([&] { return device->replies == before + 1; })) << c.name;
    }
}

TEST_F(GprsDownload, TheShutDownEndsTheDownloadWithoutABox)
{
    addModule(2, "internet", 7770);
    start();
    device->ackDelay = [](int n, const QByteArray &) {
        // The second frame is still acknowledged, so the end comes from the flag and not from a
        // time-out. The other 14 characters of the module are not sent.
        if (n == 1)
            Closing = true; // the server begins to stop while the second frame goes
        return 0;
    };
    ASSERT_TRUE(runDownload());
    EXPECT_EQ(device->settings.size(), 2);
    EXPECT_TRUE(resultBoxes().isEmpty());
    expectEnded();
}

TEST_F(GprsDownload, WhatCannotBeDownloadedSendsNothing)
{
    // Each case stores its modules under the number of the port it selects, so that the refusal
    // comes from the named reason and not from an empty list; only the last case has no modules.
    struct Case {
        const char *name;
        std::function<void()> prepare;
        const char *portName;
    } cases[] = {
        {"port switched off", [this] { addModule(1, "internet", 7770, 6); }, "USP2"},
        {"not a console-interface port", [this] { addModule(1, "internet", 7770, 1); }, "SG"},
        {"bad APN",
         [this] {
             // The good module comes first: nothing may be sent for it either when another module
             // of the port is bad.
             addModule(1, "internet", 7770);
             addModule(2, "inter net", 7770);
         },
         "USP1"},
        {"module 16", [this] { addModule(16, "internet", 7770); }, "USP1"},
        {"port 0", [this] { addModule(1, "internet", 0); }, "USP1"},
        {"no modules", [] {}, "USP1"},
    };
    start();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        env->station.localNet()->exec(QStringLiteral("delete from GPRS_MSP"));
        c.prepare();
        ASSERT_TRUE(edit()->CommTbl.locate(QStringLiteral("NetName"), QString::fromLatin1(c.portName)));
        // The rows were changed by SQL behind the open table, which has to read them again.
        edit()->GprsTbl.refresh();
        answers->clear();
        device->settings.clear();
        GprsPage->SendSettingsBtn->click();
        EXPECT_FALSE(download()->running());
        // A download that was running unnoticed would answer this ready frame with a settings
        // frame within the wait.
        device->sendReady();
        serialtest::waitFor([] { return false; }, 300);
        EXPECT_TRUE(device->settings.isEmpty());
        const QStringList boxes = resultBoxes();
        ASSERT_EQ(boxes.size(), 1);
        // The failure text "НЕ ВЫПОЛНЕНА!!!" contains this word too, so the check rules out both
        // results of a download that had started; what must appear is the refusal.
        EXPECT_FALSE(boxes.first().contains(QStringLiteral("ВЫПОЛНЕНА!"))) << boxes.first().toStdString();
        EXPECT_TRUE(boxes.first().contains(QStringLiteral("Настройки не записаны.")))
            << boxes.first().toStdString();
        expectEnded();
    }
}

TEST_F(GprsDownload, ModuleRowsAreCheckedAtPost)
{
    addModule(1, "internet", 7770);
    start();
    db::Table &t = edit()->GprsTbl;
    ASSERT_EQ(t.recordCount(), 1) << "the modules of USP1 only";
    ui::DbNavigator *nav = GprsPage->DBNavigator9;
    // `why` is the beginning of the message expected for the row. Each bad row breaks one rule
    // only, so the message shows which check refused it.
    struct Case {
        QVariant msp, apn, port;
        const char *why; // nullptr: posted
    } cases[] = {
        {0, "internet", 7770, "Адрес МСП"}, {16, "internet", 7770, "Адрес МСП"},
        {2, "", 7770, "APN должен"},        {2, "a:b", 7770, "APN может"},
        {2, "a;b", 7770, "APN может"},      {2, QStringLiteral("сеть"), 7770, "APN может"},
        {2, "internet", 0, "Порт должен"},  {2, "internet", 65536, "Порт должен"},
        {2, "internet", 7771, nullptr},
    };
    for (const Case &c : cases) {
        answers->clear();
        ASSERT_TRUE(nav->click(ui::DbNavigator::Insert));
        EXPECT_TRUE(GprsPage->Portedit->isEnabled());
        t.setValue(QStringLiteral("MSP"), c.msp);
        t.setValue(QStringLiteral("APN"), c.apn);
        t.setValue(QStringLiteral("Port"), c.port);
        const bool posted = nav->click(ui::DbNavigator::Post);
        EXPECT_EQ(posted, c.why == nullptr) << c.apn.toString().toStdString();
        if (c.why) {
            ASSERT_EQ(answers->boxes().size(), 1);
            EXPECT_TRUE(answers->boxes().first().text.startsWith(QString::fromUtf8(c.why)))
                << answers->boxes().first().text.toStdString();
            EXPECT_EQ(t.state(), db::State::Insert) << "the row stays to be mended";
            // Ends the insert, so that the next case starts with a new row.
            ASSERT_TRUE(nav->click(ui::DbNavigator::Cancel));
        } else {
            EXPECT_TRUE(answers->boxes().isEmpty());
        }
        EXPECT_FALSE(GprsPage->Portedit->isEnabled());
    }
    // Each row reads module/port line/port number. The test did not set USP for module 2, so the 5
    // in 2/5/7771 was filled in from the current port.
    EXPECT_EQ(env->station.localNet()
                  ->scalar(QStringLiteral(
                      "select group_concat(MSP || '/' || USP || '/' || cast(Port as integer), ' ') from "
                      "GPRS_MSP"))
                  .toString(),
              QStringLiteral("1/5/7770 2/5/7771"))
        << "the new module belongs to the current port";
}

TEST_F(GprsDownload, TheOtherLinesDeviceIsAnsweredWhileADownloadWaits)
{
    // USP2 on a second pseudo-terminal: its ready frames are no business of the download on USP1.
    serialtest::PtyPair other;
    ASSERT_TRUE(other.ok());
    other.makeSlaveRaw();
    env->station.localNet()->exec(
        QStringLiteral("update ComDB set ComNumber = 6, Enabled = 1, RemTime = 0 where NetName = 'USP2'"));
    // Needed only while start() opens the ports, and removed right after it.
    qputenv("STATION_COM6", other.slavePath().toLocal8Bit());
    addModule(1, "ab", 1);
    start();
    qunsetenv("STATION_COM6");
    ASSERT_TRUE(testsupport::CurrentTransport()->USP2->isOpen());
    other.readAvailable();
    // Clicked directly because runDownload would send USP1's ready frame at once, while here the
    // download has to stay waiting.
    GprsPage->SendSettingsBtn->click();
    ASSERT_TRUE(download()->running());
    ASSERT_TRUE(MspSettingsSending) << "the first frame waits for USP1's ready frame";
    other.send(frame(3, 0x80, 0, 0, QByteArray()));
    // The usual 6-byte reply to a ready frame of module 3: its number, FE 15 00 and the CRC.
    QByteArray r = bytes({3, 0xFE, 0x15, 0});
    appendCrc16(r);
    EXPECT_EQ(other.readExactly(6, 5000).toHex().toStdString(), r.toHex().toStdString());
    // The ready frame on USP2 must not release the first settings frame on USP1, nor end the wait
    // for it.
    EXPECT_TRUE(device->settings.isEmpty());
    EXPECT_TRUE(download()->running());
    // USP1's device goes on as usual.
    device->sendReady();
    ASSERT_TRUE(serialtest::waitFor([&] { return !download()->running(); }, 20000));
    EXPECT_EQ(received(), expectedFrames(1, 0, "0:ab:1;"));
    EXPECT_TRUE(serialtest::waitFor([&] { return GprsPage->SendSettingsBtn->isEnabled(); }));
    EXPECT_EQ(resultBoxes(), QStringList{"USP1. Запись настроек Lindar адрес: 1  ВЫПОЛНЕНА!"});
    expectEnded();
}
