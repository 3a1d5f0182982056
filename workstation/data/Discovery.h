#pragma once
// Looking for the server among the seven names <prefix>00 .. <prefix>06: three questions of 13
// bytes each, a reply wait of its own for every question.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>

class QUdpSocket;

namespace ws
{

struct DiscoveryResult {
    enum Outcome {
        Accepted, // a server answered: root, host and address are set
        OwnName,  // the server answering runs on this very computer
        NoServer  // no accepted reply from any name
    };
    Outcome outcome = NoServer;
    QString root;         // the database root announced, as received
    QString host;         // the name asked
    QHostAddress address; // the address that answered
    int questions = 0;    // questions sent
};

class ServerDiscovery : public QObject
{
    Q_OBJECT
public:
    // `resolve` gives the address of a host name (empty: the name cannot be resolved).
    using Resolver = std::function<QHostAddress(const QString &)>;
    ServerDiscovery(const QString &computerName, Resolver resolve, QObject *parent = nullptr);
    ~ServerDiscovery() override;

    // Asks the seven names in turn; `onHost` is told each name before it is asked.
    DiscoveryResult run(const std::function<void(const QString &)> &onHost = {});

    // The host names asked, in order.
    static QStringList hostNames(const QString &prefix);
    // The checks a reply must pass before it counts (size, CRC, our name, sender); empty root and
    // "?" are judged by run().
    bool replyFits(const QByteArray &datagram, const QHostAddress &from, quint16 fromPort,
                   const QHostAddress &asked) const;
    // A root without control characters whose folder of this computer holds the shared database;
    // when this computer's configuration leads to the station's tables on a database server, any
    // root without control characters.
    static bool rootUsable(const QString &root);

    // The default resolver: the registry store's mapping, else the system.
    static QHostAddress resolveHost(const QString &name);

private:
    void readPending();

    QString computer4_;
    Resolver resolve_;
    QUdpSocket *socket_;
    QHostAddress asked_;
    bool answered_ = false;
    QByteArray reply_;
};

} // namespace ws
