#include "server/intake/UdpServices.h"

#include "common/ServiceDatagrams.h"
#include "platform/db/Table.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/StatusView.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"

#include <QMutex>
#include <QNetworkDatagram>
#include <QScopedValueRollback>
#include <cctype>

namespace halvorne
{

namespace
{

constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr int kGprsHeader = 8;
constexpr int kGprsMaxRead = 1000;
const QByteArray kKeepAliveHeader("KESTAINF");

bool hexNumber(const QByteArray &text, int digits, QString *out)
{
    if (text.size() != digits)
        return false;
    bool ok = false;
    const uint v = text.toUInt(&ok, 16);
    // toUInt accepts blanks and a "0x" prefix: only plain hex digits count.
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    if (!ok)
        return false;
    *out = QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')).toUpper();
    return true;
}

const QString kPortKey = QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts");

// A failure of the services: a row of the error log, and the status bar while the window shows.
void logError(const QString &text)
{
    LogError(text);
    Status().showMessage(text);
}

} // namespace

UdpPorts ReadUdpPorts()
{
    sys::Registry reg;
    UdpPorts p;
    p.gprs = sys::readPort(reg, kPortKey, QStringLiteral("GPRS"), p.gprs);
    p.gprsEcho = sys::readPort(reg, kPortKey, QStringLiteral("GPRSEcho"), p.gprsEcho);
    p.service = sys::readPort(reg, kPortKey, QStringLiteral("Service"), p.service);
    return p;
}

QList<GprsMessage> SplitGprsMessages(const QByteArray &rest)
{
    QList<GprsMessage> out;
    int from = 0;
    for (;;) {
        const int stx = rest.indexOf(STX, from);
        if (stx < 0)
            break;
        const int etx = rest.indexOf(ETX, stx + 1);
        if (etx < 0)
            break;
        const QByteArray body = rest.mid(stx + 1, etx - stx - 1);
        GprsMessage m;
        // The account is the four characters after STX, the event the two before ETX; a message too
        // short to hold both is not read at all.
        if (body.size() >= 6 && hexNumber(body.left(4), 4, &m.account) &&
            hexNumber(body.right(2), 2, &m.event))
            out << m;
        from = etx + 1;
    }
    return out;
}

// What a discovery answer needs, shared between the main thread (the writer) and the service thread.
struct ServiceIdentity {
    QMutex mutex;
    QString name, root;
};

// The workstation service's socket in its own thread: answers discoveries from the identity in
// memory and hands every other request to the main thread.
class ServiceResponder : public QObject
{
public:
    ServiceResponder(QUdpSocket *socket, std::shared_ptr<ServiceIdentity> identity, TUdpServices *owner)
        : socket_(socket), identity_(std::move(identity)), owner_(owner)
    {
        connect(socket_, &QUdpSocket::readyRead, this, &ServiceResponder::readPending);
    }

    void send(const QByteArray &reply, const QHostAddress &to, quint16 port)
    {
        if (socket_ && socket_->state() == QAbstractSocket::BoundState)
            socket_->writeDatagram(reply, to, port);
    }

    // In the service thread, before it ends.
    void closeSocket()
    {
        delete socket_;
        socket_ = nullptr;
    }

private:
    void readPending()
    {
        while (socket_ && socket_->hasPendingDatagrams()) {
            const QNetworkDatagram d = socket_->receiveDatagram(service::DiscoveryReplySize + 1);
            const QByteArray data = d.data();
            const auto request = service::parseRequest(data);
            if (!request)
                continue;
            if (request->command == service::Discovery) {
                QString name, root;
                {
                    QMutexLocker lock(&identity_->mutex);
                    name = identity_->name;
                    root = identity_->root;
                }
                send(service::buildDiscoveryReply(data, name, root), d.senderAddress(),
                     quint16(d.senderPort()));
                continue;
            }
            const QHostAddress sender = d.senderAddress();
            const quint16 port = quint16(d.senderPort());
            TUdpServices *owner = owner_;
            QMetaObject::invokeMethod(
                owner_, [owner, data, sender, port] { owner->HandleServiceDatagram(data, sender, port); },
                Qt::QueuedConnection);
        }
    }

    QUdpSocket *socket_;
    std::shared_ptr<ServiceIdentity> identity_;
    TUdpServices *owner_;
};

TUdpServices::TUdpServices(EventIntake &intake, TVeskDataModule *events, QObject *parent)
    : QObject(parent), JQ_GPRS(new QUdpSocket(this)), JQ_Net(new QUdpSocket), Timer_GPRS(new QTimer(this)),
      identity_(std::make_shared<ServiceIdentity>()), identityTimer_(new QTimer(this)), intake_(intake),
      events_(events)
{
    Timer_GPRS->setInterval(15000);
    connect(JQ_GPRS, &QUdpSocket::readyRead, this, &TUdpServices::JQ_GPRSDataReceived);
    connect(Timer_GPRS, &QTimer::timeout, this, &TUdpServices::Timer_GPRSTimer);
    identityTimer_->setInterval(1000);
    connect(identityTimer_, &QTimer::timeout, this, &TUdpServices::RefreshServiceIdentity);
}

TUdpServices::~TUdpServices()
{
    stopServiceThread();
    // A socket that never went to the service thread is still ours.
    if (!responder_)
        delete JQ_Net;
}

void TUdpServices::Start(const UdpPorts &ports)
{
    Ports = ports;
    if (!JQ_GPRS->bind(QHostAddress::AnyIPv4, ports.gprs))
        logError(
            QStringLiteral("UDP-порт %1 (GPRS) не открыт: %2").arg(ports.gprs).arg(JQ_GPRS->errorString()));
    RefreshServiceIdentity();
    if (responder_)
        return;
    if (!JQ_Net->bind(QHostAddress::AnyIPv4, ports.service)) {
        logError(
            QStringLiteral("UDP-порт %1 (АРМ) не открыт: %2").arg(ports.service).arg(JQ_Net->errorString()));
        return;
    }
    serviceThread_ = new QThread(this);
    serviceThread_->setObjectName(QStringLiteral("JQ_Net"));
    responder_ = new ServiceResponder(JQ_Net, identity_, this);
    JQ_Net->moveToThread(serviceThread_);
    responder_->moveToThread(serviceThread_);
    serviceThread_->start();
    identityTimer_->start();
}

void TUdpServices::RefreshServiceIdentity()
{
    QMutexLocker lock(&identity_->mutex);
    identity_->name = ComputerName;
    identity_->root = ServerPath;
}

void TUdpServices::stopServiceThread()
{
    identityTimer_->stop();
    if (!responder_)
        return;
    ServiceResponder *responder = responder_;
    // The socket is closed in its own thread; the thread then ends (a bounded wait: it runs no work
    // of its own besides answering datagrams).
    QMetaObject::invokeMethod(
        responder, [responder] { responder->closeSocket(); }, Qt::BlockingQueuedConnection);
    serviceThread_->quit();
    serviceThread_->wait(5000);
    delete responder_;
    responder_ = nullptr;
    JQ_Net = nullptr;
}

void TUdpServices::StopGprs()
{
    Timer_GPRS->stop();
    JQ_GPRS->close();
    // A datagram begun is not echoed: the equipment sends it again.
    gprsWork_.reset();
}

void TUdpServices::Stop()
{
    StopGprs();
    if (responder_)
        stopServiceThread();
    else if (JQ_Net)
        JQ_Net->close();
}

void TUdpServices::sendServiceReply(const QByteArray &reply, const QHostAddress &to, quint16 port)
{
    ServiceResponder *responder = responder_;
    if (!responder)
        return;
    QMetaObject::invokeMethod(
        responder, [responder, reply, to, port] { responder->send(reply, to, port); }, Qt::QueuedConnection);
}

void TUdpServices::JQ_GPRSDataReceived()
{
    // A registration may process messages: a nested call leaves the socket to the running one.
    if (gprsBusy_)
        return;
    const QScopedValueRollback<bool> busy(gprsBusy_, true);
    InputTurn turn;
    for (;;) {
        if (gprsWork_) {
            // Worked on outside its place, so a shut-down meanwhile (StopGprs) drops only what is left.
            GprsWork work = std::move(*gprsWork_);
            gprsWork_.reset();
            if (!workGprs(work, &turn)) {
                if (JQ_GPRS->state() == QAbstractSocket::BoundState)
                    gprsWork_ = std::move(work);
                break;
            }
        }
        if (!turn.more() || JQ_GPRS->state() != QAbstractSocket::BoundState ||
            !JQ_GPRS->hasPendingDatagrams())
            break;
        const QNetworkDatagram d = JQ_GPRS->receiveDatagram(kGprsMaxRead);
        gprsWork_ = beginGprs(d.data(), d.senderAddress());
        if (!gprsWork_)
            turn.took();
    }
    // What is left (the rest of a datagram, datagrams still waiting) gets the next turn; a datagram
    // the kernel drops meanwhile was never echoed, so the equipment sends it again.
    if (gprsWork_ || (JQ_GPRS->state() == QAbstractSocket::BoundState && JQ_GPRS->hasPendingDatagrams()))
        gprsRecall_.request(this, [this] { JQ_GPRSDataReceived(); });
}

void TUdpServices::HandleGprsDatagram(const QByteArray &datagram, const QHostAddress &sender)
{
    if (std::optional<GprsWork> work = beginGprs(datagram, sender))
        workGprs(*work, nullptr);
}

std::optional<TUdpServices::GprsWork> TUdpServices::beginGprs(const QByteArray &datagram,
                                                              const QHostAddress &sender)
{
    if (datagram.size() < kGprsHeader)
        return std::nullopt;
    Timer_GPRS->stop();
    const QByteArray data = datagram.left(kGprsMaxRead);
    GprsWork work;
    work.header = data.left(kGprsHeader);
    work.sender = sender;
    if (work.header != kKeepAliveHeader)
        work.messages = SplitGprsMessages(data.mid(kGprsHeader));
    return work;
}

bool TUdpServices::workGprs(GprsWork &work, InputTurn *turn)
{
    // The echo confirms the whole datagram: it goes out only when every message in it is stored.
    // Otherwise the equipment keeps the datagram and sends it again.
    while (work.next < work.messages.size()) {
        if (turn && !turn->more())
            return false;
        const GprsMessage &m = work.messages.at(work.next++);
        try {
            if (!intake_.ReceiverEvent({QStringLiteral("G1"), QStringLiteral("1"), m.account, m.event,
                                        QStringLiteral("E"), QStringLiteral("---"), QStringLiteral("0"), 5}))
                work.stored = false;
        } catch (...) {
            work.stored = false;
            LogCurrentError();
        }
        if (turn)
            turn->took();
    }
    if (work.messages.isEmpty() && turn)
        turn->took();
    // A shut-down that began meanwhile closed the socket: no echo, and no silence watch either.
    if (JQ_GPRS->state() != QAbstractSocket::BoundState)
        return true;
    if (work.stored)
        JQ_GPRS->writeDatagram(work.header, work.sender, Ports.gprsEcho);
    Timer_GPRS->start();
    return true;
}

void TUdpServices::Timer_GPRSTimer()
{
    if (!events_)
        return;
    db::Table cl(events_->TraficDB, QStringLiteral("CentralList"));
    cl.open();
    cl.setFilter(QStringLiteral("\"Account\" = :PA and \"Enabled\" = 1"),
                 {{QStringLiteral("PA"), QStringLiteral("GPRS")}});
    if (cl.isEmpty())
        return;
    intake_.ReceiverEvent({QStringLiteral("G1"), QStringLiteral("1"), QStringLiteral("GPRS"),
                           QStringLiteral("11"), QStringLiteral("E"), QStringLiteral("---"),
                           QStringLiteral("0"), 5});
}

void TUdpServices::HandleServiceDatagram(const QByteArray &datagram, const QHostAddress &sender,
                                         quint16 senderPort)
{
    const auto request = service::parseRequest(datagram);
    if (!request)
        return;
    // Replies go back to the address and port the request came from.
    if (request->command == service::Discovery) {
        sendServiceReply(service::buildDiscoveryReply(datagram, ComputerName, ServerPath), sender,
                         senderPort);
    } else if (request->command == service::KeepAlive) {
        sendServiceReply(service::buildKeepAliveReply(datagram, ComputerName), sender, senderPort);
        NoteKeepAlive(request->workstation);
        stampWorkstation(request->workstation);
    }
}

void TUdpServices::NoteKeepAlive(const QString &name)
{
    if (!name.isEmpty())
        keepAlives_.insert(name, sys::Clock::monotonicMs());
}

void TUdpServices::stampWorkstation(const QString &name)
{
    if (!events_ || name.isEmpty())
        return;
    // The request carries only the first four characters of the computer name: a row whose name is
    // exactly that wins; otherwise the one row whose name begins with it. An ambiguous prefix stamps
    // nothing, so one live workstation never keeps a silent one alive.
    db::Table hl(events_->TraficDB, QStringLiteral("HandlerList"));
    hl.open();
    qint64 exact = 0, prefixed = 0;
    int prefixCount = 0;
    for (hl.first(); !hl.eof(); hl.next()) {
        if (!hl.boolean(QStringLiteral("Handler")))
            continue;
        const QString ws = hl.text(QStringLiteral("WorkStation"));
        if (ws == name)
            exact = hl.rowId();
        else if (ws.startsWith(name)) {
            prefixed = hl.rowId();
            ++prefixCount;
        }
    }
    const qint64 row = exact ? exact : (prefixCount == 1 ? prefixed : 0);
    if (!row || !hl.gotoRowId(row))
        return;
    try {
        hl.edit();
        hl.setValue(QStringLiteral("ALive"), sys::Clock::now());
        hl.post();
    } catch (const db::DbError &e) {
        // The workstation is writing its own row: the next keep-alive stamps it.
        if (e.category() != db::ErrorCategory::RecordLocked)
            throw;
    }
}

} // namespace halvorne
