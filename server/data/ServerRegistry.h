#pragma once
// The server's values in the registry store, read at start; a missing key is created with its default.
#include <QString>

namespace sys
{
class Registry;
}

namespace halvorne
{

inline constexpr const char *kAutoVeskKey = "\\SOFTWARE\\KESTA\\HALVORNE\\AutoVesk";
inline constexpr const char *kModeRCKey = "\\SOFTWARE\\KESTA\\HALVORNE\\ModeRC";
inline constexpr const char *kDrvRCKey = "\\SOFTWARE\\KESTA\\HALVORNE\\DrvRC";
inline constexpr const char *kWaitARMKey = "\\SOFTWARE\\KESTA\\HALVORNE\\WaitARM";

bool ReadAutoVesk(sys::Registry &reg);            // created false
int ReadModeRC(sys::Registry &reg);               // created "0"
QString ReadLocDrive(sys::Registry &reg);         // created "C:", first two characters kept
int ReadWaitARM(sys::Registry &reg, int current); // created with `current` as text
void WriteModeRC(sys::Registry &reg, int mode);

} // namespace halvorne
