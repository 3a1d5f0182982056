/*
 * Drives the UDP conversation with one transceiver, through connecting, writing and reading, as
 * callbacks on the event loop. state_ says which reply is acceptable now and step_ which exchange
 * is running; handle() chooses by the first, writeStepDone() and failExchange() by the second, so
 * the two are changed together. Commands pass through send(), which keeps the last one in
 * sendBuffer_ for the reply timer to repeat. An exchange ends in finishWrite(), finishRead(),
 * failExchange() or stop(), and each of these returns to idle before it emits the result.
 */
#include "configurator/links/LanLink.h"

#include "configurator/ui/Build.h"
#include "configurator/ui/TA_Form.h"
#include "platform/sys/Registry.h"
#include "platform/ui/Dialogs.h"

#include <QAction>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QUdpSocket>

namespace quillon
{

namespace
{

const QString LinkCaption = QStringLiteral("Связь с трансивером");
const QString ConfigCaption = QStringLiteral("Конфигурирование трансивера");

// Stops at the first zero byte, so binary bytes are appended to its result one by one, as the
// block builders do.
QByteArray text(const char *s)
{
    return QByteArray(s);
}

// StrToIp's address (first number in the lowest byte) as a network address.
QHostAddress hostAddress(quint32 a)
{
    return QHostAddress(
        quint32((a & 0xFF) << 24 | ((a >> 8) & 0xFF) << 16 | ((a >> 16) & 0xFF) << 8 | ((a >> 24) & 0xFF)));
}

// The size test comes first, so d[2] and d[5] exist here and d[11] exists when handleRead() takes
// the block index from it.
bool isBlock(const QByteArray &d)
{
    return d.size() > 11 && d[2] == '+' && d[5] == 'Y';
}

} // namespace

LanLink::LanLink(TA_Form &form, QObject *parent)
    : QObject(parent), form_(form), image_(form.records()), readImage_(form.records())
{
    connect(&TimerUDP, &QTimer::timeout, this, &LanLink::TimerUDPTimer);
    connect(&TimerWaitAck, &QTimer::timeout, this, &LanLink::TimerWaitAckTimer);
    // One silent gap ends a read, so this timer fires once; TimerWaitAck repeats and needs no
    // restart between resends.
    TimerWaitBlock.setSingleShot(true);
    connect(&TimerWaitBlock, &QTimer::timeout, this, &LanLink::TimerWaitBlockTimer);
    connect(&connectTimer_, &QTimer::timeout, this, &LanLink::connectRound);
    setTiming(Timing());
}

LanLink::~LanLink() = default;

// A running QTimer given a new interval starts over with it; connectRounds is taken up by the next
// connectTo().
void LanLink::setTiming(const Timing &timing)
{
    timing_ = timing;
    TimerUDP.setInterval(timing.keepAliveMs);
    TimerWaitAck.setInterval(timing.ackMs);
    TimerWaitBlock.setInterval(timing.blockMs);
    connectTimer_.setInterval(timing.connectRoundMs);
}

quint16 LanLink::configuredLocalPort()
{
    sys::Registry registry;
    return sys::readPort(registry, QString::fromLatin1(kLanPortsKey), QStringLiteral("Local"), 9999);
}

quint16 LanLink::configuredRemotePort()
{
    sys::Registry registry;
    return sys::readPort(registry, QString::fromLatin1(kLanPortsKey), QStringLiteral("Remote"), 9999);
}

bool LanLink::exchangeRunning() const
{
    return step_ != Step::None;
}

// state_ is Idle before the first connect and after stop() too, so the socket has to be tested as
// well.
bool LanLink::canWrite() const
{
    return form_.linkMode() == LinkMode::Lan && socket_ != nullptr && state_ == lan::Idle &&
           step_ == Step::None;
}

void LanLink::LanClick()
{
    if (form_.closing())
        return;
    const QString offered =
        form_.settings().lanAddress.isEmpty() ? QStringLiteral("192.168.1.221") : form_.settings().lanAddress;
    bool ok = false;
    const QString address = ui::Dialogs::inputBox(
        QStringLiteral("Работа по ЛВС"), QStringLiteral("Введите IP-адрес трансивера"), offered, &ok);
    if (!ok)
        return;
    connectTo(address);
}

// Returns once the attempt has begun: true means that the port is bound and the wait has started,
// and connectEnded() brings the outcome later. The refusals in here return false without that
// signal.
bool LanLink::connectTo(const QString &address)
{
    // Ends what is running and frees the local port first, or the bind below could collide with
    // this link's own socket.
    stop();
    const quint32 ip = StrToIp(address);
    if (ip == 0) {
        ui::Dialogs::messageBox(QStringLiteral("Ошибка"), QStringLiteral("Недопустимый IP-адрес трансивера."),
                                ui::Button::Ok, ui::Icon::Error, true);
        return false;
    }
    localPort_ = configuredLocalPort();
    remotePort_ = configuredRemotePort();
    socket_ = new QUdpSocket(this);
    // No address sharing: a port held by another program must fail here.
    if (!socket_->bind(QHostAddress::AnyIPv4, localPort_, QAbstractSocket::DontShareAddress)) {
        // Read before closeSocket(), which sets the pointer to null.
        const QString error = socket_->errorString();
        closeSocket();
        form_.setLinkMode(LinkMode::None, standaloneEnding());
        ui::Dialogs::messageBox(
            QStringLiteral("Работа по ЛВС"),
            QStringLiteral(
                "UDP-порт %1 конфигуратора не открыт: %2\nПорт занят другой программой (на компьютере "
                "сервера его держит служба трансиверов сервера). Порт конфигуратора задается "
                "значением Local ключа %3 реестра станции.")
                .arg(localPort_)
                .arg(error, QString::fromLatin1(kLanPortsKey)),
            ui::Button::Ok, ui::Icon::Error, true);
        return false;
    }
    connect(socket_, &QUdpSocket::readyRead, this, &LanLink::ConfUDPDataReceived);
    remote_ = hostAddress(ip);
    remoteText_ = address;
    form_.setLinkMode(LinkMode::Lan, QStringLiteral("      Канал LAN IP: ") + address);
    form_.setStatus(QStringLiteral("Соединение с ") + address);
    form_.LockMenu();
    form_.Gauge->hide();
    state_ = lan::Connecting;
    step_ = Step::None;
    // The first "AT+CONFIG" goes out one interval from now, not at once; with the default timing
    // about five are sent before the connect rounds run out.
    TimerUDP.start();
    connectLeft_ = timing_.connectRounds;
    connectTimer_.start();
    return true;
}

void LanLink::connectRound()
{
    if (form_.closing()) {
        stop();
        return;
    }
    if (state_ != lan::Connecting) {
        connectTimer_.stop();
        return;
    }
    // Counted down before the test, so 11 rounds of 510 ms give up at the eleventh tick, about 5.6
    // s after connectTo().
    if (--connectLeft_ > 0)
        return;
    connectTimer_.stop();
    TimerUDP.stop();
    form_.setStatus(QStringLiteral("Нет связи с ") + remoteText_);
    closeSocket();
    form_.setLinkMode(LinkMode::None, standaloneEnding());
    form_.ItemLink->menuAction()->setEnabled(true);
    form_.ItemLoad->setEnabled(true);
    form_.ItemSave->setEnabled(true);
    emit connectEnded(false);
}

void LanLink::endConnect(bool ok)
{
    connectTimer_.stop();
    if (ok)
        form_.setStatus(QString());
    emit connectEnded(ok);
}

// step_ is saved and cleared before the signals go out, so a slot that calls back finds the link
// idle and without a socket. A connect that is cut short here emits nothing.
void LanLink::stop()
{
    TimerUDP.stop();
    TimerWaitAck.stop();
    TimerWaitBlock.stop();
    connectTimer_.stop();
    const Step was = step_;
    step_ = Step::None;
    state_ = lan::Idle;
    closeSocket();
    if (was == Step::Read)
        emit readEnded(false);
    else if (was != Step::None)
        emit writeEnded(false);
}

void LanLink::closeSocket()
{
    if (socket_) {
        socket_->close();
        // Deleted later, since stop() can run inside this socket's own readyRead handler; the null
        // pointer ends the loop there when handling a reply has closed the link.
        socket_->deleteLater();
        socket_ = nullptr;
    }
}

void LanLink::send(const QByteArray &command)
{
    if (!socket_)
        return;
    // Kept so that TimerWaitAckTimer() can repeat it. UDP reports no delivery, so a lost datagram
    // shows only as a missing reply.
    sendBuffer_ = command;
    socket_->writeDatagram(sendBuffer_, remote_, remotePort_);
}

// retries is the number of time-outs allowed, the last of them being the failure: 7 gives the
// first send and six resends, and at the default 5 s each the exchange fails after 35 s.
void LanLink::sendWithRetries(const QByteArray &command, int retries)
{
    retries_ = retries;
    send(command);
}

void LanLink::TimerUDPTimer()
{
    if (form_.closing()) {
        stop();
        return;
    }
    send(text("AT+CONFIG"));
}

void LanLink::TimerWaitAckTimer()
{
    if (form_.closing()) {
        stop();
        return;
    }
    if (--retries_ <= 0) {
        state_ = lan::Failed;
        failExchange();
        return;
    }
    send(sendBuffer_);
}

// Started after an accepted block of a read; the silence ends the read without a resend, unlike
// the reply time-out.
void LanLink::TimerWaitBlockTimer()
{
    if (form_.closing()) {
        stop();
        return;
    }
    state_ = lan::Failed;
    failExchange();
}

void LanLink::ConfUDPDataReceived()
{
    // Drained in a loop, since QUdpSocket need not signal again for datagrams left pending.
    // socket_ is tested on each round because handling a reply can close the link.
    while (socket_ && socket_->hasPendingDatagrams()) {
        const qint64 size = socket_->pendingDatagramSize();
        if (size < 1 || size > lan::MaxDatagram) {
            // The length first: an empty or oversized datagram is dropped unread.
            socket_->readDatagram(nullptr, 0);
            continue;
        }
        QByteArray d(size, Qt::Uninitialized);
        QHostAddress sender;
        const qint64 got = socket_->readDatagram(d.data(), size, &sender);
        if (got != size)
            continue;
        // Only the chosen transceiver is heard; the address is compared, not its text.
        if (!sender.isEqual(remote_, QHostAddress::ConvertV4MappedToIPv4))
            continue;
        if (form_.closing()) {
            stop();
            return;
        }
        handle(d);
    }
}

void LanLink::handle(const QByteArray &d)
{
    // A reply is accepted only in the state that waits for it. So an "OK" to the keep-alive is
    // dropped while Idle, and an "OK" to "AT+CONFIG" is dropped while the verdict is awaited.
    switch (state_) {
    case lan::Connecting:
        if (d == "OK") {
            state_ = lan::Idle;
            form_.Gauge->show();
            form_.UnlockMenu();
            endConnect(true);
        }
        break;
    case lan::WaitOk:
        if (d == "OK") {
            state_ = lan::Acked;
            TimerWaitAck.stop();
            writeStepDone();
        }
        break;
    case lan::WaitReady:
        if (d.size() == 5 && d[1] == 'E' && d[4] == 'Y') {
            state_ = lan::WaitOk;
            TimerWaitAck.stop();
            writeStepDone();
        }
        break;
    case lan::WaitVerdict:
        if (d.size() == 4 && d[0] == 'G' && d[3] == 'D')
            finishWrite(true);
        else if (d.size() == 3 && d[0] == 'B' && d[2] == 'D')
            finishWrite(false);
        break;
    case lan::Reading:
        handleRead(d);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------------------------
// Write.

void LanLink::startWrite(const PacketQueue &)
{
    // The blocks are cut from the image the packets were built from.
    image_ = form_.image();
    // Must be off during the exchange: a keep-alive would replace sendBuffer_, and the next
    // time-out would repeat "AT+CONFIG" instead of the block that got no reply.
    TimerUDP.stop();
    total_ = ConfigImage::sizeFor(form_.records());
    progress_ = 0;
    form_.Gauge->setValue(0);
    form_.Gauge->show();
    state_ = lan::WaitReady;
    step_ = Step::Start;
    sendWithRetries(text("AT+DATF"), WriteRetries);
    TimerWaitAck.start();
}

// n counts from 1, and so do the records: block 1 starts at record 1, block 2 at record 5 * 2 - 4
// = 6. A read numbers its blocks from 0.
void LanLink::sendRecordBlock(int n)
{
    QByteArray block = text("AT+FPD0=");
    // 0x00EB is 235, the length of five 47-byte records; with the 8 characters and these four
    // bytes the datagram is 247 long, the same as lan::RecordBlockSize.
    block.append(char(0x00)).append(char(0xEB)).append(char(0x00)).append(char(n));
    block.append(image_.bytes().mid(image_.recordOffset(5 * n - 4), 5 * RecordSize));
    sendWithRetries(block, WriteRetries);
    state_ = lan::WaitOk;
    TimerWaitAck.start();
}

void LanLink::sendHeaderBlock()
{
    QByteArray block = text("AT+FPD0=");
    // 0x01A6 is 422, which is lan::HeaderBlockSize less the 12 bytes in front of the data.
    block.append(char(0x01)).append(char(0xA6)).append(char(0x00)).append(char(0x01));
    block.append(image_.bytes().mid(image_.headerOffset(), HeaderSize));
    sendWithRetries(block, WriteRetries);
    state_ = lan::WaitOk;
    TimerWaitAck.start();
}

// Entered when the awaited reply has come. step_ still names the step just confirmed, so its bytes
// are credited to the progress here before the next command is sent. handle() has stopped
// TimerWaitAck, and each step starts it again with its send.
void LanLink::writeStepDone()
{
    auto gauge = [this] { form_.Gauge->setValue(int(progress_ * 100 / qMax<qint64>(total_, 1))); };
    switch (step_) {
    case Step::Start:
        step_ = Step::Blocks;
        block_ = 1;
        sendRecordBlock(block_);
        break;
    case Step::Blocks:
        progress_ += 5 * RecordSize;
        gauge();
        // With 300 records the blocks run from 1 to 60, and the header goes out after the reply to
        // block 60.
        if (block_ < form_.records() / 5) {
            sendRecordBlock(++block_);
        } else {
            step_ = Step::Header;
            sendHeaderBlock();
        }
        break;
    case Step::Header:
        progress_ += HeaderSize;
        gauge();
        // The write end is not waited for: the commit follows at once, and the reply time-out
        // resends the commit from now on.
        sendWithRetries(text("AT+FPDE"), WriteRetries);
        TimerWaitAck.start();
        state_ = lan::WaitVerdict;
        step_ = Step::Verdict;
        // Replaces both sendBuffer_ and the counter, so "AT+FPDE" is not repeated: "AT+CONFIG" is
        // resent up to 18 times, and the nineteenth time-out, after 95 s by default, fails the
        // write.
        sendWithRetries(text("AT+CONFIG"), VerdictRetries);
        break;
    default:
        break;
    }
}

// State, timers and menu are settled before the box and the signal, so code that runs from either
// finds the link idle and the keep-alive started again.
void LanLink::finishWrite(bool good)
{
    TimerWaitAck.stop();
    state_ = lan::Idle;
    step_ = Step::None;
    TimerUDP.start();
    form_.UnlockMenu();
    form_.Gauge->setValue(0);
    if (good)
        ui::Dialogs::messageBox(ConfigCaption,
                                QStringLiteral("Запись конфигурации трансивера № ") +
                                    form_.settings().factoryNumber + QStringLiteral(" выполнена"),
                                ui::Button::Ok, ui::Icon::Information, true);
    else
        ui::Dialogs::messageBox(ConfigCaption, QStringLiteral("Ошибка при записи конфигурации"),
                                ui::Button::Ok, ui::Icon::Error, true);
    emit writeEnded(good);
}

// Common end of the reply and block time-outs. step_ is the sole record of which exchange failed,
// so it is copied before it is cleared; the copy picks the message and the signal.
void LanLink::failExchange()
{
    const Step was = step_;
    step_ = Step::None;
    TimerWaitAck.stop();
    TimerWaitBlock.stop();
    state_ = lan::Idle;
    form_.UnlockMenu();
    if (was == Step::Read) {
        form_.Gauge->setValue(0);
        TimerUDP.start();
        ui::Dialogs::messageBox(LinkCaption, QStringLiteral("Ошибка при чтение конфигурации."),
                                ui::Button::Ok, ui::Icon::Error, true);
        emit readEnded(false);
        return;
    }
    // A failed write leaves the keep-alive off until the next connect or read.
    ui::Dialogs::messageBox(LinkCaption,
                            was == Step::Blocks ? QStringLiteral("Трансивер не отвечает ")
                                                : QStringLiteral("Трансивер не отвечает"),
                            ui::Button::Ok, ui::Icon::Error, true);
    emit writeEnded(false);
}

// ---------------------------------------------------------------------------------------------
// Read.

void LanLink::ItemReadClick()
{
    // Refused while a connect or another exchange runs, as they share state_, the timers and
    // sendBuffer_.
    if (form_.closing() || form_.linkMode() != LinkMode::Lan || !socket_ || state_ != lan::Idle ||
        step_ != Step::None)
        return;
    form_.LockMenu();
    // Read into an image of its own: the window keeps what it has until the read is complete.
    readImage_ = ConfigImage(form_.records());
    // No block index is -1, so the first block counts as new even when its index is 0.
    lastBlock_ = -1;
    afterHeader_ = false;
    progress_ = 0;
    total_ = ConfigImage::sizeFor(form_.records());
    TimerUDP.stop();
    form_.WrBtn->hide();
    form_.ItemWr->setEnabled(false);
    step_ = Step::Read;
    sendWithRetries(text("AT+READF"), WriteRetries);
    // Replies are handled from the event loop, so none can be handled between the send above and
    // this line.
    state_ = lan::Reading;
    TimerWaitAck.start();
}

// The size and the index byte tell record blocks, header blocks and the end apart. A datagram that
// fits none of them is ignored and leaves the timers running, so it does not prolong the wait.
void LanLink::handleRead(const QByteArray &d)
{
    const int mark = form_.records() / 5; // 60 or 120; block indexes run below it
    auto acknowledge = [this] { send(text("AT+RDY0")); };
    auto gauge = [this] { form_.Gauge->setValue(int(progress_ * 100 / qMax<qint64>(total_, 1))); };
    if (d.size() == lan::RecordBlockSize && isBlock(d) && quint8(d[11]) < mark) {
        // From the first block on the reply time-out is off, and TimerWaitBlock limits each gap
        // between blocks instead, not the read as a whole.
        TimerWaitAck.stop();
        TimerWaitBlock.stop();
        const int b = quint8(d[11]);
        // A block repeated in a row, as after a lost acknowledgement, is acknowledged again but
        // neither stored nor counted twice.
        if (b != lastBlock_) {
            lastBlock_ = b;
            // b counts from 0: block 0 fills records 1 to 5, and block 1 starts at record 6.
            const int offset = readImage_.recordOffset(5 * b + 1);
            for (int i = 0; i < 5 * RecordSize; ++i)
                readImage_.setByte(offset + i, quint8(d[12 + i]));
            progress_ += 5 * RecordSize;
            gauge();
        }
        afterHeader_ = false;
        acknowledge();
        TimerWaitBlock.start();
    } else if ((d.size() == lan::HeaderBlockSize || d.size() == lan::ShortHeaderSize) && isBlock(d) &&
               quint8(d[11]) == mark) {
        TimerWaitAck.stop();
        TimerWaitBlock.stop();
        const bool full = d.size() == lan::HeaderBlockSize;
        // A short header carries 102 bytes; the loop below zeroes the rest up to HeaderSize, so
        // nothing of a full header stored earlier in the same read remains.
        const int count = full ? HeaderSize : lan::ShortHeaderBytes;
        for (int i = 0; i < HeaderSize; ++i)
            readImage_.setHeaderByte(i, i < count ? quint8(d[12 + i]) : 0);
        progress_ += count;
        gauge();
        afterHeader_ = true;
        acknowledge();
        TimerWaitBlock.start();
    } else if (d.size() == lan::EndSize && d[2] == '+' && d[6] == 'E') {
        // The end is taken only right after a header block.
        if (!afterHeader_)
            return;
        acknowledge();
        state_ = lan::ReadDone;
        TimerWaitBlock.stop();
        finishRead();
    }
}

// The factory number in the message comes from readImage_, because the window keeps its old image
// until takeReadImage() is called after the box. The link is already idle by then.
void LanLink::finishRead()
{
    TimerWaitAck.stop();
    TimerWaitBlock.stop();
    TimerUDP.start();
    step_ = Step::None;
    state_ = lan::Idle;
    form_.Gauge->setValue(0);
    ui::Dialogs::messageBox(ConfigCaption,
                            QStringLiteral("Чтение конфигурации трансивера № ") +
                                QString::number(readImage_.header32(hdr::FactoryNumber)) +
                                QStringLiteral(" выполнено."),
                            ui::Button::Ok, ui::Icon::Information, true);
    form_.takeReadImage(readImage_);
    emit readEnded(true);
}

} // namespace quillon
