#pragma once
// The two TCP channels to the 112 dispatch service: the senders, the service's answers, the link
// test and the manual check. Everything runs on the main thread from socket signals and timers;
// nothing here waits in a loop of its own. A channel does one thing at a time: a send, or a test.
#include "server/data/EventIntake.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>

class QTcpSocket;
class QTimer;

namespace halvorne
{

// Results of a send.
inline constexpr int SendDelivered = 0;
inline constexpr int SendOff = -1;          // channel off, or the server is closing
inline constexpr int SendLost = -2;         // a failed write, or the connection lost before the answer
inline constexpr int SendTimedOut = 10;     // no answer within the channel's wait
inline constexpr int SendNoConnection = 20; // no connection within the connect wait
// How long a connection may take: for a send, and for a test or the manual check.
inline constexpr int SendConnectMs = 170;
inline constexpr int TestConnectMs = 390;
// Each read of an incomplete answer restarts the channel's answer wait; the answer as a whole must
// be complete within this many answer waits of the message's write, so a service that trickles bytes
// cannot hold a channel (and the rows behind its send) for good.
inline constexpr int AnswerLimitWaits = 2;

// Hands an event of the dispatch code (link events, answers, delivery results) to the ServerEvent
// entry of `intake`. While it runs, a dispatch-queue row that such an event queues does not start an
// export of its own.
void RaiseDispatchEvent(EventIntake &intake, const IncomingEvent &event);
// True while RaiseDispatchEvent runs.
bool DispatchEventRunning();

// An address and port from the channel settings, checked: an IP address that parses and a port
// 1..65535. False when either is unusable.
bool UsableAddress(const QString &address, const QString &port, QHostAddress *host, quint16 *portNumber);

class TDispatchChannel : public QObject
{
    Q_OBJECT
public:
    // `number` 1 or 2; `waitAck` is the channel's answer timer (owned by the transport module); the
    // channel's events go to `intake`.
    TDispatchChannel(EventIntake &intake, int number, QTimer *waitAck, QObject *parent = nullptr);

    using SendDone = std::function<void(int result)>;
    // Opens the channel, sends `message` in the protocol chosen on the channel page and waits for the
    // answer; `done` gets the result later, never from inside this call. A test running on the
    // channel is given up.
    void Send(const QByteArray &message, SendDone done);

    // `done(tested, connected)`: tested false when the channel was left alone (off, sending, the
    // server closing, or the test given up).
    using TestDone = std::function<void(bool tested, bool connected)>;
    // Tries to connect within TestConnectMs: a failure raises "0Dn"; `manual` raises "0En" on success.
    void Test(bool manual, TestDone done);

    // Ends a send or test without a result and closes the socket.
    void Cancel();
    // Closes the socket (a running send or test is not touched).
    void Close();

    bool Sending() const { return op_ == Op::Connecting || op_ == Op::Waiting || op_ == Op::Answered; }
    bool Idle() const { return op_ == Op::Idle; }

    const int Number;
    QTcpSocket *Socket;
    QTimer *TimerWACK;   // answer time-out
    QTimer *ConnectWait; // connection time-out of a send or test
    QTimer *AnswerLimit; // the whole answer of a send: AnswerLimitWaits answer waits
    int Reply = 0;       // 100 waiting, 10 time-out, else the status received
    bool LinkUp = false; // the last test or connection succeeded
    // Byte counts of the writes of the last send (the framing of the protocol version).
    QList<qsizetype> LastWrites;

signals:
    // The socket connected (a send or a test).
    void connected(int number);

private:
    enum class Op { Idle, Connecting, Waiting, Answered, Testing };
    void SocketConnect();
    void SocketRead();
    void SocketLost();
    void ConnectTimeOut();
    void TimerWACKTimer();
    void AnswerLimitTimer();
    void finishSend(int result);
    void finishTest(bool tested, bool connected);
    void addressFailure();
    QString n() const { return QString::number(Number); }

    Op op_ = Op::Idle;
    int protocol_ = 1;
    int version_ = 0;
    int waitMs_ = 1000;
    bool manual_ = false;
    QByteArray message_, gathered_;
    SendDone sendDone_;
    TestDone testDone_;
    EventIntake &intake_;
};

class TDispatchChannels : public QObject
{
    Q_OBJECT
public:
    // The timers belong to the transport module: the link test and the two answer time-outs. The
    // channels' events go to `intake`.
    TDispatchChannels(EventIntake &intake, QTimer *timerTest, QTimer *waitAck1, QTimer *waitAck2,
                      QObject *parent = nullptr);

    // The senders: `done` gets the result of the send on that channel.
    void Send2SAV3_C1(const QByteArray &message, TDispatchChannel::SendDone done);
    void Send2SAV3_C2(const QByteArray &message, TDispatchChannel::SendDone done);

    // The periodic link test: every channel that is on and not sending gets TestConnectMs to
    // connect; then the lights; the timer starts again.
    void Timer_TestTimer();
    // The tests of the manual check ("0En"/"0Dn"), the lights, the link-test timer started again.
    void ManualCheck();
    // A link test or manual check is under way.
    bool Checking() const { return checking_; }

    // Status lights: lit for a channel whose link is up, shown only while the channel is on.
    void UpdateLights();
    // Closes both sockets (after each exported row).
    void CloseAll();
    // Ends every send and test without a result (shut-down).
    void Cancel();

    TDispatchChannel *channel(int number) const { return number == 1 ? C1 : C2; }

    TDispatchChannel *C1, *C2;
    QTimer *Timer_Test;

private:
    void SocketConnect();
    void runCheck(bool manual);
    void checkChannel(int number, bool manual, int generation);
    void checkDone(int generation);
    void restartTestTimer();

    bool checking_ = false;
    int generation_ = 0;
};

} // namespace halvorne
