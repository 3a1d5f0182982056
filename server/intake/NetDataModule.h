#pragma once
// The server's serial-port and socket transport module: the four alarm-receiver lines SG..SG4, the
// two console-interface lines USP1/USP2, the tables of the LocalNetDB folder, the silence timers of
// the receiver lines and the timers of the dispatch channels.
//
// A receiver line sends ASCII lines ended by DC4; every DC4 is answered ACK, a line error (parity,
// overrun) NAK. A line of 20 characters (21 with its DC4) beginning with "1" is a pulse line,
// beginning with "5" a Contact ID line; anything else is acknowledged and dropped.
#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "platform/serial/Port.h"
#include "server/data/EventIntake.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/InputTurn.h"
#include "server/intake/LineCommon.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <array>
#include <deque>
#include <memory>
#include <set>

namespace halvorne
{

// A partial line of a port holds at most this many characters; further ones are dropped.
inline constexpr int PortRxBufferLimit = 46;

// Per-port state, indexed by COM number (1..59; index 0 is never used), shared with the
// console-interface lines.
extern std::array<QByteArray, MaxComNumber + 1> PortRxBuffer;
// Handles of the port's three triggers (0: not configured) and its period in timer ticks.
extern std::array<int, MaxComNumber + 1> LineStatusTrigger, PeriodTrigger, GapTrigger, PeriodTicks;

// Starts the outside notifier "SMS" of the program folder, detached, with the program folder as its
// current folder. The start is not checked (a missing notifier shows in the watchdog's events).
void StartSmsNotifier();

class TUdpServices;
class TDispatchChannels;
class TConsoleLines;
class TVeskDataModule;

class TNetDataModule : public QObject
{
    Q_OBJECT
public:
    // The events of its lines go to `intake`; the lines read the controllers and write the
    // unrecognised events in the tables of `events` (the event data module; none: those of the
    // alias TraficDB, and the GPRS and console lines find no tables).
    explicit TNetDataModule(EventIntake &intake, TVeskDataModule *events = nullptr,
                            QObject *parent = nullptr);
    ~TNetDataModule() override;

    // Creation: opens the tables, activates the ports, starts the module's and the main window's
    // supervision timers, starts the notifier when the main window asks for it.
    void NetDataModuleCreate();
    // Destruction: closes the ports, stops the timers, closes the tables. Runs once.
    void DataModuleDestroy();

    // Applies ComDB.db to the six ports. Closing is set while it runs and given back the value it
    // had before. A port that cannot be opened or configured is closed, switched off in its row
    // (Enabled false), logged as an error row and named on the main window's status bar.
    void ActivateComPorts();

    // Trigger handlers of the receiver lines (kind, handle, count as serial::Port reports them).
    void SGTrigger(int kind, int handle, int count);
    void SG2Trigger(int kind, int handle, int count);
    void SG3Trigger(int kind, int handle, int count);
    void SG4Trigger(int kind, int handle, int count);
    // Trigger handlers of the console-interface lines (frames, replies and events: TConsoleLines).
    void USP1Trigger(int kind, int handle, int count);
    void USP2Trigger(int kind, int handle, int count);

    // Write one control byte to that port when at least two bytes are free in its output buffer;
    // false when the byte was dropped.
    bool SendToSG(char b);
    bool SendToSG2(char b);
    bool SendToSG3(char b);
    bool SendToSG4(char b);

    // Caps ComNumber at 59 before every post of ComDB.db.
    void ComDBTblBeforePost(db::Table &table);

    // Silence of SG..SG4: the event "19" of receiver "S1".."S4"; the timer keeps running, so the
    // event repeats every period until characters arrive.
    void TimerSGTimer();
    void TimerSG2Timer();
    void TimerSG3Timer();
    void TimerSG4Timer();

    // The event data module it was given (none once it is gone).
    TVeskDataModule *EventModule() const { return events_; }

    // Ports that the last activation had to switch off, as "SG (COM1)".
    QStringList failedPorts() const { return failedPorts_; }

    // Components.
    serial::Port *SG, *SG2, *SG3, *SG4, *USP1, *USP2;
    std::shared_ptr<db::Database> LocNetDB;
    db::Table ComDBTbl, DevTbl, SabTbl, RcvTbl, DiagTbl, RepTbl, LevelTbl;
    QTimer *Timer_Test, *TimerWACK_C1, *TimerWACK_C2, *Timer_GPRS, *TimerWaitMSP;
    TUdpServices *Udp;           // JQ_GPRS, JQ_Net and Timer_GPRS
    TDispatchChannels *Dispatch; // Socket_C1, Socket_C2 with Timer_Test, TimerWACK_C1 and TimerWACK_C2
    TConsoleLines *Console;      // the console-interface protocol of USP1 and USP2, TimerWaitMSP
    QTimer *TimerSG, *TimerSG2, *TimerSG3, *TimerSG4;
    // The ports that could not be opened are shown in the status panel "PortStatePanel" (hidden when
    // none).

signals:
    // The supervision timers of the server may start (end of the creation).
    void watchTimersDue();

private:
    struct ReceiverLine {
        serial::Port *port = nullptr;
        QTimer *silence = nullptr;
        const char *code = "";   // "S1".."S4": receiver and account of the silence event
        int silenceCom = 0;      // the COM number the silence event names (the timer's tag)
        bool supervised = false; // the silence timer belongs to an open port
        // A handler is reading the port (an event registration may process messages): a nested
        // data trigger leaves the characters to it; a nested line error is kept here as the number
        // of characters still waiting that came before it.
        bool busy = false;
        std::deque<qsizetype> errorsPending;
        // A turn ended with characters still waiting: the next call is asked for.
        InputRecall recall;
    };

    serial::Port *makePort(const QString &name, int inBuffSize);
    void receiverTrigger(int index, int kind, int handle, int count);
    void receiverData(ReceiverLine &line, int com);
    // One turn of a receiver line whose characters (or errors) wait.
    void receiverTurn(int index);
    // The line's answer to a line, after the commit of its event.
    void answer(serial::Port *port, char b);
    void receiverLineEnd(ReceiverLine &line, int com);
    void receiverLineError(ReceiverLine &line, int com);
    void silence(int index);
    bool sendControl(serial::Port *port, char b);
    void clearPortState(int com);
    void closePort(serial::Port *port);
    bool configurePort(serial::Port *port, QString *why);
    void switchOff(serial::Port *port, int com, const QString &why);
    void writeDiagnostics(const QByteArray &text);
    void showPortState();
    std::vector<db::Table *> tables();

    EventIntake &intake_;
    QPointer<TVeskDataModule> events_;
    std::array<ReceiverLine, 4> lines_;
    std::array<serial::Port *, 6> ports_{};
    QStringList failedPorts_;
    std::set<serial::Port *> activated_; // ports configured by the running activation
    bool destroyed_ = false;
};

} // namespace halvorne
