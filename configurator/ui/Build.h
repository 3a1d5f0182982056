#pragma once
// The two programs of the configurator differ in their record capacity alone: Quillon keeps 300
// records, Quillon600 600. The program's main chooses it (Program's constructor); the windows take
// the captions, the version, the limits and the file size from it.
#include "configurator/core/ConfigFile.h"

#include <QString>
#include <algorithm>

namespace quillon
{

// 300 or 600.
constexpr bool isBuildRecords(int records)
{
    return std::ranges::find(BuildCapacities, records) != std::ranges::end(BuildCapacities);
}

inline QString programVersion(int records)
{
    return records == 600 ? QStringLiteral("30.01.16") : QStringLiteral("01.04.16");
}

// "Трансивер Orvel "Tavrik-KWZ/Sarn ostrel_300" (версия 01.04.16)", without the link ending.
inline QString baseCaption(int records)
{
    return QStringLiteral("Трансивер Orvel \"Tavrik-KWZ/Sarn ostrel_%1\" (версия %2)")
        .arg(records)
        .arg(programVersion(records));
}

inline QString standaloneEnding()
{
    return QStringLiteral("      Автономный режим");
}

} // namespace quillon
