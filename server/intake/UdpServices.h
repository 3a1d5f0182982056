#pragma once
// The transport module's two UDP services: GPRS receiving equipment on port 7770 (each datagram's
// header echoed to port 7771) and the workstation service on port 7773.
//
// The workstation service's socket lives in a thread of its own: a discovery is answered there at
// once from the server's name and database root held in memory, so a workstation finds the server
// also while the main thread waits for a database that another program holds. The copy in memory is
// refreshed by the main thread (at start and every second, that is whenever the main thread is not
// waiting). Keep-alives go to the main thread, which answers them and stamps the workstation's row.
#include "server/data/EventIntake.h"
#include "server/intake/InputTurn.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>
#include <deque>
#include <memory>
#include <optional>

namespace halvorne
{

// The messages of a GPRS datagram's rest (after the 8-byte header): (account, event) pairs, each as
// upper-case hex digits; messages with a non-hex account or event, or too short to hold both, are
// skipped.
struct GprsMessage {
    QString account;
    QString event;
};
QList<GprsMessage> SplitGprsMessages(const QByteArray &rest);

struct UdpPorts {
    quint16 gprs = 7770;
    quint16 gprsEcho = 7771;
    quint16 service = 7773;
};

// The ports from the registry store ("\SOFTWARE\KESTA\HALVORNE\UdpPorts": GPRS, GPRSEcho, Service),
// each defaulting to the station's usual port. Service replies go to the port each request came from.
UdpPorts ReadUdpPorts();

class ServiceResponder;
class TVeskDataModule;
struct ServiceIdentity;

class TUdpServices : public QObject
{
    Q_OBJECT
public:
    // The GPRS receiver's events go to the ReceiverEvent entry of `intake`; the GPRS silence and the
    // workstations' keep-alives read and stamp the tables of `events` (none: nothing is read).
    explicit TUdpServices(EventIntake &intake, TVeskDataModule *events = nullptr, QObject *parent = nullptr);
    ~TUdpServices() override;

    // Binds both sockets; a port that cannot be bound is logged and reported on the status bar.
    void Start(const UdpPorts &ports);
    void Stop();
    // The shut-down has begun: GPRS datagrams are no longer taken (nor echoed), so the equipment
    // keeps them for the next server.
    void StopGprs();

    // The socket handlers: one turn each (InputTurn); what the turn leaves waits for the next call.
    // A GPRS datagram whose messages outlast a turn is taken up again where it stopped.
    void JQ_GPRSDataReceived();
    void Timer_GPRSTimer();

    // JQ_Net belongs to the service thread once Start bound it (its local port may be read).
    QUdpSocket *JQ_GPRS, *JQ_Net;
    QTimer *Timer_GPRS;
    UdpPorts Ports;

    // One GPRS datagram as received (tests call it directly).
    void HandleGprsDatagram(const QByteArray &datagram, const QHostAddress &sender);
    // One service datagram; the reply goes to the sender's address and port.
    void HandleServiceDatagram(const QByteArray &datagram, const QHostAddress &sender, quint16 senderPort);
    // Copies the server's name and database root for the discovery answers of the service thread.
    void RefreshServiceIdentity();

    // The keep-alives heard, by the name they carry (the first four characters of the computer
    // name): the monotonic reading (sys::Clock::monotonicMs) of the last one. Recorded before the
    // row is stamped, so a keep-alive counts also when the database refuses the stamp.
    const QHash<QString, qint64> &KeepAlives() const { return keepAlives_; }
    void NoteKeepAlive(const QString &name);

private:
    // A GPRS datagram being registered: its header is echoed once the last message is done and
    // every message was stored.
    struct GprsWork {
        QByteArray header;
        QHostAddress sender;
        QList<GprsMessage> messages;
        qsizetype next = 0;
        bool stored = true;
    };
    // The work of a datagram (Timer_GPRS stopped), none for a datagram too short to be read.
    std::optional<GprsWork> beginGprs(const QByteArray &datagram, const QHostAddress &sender);
    // Registers the datagram's messages while `turn` (none: all) allows; when the last is done,
    // echoes the header (all stored) and starts Timer_GPRS anew. False when the turn ended first.
    bool workGprs(GprsWork &work, InputTurn *turn);
    void stampWorkstation(const QString &name);
    void sendServiceReply(const QByteArray &reply, const QHostAddress &to, quint16 port);
    void stopServiceThread();

    std::shared_ptr<ServiceIdentity> identity_;
    QThread *serviceThread_ = nullptr;
    ServiceResponder *responder_ = nullptr;
    QTimer *identityTimer_;

    std::optional<GprsWork> gprsWork_;
    bool gprsBusy_ = false;
    InputRecall gprsRecall_;
    // Datagrams read when they came (the socket tells of new ones only once those are read), for
    // the next intake group.
    std::deque<QNetworkDatagram> gprsWaiting_;
    EventIntake &intake_;
    QPointer<TVeskDataModule> events_;
    QHash<QString, qint64> keepAlives_;
};

} // namespace halvorne
