/*
 * Drives a GSM modem over a serial port with AT commands, as a chain of asynchronous steps on the
 * Qt event loop. runStep sends a command and keeps a continuation; a reply, a timeout or a lost
 * port turns ModemStep from the step's number into 0 (success) or -1 (failure), and check() passes
 * that outcome to the continuation, which tries() makes into a repeat or the next stage. Power and
 * call operations share this state, so busy_ admits one at a time. OpenPort must succeed first:
 * without a port, power operations end at once and calls fail at registration.
 */
#include "workstation/devices/GsmModem.h"

#include "platform/serial/Port.h"
#include "workstation/data/Boxes.h"

#include <QRegularExpression>
#include <algorithm>

namespace ws
{

namespace
{

// A function-local static is built on first use, so the timing is ready however early it is asked
// for.
ModemTiming &timingStore()
{
    static ModemTiming t;
    return t;
}

QString tryText(int attempt)
{
    return QStringLiteral("(") + QString::number(attempt) + QStringLiteral(")");
}

const QString &noAnswerText()
{
    static const QString t = QStringLiteral("Модем не отвечает!");
    return t;
}

} // namespace

// Hands out the one shared instance, not a copy: a change applies to all modems. runStep and
// portTicks read it afresh each time, while ModemCallSimCom takes its check intervals once, at the
// start of a call.
ModemTiming &modemTiming()
{
    return timingStore();
}

// Assigns into the same object, so references already held stay valid and see the defaults.
void resetModemTiming()
{
    timingStore() = ModemTiming{};
}

// Accepts an optional plus and 3 to 20 digits, nothing else: "112" and "+123" pass, "12" and
// "8-800" do not. Spaces around the number also make it fail.
bool DialNumberValid(const QString &number)
{
    static const QRegularExpression rule(QStringLiteral("^\\+?[0-9]{3,20}$"));
    return rule.match(number).hasMatch();
}

// An empty text means there is nothing to report. Failed dialling, set-up, hang-up, switching off
// of reports and a missing end of call share the default text.
QString CallResultText(int result, const QString &number)
{
    switch (result) {
    case TGsmModem::Done:
        return {};
    case TGsmModem::NoRegistration:
        return QStringLiteral("Нет связи с оператором мобильной связи!");
    case TGsmModem::NoAnswer:
        return number + QStringLiteral(" не отвечает!");
    default:
        return noAnswerText();
    }
}

// A step repeated while it fails, at most `count` times.
struct TGsmModem::TryLoop {
    int count = 1;
    // Starts one attempt, numbered from 1. The loop moves on only when `next` is called, so each
    // body must pass it on to a step.
    std::function<void(int attempt, Next next)> body;
    Next done;
};

TGsmModem::TGsmModem(QObject *parent)
    : QObject(parent), checkTimer_(new QTimer(this)), bound_(new QTimer(this))
{
    setObjectName(QStringLiteral("GsmModem"));
    // bound_ fires once per step, while checkTimer_ keeps firing until check() or a later runStep
    // stops it.
    bound_->setSingleShot(true);
    connect(checkTimer_, &QTimer::timeout, this, &TGsmModem::check);
    connect(bound_, &QTimer::timeout, this, [this] {
        // The step's own bound: the port's reply timers may be gone (the port closed) or kept
        // disarmed by endless noise.
        if (pending_ && ModemStep == waitStep_) {
            disarmTimers();
            ModemStep = -1;
            scheduleCheck();
        }
    });
}

TGsmModem::~TGsmModem()
{
    // The waiting step is dropped, not completed, so no completion callback is run from here.
    pending_ = nullptr;
}

// Converts the modem's own ticks to the port's, rounding up so that a wait is never cut short: if
// kTickMs were 55, 100 ms would give (100 + 54) / 55 = 2. The result is at least 1, because 0 is
// the count disarmTimers uses to switch a trigger off.
int TGsmModem::portTicks(int ticks) const
{
    const qint64 ms = qint64(std::max(0, ticks)) * std::max(1, modemTiming().tickMs);
    return int(std::max<qint64>(1, (ms + serial::kTickMs - 1) / serial::kTickMs));
}

// Replaces any earlier port, so it can be called again to change the number. A number below 1 just
// closes the old port and returns false.
bool TGsmModem::OpenPort(int com)
{
    GsmPortReady = false;
    if (port_) {
        port_->close();
        // Deletion is deferred to the event loop, so a port that is still delivering a signal is
        // not destroyed under its own call.
        port_->deleteLater();
        port_ = nullptr;
    }
    replyTimeout_ = endOfReply_ = 0;
    if (com < 1)
        return false;
    port_ = serial::createPort(this);
    port_->setObjectName(QStringLiteral("GSMPort"));
    port_->setComNumber(com);
    port_->setBaud(9600);
    port_->setDtr(false);
    port_->setRts(false);
    if (!port_->open())
        return false;
    // The triggers are requested once the port is open. A handle of 0 stands for "no trigger" in
    // this class, which is why both must be positive before the port counts as ready.
    replyTimeout_ = port_->addTimerTrigger();
    endOfReply_ = port_->addTimerTrigger();
    connect(port_, &serial::Port::trigger, this, &TGsmModem::GSMPortTrigger);
    connect(port_, &serial::Port::deviceLost, this, [this](const QString &) { portLost(); });
    GsmPortReady = replyTimeout_ > 0 && endOfReply_ > 0;
    return GsmPortReady;
}

void TGsmModem::portLost()
{
    // The port closed itself (the device went away): its timers are gone with it.
    GsmPortReady = false;
    replyTimeout_ = endOfReply_ = 0;
    // A step still waiting is failed now instead of sitting out its bound; one that already has
    // its result keeps it.
    if (pending_ && ModemStep == waitStep_) {
        ModemStep = -1;
        scheduleCheck();
    }
    // With no operation running there is no step to fail, so the off state is announced here.
    if (!busy_)
        setOn(false);
}

// The type selects both the command sequence and the reply parser, so it may not change in the
// middle of an operation. Item 0 is SimCom, any other SonyEricsson; false means the click was
// refused.
bool TGsmModem::SMGroupClick(int item)
{
    if (busy_)
        return false;
    type_ = item == 0 ? SimCom : SonyEricsson;
    return true;
}

void TGsmModem::setStatus(const QString &text)
{
    status_ = text;
    emit statusChanged(text);
}

void TGsmModem::setOn(bool on)
{
    on_ = on;
    emit modemStateChanged(on);
}

void TGsmModem::begin(bool call)
{
    busy_ = true;
    inCall_ = call;
    emit busyChanged(true);
}

// Returns true when there is no usable port, after telling the user and marking the modem off. The
// caller must still end its operation, or busy_ would stay set.
bool TGsmModem::noPort()
{
    if (GsmPortReady && port_ && port_->isOpen())
        return false;
    setStatus(QString());
    Box(QStringLiteral("Оборудование"), QStringLiteral("Нет Com-порта!"), ui::Button::Ok, ui::Icon::Error,
        true);
    ModemStep = -1;
    setOn(false);
    return true;
}

// False means another operation is running and `done` is discarded uncalled. With no port,
// `done(false)` runs before this method returns, so callers must not rely on it arriving later.
bool TGsmModem::PowerOn(std::function<void(bool on)> done)
{
    if (busy_)
        return false;
    begin(false);
    powerDone_ = std::move(done);
    if (type_ == SimCom)
        ModemOnSimCom();
    else
        ModemOnSonyEricsson();
    return true;
}

bool TGsmModem::PowerOff(std::function<void()> done)
{
    if (busy_)
        return false;
    begin(false);
    offDone_ = std::move(done);
    if (type_ == SimCom)
        ModemOffSimCom();
    else
        ModemOffSonyEricsson();
    return true;
}

// No port check is made here: with the port closed each registration attempt fails in SendAT, and
// after three of them the call ends with NoRegistration.
bool TGsmModem::Call(const QString &number, std::function<void(int result)> done)
{
    if (busy_)
        return false;
    begin(true);
    callDone_ = std::move(done);
    if (type_ == SimCom)
        ModemCallSimCom(number);
    else
        ModemCallSonyEricsson(number);
    return true;
}

void TGsmModem::Abort()
{
    // The flag by itself ends nothing; check() acts on it, and only during a call, so power
    // operations run to their end. A flag left over from idle time is cleared by the first
    // registration attempt of the next call.
    DialAborted = true;
    // A call of the SonyEricsson set checks at once; the SimCom set at its next check.
    if (inCall_ && pending_ && !checkTimer_->isActive())
        scheduleCheck();
}

// Ends both power operations; begin() let only one in, so at most one of the two callbacks is set.
void TGsmModem::endPower(bool on)
{
    busy_ = false;
    inCall_ = false;
    // The callbacks are moved out and busy_ is cleared before anything is notified. A handler may
    // therefore start a new operation at once without its callback being overwritten or wiped
    // here.
    auto done = std::move(powerDone_);
    auto offDone = std::move(offDone_);
    powerDone_ = nullptr;
    offDone_ = nullptr;
    emit busyChanged(false);
    if (done)
        done(on);
    if (offDone)
        offDone();
}

// Same order as endPower: the state is reset first, so `done` may place the next call directly.
void TGsmModem::endCall(int result)
{
    busy_ = false;
    inCall_ = false;
    auto done = std::move(callDone_);
    callDone_ = nullptr;
    emit busyChanged(false);
    if (done)
        done(result);
}

// ---- the port ------------------------------------------------------------------------------------

void TGsmModem::SendAT(const QByteArray &command)
{
    if (!port_ || !port_->isOpen() || !port_->putBlock(command + '\r')) {
        // Nothing reached the modem: the step fails without waiting for a reply that cannot come.
        ModemStep = -1;
        scheduleCheck();
        return;
    }
    // Counting starts after the command was accepted by the port, and covers the wait for the
    // first byte; from then on the end-of-reply trigger takes over.
    armReplyTimeout();
}

void TGsmModem::armReplyTimeout()
{
    if (port_ && replyTimeout_)
        port_->setTimerTrigger(replyTimeout_, portTicks(modemTiming().replyTimeoutTicks), true);
}

// A closed port is left alone.
void TGsmModem::disarmTimers()
{
    if (port_ && port_->isOpen()) {
        if (replyTimeout_)
            port_->setTimerTrigger(replyTimeout_, 0, false);
        if (endOfReply_)
            port_->setTimerTrigger(endOfReply_, 0, false);
    }
}

// Assembles a reply from pieces. Every arrival restarts a short silence timer, and when that runs
// out the text gathered so far counts as one complete reply. If nothing arrives at all, the reply
// timer fails the step instead.
void TGsmModem::GSMPortTrigger(int kind, int handle, int count)
{
    if (!port_)
        return;
    if (kind == serial::Port::Data) {
        disarmTimers();
        // Bytes that came in after the trigger was raised are taken too. All are read even when
        // the buffer is full, so the port's queue still empties; with a cap of 100 and 95
        // characters held, 20 new bytes add 5.
        const QByteArray bytes = port_->getBlock(std::max(count, port_->inBuffUsed()));
        const int room = std::max(0, modemTiming().replyCap - int(buffer_.size()));
        // Each byte one character, whatever it is: positions in a reply count bytes.
        buffer_ += QString::fromLatin1(bytes.left(room));
        if (endOfReply_)
            port_->setTimerTrigger(endOfReply_, portTicks(modemTiming().endOfReplyTicks), true);
        return;
    }
    if (kind != serial::Port::Timer)
        return;
    if (handle == endOfReply_ && endOfReply_) {
        if (replyTimeout_)
            port_->setTimerTrigger(replyTimeout_, 0, false);
        // Copied and cleared before parsing, so the next reply starts from an empty buffer.
        const QString reply = buffer_;
        buffer_.clear();
        if (type_ == SimCom)
            ModemReplySimCom(reply);
        else
            ModemReplySonyEricsson(reply);
    } else if (handle == replyTimeout_ && replyTimeout_) {
        ModemStep = -1;
        scheduleCheck();
    }
}

void TGsmModem::ModemReplySimCom(const QString &reply)
{
    parseReply(reply, 14);
}

void TGsmModem::ModemReplySonyEricsson(const QString &reply)
{
    parseReply(reply, 12);
}

// Turns a reply into success or failure according to the step that is waiting. For commands an
// "OK" anywhere in the text is enough, so an echo in front of it does no harm; steps 6 and 7 test
// one character at a fixed position.
void TGsmModem::parseReply(const QString &reply, int connectionPos)
{
    switch (ModemStep) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 8:
    case 9:
        ModemStep = reply.contains(QLatin1String("OK")) ? 0 : -1;
        break;
    case 6:
        // `connectionPos` counts from 1. For SimCom it is 14: in CR LF "+CLCC: 1,0,0" the 14th
        // character is the third field, the call state, where 0 means an active call. A shorter
        // reply is a failure.
        ModemStep = reply.size() >= connectionPos && reply.at(connectionPos - 1) == QLatin1Char('0') ? 0 : -1;
        break;
    case 7:
        // The 8th character: "R" of "NO CARRIER" after its leading CR LF.
        ModemStep = reply.size() >= 8 && reply.at(7) == QLatin1Char('R') ? 0 : -1;
        break;
    default:
        // ModemStep is already 0 or -1, so text arriving after the result is ignored and cannot
        // change it.
        return;
    }
    scheduleCheck();
}

// ---- steps ---------------------------------------------------------------------------------------

void TGsmModem::runStep(int step, const QByteArray &command, int checkMs, Next next)
{
    // A new id makes any check still queued for the previous step harmless.
    ++waitId_;
    waitStep_ = step;
    // Set before the command goes out, because SendAT may fail at once and its -1 must not be
    // overwritten.
    ModemStep = step;
    pending_ = std::move(next);
    const ModemTiming &t = modemTiming();
    const int replyMs = (t.replyTimeoutTicks + t.endOfReplyTicks) * std::max(1, t.tickMs);
    // Twice the longest regular wait plus the check interval and a second, so that the normal
    // timers win: with 20 + 2 ticks of 50 ms, replyMs is 1100 and the bound is 3200 ms plus
    // checkMs.
    bound_->start(2 * replyMs + checkMs + 1000);
    // With an interval, the result is looked at only when the timer fires, so each try lasts at
    // least checkMs even if the modem answers sooner. Without one, the result is handled as soon
    // as it is known.
    if (checkMs > 0)
        checkTimer_->start(checkMs);
    else
        checkTimer_->stop();
    // No command means listening for a line the modem sends by itself, under the same reply
    // timeout.
    if (command.isEmpty())
        armReplyTimeout();
    else
        SendAT(command);
}

// Queues a check unless checkTimer_ will make it anyway. It is never called directly, since SendAT
// gets here from inside runStep and the next step would then start before this one was fully set
// up.
void TGsmModem::scheduleCheck()
{
    if (!pending_ || checkTimer_->isActive())
        return;
    const quint64 id = waitId_;
    QTimer::singleShot(0, this, [this, id] {
        // By the time this runs the step may have ended and another begun; the id tells them
        // apart.
        if (id == waitId_)
            check();
    });
}

void TGsmModem::check()
{
    if (!pending_)
        return;
    // An abort goes before the step's own result, so even a step that succeeded starts no further
    // one. The call ends with Done, for which CallResultText has no message.
    if (inCall_ && DialAborted) {
        checkTimer_->stop();
        bound_->stop();
        disarmTimers();
        pending_ = nullptr;
        ++waitId_;
        setStatus(QStringLiteral("Прервано пользователем"));
        endCall(Done);
        return;
    }
    // Still waiting: the timer or a later event brings the next check.
    if (ModemStep == waitStep_)
        return;
    checkTimer_->stop();
    bound_->stop();
    // The continuation usually calls runStep, which fills pending_ and starts the timers again.
    // Everything of the old step must therefore be cleared before the call, not after it.
    Next next = std::move(pending_);
    pending_ = nullptr;
    ++waitId_;
    next(ModemStep == 0);
}

// With a count of 3, failures on attempts 1 and 2 start the next one and a failure on 3 gives
// done(false); the first success ends the loop early.
void TGsmModem::runTries(const std::shared_ptr<TryLoop> &loop, int attempt)
{
    loop->body(attempt, [this, loop, attempt](bool ok) {
        if (ok || attempt >= loop->count)
            loop->done(ok);
        else
            runTries(loop, attempt + 1);
    });
}

void TGsmModem::tries(int count, std::function<void(int attempt, Next next)> body, Next done)
{
    // Shared ownership keeps the loop alive between attempts, when only the waiting continuation
    // refers to it.
    auto loop = std::make_shared<TryLoop>();
    loop->count = count;
    loop->body = std::move(body);
    loop->done = std::move(done);
    runTries(loop, 1);
}

// Waits without blocking the event loop. With this object as context, `next` is dropped if the
// modem is destroyed meanwhile.
void TGsmModem::pause(int ms, std::function<void()> next)
{
    QTimer::singleShot(std::max(0, ms), this, std::move(next));
}

// ---- power ---------------------------------------------------------------------------------------

void TGsmModem::ModemOnSimCom()
{
    // Both types share one sequence, which branches on type_ where the lines are driven
    // differently.
    ModemOnSonyEricsson();
}

void TGsmModem::ModemOnSonyEricsson()
{
    if (noPort()) {
        endPower(false);
        return;
    }
    const auto failed = [this] {
        Box(QStringLiteral("Модем"), noAnswerText(), ui::Button::Ok, ui::Icon::Error);
        setOn(false);
        setStatus(noAnswerText());
        endPower(false);
    };
    const auto succeeded = [this] {
        setStatus(QStringLiteral("Модем включен"));
        setOn(true);
        endPower(true);
    };
    // Used after the pulse: up to three tries to get an answer from a modem that may still be
    // starting.
    const auto initialise = [this, failed, succeeded] {
        setStatus(QStringLiteral("Инициализация..."));
        buffer_.clear();
        tries(
            3, [this](int, Next next) { runStep(1, "AT&FE0", 0, std::move(next)); },
            [failed, succeeded](bool ok) { ok ? succeeded() : failed(); });
    };
    buffer_.clear();
    // Asks first whether the modem is on. PowerOff gives the same RTS pulse, so pulsing a running
    // modem here could switch it off.
    runStep(1, "AT&FE0", 0, [this, initialise, succeeded](bool answered) {
        if (answered) {
            // Already on: no pulse.
            succeeded();
            return;
        }
        const ModemTiming &t = modemTiming();
        const auto pulse = [this, initialise](bool afterPause) {
            setStatus(QStringLiteral("Включение..."));
            port_->setRts(true);
            pause(modemTiming().pulseMs, [this, initialise, afterPause] {
                if (port_)
                    port_->setRts(false);
                if (afterPause)
                    pause(modemTiming().afterPulseMs, initialise);
                else
                    initialise();
            });
        };
        // Without a port the initialisation still runs: its steps fail in SendAT, which leads to
        // `failed` and so to the completion callback.
        if (!port_) {
            initialise();
            return;
        }
        // SimCom gets DTR raised and time to settle before the pulse, and another pause after it;
        // SonyEricsson gets the pulse alone.
        if (type_ == SimCom) {
            port_->setDtr(true);
            pause(t.dtrSettleMs, [this, pulse] {
                if (port_)
                    pulse(true);
            });
        } else {
            pulse(false);
        }
    });
}

void TGsmModem::ModemOffSimCom()
{
    ModemOffSonyEricsson();
}

void TGsmModem::ModemOffSonyEricsson()
{
    if (noPort()) {
        endPower(false);
        return;
    }
    buffer_.clear();
    // One unanswered probe is taken to mean the modem is already off, and no pulse is sent, as it
    // might switch it on.
    runStep(1, "AT&FE0", 0, [this](bool answered) {
        if (!answered) {
            setStatus(QStringLiteral("Модем отключен"));
            setOn(false);
            endPower(false);
            return;
        }
        setStatus(QStringLiteral("Отключение..."));
        if (port_)
            port_->setRts(true);
        pause(modemTiming().pulseMs, [this] {
            if (port_)
                port_->setRts(false);
            setStatus(QStringLiteral("Модем отключен"));
            setOn(false);
            if (type_ == SonyEricsson && port_)
                port_->setDtr(false);
            endPower(false);
        });
    });
}

// ---- calls ---------------------------------------------------------------------------------------

void TGsmModem::ModemCallSonyEricsson(const QString &number)
{
    const QString n = number.trimmed();
    const auto fail = [this](int result) {
        setStatus(noAnswerText());
        endCall(result);
    };
    // The end of a call: call-status reports off, then the hang-up.
    const auto finish = [this, n, fail](int result) {
        // `result` is what the call has come to so far and is reported only if both stages
        // succeed; otherwise ReportsOffFailed or HangUpFailed replaces it.
        tries(
            3, [this](int, Next next) { runStep(8, "AT*ECAM=0", 0, std::move(next)); },
            [this, n, fail, result](bool ok) {
                if (!ok) {
                    fail(ReportsOffFailed);
                    return;
                }
                tries(
                    3,
                    [this, n](int attempt, Next next) {
                        setStatus(QStringLiteral("Разрыв соединения ") + n + QLatin1Char(' ') +
                                  tryText(attempt));
                        runStep(9, "ATH", 0, std::move(next));
                    },
                    [this, fail, result](bool ok) {
                        if (ok)
                            endCall(result);
                        else
                            fail(HangUpFailed);
                    });
            });
    };
    // Listens for "NO CARRIER" without sending anything. A silent timeout and an unrelated line
    // each use up one of the eight tries.
    const auto waitEnd = [this, finish] {
        tries(
            8,
            [this](int attempt, Next next) {
                setStatus(QStringLiteral("Ждем разрыв... ") + tryText(attempt));
                runStep(7, QByteArray(), 0, std::move(next));
            },
            [this, finish](bool ended) {
                if (!ended) {
                    setStatus(QStringLiteral("Нет разрыва соединения!"));
                    endCall(NoEnd);
                    return;
                }
                finish(Done);
            });
    };
    // An unanswered call still goes through `finish`, so the dialling is ended on the modem before
    // NoAnswer is reported.
    const auto waitConnection = [this, finish, waitEnd] {
        tries(
            8,
            [this](int attempt, Next next) {
                setStatus(QStringLiteral("Ждем соединения... ") + tryText(attempt));
                runStep(6, QByteArray(), 0, std::move(next));
            },
            [this, finish, waitEnd](bool connected) {
                if (connected) {
                    waitEnd();
                    return;
                }
                setStatus(QStringLiteral("Абонент не отвечает"));
                finish(NoAnswer);
            });
    };
    // The stages are nested because each may start only after the one before succeeded:
    // registration, dialling, call-status reports, then waiting. The lambdas above are copied into
    // the callbacks, as this method returns long before they run.
    tries(
        3,
        [this](int attempt, Next next) {
            DialAborted = false;
            setStatus(QStringLiteral("Регистрация...") + tryText(attempt));
            runStep(2, "AT+CREG=1", 0, std::move(next));
        },
        [this, n, fail, waitConnection](bool ok) {
            if (!ok) {
                fail(NoRegistration);
                return;
            }
            tries(
                3,
                [this, n](int attempt, Next next) {
                    setStatus(QStringLiteral("Набор номера ") + n + QLatin1Char(' ') + tryText(attempt));
                    // The closing semicolon makes it a voice call; without it the modem would dial
                    // a data connection.
                    runStep(3, "atd" + n.toLatin1() + ';', 0, std::move(next));
                },
                [this, n, fail, waitConnection](bool ok) {
                    if (!ok) {
                        fail(DialFailed);
                        return;
                    }
                    tries(
                        3,
                        [this, n](int attempt, Next next) {
                            setStatus(QStringLiteral("Вызов ") + n + QLatin1Char(' ') + tryText(attempt));
                            runStep(4, "AT*ECAM=1", 0, std::move(next));
                        },
                        [fail, waitConnection](bool ok) {
                            if (ok)
                                waitConnection();
                            else
                                fail(SetUpFailed);
                        });
                });
        });
}

// Differs from the SonyEricsson call in asking for the call state with AT+CLCC instead of waiting
// for reports, and in checking at fixed intervals.
void TGsmModem::ModemCallSimCom(const QString &number)
{
    const QString n = number.trimmed();
    const ModemTiming &t = modemTiming();
    // At least 1 ms, because runStep takes 0 as "no check timer" and would then handle replies
    // immediately.
    const int checkMs = std::max(1, t.simComCheckMs);
    const int connectMs = std::max(1, t.simComConnectCheckMs);
    const int hangUpMs = std::max(1, t.simComHangUpCheckMs);
    const auto fail = [this](int result) {
        setStatus(noAnswerText());
        endCall(result);
    };
    const auto hangUp = [this, n, hangUpMs, fail] {
        tries(
            3,
            [this, n, hangUpMs](int attempt, Next next) {
                setStatus(QStringLiteral("Разрыв соединения ") + n + QLatin1Char(' ') + tryText(attempt));
                runStep(9, "ATH", hangUpMs, std::move(next));
            },
            [this, fail](bool ok) {
                if (ok)
                    endCall(Done);
                else
                    fail(HangUpFailed);
            });
    };
    // Polls until the call is active, up to 53 times at least connectMs apart; at 1000 ms that is
    // about 53 seconds of ringing or more.
    const auto waitConnection = [this, connectMs, hangUp] {
        tries(
            53,
            [this, connectMs](int attempt, Next next) {
                setStatus(QStringLiteral("Ждем соединения... ") + tryText(attempt));
                runStep(6, "AT+CLCC", connectMs, std::move(next));
            },
            // Connected or not, the call is hung up.
            [hangUp](bool) { hangUp(); });
    };
    tries(
        3,
        [this, checkMs](int attempt, Next next) {
            // Clears an abort from before this call. One made during an attempt is not lost, since
            // check() handles it before another attempt can start.
            DialAborted = false;
            setStatus(QStringLiteral("Регистрация...") + tryText(attempt));
            runStep(2, "AT+CREG=1", checkMs, std::move(next));
        },
        [this, n, checkMs, fail, waitConnection](bool ok) {
            if (!ok) {
                fail(NoRegistration);
                return;
            }
            tries(
                3,
                [this, n, checkMs](int attempt, Next next) {
                    setStatus(QStringLiteral("Набор номера ") + n + QLatin1Char(' ') + tryText(attempt));
                    runStep(3, "atd" + n.toLatin1() + ';', checkMs, std::move(next));
                },
                [this, n, checkMs, fail, waitConnection](bool ok) {
                    if (!ok) {
                        fail(DialFailed);
                        return;
                    }
                    tries(
                        3,
                        [this, n, checkMs](int attempt, Next next) {
                            setStatus(QStringLiteral("Вызов ") + n + QLatin1Char(' ') + tryText(attempt));
                            // Here an "OK" to the query suffices, whatever state it lists; the
                            // state itself is examined in step 6.
                            runStep(4, "AT+CLCC", checkMs, std::move(next));
                        },
                        [fail, waitConnection](bool ok) {
                            if (ok)
                                waitConnection();
                            else
                                fail(SetUpFailed);
                        });
                });
        });
}

} // namespace ws
