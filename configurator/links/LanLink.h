#pragma once
// The LAN link: the transceiver is configured over UDP. The link connects with the keep-alive
// "AT+CONFIG" (answered "OK"), writes an image in blocks of five records plus one header block and
// asks the transceiver to take it, and reads an image back block by block. Every exchange is a state
// machine on the datagrams and three timers (keep-alive, reply time-out, block time-out); nothing
// waits, and the window stays live.
//
// The local port is bound without address sharing: a port another program holds (the server's
// transceiver socket on the same computer) is an error, never a split of the datagrams.
#include "configurator/core/Image.h"
#include "configurator/core/Outlet.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QUdpSocket;

namespace quillon
{

class TA_Form;

// Where the LAN link's ports are kept: values Local and Remote, 9999 by default.
inline constexpr const char *kLanPortsKey = "\\SOFTWARE\\KESTA\\QUILLON\\UdpPorts";

// The states of an exchange (LanState).
namespace lan
{
constexpr int Connecting = 0, Idle = 1, WaitOk = 3, WaitReady = 5, Acked = 6, Failed = 7, WaitVerdict = 8,
              Reading = 9, ReadDone = 10;
// The largest datagram taken; longer ones are dropped unread.
constexpr int MaxDatagram = 511;
constexpr int RecordBlockSize = 247, HeaderBlockSize = 434, ShortHeaderSize = 114, EndSize = 7;
constexpr int ShortHeaderBytes = 102;
} // namespace lan

class LanLink : public QObject, public Outlet
{
    Q_OBJECT
public:
    struct Timing {
        int keepAliveMs = 1000;
        int ackMs = 5000;
        int blockMs = 5000;
        int connectRoundMs = 510; // 50 rounds of message processing and 10 ms
        int connectRounds = 11;
    };
    static constexpr int WriteRetries = 7, VerdictRetries = 19;

    explicit LanLink(TA_Form &form, QObject *parent = nullptr);
    ~LanLink() override;

    void setTiming(const Timing &timing);
    const Timing &timing() const { return timing_; }

    // The menu command: ask the address, bind, connect.
    void LanClick();
    // Connects to `address` without asking (the address question's answer); false when refused.
    bool connectTo(const QString &address);
    // The menu "Прочитать": reads the image back (only while idle).
    void ItemReadClick();
    // Stops the timers and releases the port (the USB command, "Выход", the program's end); a running
    // exchange is abandoned.
    void stop();

    int LanState() const { return state_; }
    bool connected() const { return socket_ != nullptr && state_ != lan::Connecting; }
    bool exchangeRunning() const;
    quint16 localPort() const { return localPort_; }
    QHostAddress remote() const { return remote_; }
    // The image a read is filling (the window's image changes only when a read completes).
    const ConfigImage &readImage() const { return readImage_; }

    // Outlet.
    bool canWrite() const override;
    void startWrite(const PacketQueue &queue) override;

    // The ports of the registry store.
    static quint16 configuredLocalPort();
    static quint16 configuredRemotePort();

    QTimer TimerUDP, TimerWaitAck, TimerWaitBlock;

signals:
    void connectEnded(bool connected);
    void writeEnded(bool completed);
    void readEnded(bool completed);

private:
    enum class Step { None, Start, Blocks, Header, Verdict, Read };

    void TimerUDPTimer();
    void TimerWaitAckTimer();
    void TimerWaitBlockTimer();
    void ConfUDPDataReceived();
    void connectRound();
    void handle(const QByteArray &d);
    void handleRead(const QByteArray &d);
    void send(const QByteArray &command);
    void sendWithRetries(const QByteArray &command, int retries);
    void sendRecordBlock(int n);
    void sendHeaderBlock();
    void writeStepDone();
    void finishWrite(bool good);
    void failExchange();
    void finishRead();
    void closeSocket();
    void endConnect(bool ok);

    TA_Form &form_;
    Timing timing_;
    QUdpSocket *socket_ = nullptr;
    QHostAddress remote_;
    QString remoteText_;
    quint16 localPort_ = 0, remotePort_ = 0;
    int state_ = lan::Idle;
    Step step_ = Step::None;
    QByteArray sendBuffer_;
    int retries_ = 0;
    int block_ = 0;
    int lastBlock_ = -1;
    bool afterHeader_ = false; // a read end is taken only right after a header block
    int connectLeft_ = 0;
    QTimer connectTimer_;
    qint64 progress_ = 0, total_ = 0;
    ConfigImage image_;     // the image being written
    ConfigImage readImage_; // the image being read
};

} // namespace quillon
