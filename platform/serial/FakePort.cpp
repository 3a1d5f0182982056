/*
 * Plays the device behind a Port in memory. Injected bytes and errors take the base class's
 * delivery path, while written bytes wait in m_pending during a stall or go straight to m_written,
 * which survives closing.
 */
#include "platform/serial/FakePort.h"

namespace serial
{

FakePort::FakePort(QObject *parent) : Port(parent) {}

// Closed here because the base destructor could no longer reach this class's closeDevice().
FakePort::~FakePort()
{
    close();
}

void FakePort::injectReceived(QByteArrayView bytes)
{
    deliverReceived(bytes);
}

void FakePort::injectLineError(int bits)
{
    deliverLineError(bits);
}

QByteArray FakePort::takeWritten()
{
    QByteArray out;
    out.swap(m_written);
    return out;
}

// Ending a stall releases the waiting bytes first, so later writes stay behind them.
void FakePort::setOutputStalled(bool stalled)
{
    m_stalled = stalled;
    if (!stalled)
        drainOutput();
}

void FakePort::drainOutput()
{
    m_written.append(m_pending);
    m_pending.clear();
}

bool FakePort::openDevice(QString *error)
{
    // Recorded before the failure check, so a refused attempt shows its path too.
    m_openedDevice = devicePath();
    if (m_openFails) {
        *error = QStringLiteral("%1: порт недоступен").arg(m_openedDevice);
        return false;
    }
    ++m_openCount;
    return true;
}

void FakePort::closeDevice()
{
    // What has not gone out is lost with the port.
    m_pending.clear();
}

bool FakePort::applyLineSettings(QString *error)
{
    if (m_settingsRefused) {
        *error = QStringLiteral("%1: настройки порта отклонены").arg(devicePath());
        return false;
    }
    return true;
}

bool FakePort::writeDevice(QByteArrayView bytes)
{
    if (m_stalled)
        m_pending.append(bytes);
    else
        m_written.append(bytes);
    return true;
}

} // namespace serial
