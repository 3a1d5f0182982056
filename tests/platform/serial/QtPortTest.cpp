#include "platform/serial/QtPort.h"
#include "SerialTestSupport.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using serial::Port;
using serial::QtPort;
using namespace serialtest;

namespace
{

constexpr char DC4 = 0x14;
constexpr char ACK = 0x06;

class QtPortPty : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok()) << "no pseudo-terminal";
        port.setDevicePath(pty.slavePath());
    }

    PtyPair pty;
    QtPort port;
};

// A receiver-line reader in the manner of the server's line handlers: characters are gathered up to
// DC4, each DC4 ends a line and is acknowledged.
class LineReader
{
public:
    explicit LineReader(Port &port) : m_port(port)
    {
        QObject::connect(&port, &Port::trigger, &port, [this](int kind, int, int count) {
            if (kind != Port::Data)
                return;
            ++dataTriggers;
            for (int i = 0; i < count; ++i) {
                const int c = m_port.getChar();
                if (c < 0)
                    break;
                ++received;
                m_partial.append(char(c));
                if (c == DC4) {
                    lines.push_back(m_partial);
                    m_partial.clear();
                    m_port.putChar(ACK);
                }
            }
        });
    }
    std::vector<QByteArray> lines;
    int dataTriggers = 0;
    qsizetype received = 0;

private:
    Port &m_port;
    QByteArray m_partial;
};

TEST_F(QtPortPty, DataTriggerDeliversTheBytes)
{
    ASSERT_TRUE(port.open()) << port.errorString().toStdString();
    TriggerLog log(port);
    ASSERT_TRUE(pty.send("hello"));
    ASSERT_TRUE(waitFor([&] { return port.inBuffUsed() == 5; }));
    ASSERT_GE(log.countOf(Port::Data, 0), 1);
    EXPECT_EQ(log.events.back().count, 5);
    EXPECT_TRUE(port.charReady());
    EXPECT_EQ(port.getChar(), 'h');
    EXPECT_EQ(port.getBlock(100), QByteArray("ello"));
    EXPECT_FALSE(port.charReady());
    EXPECT_EQ(port.getChar(), -1);

    // Bytes above 0x7F and zero bytes pass unchanged.
    const QByteArray binary("\x00\xFF\x80\x7F\x0D\x0A\x11\x13", 8);
    ASSERT_TRUE(pty.send(binary));
    ASSERT_TRUE(waitFor([&] { return port.inBuffUsed() == binary.size(); }));
    EXPECT_EQ(port.getBlock(binary.size()), binary);
}

TEST_F(QtPortPty, WritesArriveAtTheOtherEnd)
{
    ASSERT_TRUE(port.open());
    EXPECT_TRUE(port.putChar(ACK));
    EXPECT_TRUE(port.putBlock(QByteArray("\x01\xFE\x11\x30\x00\xFF", 6)));
    EXPECT_TRUE(port.putString("AT&FE0\r"));
    EXPECT_EQ(pty.readExactly(14), QByteArray("\x06\x01\xFE\x11\x30\x00\xFF"
                                              "AT&FE0\r",
                                              14));
    EXPECT_TRUE(waitFor([&] { return port.outBuffFree() == port.outBuffSize(); }));
}

TEST_F(QtPortPty, SendNowHandsTheOutputToTheDeviceWithoutTheEventLoop)
{
    ASSERT_TRUE(port.open());
    // Written bytes wait for the event loop ...
    ASSERT_TRUE(port.putChar(ACK));
    ASSERT_TRUE(port.putBlock(QByteArray("\x15\x06", 2)));
    EXPECT_EQ(port.outBuffUsed(), 3);
    // ... unless they are sent now: the other end reads them while this thread runs no event loop.
    EXPECT_TRUE(port.sendNow());
    EXPECT_EQ(port.outBuffUsed(), 0);
    QByteArray got;
    for (int round = 0; round < 100 && got.size() < 3; ++round) {
        pollfd p{};
        p.fd = pty.masterFd();
        p.events = POLLIN;
        if (::poll(&p, 1, 50) > 0) {
            char buf[16];
            const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
        }
    }
    EXPECT_EQ(got, QByteArray("\x06\x15\x06", 3));

    // Nothing pending, or closed.
    EXPECT_TRUE(port.sendNow());
    port.close();
    EXPECT_FALSE(port.sendNow());
}

TEST_F(QtPortPty, LineSplitOverManyWrites)
{
    ASSERT_TRUE(port.open());
    LineReader reader(port);
    const QByteArray line = QByteArray("5011 18123 4E1300100") + DC4;
    for (qsizetype i = 0; i < line.size(); i += 4) {
        ASSERT_TRUE(pty.send(line.mid(i, 4)));
        // Each piece arrives on its own before the next is sent.
        const qsizetype expected = std::min<qsizetype>(i + 4, line.size());
        ASSERT_TRUE(waitFor([&] { return reader.received == expected; }));
        EXPECT_EQ(reader.lines.size(), expected == line.size() ? 1u : 0u);
    }
    ASSERT_EQ(reader.lines.size(), 1u);
    EXPECT_EQ(reader.lines[0], line);
    EXPECT_EQ(reader.dataTriggers, 6);
    EXPECT_EQ(pty.readExactly(1), QByteArray(1, ACK));
}

TEST_F(QtPortPty, TwoLinesInOneWrite)
{
    ASSERT_TRUE(port.open());
    LineReader reader(port);
    const QByteArray first = QByteArray("1011      1234 E1 31") + DC4;
    const QByteArray second = QByteArray("5011 18123 4E1300100") + DC4;
    ASSERT_TRUE(pty.send(first + second + "50"));
    ASSERT_TRUE(waitFor([&] { return reader.lines.size() == 2; }));
    EXPECT_EQ(reader.lines[0], first);
    EXPECT_EQ(reader.lines[1], second);
    EXPECT_EQ(pty.readExactly(2), QByteArray(2, ACK));
    // The start of the next line waits for the rest.
    ASSERT_TRUE(pty.send(QByteArray("11 18123 4E1300100") + DC4));
    ASSERT_TRUE(waitFor([&] { return reader.lines.size() == 3; }));
    EXPECT_EQ(reader.lines[2], second);
}

TEST_F(QtPortPty, TimerTriggerFiresOnceAndCanBeRearmed)
{
    ASSERT_TRUE(port.open());
    TriggerLog log(port);
    const int timer = port.addTimerTrigger();
    ASSERT_GT(timer, 0);
    EXPECT_FALSE(port.triggerActive(timer)); // added disarmed

    ASSERT_TRUE(port.setTimerTrigger(timer, 2, true));
    EXPECT_TRUE(port.triggerActive(timer));
    EXPECT_EQ(port.timerTriggerTicks(timer), 2);
    ASSERT_TRUE(waitFor([&] { return log.countOf(Port::Timer, timer) == 1; }));
    EXPECT_EQ(log.events.back(), (TriggerEvent{Port::Timer, timer, 0}));
    EXPECT_FALSE(port.triggerActive(timer));

    // A second trigger armed for longer fires later; the first, not re-armed, stays quiet.
    const int later = port.addTimerTrigger();
    ASSERT_NE(later, timer);
    port.setTimerTrigger(later, 3, true);
    ASSERT_TRUE(waitFor([&] { return log.countOf(Port::Timer, later) == 1; }));
    EXPECT_EQ(log.countOf(Port::Timer, timer), 1);

    // Re-armed, it fires again.
    port.setTimerTrigger(timer, 1, true);
    ASSERT_TRUE(waitFor([&] { return log.countOf(Port::Timer, timer) == 2; }));
}

TEST_F(QtPortPty, DisarmedTimerTriggerDoesNotFire)
{
    ASSERT_TRUE(port.open());
    TriggerLog log(port);
    const int gap = port.addTimerTrigger();
    const int period = port.addTimerTrigger();
    port.setTimerTrigger(gap, 1, true);
    port.setTimerTrigger(period, 4, true);
    // Data came: the gap trigger is disarmed before its tick passed.
    port.setTimerTrigger(gap, 1, false);
    ASSERT_TRUE(waitFor([&] { return log.countOf(Port::Timer, period) == 1; }));
    EXPECT_EQ(log.countOf(Port::Timer, gap), 0);
    // Re-arming restarts the count: a trigger armed again before it ran out fires once.
    port.setTimerTrigger(period, 2, true);
    port.setTimerTrigger(period, 2, true);
    port.setTimerTrigger(gap, 6, true);
    ASSERT_TRUE(waitFor([&] { return log.countOf(Port::Timer, gap) == 1; }));
    EXPECT_EQ(log.countOf(Port::Timer, period), 2);
}

TEST_F(QtPortPty, OutputFreeSpaceCheck)
{
    port.setOutBuffSize(1 << 20);
    ASSERT_TRUE(port.open());
    EXPECT_EQ(port.outBuffFree(), 1 << 20);
    EXPECT_FALSE(port.putBlock(QByteArray((1 << 20) + 1, 'x'))); // never fits

    // Nobody reads the other end: the terminal's own buffer fills and the rest waits in ours.
    QByteArray sent;
    for (int i = 0; i < 64; ++i) {
        const QByteArray chunk(4096, char('a' + i % 26));
        ASSERT_TRUE(port.putBlock(chunk));
        sent += chunk;
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        return port.outBuffUsed() > 0;
    }));
    const int free = port.outBuffFree();
    EXPECT_EQ(free, port.outBuffSize() - port.outBuffUsed());
    // A block larger than the free room is refused whole; one that fits goes.
    EXPECT_FALSE(port.putBlock(QByteArray(free + 1, 'z')));
    EXPECT_TRUE(port.putBlock(QByteArray("END")));
    sent += "END";

    // The other end reads: everything arrives once and in order, and the buffer empties.
    EXPECT_EQ(pty.readExactly(sent.size(), 20000), sent);
    EXPECT_TRUE(waitFor([&] { return port.outBuffFree() == port.outBuffSize(); }));
}

termios deviceAttributes(const QString &path)
{
    termios t{};
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
}

TEST_F(QtPortPty, SettingsReachTheDevice)
{
    ASSERT_TRUE(port.setBaud(19200));
    ASSERT_TRUE(port.setStopBits(2));
    ASSERT_TRUE(port.open()) << port.errorString().toStdString();
    termios t = deviceAttributes(pty.slavePath());
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B19200));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));

    // Changed while open: applied at once.
    ASSERT_TRUE(port.setBaud(9600));
    ASSERT_TRUE(port.setStopBits(1));
    t = deviceAttributes(pty.slavePath());
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B9600));
    EXPECT_FALSE(t.c_cflag & CSTOPB);
}

// A pseudo-terminal carries 8 data bits without parity only, so it stands for a device that refuses
// a setting.
TEST_F(QtPortPty, RefusedSettingFailsTheOpen)
{
    ASSERT_TRUE(port.setDataBits(7));
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.errorString().isEmpty());

    ASSERT_TRUE(port.setDataBits(8));
    ASSERT_TRUE(port.open()) << port.errorString().toStdString();
    // Refused while open: reported, the port stays open and serves with what the device has.
    EXPECT_FALSE(port.setParity(Port::EvenParity));
    EXPECT_TRUE(port.isOpen());
    EXPECT_EQ(port.parity(), int(Port::EvenParity)); // kept for the next open
    ASSERT_TRUE(port.putChar('k'));
    EXPECT_EQ(pty.readExactly(1), QByteArray("k"));
}

TEST_F(QtPortPty, ComNumberOpensItsMappedDevice)
{
    port.setDevicePath(QString());
    port.setComNumber(57);
    qputenv("STATION_COM57", pty.slavePath().toLocal8Bit());
    EXPECT_EQ(port.devicePath(), pty.slavePath());
    const bool opened = port.open();
    qunsetenv("STATION_COM57");
    ASSERT_TRUE(opened) << port.errorString().toStdString();
    ASSERT_TRUE(port.putChar('Q'));
    EXPECT_EQ(pty.readExactly(1), QByteArray("Q"));
}

TEST_F(QtPortPty, MissingDeviceFailsToOpen)
{
    port.setDevicePath(QStringLiteral("/dev/no-such-serial-device"));
    EXPECT_FALSE(port.open());
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.errorString().isEmpty());
    EXPECT_EQ(port.addTimerTrigger(), 0);
    EXPECT_EQ(port.addStatusTrigger(6), 0);
    EXPECT_FALSE(port.putChar('x'));
    EXPECT_EQ(port.outBuffFree(), 0);

    QtPort noCom;
    noCom.setComNumber(0);
    EXPECT_FALSE(noCom.open());
    EXPECT_FALSE(noCom.errorString().isEmpty());
}

TEST_F(QtPortPty, CloseDropsTriggersAndInputAndReopens)
{
    port.setDtr(true); // a pseudo-terminal has no modem lines: the port opens all the same
    port.setRts(false);
    ASSERT_TRUE(port.open());
    EXPECT_TRUE(port.dtr());
    EXPECT_FALSE(port.dsr());
    TriggerLog log(port);
    const int timer = port.addTimerTrigger();
    const int status = port.addStatusTrigger(Port::Overrun | Port::Parity);
    port.setTimerTrigger(timer, 1, true);
    ASSERT_TRUE(pty.send("abc"));
    ASSERT_TRUE(waitFor([&] { return port.inBuffUsed() == 3; }));

    port.close();
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.hasTrigger(timer));
    EXPECT_FALSE(port.hasTrigger(status));
    EXPECT_EQ(port.inBuffUsed(), 0);

    ASSERT_TRUE(port.open());
    const int again = port.addTimerTrigger();
    EXPECT_GT(again, 0);
    port.setTimerTrigger(again, 1, true);
    ASSERT_TRUE(waitFor([&] { return log.countOf(Port::Timer, again) == 1; }));
    EXPECT_EQ(log.countOf(Port::Timer, timer), 0);
    ASSERT_TRUE(pty.send("d"));
    ASSERT_TRUE(waitFor([&] { return port.inBuffUsed() == 1; }));
    EXPECT_EQ(port.getChar(), 'd');
}

TEST_F(QtPortPty, InputBeyondTheBufferIsAnOverrun)
{
    port.setInBuffSize(16);
    ASSERT_TRUE(port.open());
    TriggerLog log(port);
    const int status = port.addStatusTrigger(Port::Overrun | Port::Parity);
    ASSERT_TRUE(pty.send(QByteArray(40, 'x')));
    ASSERT_TRUE(waitFor([&] { return log.countOf(Port::LineStatus, status) >= 1; }));
    EXPECT_EQ(port.inBuffUsed(), 16);
    for (const TriggerEvent &e : log.events) {
        if (e.kind == Port::LineStatus) {
            EXPECT_EQ(e.count, int(Port::Overrun));
        }
    }
}

TEST_F(QtPortPty, OtherEndGoneClosesThePort)
{
    ASSERT_TRUE(port.open());
    std::vector<QString> lost;
    QObject::connect(&port, &Port::deviceLost, &port, [&](const QString &e) { lost.push_back(e); });
    ASSERT_TRUE(pty.send("x"));
    ASSERT_TRUE(waitFor([&] { return port.inBuffUsed() == 1; }));
    pty.closeMaster();
    // The device reports the hang-up; the port closes itself once and says so.
    ASSERT_TRUE(waitFor([&] { return !port.isOpen(); }, 3000)) << "the port stayed open";
    ASSERT_TRUE(waitFor([&] { return !lost.empty(); }, 1000));
    QCoreApplication::processEvents();
    EXPECT_EQ(lost.size(), 1u);
    EXPECT_FALSE(port.errorString().isEmpty());
    EXPECT_EQ(port.inBuffUsed(), 0);
}

} // namespace
