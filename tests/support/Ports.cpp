/*
 * Picks random ports and tests them by binding and closing at once, so a port is free when chosen
 * but not reserved. The set of ports already given is shared by UDP and TCP callers.
 */
#include "Ports.h"

#include <QRandomGenerator>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <set>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport
{
namespace
{

constexpr int kFirst = 20000; // below the usual ephemeral range (32768–60999)
constexpr int kLast = 32000;

bool bindable(int type, quint16 port)
{
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Binding to the wildcard address also rejects a port in use on one interface only.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(port);
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

quint16 freePort(int type)
{
    static std::mutex mutex;
    static std::set<quint16> given;
    std::lock_guard lock(mutex);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The upper bound is exclusive: 20000 to 31999.
        const auto port = quint16(QRandomGenerator::global()->bounded(kFirst, kLast));
        // A port has to be free for both protocols. One that is not costs an attempt, and after
        // 1000 attempts the caller gets an exception.
        if (given.count(port) || !bindable(SOCK_DGRAM, port) || !bindable(SOCK_STREAM, port))
            continue;
        given.insert(port);
        return port;
    }
    throw std::runtime_error("no free port for the test");
}

} // namespace

quint16 freeUdpPort()
{
    return freePort(SOCK_DGRAM);
}

quint16 freeTcpPort()
{
    return freePort(SOCK_STREAM);
}

} // namespace testsupport
