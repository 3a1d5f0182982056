#pragma once
// The IP transceiver servers: a UDP socket and a TCP server on port 9999 (ports from the registry
// store). Transceivers announce themselves and their state in status and info datagrams, send
// Contact ID messages and receiver lines as datagrams, and receiver lines over TCP. The known
// transceivers are kept in the memory table TrTbl (a table model for the console's grid).
//
// A reply that confirms receipt ("OK", ACK) goes out only after the message's event was registered;
// a message whose event cannot be registered gets no "OK" and NAK instead of ACK.
#include "server/data/EventIntake.h"
#include "server/data/Globals.h"
#include "server/intake/InputTurn.h"
#include "server/intake/IntakeStore.h"
#include "server/intake/LanMessages.h"

#include <QAbstractTableModel>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>
#include <deque>
#include <map>
#include <memory>
#include <vector>

namespace halvorne
{

class TNetDataModule;
class TVeskDataModule;

// NoTransceivers (server/data/Globals.h): no status or info datagram has arrived yet.

struct TransceiverPorts {
    quint16 udp = 9999;
    quint16 tcp = 9999;
};
// The ports from the registry store (key \SOFTWARE\KESTA\HALVORNE\UdpPorts, values TransceiverUDP
// and TransceiverTCP, beside the UDP services' ports), 9999 by default.
TransceiverPorts ReadTransceiverPorts();

// One row per transceiver heard since the server started.
struct TrRow {
    QString TrName; // transceiver number in decimal
    QString TrIP;
    qint64 IP_S = 0;
    QString Md = QStringLiteral("------");
    QString Lvl = QStringLiteral("----");
    int State = 0;
    QString SimIP = QStringLiteral("------");
};

class TTrTable : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const std::vector<TrRow> &rows() const { return rows_; }
    TrRow *find(const QString &name);
    TrRow *findByIp(const QString &ip);
    void append(const TrRow &row);
    void changed(const QString &name);
    // Removes the row of transceiver `name`; false when there is none. Sets NoTransceivers when the
    // table becomes empty.
    bool remove(const QString &name);
    void clear();

private:
    std::vector<TrRow> rows_;
};

class TPblNet : public QObject
{
    Q_OBJECT
public:
    // The transceivers' events go to the DeviceEvent entry of `intake`, the receiver lines they
    // pass on to its ReceiverEvent entry; the controllers are read in the tables of `events` (the
    // event data module; none: no controller is found and no countdown refreshed).
    explicit TPblNet(EventIntake &intake, TVeskDataModule *events = nullptr, QObject *parent = nullptr);
    ~TPblNet() override;

    // Empties TrTbl and starts both servers; a port that cannot be bound is logged and shown on the
    // status bar.
    void DataModuleCreate(const TransceiverPorts &ports = ReadTransceiverPorts());
    void DataModuleDestroy();
    // The transport module whose Receive.DB takes the diagnostics rows (none: no rows).
    void SetTransport(TNetDataModule *net);

    // One datagram as received (the socket handler calls it for each).
    void HandleDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort);
    // Decodes a Contact ID message (hex digits) from `sender` and registers it; false when its event
    // could not be registered.
    bool ProcessLanMessage(const QString &message, const QHostAddress &sender);
    // Type, Contact ID coding and account sum of the panel whose account begins with `account`.
    lan::AccountInfo GetAccountInfo(const QString &account);

    QTcpServer *TCP_Srv;
    QUdpSocket *UDP_Srv;
    TTrTable *TrTbl;

    // At most this many TCP clients at once; further connections are closed at once.
    static constexpr int MaxClients = 64;
    int clientCount() const { return int(clients_.size()); }

private:
    struct Client {
        QTcpSocket *socket = nullptr;
        lan::TcpRecordSplitter splitter;
        QString peer;
        bool busy = false;
        bool gone = false;
        InputRecall recall; // the rest of a read that outlasted its turn
    };

    void UDP_SrvDataReceived();
    void TCP_SrvClientConnect();
    void TCP_SrvClientRead(QTcpSocket *socket);
    void TCP_SrvClientDisconnect(QTcpSocket *socket);
    void TCP_SrvClientError(QTcpSocket *socket, QAbstractSocket::SocketError error);
    void handleRecord(Client &client, const QByteArray &record);
    // A client's bytes wait: its turn now, or in the next intake group.
    void serveClient(QTcpSocket *socket);
    // The answer to a record (ACK, NAK), after the commit of its event.
    void answerClient(QTcpSocket *socket, char b);
    // The answer to a datagram after the commit of its event; `refusal` (none when empty) when the
    // commit fails.
    void confirmDatagram(const QByteArray &answer, const QHostAddress &to, quint16 port,
                         const QByteArray &refusal);
    bool decodeLine(const QString &text, const QString &source);
    void refreshCountdown(const QString &account);
    void transceiverState(const lan::TransceiverState &s, const QHostAddress &sender);
    bool connectionEvent(const QString &event);
    void dropClient(QTcpSocket *socket);

    std::map<QTcpSocket *, std::unique_ptr<Client>> clients_;
    ErrorRowLimiter limiter_;
    InputRecall udpRecall_, connectRecall_;
    // Datagrams read when they came (the socket tells of new ones only once these are read), for
    // the next intake group.
    std::deque<QNetworkDatagram> udpWaiting_;
    bool destroyed_ = false;
    EventIntake &intake_;
    QPointer<TVeskDataModule> events_;
    QPointer<TNetDataModule> net_;
};

} // namespace halvorne
