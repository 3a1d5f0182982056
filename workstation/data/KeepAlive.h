#pragma once
// The keep-alive of a running workstation: a "T" question to the server every TestARM ms while the
// supervision switch is on; the link counts as lost after three waits without an answer.
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <functional>

class QUdpSocket;

namespace ws
{

class TKeepAlive : public QObject
{
    Q_OBJECT
public:
    explicit TKeepAlive(QObject *parent = nullptr);
    ~TKeepAlive() override;

    // Where the questions go: the server's address and name (network mode), or this computer's
    // own name on the loopback address (local mode).
    void setTarget(const QHostAddress &address, const QString &hostName);
    // Called with place code 231 when the link is lost.
    void setOnLinkLost(std::function<void(int)> f) { onLinkLost_ = std::move(f); }

    void TimerTestARMTimer();
    void TimerWaitAckSITimer();
    void ARM_UDPDataReceived();

    // A reply counts only as a valid "A" answer naming this workstation, from the server's address.
    bool answerFits(const QByteArray &datagram, const QHostAddress &from) const;

    QTimer *TimerTestARM, *TimerWaitAckSI;
    int KeepAliveRetries = 2;
    int sent() const { return sent_; }
    quint16 localPort() const;

private:
    void send();

    QUdpSocket *ARM_UDP;
    QHostAddress target_;
    QString host_;
    int sent_ = 0;
    std::function<void(int)> onLinkLost_;
};

} // namespace ws
