/*
 * Runs the TCP conversations with the 112 dispatch service as a state machine driven by socket
 * signals and timers. A send moves op_ from Idle through Connecting and Waiting, with Answered
 * added for ESC-terminated answers, and back to Idle; a test passes through Testing. finishSend
 * and finishTest are the exits: they reset the state and post the caller's callback through the
 * event loop. Handlers look at op_ before acting on a send or test, so a late signal or timer does
 * no harm to the next one. TDispatchChannels tests channel 1 and then channel 2, and a generation
 * number voids the callbacks of a check that was given up.
 */
#include "server/intake/DispatchChannels.h"

#include "common/SettingsStore.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/StatusView.h"
#include "server/intake/DispatchFraming.h"
#include "server/intake/DispatchSettings.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/NetDataModule.h"

#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <climits>

namespace halvorne
{

namespace
{

// A depth and not a flag: if an event raises another one from inside ServerEvent, the inner return
// must not make DispatchEventRunning false while the outer one still runs.
int eventDepth = 0;

} // namespace

// Exceptions end here, because the callers are socket and timer handlers in the middle of a state
// change. The catch also guarantees that the depth is counted down again. ServerEvent runs inside
// this call, so callers that go on afterwards must check op_ again.
void RaiseDispatchEvent(EventIntake &intake, const IncomingEvent &event)
{
    ++eventDepth;
    try {
        intake.ServerEvent(event);
    } catch (...) {
        LogCurrentError(QStringLiteral("ДП112: событие %1 не зарегистрировано").arg(event.Event));
    }
    --eventDepth;
}

bool DispatchEventRunning()
{
    return eventDepth > 0;
}

// Only literal IP addresses pass, as QHostAddress does no name lookup. The outputs are written on
// success alone; a port such as "0" or "70000" fails the range check, and the default -1 fails it
// too.
bool UsableAddress(const QString &address, const QString &port, QHostAddress *host, quint16 *portNumber)
{
    QHostAddress a;
    if (!a.setAddress(address.trimmed()) || a.isNull())
        return false;
    const int p = settings::intOrDefault(port, -1);
    if (p < 1 || p > 65535)
        return false;
    *host = a;
    *portNumber = quint16(p);
    return true;
}

// ---------------------------------------------------------------------------------------------
// One channel.

TDispatchChannel::TDispatchChannel(EventIntake &intake, int number, QTimer *waitAck, QObject *parent)
    : QObject(parent), Number(number), Socket(new QTcpSocket(this)), TimerWACK(waitAck),
      ConnectWait(new QTimer(this)), AnswerLimit(new QTimer(this)), intake_(intake)
{
    setObjectName(QStringLiteral("Socket_C%1").arg(number));
    ConnectWait->setSingleShot(true);
    AnswerLimit->setSingleShot(true);
    TimerWACK->setSingleShot(true);
    connect(Socket, &QTcpSocket::connected, this, &TDispatchChannel::SocketConnect);
    connect(Socket, &QTcpSocket::readyRead, this, &TDispatchChannel::SocketRead);
    connect(Socket, &QTcpSocket::disconnected, this, &TDispatchChannel::SocketLost);
    // Socket errors are not reported: the waits end by their own timers, a lost connection above.
    connect(Socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError)
            SocketLost();
    });
    connect(ConnectWait, &QTimer::timeout, this, &TDispatchChannel::ConnectTimeOut);
    connect(TimerWACK, &QTimer::timeout, this, &TDispatchChannel::TimerWACKTimer);
    connect(AnswerLimit, &QTimer::timeout, this, &TDispatchChannel::AnswerLimitTimer);
}

// Reports the bad address but does not end the operation: Send and Test must still bring their own
// callback to a result after calling this.
void TDispatchChannel::addressFailure()
{
    SwitchDispatchChannelOff(Number);
    LogError(QStringLiteral("ДП112: адрес или порт канала %1 непригоден, канал отключён").arg(Number));
    // The box comes after this handler, so no modal loop runs inside a send or test.
    const QString text = QStringLiteral("Ошибка IP-адреса или номера порта канала %1").arg(Number);
    QTimer::singleShot(0, this,
                       [text] { ShowBox(QStringLiteral("Связь с ДП112"), text, BoxOk, BoxIcon::Error); });
}

void TDispatchChannel::Send(const QByteArray &message, SendDone done)
{
    // The older operation must be finished before sendDone_ is overwritten below, otherwise its
    // caller would never hear back. An older send gets SendOff, an older test gets tested = false.
    if (op_ == Op::Testing)
        finishTest(false, false);
    else if (Sending())
        finishSend(SendOff); // one send per channel: an older one is given up
    sendDone_ = std::move(done);
    op_ = Op::Connecting;
    LastWrites.clear();
    gathered_.clear();

    const TDispatchSettings all = DispatchSettings();
    const TDispatchChannelSettings &s = all.Channel[Number - 1];
    // Checked after the callback is stored, so that finishSend can deliver SendOff in the usual
    // deferred way.
    if (Closing || !s.On) {
        finishSend(SendOff);
        return;
    }
    // Protocol, version and wait are copied for the whole send: the answer is then read by the
    // same protocol the message was framed in, even if the settings change meanwhile.
    protocol_ = all.Protocol;
    version_ = all.Version;
    waitMs_ = AnswerWaitSeconds(s.Wait) * 1000;
    message_ = message;

    // Each send uses a fresh connection. A disconnect signalled by this abort is ignored, because
    // SocketLost acts only in Waiting and op_ is already Connecting.
    Socket->abort();
    QHostAddress host;
    quint16 port = 0;
    if (!UsableAddress(s.Address, s.Port, &host, &port)) {
        addressFailure();
        finishSend(SendNoConnection);
        return;
    }
    ConnectWait->start(SendConnectMs);
    Socket->connectToHost(host, port);
    // Raised when the attempt starts, not when it succeeds; channel 1 gives "0E1".
    RaiseDispatchEvent(intake_,
                       {QStringLiteral("MS"), QStringLiteral("I"), QStringLiteral("0000"),
                        QStringLiteral("0E") + n(), n(), QStringLiteral("700"), QStringLiteral("00"), 4});
}

void TDispatchChannel::Test(bool manual, TestDone done)
{
    // Even a refusal goes through the event loop, so `done` is not called from inside Test and the
    // caller can finish its own bookkeeping first.
    auto later = [this](TestDone d) { QTimer::singleShot(0, this, [d] { d(false, false); }); };
    // A send takes precedence: the test is refused and the send goes on undisturbed.
    if (Sending()) {
        later(std::move(done));
        return;
    }
    if (op_ == Op::Testing)
        finishTest(false, false);
    const TDispatchChannelSettings s = DispatchSettings().Channel[Number - 1];
    if (Closing || !s.On) {
        later(std::move(done));
        return;
    }
    testDone_ = std::move(done);
    manual_ = manual;
    op_ = Op::Testing;
    Socket->abort();
    QHostAddress host;
    quint16 port = 0;
    if (!UsableAddress(s.Address, s.Port, &host, &port)) {
        addressFailure();
        // Nothing to wait for: the link counts as down.
        QTimer::singleShot(0, this, [this] {
            if (op_ == Op::Testing)
                ConnectTimeOut();
        });
        return;
    }
    ConnectWait->start(TestConnectMs);
    Socket->connectToHost(host, port);
}

// The caller's callback still runs later, with SendOff or tested = false. The state is reset
// before the abort, so the closing socket is not taken for a lost answer.
void TDispatchChannel::Cancel()
{
    if (Sending())
        finishSend(SendOff);
    else if (op_ == Op::Testing)
        finishTest(false, false);
    Socket->abort();
}

void TDispatchChannel::Close()
{
    if (Idle())
        Socket->abort();
}

// Reached for sends and tests alike. A connection that completes after its operation was given up
// still sets LinkUp and emits the signal, but writes nothing.
void TDispatchChannel::SocketConnect()
{
    LinkUp = true;
    emit connected(Number);
    if (op_ == Op::Testing) {
        ConnectWait->stop();
        if (Closing) {
            finishTest(false, false);
            return;
        }
        if (manual_)
            RaiseDispatchEvent(intake_, {QStringLiteral("MS"), QStringLiteral("I"), QStringLiteral("0000"),
                                         QStringLiteral("0E") + n(), n(), QStringLiteral("700"),
                                         QStringLiteral("00"), 4});
        // The event above may have cancelled the test or started a send, so the state is checked
        // again before the test is reported as passed. finishTest also closes the socket: a test
        // leaves no connection behind.
        if (op_ == Op::Testing)
            finishTest(true, true);
        return;
    }
    if (op_ != Op::Connecting)
        return;
    ConnectWait->stop();
    if (Closing) {
        finishSend(SendOff);
        return;
    }
    for (const QByteArray &frame : dispatch::FrameMessage(message_, protocol_, version_)) {
        // A short or failed write ends the send at once; the frames after it are not written.
        if (Socket->write(frame) != frame.size()) {
            LogError(QStringLiteral("ДП112: канал %1: сообщение не записано: %2")
                         .arg(Number)
                         .arg(Socket->errorString()));
            finishSend(SendLost);
            return;
        }
        // Each frame leaves as its own write.
        Socket->flush();
        LastWrites.append(frame.size());
    }
    Reply = 100;
    // Waiting begins once all frames are written. From here on a lost connection ends the send
    // with SendLost.
    op_ = Op::Waiting;
    TimerWACK->start(waitMs_);
    // Computed in 64 bits and capped, since QTimer takes an int. With a wait of 5000 ms and
    // AnswerLimitWaits 2 the limit is 10000 ms. Unlike TimerWACK, this timer is not restarted by
    // incoming bytes.
    AnswerLimit->start(int(std::min<qint64>(qint64(waitMs_) * AnswerLimitWaits, INT_MAX)));
}

void TDispatchChannel::SocketRead()
{
    const QByteArray chunk = Socket->readAll();
    if (chunk.isEmpty())
        return;
    // The bytes have already been taken from the socket, so stray data cannot become the start of
    // a later answer; up to 64 of them go to the log.
    if (op_ != Op::Waiting) {
        LogError(QStringLiteral("ДП112: канал %1: данные без ожидания ответа: %2")
                     .arg(Number)
                     .arg(PrintableBytes(chunk.left(64))));
        return;
    }
    // Stopped for each chunk; the branches below that still need more data must start it again, or
    // only AnswerLimit would end the send.
    TimerWACK->stop();
    if (Closing) {
        finishSend(SendOff);
        return;
    }
    gathered_.append(chunk);
    // The oversized data is thrown away but the send stays in Waiting: a complete answer may still
    // follow until one of the timers ends it.
    if (gathered_.size() > dispatch::MaxAnswerBytes) {
        LogError(QStringLiteral("ДП112: канал %1: ответ длиннее %2 байт отброшен")
                     .arg(Number)
                     .arg(dispatch::MaxAnswerBytes));
        gathered_.clear();
        TimerWACK->start(waitMs_);
        return;
    }
    if (protocol_ == dispatch::SosAccess) {
        // The whole collected buffer is parsed again on each read, so an answer split over several
        // chunks is handled. The status becomes the result of the send: 0 equals SendDelivered,
        // other values count as failures for the export.
        const int status = dispatch::SosStatus(gathered_);
        if (status == dispatch::NoAnswerYet) {
            TimerWACK->start(waitMs_); // a full wait for the rest of the answer
            return;
        }
        Reply = status;
        finishSend(status);
        return;
    }
    // In the other protocol an answer is complete when the chunk just read ends with ESC; the
    // field is then taken from everything gathered, not from this chunk alone.
    if (!chunk.endsWith(dispatch::ESC)) {
        TimerWACK->start(waitMs_);
        return;
    }
    const QString event = dispatch::MakerAnswerEvent(dispatch::ExtractReplyField('\x08', gathered_));
    gathered_.clear();
    Reply = 0;
    // Answered still counts as Sending, so a link test started meanwhile leaves the channel alone.
    op_ = Op::Answered; // nothing that runs inside the event below may take the answer again
    if (!event.isEmpty())
        RaiseDispatchEvent(intake_,
                           {QStringLiteral("C") + n(), QStringLiteral("21"), QStringLiteral("0000"), event,
                            QStringLiteral("---"), QStringLiteral("0"), QStringLiteral("0"), 5});
    // Skipped when the event cancelled this send or began another, whose state must not be ended
    // here.
    if (op_ == Op::Answered)
        finishSend(SendDelivered);
}

// One loss can arrive twice, as disconnected and as RemoteHostClosedError. The first call leaves
// Waiting, so the second does nothing.
void TDispatchChannel::SocketLost()
{
    if (op_ == Op::Waiting)
        finishSend(SendLost);
}

// Serves sends and tests. A send merely ends with SendNoConnection; a failed test also clears
// LinkUp and raises "0D" with the channel number, for example "0D2".
void TDispatchChannel::ConnectTimeOut()
{
    if (op_ == Op::Connecting) {
        finishSend(SendNoConnection);
        return;
    }
    if (op_ != Op::Testing)
        return;
    if (Closing) {
        finishTest(false, false);
        return;
    }
    Socket->abort();
    LinkUp = false;
    RaiseDispatchEvent(intake_,
                       {QStringLiteral("MS"), QStringLiteral("I"), QStringLiteral("0000"),
                        QStringLiteral("0D") + n(), n(), QStringLiteral("700"), QStringLiteral("00"), 4});
    // The event may have ended the test already; its callback must not be given a second result.
    if (op_ == Op::Testing)
        finishTest(true, false);
}

void TDispatchChannel::TimerWACKTimer()
{
    TimerWACK->stop();
    if (op_ != Op::Waiting)
        return;
    Reply = SendTimedOut;
    finishSend(SendTimedOut);
}

void TDispatchChannel::AnswerLimitTimer()
{
    if (op_ != Op::Waiting)
        return;
    // Bytes kept coming, but no complete answer: the send counts as unanswered.
    LogError(QStringLiteral("ДП112: канал %1: ответ не получен целиком за %2 с (%3 байт)")
                 .arg(Number)
                 .arg(qint64(waitMs_) * AnswerLimitWaits / 1000)
                 .arg(gathered_.size()));
    Reply = SendTimedOut;
    // finishSend comes before the abort: in the reverse order the disconnect would be seen in
    // Waiting and reported as SendLost.
    finishSend(SendTimedOut);
    // What the service still trickles is of no use: the next send opens the channel afresh.
    Socket->abort();
}

// The single exit of a send. It leaves the socket open; Close, Cancel or the next operation shuts
// it.
void TDispatchChannel::finishSend(int result)
{
    op_ = Op::Idle;
    ConnectWait->stop();
    TimerWACK->stop();
    AnswerLimit->stop();
    gathered_.clear();
    // Moved out before it is queued, so a callback that calls Send again can store its own without
    // losing it. The channel is the timer's context, so a callback still queued when the channel
    // is destroyed is dropped.
    SendDone done = std::move(sendDone_);
    sendDone_ = nullptr;
    if (done)
        QTimer::singleShot(0, this, [done, result] { done(result); });
}

// Unlike finishSend this closes the socket. Idle is set first, so the disconnect is not mistaken
// for an event of a running operation.
void TDispatchChannel::finishTest(bool tested, bool connectedNow)
{
    op_ = Op::Idle;
    ConnectWait->stop();
    Socket->abort();
    TestDone done = std::move(testDone_);
    testDone_ = nullptr;
    if (done)
        QTimer::singleShot(0, this, [done, tested, connectedNow] { done(tested, connectedNow); });
}

// ---------------------------------------------------------------------------------------------
// Both channels, the link test and the manual check.

TDispatchChannels::TDispatchChannels(EventIntake &intake, QTimer *timerTest, QTimer *waitAck1,
                                     QTimer *waitAck2, QObject *parent)
    : QObject(parent), C1(new TDispatchChannel(intake, 1, waitAck1, this)),
      C2(new TDispatchChannel(intake, 2, waitAck2, this)), Timer_Test(timerTest)
{
    setObjectName(QStringLiteral("DispatchChannels"));
    connect(Timer_Test, &QTimer::timeout, this, &TDispatchChannels::Timer_TestTimer);
    for (TDispatchChannel *c : {C1, C2})
        connect(c, &TDispatchChannel::connected, this, &TDispatchChannels::SocketConnect);
}

void TDispatchChannels::Send2SAV3_C1(const QByteArray &message, TDispatchChannel::SendDone done)
{
    C1->Send(message, std::move(done));
}

void TDispatchChannels::Send2SAV3_C2(const QByteArray &message, TDispatchChannel::SendDone done)
{
    C2->Send(message, std::move(done));
}

void TDispatchChannels::SocketConnect()
{
    // The first connection starts the link test when it does not run.
    if (!Timer_Test->isActive() && !checking_)
        restartTestTimer();
}

// The interval is read from the settings at each start, so a changed NetTest takes effect from the
// next round.
void TDispatchChannels::restartTestTimer()
{
    Timer_Test->setInterval(LinkTestSeconds(DispatchSettings().NetTest) * 1000);
    Timer_Test->start();
}

void TDispatchChannels::Timer_TestTimer()
{
    Timer_Test->stop();
    if (Closing)
        return;
    const TDispatchSettings s = DispatchSettings();
    // With both channels off there is nothing to test, but the timer goes on so that a channel
    // switched on later is picked up.
    if (!s.Channel[0].On && !s.Channel[1].On) {
        restartTestTimer();
        return;
    }
    if (checking_)
        return; // a manual check runs; it starts the timer again
    runCheck(false);
}

void TDispatchChannels::ManualCheck()
{
    runCheck(true);
}

void TDispatchChannels::runCheck(bool manual)
{
    Timer_Test->stop();
    // The new number makes callbacks of an earlier check stale, including those that Cancel queues
    // in the loop below.
    const int generation = ++generation_;
    checking_ = true;
    // A check that runs is given up for this one.
    for (TDispatchChannel *c : {C1, C2}) {
        // Neither sending nor idle means testing; a running send is left to finish.
        if (!c->Sending() && !c->Idle())
            c->Cancel();
    }
    checkChannel(1, manual, generation);
}

// Channel 2 is tested from channel 1's callback, so the tests run one after the other. An "off" or
// "sending" reply moves the chain on just as a real result does.
void TDispatchChannels::checkChannel(int number, bool manual, int generation)
{
    channel(number)->Test(manual, [this, number, manual, generation](bool, bool) {
        if (generation != generation_)
            return;
        if (Closing) {
            checking_ = false;
            return;
        }
        if (number == 1)
            checkChannel(2, manual, generation);
        else
            checkDone(generation);
    });
}

// Sole place where a completed check clears checking_ and restarts the timer; lights are refreshed
// from the LinkUp values the tests left.
void TDispatchChannels::checkDone(int generation)
{
    if (generation != generation_)
        return;
    checking_ = false;
    UpdateLights();
    restartTestTimer();
}

void TDispatchChannels::UpdateLights()
{
    const TDispatchSettings s = DispatchSettings();
    Status().showDispatchLight(1, C1->LinkUp, s.Channel[0].On);
    Status().showDispatchLight(2, C2->LinkUp, s.Channel[1].On);
}

void TDispatchChannels::CloseAll()
{
    C1->Close();
    C2->Close();
}

void TDispatchChannels::Cancel()
{
    // Must precede the channel cancels: their queued callbacks then find an old generation and do
    // not carry on to channel 2 or restart the timer.
    ++generation_;
    checking_ = false;
    C1->Cancel();
    C2->Cancel();
}

} // namespace halvorne
