#include "platform/sys/TerminationSignals.h"

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sys
{

namespace
{

// Made once per process and kept open: a handler may run at any moment, also after the notifier is gone.
int signalPipe[2] = {-1, -1};
QPointer<QSocketNotifier> current;

void onSignalArrived(int)
{
    const int saved = errno;
    const char byte = 1;
    // Non-blocking: with the buffer full the byte is dropped, and one waiting byte is enough.
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void drain()
{
    char buf[64];
    while (::read(signalPipe[0], buf, sizeof buf) > 0) {
    }
}

bool makePipe(QString *error)
{
    if (signalPipe[0] >= 0)
        return true;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    signalPipe[0] = fds[0];
    signalPipe[1] = fds[1];
    struct sigaction sa {
    };
    sa.sa_handler = onSignalArrived;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    return true;
}

} // namespace

bool onTerminationSignal(QObject *context, std::function<void()> onSignal, QString *error)
{
    if (!makePipe(error))
        return false;
    delete current.data();
    // A signal that came before this call was meant for the callback it replaces.
    drain();
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    current = notifier;
    const auto arrived = [notifier, onSignal = std::move(onSignal)] {
        drain();
        // The stop under way is not started again: later signals wait unread in the socket (its
        // buffer bounds them; the handler drops what does not fit) until a new callback drains them.
        notifier->setEnabled(false);
        onSignal();
    };
    QObject::connect(notifier, &QSocketNotifier::activated, context, arrived);
    return true;
}

} // namespace sys
