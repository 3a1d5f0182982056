/*
 * Drives a FakePort through its inject, stall and failure switches and checks the trigger signals,
 * return values and buffer counts that result. The fixture hands each test a newly opened port,
 * and tests that need a closed, failing or self-deleting one make their own. Triggers arrive
 * inside the inject and fire calls, so results are checked on the next line without an event loop;
 * the real-timer test is the exception and has to wait. A TriggerLog or a connected handler must
 * be in place before the call whose signals it should see.
 */
#include "platform/serial/FakePort.h"
#include "SerialTestSupport.h"

#include <gtest/gtest.h>

using serial::FakePort;
using serial::Port;
using namespace serialtest;

namespace
{

class FakePortTest : public ::testing::Test
{
protected:
    // Triggers can only be added to an open port, so a failed open here ends the test before its
    // body runs.
    void SetUp() override { ASSERT_TRUE(port.open()); }
    FakePort port;
};

TEST_F(FakePortTest, LineStatusTriggerOnParityAndOverrun)
{
    TriggerLog log(port);
    const int status = port.addStatusTrigger(Port::Overrun | Port::Parity);
    ASSERT_GT(status, 0);

    struct Case {
        int bits;
        int fired; // bits reported, 0: no trigger
    };
    // The expected value is the injected bits cut down to the trigger's mask. Framing with Parity
    // against a mask of Overrun and Parity reports Parity alone, and two matching bits come in one
    // signal, not two.
    const Case cases[] = {
        {Port::Parity, Port::Parity},
        {Port::Overrun, Port::Overrun},
        {Port::Framing, 0},
        {Port::Break, 0},
        {Port::Framing | Port::Parity, Port::Parity},
        {Port::Overrun | Port::Parity | Port::Framing, Port::Overrun | Port::Parity},
        {Port::Parity, Port::Parity}, // stays active after firing
    };
    for (const Case &c : cases) {
        log.events.clear();
        port.injectLineError(c.bits);
        if (c.fired == 0) {
            EXPECT_TRUE(log.events.empty()) << c.bits;
        } else {
            ASSERT_EQ(log.events.size(), 1u) << c.bits;
            EXPECT_EQ(log.events[0], (TriggerEvent{Port::LineStatus, status, c.fired}));
        }
    }

    // Deactivated: quiet; a wider mask catches framing errors.
    ASSERT_TRUE(port.setStatusTrigger(status, Port::Overrun | Port::Parity, false));
    log.events.clear();
    port.injectLineError(Port::Parity);
    EXPECT_TRUE(log.events.empty());
    // The new mask replaces the old one: Framing and Parity are injected together below, and only
    // Framing is reported.
    ASSERT_TRUE(port.setStatusTrigger(status, Port::Framing, true));
    port.injectLineError(Port::Framing | Port::Parity);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].count, int(Port::Framing));
}

// A receiver line handler in the manner of the server's: a line error in the middle of a line
// throws the partial line away and answers NAK; the next line comes through whole.
TEST_F(FakePortTest, LineErrorInTheMiddleOfALine)
{
    const int status = port.addStatusTrigger(Port::Overrun | Port::Parity);
    QByteArray partial;
    std::vector<QByteArray> lines;
    QObject::connect(&port, &Port::trigger, &port, [&](int kind, int handle, int count) {
        if (kind == Port::Data) {
            // The count covers everything waiting, so reading exactly that many empties the input
            // and the next data trigger counts new characters only.
            for (int i = 0; i < count; ++i) {
                const char c = char(port.getChar());
                partial.append(c);
                if (c == 0x14) {
                    lines.push_back(partial);
                    partial.clear();
                    port.putChar(0x06);
                }
            }
        } else if (kind == Port::LineStatus && handle == status) {
            partial.clear();
            port.putChar(0x15);
        }
    });
    // These 12 characters reach the handler at once and sit in partial, so the parity error that
    // follows has something to throw away.
    port.injectReceived("1011      12");
    port.injectLineError(Port::Parity);
    port.injectReceived(QByteArray("1011      1234 E1 31") + char(0x14));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], QByteArray("1011      1234 E1 31") + char(0x14));
    // NAK (0x15) for the error comes before ACK (0x06) for the whole line. Taking the output also
    // empties it, which the next check relies on.
    EXPECT_EQ(port.takeWritten(), QByteArray("\x15\x06"));
    EXPECT_TRUE(port.written().isEmpty());
}

TEST_F(FakePortTest, ModemLines)
{
    FakePort closed;
    // Levels set on a closed port are remembered. The outputs read back at once, while DSR shows
    // its level only after the open.
    closed.setDtr(true);
    closed.setRts(true);
    closed.setDsr(true);
    EXPECT_TRUE(closed.dtr());
    EXPECT_TRUE(closed.rts());
    EXPECT_FALSE(closed.dsr()); // nothing is read from a closed port
    ASSERT_TRUE(closed.open());
    EXPECT_TRUE(closed.dtr()); // kept through the open
    EXPECT_TRUE(closed.rts());
    EXPECT_TRUE(closed.dsr());

    EXPECT_TRUE(port.setDtr(true));
    EXPECT_TRUE(port.setRts(false));
    EXPECT_TRUE(port.dtr());
    EXPECT_FALSE(port.rts());
    EXPECT_TRUE(port.setRts(true));
    EXPECT_TRUE(port.rts());
    EXPECT_TRUE(port.setRts(false));
    EXPECT_FALSE(port.rts());

    EXPECT_FALSE(port.dsr());
    EXPECT_FALSE(port.cts());
    EXPECT_FALSE(port.dcd());
    // The input lines are independent: raising DSR and CTS leaves DCD low, and dropping DSR later
    // leaves DCD high.
    port.setDsr(true);
    port.setCts(true);
    EXPECT_TRUE(port.dsr());
    EXPECT_TRUE(port.cts());
    EXPECT_FALSE(port.dcd());
    port.setDcd(true);
    port.setDsr(false);
    EXPECT_FALSE(port.dsr());
    EXPECT_TRUE(port.dcd());
}

TEST_F(FakePortTest, DataTriggerCountsWaitingCharacters)
{
    TriggerLog log(port);
    port.injectReceived("AB");
    port.injectReceived("C");
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0], (TriggerEvent{Port::Data, 0, 2}));
    EXPECT_EQ(log.events[1], (TriggerEvent{Port::Data, 0, 3})); // nothing was read in between
    EXPECT_EQ(port.getBlock(2), QByteArray("AB"));
    // One character, C, is still unread, so this one brings the count to 2.
    port.injectReceived(QByteArray("\xFF", 1));
    EXPECT_EQ(log.events.back().count, 2);
    EXPECT_EQ(port.getChar(), 'C');
    // Characters come back as 0 to 255, which keeps 0xFF apart from the -1 that means nothing is
    // waiting.
    EXPECT_EQ(port.getChar(), 0xFF);
    EXPECT_EQ(port.getChar(), -1);
    EXPECT_TRUE(port.getBlock(5).isEmpty());
    EXPECT_TRUE(port.getBlock(-1).isEmpty());
    // An empty injection raises no trigger: the log stays at the three events from AB, C and 0xFF.
    port.injectReceived(QByteArray());
    EXPECT_EQ(log.events.size(), 3u);
}

TEST_F(FakePortTest, InputBufferOverflowIsAnOverrun)
{
    port.setInBuffSize(8);
    TriggerLog log(port);
    const int status = port.addStatusTrigger(Port::Overrun | Port::Parity);
    // Ten characters meet room for eight: 8 and 9 are lost. The data trigger comes first, then the
    // overrun, so a handler can read the kept characters before it learns of the loss.
    port.injectReceived("0123456789");
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[0], (TriggerEvent{Port::Data, 0, 8}));
    EXPECT_EQ(log.events[1], (TriggerEvent{Port::LineStatus, status, Port::Overrun}));
    EXPECT_EQ(port.getBlock(100), QByteArray("01234567")); // the oldest characters are kept
    port.injectReceived("ab");
    EXPECT_EQ(port.getBlock(100), QByteArray("ab"));
}

TEST_F(FakePortTest, OutputFreeSpace)
{
    port.setOutBuffSize(8);
    // While stalled, written characters stay in the output buffer, which makes the used and free
    // counts predictable.
    port.setOutputStalled(true);
    EXPECT_EQ(port.outBuffFree(), 8);
    EXPECT_TRUE(port.putBlock("123456"));
    EXPECT_EQ(port.outBuffUsed(), 6);
    EXPECT_EQ(port.outBuffFree(), 2);
    // Three characters do not fit in the two free places. None of them is queued, or the 7 and 8
    // below would not both fit.
    EXPECT_FALSE(port.putBlock("abc")); // refused whole
    EXPECT_TRUE(port.putChar('7'));
    EXPECT_TRUE(port.putChar('8'));
    EXPECT_EQ(port.outBuffFree(), 0);
    EXPECT_FALSE(port.putChar('9'));
    EXPECT_TRUE(port.written().isEmpty());
    port.drainOutput();
    EXPECT_EQ(port.written(), QByteArray("12345678"));
    EXPECT_EQ(port.outBuffFree(), 8);

    EXPECT_TRUE(port.putBlock("xy"));
    // Flushing discards waiting output instead of sending it: xy never shows up in what was
    // written, even after the stall ends.
    port.flushOutBuffer();
    EXPECT_EQ(port.outBuffUsed(), 0);
    port.setOutputStalled(false);
    EXPECT_EQ(port.takeWritten(), QByteArray("12345678"));
    EXPECT_TRUE(port.putBlock("go"));
    EXPECT_EQ(port.takeWritten(), QByteArray("go"));
}

TEST_F(FakePortTest, ClosedPortDoesNothing)
{
    FakePort closed;
    TriggerLog log(closed);
    EXPECT_FALSE(closed.isOpen());
    EXPECT_FALSE(closed.putChar('a'));
    EXPECT_FALSE(closed.putBlock("abc"));
    EXPECT_EQ(closed.outBuffFree(), 0);
    // Handle 0 means the trigger was not added; valid handles are above zero.
    EXPECT_EQ(closed.addTimerTrigger(), 0);
    EXPECT_EQ(closed.addStatusTrigger(6), 0);
    EXPECT_EQ(closed.addDataTrigger("OK"), 0);
    closed.injectReceived("abc");
    closed.injectLineError(Port::Parity);
    EXPECT_TRUE(log.events.empty());
    EXPECT_FALSE(closed.charReady());
    EXPECT_TRUE(closed.written().isEmpty());
}

TEST_F(FakePortTest, OpenAndSettingFailures)
{
    FakePort failing;
    failing.setOpenFails(true);
    EXPECT_FALSE(failing.open());
    EXPECT_FALSE(failing.isOpen());
    EXPECT_FALSE(failing.errorString().isEmpty());
    failing.setOpenFails(false);
    EXPECT_TRUE(failing.open());
    EXPECT_TRUE(failing.errorString().isEmpty());
    failing.close();

    // Settings are applied during the open, so a refusal makes the open itself fail and leaves the
    // port closed.
    failing.setSettingsRefused(true);
    EXPECT_FALSE(failing.open());
    EXPECT_FALSE(failing.isOpen());

    // Values the line cannot take are refused and leave the setting as it was.
    FakePort p;
    EXPECT_FALSE(p.setBaud(0));
    EXPECT_FALSE(p.setDataBits(9));
    EXPECT_FALSE(p.setDataBits(4));
    EXPECT_FALSE(p.setStopBits(3));
    EXPECT_FALSE(p.setParity(5));
    EXPECT_FALSE(p.setParity(-1));
    EXPECT_EQ(p.baud(), 9600);
    EXPECT_EQ(p.dataBits(), 8);
    EXPECT_EQ(p.stopBits(), 1);
    EXPECT_EQ(p.parity(), 0);
    EXPECT_TRUE(p.setParity(Port::SpaceParity));
    EXPECT_TRUE(p.setStopBits(2));
    EXPECT_TRUE(p.setDataBits(7));
    EXPECT_TRUE(p.setBaud(115200));
    EXPECT_EQ(p.parity(), 4);

    // While open a refused setting reports failure.
    ASSERT_TRUE(p.open());
    p.setSettingsRefused(true);
    EXPECT_FALSE(p.setBaud(1200));
    EXPECT_FALSE(p.errorString().isEmpty());
}

TEST_F(FakePortTest, TimerTriggersFiredByTheTest)
{
    TriggerLog log(port);
    const int gap = port.addTimerTrigger();
    const int period = port.addTimerTrigger();
    ASSERT_GT(gap, 0);
    ASSERT_GT(period, 0);
    EXPECT_NE(gap, period);
    EXPECT_FALSE(port.fireTimerTrigger(gap)); // not armed
    ASSERT_TRUE(port.setTimerTrigger(period, serial::secondsToTicks(80), true));
    // 80 seconds become 1456 ticks, which is 18.2 ticks a second. The test fires the trigger by
    // hand instead of waiting that long.
    EXPECT_EQ(port.timerTriggerTicks(period), 1456);
    EXPECT_TRUE(port.fireTimerTrigger(period));
    EXPECT_FALSE(port.triggerActive(period));
    EXPECT_FALSE(port.fireTimerTrigger(period)); // fired: inactive until armed again
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], (TriggerEvent{Port::Timer, period, 0}));

    // Wrong kinds and unknown handles are refused.
    const int status = port.addStatusTrigger(6);
    // A handle works only with the calls of its own kind, so a status handle cannot be armed or
    // fired as a timer, nor a timer handle given a mask.
    EXPECT_FALSE(port.setTimerTrigger(status, 1, true));
    EXPECT_FALSE(port.setStatusTrigger(gap, 6, true));
    EXPECT_FALSE(port.setTimerTrigger(9999, 1, true));
    EXPECT_FALSE(port.fireTimerTrigger(status));
    EXPECT_TRUE(port.removeTrigger(gap));
    EXPECT_FALSE(port.removeTrigger(gap));
    EXPECT_FALSE(port.hasTrigger(gap));

    // Handles stay unique and are not reused within a session.
    const int next = port.addTimerTrigger();
    EXPECT_NE(next, gap);
    EXPECT_NE(next, period);
    EXPECT_NE(next, status);

    port.close();
    EXPECT_FALSE(port.hasTrigger(period));
    EXPECT_FALSE(port.hasTrigger(status));
}

TEST_F(FakePortTest, RealTimerOfAFakePortFires)
{
    TriggerLog log(port);
    const int t = port.addTimerTrigger();
    // One tick is about 55 ms (80 s / 1456), far below the guard time of waitFor, which runs the
    // event loop the timer needs.
    port.setTimerTrigger(t, 1, true);
    ASSERT_TRUE(waitFor([&] { return log.countOf(Port::Timer, t) == 1; }));
}

TEST_F(FakePortTest, DataMatchTrigger)
{
    TriggerLog log(port);
    const int ok = port.addDataTrigger("OK\r");
    // In aaab the third a breaks the match begun at the first. The matcher must fall back to the
    // two a's just seen, not start from nothing, or it would miss this.
    const int overlap = port.addDataTrigger("aab");
    // The second argument makes the match ignore case, so RING below fires it.
    const int ring = port.addDataTrigger("ring", true);

    port.injectReceived("\r\nO");
    EXPECT_EQ(log.countOf(Port::DataMatch), 0);
    port.injectReceived("K\r\n");
    ASSERT_EQ(log.countOf(Port::DataMatch, ok), 1);
    EXPECT_EQ(log.events.back().kind, Port::DataMatch);
    // Matching consumes nothing: three characters from each of the two injections are still
    // unread, though the match itself spans both.
    EXPECT_EQ(log.events.back().count, 6); // the whole reply waits

    port.injectReceived("aaab");
    EXPECT_EQ(log.countOf(Port::DataMatch, overlap), 1);
    port.injectReceived("RING");
    EXPECT_EQ(log.countOf(Port::DataMatch, ring), 1);
    // The first OK is followed by O instead of a carriage return, so only the second one completes
    // the pattern and the total rises by one.
    port.injectReceived("OKOK\r");
    EXPECT_EQ(log.countOf(Port::DataMatch, ok), 2);
    EXPECT_EQ(port.addDataTrigger(QByteArray()), 0);
}

TEST_F(FakePortTest, HandlerMayCloseThePortInsideATrigger)
{
    const int status = port.addStatusTrigger(Port::Overrun | Port::Parity);
    const int match = port.addDataTrigger("X");
    int calls = 0;
    QObject::connect(&port, &Port::trigger, &port, [&](int, int, int) {
        ++calls;
        port.close();
    });
    // Two of the four characters fit, so three kinds of trigger are due. The first handler call
    // closes the port, and the remaining ones must then be dropped.
    port.setInBuffSize(2);
    port.injectReceived("XXXX"); // data, match and overrun would follow each other
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.hasTrigger(status));
    EXPECT_FALSE(port.hasTrigger(match));
}

TEST_F(FakePortTest, HandlerMayDeleteThePortInsideATrigger)
{
    auto *owned = new FakePort;
    ASSERT_TRUE(owned->open());
    owned->addStatusTrigger(Port::Overrun);
    owned->setInBuffSize(1);
    int calls = 0;
    QObject::connect(owned, &Port::trigger, owned, [&](int, int, int) {
        ++calls;
        // The port is destroyed while its own signal is still being delivered. The injection must
        // not touch the object once the handler returns, and the test must not use the pointer
        // afterwards.
        delete owned;
    });
    // The second character overflows the one-place buffer, so an overrun would follow the data
    // trigger if the port were still there.
    owned->injectReceived("ab");
    EXPECT_EQ(calls, 1);
}

TEST_F(FakePortTest, ReopenGivesAFreshPort)
{
    port.setInBuffSize(64);
    port.injectReceived("left over");
    port.setOutputStalled(true);
    port.putBlock("unsent");
    port.close();
    EXPECT_EQ(port.inBuffUsed(), 0);
    ASSERT_TRUE(port.open());
    // The open in SetUp was the first, so this one makes two.
    EXPECT_EQ(port.openCount(), 2);
    EXPECT_EQ(port.inBuffUsed(), 0);
    EXPECT_EQ(port.outBuffUsed(), 0);
    EXPECT_EQ(port.inBuffSize(), 64); // settings stay
}

} // namespace
