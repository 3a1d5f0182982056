/*
 * Keeps a serial link to the transceiver alive with pings and sends the queued configuration
 * packets over it one at a time. Outside a write, an acknowledgement brings the next ping, and the
 * T2 trigger declares the link down when none comes. During a write T2 is off: acknowledgements
 * move index_ forward and watchdog_ resends. Both kinds of packet wait in pending_, a single place
 * and not a queue, until the output buffer has room, so a newer packet replaces an unsent one.
 * writing_ decides how a received byte is understood, and it is cleared before writeEnded() is
 * emitted.
 */
#include "configurator/links/UsbLink.h"

#include "common/Crc16.h"
#include "configurator/ui/Build.h"
#include "configurator/ui/TA_Form.h"
#include "platform/serial/Port.h"
#include "platform/sys/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QInputDialog>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <set>

namespace quillon
{

// The four head bytes stand twice, once for the check sum and once in the packet, and must be the
// same in both. The check sum follows them, high byte first.
WritePacket makePingPacket()
{
    const char head[4] = {0x23, 0x01, 0x01, 0x01};
    const quint16 crc = Crc16(QByteArrayView(head, 4), 4, 2);
    return {0x23, 0x01, 0x01, 0x01, quint8(crc >> 8), quint8(crc & 0xFF)};
}

namespace
{

// Copies the bytes, so what waits in pending_ does not depend on packets_ staying unchanged.
QByteArray bytesOf(const WritePacket &p)
{
    return QByteArray(reinterpret_cast<const char *>(p.data()), PacketSize);
}

// "COM<n>" to n; 0 for anything else.
int comOf(const QString &text)
{
    // No leading zero and at most three digits: "com7" gives 7, while "COM07" and "COM1000" give
    // 0. That leaves 0 free to mean no port.
    static const QRegularExpression com(QStringLiteral("^COM([1-9][0-9]{0,2})$"),
                                        QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(text);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

} // namespace

UsbLink::UsbLink(TA_Form &form, QObject *parent) : QObject(parent), form_(form)
{
    port_ = serial::createPort(this);
    port_->setBaud(Baud);
    // The handle is compared when the event comes, since openChoice() gets a new one for each port
    // it opens.
    connect(port_, &serial::Port::trigger, this, [this](int kind, int handle, int count) {
        if (kind == serial::Port::Data)
            ComPortTriggerAvail(count);
        else if (kind == serial::Port::Timer && handle == t2_)
            ComPortTriggerTimer();
    });
    connect(port_, &serial::Port::deviceLost, this, &UsbLink::onDeviceLost);
    room_.setInterval(1);
    connect(&room_, &QTimer::timeout, this, &UsbLink::trySend);
    watchdog_.setSingleShot(true);
    watchdog_.setInterval(PacketWaitMs);
    connect(&watchdog_, &QTimer::timeout, this, &UsbLink::onWatchdog);
}

UsbLink::~UsbLink() = default;

QStringList UsbLink::portChoices()
{
    // The set drops a number found in both the registry and the environment and sorts by value, so
    // COM2 comes before COM10.
    std::set<int> numbers;
    sys::Registry registry;
    if (registry.openKey(QString::fromLatin1(serial::kPortMapKey), false))
        for (const QString &name : registry.valueNames())
            if (const int n = comOf(name))
                numbers.insert(n);
    static const QRegularExpression env(QStringLiteral("^STATION_COM([1-9][0-9]{0,2})$"));
    for (const QString &key : QProcessEnvironment::systemEnvironment().keys())
        if (const auto m = env.match(key); m.hasMatch())
            numbers.insert(m.captured(1).toInt());
    QStringList items;
    QStringList mapped;
    for (const int n : numbers) {
        items << QStringLiteral("COM%1").arg(n);
        mapped << serial::devicePathFor(n);
    }
    QStringList devices;
    // A device already listed under a COM number is left out, so it is not offered twice.
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts())
        if (!mapped.contains(info.systemLocation()) && !devices.contains(info.systemLocation()))
            devices << info.systemLocation();
    devices.sort();
    return items + devices;
}

bool UsbLink::isOpen() const
{
    return port_->isOpen();
}

void UsbLink::USB1Click()
{
    if (form_.closing())
        return;
    // Closed before the list is built, so a running write ends here with writeEnded(false) even if
    // the user then cancels.
    closePort();
    const QStringList items = portChoices();
    if (items.isEmpty()) {
        standalone(true);
        return;
    }
    const QString caption = QStringLiteral("Выбор Com-порта");
    const ui::ChoiceResult chosen = ui::Dialogs::choice(caption, items, 0);
    if (chosen.answered) {
        if (chosen.ok && chosen.index >= 0 && chosen.index < items.size())
            openChoice(items[chosen.index]);
        else
            standalone(true);
        return;
    }
    // Nobody answered for the user: the program's own window, without a loop of its own.
    auto *window = new QInputDialog(&form_);
    window->setObjectName(QStringLiteral("ComPortChoice"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(caption);
    window->setLabelText(QStringLiteral("Порт трансивера"));
    window->setComboBoxItems(items);
    window->setComboBoxEditable(false);
    connect(window, &QInputDialog::textValueSelected, this,
            [this](const QString &item) { openChoice(item); });
    connect(window, &QDialog::rejected, this, [this] { standalone(true); });
    // Returns at once; the answer comes later through the two connections above.
    window->open();
}

// True means that the port opened, not that a transceiver answered: linkUp_ stays false until the
// first acknowledgement, and canWrite() refuses until then.
bool UsbLink::openChoice(const QString &item)
{
    if (form_.closing())
        return false;
    closePort();
    // Only an item of the choice window's list names a device.
    if (!portChoices().contains(item)) {
        standalone(true);
        return false;
    }
    if (const int n = comOf(item)) {
        // A COM number and a device path are alternatives, so the one not used is cleared before
        // the other is set.
        port_->setDevicePath(QString());
        port_->setComNumber(n);
        portName_ = QString::number(n);
    } else {
        port_->setComNumber(0);
        port_->setDevicePath(item);
        portName_ = item;
    }
    port_->setBaud(Baud);
    if (!port_->open()) {
        standalone(true);
        return false;
    }
    t2_ = port_->addTimerTrigger();
    t3_ = port_->addTimerTrigger(); // kept as the original kept it, never armed
    // Both start disarmed; T2 is armed after the first ping, so its time counts from there.
    port_->setTimerTrigger(t2_, ReplyTicks, false);
    port_->setTimerTrigger(t3_, ReplyTicks, false);
    form_.setLinkMode(LinkMode::Usb, QStringLiteral("      Канал USB Com") + portName_);
    form_.UnlockMenu();
    sendPing();
    armT2(ReplyTicks);
    return true;
}

// Also called when nothing is open. A running write is ended first, and its signal goes out while
// the port is still open. The link mode and the menu are left as they are; standalone() sets them.
void UsbLink::closePort()
{
    if (writing_) {
        writing_ = false;
        packets_.clear();
        form_.Gauge->setValue(0);
        emit writeEnded(false);
    }
    watchdog_.stop();
    room_.stop();
    // A packet still waiting for room must not reach the next port that is opened.
    pending_.clear();
    linkUp_ = false;
    if (port_->isOpen())
        port_->close();
    port_->setComNumber(0);
    port_->setDevicePath(QString());
    // Zero makes armT2() do nothing until a port is open again.
    t2_ = t3_ = 0;
}

// box is false where the caller shows a message of its own or leaves the loss to the status line.
void UsbLink::standalone(bool box)
{
    if (box)
        ui::Dialogs::messageBox(QStringLiteral("Оборудование"),
                                QStringLiteral("Нет доступного Com-порта. Работа в автономном режиме!"),
                                ui::Button::Ok, ui::Icon::Error);
    form_.setLinkMode(LinkMode::None, standaloneEnding());
    form_.WrBtn->hide();
    form_.Gauge->hide();
    form_.ItemWr->setEnabled(false);
    form_.ItemRead->setEnabled(false);
    form_.setStatus(QStringLiteral("Нет связи"));
}

bool UsbLink::canWrite() const
{
    return form_.linkMode() == LinkMode::Usb && port_->isOpen() && linkUp_ && !writing_;
}

void UsbLink::armT2(int ticks)
{
    if (t2_)
        port_->setTimerTrigger(t2_, ticks, true);
}

void UsbLink::sendPing()
{
    pending_ = bytesOf(makePingPacket());
    trySend();
}

void UsbLink::sendPacket(int i)
{
    pending_ = bytesOf(packets_[size_t(i)]);
    trySend();
}

// Called for a new packet and then by room_ each millisecond while it waits. pending_ is cleared
// only once putBlock() has taken the packet, so a refused one is tried again on the next tick.
void UsbLink::trySend()
{
    if (pending_.isEmpty() || !port_->isOpen()) {
        room_.stop();
        return;
    }
    // Sent only when the output buffer has room for the whole packet.
    if (port_->outBuffFree() >= pending_.size() && port_->putBlock(pending_)) {
        pending_.clear();
        room_.stop();
        port_->sendNow();
        return;
    }
    if (!room_.isActive())
        room_.start();
}

void UsbLink::ComPortTriggerAvail(int)
{
    // Takes what the input buffer holds, so the count passed by the trigger is not needed and
    // older bytes do not come back as replies of their own.
    const QByteArray bytes = port_->getBlock(port_->inBuffUsed());
    if (form_.closing() || bytes.isEmpty())
        return;
    // When several bytes wait, only the last one counts.
    switch (quint8(bytes.back())) {
    case usbreply::Ack:
        if (writing_) {
            advance();
        } else {
            // The first acknowledgement opens the write controls. Each one sends the next ping
            // with a fresh ReplyTicks, so the pings run at the pace of the replies.
            form_.setStatus(QString());
            linkUp_ = true;
            form_.WrBtn->show();
            form_.Gauge->show();
            form_.ItemWr->setEnabled(true);
            sendPing();
            armT2(ReplyTicks);
        }
        break;
    case usbreply::Repeat:
        if (writing_) {
            // index_ is the next packet to send, so index_ - 1 is the one asked for again.
            // resends_ is left alone, as it counts the watchdog's resends.
            sendPacket(index_ - 1);
            watchdog_.start();
        } else {
            // No ping goes out here; if nothing more arrives, T2 expires and linkDown() sends one.
            armT2(ReplyTicks);
        }
        break;
    case usbreply::WrongType:
        // Comes before the box, so a running write has ended and no ping or packet goes out while
        // the message stands.
        closePort();
        standalone(false);
        ui::Dialogs::messageBox(QStringLiteral("Фатальная ошибка"), QStringLiteral("Ошибка выбора типа ППК!"),
                                ui::Button::Ok, ui::Icon::Error);
        form_.UnlockMenu();
        form_.close();
        break;
    case usbreply::MemoryFailure: {
        const bool wasWriting = writing_;
        if (wasWriting)
            abandonWrite();
        ui::Dialogs::messageBox(QStringLiteral("Ошибка при записи ППЗУ"),
                                QStringLiteral("Отказ оборудования"), ui::Button::Ok, ui::Icon::Error);
        break;
    }
    default:
        break;
    }
}

void UsbLink::ComPortTriggerTimer()
{
    // During a write, silence is the watchdog's matter and T2 says nothing about the link.
    if (form_.closing() || writing_)
        return;
    linkDown();
}

// The port stays open and the link mode is kept. A ping goes out each time T2 expires, now after
// DownTicks, until an acknowledgement sets linkUp_ again.
void UsbLink::linkDown()
{
    linkUp_ = false;
    form_.WrBtn->hide();
    form_.Gauge->hide();
    form_.ItemWr->setEnabled(false);
    form_.ItemRead->setEnabled(false);
    form_.setStatus(QStringLiteral("Нет связи"));
    form_.setLinkEnding(standaloneEnding());
    sendPing();
    armT2(DownTicks);
}

void UsbLink::startWrite(const PacketQueue &queue)
{
    packets_ = queue.packets();
    totalBytes_ = qint64(packets_.size()) * PacketSize;
    sentBytes_ = 0;
    form_.Gauge->setValue(0);
    form_.Gauge->show();
    // An empty queue counts as a completed write; with no packet sent there would be no
    // acknowledgement to end it.
    if (packets_.empty()) {
        completeWrite();
        return;
    }
    writing_ = true;
    // Disarmed so that no link-test ping replaces a data packet in pending_.
    if (t2_)
        port_->setTimerTrigger(t2_, ReplyTicks, false);
    index_ = 0;
    sendPacket(0);
    sentBytes_ = PacketSize;
    index_ = 1;
    resends_ = 0;
    updateGauge();
    watchdog_.start();
}

void UsbLink::updateGauge()
{
    // Adding half the total rounds to the nearest percent: after two of three packets the result
    // is 67, where plain division gives 66.
    const int percent = totalBytes_ > 0 ? int((sentBytes_ * 100 + totalBytes_ / 2) / totalBytes_) : 0;
    if (form_.Gauge->value() != percent)
        form_.Gauge->setValue(percent);
}

// The acknowledgement belongs to packet index_ - 1. When index_ has reached the number of packets
// that was the last one; otherwise the next goes out with its own count of resends.
void UsbLink::advance()
{
    watchdog_.stop();
    if (index_ >= int(packets_.size())) {
        completeWrite();
        return;
    }
    // Called before sentBytes_ grows, so the gauge shows here what has been acknowledged, not the
    // packet about to go.
    updateGauge();
    sendPacket(index_);
    sentBytes_ += PacketSize;
    ++index_;
    resends_ = 0;
    watchdog_.start();
}

void UsbLink::completeWrite()
{
    watchdog_.stop();
    packets_.clear();
    form_.clearQueue();
    form_.WrBtn->setDown(false);
    form_.WrBtn->setEnabled(true);
    writing_ = false;
    form_.ItemWr->setEnabled(false);
    form_.Gauge->setValue(0);
    // No ping is sent here; if no byte comes first, T2 expires and linkDown() sends the ping that
    // resumes the link test.
    armT2(ReplyTicks);
    ui::Dialogs::messageBox(QStringLiteral("Конфигурирование трансивера"),
                            QStringLiteral("Запись конфигурации трансивера № ") +
                                form_.settings().factoryNumber + QStringLiteral(" выполнена"),
                            ui::Button::Ok, ui::Icon::Information, true);
    form_.UnlockMenu();
    // Set after UnlockMenu(), so the item is off whatever that call enabled.
    form_.ItemRead->setEnabled(false);
    emit writeEnded(true);
}

// linkUp_ is kept, so another write is allowed at once; the ping from resumeLinkTest() finds out
// whether the link still holds.
void UsbLink::abandonWrite()
{
    watchdog_.stop();
    room_.stop();
    pending_.clear();
    writing_ = false;
    packets_.clear();
    form_.Gauge->setValue(0);
    form_.UnlockMenu();
    resumeLinkTest();
    emit writeEnded(false);
}

void UsbLink::resumeLinkTest()
{
    if (!port_->isOpen())
        return;
    sendPing();
    armT2(ReplyTicks);
}

void UsbLink::onWatchdog()
{
    if (!writing_ || form_.closing())
        return;
    // On time-outs alone a packet is sent at most PacketResends + 1 times. The watchdog also runs
    // while the packet waits for buffer room, so a port that never drains ends the write in the
    // same way.
    if (resends_ < PacketResends) {
        ++resends_;
        sendPacket(index_ - 1);
        watchdog_.start();
        return;
    }
    abandonWrite();
    ui::Dialogs::messageBox(QStringLiteral("Связь с трансивером"), QStringLiteral("Трансивер не отвечает"),
                            ui::Button::Ok, ui::Icon::Error, true);
}

void UsbLink::onDeviceLost(const QString &error)
{
    // Saved first, because closePort() clears writing_ and emits writeEnded(false).
    const bool wasWriting = writing_;
    closePort();
    standalone(false);
    if (wasWriting) {
        form_.UnlockMenu();
        // Repeated after UnlockMenu(), so that what standalone() switched off stays off.
        form_.WrBtn->hide();
        form_.ItemWr->setEnabled(false);
        form_.ItemRead->setEnabled(false);
        ui::Dialogs::messageBox(QStringLiteral("Связь с трансивером"),
                                QStringLiteral("Com-порт трансивера закрыт, запись прервана: ") + error,
                                ui::Button::Ok, ui::Icon::Error, true);
    }
}

} // namespace quillon
