// The console-interface lines in this process on fake ports: the gap and period triggers fired by the
// test, the GSM boxes and level grid of the main window, the failed-call counters, the flags of the
// settings download, and a registration that fails.
#include "ConsoleFrameBuilder.h"
#include "RecordingIntake.h"
#include "ServerFixture.h"

#include "platform/serial/FakePort.h"
#include "platform/sys/Wait.h"
#include "server/console/GsmPage.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/data/ServerSettings.h"
#include "server/console/VeskForm.h"
#include "server/intake/ConsoleLines.h"
#include "server/intake/Decoders.h"
#include "server/intake/NetDataModule.h"

using namespace halvorne;
using namespace usptest;
using testsupport::ServerEnv;

namespace
{

constexpr int kCom = 4;

class ConsoleLines : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        env->station.localNet()->exec(
            QStringLiteral(
                "update ComDB set ComNumber = :PCom, Enabled = 1, Period = 80, Baud = 9600, DataBits = 8, "
                "StopBits = 1, Parity = 0 where NetName = 'USP1'"),
            {{QStringLiteral("PCom"), kCom}});
        serial::setPortFactory([this](QObject *parent) {
            auto *p = new serial::FakePort(parent);
            if (p && made.size() == 4)
                usp1 = p; // SG, SG2, SG3, SG4, then USP1
            made.push_back(p);
            return p;
        });
        form = testsupport::StartServerInProcess(&recorder);
        serial::setPortFactory({});
        ASSERT_TRUE(usp1 && usp1->isOpen());
        ASSERT_TRUE(GsmPage);
    }
    void TearDown() override
    {
        testsupport::StopServerInProcess(form);
        env.reset();
        testsupport::ResetServerGlobals();
    }

    // The device sends `bytes`; the gap passes; what the line answered.
    QByteArray exchange(const QByteArray &bytes)
    {
        usp1->takeWritten();
        usp1->injectReceived(bytes);
        EXPECT_TRUE(usp1->triggerActive(GapTrigger[kCom]));
        EXPECT_FALSE(usp1->triggerActive(PeriodTrigger[kCom])) << "the period stops while a frame comes";
        usp1->fireTimerTrigger(GapTrigger[kCom]);
        EXPECT_TRUE(usp1->triggerActive(PeriodTrigger[kCom])) << "the period is armed again after the frame";
        return usp1->takeWritten();
    }
    static QByteArray reply(int address, int code, int data)
    {
        QByteArray r = bytes({address, 0xFE, code, data});
        appendCrc16(r);
        return r;
    }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
    std::vector<serial::FakePort *> made;
    serial::FakePort *usp1 = nullptr;
    QStringList events;
    bool failRegistration = false;
    testsupport::RecordingIntake recorder{[this](const IncomingEvent &e) {
        if (failRegistration)
            throw std::runtime_error("журнал недоступен");
        events << testsupport::EventText(e, false);
    }};
};

} // namespace

TEST_F(ConsoleLines, LevelReportsFillTheGridAndRaiseEventsByTheBoxes)
{
    struct Case {
        int level;
        const char *text;
        const char *event; // nullptr: none
    } cases[] = {
        {255, "Поиск", "4|0|0040|204|---|2|2"},
        {0, "Сеть?", "4|0|0040|205|---|2|2"},
        {8, "- 080", nullptr},
        {9, "- 090", "4|0|0040|206|---|2|2"},
        {0x11, "- 110", "4|0|0040|206|---|2|2"},
    };
    Settings().setNetFind(true);
    Settings().setNetNo(true);
    Settings().setNetBad(true);
    Settings().setLevelRecord(true);
    for (const Case &c : cases) {
        events.clear();
        EXPECT_EQ(exchange(frame(2, 1, 1, 8, bytes({c.level}))), reply(2, 0x11, 0x10)) << c.level;
        EXPECT_EQ(GsmPage->level(2, 1), QString::fromUtf8(c.text)) << c.level;
        const QStringList expected = c.event ? QStringList{QString::fromLatin1(c.event)} : QStringList{};
        EXPECT_EQ(events, expected) << c.level;
    }
    EXPECT_EQ(env->station.localNet()
                  ->scalar("select count(*) from LevelGSM where NetAdr = 2 and ComPort = 1")
                  .toInt(),
              5);

    // Boxes off: the level is shown and nothing else happens.
    Settings().setNetFind(false);
    Settings().setLevelRecord(false);
    events.clear();
    EXPECT_EQ(exchange(frame(2, 1, 1, 8, bytes({255}))), reply(2, 0x11, 0x10));
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(env->station.localNet()->scalar("select count(*) from LevelGSM").toInt(), 5);

    // A status report empties the module's cell; kind 3 empties the cell of the module it names.
    EXPECT_EQ(exchange(frame(2, 1, 1, 2, bytes({0}))), reply(2, 0x11, 0x10));
    EXPECT_EQ(GsmPage->level(2, 1), QString());
    EXPECT_EQ(exchange(frame(5, 1, 1, 8, bytes({0x07}))), reply(5, 0x11, 0x10));
    EXPECT_EQ(exchange(frame(2, 1, 1, 3, bytes({5}))), reply(2, 0x15, 0x10));
    EXPECT_EQ(GsmPage->level(5, 1), QString());
}

TEST_F(ConsoleLines, FailedCallsCountDownThenRaiseElOnce)
{
    Settings().setBadCalls(2);
    BadCallCounters[3] = 0;
    BadCallCounters[3 + 15] = 9; // the other line's counter of the same address stays
    const QByteArray failed = frame(3, 1, 0, 2, bytes({1}));
    QStringList els;
    for (int i = 0; i < 4; ++i) {
        events.clear();
        EXPECT_EQ(exchange(failed), reply(3, 0x11, 0));
        EXPECT_EQ(events.first(), QStringLiteral("4|0|0040|301|---|3|0"));
        els << QString::number(events.size());
    }
    // Counter 0: "EL3" and reload to 2; then 2, 1 and 0 again.
    EXPECT_EQ(els, (QStringList{"2", "1", "1", "2"}));
    EXPECT_EQ(BadCallCounters[18], 9);
    // Good statuses count nothing; a Contact ID message reloads the counter.
    BadCallCounters[3] = 0;
    events.clear();
    EXPECT_EQ(exchange(frame(3, 1, 0, 2, bytes({2}))), reply(3, 0x11, 0));
    EXPECT_EQ(events, QStringList{"4|0|0040|302|---|3|0"});
    EXPECT_EQ(exchange(frame(3, 1, 0, 5, bytes({1, 2, 3}))), reply(3, 0x22, 0));
    EXPECT_EQ(BadCallCounters[3], 2);
    // A status byte above 15 is written "10".
    events.clear();
    exchange(frame(3, 1, 0, 2, bytes({0x40})));
    EXPECT_EQ(events.first(), QStringLiteral("4|0|0040|310|---|3|0"));
}

TEST_F(ConsoleLines, SettingsDownloadFlags)
{
    UspReady = false;
    MspSettingsSending = true;
    EXPECT_EQ(exchange(frame(2, 0x80, 0, 0, QByteArray())), QByteArray())
        << "no reply while a settings frame goes";
    EXPECT_TRUE(UspReady);
    MspSettingsSending = false;
    EXPECT_EQ(exchange(frame(2, 0x80, 0, 0, QByteArray())), reply(2, 0x15, 0));

    MspAckResult = -1;
    EXPECT_EQ(exchange(frame(9, 0x12, 0, 0, QByteArray())), reply(0xFD, 0x15, 0));
    EXPECT_EQ(MspAckResult, 0);

    MspAckResult = -1;
    testsupport::CurrentTransport()->TimerWaitMSP->start();
    testsupport::CurrentTransport()->Console->TimerWaitMSPTimer();
    EXPECT_EQ(MspAckResult, 1);
    EXPECT_FALSE(testsupport::CurrentTransport()->TimerWaitMSP->isActive());
}

TEST_F(ConsoleLines, NoConfirmationForAnEventThatWasNotRegistered)
{
    failRegistration = true;
    const int before = env->station.vesk()->scalar("select count(*) from ErrorLog").toInt();
    EXPECT_EQ(exchange(frame(2, 1, 0, 2, bytes({0}))), QByteArray());
    EXPECT_EQ(exchange(frame(2, 1, 0, 4, bytes({1, 2, 3, 4, 5}))), QByteArray());
    EXPECT_EQ(env->station.vesk()->scalar("select count(*) from ErrorLog").toInt(), before + 2);
    // A refusal confirms nothing and still goes.
    EXPECT_EQ(exchange(frame(2, 1, 0, 5, bytes({1, 2, 3}))), reply(2, 0x22, 0));
    failRegistration = false;
    EXPECT_EQ(exchange(frame(2, 1, 0, 2, bytes({0}))), reply(2, 0x11, 0));
}

TEST_F(ConsoleLines, LinkLossAndAPartialFrameLeftWhileReceptionStopped)
{
    usp1->fireTimerTrigger(PeriodTrigger[kCom]);
    EXPECT_EQ(events, QStringList{"4|0|0040|010|---|0|0"});
    EXPECT_TRUE(usp1->triggerActive(PeriodTrigger[kCom]));

    // Half a frame, then reception stops before the gap; the rest of the frame is lost. When
    // reception resumes the half frame is not glued to what comes next.
    const QByteArray good = frame(2, 1, 0, 2, bytes({0}));
    usp1->takeWritten();
    usp1->injectReceived(good.left(5));
    SetReceptionStopped(StopBackup, true);
    usp1->fireTimerTrigger(GapTrigger[kCom]);
    EXPECT_EQ(usp1->takeWritten(), QByteArray());
    SetReceptionStopped(StopBackup, false);
    EXPECT_EQ(exchange(good), reply(2, 0x11, 0));

    // Kind 17 on a test line: the refusal comes later, the line keeps reading meanwhile.
    env->station.vesk()->exec("insert into CentralList (ObjRef, Account, Enabled, MI, TypeRef) values (7, "
                              "'1230', 1, 671234567, 5)");
    testsupport::CurrentTransport()->Console->TestLineReplyDelayMs = 300;
    EXPECT_EQ(exchange(frame(3, 1, 0, 17, callerData("671234567"))), QByteArray());
    EXPECT_EQ(exchange(good), reply(2, 0x11, 0));
    EXPECT_TRUE(sys::waitUntil([this] { return usp1->written().size() >= 6; }, 5000));
    EXPECT_EQ(usp1->takeWritten(), reply(3, 0x14, 0));
    EXPECT_EQ(testsupport::CurrentTransport()->Console->UspFrame(1), good);
}
