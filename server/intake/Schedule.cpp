#include "server/intake/Schedule.h"

#include "server/data/Modules.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <limits>
#include <map>

namespace halvorne
{

namespace
{

struct TimerList {
    std::map<int, QTimer *> entries;
    int lastHandle = 0;
};

TimerList &timerList()
{
    static TimerList list;
    return list;
}

struct ClockAlarm {
    QDateTime at;
    bool enabled = false;
};

ClockAlarm &clockAlarm()
{
    static ClockAlarm alarm;
    return alarm;
}

} // namespace

int TimerListCOAdd(int minutes)
{
    TimerList &list = timerList();
    do {
        list.lastHandle = list.lastHandle == std::numeric_limits<int>::max() ? 1 : list.lastHandle + 1;
    } while (list.entries.count(list.lastHandle));
    const int handle = list.lastHandle;
    auto *timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    timer->setInterval(std::max(0, minutes) * 60000);
    QObject::connect(timer, &QTimer::timeout, timer, [handle] { TimerListCOTimers(handle); });
    list.entries[handle] = timer;
    timer->start();
    return handle;
}

void TimerListCODelete(int handle)
{
    TimerList &list = timerList();
    const auto it = list.entries.find(handle);
    if (it == list.entries.end())
        return;
    it->second->stop();
    it->second->deleteLater();
    list.entries.erase(it);
}

bool TimerListCOHas(int handle)
{
    return timerList().entries.count(handle) != 0;
}

int TimerListCOCount()
{
    return int(timerList().entries.size());
}

void TimerListCOTimers(int)
{
    // The expiry raises the object's disarm-to-arm event; not built yet, so the entry stays listed
    // until the object is armed again.
}

void AlrmSet(const QDateTime &at)
{
    clockAlarm().at = at;
    clockAlarm().enabled = true;
}

void AlrmOff()
{
    clockAlarm().enabled = false;
}

bool AlrmEnabled()
{
    return clockAlarm().enabled;
}

QDateTime AlrmTime()
{
    return clockAlarm().at;
}

void AlrmAlarm()
{
    // The end of an entry delay raises its event; not built yet.
}

bool CheckAP(int)
{
    // The schedule check is not built yet: no disarming counts as late.
    return false;
}

void StopObjectTimers()
{
    TimerList &list = timerList();
    while (!list.entries.empty())
        TimerListCODelete(list.entries.begin()->first);
    AlrmOff();
}

} // namespace halvorne
