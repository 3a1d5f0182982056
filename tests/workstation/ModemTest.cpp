// The GSM modem: its dialogues with a fake modem on a pseudo-terminal (both types' commands), the
// power pulses on a fake port that records its control lines, the page "Опрос" that dials from the
// ring list or by a typed number, and the port numbers kept in the registry store.
#include "WsFixture.h"
#include "platform/serial/SerialTestSupport.h"

#include "platform/db/Query.h"
#include "platform/serial/FakePort.h"
#include "platform/sys/Registry.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"
#include "workstation/devices/DevicePorts.h"
#include "workstation/devices/GsmModem.h"
#include "workstation/devices/RingList.h"
#include "workstation/devices/UpsLine.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/MonSheet.h"

#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>
#include <optional>

using namespace ws;

namespace
{

// Tests run whole modem routines (power on, call, power off) and compare the bytes written, the
// statuses and the message boxes with the expected ones. FakeModem decides what is answered;
// PtyModem carries its answers to a port opened on a pseudo-terminal, playOnFake to a LinePort
// held in memory. The routines are asynchronous: a test starts one with a callback, then keeps
// play() or playOnFake() running until that callback or a page state ends the wait. The port
// factory and the STATION_COM7 variable are process-wide and take effect at OpenPort, so they are
// set before it. MonPage puts the page on top of the same fixture, while the last tests use no
// fixture and tidy up themselves.
constexpr int kModemCom = 7;

// ---- the fake modem ------------------------------------------------------------------------------

// What a modem answers. Commands end with CR; the modem's echo is off (AT&FE0).
struct FakeModem {
    // Has no effect on answer(): it just decides whether PtyModem sends unsolicited reports. It
    // has to match the type given to SMGroupClick, or a SonyEricsson call would wait for reports
    // that do not come.
    int type = TGsmModem::SonyEricsson;
    // playOnFake flips this at each completed power pulse. PtyModem does not look at the control
    // lines, so there it keeps the value the test gave it.
    bool on = true;
    bool silent = false;         // answers nothing at all
    QByteArray refuse;           // this command is answered "ERROR"
    QByteArray closeAt;          // the line goes away when this command arrives
    // Counts replies of either type. With 2, a SonyEricsson call connects at the third report, and
    // a SimCom call at the fourth AT+CLCC, because the first one belongs to the call set-up and is
    // not counted.
    int notConnectedReplies = 0; // status replies without "0" before the one that connects
    bool neverConnects = false;
    QByteArray noise; // sent instead of the answer to AT+CREG=1 (when set)

    QByteArray received; // every byte the workstation wrote, in order
    int clcc = 0;        // AT+CLCC commands so far
    int statusSent = 0;  // SonyEricsson call-status reports sent
    bool closed = false;

    // The reply to one command; empty for none.
    QByteArray answer(const QByteArray &command)
    {
        // An empty result means that no bytes at all are sent. PtyModem then lets the program's
        // own time-out run, while playOnFake fires that time-out itself.
        if (silent || !on)
            return {};
        // Tested before the refusal, so when both are set for AT+CREG=1 the noise wins.
        if (!noise.isEmpty() && command == "AT+CREG=1")
            return noise;
        if (!refuse.isEmpty() && command == refuse)
            return "\r\nERROR\r\n";
        if (command == "AT+CLCC") {
            ++clcc;
            // The 14th character is the call's state; the first AT+CLCC is the call set-up.
            const bool connected = !neverConnects && clcc > 1 + notConnectedReplies;
            // CR, LF and "+CLCC: 1,0," make 13 characters, which puts the state at the 14th.
            // Changing the text before it would move the state away from the position given above.
            return QByteArray("\r\n+CLCC: 1,0,") + (connected ? '0' : '3') +
                   ",0,0,\"+380501112233\",145\r\n\r\nOK\r\n";
        }
        return "\r\nOK\r\n";
    }
    // An unsolicited call-status report of the SonyEricsson type: connected ("0" at the 12th
    // character) or still ringing.
    QByteArray callStatus()
    {
        ++statusSent;
        // The counter is raised first, so with notConnectedReplies = 0 the very first report
        // already says connected. There is no set-up report to leave out, unlike with AT+CLCC.
        const bool connected = !neverConnects && statusSent > notConnectedReplies;
        // CR, LF and "*ECAV: 1," are 11 characters, so the state lands on the 12th.
        return QByteArray("\r\n*ECAV: 1,") + (connected ? '0' : '6') + ",1\r\n";
    }
};

// Plays the modem on the master side of a pseudo-terminal while the event loop runs.
class PtyModem
{
public:
    // Raw mode keeps the terminal layer from echoing bytes or translating CR and LF. Either would
    // change the recorded commands and shift the character positions that carry the call state.
    // The FakeModem is held by reference and must outlive this object.
    explicit PtyModem(FakeModem &m) : m_(m) { pty.makeSlaveRaw(); }

    // One pass: reads what arrived, answers the complete commands, and while a SonyEricsson call
    // waits for a report (steps 6 and 7, no command), sends one per try.
    void serve(const TGsmModem &modem)
    {
        // Once the master side is closed there is nothing left to read or to send, but play() goes
        // on calling this until its condition holds.
        if (m_.closed)
            return;
        const QByteArray got = pty.readAvailable();
        // Recorded before parsing, so the command that closes the line still shows up in the
        // received bytes, and so would a command whose CR has not come yet.
        m_.received += got;
        pending_ += got;
        // One read can hold several commands or part of one. Each complete command is cut off
        // together with its CR; a remainder without CR stays in pending_ for the next pass.
        for (int cr = pending_.indexOf('\r'); cr >= 0; cr = pending_.indexOf('\r')) {
            const QByteArray command = pending_.left(cr);
            pending_.remove(0, cr + 1);
            if (!m_.closeAt.isEmpty() && command == m_.closeAt) {
                // Closing in the middle of the loop drops whatever follows the command and leaves
                // it without an answer, as if the cable had been pulled.
                pty.closeMaster();
                m_.closed = true;
                return;
            }
            const QByteArray a = m_.answer(command);
            if (!a.isEmpty())
                pty.send(a);
        }
        if (m_.type == TGsmModem::SonyEricsson && !m_.silent &&
            (modem.ModemStep == 6 || modem.ModemStep == 7)) {
            // The step together with the status text identifies a try, because the status carries
            // the try number, as in "Ждем соединения... (8)". Without this key each pass of the
            // event loop would send another report, and the count of reports would no longer match
            // the count of tries.
            const QString key = QString::number(modem.ModemStep) + modem.status();
            if (key != lastReport_) {
                lastReport_ = key;
                // Step 6 waits for the call to connect and gets a status report. Step 7 gets NO
                // CARRIER, the usual modem message for a line that has dropped.
                pty.send(modem.ModemStep == 6 ? m_.callStatus() : QByteArray("\r\nNO CARRIER\r\n"));
            }
        }
    }

    // Public because the fixture needs the slave path to point COM7 at it.
    serialtest::PtyPair pty;

private:
    FakeModem &m_;
    QByteArray pending_;
    QString lastReport_;
};

// A fake port that records the control lines the program sets while it is open.
class LinePort : public serial::FakePort
{
public:
    using FakePort::FakePort;
    // Holds changes in order, including the DTR0 and RTS0 made by opening the port. A test that
    // looks at later changes, or uses playOnFake, clears the list after OpenPort.
    QStringList lines;

protected:
    bool applyDtr(bool on) override
    {
        // Only the request is recorded; returning true reports it as carried out, so the routine
        // goes on as with a working line.
        lines << (on ? QStringLiteral("DTR1") : QStringLiteral("DTR0"));
        return true;
    }
    bool applyRts(bool on) override
    {
        lines << (on ? QStringLiteral("RTS1") : QStringLiteral("RTS0"));
        return true;
    }
};

// Sets an environment variable for the lifetime of the object and then restores the earlier state,
// including the state of not being set at all.
class ScopedEnv
{
public:
    // The old value is read in the initialisers, before the body overwrites it. Only the pointer
    // to the name is kept, so the name must outlive the object, as a string literal does.
    ScopedEnv(const char *name, const QByteArray &value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        // An unset variable and an empty one both read as an empty array; had_ tells them apart,
        // so an unset variable is removed again instead of being left empty.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char *name_;
    QByteArray old_;
    bool had_;
};

// Gives each test short modem waits and scripted message boxes, plus the helpers that pair a
// TGsmModem with a PtyModem. The statuses are collected here because several tests look for texts
// that appear in passing and not just at the end.
class Modem : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Starts from the defaults, so that tickMs, which is not set here, has its normal value
        // unless a test lowers it.
        resetModemTiming();
        ModemTiming &t = modemTiming();
        // Fixed waits short; the reply time-out stays long where a reply is expected.
        t.dtrSettleMs = t.pulseMs = t.afterPulseMs = 10;
        t.simComCheckMs = 20;
        t.simComConnectCheckMs = 5;
        t.simComHangUpCheckMs = 20;
        // Plain message boxes are answered without a script, so a test that expects one just
        // inspects it afterwards. The manual dial test turns this off.
        boxes->setAutoOk(true);
    }
    void TearDown() override
    {
        // The factory and the timing outlive the test object. Left in place, they would give the
        // next test a fake port or a time-out of a few milliseconds.
        serial::setPortFactory({});
        resetModemTiming();
        ResetGlobals();
    }
    // A modem on the pseudo-terminal of `pty`.
    void openOnPty(TGsmModem &modem, PtyModem &pty, int type)
    {
        // COM7 is resolved through this variable when the port opens, so it must be set first.
        // When a loop calls this again, emplace destroys the previous ScopedEnv before building
        // the new one, so the value saved is the original and not the path of an earlier
        // pseudo-terminal.
        env_.emplace("STATION_COM7", pty.pty.slavePath().toLocal8Bit());
        modem.SMGroupClick(type);
        ASSERT_TRUE(modem.OpenPort(kModemCom)) << modem.GSMPort()->errorString().toStdString();
        // Cleared after the opening, so the list holds just the statuses of the routine under
        // test. The modem is also the context of the connection, which therefore ends with it.
        statuses.clear();
        QObject::connect(&modem, &TGsmModem::statusChanged, &modem,
                         [this](const QString &s) { statuses << s; });
    }
    // Runs the event loop, the fake modem answering, until `done` holds.
    bool play(PtyModem &pty, const TGsmModem &modem, const std::function<bool()> &done, int boundMs = 60000)
    {
        return serialtest::waitFor(
            [&] {
                // The modem is served before the condition is read, so bytes written since the
                // last pass are already recorded when done() looks at them.
                pty.serve(modem);
                return done();
            },
            boundMs);
    }
    int call(TGsmModem &modem, PtyModem &pty, const QString &number)
    {
        std::optional<int> result;
        EXPECT_TRUE(modem.Call(number, [&](int r) { result = r; }));
        EXPECT_TRUE(play(pty, modem, [&] { return result.has_value(); }));
        // -100 differs from every result expected in these tests, so a call that does not end in
        // time cannot pass as a finished one.
        return result.value_or(-100);
    }

    ui::ScopedScriptedAnswerer boxes;
    QStringList statuses;
    std::optional<ScopedEnv> env_;
};

// ---- dialogues on the pseudo-terminal ------------------------------------------------------------

TEST_F(Modem, PowerOnDialogues)
{
    // The flag answers is both input and expectation: it sets the fake's silence and is also the
    // value PowerOn has to report.
    struct Case {
        const char *name;
        int type;
        bool answers;
    } const cases[] = {
        {"SonyEricsson already on", TGsmModem::SonyEricsson, true},
        {"SimCom already on", TGsmModem::SimCom, true},
        {"SonyEricsson never answering", TGsmModem::SonyEricsson, false},
        {"SimCom never answering", TGsmModem::SimCom, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The loop shares one answerer, and the box counts below are per case.
        boxes->clear();
        // Nothing answers a silent modem: the reply time-out may be short there.
        modemTiming().tickMs = c.answers ? 55 : 5;
        FakeModem fake;
        fake.type = c.type;
        fake.silent = !c.answers;
        PtyModem pty(fake);
        TGsmModem modem;
        openOnPty(modem, pty, c.type);
        std::optional<bool> on;
        ASSERT_TRUE(modem.PowerOn([&](bool v) { on = v; }));
        ASSERT_TRUE(play(pty, modem, [&] { return on.has_value(); }));
        EXPECT_EQ(*on, c.answers);
        EXPECT_EQ(modem.modemOn(), c.answers);
        if (c.answers) {
            EXPECT_EQ(fake.received, QByteArray("AT&FE0\r"));
            EXPECT_EQ(modem.status(), QStringLiteral("Модем включен"));
            EXPECT_TRUE(boxes->boxes().isEmpty());
        } else {
            // Once, then the power pulse and three tries.
            EXPECT_EQ(fake.received, QByteArray("AT&FE0\r").repeated(4));
            EXPECT_EQ(modem.status(), QStringLiteral("Модем не отвечает!"));
            ASSERT_EQ(boxes->boxes().size(), 1);
            EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Модем"));
            EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Модем не отвечает!"));
            EXPECT_EQ(boxes->boxes()[0].icon, ui::Icon::Error);
            EXPECT_TRUE(statuses.contains(QStringLiteral("Включение...")));
            EXPECT_TRUE(statuses.contains(QStringLiteral("Инициализация...")));
        }
        modemTiming().tickMs = 55;
    }
}

// The last element of each case is the whole byte stream, so an extra retry or a missing hang-up
// fails the test as surely as a wrong result. A refused command is sent three times in all before
// the call gives up, and the result number tells which step failed: 2 registration, 3 dialling, 9
// hang-up. Result 6 means that the call went through but nobody connected, so the hang-up commands
// still follow.
TEST_F(Modem, CallDialogues)
{
    const QString number = QStringLiteral("+380501112233");
    struct Case {
        const char *name;
        int type;
        std::function<void(FakeModem &)> setUp;
        int result;
        QByteArray bytes;
        const char *status; // the last status
    };
    // What a SonyEricsson call sends before it starts waiting. From there on the fake speaks
    // unasked, so no further command appears until AT*ECAM=0.
    const QByteArray se = "AT+CREG=1\ratd+380501112233;\rAT*ECAM=1\r";
    // The single AT+CLCC here is the one of the set-up. Each later try adds another: "connected at
    // the third report" gives 1 + 3 = 4 of them, then ATH.
    const QByteArray sim = "AT+CREG=1\ratd+380501112233;\rAT+CLCC\r";
    const Case cases[] = {
        {"SonyEricsson connected", TGsmModem::SonyEricsson, [](FakeModem &f) { f.notConnectedReplies = 2; },
         0, se + "AT*ECAM=0\rATH\r", "Разрыв соединения +380501112233 (1)"},
        {"SonyEricsson not connecting in 8 tries", TGsmModem::SonyEricsson,
         [](FakeModem &f) { f.neverConnects = true; }, 6, se + "AT*ECAM=0\rATH\r",
         "Разрыв соединения +380501112233 (1)"},
        {"SonyEricsson refusing the registration", TGsmModem::SonyEricsson,
         [](FakeModem &f) { f.refuse = "AT+CREG=1"; }, 2, QByteArray("AT+CREG=1\r").repeated(3),
         "Модем не отвечает!"},
        {"SonyEricsson refusing the hang-up", TGsmModem::SonyEricsson, [](FakeModem &f) { f.refuse = "ATH"; },
         9, se + "AT*ECAM=0\r" + QByteArray("ATH\r").repeated(3), "Модем не отвечает!"},
        {"SimCom connected at the third report", TGsmModem::SimCom,
         [](FakeModem &f) { f.notConnectedReplies = 2; }, 0,
         sim + QByteArray("AT+CLCC\r").repeated(3) + "ATH\r", "Разрыв соединения +380501112233 (1)"},
        {"SimCom with 53 replies lacking 0", TGsmModem::SimCom, [](FakeModem &f) { f.neverConnects = true; },
         0, sim + QByteArray("AT+CLCC\r").repeated(53) + "ATH\r", "Разрыв соединения +380501112233 (1)"},
        {"SimCom refusing the dialling", TGsmModem::SimCom,
         [](FakeModem &f) { f.refuse = "atd+380501112233;"; }, 3,
         "AT+CREG=1\r" + QByteArray("atd+380501112233;\r").repeated(3), "Модем не отвечает!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeModem fake;
        fake.type = c.type;
        c.setUp(fake);
        PtyModem pty(fake);
        TGsmModem modem;
        openOnPty(modem, pty, c.type);
        // The spaces around the number are there to be trimmed: the expected command is
        // "atd+380501112233;" without them.
        EXPECT_EQ(call(modem, pty, QStringLiteral(" ") + number + QStringLiteral(" ")), c.result);
        EXPECT_EQ(fake.received, c.bytes);
        EXPECT_EQ(modem.status(), QString::fromUtf8(c.status));
        EXPECT_FALSE(modem.busy());
        if (c.result == 6) {
            // The SonyEricsson wait is limited to eight tries. Finding (8) but not (9) pins the
            // limit, which the bytes cannot show because these tries send nothing.
            EXPECT_TRUE(statuses.contains(QStringLiteral("Ждем соединения... (8)")));
            EXPECT_FALSE(statuses.contains(QStringLiteral("Ждем соединения... (9)")));
            EXPECT_TRUE(statuses.contains(QStringLiteral("Абонент не отвечает")));
        }
        // A SimCom call that runs through all its tries also ends with 0, just like a connected
        // one. The result cannot tell the two apart, so the status with try 53 and the 53 AT+CLCC
        // commands show how far it went.
        if (c.type == TGsmModem::SimCom && c.result == 0 && fake.neverConnects) {
            EXPECT_TRUE(statuses.contains(QStringLiteral("Ждем соединения... (53)")));
        }
        EXPECT_TRUE(statuses.contains(QStringLiteral("Регистрация...(1)")));
    }
}

TEST_F(Modem, TheLineClosedMidCallEndsTheCallAndThePortIsNoLongerReady)
{
    FakeModem fake;
    fake.closeAt = "AT*ECAM=1";
    PtyModem pty(fake);
    TGsmModem modem;
    openOnPty(modem, pty, TGsmModem::SonyEricsson);
    // Each step also has a bound of its own: the port's reply timers go with the port.
    EXPECT_EQ(call(modem, pty, QStringLiteral("+380501112233")), TGsmModem::SetUpFailed);
    // The command that closed the line is there once: with the port gone, no repeat reaches the
    // modem.
    EXPECT_EQ(fake.received, QByteArray("AT+CREG=1\ratd+380501112233;\rAT*ECAM=1\r"));
    EXPECT_EQ(modem.status(), QStringLiteral("Модем не отвечает!"));
    EXPECT_FALSE(modem.GsmPortReady);
    // A later power-on says there is no port.
    boxes->clear();
    std::optional<bool> on;
    // No event loop runs between this call and the check below it: without a port the callback is
    // called before PowerOn returns.
    modem.PowerOn([&](bool v) { on = v; });
    ASSERT_TRUE(on.has_value());
    EXPECT_FALSE(*on);
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Оборудование"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Нет Com-порта!"));
}

// Each reply is something other than a clean OK: bytes outside ASCII, a lone "O", an "OK" split by
// a foreign byte, and 3000 bytes, which is more than the reply buffer keeps. All of them must
// count as a failed try, so registration is attempted three times and the call then ends.
TEST_F(Modem, NoiseAndOddRepliesFailTheStep)
{
    const QByteArray noises[] = {
        QByteArray("\xff\xfe\x01", 3),
        QByteArray("O"),
        QByteArray("\r\nO\xd0K\r"),
        QByteArray(3000, '\x80'),
    };
    for (const QByteArray &noise : noises) {
        SCOPED_TRACE(noise.left(8).toHex().toStdString());
        FakeModem fake;
        fake.noise = noise;
        PtyModem pty(fake);
        TGsmModem modem;
        openOnPty(modem, pty, TGsmModem::SonyEricsson);
        EXPECT_EQ(call(modem, pty, QStringLiteral("+380501112233")), TGsmModem::NoRegistration);
        EXPECT_EQ(fake.received, QByteArray("AT+CREG=1\r").repeated(3));
        EXPECT_LE(modem.replyBuffer().size(), modemTiming().replyCap);
    }
}

TEST_F(Modem, AWaitEndsByItsOwnBoundWhenThePortsTimersAreGone)
{
    // Closing the port takes its timer triggers with it; nothing else would end the step.
    modemTiming().tickMs = 1;
    // Nobody plays the modem on this port, so no reply can end the step.
    serial::setPortFactory([](QObject *parent) { return new serial::FakePort(parent); });
    TGsmModem modem;
    ASSERT_TRUE(modem.OpenPort(kModemCom));
    std::optional<int> result;
    ASSERT_TRUE(modem.Call(QStringLiteral("+380501112233"), [&](int r) { result = r; }));
    // The port is closed while the registration step is waiting. Closing it before the step began
    // would test the missing port instead of the lost timer.
    ASSERT_TRUE(serialtest::waitFor([&] { return modem.ModemStep == 2; }));
    modem.GSMPort()->close();
    // Confirms the premise: with the trigger gone, the result below can come from the step's own
    // bound alone.
    EXPECT_FALSE(modem.GSMPort()->hasTrigger(modem.replyTimeoutTrigger()));
    ASSERT_TRUE(serialtest::waitFor([&] { return result.has_value(); }, 30000));
    EXPECT_EQ(*result, TGsmModem::NoRegistration);
    EXPECT_EQ(modem.status(), QStringLiteral("Модем не отвечает!"));
    EXPECT_FALSE(modem.busy());
}

TEST_F(Modem, AReplyIsCappedAt1024Characters)
{
    serial::setPortFactory([](QObject *parent) { return new serial::FakePort(parent); });
    TGsmModem modem;
    ASSERT_TRUE(modem.OpenPort(kModemCom));
    auto *port = static_cast<serial::FakePort *>(modem.GSMPort());
    // 40 blocks of 100 make 4000 characters, of which 1024 stay. They are all the same letter, so
    // the test fixes the size but not which end is kept. No routine is running, so the cap holds
    // outside a dialogue too.
    for (int i = 0; i < 40; ++i)
        port->injectReceived(QByteArray(100, 'x'));
    EXPECT_EQ(modem.replyBuffer().size(), 1024);
}

// ---- power pulses on a fake port -----------------------------------------------------------------

// Plays the modem on a fake port: answers written commands; a modem that is off comes on with the
// power pulse (RTS on, then off) and goes off with the next one. Where the modem stays silent the
// reply time-out is fired at once instead of waited for.
bool playOnFake(TGsmModem &modem, LinePort &port, FakeModem &fake, const std::function<bool()> &done)
{
    QByteArray pending;
    int pulses = 0;
    return serialtest::waitFor([&] {
        // A pulse is counted when RTS goes off again. The opening also records an RTS0, so the
        // caller has to clear port.lines after OpenPort; otherwise the fake would change state
        // before the first command.
        const int seen = int(port.lines.count(QStringLiteral("RTS0")));
        // Pulses are applied before the commands are read, so a command written after a pulse
        // meets the modem in its new state. For a modem that is off, the first AT&FE0 gets no
        // answer, the pulse turns it on and the second AT&FE0 gets OK.
        while (pulses < seen) {
            ++pulses;
            fake.on = !fake.on;
        }
        pending += port.takeWritten();
        for (int cr = pending.indexOf('\r'); cr >= 0; cr = pending.indexOf('\r')) {
            const QByteArray command = pending.left(cr);
            pending.remove(0, cr + 1);
            fake.received += command + '\r';
            const QByteArray a = fake.answer(command);
            if (a.isEmpty())
                port.fireTimerTrigger(modem.replyTimeoutTrigger());
            else
                port.injectReceived(a);
        }
        return done();
    });
}

// The types differ in DTR: SimCom raises it before the pulse at power-on, and SonyEricsson lowers
// it after the pulse at power-off. Both directions first send AT&FE0 to learn the present state. A
// modem already in the wanted state gets no pulse, since a pulse would toggle it the wrong way.
// Power-off does not ask again after the pulse, hence the single command.
TEST_F(Modem, PowerPulsesOnTheControlLines)
{
    struct Case {
        const char *name;
        int type;
        bool power; // on or off
        bool modemOn;
        QStringList lines;
        bool resultOn;
        QByteArray bytes;
    } const cases[] = {
        {"SimCom already on", TGsmModem::SimCom, true, true, {}, true, "AT&FE0\r"},
        {"SonyEricsson already on", TGsmModem::SonyEricsson, true, true, {}, true, "AT&FE0\r"},
        {"SimCom on after the pulse",
         TGsmModem::SimCom,
         true,
         false,
         {"DTR1", "RTS1", "RTS0"},
         true,
         "AT&FE0\rAT&FE0\r"},
        {"SonyEricsson on after the pulse",
         TGsmModem::SonyEricsson,
         true,
         false,
         {"RTS1", "RTS0"},
         true,
         "AT&FE0\rAT&FE0\r"},
        {"SimCom off", TGsmModem::SimCom, false, true, {"RTS1", "RTS0"}, false, "AT&FE0\r"},
        {"SonyEricsson off",
         TGsmModem::SonyEricsson,
         false,
         true,
         {"RTS1", "RTS0", "DTR0"},
         false,
         "AT&FE0\r"},
        {"SimCom off already", TGsmModem::SimCom, false, false, {}, false, "AT&FE0\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serial::setPortFactory([](QObject *parent) { return new LinePort(parent); });
        TGsmModem modem;
        modem.SMGroupClick(c.type);
        ASSERT_TRUE(modem.OpenPort(kModemCom));
        auto *port = static_cast<LinePort *>(modem.GSMPort());
        // Opened with both lines off.
        EXPECT_EQ(port->lines, (QStringList{"DTR0", "RTS0"}));
        port->lines.clear();
        EXPECT_EQ(port->baud(), 9600);
        FakeModem fake;
        fake.type = c.type;
        fake.on = c.modemOn;
        bool ended = false;
        if (c.power)
            modem.PowerOn([&](bool) { ended = true; });
        else
            modem.PowerOff([&] { ended = true; });
        ASSERT_TRUE(playOnFake(modem, *port, fake, [&] { return ended; }));
        EXPECT_EQ(port->lines, c.lines);
        EXPECT_EQ(modem.modemOn(), c.resultOn);
        EXPECT_EQ(fake.received, c.bytes);
        EXPECT_EQ(modem.status(),
                  c.resultOn ? QStringLiteral("Модем включен") : QStringLiteral("Модем отключен"));
    }
}

// Nothing answers on this port, so the call stays in its registration step and keeps the modem
// busy while the other routines are tried. Each of them must return false without changing the
// type or writing a byte.
TEST_F(Modem, OneRoutineAtATime)
{
    serial::setPortFactory([](QObject *parent) { return new LinePort(parent); });
    TGsmModem modem;
    ASSERT_TRUE(modem.OpenPort(kModemCom));
    std::optional<int> result;
    ASSERT_TRUE(modem.Call(QStringLiteral("+380501112233"), [&](int r) { result = r; }));
    EXPECT_TRUE(modem.busy());
    EXPECT_FALSE(modem.PowerOn());
    EXPECT_FALSE(modem.PowerOff());
    EXPECT_FALSE(modem.Call(QStringLiteral("+380501112234")));
    EXPECT_FALSE(modem.SMGroupClick(TGsmModem::SimCom));
    EXPECT_EQ(modem.type(), TGsmModem::SonyEricsson);
    // Only the first call's command went out.
    auto *port = static_cast<LinePort *>(modem.GSMPort());
    // The command may be written from the event loop and not inside Call, hence the wait.
    // Comparing the whole output also rules out bytes from the refused routines.
    EXPECT_TRUE(serialtest::waitFor([&] { return port->written() == QByteArray("AT+CREG=1\r"); }))
        << port->written().toStdString();
    modem.Abort();
    ASSERT_TRUE(serialtest::waitFor([&] { return result.has_value(); }));
    // An abort ends with 0, the same number as a completed call, so the status is what tells them
    // apart.
    EXPECT_EQ(*result, 0);
    EXPECT_EQ(modem.status(), QStringLiteral("Прервано пользователем"));
    EXPECT_FALSE(modem.busy());
}

// A number may start with one plus sign and otherwise holds digits alone; "123" is long enough,
// "12" and "+3" are too short, and 21 digits are too many. The number is placed between "atd" and
// ";", so a semicolon or CR inside it would end the dial command early and start another one. An
// inner space is refused too, although Call trims spaces at the ends.
TEST_F(Modem, NumbersOutsideTheRuleAreNeverDialled)
{
    struct Case {
        const char *number;
        bool valid;
    } const cases[] = {
        {"0501234567", true},
        {"+380501234567", true},
        {"123", true},
        {"12", false},
        {"+3", false},
        {"050;ATH", false},
        {"050 123", false},
        {"++380", false},
        {"123456789012345678901", false},
        {"", false},
        {"05012345\r\nATD", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DialNumberValid(QString::fromUtf8(c.number)), c.valid) << c.number;
}

// ---- the page "Опрос" ----------------------------------------------------------------------------

class MonPage : public Modem
{
protected:
    // The base set-up runs first, then the factory is installed, and only then is the port opened,
    // so port() can cast to LinePort. The page comes last because it takes a pointer to the modem.
    void SetUp() override
    {
        Modem::SetUp();
        serial::setPortFactory([](QObject *parent) { return new LinePort(parent); });
        modem.emplace();
        ASSERT_TRUE(modem->OpenPort(kModemCom));
        // Drops the RTS0 of the opening, which playOnFake would otherwise take for a power pulse
        // and so switch its modem off.
        port()->lines.clear();
        page.emplace(&*modem);
        page->database = [this] { return env.station.vesk(); };
        page->linkLost = [this](int code) { lost << code; };
    }
    void TearDown() override
    {
        // The page goes before the modem it points to, and both go before the base class resets
        // the factory and the globals.
        page.reset();
        modem.reset();
        Modem::TearDown();
    }
    // Valid just while the port comes from the LinePort factory. Tests that reopen the modem on a
    // pseudo-terminal must not call this afterwards.
    LinePort *port() { return static_cast<LinePort *>(modem->GSMPort()); }
    // The fake modem starts switched on, so PowerOn succeeds with its first command and without a
    // pulse. That leaves the control lines as they were.
    void switchOn()
    {
        FakeModem fake;
        bool ended = false;
        modem->PowerOn([&](bool) { ended = true; });
        ASSERT_TRUE(playOnFake(*modem, *port(), fake, [&] { return ended; }));
        // Discards what the power-on may have left, so a later look at the written bytes sees just
        // the test's own dialling.
        port()->takeWritten();
    }
    // Builds an entry of the form the dial code reads: the check mark selects the panel, and the
    // user role holds the phone number without the "+3" put before it when dialling. The list
    // widget owns the item.
    void addItem(const QString &text, const QString &phone, bool checked)
    {
        auto *i = new QListWidgetItem(text, page->ListBox);
        i->setFlags(i->flags() | Qt::ItemIsUserCheckable);
        i->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
        i->setData(Qt::UserRole, phone);
    }
    void exec(const QString &sql) { env.station.vesk()->exec(sql); }

    wstest::WsEnv env;
    std::optional<TGsmModem> modem;
    std::optional<TMonSheet> page;
    QList<int> lost;
};

// Follows the page through off, on, busy and off again. The call in the middle stays open because
// nobody answers on the LinePort, which gives the test time to look at the disabled groups before
// it aborts.
TEST_F(MonPage, TheDialGroupFollowsTheModemAndTheBarIsRedWhileItIsOff)
{
    EXPECT_EQ(page->MonPPK->objectName(), QStringLiteral("MonPPK"));
    EXPECT_EQ(page->SB->objectName(), QStringLiteral("SB"));
    EXPECT_EQ(page->ListBox->objectName(), QStringLiteral("ListBox"));
    EXPECT_EQ(page->SMGroup->objectName(), QStringLiteral("SMGroup"));
    EXPECT_TRUE(page->SMGroupItems1->isChecked()) << "the design's type is SonyEricsson";
    EXPECT_EQ(page->SMGroupItems0->text(), QStringLiteral("SimCom "));
    EXPECT_FALSE(page->MonPPK->isEnabled());
    EXPECT_EQ(page->SB->color(), QColor(255, 0, 0));
    switchOn();
    EXPECT_TRUE(page->MonPPK->isEnabled());
    EXPECT_NE(page->SB->color(), QColor(255, 0, 0));
    EXPECT_EQ(page->status(), QStringLiteral("Модем включен"));
    // While a call runs the modem's groups wait; "Прервать" stays.
    page->SMGroupItems0->click();
    EXPECT_EQ(modem->type(), TGsmModem::SimCom);
    // setChecked emits toggled but not clicked, unlike the click() above, so the modem is given
    // its type directly and the button is brought into line afterwards.
    modem->SMGroupClick(TGsmModem::SonyEricsson);
    page->SMGroupItems1->setChecked(true);
    addItem(QStringLiteral("1"), QStringLiteral("80501112233"), true);
    page->ActionMonListItems1Click();
    EXPECT_TRUE(modem->busy());
    EXPECT_FALSE(page->ActionModemListItems0->isEnabled());
    EXPECT_FALSE(page->SMGroup->isEnabled());
    EXPECT_FALSE(page->MonActionListItems0->isEnabled());
    EXPECT_FALSE(page->ActionListPPKItems0->isEnabled());
    EXPECT_TRUE(page->ActionMonListItems2->isEnabled());
    page->ActionMonListItems2Click();
    // The abort takes effect through the event loop, so the groups are looked at only after the
    // list dial has ended.
    ASSERT_TRUE(serialtest::waitFor([&] { return !page->listDialRunning(); }));
    EXPECT_TRUE(page->ActionModemListItems0->isEnabled());
    EXPECT_TRUE(page->SMGroup->isEnabled());
    // Powered off: the dial group goes and the bar is red.
    FakeModem fake;
    bool ended = false;
    modem->PowerOff([&] { ended = true; });
    ASSERT_TRUE(playOnFake(*modem, *port(), fake, [&] { return ended; }));
    EXPECT_FALSE(page->MonPPK->isEnabled());
    EXPECT_EQ(page->SB->color(), QColor(255, 0, 0));
}

TEST_F(MonPage, AbortDuringAListDialLeavesTheAbortedPanelUncheckedAndStops)
{
    switchOn();
    FakeModem fake;
    PtyModem pty(fake);
    // The list dial on a pseudo-terminal modem.
    env_.emplace("STATION_COM7", pty.pty.slavePath().toLocal8Bit());
    // Without a factory, OpenPort makes a regular port, which finds the pseudo-terminal through
    // STATION_COM7. The modem object stays the same, so the page keeps working with it.
    serial::setPortFactory({});
    ASSERT_TRUE(modem->OpenPort(kModemCom));
    addItem(QStringLiteral("first"), QStringLiteral("80501112233"), true);
    addItem(QStringLiteral("skipped"), QStringLiteral("80501112299"), false);
    addItem(QStringLiteral("second"), QStringLiteral("80501112244"), true);
    QStringList shown;
    QObject::connect(&*modem, &TGsmModem::statusChanged, &*modem, [&](const QString &s) { shown << s; });
    page->ActionMonListItems1Click();
    // Step 6 is the wait for the connection: the number has been dialled, but the call has no
    // result yet.
    ASSERT_TRUE(play(pty, *modem, [&] { return modem->ModemStep == 6; }));
    page->ActionMonListItems2Click();
    ASSERT_TRUE(play(pty, *modem, [&] { return !page->listDialRunning(); }));
    // An aborted call ends with 0, as a completed one does, so its panel loses the check mark,
    // while the panel that was not reached keeps it and can be dialled in a later run.
    EXPECT_EQ(page->ListBox->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(page->ListBox->item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(page->status(), QStringLiteral("Команда прервана"));
    EXPECT_TRUE(shown.contains(QStringLiteral("Прервано пользователем")));
    // "+3" and the stored number; the second panel was never dialled.
    EXPECT_EQ(fake.received, QByteArray("AT+CREG=1\ratd+380501112233;\rAT*ECAM=1\r"));
}

// One panel for each outcome: the first connects, the second is refused at the dialling step after
// three tries, the third has nothing to dial. A failure does not stop the list, and the check
// marks left at the end are the panels still to be dialled.
TEST_F(MonPage, AListDialUnchecksThePanelsThatAnsweredAndKeepsTheOthers)
{
    switchOn();
    FakeModem fake;
    fake.refuse = "atd+380501112244;";
    PtyModem pty(fake);
    env_.emplace("STATION_COM7", pty.pty.slavePath().toLocal8Bit());
    serial::setPortFactory({});
    ASSERT_TRUE(modem->OpenPort(kModemCom));
    addItem(QStringLiteral("answers"), QStringLiteral("80501112233"), true);
    addItem(QStringLiteral("refused"), QStringLiteral("80501112244"), true);
    // An empty number is passed over quietly: the last status is still that of the refused panel,
    // and no box appears. A malformed number, by contrast, does raise a box, as the next test
    // shows.
    addItem(QStringLiteral("no number"), QString(), true);
    page->ActionMonListItems1Click();
    ASSERT_TRUE(play(pty, *modem, [&] { return !page->listDialRunning(); }));
    EXPECT_EQ(page->ListBox->item(0)->checkState(), Qt::Unchecked);
    EXPECT_EQ(page->ListBox->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(page->ListBox->item(2)->checkState(), Qt::Checked);
    EXPECT_EQ(page->status(), QStringLiteral("Модем не отвечает!"));
    EXPECT_TRUE(boxes->boxes().isEmpty()) << "the list dial shows its results in the status only";
}

TEST_F(MonPage, AnEmptyListIsToldAndBadNumbersNeverReachThePort)
{
    switchOn();
    page->ActionMonListItems1Click();
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Опрос состояния"));
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Нет выбранных ППК!"));
    EXPECT_EQ(boxes->boxes()[0].icon, ui::Icon::Warning);
    // A stored number that is no number: nothing is written, status and box name it.
    boxes->clear();
    // The check runs on the number after "+3" has been put in front, which is why the message
    // shows "+3805;ATH" and not the stored text.
    addItem(QStringLiteral("bad"), QStringLiteral("805;ATH"), true);
    page->ActionMonListItems1Click();
    ASSERT_TRUE(serialtest::waitFor([&] { return !page->listDialRunning(); }));
    EXPECT_TRUE(port()->written().isEmpty());
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].text, QStringLiteral("Неверный номер: +3805;ATH"));
    EXPECT_EQ(page->status(), QStringLiteral("Неверный номер: +3805;ATH"));
    EXPECT_EQ(page->ListBox->item(0)->checkState(), Qt::Checked);
    // Typed by hand.
    boxes->clear();
    // A typed number gets no "+3", so the status repeats it exactly as entered. The scripted Yes
    // answers the question whether to dial.
    boxes->enter(QStringLiteral("0501;ATD112")).press(ui::Button::Yes);
    page->MonActionListItems0Click();
    EXPECT_TRUE(port()->written().isEmpty());
    EXPECT_EQ(page->status(), QStringLiteral("Неверный номер: 0501;ATD112"));
    EXPECT_TRUE(boxes->failures().isEmpty()) << boxes->failures().join(QLatin1Char('\n')).toStdString();
}

TEST_F(MonPage, ManualDialAsksAgainForNoNumberAndReportsTheResult)
{
    switchOn();
    {
        // The stored number comes back as the default text of the input box. The block ends the
        // Registry object before the page reads the value.
        sys::Registry reg(env.registryFile());
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Modem"), true);
        reg.writeString(QStringLiteral("ManualNumber"), QStringLiteral("0673"));
    }
    FakeModem fake;
    fake.refuse = "AT+CREG=1";
    PtyModem pty(fake);
    env_.emplace("STATION_COM7", pty.pty.slavePath().toLocal8Bit());
    serial::setPortFactory({});
    ASSERT_TRUE(modem->OpenPort(kModemCom));
    // With automatic answers off, every box has to come from the script below, in order: three
    // inputs, two "repeat" questions, the confirmation and the closing message, which makes the
    // seven boxes counted later.
    boxes->setAutoOk(false);
    // Leaving the stored "0673" unchanged brings up the same "no number" question as an empty
    // input, so both lead back to the input box.
    boxes->enter(QStringLiteral("0673"))
        .press(ui::Button::Yes)
        .enter(QString())
        .press(ui::Button::Yes)
        .enter(QStringLiteral("0501112233"))
        .press(ui::Button::Yes)
        .press(ui::Button::Ok);
    page->MonActionListItems0Click();
    // "Команда выполнена" means that the command has ended, not that the call succeeded: here
    // registration fails, and the box says so.
    ASSERT_TRUE(play(pty, *modem, [&] { return page->status() == QStringLiteral("Команда выполнена"); }));
    const auto &b = boxes->boxes();
    ASSERT_EQ(b.size(), 7) << boxes->texts().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(b[0].caption, QStringLiteral("Ручной набор номера"));
    EXPECT_EQ(b[0].text, QStringLiteral("Введите номер"));
    EXPECT_EQ(b[0].defaultText, QStringLiteral("0673"));
    EXPECT_EQ(b[1].text, QStringLiteral("Не определен номер. Повторить ввод?"));
    EXPECT_EQ(b[3].text, QStringLiteral("Не определен номер. Повторить ввод?"));
    EXPECT_EQ(b[5].text, QStringLiteral("Выполнить опрос по номеру 0501112233 ?"));
    EXPECT_EQ(b[6].caption, QStringLiteral("Модем"));
    EXPECT_EQ(b[6].text, QStringLiteral("Нет связи с оператором мобильной связи!"));
    EXPECT_EQ(fake.received, QByteArray("AT+CREG=1\r").repeated(3));
    EXPECT_TRUE(boxes->failures().isEmpty()) << boxes->failures().join(QLatin1Char('\n')).toStdString();
}

TEST_F(MonPage, RingListFillsAndTheirFailures)
{
    // Rows already in the test database would change the counts below.
    exec(QStringLiteral("delete from ObjList"));
    exec(QStringLiteral("delete from CentralList"));
    exec(QStringLiteral("insert into CentralType (TypeID, NameCentral) values (700, 'GSM-7')"));
    // Object, enabled, FaultLnk, FaultLnkGSM; panel account, enabled, GSM, PhoneM, PhoneM1, WaitEvent,
    // WT_GSM.
    exec(QStringLiteral("insert into ObjList (Id, Name, Adres, Enabled, FaultLnk, FaultLnkGSM) values "
                        "(12, 'Склад', 'ул. Лесная, 1', 1, 1, 0), (3, 'Офис', NULL, 1, 0, 1), "
                        "(40, 'Выкл', 'x', 0, 1, 1), (7, 'Без GSM', 'y', 1, 1, 1)"));
    // Objects 40 and 7 are there to be left out: the first is disabled, the second has a panel
    // without GSM. Of the other two, 12 has FaultLnk and WaitEvent set and 3 has FaultLnkGSM and
    // WT_GSM set, so each of the two narrower fills must find exactly one.
    exec(QStringLiteral("insert into CentralList (ObjRef, Account, TypeRef, Enabled, GSM, PhoneM, PhoneM1, "
                        "WaitEvent, WT_GSM) values "
                        "(12, '1201', 700, 1, 1, '80501112233', NULL, 30, 0), "
                        "(3, '0301', 700, 1, 1, NULL, '80671112233', 0, 60), "
                        "(40, '4001', 700, 1, 1, '80500000000', NULL, 30, 30), "
                        "(7, '0701', 700, 1, 0, '80509999999', NULL, 0, 0)"));
    page->ActionListPPKItems0Click();
    ASSERT_EQ(page->ListBox->count(), 2);
    // The object number is padded to five characters and sets the order, so 3 comes before 12
    // although it was inserted later. A NULL address becomes an empty string after the name.
    EXPECT_EQ(page->ListBox->item(0)->text(), QStringLiteral("    3 ППК 0301 ( GSM-7) Офис "));
    // PhoneM is NULL here, and PhoneM1 does not stand in for it: the number to dial stays empty.
    EXPECT_EQ(page->ListBox->item(0)->data(Qt::UserRole).toString(), QString());
    EXPECT_EQ(page->ListBox->item(1)->text(),
              QStringLiteral("   12 ППК 1201 (80501112233 GSM-7) Склад ул. Лесная, 1"));
    EXPECT_EQ(page->ListBox->item(1)->data(Qt::UserRole).toString(), QStringLiteral("80501112233"));
    page->ActionBarSelItems0Click();
    EXPECT_EQ(page->ListBox->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(page->ListBox->item(1)->checkState(), Qt::Checked);
    page->ActionBarSelItems1Click();
    EXPECT_EQ(page->ListBox->item(1)->checkState(), Qt::Unchecked);
    page->ActionListPPKItems1Click();
    ASSERT_EQ(page->ListBox->count(), 1);
    EXPECT_EQ(page->ListBox->item(0)->text(), QStringLiteral("   12 ППК 1201 (80501112233, GSM-7) Склад"));
    page->ActionListPPKItems2Click();
    ASSERT_EQ(page->ListBox->count(), 1);
    EXPECT_EQ(page->ListBox->item(0)->text(), QStringLiteral("    3 ППК 0301 (,80671112233 GSM-7) Офис"));
    EXPECT_TRUE(lost.isEmpty());
    // A failing query loses the link with the fill's place code.
    exec(QStringLiteral("alter table CentralType rename to CentralTypeGone"));
    page->ActionListPPKItems0Click();
    page->ActionListPPKItems2Click();
    EXPECT_EQ(lost, (QList<int>{2, 3}));
    // A failed fill leaves an empty list, not the rows of the fill before it, which could
    // otherwise be dialled as if they were current.
    EXPECT_EQ(page->ListBox->count(), 0);
    exec(QStringLiteral("alter table CentralTypeGone rename to CentralType"));
    // After a link failure the two test fills stop at once.
    lost.clear();
    // The table is back and the query would succeed again, so the reported 3 comes from the flag
    // alone.
    LinkFailed = true;
    page->ActionListPPKItems1Click();
    EXPECT_EQ(lost, QList<int>{3});
}

// The workstation's own timers out of the way, no sound.
void quietWindow(const wstest::WsEnv &env)
{
    wstest::quietSettings(env);
    ui::setSound(std::make_unique<ui::SilentSound>());
}

// ---- the port numbers ----------------------------------------------------------------------------

TEST(DevicePorts, AMissingValueIsAskedOnceAndStoredCancellingFailsTheOpening)
{
    wstest::WsEnv env;
    ui::ScopedScriptedAnswerer boxes;
    serialtest::PtyPair pty;
    // Gives COM7 a device; the choice box is expected to offer that name.
    ScopedEnv com7("STATION_COM7", pty.slavePath().toLocal8Bit());
    {
        sys::Registry reg(env.registryFile());
        reg.openKey(QString::fromLatin1(PortsKey), true);
        // The two ways of having no port: the modem's value is absent, and the UPS value is
        // present but is not a number.
        reg.deleteValue(QString::fromLatin1(GsmPortValue));
        reg.writeString(QString::fromLatin1(UpsPortValue), QStringLiteral("abc"));
    }
    const auto choose = [](const QString &caption, const QStringList &items) {
        return ui::Dialogs::choice(caption, items, 0);
    };
    // Cancelled: no port, nothing stored, asked again next time.
    boxes->cancelChoice();
    EXPECT_EQ(PortNumber(QString::fromLatin1(GsmPortValue), QStringLiteral("Порт GSM-модема"), choose), 0);
    EXPECT_EQ(StoredPort(QString::fromLatin1(GsmPortValue)), 0);
    ASSERT_EQ(boxes->boxes().size(), 1);
    EXPECT_EQ(boxes->boxes()[0].caption, QStringLiteral("Порт GSM-модема"));
    EXPECT_TRUE(boxes->boxes()[0].names.contains(QStringLiteral("COM7")));
    boxes->choose(QStringLiteral("COM7"));
    EXPECT_EQ(PortNumber(QString::fromLatin1(GsmPortValue), QStringLiteral("Порт GSM-модема"), choose), 7);
    EXPECT_EQ(StoredPort(QString::fromLatin1(GsmPortValue)), 7);
    // Stored: asked no more.
    EXPECT_EQ(PortNumber(QString::fromLatin1(GsmPortValue), QStringLiteral("Порт GSM-модема"), choose), 7);
    // Two boxes for three calls: the cancelled one and the answered one. The third call took 7
    // from the registry.
    EXPECT_EQ(boxes->boxes().size(), 2);
    // A value that is no port number counts as missing.
    EXPECT_EQ(StoredPort(QString::fromLatin1(UpsPortValue)), 0);
    EXPECT_TRUE(boxes->failures().isEmpty());
}

// Builds the whole workstation twice, with and without a device behind the modem's port. A port
// that does not open must not stop the start or show a box; GsmPortReady is the only thing
// expected to differ.
TEST(DevicePorts, CreationOpensTheModemsPortAndAFailureOnlyLeavesItNotReady)
{
    struct Case {
        const char *name;
        bool device;
        bool ready;
    } const cases[] = {{"on a pseudo-terminal", true, true}, {"on no device", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wstest::WsEnv env;
        quietWindow(env);
        ui::ScopedScriptedAnswerer boxes;
        boxes->setAutoOk(true);
        wstest::insertServerRow(env.station, QDateTime::currentDateTime());
        serialtest::PtyPair pty;
        if (c.device)
            env.setDevicePort(QString::fromLatin1(GsmPortValue), 12, pty.slavePath());
        {
            // The inner block destroys the workstation while the environment and the
            // pseudo-terminal still exist, and before the globals it uses are reset.
            wstest::InProcessWorkstation w(env.station);
            EXPECT_EQ(w.form->Modem->GsmPortReady, c.ready);
            EXPECT_TRUE(w.form->startFailure().isEmpty());
            EXPECT_TRUE(boxes->boxes().isEmpty()) << boxes->texts().join(QLatin1Char('\n')).toStdString();
            // Disabled in both cases: an open port does not mean that the modem has been switched
            // on.
            EXPECT_FALSE(w.form->Mon->MonPPK->isEnabled());
            EXPECT_EQ(w.form->Mon->objectName(), QStringLiteral("MonSheet"));
            // Local mode: no UPS sampling.
            EXPECT_FALSE(w.form->Ups->TimerIBP->isActive());
            if (c.ready) {
                EXPECT_EQ(w.form->Modem->GSMPort()->baud(), 9600);
                // Both lines are off after the opening, so starting the program sends the modem no
                // power pulse.
                EXPECT_FALSE(w.form->Modem->GSMPort()->dtr());
                EXPECT_FALSE(w.form->Modem->GSMPort()->rts());
            }
        }
        // There is no fixture to do this after each case, so the globals, the settings and the
        // silent sound are put back inside the loop, and the second case starts like the first.
        ResetGlobals();
        resetSettings();
        ui::setSound(nullptr);
    }
}

} // namespace
