#pragma once
// File masks as the console archiver knows them: "*" any run of characters, "?" one character,
// compared without case (the station's table files mix cases: "Ce.DB", "Events.db"). "*.*" matches
// every name, also one without a dot.
#include <QString>

namespace archiver
{

bool hasWildcards(const QString &text);
bool wildcardMatch(const QString &mask, const QString &name);

} // namespace archiver
