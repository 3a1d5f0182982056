#pragma once
// The server's own timers, under the names the main window's components had: the one-second beat,
// the watch timers of the unhandled events, warnings and P99, the ten-minute reserve timer, the
// workstation watchdog and the supervision of the UPS and the mains.
#include <QObject>
#include <QTimer>

namespace halvorne
{

class TServerTimers : public QObject
{
    Q_OBJECT
public:
    explicit TServerTimers(QObject *parent = nullptr);

    QTimer *AstrTime, *WaitEvent, *WarnTimer, *TimerP99, *ReservTimer, *WaitARMTimer, *TimerUPS, *TimerAC;

    // The watch timers start once the modules are up.
    void startWatchTimers();
    // Every timer stops (the shut-down).
    void stopAll();
};

} // namespace halvorne
