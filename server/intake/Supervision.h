#pragma once
// The server's supervision: the handlers of its periodic timers and the state they keep between
// runs. The one-second beat (weekday, heartbeat, clock line, day change), the counting of test
// periods and GSM test calls, event quotas, observation periods and repeated callers
// (WaitEvent, TimerP99), the guarding schedules (WarnTimer), the outside notifier and workstation
// watchdog (WaitARMTimer) and the mains supervision (TimerAC, TimerUPS). Every handler can be
// called directly (tests set and advance the clock and call it); connectTimers() hands them to the
// server's timers.
#include "server/intake/TimerRun.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace halvorne
{

class EventIntake;
class TServerTimers;
class TNetDataModule;
class TTrTable;
class TUdpServices;
class TVeskDataModule;

class TSupervision : public QObject
{
    Q_OBJECT
public:
    // What the handlers work with. `transceivers`, `udp` and `transport` may be missing (a module
    // under test; the unknown callers are then read through the alias LocalNetDB).
    struct Links {
        TServerTimers &timers;
        EventIntake &events; // the server's own events
        TVeskDataModule &data;
        TTrTable *transceivers = nullptr;
        TUdpServices *udp = nullptr;
        TNetDataModule *transport = nullptr;
    };
    explicit TSupervision(const Links &links, QObject *parent = nullptr);
    ~TSupervision() override;

    // Each timer's timeout runs its handler.
    void connectTimers();

    void AstrTimeTimer();
    void WaitEventTimer();
    void TimerP99Timer();
    void WarnTimerTimer();
    void WaitARMTimerTimer();
    void TimerACTimer();
    void TimerUPSTimer();
    // "Сохранить" beside the watchdog period: the registry key of WaitARM is opened (never created;
    // when it cannot be opened nothing changes), `seconds` stored there and in WaitARM, and the
    // watchdog timer restarted with that period.
    void SaveWaitARMBtnClick(int seconds);

    // The runs of the timers (a test waits while one is running its slices).
    TimerRun &waitEventRun() { return waitEventRun_; }
    TimerRun &p99Run() { return p99Run_; }
    TimerRun &warnRun() { return warnRun_; }
    TimerRun &waitArmRun() { return waitArmRun_; }
    // True while any handler's slices are still going.
    bool busy() const;

    // The watchdog's stop: the server ends without its question and its shut-down steps (set by
    // the server; without it the watchdog only stops reception).
    std::function<void()> stopWithoutQuestion;

private:
    // The watchdog (Watchdog.cpp): the notifier's watch, the workstations' watch and the stop.
    struct WatchState;
    static std::shared_ptr<WatchState> newWatchState();
    void watchNotifier(bool quiet);
    void watchWorkstations(bool quiet);
    bool clockJumped();
    bool raiseOwn(const QString &rcv, const QString &ln, const QString &event, const QString &qualifier);
    void watchdogStop();

    Links links_;
    TimerRun waitEventRun_, p99Run_, warnRun_, waitArmRun_, acRun_;
    std::shared_ptr<WatchState> watch_;
};

} // namespace halvorne
