/*
 * Watches the link to a server with UDP keep-alive requests. Each tick of TimerTestARM sends one
 * and starts TimerWaitAckSI unless it already runs; a fitting answer stops that timer and restores
 * two retries. Each expiry without an answer uses up a retry and sends again, and when none is
 * left both timers stop and onLinkLost_ is called.
 */
#include "workstation/data/KeepAlive.h"

#include "common/Crc16.h"
#include "common/ServiceDatagrams.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Settings.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace ws
{

TKeepAlive::TKeepAlive(QObject *parent)
    : QObject(parent), TimerTestARM(new QTimer(this)), TimerWaitAckSI(new QTimer(this)),
      ARM_UDP(new QUdpSocket(this))
{
    TimerTestARM->setObjectName(QStringLiteral("TimerTestARM"));
    TimerWaitAckSI->setObjectName(QStringLiteral("TimerWaitAckSI"));
    TimerTestARM->setInterval(settings().time.TestARM);
    TimerWaitAckSI->setInterval(settings().waitAckSIMs);
    connect(TimerTestARM, &QTimer::timeout, this, &TKeepAlive::TimerTestARMTimer);
    connect(TimerWaitAckSI, &QTimer::timeout, this, &TKeepAlive::TimerWaitAckSITimer);
    // If the configured port is taken, port 0 lets the system pick a free one; localPort() reports
    // the real number.
    if (!ARM_UDP->bind(QHostAddress::AnyIPv4, settings().localPort))
        ARM_UDP->bind(QHostAddress::AnyIPv4, 0);
    connect(ARM_UDP, &QUdpSocket::readyRead, this, &TKeepAlive::ARM_UDPDataReceived);
}

TKeepAlive::~TKeepAlive() = default;

quint16 TKeepAlive::localPort() const
{
    return ARM_UDP->localPort();
}

void TKeepAlive::setTarget(const QHostAddress &address, const QString &hostName)
{
    target_ = address;
    host_ = hostName;
}

void TKeepAlive::send()
{
    const QByteArray q =
        service::buildRequest(host_, ComputerName.left(service::NameSize), service::KeepAlive);
    if (!target_.isNull() && ARM_UDP->writeDatagram(q, target_, settings().servicePort) == q.size())
        ++sent_;
}

void TKeepAlive::TimerTestARMTimer()
{
    if (!settings().CheckFQ)
        return;
    send();
    // Restarting a running wait would push its expiry back at every tick.
    if (!TimerWaitAckSI->isActive())
        TimerWaitAckSI->start(settings().waitAckSIMs);
}

bool TKeepAlive::answerFits(const QByteArray &d, const QHostAddress &from) const
{
    // The size is checked first, so reading byte 10 comes after the length is known.
    if (d.size() != service::KeepAliveReplySize || Crc16(d) != 0 || d.at(10) != service::KeepAliveAnswer)
        return false;
    if (d.left(service::NameSize + 1) !=
        service::shortString(ComputerName.left(service::NameSize), service::NameSize))
        return false;
    // Compared as IPv4 where possible, so a mapped IPv6 form of the same address still matches.
    bool ok1 = false, ok2 = false;
    const quint32 a = from.toIPv4Address(&ok1), b = target_.toIPv4Address(&ok2);
    return ok1 && ok2 ? a == b : from.isEqual(target_);
}

void TKeepAlive::ARM_UDPDataReceived()
{
    // Reads until empty, because readyRead is not signalled again while datagrams are left unread.
    while (ARM_UDP->hasPendingDatagrams()) {
        const QNetworkDatagram d = ARM_UDP->receiveDatagram(64);
        if (!answerFits(d.data(), d.senderAddress()))
            continue;
        TimerWaitAckSI->stop();
        KeepAliveRetries = 2;
    }
}

void TKeepAlive::TimerWaitAckSITimer()
{
    if (!settings().CheckFQ)
        return;
    // With two retries, the third expiry in a row reports the loss.
    if (KeepAliveRetries > 0) {
        send();
        --KeepAliveRetries;
        return;
    }
    TimerWaitAckSI->stop();
    TimerTestARM->stop();
    if (onLinkLost_)
        onLinkLost_(231);
}

} // namespace ws
