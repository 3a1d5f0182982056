#pragma once
// The schema conversion of the start: a server installed over an older database brings tables of
// older layouts. One fixed list of steps brings the listed fields to the layout of the reference
// copies (fields added, dropped, resized, retyped; the rows kept), carries a few values over,
// offers stale description rows for deletion and merges the optional panel-type update table
// "CentralTypeNew.db" of the program folder. A step whose result is already in place changes
// nothing, so a second start leaves every table as it is; a step that fails is an error-log row.
#include "server/data/StartupCheck.h"

#include <QString>
#include <QStringList>

namespace halvorne
{

struct ConversionRun {
    QString programFolder;
    CheckProgress progress;
    // False in the automatic start, when nobody is there to answer: the notice on a renamed panel
    // type becomes an error-log row and the questions on hidden descriptions wait for a start with
    // an operator (the rows are kept), so that reception never waits for a box.
    bool askOperator = true;
    // Results.
    QStringList errorRows;
    QStringList restructured; // "VeskDB:ObjList", ...
};

void ConvertTables(ConversionRun &run);

} // namespace halvorne
