#pragma once
// What the server promises a sender: an event it acknowledges is stored. This module groups the
// writes of one event into one transaction, and keeps the state of a database that cannot be
// written: shown on the status bar, on standard error and with a sound, reception stopped, error
// rows kept in memory until the database takes writes again; then the server resumes by itself
// and records the time span it could not store.
#include <QDateTime>
#include <QString>
#include <functional>

namespace halvorne
{

// How long a write waits for another program's write lock: a few seconds while the database
// works, a moment while it is known to fail (lines are answered NAK instead of the server
// freezing; the sender's resend covers the rest).
inline constexpr int NormalBusyTimeoutMs = 3000;
inline constexpr int FailedBusyTimeoutMs = 250;
// Error rows kept in memory while the database cannot be written.
inline constexpr int KeptErrorRowsLimit = 200;
// How often a database that failed is tried again when no event comes.
extern int StorageProbeIntervalMs;

// The writes of one event (or of one step that belongs together) on the event data module's
// database: one transaction, committed by the outermost group. An inner group is a savepoint. Work
// that must not run inside a transaction (message processing, a box, a journal rotation) is left
// for after the commit with AfterWriteGroup; a group that rolls back drops the work it left.
class WriteGroup
{
public:
    WriteGroup();
    ~WriteGroup();
    void commit();
    WriteGroup(const WriteGroup &) = delete;
    WriteGroup &operator=(const WriteGroup &) = delete;

private:
    size_t workBefore_ = 0;
    bool done_ = false;
};
bool InWriteGroup();
// Runs `work` now when no group is open, else after the outermost group commits.
void AfterWriteGroup(std::function<void()> work);

// The database could not store an event: the first failure stops reception and says so (status
// bar, standard error, sound, an error row kept for later); later ones are only counted.
void ReportStorageFailure(const QString &why);
// An event was stored: a failed state ends (reception resumes, the kept rows and the span without
// storage are written).
void ReportStorageWorks();
bool StorageFailed();
QDateTime StorageFailedSince();
// Events that could not be stored since the failure began.
int EventsNotStored();

// An error row that cannot be written now: kept in memory (the oldest go beyond the limit, counted)
// and written as soon as the database takes writes again.
void KeepErrorRow(const QDateTime &when, const QString &mes);
int KeptErrorRows();
// Writes the kept rows; false when the database still refuses them.
bool WriteKeptErrorRows();

// Work that failed for want of room (a full disk, a folder that takes no file) is not tried again
// at every event: it waits for the probe, which checks every StorageProbeIntervalMs whether
// `folder` takes `bytes` bytes again and then runs `resume` once, outside any write group. A second
// wait under the same key replaces the first.
void WaitForRoom(const QString &key, const QString &folder, qint64 bytes, std::function<void()> resume);
bool WaitingForRoom(const QString &key);
// The probe's check: the folder's free space holds `bytes` and a small file can be written, synced
// and removed there.
bool FolderHasRoom(const QString &folder, qint64 bytes);
// Replaces the probe's check (tests); an empty function puts the real one back.
void SetRoomCheck(std::function<bool(const QString &folder, qint64 bytes)> check);

// Resets the module (tests).
void ResetStorageState();

} // namespace halvorne
