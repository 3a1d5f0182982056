#pragma once
// The USB serial link: a transceiver attached by USB is a serial port at 115200 baud. While idle the
// link pings (PingPacket) and counts the link up on each acknowledgement; a write sends the queue's
// write packets one by one, each after the acknowledgement of the one before. Everything runs on the
// window thread as a state machine on the port's data trigger, its timer trigger T2 and two timers
// of our own (room in the output buffer, the reply watchdog of a write); nothing waits.
#include "configurator/core/Outlet.h"
#include "configurator/core/Packets.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace serial
{
class Port;
}

namespace quillon
{

class TA_Form;

// 0x23 0x01 0x01 0x01, CRC high, CRC low.
WritePacket makePingPacket();

// Transceiver replies.
namespace usbreply
{
constexpr quint8 Ack = 1, WrongType = 2, Repeat = 21, MemoryFailure = 37;
}

class UsbLink : public QObject, public Outlet
{
    Q_OBJECT
public:
    static constexpr int Baud = 115200;
    // Ticks of T2: the reply time of the link test, and of the ping while the link is down.
    static constexpr int ReplyTicks = 2, DownTicks = 5;
    // A write packet without a reply is sent again after this long, at most this many times.
    static constexpr int PacketWaitMs = 1000, PacketResends = 5;

    explicit UsbLink(TA_Form &form, QObject *parent = nullptr);
    ~UsbLink() override;

    // The choice window's items: "COM<n>" for the port map's and STATION_COM<n>'s numbers, then the
    // serial devices present that no COM number names.
    static QStringList portChoices();

    // The menu command: choose a port, open it, start the link test.
    void USB1Click();
    // Opens the port of a choice item (as the choice window gives it); false: stand-alone mode.
    bool openChoice(const QString &item);
    // Closes the port (the LAN command, the program's end); a running write is abandoned.
    void closePort();

    bool isOpen() const;
    bool linkUp() const { return linkUp_; }
    bool writing() const { return writing_; }
    int sentPackets() const { return index_; }
    serial::Port *port() const { return port_; }
    int t2() const { return t2_; }
    QString portName() const { return portName_; }

    // Outlet.
    bool canWrite() const override;
    void startWrite(const PacketQueue &queue) override;

    // For tests: the reply watchdog's period.
    void setPacketWaitMs(int ms) { watchdog_.setInterval(ms); }

signals:
    // A write ended: completed (true) or not.
    void writeEnded(bool completed);

private:
    void ComPortTriggerAvail(int count);
    void ComPortTriggerTimer();
    void onDeviceLost(const QString &error);
    void standalone(bool box);
    void sendPing();
    void sendPacket(int i);
    void trySend();
    void armT2(int ticks);
    void linkDown();
    void advance();
    void completeWrite();
    // Ends a write that did not complete: the writing flag off, the gauge reset, the menu unlocked,
    // the link test resumed (when the port is still open).
    void abandonWrite();
    void resumeLinkTest();
    void onWatchdog();
    void updateGauge();

    TA_Form &form_;
    serial::Port *port_ = nullptr;
    QString portName_;
    int t2_ = 0, t3_ = 0;
    bool linkUp_ = false;
    bool writing_ = false;
    std::vector<WritePacket> packets_;
    int index_ = 0;   // the next packet to send
    int resends_ = 0; // of the packet waiting for its reply
    qint64 sentBytes_ = 0, totalBytes_ = 0;
    QByteArray pending_; // a block waiting for room in the output buffer
    QTimer room_;        // polls for that room
    QTimer watchdog_;    // the reply time of a write packet
};

} // namespace quillon
