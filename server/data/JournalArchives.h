#pragma once
// The journal archives: a full registration journal (Events) or handled-events journal (Ce) is
// moved into a stand-alone table file "logs/<name>.jq" of the program folder and copied on to the
// workstations' logs folders; the archive index lists them for the console's searches. Also the
// checks and the copy that every file written into a folder named by a shared table or a setting
// goes through.
#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>
#include <QVector>
#include <memory>

namespace db
{
class Database;
}

namespace halvorne
{

class TVeskDataModule;

// The shared folder's database: the event data module's, or the program folder's VeskDB without it.
std::shared_ptr<db::Database> SharedFolderDatabase();

// "C" or "E" (any prefix) + the time as "dd.MM.yyyy" and "H:mm:ss" without "." and ":", whatever the
// locale: C15122026134722, C0201202790503.
QString MakeLogFileName(const QString &prefix, const QDateTime &time);

// The folder of the journal archives: <program folder>/logs/.
QString LogsFolder();

// Copies the archive `fileName` of the server's logs folder into the logs folder of every
// workstation row of the station registry (Handler set, another computer). A folder that cannot be
// used or written is skipped with an error-log row. Returns the number of workstations served.
int CopyLogToStations(TVeskDataModule &dm, const QString &fileName);

// A folder taken from a shared table or a setting: absolute, no ".." part, no control character,
// acceptable to the archiver, and not one of the work folders (VeskDB, LocalNetDB, their Src) nor
// inside them. `why` gets the reason of a refusal.
bool SafeSharedFolder(const QString &folder, QString *why = nullptr);

// Copies `source` to `target` through "<target>.part" (synced, then renamed), so that a copy cut short
// never passes for the file. Creates the target's folder. False (and nothing left behind) on failure.
bool CopyFileThroughPart(const QString &source, const QString &target, QString *why = nullptr);

// Syncs a written file (and its folder) to the disk.
bool SyncFile(const QString &path);

// One row of the archive index.
struct LogArchiveRow {
    QString TypeL; // the file name's first letter
    QString Name;  // the file name
    QDateTime FE, LE;
};

// The archive index `SILLTbl` of the main window: an in-memory table, sorted by FE.
class TLogArchiveIndex : public QAbstractTableModel
{
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    const QVector<LogArchiveRow> &rows() const { return rows_; }
    void setRows(QVector<LogArchiveRow> rows);

private:
    QVector<LogArchiveRow> rows_;
};

TLogArchiveIndex &SILLTbl();

// Rebuilds the archive index from the "*.jq" files of the logs folder. A file that is no readable
// journal archive is left out with an error-log row.
void ScanLogArchives();

// The text of the wait window shown by the last rotation (empty when none ran).
QString LastRotationWaitText();

} // namespace halvorne
