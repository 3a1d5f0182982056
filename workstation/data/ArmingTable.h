#pragma once
// The weekly arming table: one row per panel of the arming lists (RepCO) with the last disarm (`O`)
// and arm (`C`) time of each day from Monday (1) to Sunday (7), and the week's dates (RepCOD).
//
// A run updates both tables for one day in one write transaction, so that several workstations
// running it in the same minute (every workstation runs it at night) add each missing panel once.
#include "platform/report/Report.h"

#include <QDate>
#include <QString>

namespace db
{
class Database;
}

namespace ws
{

struct ArmingRun {
    int added = 0;      // panels given their row
    int panels = 0;     // panels of the arming lists
    bool reset = false; // the day fields were cleared for a new week
};

// Updates the tables for `day`: the rows of panels missing from RepCO (rows of panels that left the
// lists stay), the week's dates and, on a Monday or when the tables hold another week, empty day
// fields; then the day's `O` and `C` of every panel: its disarm time when it fell on that day, else
// 0; its arm time when it fell on that day and not before that disarm time, else 0.
ArmingRun UpdateArmingTables(db::Database &database, const QDate &day);

// The value 0 of a day field (shown as "-").
QDateTime ArmingZero();

// The report `TClOpReport` of the tables (landscape, millimetres).
report::Report ClOpReport(db::Database &database);
QString ClOpTitle(const QDate &monday, const QDate &sunday);

// The week's file of a Sunday: "<dd.MM.yyyy>.pdf", from the date alone.
QString ArmingFileName(const QDate &day);

} // namespace ws
