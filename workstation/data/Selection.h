#pragma once
// The journal selection of the workstation: the index of the journal archives of its logs folder
// (`LLTbl`) and the gathering of handled events of a period, type and object from those archives
// and the live journal CE into the workstation's own selection table mCE (a file of its own folder
// VeskDB, never the shared database). No widget: the journal page drives it and shows the result.
#include "platform/db/Database.h"
#include "platform/db/Query.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace ws
{

// One row of the archive index.
struct LogArchive {
    QString TypeL; // first letter of the name: "C" handled events, "E" registration
    QString Name;  // file name
    QDateTime FE;  // time of the first row in stored order (the zero time when empty)
    QDateTime LE;  // time of the last row in stored order
};

// The zero time of an empty archive: 30.12.1899 00:00:00.
QDateTime ZeroTime();

// The archive index of `logsFolder`, sorted on FE ascending: every file named by the archive rule
// that opens as an archive of its journal. Other "*.jq" files and archives that do not open are left
// out, each with a line to `log`.
std::vector<LogArchive> ScanLogArchives(const QString &logsFolder,
                                        const std::function<void(const QString &)> &log = {});

// What a selection takes.
struct SelectionParams {
    int selType = 3;       // 0..5 as the type buttons set it
    int objectNumber = -1; // -1: every object
    QDate begin, end;      // an end before the begin takes the begin
    bool compact = false;  // the compact build empties the table row by row instead of making it anew
};

struct SelectionOutcome {
    bool made = false;            // mCE was made (or emptied) and the sources read
    QString failure;              // why mCE could not be made (the selection ended)
    int rows = 0;                 // rows of mCE at the end
    bool budgetExhausted = false; // the row budget reached 0: the page shows nothing
    QStringList archivesRead;     // archives whose rows were read, in order
    int failedRows = 0;           // rows read that could not be copied
};

// The where-clause of a selection type (fixed texts; a type outside 0..5 throws).
QString SelectionTypeCondition(int selType);
// The object number typed in SelObj: empty -1, else the number, 0 when it is none.
int SelectionObjectNumber(const QString &text);

class TSelection
{
public:
    static constexpr int kRowBudget = 40000;

    // `localWork`: the folder of the alias LocalWork (program folder + "VeskDB"); the selection table
    // is its file "mCE.db", made from the reference copy in its subfolder "Src". `logsFolder`: the
    // workstation's journal archives. `live`: the shared database with the live journal CE.
    TSelection(QString localWork, QString logsFolder);

    std::shared_ptr<db::Database> live;
    // A line for the error log (files skipped, rows dropped).
    std::function<void(const QString &)> log;
    // Told the row count of mCE before and after each source; the page shows it and lets the window
    // process its messages.
    std::function<void(int rows)> progress;
    // The compact build's box when the emptying fails ("delete fault" / "delete mCE").
    std::function<void(const QString &caption, const QString &text)> box;

    // The whole selection (steps 4 to 8 of the journal page). Never throws.
    SelectionOutcome Run(const SelectionParams &params);

    // The archive index of the last Run.
    const std::vector<LogArchive> &index() const { return index_; }
    // The selection table, open (nullptr before the first Run or after a failed one).
    std::shared_ptr<db::Database> table() const { return own_; }
    // The shown selection: mCE ordered by DateEvent, newest first unless `ascending`.
    void OpenResult(db::Query &query, bool ascending) const;
    // Empties mCE (the server's end); a failure is ignored.
    void Empty();
    // Closes the table (the file stays).
    void Close() { own_.reset(); }

    QString tableFile() const;

private:
    void makeTable(bool compact);
    int rowCount() const;
    // Copies the rows of "select <the fields of mCE> from `from`" (run on `source`, of either
    // backend) into mCE in one transaction; returns the rows read.
    int copyRows(db::Database &source, const QString &from, const QVariantMap &params, int budget,
                 SelectionOutcome &out, const QString &sourceName);

    QString localWork_, logs_;
    std::shared_ptr<db::Database> own_;
    std::vector<LogArchive> index_;
};

} // namespace ws
