/*
 * Keeps the server's settings in memory and announces each real change by name through one signal.
 * Loading from the settings table, loading from the registry and resetting all go through the same
 * public setters a window control would use, so range limits and change detection apply alike to
 * every source. The setters for numbers with a range force the value into it first, then compare,
 * store and emit.
 */
#include "server/data/ServerSettings.h"

#include "common/SettingsStore.h"
#include "platform/db/Table.h"
#include "platform/sys/Registry.h"
#include "server/data/ServerRegistry.h"

#include <algorithm>

namespace halvorne
{

ServerSettings::ServerSettings(QObject *parent) : QObject(parent)
{
    setObjectName(QStringLiteral("ServerSettings"));
}

// The object is created on the first call and held by pointer, so no static destructor runs for it
// at exit and late callers still find it alive.
ServerSettings &Settings()
{
    static ServerSettings *settings = new ServerSettings;
    return *settings;
}

// The equality test ends the echo between a control and this object: a slot that sets the same
// value again returns here without a second signal. The assignment comes before the emit so that a
// directly connected slot already reads the new value.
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

// An item outside -1..2 becomes "nothing chosen" rather than the nearest choice: 3 gives -1, not
// 2.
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
    // Clamping precedes the comparison, so with a limit of 10 and 10 already held, a request for
    // 15 changes nothing and emits nothing.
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

void ServerSettings::setBadCalls(int count)
{
    count = std::clamp(count, 0, 99);
    if (badCalls_ == count)
        return;
    badCalls_ = count;
    emit changed(QStringLiteral("BadCallEdit"));
}

void ServerSettings::setNetFind(bool on)
{
    setFlag(netFind_, on, "NetFind");
}

void ServerSettings::setNetNo(bool on)
{
    setFlag(netNo_, on, "NetNo");
}

void ServerSettings::setNetBad(bool on)
{
    setFlag(netBad_, on, "NetBad");
}

void ServerSettings::setLevelRecord(bool on)
{
    setFlag(levelRecord_, on, "LevelCheck");
}

void ServerSettings::setDispatch(const DispatchValues &values)
{
    if (dispatch_ == values)
        return;
    dispatch_ = values;
    emit changed(QStringLiteral("Dispatch"));
}

void ServerSettings::setBackupPeriods(int periods)
{
    setNumber(backupPeriods_, periods, 0, 144, "AutoSave");
}

// The comparison is on the text, not the number: going from "03" to "3" counts as a change.
void ServerSettings::setCallCount(const QString &text)
{
    if (callCount_ == text)
        return;
    callCount_ = text;
    emit changed(QStringLiteral("CallCount"));
}

// Signals go out one by one during the load, so a slot reacting to an early value may still read
// old values of later ones.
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
    setBackupPeriods(settings::integer(store, QStringLiteral("AutoSave"), settings::DefaultAutoSave));
    setCallCount(store.isNull(QStringLiteral("RepCount")) ? QString::fromLatin1(DefaultCallCount)
                                                          : settings::text(store, QStringLiteral("RepCount")));
    auto t = [&store](const char *f) { return settings::text(store, QString::fromLatin1(f)); };
    // The page is gathered in a local copy and set once, giving at most one "Dispatch" signal
    // instead of one for each field.
    DispatchValues d;
    d.channel[0] = {t("C1_IP"), t("C1_Port"), t("C1_WaitAck")};
    d.channel[1] = {t("C2_IP"), t("C2_Port"), t("C2_WaitAck")};
    d.netTest = t("NetTest");
    // An empty or unknown protocol is SOS Access, the preset item.
    d.protocol = settings::integer(store, QStringLiteral("ProtType"), 1) == 0 ? 0 : 1;
    d.version = settings::integer(store, QStringLiteral("VerNumber"), -1);
    d.areaCode = t("Areal_Code");
    d.stationCode = t("PCN_Code");
    setDispatch(d);
}

// The result can be on although the store holds false, since STATION_AUTOMATIC=1 also turns it on.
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
    // Unlike the other switches, this one starts on.
    setCopyToWorkstations(true);
    setBackupPeriods(settings::DefaultAutoSave);
    setCallCount(QString::fromLatin1(DefaultCallCount));
    setBadCalls(DefaultBadCalls);
    setNetFind(false);
    setNetNo(false);
    setNetBad(false);
    setLevelRecord(false);
    setDispatch(DispatchValues{});
}

} // namespace halvorne
