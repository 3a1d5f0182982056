#include "server/data/ServerRegistry.h"

#include "platform/sys/Registry.h"

namespace halvorne
{

bool ReadAutoVesk(sys::Registry &reg)
{
    return reg.readOrCreateBool(QString::fromLatin1(kAutoVeskKey), QStringLiteral("AutoVesk"), false);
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
