#pragma once
// The rules of a row of the port table ComDB (LocalNetDB), one check for every program and page
// that writes such a row: the COM number lies in 1..59 and no other row uses it; baud rate, data
// bits, stop bits and parity are values of their lists (Baud, DataBits, StopBits, Parity).
#include "platform/db/Table.h"

#include <QString>

namespace station
{

inline constexpr int MaxComNumber = 59;

struct ComDbRow {
    QVariant comNumber, baud, dataBits, stopBits, parity;
};

// The fault of `row` about to be written into ComDB of `localNet`, or an empty text. `ownRowId` is
// the stored row being changed (0 for a new row), which the uniqueness test leaves out. Fields that
// are null are not checked (a row that leaves them blank is the writer's own choice).
QString comDbRowFault(db::Database &localNet, qint64 ownRowId, const ComDbRow &row);

// The check as a before-post step of a data set on ComDB: an edited row is checked in the fields that
// differ from the stored row (so a row that was already stored is not refused for a value nobody
// touched); a new row in every field. Refuses the post (db::Table::abort) with the fault.
void checkComDbRow(db::Table &table);

} // namespace station
