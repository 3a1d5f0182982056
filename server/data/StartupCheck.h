#pragma once
// The start-up check of the server's two database folders (VeskDB, LocalNetDB) against their
// reference copies (Src): every work table must open, read whole and carry the indexes of its
// reference; a missing or unreadable table is replaced from its reference copy after the operator
// agreed and after the database file as it was has been kept beside it (".before-repair"). A table
// that another program holds open is never replaced: the operator closes that program and retries.
#include "platform/db/Database.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace halvorne
{

// The table sets of the check (names compared without regard to case).
bool IsFatalTable(const QString &name);     // CE, ObjList, CentralList, EventList, Events
bool IsEmptiedTable(const QString &name);   // mCE, mEvents, TmpCE, TmpEvents
bool IsUntouchedTable(const QString &name); // ECSPDB, ECSPOBJ: never opened, checked or indexed
bool IsUnpackedTable(const QString &name);  // Save_CE

// Progress texts of the check (the progress window's three lines).
struct CheckProgress {
    std::function<void(const QString &)> step, folder, table;
};

class StartupCheck
{
public:
    explicit StartupCheck(const QString &programFolder);
    ~StartupCheck();

    CheckProgress progress;
    // Steps of the other parts, run at their places; each returns false when the program must end.
    std::function<bool()> restore; // before any table is opened
    std::function<bool()> convert; // after the check of the shared folder, before the indexes

    // Runs the whole check. False: the program must end (a box has said why).
    bool run();

    // Rows for the error log (written by the caller once the check has let go of the tables).
    const QStringList &errorRows() const { return errorRows_; }
    // "VeskDB:Events", ... : tables replaced from their reference copies in this run.
    const QStringList &replaced() const { return replaced_; }
    // Files kept before a repair.
    const QStringList &keptFiles() const { return kept_; }

    struct Folder;

private:
    bool protectReferences();
    bool checkFolder(Folder &f);
    bool repair(Folder &f, const QStringList &tables, const QStringList &unreadable);
    bool keepBeforeRepair(Folder &f);
    void salvage(Folder &f, const QStringList &replace);
    void matchIndexes(Folder &f);
    void compareStructures(Folder &f);
    void emptyTables(Folder &f);
    void show(const std::function<void(const QString &)> &line, const QString &text);

    QString root_;
    std::unique_ptr<Folder> vesk_, localNet_;
    QStringList errorRows_, replaced_, kept_;
};

} // namespace halvorne
