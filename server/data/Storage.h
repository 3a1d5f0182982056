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
    size_t confirmBefore_ = 0;
    bool done_ = false;
};
bool InWriteGroup();
// Runs `work` now when no group is open, else after the outermost group commits.
void AfterWriteGroup(std::function<void()> work);
// The same, but work of the same `key` already left for that commit is not left twice (a journal
// rotation, the sending of the dispatch queue: once per commit, however many events asked).
void AfterWriteGroupOnce(const void *key, std::function<void()> work);

// The confirmation of an input (a line's ACK or NAK, a datagram's echo, a reply): `send(true)` once
// the writes under way are durably committed, `send(false)` when they are rolled back or their
// commit fails (the sender is refused or not answered); `send(true)` at once when no group is
// open. Confirmations go out in the order they were given, right after the outermost commit and
// before the work left with AfterWriteGroup. One given inside an inner group that rolls back is
// refused too.
void ConfirmAfterCommit(std::function<void(bool stored)> send);

// One intake group: the inputs that wait on every line, socket and datagram service when the
// intake runs are registered in one write group. The group's transaction is opened by the first
// registration (JoinIntakeGroup), each event is a savepoint of it, and the end of the scope commits
// it once; then the confirmations of the group go out, then the work left for after the commit.
// An input without an event (a bad line) opens nothing; a group without events commits nothing.
class IntakeGroup
{
public:
    IntakeGroup();
    ~IntakeGroup();
    // Commits the group (when a registration opened it); false when the commit failed: every
    // confirmation of the group was refused and the failure was reported.
    bool finish();
    IntakeGroup(const IntakeGroup &) = delete;
    IntakeGroup &operator=(const IntakeGroup &) = delete;

private:
    bool finished_ = false;
};
// Events one intake group takes at most (an input begun is finished).
inline constexpr int IntakeGroupEvents = 64;
// Time an intake group may take: about one commit (the last one measured), within these bounds
// (tests widen them, so that what they offer together is one group however slow the build).
extern int IntakeGroupMinMs;
extern int IntakeGroupMaxMs;
// An intake group is under way and no registration of it is running: a registration now is one
// input of the group.
bool IntakeGroupTop();
// Opens the group's transaction unless a registration opened it already (throws when the database
// refuses it).
void JoinIntakeGroup();
// One event of the group stored (to be committed with it).
void IntakeEventStored();
// The group has its events or its time: the inputs still waiting are left for the next group.
bool IntakeGroupFull();
// The database took no writes: the rest of the group is refused without trying it.
void RefuseRestOfIntakeGroup(const QString &why);
bool IntakeGroupRefusing();
QString IntakeGroupRefusal();
// What the registration does after a group was rolled back (its data sets read their rows again).
void SetIntakeRollbackRefresh(std::function<void()> refresh);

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
