/*
 * Drives one tty through QSerialPort and goes to its file descriptor with termios, ioctl and poll
 * for what Qt does not report. Incoming bytes run from readyRead through the mark parser, which
 * splits them into data and error bits, and on to the base class, whose triggers may call back
 * into the owner. Failed calls return false and have their QSerialPort error cleared; read
 * failures and a vanished device arrive through errorOccurred instead and end in a postponed
 * close.
 */
#include "platform/serial/QtPort.h"

#include <QPointer>
#include <QSerialPort>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace serial
{

QtPort::QtPort(QObject *parent) : Port(parent), m_port(new QSerialPort(this))
{
    connect(m_port, &QSerialPort::readyRead, this, &QtPort::readAvailable);
    connect(m_port, &QSerialPort::errorOccurred, this, &QtPort::onError);
}

QtPort::~QtPort()
{
    // Must happen here: once this destructor has finished, closeDevice() is no longer overridden
    // and the base class could not reach the device.
    close();
}

bool QtPort::openDevice(QString *error)
{
    const QString path = devicePath();
    if (path.isEmpty()) {
        *error = QStringLiteral("COM%1: порт не задан").arg(comNumber());
        return false;
    }
    m_port->setPortName(path);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
    // Zero means no limit in Qt, so the only cap on received data is the base class's input
    // buffer.
    m_port->setReadBufferSize(0);
    if (!m_port->open(QIODevice::ReadWrite)) {
        *error = QStringLiteral("%1: %2").arg(path, m_port->errorString());
        // Clearing also resets errorString(), so the message is built first.
        m_port->clearError();
        return false;
    }
    m_marks.reset();
    // Takes the driver's running total as the baseline, so overruns from before this open are not
    // reported. With 7 at open, a later 7 is silent and a 9 is reported.
    m_overrunCounted = readOverruns(&m_overruns);
    return true;
}

void QtPort::closeDevice()
{
    m_readErrors = 0;
    if (m_port->isOpen())
        m_port->close();
    m_port->clearError();
}

bool QtPort::applyLineSettings(QString *error)
{
    static const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                   QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                   QSerialPort::SpaceParity};
    // The chain stops at the first refused setting. The parity code indexes the table directly, so
    // the table must keep the order of ParityCode, and setParity() keeps the code within 0..4.
    bool ok = m_port->setBaudRate(baud()) && m_port->setDataBits(QSerialPort::DataBits(dataBits())) &&
              m_port->setStopBits(stopBits() == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop) &&
              m_port->setParity(parities[parity()]) && m_port->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok)
        *error = QStringLiteral("%1: %2").arg(devicePath(), m_port->errorString());
    m_port->clearError();
    // Every parity change of QSerialPort switches the marks off again.
    markLineErrors();
    if (ok && !deviceHoldsLineSettings()) {
        // Some devices take the call and keep their own setting (a pseudo-terminal keeps 8 data bits
        // without parity): a line setting the device does not hold is a refused one.
        *error = QStringLiteral("%1: устройство не принимает настройку линии").arg(devicePath());
        ok = false;
    }
    return ok;
}

bool QtPort::deviceHoldsLineSettings() const
{
    termios t{};
    const int fd = int(m_port->handle());
    if (fd < 0 || ::tcgetattr(fd, &t) != 0)
        return true; // nothing to compare with
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // The table starts at 5 data bits: 7 bits give index 2, CS7.
    if ((t.c_cflag & CSIZE) != sizes[dataBits() - 5])
        return false;
    if (bool(t.c_cflag & CSTOPB) != (stopBits() == 2))
        return false;
    if (bool(t.c_cflag & PARENB) != (parity() != NoParity))
        return false;
    if (parity() != NoParity) {
        const bool odd = parity() == OddParity || parity() == MarkParity;
        // With CMSPAR the parity bit is constant: PARODD set makes it mark, PARODD clear makes it
        // space.
        const bool sticky = parity() == MarkParity || parity() == SpaceParity;
        if (bool(t.c_cflag & PARODD) != odd || bool(t.c_cflag & CMSPAR) != sticky)
            return false;
    }
    return true;
}

void QtPort::markLineErrors()
{
    m_marks.setParityEnabled(parity() != NoParity);
    const int fd = int(m_port->handle());
    termios t{};
    if (fd < 0 || ::tcgetattr(fd, &t) != 0)
        return;
    // With PARMRK a bad character X arrives as FF 00 X, a break as FF 00 00 and a genuine FF as FF
    // FF. The flags cleared below would drop bad characters or breaks, cut FF to 7F, or turn a
    // break into a flush and a signal.
    t.c_iflag |= PARMRK | INPCK;
    t.c_iflag &= ~tcflag_t(IGNPAR | ISTRIP | IGNBRK | BRKINT);
    ::tcsetattr(fd, TCSANOW, &t);
}

// Sums the overruns of the hardware and of the tty buffer. On false, `count` is untouched;
// openDevice() then switches overrun checks off for this session.
bool QtPort::readOverruns(quint64 *count) const
{
    serial_icounter_struct counters{};
    const int fd = int(m_port->handle());
    if (fd < 0 || ::ioctl(fd, TIOCGICOUNT, &counters) != 0)
        return false;
    *count = quint64(unsigned(counters.overrun)) + quint64(unsigned(counters.buf_overrun));
    return true;
}

bool QtPort::applyDtr(bool on)
{
    const bool ok = m_port->setDataTerminalReady(on);
    if (!ok)
        m_port->clearError();
    return ok;
}

bool QtPort::applyRts(bool on)
{
    const bool ok = m_port->setRequestToSend(on);
    if (!ok)
        m_port->clearError();
    return ok;
}

// Asks the device at each call, nothing is cached. A device without modem lines yields 0, so all
// three inputs read false.
int QtPort::pinout() const
{
    if (!isOpen())
        return 0;
    const int signals_ = int(m_port->pinoutSignals());
    m_port->clearError();
    return signals_;
}

bool QtPort::dsr() const
{
    return (pinout() & QSerialPort::DataSetReadySignal) != 0;
}

bool QtPort::cts() const
{
    return (pinout() & QSerialPort::ClearToSendSignal) != 0;
}

bool QtPort::dcd() const
{
    return (pinout() & QSerialPort::DataCarrierDetectSignal) != 0;
}

int QtPort::pendingOutput() const
{
    return int(std::min<qint64>(m_port->bytesToWrite(), INT_MAX));
}

bool QtPort::writeDevice(QByteArrayView bytes)
{
    return m_port->write(bytes.data(), bytes.size()) == bytes.size();
}

bool QtPort::pushPendingOutput()
{
    // QSerialPort::flush writes what the device takes at once and never waits.
    if (m_port->bytesToWrite() > 0)
        m_port->flush();
    return m_port->bytesToWrite() == 0;
}

void QtPort::clearPendingOutput()
{
    // Drops both Qt's write buffer and what the driver has queued.
    m_port->clear(QSerialPort::Output);
}

void QtPort::readAvailable()
{
    m_readErrors = 0;
    const QByteArray raw = m_port->readAll();
    // A trigger handler may close or even delete the port, so both are checked after every
    // delivery, the pointer first; the remaining pieces are then dropped.
    QPointer<QtPort> self(this);
    for (const LineErrorMarks::Piece &piece : m_marks.feed(raw)) {
        deliverReceived(piece.data);
        if (!self || !isOpen())
            return;
        if (piece.errorBits != 0) {
            deliverLineError(piece.errorBits);
            if (!self || !isOpen())
                return;
        }
    }
    quint64 overruns = 0;
    if (m_overrunCounted && readOverruns(&overruns) && overruns != m_overruns) {
        // Stored before reporting, because the handler may delete this object. The counter gives
        // no position in the stream, so however far it rose, one Overrun follows the data.
        m_overruns = overruns;
        deliverLineError(Overrun);
    }
}

void QtPort::onError(int error)
{
    if (!isOpen() || m_losing)
        return;
    if (error == QSerialPort::ResourceError) {
        loseDeviceLater(m_port->errorString());
        return;
    }
    if (error != QSerialPort::ReadError)
        return; // errors of a call are that call's to report
    // A read that finds nothing after the device signalled data: a hang-up (the other end of a
    // pseudo-terminal closed, an adapter gone) or a passing fault. A hung-up device would signal
    // again at once, for ever; it is closed instead.
    m_port->clearError();
    pollfd p{};
    p.fd = int(m_port->handle());
    p.events = POLLIN;
    // poll() reports these three conditions without being asked for them, and the zero timeout
    // keeps it from blocking.
    const bool hungUp = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    if (hungUp || ++m_readErrors >= kMaxReadErrors)
        loseDeviceLater(QStringLiteral("%1: устройство не отвечает (обрыв связи)").arg(devicePath()));
}

void QtPort::loseDeviceLater(const QString &error)
{
    // Not from inside the device's own notification: the port is closed on the next pass.
    m_losing = true;
    QTimer::singleShot(0, this, [this, error] {
        // Reset before the call, since a deviceLost handler may delete the port; nothing here
        // touches it afterwards.
        m_losing = false;
        loseDevice(error);
    });
}

} // namespace serial
