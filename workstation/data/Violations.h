#pragma once
// Violations of the expected guarding mode (ObjMode, written by the server's schedule check) and the
// expected guarding times of a weekday (Schedule), without windows: the rows the violations dialog
// shows, their acknowledgement and the statement of the schedule dialog.
#include <QList>
#include <QString>
#include <memory>

namespace db
{
class Database;
class Query;
} // namespace db

namespace ws
{

struct ViolationRow {
    int objRef = 0;
    QString name;    // the object's name; empty for an object no longer in the register
    QString textATS; // "Не сдан" or empty
    QString textDTS; // "Не снят" or empty
    bool acknowledged = false;
};

// Every row of ObjMode, acknowledged or not, in the table's order.
QList<ViolationRow> ViolationRows(const std::shared_ptr<db::Database> &vesk);
int ViolationCount(const std::shared_ptr<db::Database> &vesk);
// Marks every violation of the object acknowledged (ComplEvent); the rows changed.
int AcknowledgeViolations(const std::shared_ptr<db::Database> &vesk, int objRef);
// The rows not acknowledged yet.
int UnacknowledgedViolations(const std::shared_ptr<db::Database> &vesk);

// The weekday of the schedule: 1 Sunday .. 7 Saturday.
int ScheduleWeekday(int isoDayOfWeek);
QString ScheduleDayName(int day);
// The orders of the schedule: the object's number, then the day's alarm-group disarm and arm and
// burglar-group disarm and arm.
enum class ScheduleOrder { ObjRef, EarlyOpen, EarlyClose, LateOpen, LateClose };
QString ScheduleOrderLabel(ScheduleOrder order);
// Sets the statement of the schedule (SortQry) for `day` (1..7) and `order`: its macros take only the
// schedule's field names of the seven days and the five orders.
void PrepareSortQry(db::Query &query, int day, ScheduleOrder order);

} // namespace ws
