#pragma once
// Item roles shared by the grid models and the UI script.
#include <Qt>

namespace ui
{

// Horizontal header data of a grid model: the field name behind the column.
inline constexpr int FieldNameRole = Qt::UserRole + 1;

} // namespace ui
