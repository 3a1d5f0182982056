#pragma once
// Transceivers for the configurator's link tests and benchmark, played by the test:
//   - FakeUsbTransceiver on the master side of a pseudo-terminal whose slave the configurator opens:
//     it checks each write packet's CRC and the address order, answers 1 at once or after a delay (or
//     21, 2, 37 or nothing, as told), and keeps the image it was written;
//   - FakeLanTransceiver, a UDP peer (127.0.0.1:9999 in the tests' private network namespace): "OK",
//     "READY", "GOOD" or "BAD", read blocks from its stored image; lost, repeated or foreign-sender
//     datagrams on request. It answers to the sender's port.
#include "platform/serial/SerialTestSupport.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fakes
{

// CRC-16 (0x1021, initial 0), bit by bit.
inline quint16 crc16(const QByteArray &bytes)
{
    quint16 c = 0;
    for (const char b : bytes) {
        c ^= quint16(quint8(b) << 8);
        for (int i = 0; i < 8; ++i)
            c = (c & 0x8000) ? quint16((c << 1) ^ 0x1021) : quint16(c << 1);
    }
    return c;
}

inline QByteArray withCrc(QByteArray head)
{
    const quint16 c = crc16(head);
    head.append(char(c >> 8)).append(char(c & 0xFF));
    return head;
}

inline QByteArray pingPacket()
{
    return withCrc(QByteArray("\x23\x01\x01\x01", 4));
}

// Moves this thread (and the processes it starts) into a network namespace of its own with the
// loopback interface up. Empty on success, else why it could not be made. Done once per process.
inline QString enterPrivateNetwork()
{
    static const QString result = [] {
        if (::unshare(CLONE_NEWNET) != 0)
            return QStringLiteral("no private network namespace (unshare: %1)")
                .arg(QString::fromLocal8Bit(std::strerror(errno)));
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return QStringLiteral("no socket in the private network namespace");
        ifreq req{};
        std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
        bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
        req.ifr_flags |= IFF_UP | IFF_RUNNING;
        ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
        ::close(fd);
        return ok ? QString() : QStringLiteral("loopback not brought up in the private network namespace");
    }();
    return result;
}

class FakeUsbTransceiver : public QObject
{
public:
    enum class Mode { AckAtOnce, AckDelayed, Silent };

    FakeUsbTransceiver(serialtest::PtyPair &pty, int imageSize) : image(imageSize, '\0'), pty_(pty)
    {
        notifier_ = new QSocketNotifier(pty.masterFd(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] { readSome(); });
    }

    Mode mode = Mode::AckAtOnce;
    int delayMs = 5;
    // Replies given instead of the next acknowledgements, in order (21, 2, 37, ...).
    std::deque<quint8> replyOverride; // answers to the next write packets (pings get 1)

    QByteArray image;
    QByteArray packets; // every write packet received, in order (resends included)
    QByteArray fresh;   // the write packets without the resends
    int resends = 0;
    int pings = 0;
    int crcErrors = 0;
    int orderErrors = 0;
    int writes = 0;

    void stop()
    {
        stopped_ = true;
        notifier_->setEnabled(false);
    }

private:
    void readSome()
    {
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(pty_.masterFd(), buf, sizeof buf);
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                    // Nobody holds the other side yet (or any more): look again shortly.
                    notifier_->setEnabled(false);
                    QTimer::singleShot(10, this, [this] {
                        if (!stopped_)
                            notifier_->setEnabled(true);
                    });
                }
                break;
            }
            in_.append(buf, n);
        }
        while (in_.size() >= 6) {
            const QByteArray p = in_.left(6);
            in_.remove(0, 6);
            if (withCrc(p.left(4)) != p) {
                ++crcErrors;
                continue;
            }
            if (quint8(p[0]) == 0x23) {
                ++pings;
            } else if (quint8(p[0]) == 0x3B) {
                const int address = quint8(p[1]) | quint8(p[2]) << 8;
                // The address follows the last one, or repeats it (a resend).
                if (address != next_ && address != next_ - 1)
                    ++orderErrors;
                if (address == next_) {
                    ++next_;
                    fresh += p;
                } else {
                    ++resends;
                }
                if (address < image.size())
                    image[address] = p[3];
                packets += p;
                ++writes;
            }
            answer(quint8(p[0]) == 0x3B);
        }
    }

    void answer(bool writePacket)
    {
        if (mode == Mode::Silent && (replyOverride.empty() || !writePacket))
            return;
        quint8 reply = 1;
        if (writePacket && !replyOverride.empty()) {
            reply = replyOverride.front();
            replyOverride.pop_front();
        }
        const QByteArray bytes(1, char(reply));
        if (mode == Mode::AckDelayed)
            QTimer::singleShot(delayMs, this,
                               [this, bytes] { (void)::write(pty_.masterFd(), bytes.data(), 1); });
        else
            (void)::write(pty_.masterFd(), bytes.data(), 1);
    }

    serialtest::PtyPair &pty_;
    QSocketNotifier *notifier_;
    bool stopped_ = false;
    QByteArray in_;
    int next_ = 0;
};

class FakeLanTransceiver : public QObject
{
public:
    // `records`: the capacity of the image it keeps; `port`: where it listens on 127.0.0.1.
    explicit FakeLanTransceiver(int records, quint16 port = 9999)
        : image(records * 47 + 422, '\0'), written(records * 47 + 422, '\0'), records_(records)
    {
        bound = socket_.bind(QHostAddress(QHostAddress::LocalHost), port);
        connect(&socket_, &QUdpSocket::readyRead, this, [this] { receive(); });
        foreign_.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    }

    bool bound = false;
    QByteArray image;   // what a read sends
    QByteArray written; // what a write brought
    QList<QByteArray> received;
    bool goodVerdict = true;
    bool shortHeader = false;
    int repeatBlock = -1;       // this read block is sent twice
    int endAfterBlock = -1;     // the read end follows this record block instead of the header
    bool okFromForeign = false; // keep-alive answers come from another address
    bool garbage = false;       // oversized and odd datagrams before each read block
    // Commands (by their first bytes) that get no answer; a record block by "AT+FPD0=#<n>".
    QList<QByteArray> silentOn;

    int count(const QByteArray &prefix) const
    {
        int n = 0;
        for (const QByteArray &d : received)
            n += d.startsWith(prefix) ? 1 : 0;
        return n;
    }

private:
    bool silent(const QByteArray &d) const
    {
        for (const QByteArray &s : silentOn) {
            if (s.startsWith("AT+FPD0=#") && d.size() == 247 && d.startsWith("AT+FPD0=") &&
                quint8(d[11]) == s.mid(9).toInt())
                return true;
            if (!s.startsWith("AT+FPD0=#") && d.startsWith(s))
                return true;
        }
        return false;
    }

    void reply(const QByteArray &d) { socket_.writeDatagram(d, peer_, peerPort_); }

    QByteArray readBlock(int mark, const QByteArray &payload) const
    {
        QByteArray b("AT+RDY");
        b.append(QByteArray(5, '0'));
        b.append(char(mark));
        return b + payload;
    }

    void sendReadStep()
    {
        if (garbage) {
            reply(QByteArray(600, 'Y'));
            reply(QByteArray("AT+", 3));
            reply(QByteArray(247, '\x7F'));
        }
        const int blocks = records_ / 5;
        if (step_ < blocks) {
            reply(readBlock(step_, image.mid(step_ * 235, 235)));
            if (step_ == repeatBlock) {
                reply(readBlock(step_, image.mid(step_ * 235, 235)));
                ++extraAcks_;
            }
            if (step_ == endAfterBlock) {
                reply(QByteArray("AT+ENDE"));
                step_ = blocks + 2; // nothing more
                return;
            }
        } else if (step_ == blocks) {
            const int n = shortHeader ? 102 : 422;
            reply(readBlock(blocks, image.mid(records_ * 47, n)));
        } else if (step_ == blocks + 1) {
            reply(QByteArray("AT+ENDE"));
        }
        ++step_;
    }

    void receive()
    {
        while (socket_.hasPendingDatagrams()) {
            QByteArray d(socket_.pendingDatagramSize(), Qt::Uninitialized);
            socket_.readDatagram(d.data(), d.size(), &peer_, &peerPort_);
            received << d;
            if (silent(d))
                continue;
            if (d == "AT+CONFIG") {
                if (verdictNext_) {
                    verdictNext_ = false;
                    reply(goodVerdict ? QByteArray("GOOD") : QByteArray("BAD"));
                } else if (okFromForeign) {
                    foreign_.writeDatagram("OK", peer_, peerPort_);
                } else {
                    reply("OK");
                }
            } else if (d == "AT+DATF") {
                reply("READY");
            } else if (d.startsWith("AT+FPD0=") && d.size() == 247) {
                const int n = quint8(d[11]);
                if (n >= 1 && n <= records_ / 5)
                    written.replace((n - 1) * 235, 235, d.mid(12));
                reply("OK");
            } else if (d.startsWith("AT+FPD0=") && d.size() == 434) {
                written.replace(records_ * 47, 422, d.mid(12));
                reply("OK");
            } else if (d == "AT+FPDE") {
                verdictNext_ = true;
                reply("OK");
            } else if (d == "AT+READF") {
                step_ = 0;
                extraAcks_ = 0;
                sendReadStep();
            } else if (d == "AT+RDY0") {
                if (extraAcks_ > 0) {
                    --extraAcks_;
                    continue;
                }
                sendReadStep();
            }
        }
    }

    int records_;
    QUdpSocket socket_, foreign_;
    QHostAddress peer_;
    quint16 peerPort_ = 0;
    bool verdictNext_ = false;
    int step_ = 0;
    int extraAcks_ = 0;
};

} // namespace fakes
