#pragma once
// The Russian-aware ordering of the engine: case-insensitive (Unicode case folding), "ё" right after
// "е", ties broken by the original text so the order is total and stable.
#include <QString>

struct sqlite3;

namespace db
{

// Case folding as the engine matches text ("Ёлка" and "ёЛКА" fold alike).
QString foldText(const QString &s);
// <0, 0, >0 in the collation's order.
int compareRu(const QString &a, const QString &b);
// Registers the collation "RU" and the function ru_fold(x) on a connection.
void registerCollation(sqlite3 *db);

} // namespace db
