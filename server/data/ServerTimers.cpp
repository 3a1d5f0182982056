/*
 * Eight timers are created as children of one object, each named and given its period in the
 * constructor but not started; startWatchTimers starts three of them and stopAll halts all eight.
 */
#include "server/data/ServerTimers.h"

namespace halvorne
{

namespace
{

// The owner becomes the Qt parent and deletes the timer with itself, so the returned pointer must
// not be deleted by hand.
QTimer *makeTimer(QObject *owner, const char *name, int interval)
{
    auto *t = new QTimer(owner);
    t->setObjectName(QString::fromLatin1(name));
    t->setInterval(interval);
    return t;
}

} // namespace

TServerTimers::TServerTimers(QObject *parent)
    : QObject(parent), AstrTime(makeTimer(this, "AstrTime", 1000)), WaitEvent(makeTimer(this, "WaitEvent", 60000)),
      WarnTimer(makeTimer(this, "WarnTimer", 60000)), TimerP99(makeTimer(this, "TimerP99", 14999)),
      ReservTimer(makeTimer(this, "ReservTimer", 600001)), WaitARMTimer(makeTimer(this, "WaitARMTimer", 60000)),
      TimerUPS(makeTimer(this, "TimerUPS", 30000)), TimerAC(makeTimer(this, "TimerAC", 90000))
{
}

void TServerTimers::startWatchTimers()
{
    WaitEvent->start();
    WarnTimer->start();
    TimerP99->start();
}

void TServerTimers::stopAll()
{
    for (QTimer *t : {AstrTime, WaitEvent, WarnTimer, TimerP99, ReservTimer, WaitARMTimer, TimerUPS, TimerAC})
        t->stop();
}

} // namespace halvorne
