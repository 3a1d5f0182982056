#include "server/data/ServerSettings.h"

#include "common/SettingsStore.h"
#include "platform/sys/Registry.h"
#include "server/data/ServerRegistry.h"

#include <algorithm>

namespace halvorne
{

ServerSettings::ServerSettings(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("ServerSettings"));
}

ServerSettings &Settings()
{
    static ServerSettings *settings = new ServerSettings;
    return *settings;
}

void ServerSettings::setFlag(bool &flag, bool on, const char *name)
{
    if (flag == on)
        return;
    flag = on;
    emit changed(QString::fromLatin1(name));
}

void ServerSettings::setAutoHandling(bool on)
{
    setFlag(autoHandling_, on, "AutoCB");
}

void ServerSettings::setNotification(bool on)
{
    setFlag(notification_, on, "On_SMS");
}

void ServerSettings::setChannel1(bool on)
{
    setFlag(channel1_, on, "C1_On");
}

void ServerSettings::setChannel2(bool on)
{
    setFlag(channel2_, on, "C2_On");
}

void ServerSettings::setRecordUnknown(bool on)
{
    setFlag(recordUnknown_, on, "ShortPeriod");
}

void ServerSettings::setSupervision(bool on)
{
    setFlag(supervision_, on, "CheckFQ");
}

void ServerSettings::setDiagnostics(bool on)
{
    setFlag(diagnostics_, on, "DiagCheck");
}

void ServerSettings::setConvertA0(int item)
{
    if (item < -1 || item > 2)
        item = -1;
    if (convertA0_ == item)
        return;
    convertA0_ = item;
    emit changed(QStringLiteral("ConvertA0"));
}

void ServerSettings::setNumber(int &member, int value, int low, int high, const char *name)
{
    value = std::clamp(value, low, high);
    if (member == value)
        return;
    member = value;
    emit changed(QString::fromLatin1(name));
}

void ServerSettings::setRarPriority(int value)
{
    setNumber(rarP_, value, 0, 10, "Rar_P");
}

void ServerSettings::setRarCompression(int value)
{
    setNumber(rarM_, value, 0, 5, "Rar_M");
}

void ServerSettings::setRarIdle(int value)
{
    setNumber(rarS_, value, 0, 100, "Rar_S");
}

void ServerSettings::setCopyToWorkstations(bool on)
{
    setFlag(copyToWorkstations_, on, "R_PC");
}

void ServerSettings::loadStore(const db::Table &store)
{
    auto b = [&store](const char *f) { return settings::boolean(store, QString::fromLatin1(f)); };
    setNotification(b("SendSMS"));
    setChannel1(b("C1_On"));
    setChannel2(b("C2_On"));
    setRecordUnknown(b("ShortPeriod"));
    setSupervision(b("CheckFQ"));
    setConvertA0(settings::integer(store, QStringLiteral("ConvertA0"), -1));
    setRarPriority(settings::integer(store, QStringLiteral("Rar_P"), 0));
    setRarCompression(settings::integer(store, QStringLiteral("Rar_M"), 0));
    setRarIdle(settings::integer(store, QStringLiteral("Rar_S"), 0));
}

void ServerSettings::loadRegistry(sys::Registry &registry)
{
    setAutoHandling(ReadAutoVesk(registry));
}

void ServerSettings::reset()
{
    setAutoHandling(false);
    setNotification(false);
    setChannel1(false);
    setChannel2(false);
    setRecordUnknown(false);
    setSupervision(false);
    setDiagnostics(false);
    setConvertA0(-1);
    setRarPriority(0);
    setRarCompression(0);
    setRarIdle(0);
    setCopyToWorkstations(true);
}

} // namespace halvorne
