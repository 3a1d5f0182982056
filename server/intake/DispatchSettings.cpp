#include "server/intake/DispatchSettings.h"

#include "common/SettingsStore.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskForm.h"

#include <climits>

namespace halvorne
{

TDispatchSettings DispatchSettings()
{
    TDispatchSettings s;
    if (!VeskForm)
        return s;
    const TVeskForm &f = *VeskForm;
    s.Channel[0] = {Settings().channel1(), f.C1_IPEdit->text(), f.C1_PortEdit->text(),
                    f.C1_WaitAckEdit->text()};
    s.Channel[1] = {Settings().channel2(), f.C2_IPEdit->text(), f.C2_PortEdit->text(),
                    f.C2_WaitAckEdit->text()};
    s.NetTest = f.NetTestEdit->text();
    s.Protocol = f.AppProt->itemIndex() == 0 ? 0 : 1;
    s.Version = std::max(0, f.VerNumberGroup->itemIndex());
    s.AreaCode = f.Areal_CodeEdit->text();
    s.StationCode = f.PCN_CodeEdit->text();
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
    return std::clamp(s, 1, INT_MAX / 1000);
}

int LinkTestSeconds(const QString &text)
{
    return settings::waitOrDefault(text);
}

} // namespace halvorne
