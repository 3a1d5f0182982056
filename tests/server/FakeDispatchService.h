#pragma once
// A stand-in for the 112 dispatch service on 127.0.0.1: it records every connection's bytes and the
// chunks it read, and answers each connection by script once a whole message has arrived.
#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <memory>

class QTcpSocket;

namespace testsupport
{

// What the service does with one connection once the message is complete.
struct DispatchReply {
    QList<QByteArray> chunks; // written one by one, `gapMs` apart
    int delayMs = 0;          // before the first chunk
    int gapMs = 30;
    bool closeAfter = false; // close the connection after the chunks (or at once when there are none)

    static DispatchReply silence() { return {}; }
    static DispatchReply close()
    {
        DispatchReply r;
        r.closeAfter = true;
        return r;
    }
    // An SOS Access text answer with the status character `status` (tags in mixed case).
    static DispatchReply status(char status, int delayMs = 0);
    // The same answer in two chunks, split inside the response tag.
    static DispatchReply splitStatus(char status);
    // A binary SOS Access answer with status byte `status` (17 bytes: the header, then the status).
    static DispatchReply binary(quint8 status);
    static QByteArray binaryBytes(quint8 status);
    // `bytes` one at a time, `gapMs` apart (a service that trickles).
    static DispatchReply trickle(const QByteArray &bytes, int gapMs = 1000);
    // The maker's answer carrying field `field`, in two chunks, the second ending with ESC.
    static DispatchReply maker(const QByteArray &field);
};

class FakeDispatchService : public QObject
{
    Q_OBJECT
public:
    struct Connection {
        QByteArray bytes;
        QList<QByteArray> reads;
        bool answered = false;
        qint64 connectedAtMs = 0;
        qint64 completeAtMs = -1;
    };

    // Listens on 127.0.0.1, on `port` or a free one.
    explicit FakeDispatchService(quint16 port = 0);
    ~FakeDispatchService() override;

    quint16 port() const { return server_.serverPort(); }
    QString portText() const { return QString::number(port()); }
    // A message is complete when the bytes received end with this (default the end of AlarmRequest).
    QByteArray terminator = QByteArray("</AlarmRequest>\r\n");
    // Answers by connection: the n-th connection that completes a message gets replies[n] (the last
    // one repeats); silence when empty.
    QList<DispatchReply> replies;

    const QList<std::shared_ptr<Connection>> &connections() const { return connections_; }
    // Connections that brought a complete message.
    int messages() const;
    // The <Ref> of every complete message, in order of arrival.
    QList<int> refs() const;
    QElapsedTimer clock;

private:
    void accept();
    void answer(QTcpSocket *socket, const DispatchReply &reply);

    QTcpServer server_;
    QList<std::shared_ptr<Connection>> connections_;
    int completed_ = 0;
};

// Processes events until `condition` holds or `timeoutMs` has passed.
bool spinUntil(const std::function<bool()> &condition, int timeoutMs = 10000);
// Processes events for `ms`.
void spinFor(int ms);

} // namespace testsupport
