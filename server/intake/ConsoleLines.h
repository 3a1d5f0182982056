#pragma once
// The two console-interface lines USP1 and USP2 of the transport module: frame assembly by the gap
// and period triggers of the port, the frame check, the replies and the events, rows and level texts
// of every message kind. The frames themselves are read by ConsoleFrames.
//
// A reply that confirms a message (0x11, 0x13) goes out only after the message's events were
// registered; a message whose event cannot be registered gets no reply, so the module sends it again.
#include "server/data/EventIntake.h"
#include "server/data/Globals.h"
#include "server/intake/ConsoleFrames.h"
#include "server/intake/IntakeStore.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <array>

namespace serial
{
class Port;
}

namespace halvorne
{

// Shared with the settings download of the GSM modules: UspReady, MspSettingsSending and
// MspAckResult of the server's state (server/data/Globals.h).

class TConsoleLines : public QObject
{
    Q_OBJECT
public:
    // The devices' events go to the DeviceEvent entry of `intake`.
    explicit TConsoleLines(EventIntake &intake, QObject *parent = nullptr);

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

private:
    struct Line {
        QByteArray lastFrame;
        bool missed = false; // a trigger was ignored while reception was stopped
    };
    struct Context {
        int line = 0;
        int com = 0;
        serial::Port *port = nullptr;
        IntakeSettings settings;
        usp::Frame frame;
    };

    void frameEnd(Context &c);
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
    EventIntake &intake_;
};

} // namespace halvorne
