#pragma once
// The console's clean-up "Создать архив": an archive of the shared folder's tables (from a snapshot)
// and one of the journal archives, the reserve registration journal moved into the main one, and
// the log rows older than six months deleted, only once the tables' archive is known good.
#include <QString>
#include <functional>

namespace halvorne
{

class TVeskDataModule;

struct CleanupResult {
    bool started = false;        // false: stopped before any archive (folder, question)
    bool tablesArchived = false; // the table archive (new or kept) passed its log check
    bool logsArchived = false;
    bool reserveMoved = false;
    bool oldRowsDeleted = false;
    QString tableArchive, logsArchive;
};

// The status label of the console shows the clean-up's progress texts; tests read them here.
using CleanupLabel = std::function<void(const QString &)>;

// `ClSBClick` on the tables of `events` (its journals are shown anew, its registration takes the
// clean-up's event; none: neither). The caller disables and enables the button around it.
CleanupResult ClSBClick(TVeskDataModule *events, const CleanupLabel &label = {});

// How long one archiver run of the clean-up may take.
extern int CleanupArchiverTimeoutMs;

} // namespace halvorne
