/*
 * Keeps the device-independent side of a serial port: line settings, the input buffer and the
 * triggers. Derived classes do the device work and hand in what arrives through deliverReceived()
 * and deliverLineError(), which announce it by the trigger signal; the owner then takes bytes with
 * getChar() or getBlock(). Settings may be made before open(), which applies them. Triggers can be
 * added only while the port is open and close() removes them, so they must be added again after
 * each opening. Slots may remove triggers or delete the port, so the emitting code checks for both
 * between signals.
 */
#include "platform/serial/Port.h"

#include "platform/serial/QtPort.h"
#include "platform/sys/Registry.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <vector>

namespace serial
{

namespace
{

PortFactory &factory()
{
    static PortFactory f;
    return f;
}

// Only A to Z are folded; bytes above 127, such as national letters, must be equal.
bool sameChar(char a, char b, bool ignoreCase)
{
    if (!ignoreCase)
        return a == b;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
}

} // namespace

// Multiplying before dividing, in 64 bits, keeps the fraction without overflow: 10 seconds give
// 16750 / 92 = 182 ticks, rounded toward zero.
int secondsToTicks(int seconds)
{
    const qint64 ticks = qint64(seconds) * 1675 / 92;
    return int(std::clamp<qint64>(ticks, INT_MIN, INT_MAX));
}

qint64 ticksToMs(int ticks)
{
    return qint64(ticks) * kTickMs;
}

// The environment wins over the registry, and the last resort counts from zero: COM1 reads
// STATION_COM1, then the mapped value, then gives /dev/ttyS0. Numbers below 1 give an empty path.
QString devicePathFor(int com)
{
    if (com < 1)
        return QString();
    const QString key = QStringLiteral("COM%1").arg(com);
    const QString fromEnv = qEnvironmentVariable(qPrintable(QStringLiteral("STATION_") + key));
    if (!fromEnv.isEmpty())
        return fromEnv;
    sys::Registry registry;
    if (registry.openKey(QString::fromLatin1(kPortMapKey), false)) {
        const QString mapped = registry.readString(key).trimmed();
        if (!mapped.isEmpty())
            return mapped;
    }
    return QStringLiteral("/dev/ttyS%1").arg(com - 1);
}

// A blank device removes the mapping, and removing one that does not exist counts as success.
bool setDeviceForCom(int com, const QString &device)
{
    if (com < 1)
        return false;
    sys::Registry registry;
    if (!registry.openKey(QString::fromLatin1(kPortMapKey), true))
        return false;
    const QString key = QStringLiteral("COM%1").arg(com);
    if (device.trimmed().isEmpty())
        return !registry.valueExists(key) || registry.deleteValue(key);
    return registry.writeString(key, device.trimmed());
}

void setPortFactory(PortFactory f)
{
    factory() = std::move(f);
}

// An empty factory function brings back the real port.
Port *createPort(QObject *parent)
{
    if (factory())
        return factory()(parent);
    return new QtPort(parent);
}

// ---------------------------------------------------------------------------------------------

Port::Port(QObject *parent) : QObject(parent) {}

Port::~Port() = default;

void Port::setComNumber(int com)
{
    m_com = com;
}

// Without an explicit path the number is resolved on each call, so a changed mapping is used at
// the next opening.
QString Port::devicePath() const
{
    return m_devicePath.isEmpty() ? devicePathFor(m_com) : m_devicePath;
}

void Port::setDevicePath(const QString &path)
{
    m_devicePath = path;
}

// As in the other line setters, a value out of range changes nothing. A valid one is stored and,
// on an open port, applied at once; it stays stored even if the device refuses it.
bool Port::setBaud(int baud)
{
    if (baud <= 0)
        return false;
    m_baud = baud;
    return !m_open || applyLineSettings(&m_error);
}

bool Port::setDataBits(int bits)
{
    if (bits < 5 || bits > 8)
        return false;
    m_dataBits = bits;
    return !m_open || applyLineSettings(&m_error);
}

bool Port::setStopBits(int bits)
{
    if (bits != 1 && bits != 2)
        return false;
    m_stopBits = bits;
    return !m_open || applyLineSettings(&m_error);
}

bool Port::setParity(int code)
{
    if (code < NoParity || code > SpaceParity)
        return false;
    m_parity = code;
    return !m_open || applyLineSettings(&m_error);
}

// Opening an open port succeeds and keeps its input. m_open is set last, so bytes delivered during
// the opening are ignored, and refused settings close the device again.
bool Port::open()
{
    if (m_open)
        return true;
    m_error.clear();
    m_in.clear();
    if (!openDevice(&m_error))
        return false;
    if (!applyLineSettings(&m_error)) {
        closeDevice();
        return false;
    }
    // Modem lines are best effort: a device without them (a pseudo-terminal) still serves.
    applyDtr(m_dtr);
    applyRts(m_rts);
    m_open = true;
    return true;
}

void Port::close()
{
    if (!m_open)
        return;
    // Cleared first, so that a nested close() or a late delivery during the teardown does nothing.
    m_open = false;
    clearTriggers();
    closeDevice();
    m_in.clear();
}

void Port::loseDevice(const QString &error)
{
    if (!m_open)
        return;
    close();
    m_error = error;
    // Emitted last, with the port already closed and the error stored, so a slot may reopen the
    // port or delete it.
    emit deviceLost(error);
}

bool Port::setDtr(bool on)
{
    m_dtr = on;
    return !m_open || applyDtr(on);
}

bool Port::setRts(bool on)
{
    m_rts = on;
    return !m_open || applyRts(on);
}

// A smaller size drops no bytes already held; new ones are refused until there is room.
void Port::setInBuffSize(int size)
{
    m_inSize = std::max(1, size);
}

void Port::setOutBuffSize(int size)
{
    m_outSize = std::max(1, size);
}

int Port::outBuffUsed() const
{
    return m_open ? pendingOutput() : 0;
}

int Port::outBuffFree() const
{
    return m_open ? std::max(0, m_outSize - pendingOutput()) : 0;
}

void Port::flushOutBuffer()
{
    if (m_open)
        clearPendingOutput();
}

int Port::getChar()
{
    if (m_in.isEmpty())
        return -1;
    // The unsigned conversion makes byte 0xFF read as 255, distinct from the -1 of an empty
    // buffer.
    const int c = quint8(m_in.at(0));
    m_in.remove(0, 1);
    return c;
}

QByteArray Port::getBlock(int n)
{
    const qsizetype count = std::clamp<qsizetype>(n, 0, m_in.size());
    QByteArray block = m_in.left(count);
    m_in.remove(0, count);
    return block;
}

bool Port::putChar(char c)
{
    return putBlock(QByteArrayView(&c, 1));
}

// All or nothing: with 24 bytes free, a block of 25 is refused whole. An empty block on an open
// port succeeds without reaching the device.
bool Port::putBlock(QByteArrayView block)
{
    if (!m_open || block.size() > outBuffFree())
        return false;
    if (block.isEmpty())
        return true;
    return writeDevice(block);
}

bool Port::sendNow()
{
    return m_open && pushPendingOutput();
}

// Counts on from the last handle, so a removed trigger's number is not reused at once. Past
// INT_MAX it restarts at 1 and skips handles in use; 0 is left to mean failure.
int Port::newHandle()
{
    do {
        m_lastHandle = m_lastHandle == INT_MAX ? 1 : m_lastHandle + 1;
    } while (m_triggers.count(m_lastHandle) != 0);
    return m_lastHandle;
}

// Only bytes that arrive from now on are matched, not those already in the buffer.
int Port::addDataTrigger(const QByteArray &text, bool ignoreCase)
{
    if (!m_open || text.isEmpty())
        return 0;
    const int handle = newHandle();
    TriggerState &t = m_triggers[handle];
    t.kind = DataMatch;
    t.text = text;
    t.ignoreCase = ignoreCase;
    return handle;
}

int Port::addStatusTrigger(int lineStatusMask, bool active)
{
    if (!m_open)
        return 0;
    const int handle = newHandle();
    TriggerState &t = m_triggers[handle];
    t.kind = LineStatus;
    t.mask = lineStatusMask;
    t.active = active;
    return handle;
}

// Created inactive; setTimerTrigger() starts it. The connection holds the handle, not the map
// entry, so a missing trigger is simply not found.
int Port::addTimerTrigger()
{
    if (!m_open)
        return 0;
    const int handle = newHandle();
    TriggerState &t = m_triggers[handle];
    t.kind = Timer;
    t.active = false;
    t.timer = new QTimer(this);
    t.timer->setSingleShot(true);
    t.timer->setTimerType(Qt::PreciseTimer);
    connect(t.timer, &QTimer::timeout, this, [this, handle] { fireTimerTrigger(handle); });
    return handle;
}

// Each activation starts the full time anew for a single firing. Negative ticks wait like 0, and
// the wait is capped at what the timer's int interval can hold.
bool Port::setTimerTrigger(int handle, int ticks, bool active)
{
    const auto it = m_triggers.find(handle);
    if (it == m_triggers.end() || it->second.kind != Timer)
        return false;
    TriggerState &t = it->second;
    t.ticks = ticks;
    t.active = active;
    if (active)
        t.timer->start(int(std::min<qint64>(ticksToMs(std::max(0, ticks)), INT_MAX)));
    else
        t.timer->stop();
    return true;
}

bool Port::setStatusTrigger(int handle, int lineStatusMask, bool active)
{
    const auto it = m_triggers.find(handle);
    if (it == m_triggers.end() || it->second.kind != LineStatus)
        return false;
    it->second.mask = lineStatusMask;
    it->second.active = active;
    return true;
}

bool Port::removeTrigger(int handle)
{
    const auto it = m_triggers.find(handle);
    if (it == m_triggers.end())
        return false;
    if (QTimer *timer = it->second.timer) {
        timer->stop();
        timer->disconnect(this);
        timer->deleteLater(); // the trigger may be removed from inside its own timeout
    }
    m_triggers.erase(it);
    return true;
}

bool Port::triggerActive(int handle) const
{
    const auto it = m_triggers.find(handle);
    return it != m_triggers.end() && it->second.active;
}

int Port::timerTriggerTicks(int handle) const
{
    const auto it = m_triggers.find(handle);
    return (it != m_triggers.end() && it->second.kind == Timer) ? it->second.ticks : 0;
}

void Port::clearTriggers()
{
    // The handles are copied first because removeTrigger() erases from the map being walked.
    std::vector<int> handles;
    for (const auto &[handle, t] : m_triggers)
        handles.push_back(handle);
    for (int handle : handles)
        removeTrigger(handle);
}

bool Port::fireTimerTrigger(int handle)
{
    const auto it = m_triggers.find(handle);
    if (it == m_triggers.end() || it->second.kind != Timer || !it->second.active)
        return false;
    // Switched off before the signal, so that a slot can arm the same trigger again without being
    // undone. The stop matters when this is called ahead of the timeout.
    it->second.active = false;
    it->second.timer->stop();
    emit trigger(Timer, handle, 0);
    return true;
}

// Stores what fits, then signals in a fixed order: data, completed matches, overrun. With room for
// 2 bytes and 5 arriving, the first 2 are kept and the other 3 are lost and reported as an
// overrun.
void Port::deliverReceived(QByteArrayView bytes)
{
    if (!m_open || bytes.isEmpty())
        return;
    const qsizetype room = std::max<qsizetype>(0, m_inSize - m_in.size());
    const QByteArrayView accepted = bytes.first(std::min(room, bytes.size()));
    const bool overrun = accepted.size() < bytes.size();
    m_in.append(accepted);

    // Data-match triggers that the accepted bytes complete.
    std::vector<int> matched;
    for (auto &[handle, t] : m_triggers) {
        if (t.kind != DataMatch || !t.active)
            continue;
        bool hit = false;
        for (char c : accepted) {
            // The progress in t.matched lasts between calls, so a text split over two reads is
            // found. For "AAB" in "AAAB", the third A falls back from 2 matched to 1, matches
            // again to 2, and B completes the text.
            while (t.matched > 0 && !sameChar(c, t.text.at(t.matched), t.ignoreCase)) {
                // Fall back to the longest prefix of the text that still ends here.
                int k = t.matched - 1;
                while (k > 0 && !(t.text.left(k) == t.text.mid(t.matched - k, k)))
                    --k;
                t.matched = k;
            }
            if (sameChar(c, t.text.at(t.matched), t.ignoreCase))
                ++t.matched;
            if (t.matched == t.text.size()) {
                hit = true;
                // Starting over keeps the index inside the text and means that overlapping
                // occurrences are not counted: "AA" in "AAA" completes once.
                t.matched = 0;
            }
        }
        if (hit)
            matched.push_back(handle);
    }

    // A slot may delete the port; this guarded pointer then turns null and no member is touched
    // afterwards.
    QPointer<Port> self(this);
    if (!accepted.isEmpty()) {
        emit trigger(Data, 0, inBuffUsed());
        if (!self)
            return;
    }
    for (int handle : matched) {
        // An earlier slot may have removed or switched off this trigger. The buffer count is read
        // afresh too, since slots may have taken bytes.
        if (!triggerActive(handle))
            continue;
        emit trigger(DataMatch, handle, inBuffUsed());
        if (!self)
            return;
    }
    if (overrun)
        emitStatus(Overrun);
}

void Port::deliverLineError(int bits)
{
    if (m_open && bits != 0)
        emitStatus(bits);
}

// Each trigger is told only the bits it asked for: mask 0110 with error bits 0011 reports 0010.
// The list is collected before the first signal because slots may change the map.
void Port::emitStatus(int bits)
{
    std::vector<std::pair<int, int>> fired;
    for (const auto &[handle, t] : m_triggers) {
        if (t.kind == LineStatus && t.active && (t.mask & bits) != 0)
            fired.emplace_back(handle, t.mask & bits);
    }
    QPointer<Port> self(this);
    for (const auto &[handle, hit] : fired) {
        if (!triggerActive(handle))
            continue;
        emit trigger(LineStatus, handle, hit);
        if (!self)
            return;
    }
}

} // namespace serial
