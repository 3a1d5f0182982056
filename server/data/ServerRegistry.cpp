#include "server/data/ServerRegistry.h"

#include "platform/sys/Registry.h"

#include <QtGlobal>

namespace halvorne
{

bool ReadAutoVesk(sys::Registry &reg)
{
    const bool stored =
        reg.readOrCreateBool(QString::fromLatin1(kAutoVeskKey), QStringLiteral("AutoVesk"), false);
    // A service manager starts the server without anybody at the console: STATION_AUTOMATIC=1 asks
    // for the automatic start whatever the store says (the store itself is left as it is).
    return stored || qEnvironmentVariable("STATION_AUTOMATIC") == QLatin1String("1");
}

int ReadModeRC(sys::Registry &reg)
{
    const QString text = reg.readOrCreateString(QString::fromLatin1(kModeRCKey), QStringLiteral("ModeRC"),
                                                QStringLiteral("0"));
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 0;
}

QString ReadLocDrive(sys::Registry &reg)
{
    const QString text = reg.readOrCreateString(QString::fromLatin1(kDrvRCKey), QStringLiteral("LocDrive"),
                                                QStringLiteral("C:"));
    return text.left(2);
}

int ReadWaitARM(sys::Registry &reg, int current)
{
    const QString text = reg.readOrCreateString(QString::fromLatin1(kWaitARMKey), QStringLiteral("WaitARM"),
                                                QString::number(current));
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    return ok ? v : 10;
}

void WriteModeRC(sys::Registry &reg, int mode)
{
    if (reg.openKey(QString::fromLatin1(kModeRCKey), true)) {
        reg.writeString(QStringLiteral("ModeRC"), QString::number(mode));
        reg.closeKey();
    }
}

} // namespace halvorne
