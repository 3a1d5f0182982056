#pragma once
// Helpers of the serial-port tests: a recorder of trigger signals, waits that keep the event loop
// running, and a pseudo-terminal pair whose slave side a port opens while the test plays the device
// on the master side.
#include "platform/serial/Port.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace serialtest
{

struct TriggerEvent {
    int kind;
    int handle;
    int count;
    bool operator==(const TriggerEvent &o) const
    {
        return kind == o.kind && handle == o.handle && count == o.count;
    }
};

class TriggerLog
{
public:
    explicit TriggerLog(serial::Port &port)
    {
        QObject::connect(&port, &serial::Port::trigger, &port, [this](int kind, int handle, int count) {
            events.push_back({kind, handle, count});
        });
    }
    int countOf(int kind, int handle = -1) const
    {
        int n = 0;
        for (const TriggerEvent &e : events)
            n += (e.kind == kind && (handle < 0 || e.handle == handle)) ? 1 : 0;
        return n;
    }
    std::vector<TriggerEvent> events;
};

// Runs the event loop until `done` holds; false after `timeoutMs` (a guard, not a measurement).
inline bool waitFor(const std::function<bool()> &done, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

class PtyPair
{
public:
    PtyPair()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char *name = ::ptsname(m_master);
        if (name == nullptr)
            return;
        m_slave = QString::fromLocal8Bit(name);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() { closeMaster(); }
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    bool ok() const { return m_master >= 0 && !m_slave.isEmpty(); }
    // Puts the slave side into raw mode at once, so nothing written before the program under test
    // opens its side is echoed back (a device's line rather than a terminal).
    void makeSlaveRaw()
    {
        if (!ok())
            return;
        const int fd = ::open(qPrintable(m_slave), O_RDWR | O_NOCTTY);
        if (fd < 0)
            return;
        termios tio{};
        if (::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        ::close(fd);
    }
    QString slavePath() const { return m_slave; }
    int masterFd() const { return m_master; }
    void closeMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // The device sends: every byte is handed to the master (the event loop keeps running meanwhile).
    bool send(const QByteArray &bytes)
    {
        qsizetype done = 0;
        return waitFor([&] {
            const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            return done == bytes.size();
        });
    }

    // What the port wrote so far.
    QByteArray readAvailable()
    {
        QByteArray out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, n);
        }
        return out;
    }

    // Reads and drops what the port writes until it has been silent for `quietMs` (at most `boundMs`
    // in all): answers to probes sent while the other side was still starting arrive late on a busy
    // machine and must not be taken for the answer to the next request.
    void drainUntilQuiet(int quietMs = 1000, int boundMs = 20000)
    {
        QElapsedTimer all;
        all.start();
        QElapsedTimer quiet;
        quiet.start();
        while (quiet.elapsed() < quietMs && all.elapsed() < boundMs) {
            if (!readAvailable().isEmpty())
                quiet.restart();
            QThread::msleep(20);
        }
    }

    // Reads until `count` bytes came (or the guard time passed).
    QByteArray readExactly(qsizetype count, int timeoutMs = 5000)
    {
        QByteArray out;
        waitFor(
            [&] {
                out += readAvailable();
                return out.size() >= count;
            },
            timeoutMs);
        return out;
    }

private:
    int m_master = -1;
    QString m_slave;
};

} // namespace serialtest
