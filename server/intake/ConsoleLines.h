#pragma once
// The two console-interface lines USP1 and USP2 of the transport module: frame assembly by the gap
// and period triggers of the port, the frame check, the replies and the events, rows and level texts
// of every message kind. The frames themselves are read by ConsoleFrames.
//
// A reply that confirms a message (0x11, 0x13) goes out only after the message's events were
// registered; a message whose event cannot be registered gets no reply, so the module sends it again.
#include "platform/db/Database.h"
#include "platform/serial/Port.h"
#include "server/data/EventIntake.h"
#include "server/data/Globals.h"
#include "server/intake/ConsoleFrames.h"
#include "server/intake/InputTurn.h"
#include "server/intake/IntakeStore.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>
#include <array>
#include <deque>

namespace halvorne
{

// Shared with the settings download of the GSM modules: UspReady, MspSettingsSending and
// MspAckResult of the server's state (server/data/Globals.h).

// ---------------------------------------------------------------------------------------------
// The GPRS settings of the GSM modules behind a console-interface device.

// The settings text of one module: "0:" + APN + ":" + port + ";" (0:internet:7770; for the APN
// internet and the port 7770).
QByteArray MspSettingsText(const QString &apn, int port);
// One settings frame (11 bytes): the module address, FE 01 00 50 03, the frame index high and low
// byte, the character, and the CRC-16 of those nine bytes, high byte first.
QByteArray MspSettingsFrame(quint8 address, quint16 index, char character);
// Why a module row (fields MSP, APN, Port of GPRS_MSP) cannot be downloaded; empty when it can:
// MSP 1 to 15, APN 1 to 30 printable ASCII characters without ":" and ";", Port 1 to 65535.
QString CheckMspModule(const QVariant &msp, const QVariant &apn, const QVariant &port);

class TConsoleLines;
class TNetDataModule;

// The download of the module settings of one console-interface port, one character per frame. Each
// frame goes as the answer to a ready frame of the device and waits for its acknowledgement; driven
// by the line's frames and two timers, it never waits inside a handler. The frame index runs on
// across the modules of one download. A frame not acknowledged within the acknowledgement time
// (TimerWaitMSP) is tried again, five tries in all; a device that sends no ready frame within
// ReadyWaitMs ends the download as failed. The shut-down (Closing) ends it without a result box.
// MspSettingsSending is set only while a frame waits for its ready frame and is cleared at every end.
class TMspSettingsDownload : public QObject
{
    Q_OBJECT
public:
    struct Module {
        int msp = 0;
        QString apn;
        int port = 0;
    };
    enum class Result {
        Done,    // every frame acknowledged
        Failed,  // five tries of one frame without acknowledgement, or no ready frame in time
        Closed,  // the server stops: nothing to report
        Refused, // nothing sent: see `why`
    };
    Q_ENUM(Result)

    explicit TMspSettingsDownload(TConsoleLines &lines);
    ~TMspSettingsDownload() override;

    // Starts the download of `modules` into port `netName` (USP1 or USP2). Refused at once (false,
    // nothing sent, finished(Refused) not emitted) when a download runs, the port is switched off or
    // not a console-interface port, is not open, or a module row is bad; `why` says which.
    bool start(const QString &netName, bool enabled, const QList<Module> &modules, QString *why);
    bool running() const { return state_ != State::Idle; }
    int line() const { return running() ? line_ : 0; }

    // From the console-interface lines.
    void ready(int line);
    void acknowledged(int line);
    void ackTimedOut();

    // The wait for a ready frame of the device (milliseconds).
    int ReadyWaitMs = 10000;
    static constexpr int Tries = 5;

    // The position of the download, for the page.
    QString netName() const { return netName_; }
    int currentMsp() const;
    int frameIndex() const { return index_; }

signals:
    // Module `msp` of the port is being written; `percent` of its text has gone.
    void progress(const QString &netName, int msp, int percent);
    // The end: the port, and the module it ended on (the last module when Done).
    void finished(TMspSettingsDownload::Result result, const QString &netName, int msp);

private:
    enum class State { Idle, WaitReady, WaitAck };
    void beginTry();
    void sendFrame();
    void waitAck();
    void readyTimeout();
    void finish(Result result);
    QTimer *ackTimer() const;

    TConsoleLines &lines_;
    QTimer readyTimer_;
    State state_ = State::Idle;
    QString netName_;
    int line_ = 0;
    QPointer<serial::Port> port_;
    QList<Module> modules_;
    int module_ = 0;    // the module being written
    int pos_ = 0;       // the character of its text
    int index_ = 0;     // the frame index of the download
    int tries_ = 0;     // tries of the current frame
    bool sent_ = false; // the frame of this try went out (an acknowledgement counts only then)
    QByteArray text_;   // the current module's settings text
};

class TConsoleLines : public QObject
{
    Q_OBJECT
public:
    // The devices' events go to the DeviceEvent entry of `intake`; the ports, the level and caller
    // tables and Receive.DB are those of `net`, the transport module the lines belong to.
    TConsoleLines(EventIntake &intake, TNetDataModule &net, QObject *parent = nullptr);

    // The trigger handler of line 1 (USP1) or 2 (USP2) on `port`.
    void Trigger(int line, serial::Port *port, int kind, int handle, int count);

    // Builds and writes the 6-byte reply on `port` (a Receive.DB row first with diagnostics on).
    void SendUSPCommand(serial::Port *port, quint8 address, quint8 data, quint8 code);

    // Time-out of the settings download: stops TimerWaitMSP and sets MspAckResult to 1.
    void TimerWaitMSPTimer();
    QTimer *TimerWaitMSP = nullptr;

    // The last accepted frame of a line (1 or 2).
    QByteArray UspFrame(int line) const;

    // The wait of a test-line registration before its refusal (milliseconds).
    int TestLineReplyDelayMs = 800;

    // The settings download of the GSM modules (one at a time).
    TMspSettingsDownload *SettingsDownload;
    // The port of line 1 (USP1) or 2 (USP2) of the transport module, nullptr when there is none.
    serial::Port *linePort(int line) const;

private:
    struct Waiting {
        QByteArray bytes;
        QPointer<serial::Port> port;
        int com = 0;
    };
    struct Line {
        QByteArray lastFrame;
        bool missed = false; // a trigger was ignored while reception was stopped
        // Frames ended and waiting for the next intake group, in their order.
        std::deque<Waiting> frames;
        InputRecall recall;
    };
    struct Context {
        int line = 0;
        int com = 0;
        serial::Port *port = nullptr;
        IntakeSettings settings;
        usp::Frame frame;
    };

    void frameEnd(Context &c, const QByteArray &bytes);
    // The frames of `line` that wait, in their order.
    void framesWaiting(int line);
    void linkLoss(int line, int com);
    void armPeriod(serial::Port *port, int com);
    void message(Context &c);
    void reply(const Context &c, quint8 code, quint8 data);
    quint8 seqData(const Context &c) const;
    int &counter(const Context &c);
    bool event(const Context &c, const QString &ln, const QString &account, const QString &ev,
               const QString &cls, const QString &group, int lnType);
    bool testLine(const Context &c) const;
    std::optional<usp::PanelInfo> panelByCaller(const Context &c, qint64 number, bool withObj, int *objRef);

    void kindCaller(Context &c);
    void kindStatus(Context &c);
    void kind3(Context &c);
    void kindShortDtmf(Context &c);
    void kindContactId(Context &c);
    void kindDtmfCall(Context &c);
    void kindLevel(Context &c);
    void kindRegistration(Context &c);

    std::array<Line, 3> lines_;
    ErrorRowLimiter limiter_;
    // The event data module's tables (of the transport module's event data module); throws without.
    std::shared_ptr<db::Database> trafic() const;
    EventIntake &intake_;
    TNetDataModule &net_;
};

} // namespace halvorne
