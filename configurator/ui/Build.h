#pragma once
// The record capacity of this build: QUILLON_RECORDS (300 for Quillon, 600 for Quillon600).
#include <QString>

#ifndef QUILLON_RECORDS
#error "QUILLON_RECORDS must be 300 or 600"
#endif

namespace quillon
{

constexpr int Records = QUILLON_RECORDS;
static_assert(Records == 300 || Records == 600);

inline QString programVersion()
{
    return Records == 600 ? QStringLiteral("30.01.16") : QStringLiteral("01.04.16");
}

// "Трансивер Orvel "Tavrik-KWZ/Sarn ostrel_300" (версия 01.04.16)", without the link ending.
inline QString baseCaption()
{
    return QStringLiteral("Трансивер Orvel \"Tavrik-KWZ/Sarn ostrel_%1\" (версия %2)")
        .arg(Records)
        .arg(programVersion());
}

inline QString standaloneEnding()
{
    return QStringLiteral("      Автономный режим");
}

} // namespace quillon
