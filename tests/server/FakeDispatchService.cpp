/*
 * Plays a scripted dispatch service inside the test's own thread. Each accepted connection gets a
 * record that collects its bytes until they end with the terminator; the message then takes the
 * next number, which picks its reply, and the reply's chunks go out on timers. Sockets and timers
 * move only while the event loop runs, so a test has to wait with spinUntil or spinFor rather than
 * with a plain sleep. The records outlive their sockets and can be inspected after a disconnect.
 */
#include "FakeDispatchService.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

namespace testsupport
{

DispatchReply DispatchReply::status(char status, int delayMs)
{
    DispatchReply r;
    r.chunks = {QByteArray("<AlarmResponse><Ref>1</Ref><sTaTuS>") + status + "</sTaTuS></alarmresponse>\r\n"};
    r.delayMs = delayMs;
    return r;
}

// The cut falls inside the tag name and the chunks are 80 ms apart, so a reader that parses its
// first read alone finds no complete tag.
DispatchReply DispatchReply::splitStatus(char status)
{
    DispatchReply r;
    r.chunks = {QByteArray("<AlarmResp"), QByteArray("onse><Status>") + status + "</Status></AlarmResponse>"};
    r.gapMs = 80;
    return r;
}

// The length 16 is passed explicitly because the header starts with a zero byte, at which a plain
// C string would end.
QByteArray DispatchReply::binaryBytes(quint8 status)
{
    // The 16-byte header, big-endian, offsets from 0: 0..1 = 0, 2..3 = 1, 4..7 the length (the one
    // status byte + 8), 8 = 3, 9..10 = 2, 11..12 = 1, 13 the type 4 (an answer), 14..15 the length
    // of what follows; then the status byte at offset 16.
    QByteArray b("\x00\x00\x00\x01\x00\x00\x00\x09\x03\x00\x02\x00\x01\x04\x00\x01", 16);
    b.append(char(status));
    return b;
}

DispatchReply DispatchReply::binary(quint8 status)
{
    DispatchReply r;
    r.chunks = {binaryBytes(status)};
    return r;
}

// The time adds up: 17 bytes at the default gap of 1000 ms put the last one 16 seconds after the
// first.
DispatchReply DispatchReply::trickle(const QByteArray &bytes, int gapMs)
{
    DispatchReply r;
    for (char c : bytes)
        r.chunks.append(QByteArray(1, c));
    r.gapMs = gapMs;
    return r;
}

DispatchReply DispatchReply::maker(const QByteArray &field)
{
    DispatchReply r;
    r.chunks = {QByteArray("\x02OK"), QByteArray("\x08") + field + "\x0E" + "\x1B"};
    r.gapMs = 80;
    return r;
}

FakeDispatchService::FakeDispatchService(quint16 port)
{
    // Started before any connection can be accepted, as the records take their times from it.
    clock.start();
    server_.listen(QHostAddress::LocalHost, port);
    connect(&server_, &QTcpServer::newConnection, this, &FakeDispatchService::accept);
}

FakeDispatchService::~FakeDispatchService() = default;

int FakeDispatchService::messages() const
{
    return completed_;
}

QList<int> FakeDispatchService::refs() const
{
    QList<std::pair<qint64, int>> found;
    static const QRegularExpression ref(QStringLiteral("<Ref>(\\d+)</Ref>"));
    for (const auto &c : connections_) {
        // completeAtMs stays -1 until the terminator has arrived.
        if (c->completeAtMs < 0)
            continue;
        // Latin-1 maps each byte to one character, so binary content cannot upset the search.
        // Messages without a Ref are left out, and the list can be shorter than messages().
        const auto m = ref.match(QString::fromLatin1(c->bytes));
        if (m.hasMatch())
            found.append({c->completeAtMs, m.captured(1).toInt()});
    }
    // Records are kept in the order of connecting, which may differ from the order of completion.
    // The stable sort leaves messages completed in the same millisecond in connection order.
    std::stable_sort(found.begin(), found.end(), [](auto &a, auto &b) { return a.first < b.first; });
    QList<int> out;
    for (auto &f : found)
        out.append(f.second);
    return out;
}

void FakeDispatchService::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied.
    while (QTcpSocket *s = server_.nextPendingConnection()) {
        auto c = std::make_shared<Connection>();
        c->connectedAtMs = clock.elapsed();
        connections_.append(c);
        connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QTcpSocket::readyRead, this, [this, s, c] {
            const QByteArray chunk = s->readAll();
            c->bytes.append(chunk);
            c->reads.append(chunk);
            // Tested on all bytes so far, so a terminator split over two reads is still found.
            // Bytes after the answer are recorded but start no second one.
            if (c->answered || !c->bytes.endsWith(terminator))
                return;
            c->answered = true;
            c->completeAtMs = clock.elapsed();
            // Numbered by completion, not by connection. With two replies the third message has n
            // = 2 and gets index min(2, 1) = 1, the last one.
            const int n = completed_++;
            if (!replies.isEmpty())
                answer(s, replies.at(std::min<qsizetype>(n, replies.size() - 1)));
        });
    }
}

void FakeDispatchService::answer(QTcpSocket *socket, const DispatchReply &reply)
{
    // The socket deletes itself on disconnect, possibly before a timer fires; the QPointer is then
    // null.
    QPointer<QTcpSocket> s(socket);
    int at = reply.delayMs;
    for (const QByteArray &chunk : reply.chunks) {
        // Precise: coarse timers of later chunks would bunch them and leave long gaps between.
        QTimer::singleShot(at, Qt::PreciseTimer, this, [s, chunk] {
            if (s && s->state() == QAbstractSocket::ConnectedState) {
                s->write(chunk);
                s->flush();
            }
        });
        // Offsets count from now: two chunks with a gap of 80 go out at 0 and 80 ms, and a close
        // would follow at 160.
        at += reply.gapMs;
    }
    if (reply.closeAfter) {
        QTimer::singleShot(at, Qt::PreciseTimer, this, [s] {
            if (s)
                s->disconnectFromHost();
        });
    }
}

bool spinUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    for (;;) {
        // A condition that throws counts as not yet met, so a query may fail for a while without
        // ending the wait.
        try {
            if (condition())
                return true;
        } catch (const std::exception &) {
        }
        // Checked after the condition, so even a timeout of 0 tests it once.
        if (t.elapsed() >= timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

} // namespace testsupport
