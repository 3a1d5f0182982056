#pragma once
// The printable card of one object ("  Печать карточки объекта охраны "): its data, its guarding
// schedule (the week block) and its panels, each followed by its zones.
#include "platform/db/Database.h"
#include "platform/report/Report.h"

class QWidget;

namespace halvorne
{

// The card of object `objId` from the register of `edit` (the VeskDB folder). Throws db::DbError
// when the object is not found or a table cannot be read.
report::Report BuildObjectCard(db::Database &edit, int objId);

// Builds the card and shows it in the modal preview (or writes its files under STATION_REPORT_DIR).
bool PreviewObjectCard(const std::shared_ptr<db::Database> &edit, int objId, QWidget *parent = nullptr);

} // namespace halvorne
