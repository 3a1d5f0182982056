/*
 * Receives messages from the transceivers, registers them as events through intake_ and answers
 * according to whether the registration succeeded. A datagram passes from UDP_SrvDataReceived to
 * HandleDatagram, which picks transceiverState, ProcessLanMessage or decodeLine by its length. A
 * TCP connection gets a Client in clients_, whose splitter cuts the byte stream into records for
 * handleRecord, and that ends in the same decodeLine. Registering an event may process messages,
 * so handlers can run nested: the busy and gone flags of a Client and fresh lookups in TrTbl and
 * clients_ guard against that. State datagrams fill TrTbl and clear NoTransceivers, and until then
 * receiver lines sent by UDP are ignored.
 */
#include "server/intake/PblNet.h"

#include "common/ControlBytes.h"
#include "platform/db/Query.h"
#include "platform/sys/Registry.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/StatusView.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/Decoders.h"
#include "server/intake/NetDataModule.h"

#include <QNetworkDatagram>

namespace halvorne
{

namespace
{

const QString kPortKey = QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts");

void showOnStatusBar(const QString &text)
{
    Status().showMessage(text);
}

// An IPv4 address mapped into IPv6 gives the same dotted text as the plain IPv4 address. This
// matters because findByIp compares addresses as text.
QString addressText(const QHostAddress &a)
{
    bool ok = false;
    const quint32 v4 = a.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : a.toString();
}

// Qt's socket errors as the kinds of the connection error event: 0 general, 1 send, 2 receive,
// 3 connect, 4 disconnect, 5 accept.
int errorKind(QAbstractSocket::SocketError e)
{
    // Only 0 to 3 are returned here, and an error that is not listed counts as 0.
    // TCP_SrvClientError appends the digit to "9", so a refused connection becomes event "93" and
    // a timeout "92".
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
    case QAbstractSocket::HostNotFoundError:
        return 3;
    case QAbstractSocket::SocketTimeoutError:
    case QAbstractSocket::NetworkError:
        return 2;
    case QAbstractSocket::DatagramTooLargeError:
        return 1;
    default:
        return 0;
    }
}

} // namespace

TransceiverPorts ReadTransceiverPorts()
{
    sys::Registry reg;
    TransceiverPorts p;
    // The last argument is the value p already holds, so the initial port of the struct serves as
    // the default.
    p.udp = sys::readPort(reg, kPortKey, QStringLiteral("TransceiverUDP"), p.udp);
    p.tcp = sys::readPort(reg, kPortKey, QStringLiteral("TransceiverTCP"), p.tcp);
    return p;
}

// ---------------------------------------------------------------------------------------------
// TrTbl.

int TTrTable::rowCount(const QModelIndex &parent) const
{
    // The model is a flat table, so a valid parent, which is a cell, has no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int TTrTable::columnCount(const QModelIndex &parent) const
{
    // The 7 columns are also fixed in the switch of data, in the names and the range check of
    // headerData, and in the last column index 6 that changed reports. A new column has to be
    // added in all of these.
    return parent.isValid() ? 0 : 7;
}

QVariant TTrTable::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= int(rows_.size()))
        return QVariant();
    const TrRow &r = rows_[size_t(index.row())];
    switch (index.column()) {
    case 0:
        return r.TrName;
    case 1:
        return r.TrIP;
    case 2:
        return r.IP_S;
    case 3:
        return r.Md;
    case 4:
        return r.Lvl;
    case 5:
        return r.State;
    case 6:
        return r.SimIP;
    default:
        return QVariant();
    }
}

QVariant TTrTable::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char *const names[] = {"TrName", "TrIP", "IP_S", "Md", "Lvl", "State", "SimIP"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < 7)
        return QString::fromLatin1(names[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// The pointer leads into rows_ and holds only until the next append, remove or clear. Look the row
// up again after any call that may process messages.
TrRow *TTrTable::find(const QString &name)
{
    for (TrRow &r : rows_)
        if (r.TrName == name)
            return &r;
    return nullptr;
}

// Rows are searched in the order they were added, so when two transceivers share one address the
// earlier row is taken. The pointer is as short-lived as that of find.
TrRow *TTrTable::findByIp(const QString &ip)
{
    for (TrRow &r : rows_)
        if (r.TrIP == ip)
            return &r;
    return nullptr;
}

// Duplicates are not checked: the caller must have found no row of that name, since find and
// remove reach only the first one.
void TTrTable::append(const TrRow &row)
{
    beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size()));
    rows_.push_back(row);
    endInsertRows();
}

// Rows are edited directly through the pointer from find, which the views cannot notice. Call this
// after such an edit, or the grid keeps showing the old values.
void TTrTable::changed(const QString &name)
{
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].TrName == name)
            emit dataChanged(index(int(i), 0), index(int(i), 6));
}

bool TTrTable::remove(const QString &name)
{
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].TrName != name)
            continue;
        beginRemoveRows(QModelIndex(), int(i), int(i));
        rows_.erase(rows_.begin() + qsizetype(i));
        endRemoveRows();
        // With the flag set, HandleDatagram again leaves receiver lines unanswered until a state
        // datagram arrives.
        if (rows_.empty())
            NoTransceivers = true;
        return true;
    }
    return false;
}

void TTrTable::clear()
{
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// ---------------------------------------------------------------------------------------------
// The servers.

TPblNet::TPblNet(EventIntake &intake, TVeskDataModule *events, QObject *parent)
    : QObject(parent), TCP_Srv(new QTcpServer(this)), UDP_Srv(new QUdpSocket(this)),
      TrTbl(new TTrTable(this)), intake_(intake), events_(events)
{
    setObjectName(QStringLiteral("PblNet"));
    connect(UDP_Srv, &QUdpSocket::readyRead, this, &TPblNet::UDP_SrvDataReceived);
    connect(TCP_Srv, &QTcpServer::newConnection, this, &TPblNet::TCP_SrvClientConnect);
}

TPblNet::~TPblNet()
{
    // Does nothing when the owner has already called it, because destroyed_ is set by then.
    DataModuleDestroy();
}

void TPblNet::DataModuleCreate(const TransceiverPorts &ports)
{
    TrTbl->clear();
    // A failed bind is only reported, and the TCP server is still started, so either transport can
    // work without the other.
    if (!UDP_Srv->bind(QHostAddress::AnyIPv4, ports.udp)) {
        const QString text = QStringLiteral("UDP-порт %1 (трансиверы) не открыт: %2")
                                 .arg(ports.udp)
                                 .arg(UDP_Srv->errorString());
        LogError(text);
        showOnStatusBar(text);
    }
    if (!TCP_Srv->listen(QHostAddress::AnyIPv4, ports.tcp)) {
        const QString text = QStringLiteral("TCP-порт %1 (трансиверы) не открыт: %2")
                                 .arg(ports.tcp)
                                 .arg(TCP_Srv->errorString());
        LogError(text);
        showOnStatusBar(text);
    }
}

void TPblNet::SetTransport(TNetDataModule *net)
{
    net_ = net;
}

void TPblNet::DataModuleDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    TCP_Srv->close();
    UDP_Srv->close();
    for (auto &[socket, client] : clients_) {
        // The signals are cut first because abort emits disconnected at once.
        // TCP_SrvClientDisconnect would then store an event during the shutdown and erase the
        // client from clients_ while this loop walks it.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    clients_.clear();
}

// Restarts the silence countdown of one account by copying its full waiting time back into the
// remaining time. The account must match exactly, for example "T12" for transceiver 12. Without
// the event data module or its database the call has no effect.
void TPblNet::refreshCountdown(const QString &account)
{
    if (!events_ || !events_->TraficDB)
        return;
    events_->TraficDB->exec(
        QStringLiteral(
            "update \"CentralList\" set \"RemainderTime\" = \"WaitEvent\" where \"Account\" = :PA"),
        {{QStringLiteral("PA"), account}});
}

// Only the first four characters of the account are compared, so "1234" finds a row "1234AB". If
// several rows share these characters, the one with the lowest rowid is used. With no match or no
// database the default AccountInfo is returned, and decoding goes on with that.
lan::AccountInfo TPblNet::GetAccountInfo(const QString &account)
{
    lan::AccountInfo info;
    if (!events_ || !events_->TraficDB)
        return info;
    db::Query q(events_->TraficDB,
                QStringLiteral("select \"Account\", \"DefCId\", \"TypeRef\", \"RF\" from \"CentralList\" "
                               "where substr(\"Account\", 1, 4) = :PPM order by rowid limit 1"));
    q.setParam(QStringLiteral("PPM"), account.left(4));
    q.open();
    if (q.eof())
        return info;
    info.typeRef = q.integer(QStringLiteral("TypeRef"));
    info.defCId = q.boolean(QStringLiteral("DefCId"));
    info.rf = q.boolean(QStringLiteral("RF"));
    return info;
}

// ---------------------------------------------------------------------------------------------
// UDP.

void TPblNet::UDP_SrvDataReceived()
{
    InputTurn turn;
    // The socket state is tested on each pass because handling a datagram may process messages,
    // and the socket may be closed meanwhile.
    while (turn.more() && UDP_Srv->state() == QAbstractSocket::BoundState && UDP_Srv->hasPendingDatagrams()) {
        const QNetworkDatagram d = UDP_Srv->receiveDatagram();
        turn.took();
        // While the server stops or reception is stopped, datagrams are read and dropped: the
        // transceiver repeats what got no answer.
        if (Closing || ReceptionStopped())
            continue;
        HandleDatagram(d.data(), d.senderAddress(), quint16(d.senderPort()));
    }
    // Datagrams left by a finished turn cause no new readyRead, so the handler has to ask for its
    // own next call or they would stay in the socket.
    if (UDP_Srv->state() == QAbstractSocket::BoundState && UDP_Srv->hasPendingDatagrams())
        udpRecall_.request(this, [this] { UDP_SrvDataReceived(); });
}

void TPblNet::HandleDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort)
{
    // Tested here as well because this method is public and can be called without the socket
    // handler.
    if (Closing || ReceptionStopped())
        return;
    const IntakeSettings settings = CurrentIntakeSettings();
    const QString ip = addressText(sender);
    const lan::DatagramKind kind = lan::KindOfLength(datagram.size());
    // A datagram of unknown length or from too low a source port gets no reply and leaves a trace
    // only when diagnostics are on.
    if (kind == lan::DatagramKind::None || senderPort < lan::MinSourcePort) {
        if (settings.diagnostics)
            WriteReceiveRow(
                net_,
                QStringLiteral("Error! Length:%1 P:%2 IP:%3").arg(datagram.size()).arg(senderPort).arg(ip));
        return;
    }
    const QString H = lan::DatagramHex(datagram);
    if (settings.diagnostics)
        WriteReceiveRow(net_, H);
    // The reply to a Contact ID message is written after its processing, so an exception from
    // there skips the reply and ends in the log row below. decodeLine catches its own exceptions,
    // which become a NAK instead.
    try {
        switch (kind) {
        case lan::DatagramKind::Status:
        case lan::DatagramKind::Info:
            // State datagrams get no reply. An event that could not be stored is retried through
            // the State value that transceiverState leaves in the row.
            transceiverState(*lan::ParseTransceiverState(datagram), sender);
            break;
        case lan::DatagramKind::ContactId: {
            // Starts as true, so "OK" is withheld only when ProcessLanMessage returns false or
            // throws.
            bool answer = true;
            if (CheckContactIdSum(QByteArrayView(datagram))) {
                if (const TrRow *row = TrTbl->findByIp(ip)) {
                    // The countdown has its own try so that a failed update does not cost the
                    // message: the outer catch would end the datagram before it is decoded and
                    // answered.
                    try {
                        refreshCountdown(QStringLiteral("T") + row->TrName);
                    } catch (...) {
                        LogCurrentError(QStringLiteral("Трансивер %1: отсчёт связи не обновлён").arg(ip));
                    }
                }
                answer = ProcessLanMessage(H, sender);
            }
            if (answer)
                UDP_Srv->writeDatagram(QByteArrayLiteral("OK"), sender, senderPort);
            break;
        }
        case lan::DatagramKind::ReceiverLine: {
            // Leaves the function without ACK or NAK, since no transceiver has announced itself
            // yet.
            if (NoTransceivers)
                return;
            if (const TrRow *row = TrTbl->findByIp(ip)) {
                try {
                    refreshCountdown(QStringLiteral("T") + row->TrName);
                } catch (...) {
                    LogCurrentError(QStringLiteral("Трансивер %1: отсчёт связи не обновлён").arg(ip));
                }
            }
            // Index 20 is the byte after the 20 digits, so the ReceiverLine kind must stand for at
            // least 21 bytes.
            bool ok = datagram.at(20) == station::DC4;
            if (ok) {
                // The line's 20 bytes are digits, one hex character each.
                for (int i = 0; i < 20 && ok; ++i)
                    ok = quint8(datagram.at(i)) <= 15;
                // A value above 15 needs more than one hex character and would shift the text that
                // H.left(20) cuts out. The bytes 5, 1, 8 read "518" there. A line refused here is
                // answered NAK.
                if (!ok)
                    limiter_.log(
                        QStringLiteral("udpline"),
                        QStringLiteral("Трансивер %1: строка приёмника не из цифр отброшена: %2").arg(ip, H));
                else
                    ok = decodeLine(H.left(20), ip);
            }
            UDP_Srv->writeDatagram(QByteArray(1, ok ? station::ACK : station::NAK), sender, senderPort);
            break;
        }
        case lan::DatagramKind::None:
            break;
        }
    } catch (...) {
        LogError(
            QStringLiteral("Трансивер %1: датаграмма %2 не обработана: %3").arg(ip, H, CurrentErrorText()));
    }
}

// Updates the transceiver's row and registers an event when the row is new or its state differs
// from the stored one. States 3, 3, 5 from one transceiver thus give two events, for the first and
// the third datagram. A status datagram brings only the state, so a row created by one keeps its
// dashes until an info datagram comes.
void TPblNet::transceiverState(const lan::TransceiverState &s, const QHostAddress &sender)
{
    const QString n = QString::number(s.number);
    const QString name = QStringLiteral("T") + n;
    const QString ip = addressText(sender);
    // Done before the row is touched: if it throws, the stored state is still the old one and the
    // next datagram shows the change again.
    refreshCountdown(name);
    NoTransceivers = false;
    TrRow *row = TrTbl->find(n);
    bool raise = false;
    if (row) {
        // Must be compared before row->State is overwritten below.
        raise = row->State != s.state;
        // For a known transceiver the address changes only with an info datagram. After a move to
        // another address, findByIp misses it until one arrives.
        if (s.info) {
            row->TrIP = ip;
            row->IP_S = lan::AddressValue(sender);
            row->SimIP = s.sim;
            row->Lvl = s.level;
            row->Md = s.mode;
        }
        row->State = s.state;
        TrTbl->changed(n);
    } else {
        TrRow r;
        r.TrName = n;
        r.TrIP = ip;
        r.IP_S = lan::AddressValue(sender);
        if (s.info) {
            r.Md = s.mode;
            r.Lvl = s.level;
            r.SimIP = s.sim;
        }
        r.State = s.state;
        TrTbl->append(r);
        raise = true;
    }
    if (!raise)
        return;
    const bool stored = intake_.DeviceEvent(
        {QStringLiteral("Lan"), lan::LastOctet(sender), name, usp::HexText(s.state, 2), QStringLiteral("E"),
         s.info ? s.level : QStringLiteral("----"), QStringLiteral("Tr"), 19});
    // A state whose event was not registered is raised again by the next datagram.
    if (!stored) {
        // Searched again because DeviceEvent may have processed messages, and the earlier row
        // pointer may no longer be valid. The row may also have been removed, and then nothing is
        // left to mark.
        if (TrRow *r = TrTbl->find(n)) {
            r->State = -1;
            TrTbl->changed(n);
        }
    }
}

// The result tells whether the sender may be given "OK", not whether an event was stored. Only a
// failed registration gives false.
bool TPblNet::ProcessLanMessage(const QString &message, const QHostAddress &sender)
{
    // Read once, so that the account looked up and the message decoded follow the same convertA0
    // setting.
    const IntakeSettings settings = CurrentIntakeSettings();
    const lan::AccountInfo info = GetAccountInfo(lan::LanPanelAccount(message, settings.convertA0));
    const lan::LanDecoded d = lan::DecodeLanMessage(message, settings.convertA0, info, CIdMasks);
    if (!d.fault.isEmpty()) {
        limiter_.log(QStringLiteral("lanmsg"),
                     QStringLiteral("Трансивер %1: сообщение Contact ID %2 не разобрано: %3")
                         .arg(addressText(sender), message.left(16), d.fault));
        // A message that cannot be decoded is confirmed all the same, since the same digits sent
        // again would fail in the same way.
        return true;
    }
    // The message was decoded but calls for no event, so it counts as done.
    if (!d.event)
        return true;
    return intake_.DeviceEvent({QStringLiteral("Lan"), lan::LastOctet(sender), d.event->account,
                                d.event->event, QStringLiteral("E"), d.event->classCode, d.event->group,
                                d.event->lineType});
}

bool TPblNet::decodeLine(const QString &text, const QString &source)
{
    // The decoders drop a bad line with its own error-log row and say whether the line's event (or
    // its row among the unrecognised events) was stored; a failed registration may also throw.
    try {
        // Everything not beginning with "5" goes to the pulse decoder, even when it does not begin
        // with "1". The form of a TCP record has been checked by handleRecord before this.
        if (text.startsWith(QLatin1Char('5')))
            return DecodeContactIdMessage(intake_, events_, text);
        return DecodePulseMessageText(intake_, text);
    } catch (...) {
        LogError(QStringLiteral("%1: строка приёмника не зарегистрирована: %2: %3")
                     .arg(source, CurrentErrorText(), text));
        // Both callers turn false into NAK, which tells the sender that the line was not stored.
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// TCP.

bool TPblNet::connectionEvent(const QString &event)
{
    // Registers an event about a TCP connection itself under a fixed account: "84" when it opens,
    // "74" when it closes, "9" and the error kind when it fails. The callers do not use the
    // result, so an unstored event does not affect the connection.
    return intake_.DeviceEvent({QStringLiteral("ME"), QStringLiteral("M"), QStringLiteral("0000ME"), event,
                                QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("0"), 13});
}

void TPblNet::TCP_SrvClientConnect()
{
    // Each accepted connection stores its event: a turn takes a bounded number of them.
    InputTurn turn;
    while (turn.more() && TCP_Srv->hasPendingConnections()) {
        QTcpSocket *socket = TCP_Srv->nextPendingConnection();
        if (!socket)
            break;
        turn.took();
        // With 64 clients present the next connection is dropped before it gets a Client or an
        // event, so it leaves only a log row, whose number is limited.
        if (int(clients_.size()) >= MaxClients) {
            limiter_.log(QStringLiteral("clients"),
                         QStringLiteral("TCP-порт трансиверов: больше %1 соединений, соединение с %2 закрыто")
                             .arg(MaxClients)
                             .arg(addressText(socket->peerAddress())));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // One answer byte per record: sent at once, not held back to be joined with later ones.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        client->peer =
            QStringLiteral("%1:%2").arg(addressText(socket->peerAddress())).arg(socket->peerPort());
        // Entered in clients_ before the signals are connected and the event is stored, because
        // the handlers find their client by its socket and ignore an unknown one.
        clients_[socket] = std::move(client);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { TCP_SrvClientRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { TCP_SrvClientDisconnect(socket); });
        connect(socket, &QTcpSocket::errorOccurred, this,
                [this, socket](QAbstractSocket::SocketError e) { TCP_SrvClientError(socket, e); });
        if (CurrentIntakeSettings().diagnostics)
            WriteReceiveRow(net_, addressText(socket->peerAddress()));
        // The registration may process messages, and the peer may disconnect during it. That is
        // why clients_ is searched again below before the socket is used.
        connectionEvent(QStringLiteral("84"));
        // Data that came with the connection.
        if (clients_.count(socket) && socket->bytesAvailable() > 0)
            TCP_SrvClientRead(socket);
    }
    // The connections still waiting have already had their signal, so the next turn is requested
    // here.
    if (TCP_Srv->hasPendingConnections())
        connectRecall_.request(this, [this] { TCP_SrvClientConnect(); });
}

void TPblNet::TCP_SrvClientRead(QTcpSocket *socket)
{
    // A call can come after the client was dropped, and then there is nothing to read.
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    // The reference stays valid through nested disconnections, because a busy client is only
    // marked gone and stays in clients_ until this method drops it.
    Client &client = *it->second;
    // A registration may process messages: a nested read leaves the bytes to the running one.
    if (client.busy)
        return;
    client.busy = true;
    // One turn: the records already split off come first, then more bytes are read; what the turn
    // leaves (records in the splitter, bytes in the socket) waits for the next call.
    InputTurn turn;
    bool overflow = false, left = false;
    while (!client.gone) {
        if (!turn.more()) {
            left = true;
            break;
        }
        // An item is either a complete record or a run of bytes that belongs to none. Such a run
        // is answered NAK, and at most 64 of its bytes are logged.
        if (const auto item = client.splitter.next()) {
            if (item->record) {
                handleRecord(client, item->bytes);
            } else {
                limiter_.log(QStringLiteral("tcp ") + client.peer,
                             QStringLiteral("Трансивер %1 (TCP): байты вне записи отброшены: %2")
                                 .arg(client.peer, PrintableBytes(item->bytes.left(64))));
                socket->write(QByteArray(1, station::NAK));
            }
            turn.took();
            continue;
        }
        // Appending nothing leaves the buffer as it is and is done only for the result: it tells
        // whether the incomplete rest is already too long, before more is read.
        if (!client.splitter.append(QByteArray())) {
            overflow = true;
            break;
        }
        if (socket->bytesAvailable() <= 0)
            break;
        if (!client.splitter.append(socket->read(lan::TcpBufferLimit))) {
            overflow = true;
            break;
        }
    }
    // Must be cleared before the abort below: TCP_SrvClientDisconnect does not drop a busy client,
    // and this one would then stay in clients_.
    client.busy = false;
    // The peer disconnected while a record was being registered. The nested handler has stored the
    // event and left the removal to this call.
    if (client.gone) {
        dropClient(socket);
        return;
    }
    // Records left in the splitter cause no readyRead, so without this request they would wait
    // until the peer sends more.
    if (left)
        client.recall.request(socket, [this, socket] { TCP_SrvClientRead(socket); });
    if (overflow) {
        LogError(QStringLiteral("Трансивер %1 (TCP): %2 байт без записи, соединение закрыто")
                     .arg(client.peer)
                     .arg(client.splitter.buffered()));
        socket->abort(); // the disconnection drops the client
        // abort emits no signal for a socket that is already unconnected, so the client is dropped
        // by hand in that case.
        if (clients_.count(socket) != 0 && socket->state() == QAbstractSocket::UnconnectedState)
            TCP_SrvClientDisconnect(socket);
    }
}

void TPblNet::handleRecord(Client &client, const QByteArray &record)
{
    if (CurrentIntakeSettings().diagnostics)
        WriteReceiveRow(net_, PrintableBytes(record));
    bool ok = false;
    // A record with a fault in its form is never decoded. It is logged with the reason, and ok
    // stays false for the NAK.
    if (const QString fault = ReceiverLineFault(QByteArrayView(record)); !fault.isEmpty()) {
        limiter_.log(QStringLiteral("tcp ") + client.peer,
                     QStringLiteral("Трансивер %1 (TCP): строка приёмника отброшена (%2): %3")
                         .arg(client.peer, fault, PrintableBytes(record)));
    } else {
        ok = decodeLine(QString::fromLatin1(record), QStringLiteral("Трансивер %1 (TCP)").arg(client.peer));
    }
    // The client may have left while the event was being registered, and then no answer is
    // written.
    if (!client.gone && client.socket->state() == QAbstractSocket::ConnectedState)
        client.socket->write(QByteArray(1, ok ? station::ACK : station::NAK));
}

void TPblNet::TCP_SrvClientDisconnect(QTcpSocket *socket)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end() || it->second->gone)
        return;
    // Set before the event is stored, so a second disconnection or an error reported meanwhile
    // returns at the test above and "74" is registered once.
    it->second->gone = true;
    if (CurrentIntakeSettings().diagnostics)
        WriteReceiveRow(net_, addressText(socket->peerAddress()));
    connectionEvent(QStringLiteral("74"));
    // A busy client is still in use by a TCP_SrvClientRead further up the call stack, which drops
    // it when its loop ends.
    if (!it->second->busy)
        dropClient(socket);
}

void TPblNet::TCP_SrvClientError(QTcpSocket *socket, QAbstractSocket::SocketError error)
{
    // The peer closing its side is an ordinary disconnection.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    const auto it = clients_.find(socket);
    if (it == clients_.end() || it->second->gone)
        return;
    const int kind = errorKind(error);
    connectionEvent(QStringLiteral("9") + QString::number(kind));
    LogError(QStringLiteral("Трансивер %1 (TCP): ошибка соединения %2 (%3), соединение закрыто")
                 .arg(it->second->peer)
                 .arg(kind)
                 .arg(socket->errorString()));
    // When this ends an open connection, disconnected follows, so the "9x" event is followed by
    // "74" and the client is dropped there.
    socket->abort();
}

// Erasing the entry destroys the Client, so no reference to it may be used afterwards. The socket
// is deleted later because this can run inside one of its own signals, and its signals are cut
// first so that none reaches this object in between.
void TPblNet::dropClient(QTcpSocket *socket)
{
    const auto it = clients_.find(socket);
    if (it == clients_.end())
        return;
    socket->disconnect(this);
    socket->deleteLater();
    clients_.erase(it);
}

} // namespace halvorne
