/*
 * Copies the channel settings into a plain struct and turns typed seconds into numbers; a copy
 * taken earlier does not follow a later switch-off.
 */
#include "server/intake/DispatchSettings.h"

#include "common/SettingsStore.h"
#include "server/data/ServerSettings.h"

#include <algorithm>
#include <climits>

namespace halvorne
{

TDispatchSettings DispatchSettings()
{
    const ServerSettings &all = Settings();
    const DispatchValues &d = all.dispatch();
    TDispatchSettings s;
    s.Channel[0] = {all.channel1(), d.channel[0].address, d.channel[0].port, d.channel[0].wait};
    s.Channel[1] = {all.channel2(), d.channel[1].address, d.channel[1].port, d.channel[1].wait};
    s.NetTest = d.netTest;
    s.Protocol = d.protocol == 0 ? 0 : 1;
    // Only negatives are changed; a version above 2 passes through, and FrameMessage sends it as
    // one write.
    s.Version = std::max(0, d.version);
    s.AreaCode = d.areaCode;
    s.StationCode = d.stationCode;
    return s;
}

void SwitchDispatchChannelOff(int channel)
{
    // The window's box follows the settings object.
    if (channel == 1)
        Settings().setChannel1(false);
    else
        Settings().setChannel2(false);
}

int AnswerWaitSeconds(const QString &text)
{
    const int s = settings::intOrDefault(text, 1);
    // The ceiling, 2147483 seconds, still fits an int when multiplied by 1000.
    return std::clamp(s, 1, INT_MAX / 1000);
}

int LinkTestSeconds(const QString &text)
{
    return settings::waitOrDefault(text);
}

} // namespace halvorne
