/*
 * Holds both ends of a one-line quit exchange over local sockets in the runtime folder. A
 * QuitListener creates its socket there, checks the user behind each connection, reads one line,
 * answers it and queues its signal. postQuitToAll() scans the folder for sockets of a window class
 * and asks each through askToQuit(), then keeps scanning until they are gone or time is up. The
 * socket file is the state both ends share: a listener counts as present for as long as its file
 * is there.
 */
#include "platform/sys/QuitChannel.h"

#include "platform/sys/Paths.h"
#include "platform/sys/Wait.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sys
{

namespace
{

// Plain arrays: no dynamic initialisation at namespace scope.
constexpr char quitRequest[] = "QUIT";
constexpr char okAnswer[] = "OK";
constexpr qsizetype maxRequestSize = 64;
constexpr int attemptLimitMs = 1000; // one unanswered peer does not hold up the others for long

// lstat() keeps a link to a socket from counting as one. The removals of dead sockets depend on
// this test, so an ordinary file of a matching name is not deleted.
bool isSocketFile(const QString &path)
{
    struct stat st {
    };
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The user id comes from the kernel, not from anything the peer sends. A socket that is already
// closed has descriptor -1 and is refused.
bool peerIsThisUser(QLocalSocket *socket)
{
    struct ucred cred {
    };
    socklen_t len = sizeof cred;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    return fd >= 0 && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

// Waits for `done` through the wait helper; inside another wait, blocks on `block` instead.
template <typename Done, typename Block> bool waitFor(Done done, int ms, Block block)
{
    if (waitUntil(done, ms, 5))
        return true;
    // Outside any wait, the false result above is a plain timeout; only a nested call goes on to
    // the blocking loop.
    if (!isWaiting())
        return false;
    QDeadlineTimer deadline(ms);
    // Each block gets the time still left, at least 1 ms, and `done` is tested again after it
    // because a block may end early.
    while (!done() && !deadline.hasExpired())
        block(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
    return done();
}

// Falls back to sleeping when events cannot be processed, so the polling loop in postQuitToAll()
// does not spin.
void pause(int ms)
{
    if (!processEventsFor(ms))
        QThread::msleep(static_cast<unsigned long>(ms));
}

// Stale lets the caller remove the socket file; NoAnswer leaves the file alone and the peer is
// tried again.
enum class Outcome { Answered, Stale, NoAnswer };

Outcome askToQuit(const QString &path, int limitMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    const bool connected = waitFor(
        [&] {
            // A failed attempt ends in UnconnectedState, so testing for it as well ends the wait
            // at once instead of using up the whole limit.
            return socket.state() == QLocalSocket::ConnectedState ||
                   socket.state() == QLocalSocket::UnconnectedState;
        },
        limitMs, [&](int ms) { socket.waitForConnected(ms); });
    if (!connected || socket.state() != QLocalSocket::ConnectedState) {
        const auto error = socket.error();
        // Refused means the file has no listener behind it, not found means the file has gone.
        // Other errors may come from a live but busy peer, whose socket must stay.
        return (error == QLocalSocket::ConnectionRefusedError || error == QLocalSocket::ServerNotFoundError)
                   ? Outcome::Stale
                   : Outcome::NoAnswer;
    }
    socket.write(QByteArray(quitRequest) + '\n');
    socket.flush();
    QByteArray reply;
    const auto gotLine = [&] {
        // The answer may arrive in pieces, so they are joined until a newline appears or the peer
        // closes.
        reply += socket.readAll();
        return reply.contains('\n') || socket.state() == QLocalSocket::UnconnectedState;
    };
    waitFor(gotLine, limitMs, [&](int ms) { socket.waitForReadyRead(ms); });
    socket.abort();
    const qsizetype end = reply.indexOf('\n');
    // Only a complete line counts: "OK\n" is Answered, "OK" cut off before its newline is
    // NoAnswer.
    return (end >= 0 && reply.left(end).trimmed() == okAnswer) ? Outcome::Answered : Outcome::NoAnswer;
}

QStringList listenerSockets(const QString &dir, const QString &windowClass)
{
    const QString prefix = safeFileComponent(windowClass) + QLatin1Char('.');
    const QString own = prefix + QString::number(::getpid());
    QStringList result;
    // On Unix, Qt lists sockets only with QDir::System. The prefix has been through
    // safeFileComponent(), so it holds no wildcard characters.
    const QStringList names = QDir(dir).entryList({prefix + QLatin1Char('*')},
                                                  QDir::System | QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &name : names) {
        if (name != own && isSocketFile(dir + QLatin1Char('/') + name))
            result << name;
    }
    return result;
}

} // namespace

QuitListener::QuitListener(const QString &windowClass, QObject *parent) : QObject(parent)
{
    listen(windowClass, QString::number(::getpid()));
}

QuitListener::QuitListener(const QString &windowClass, const QString &instanceId, QObject *parent)
    : QObject(parent)
{
    listen(windowClass, instanceId);
}

QuitListener::~QuitListener()
{
    if (m_server)
        m_server->close(); // removes the socket file
}

bool QuitListener::isListening() const
{
    return m_server && m_server->isListening();
}

void QuitListener::listen(const QString &windowClass, const QString &instanceId)
{
    const QString dir = runtimeDir();
    if (dir.isEmpty()) {
        m_error = QStringLiteral("no usable runtime folder for the quit channel");
        return;
    }
    m_path = dir + QLatin1Char('/') + safeFileComponent(windowClass) + QLatin1Char('.') +
             safeFileComponent(instanceId);
    if (isSocketFile(m_path)) {
        // A live listener of that name answers a connection; only a dead one's file is removed.
        QLocalSocket probe;
        probe.connectToServer(m_path);
        // Blocks for up to 200 ms. A live listener sees a connection that closes without a
        // request, and emits nothing.
        if (probe.waitForConnected(200)) {
            probe.abort();
            m_error = QStringLiteral("%1 is already listened on").arg(m_path);
            return;
        }
        QLocalServer::removeServer(m_path);
    }
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &QuitListener::acceptConnections);
    if (!m_server->listen(m_path)) {
        m_error = m_server->errorString();
        // A null m_server is how isListening() and the destructor know that there is no socket.
        delete m_server;
        m_server = nullptr;
    }
}

void QuitListener::acceptConnections()
{
    // One newConnection signal may stand for several waiting connections, so the queue is emptied
    // each time.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        // The request may have arrived before readyRead was connected, and no further signal would
        // announce it.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void QuitListener::readRequest(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        // An unfinished line waits for the next readyRead, but more than 64 bytes without a
        // newline ends the connection, so a peer cannot make the buffer grow on.
        if (socket->bytesAvailable() > maxRequestSize)
            socket->abort();
        return;
    }
    // Trimming removes the line ending, so "QUIT\r\n" is accepted as well.
    const QByteArray line = socket->readLine(maxRequestSize + 1).trimmed();
    if (line != quitRequest) {
        socket->write("ERR\n");
        socket->disconnectFromServer();
        return;
    }
    socket->write(QByteArray(okAnswer) + '\n');
    socket->flush();
    // Closes only after pending data is written, so the answer is not cut off.
    socket->disconnectFromServer();
    // Delivered from the event loop: a receiver that closes the window and destroys this listener
    // must not do so under the socket's own notification.
    QMetaObject::invokeMethod(this, &QuitListener::quitRequested, Qt::QueuedConnection);
}

int postQuitToAll(const QString &windowClass, int timeoutMs, int *left)
{
    const QString dir = runtimeDir();
    QSet<QString> answered;
    QStringList remaining;
    if (!dir.isEmpty()) {
        // A negative time counts as 0. The folder is then still listed once, so `left` is filled
        // in, but no one is asked.
        QDeadlineTimer deadline(std::max(timeoutMs, 0));
        for (;;) {
            // Listed afresh each round, to notice both files that have gone and listeners that are
            // new. The loop ends only right after a listing, so `remaining` is current when it is
            // counted.
            remaining = listenerSockets(dir, windowClass);
            if (remaining.isEmpty() || deadline.hasExpired())
                break;
            for (const QString &name : std::as_const(remaining)) {
                if (answered.contains(name))
                    continue; // asked already; waiting for it to go
                // With 5000 ms left the limit is 1000, with 300 left it is 300, and at the very
                // end it is 1.
                const int limit = static_cast<int>(
                    std::clamp<qint64>(deadline.remainingTime(), 1, static_cast<qint64>(attemptLimitMs)));
                const QString path = dir + QLatin1Char('/') + name;
                switch (askToQuit(path, limit)) {
                case Outcome::Answered:
                    answered.insert(name);
                    break;
                case Outcome::Stale:
                    if (isSocketFile(path))
                        QFile::remove(path);
                    break;
                // Not entered in `answered`, so this peer is asked again in the next round.
                case Outcome::NoAnswer:
                    break;
                }
                if (deadline.hasExpired())
                    break;
            }
            // Gives listeners up to 50 ms to close before the next listing, less when the deadline
            // is nearer.
            pause(static_cast<int>(std::clamp<qint64>(deadline.remainingTime(), 0, 50)));
        }
    }
    if (left)
        *left = static_cast<int>(remaining.size());
    return static_cast<int>(answered.size());
}

} // namespace sys
