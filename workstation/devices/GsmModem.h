#pragma once
// The GSM modem of the workstation on its own serial port (GSMPort): power-on and power-off by the
// modem's control lines, and calls to the panels' GSM numbers through a short AT command exchange
// driven step by step with a reply time-out, for two modem types.
//
// Nothing here waits inside a handler: a routine is a chain of steps, each ended by the port's
// triggers (a reply, the reply time-out), by its own bound or by the port going away, and the next
// step starts from the event loop. One routine runs at a time; a second one is refused. Status texts
// and the modem's state reach the window through signals; boxes go through the box service.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

namespace serial
{
class Port;
}

namespace ws
{

// The fixed waits of the modem dialogue and the tick of its reply timers, in one place: tests
// shorten them.
struct ModemTiming {
    int tickMs = 55;             // one tick of the reply timers
    int replyTimeoutTicks = 100; // a step without a reply this long fails
    int endOfReplyTicks = 2;     // silence that ends a reply
    int dtrSettleMs = 1000;      // SimCom: DTR on before the power pulse
    int pulseMs = 1600;          // the power pulse on RTS
    int afterPulseMs = 1000;     // SimCom: after the pulse
    int simComCheckMs = 3000;    // SimCom call: the wait before each check of a step
    int simComConnectCheckMs = 100;
    int simComHangUpCheckMs = 5000;
    int replyCap = 1024; // characters kept of one reply
};
ModemTiming &modemTiming();
void resetModemTiming();

// A number may be dialled: an optional "+" and 3 to 20 digits.
bool DialNumberValid(const QString &number);

// The texts of a call's result for the dispatcher (result 0 has none).
QString CallResultText(int result, const QString &number);

class TGsmModem : public QObject
{
    Q_OBJECT
public:
    enum Type { SimCom = 0, SonyEricsson = 1 };
    // Call results.
    enum Result {
        Done = 0,
        NoRegistration = 2,
        DialFailed = 3,
        SetUpFailed = 4,
        NoAnswer = 6,
        NoEnd = 7,
        ReportsOffFailed = 8,
        HangUpFailed = 9,
    };

    explicit TGsmModem(QObject *parent = nullptr);
    ~TGsmModem() override;

    // Opens GSMPort on COM `com` (9600 baud, DTR and RTS off) with its two reply timers; a COM
    // number below 1 or a port that cannot be opened leaves GsmPortReady clear.
    bool OpenPort(int com);
    serial::Port *GSMPort() const { return port_; }
    bool GsmPortReady = false;
    int replyTimeoutTrigger() const { return replyTimeout_; }
    int endOfReplyTrigger() const { return endOfReply_; }

    // The dialogue state.
    int ModemStep = -1;
    QString replyBuffer() const { return buffer_; }
    bool DialAborted = false;

    // The routine set of a modem type (the item of SMGroup); refused while a routine runs.
    bool SMGroupClick(int item);
    Type type() const { return type_; }

    // The routines of the set. Each returns false (and does nothing) while another routine runs;
    // `done` gets the outcome when the routine ends.
    bool PowerOn(std::function<void(bool on)> done = {});
    bool PowerOff(std::function<void()> done = {});
    bool Call(const QString &number, std::function<void(int result)> done = {});
    // "Прервать": a running call ends at its next check.
    void Abort();

    bool busy() const { return busy_; }
    bool inCall() const { return inCall_; }
    // Known to be on (after a successful power-on).
    bool modemOn() const { return on_; }
    QString status() const { return status_; }

    // The port's trigger handler.
    void GSMPortTrigger(int kind, int handle, int count);
    // The reply parsers of the two types.
    void ModemReplySimCom(const QString &reply);
    void ModemReplySonyEricsson(const QString &reply);

signals:
    void statusChanged(const QString &text);
    // The modem is known to be on (true) or is off or failed (false).
    void modemStateChanged(bool on);
    void busyChanged(bool busy);

private:
    using Next = std::function<void(bool ok)>;
    struct TryLoop;

    // The routines of the two sets.
    void ModemOnSimCom();
    void ModemOnSonyEricsson();
    void ModemOffSimCom();
    void ModemOffSonyEricsson();
    void ModemCallSimCom(const QString &number);
    void ModemCallSonyEricsson(const QString &number);

    void setStatus(const QString &text);
    void setOn(bool on);
    void begin(bool call);
    void endPower(bool on);
    void endCall(int result);
    bool noPort();
    void SendAT(const QByteArray &command);
    void armReplyTimeout();
    void disarmTimers();
    // Waits for step `step` after sending `command` (none: only the reply time-out is armed);
    // `checkMs` 0 checks at once after each change, otherwise every `checkMs`.
    void runStep(int step, const QByteArray &command, int checkMs, Next next);
    void runTries(const std::shared_ptr<TryLoop> &loop, int attempt);
    void tries(int count, std::function<void(int attempt, Next next)> body, Next done);
    void pause(int ms, std::function<void()> next);
    void scheduleCheck();
    void check();
    void parseReply(const QString &reply, int connectionPos);
    void portLost();
    int portTicks(int ticks) const;

    serial::Port *port_ = nullptr;
    int replyTimeout_ = 0;
    int endOfReply_ = 0;
    QString buffer_;
    Type type_ = SonyEricsson;
    bool busy_ = false;
    bool inCall_ = false;
    bool on_ = false;
    QString status_;
    // The step awaited.
    int waitStep_ = 0;
    quint64 waitId_ = 0;
    Next pending_;
    QTimer *checkTimer_;
    QTimer *bound_;
    std::function<void(bool)> powerDone_;
    std::function<void()> offDone_;
    std::function<void(int)> callDone_;
};

} // namespace ws
