#pragma once
// The nightly run of the arming table: once per calendar day at 23:59 on the station's clock, with a
// run missed (the computer asleep, the timer's ticks drifting past midnight, the workstation closed
// over the minute) made up at once for the missed day. The date of the last run is kept in this
// computer's registry store, so a restart within the minute does not run the day again.
#include "platform/sys/DailySchedule.h"

#include <QDate>
#include <QString>
#include <functional>
#include <optional>

namespace ws
{

class NightlyRun
{
public:
    // "\SOFTWARE\KESTA\WorkSt\Reports", value "ArmingRunDate" (yyyy-MM-dd).
    static QString registryKey();
    static QString registryValue();
    static QTime runTime(); // 23:59

    // `job` runs the day's arming run; `registryFile` empty: the computer's store.
    explicit NightlyRun(std::function<void(const QDate &day)> job, const QString &registryFile = QString());

    // The timer's tick (TimerAckMRC): the day run for, or nullopt.
    std::optional<QDate> tick() { return schedule_.tick(); }

    QDate lastRun() const;

private:
    QString registryFile_;
    sys::DailySchedule schedule_;
};

} // namespace ws
