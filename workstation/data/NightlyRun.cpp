/*
 * Ties a daily job to a date kept in the registry store. The schedule reads that date through
 * lastRun and hands the day to be recorded to the second callback, so both must use the same key,
 * value and ISO format.
 */
#include "workstation/data/NightlyRun.h"

#include "platform/sys/Registry.h"

namespace ws
{

QString NightlyRun::registryKey()
{
    return QStringLiteral("\\SOFTWARE\\KESTA\\WorkSt\\Reports");
}

QString NightlyRun::registryValue()
{
    return QStringLiteral("ArmingRunDate");
}

QTime NightlyRun::runTime()
{
    return QTime(23, 59);
}

NightlyRun::NightlyRun(std::function<void(const QDate &)> job, const QString &registryFile)
    : registryFile_(registryFile), schedule_(
                                       runTime(), std::move(job), [this] { return lastRun(); },
                                       [this](const QDate &day) {
                                           // The callbacks hold this, so they work on the
                                           // registryFile_ of the very object that was
                                           // constructed.
                                           sys::Registry reg(registryFile_);
                                           if (reg.openKey(registryKey(), true))
                                               reg.writeString(registryValue(), day.toString(Qt::ISODate));
                                       })
{
}

QDate NightlyRun::lastRun() const
{
    sys::Registry reg(registryFile_);
    if (!reg.openKey(registryKey(), false))
        return QDate();
    // Text that is not an ISO date gives an invalid QDate, the same answer as a missing key.
    return QDate::fromString(reg.readString(registryValue()).trimmed(), Qt::ISODate);
}

} // namespace ws
