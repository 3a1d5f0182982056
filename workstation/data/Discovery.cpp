/*
 * Finds the server by asking a fixed series of host names over UDP, one at a time. run() sets
 * asked_ and sends a question, then waits while readPending, called by the socket's signal, looks
 * for a datagram that replyFits accepts and stores it in reply_ with answered_ set. Back in run(),
 * the reply's content decides between another try, a stop because the server is this computer, and
 * success. An unset asked_ means no question is open, and arriving datagrams are then thrown away.
 */
#include "workstation/data/Discovery.h"
#include "workstation/data/SharedTables.h"

#include "common/Crc16.h"
#include "common/EngineConfig.h"
#include "common/ServiceDatagrams.h"
#include "platform/db/Database.h"
#include "platform/sys/Registry.h"
#include "platform/sys/Wait.h"
#include "workstation/data/Settings.h"

#include <QFileInfo>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

namespace ws
{

ServerDiscovery::ServerDiscovery(const QString &computerName, Resolver resolve, QObject *parent)
    : QObject(parent), computer4_(computerName.left(service::NameSize)), resolve_(std::move(resolve)),
      socket_(new QUdpSocket(this))
{
    // The workstation's port; when another program holds it, any port will do, since the server
    // answers the port a question came from.
    if (!socket_->bind(QHostAddress::AnyIPv4, settings().localPort))
        socket_->bind(QHostAddress::AnyIPv4, 0);
    connect(socket_, &QUdpSocket::readyRead, this, &ServerDiscovery::readPending);
}

ServerDiscovery::~ServerDiscovery() = default;

QStringList ServerDiscovery::hostNames(const QString &prefix)
{
    QStringList names;
    for (int n = 0; n <= 6; ++n)
        names << prefix + QStringLiteral("0") + QString::number(n);
    return names;
}

QHostAddress ServerDiscovery::resolveHost(const QString &name)
{
    sys::Registry reg;
    // A mapping takes precedence over the system's lookup. If its text is not an address, the
    // result is null and run() skips the host without asking the system.
    const QString mapped = MappedServerAddress(reg, name);
    if (!mapped.isEmpty())
        return QHostAddress(mapped);
    const QHostInfo info = QHostInfo::fromName(name);
    for (const QHostAddress &a : info.addresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a;
    return QHostAddress();
}

bool ServerDiscovery::rootUsable(const QString &root)
{
    if (root.isEmpty())
        return false;
    for (QChar c : root)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    // The station's tables on a database server: this computer's configuration leads to them.
    if (!PostgresTablesAlias().isEmpty())
        return true;
    const QString folder = LocalPathOfNetDir(root) + QStringLiteral("VeskDB");
    return QFileInfo(db::Database::folderDatabaseFile(folder)).isFile();
}

bool ServerDiscovery::replyFits(const QByteArray &datagram, const QHostAddress &from, quint16 fromPort,
                                const QHostAddress &asked) const
{
    // The check value is part of the datagram, so the CRC over all of an intact reply comes to 0.
    if (datagram.size() != service::DiscoveryReplySize || Crc16(datagram) != 0)
        return false;
    if (datagram.left(service::NameSize + 1) != service::shortString(computer4_, service::NameSize))
        return false;
    // Compared as 32-bit numbers, since a sender may also be reported in the IPv4-mapped IPv6
    // form.
    bool ok = false;
    const quint32 a = from.toIPv4Address(&ok);
    bool okAsked = false;
    const quint32 b = asked.toIPv4Address(&okAsked);
    if (!(ok && okAsked ? a == b : from.isEqual(asked)))
        return false;
    return fromPort == settings().servicePort;
}

void ServerDiscovery::readPending()
{
    while (socket_->hasPendingDatagrams()) {
        // Reading one byte beyond the reply size lets an oversized datagram fail the size check
        // instead of being cut down to a fitting one.
        const QNetworkDatagram d = socket_->receiveDatagram(service::DiscoveryReplySize + 1);
        // The queue is still emptied after an answer, so the first fitting reply wins and later
        // ones do not linger.
        if (answered_ || asked_.isNull())
            continue;
        // Anything that is not a fitting reply is dropped and the wait goes on.
        if (!replyFits(d.data(), d.senderAddress(), quint16(d.senderPort()), asked_))
            continue;
        reply_ = d.data();
        answered_ = true;
    }
}

DiscoveryResult ServerDiscovery::run(const std::function<void(const QString &)> &onHost)
{
    DiscoveryResult result;
    const Settings &s = settings();
    for (const QString &host : hostNames(s.prefix)) {
        if (onHost)
            onHost(host);
        asked_ = resolve_ ? resolve_(host) : QHostAddress();
        if (asked_.isNull())
            continue; // the name cannot be resolved: its tries end
        const QByteArray question = service::buildRequest(host, computer4_, service::Discovery);
        for (int attempt = 0; attempt < s.discoveryTries; ++attempt) {
            // Cleared for each question, but a late reply to an earlier try of the same host still
            // fits and counts.
            answered_ = false;
            reply_.clear();
            // A failed send gives up this host's remaining tries and moves on to the next name.
            if (socket_->writeDatagram(question, asked_, s.servicePort) != question.size())
                break;
            ++result.questions;
            sys::waitUntil([this] { return answered_; }, s.discoveryReplyMs, 5);
            // Picks up a datagram that arrived as the wait ran out, before its signal was handled.
            readPending();
            if (!answered_)
                continue;
            const auto parsed = service::parseDiscoveryReply(reply_);
            // An unusable answer costs one try; the same host is asked again while tries remain.
            if (!parsed || parsed->root.isEmpty() || parsed->root == QStringLiteral("?"))
                continue;
            // Tested before the root, so a server on this computer ends the search whatever root
            // it announces.
            if (parsed->server == computer4_) {
                result.outcome = DiscoveryResult::OwnName;
                asked_.clear();
                return result;
            }
            if (!rootUsable(parsed->root))
                continue;
            result.outcome = DiscoveryResult::Accepted;
            result.root = parsed->root;
            result.host = host;
            result.address = asked_;
            asked_.clear();
            return result;
        }
    }
    asked_.clear();
    return result;
}

} // namespace ws
