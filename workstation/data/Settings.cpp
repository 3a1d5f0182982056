/*
 * Timing and network settings move between the registry and a Settings object, of which settings()
 * keeps one for the whole process. The rows of timeTable drive the timing half: reading, writing
 * and first creation of the key loop over them, while field() maps a row's name to the member
 * holding its value. Text read for a timing value goes through parse(), which checks it against
 * the row's range.
 */
#include "workstation/data/Settings.h"

#include "platform/sys/Registry.h"

#include <cstring>

namespace ws
{

namespace
{

// A row gives the name, the lowest, highest and default value. A new row also needs a branch in
// field(), because value() dereferences its result untested.
const TimeSetting timeTable[] = {
    {"WaitAckMRC", 1, 90, 10},    {"WaitAckRMRC", 1, 90, 10}, {"DispAck", 1, 90, 10},
    {"TestARM", 200, 90000, 200}, {"LevelTO", 2, 4, 2},
};

const TimeSetting *find(const char *name)
{
    for (const auto &t : timeTable)
        if (std::strcmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

int *field(TimeSettings &s, const char *name)
{
    if (!std::strcmp(name, "WaitAckMRC"))
        return &s.WaitAckMRC;
    if (!std::strcmp(name, "WaitAckRMRC"))
        return &s.WaitAckRMRC;
    if (!std::strcmp(name, "DispAck"))
        return &s.DispAck;
    if (!std::strcmp(name, "TestARM"))
        return &s.TestARM;
    if (!std::strcmp(name, "LevelTO"))
        return &s.LevelTO;
    return nullptr;
}

} // namespace

Settings &settings()
{
    static Settings s;
    return s;
}

void resetSettings()
{
    settings() = Settings();
}

const TimeSetting *TimeSettings::table(int *count)
{
    *count = int(std::size(timeTable));
    return timeTable;
}

int TimeSettings::value(const char *name) const
{
    return *field(const_cast<TimeSettings &>(*this), name);
}

void TimeSettings::setValue(const char *name, int v)
{
    if (int *f = field(*this, name))
        *f = v;
}

int TimeSettings::parse(const char *name, const QString &text)
{
    const TimeSetting *t = find(name);
    if (!t)
        return 0;
    bool ok = false;
    const int v = text.trimmed().toInt(&ok);
    // A value out of range becomes the default, not the nearest bound: for DispAck "45" gives 45,
    // while "91", "0" and "abc" give 10.
    return ok && v >= t->low && v <= t->high ? v : t->defaultValue;
}

void ReadTimeSettings(sys::Registry &reg, Settings &s)
{
    s.time = TimeSettings();
    s.timeKeyCreated = false;
    if (reg.openKey(QString::fromLatin1(TimeSettingsKey), false)) {
        for (const auto &t : timeTable)
            s.time.setValue(t.name, TimeSettings::parse(t.name, reg.readString(QString::fromLatin1(t.name))));
        reg.closeKey();
        return;
    }
    // The key could not be opened, so it is created and filled with the defaults of timeTable.
    if (reg.openKey(QString::fromLatin1(TimeSettingsKey), true)) {
        for (const auto &t : timeTable)
            reg.writeString(QString::fromLatin1(t.name), QString::number(t.defaultValue));
        reg.closeKey();
        s.timeKeyCreated = true;
    }
}

bool WriteTimeSettings(sys::Registry &reg, const Settings &s)
{
    if (!reg.openKey(QString::fromLatin1(TimeSettingsKey), false))
        return false;
    bool ok = true;
    // The write stands before "&& ok", so one failed value does not keep the rest from being
    // written.
    for (const auto &t : timeTable)
        ok = reg.writeString(QString::fromLatin1(t.name), QString::number(s.time.value(t.name))) && ok;
    reg.closeKey();
    return ok;
}

void ReadNetworkSettings(sys::Registry &reg, Settings &s)
{
    QString prefix =
        reg.readOrCreateString(QString::fromLatin1(NetworkKey), QStringLiteral("Prefix"), s.prefix).trimmed();
    // The names asked are the prefix and two digits; they must stay within four characters.
    if (prefix.size() > 2 || prefix.isEmpty())
        prefix = prefix.left(2);
    // Blank text leaves s.prefix as it was; "ABC" has been cut to "AB".
    if (!prefix.isEmpty())
        s.prefix = prefix;
    s.localPort = sys::readPort(reg, QString::fromLatin1(NetworkKey), QStringLiteral("LocalPort"), 7774);
    s.servicePort = sys::readPort(reg, QString::fromLatin1(NetworkKey), QStringLiteral("ServicePort"), 7773);
}

// A key that does not open and a blank entry both give an empty string.
QString MappedServerAddress(sys::Registry &reg, const QString &hostName)
{
    if (!reg.openKey(QString::fromLatin1(ServersKey), false))
        return QString();
    const QString a = reg.readString(hostName).trimmed();
    reg.closeKey();
    return a;
}

} // namespace ws
