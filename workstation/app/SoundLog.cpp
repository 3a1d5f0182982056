/*
 * Stands in for the sound player by appending a time-stamped line per sound to a file, when the
 * environment names one.
 */
#include "workstation/app/SoundLog.h"

#include "platform/sys/Clock.h"

#include <QFile>

namespace ws
{

bool SoundLog::play(const QString &file, WhenBusy)
{
    // Opened anew for each sound; the destructor closes it, flushing the line.
    QFile f(path_);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return false;
    f.write((sys::Clock::now().toString(Qt::ISODateWithMs) + QLatin1Char('\t') + file + QLatin1Char('\n'))
                .toUtf8());
    return true;
}

bool installSoundLogFromEnvironment()
{
    const QString path = qEnvironmentVariable("STATION_SOUND_LOG");
    if (path.isEmpty())
        return false;
    ui::setSound(std::make_unique<SoundLog>(path));
    return true;
}

} // namespace ws
