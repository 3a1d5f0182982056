#pragma once
// Small helpers of the registration and the classification for their statements.
#include "platform/db/Database.h"
#include "server/data/VeskDataModule.h"

#include <QVariantMap>
#include <initializer_list>
#include <utility>

namespace halvorne
{

// Bound parameters of a statement: {{"PA", account}, ...}.
inline QVariantMap params(std::initializer_list<std::pair<const char *, QVariant>> values)
{
    QVariantMap m;
    for (const auto &[k, v] : values)
        m.insert(QString::fromLatin1(k), v);
    return m;
}

} // namespace halvorne
