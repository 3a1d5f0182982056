/*
 * Groups event writes into nested transactions of the event database and holds back follow-up work
 * and answers to senders until the outermost commit. An intake group opens one such transaction
 * lazily and shares it among several events, closing it by count or age. When a write fails, a
 * failure state stops reception, raises the alarm and keeps error rows in memory; a timer then
 * tries to write those rows, and success ends the failure. The same timer resumes work that waits
 * for disk room. The state is file-wide and has no lock, so calls belong on one thread.
 */
#include "server/data/Storage.h"

#include "platform/db/Database.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Paths.h"
#include "platform/ui/Sound.h"
#include "server/data/ErrorLog.h"
#include "server/data/EventDatabase.h"
#include "server/data/Globals.h"
#include "server/data/StatusView.h"
#include "server/data/VeskDataModule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QStorageInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <unistd.h>
#include <vector>

namespace halvorne
{

int StorageProbeIntervalMs = 1000;
int IntakeGroupMinMs = 2;
int IntakeGroupMaxMs = 50;

namespace
{

// Number of WriteGroup objects now open; 0 means that work and confirmations are not held back but
// run at once.
int groupDepth = 0;
struct AfterWork {
    const void *key = nullptr;
    std::function<void()> work;
};
std::vector<AfterWork> afterCommit;

// An answer owed to a sender. Once `refused` is set by the rollback of an inner group, the answer
// stays negative even if the outer group commits.
struct Confirmation {
    std::function<void(bool)> send;
    bool refused = false;
};
std::vector<Confirmation> confirmations;
// Duration of the last outermost commit (the pace of the disk), for the time of an intake group.
qint64 lastCommitMs = 2;

// The intake group under way.
struct Intake {
    bool active = false;
    std::unique_ptr<WriteGroup> group;
    QElapsedTimer opened;
    int events = 0;
    bool refusing = false;
    QString refusal;
};
Intake intake;
std::function<void()> intakeRollbackRefresh;

// The confirmations given since `from`: refused when their writes roll back; at the outermost
// level they go out now (stored or refused).
void settleConfirmations(size_t from, bool stored)
{
    // An inner group only marks its own entries, from `from` onwards, and leaves the sending to
    // the outermost group. With two confirmations outside and one inside a rolled-back inner
    // group, the later commit sends true, true, false.
    if (groupDepth > 0) {
        if (!stored)
            for (size_t i = from; i < confirmations.size(); ++i)
                confirmations[i].refused = true;
        return;
    }
    // The list is emptied before anything is sent, so a callback that opens a group or adds a
    // confirmation works on a fresh list.
    std::vector<Confirmation> now;
    now.swap(confirmations);
    for (Confirmation &c : now) {
        try {
            c.send(stored && !c.refused);
        } catch (...) {
            LogCurrentError();
        }
    }
}

// State of one failure period: `notStored` counts each refused event, while `firstReason` and
// `failedSince` keep what began it. `kept` holds error rows until the database takes them, and
// `keptDropped` counts those pushed out by the limit.
bool failed = false;
QDateTime failedSince;
int notStored = 0;
QString firstReason;
std::deque<ErrorRow> kept;
int keptDropped = 0;
// The application owns the timer as its parent; QPointer turns null when the application deletes
// it, so no dangling pointer remains.
QPointer<QTimer> probe;

struct RoomWait {
    QString folder;
    qint64 bytes = 0;
    std::function<void()> resume;
};
std::map<QString, RoomWait> roomWaits;
std::function<bool(const QString &, qint64)> roomCheck;

db::Database *trafic()
{
    // The source keeps the module's connection: the pointer outlives this call.
    return EventDatabase().get();
}

QString timeText(const QDateTime &t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

void say(const QString &text)
{
    ErrorLine(text);
}

void showPanel(const QString &text)
{
    Status().showPanel(QStringLiteral("StoragePanel"), text,
                       QStringLiteral("color: #ffffff; background: #b00000; padding: 0 4px;"), text);
    if (!text.isEmpty())
        Status().showMessage(text);
}

void alarmSound()
{
    bool played = false;
    try {
        played = ui::sound().play(sys::shippedFile(QStringLiteral("Alarm.wav"), sys::Shipped::Data));
    } catch (...) {
        // A sound that cannot play: the beep below stands in for it.
    }
    if (!played)
        Status().beep();
}

void probeTick();

void startProbe()
{
    if (!probe) {
        if (!QCoreApplication::instance())
            return;
        probe = new QTimer(QCoreApplication::instance());
        QObject::connect(probe, &QTimer::timeout, [] { probeTick(); });
    }
    probe->setInterval(StorageProbeIntervalMs);
    if (!probe->isActive())
        probe->start();
}

// Stops the probe unless work still waits for room.
void stopProbe()
{
    if (probe && roomWaits.empty())
        probe->stop();
}

// The work waiting for room whose folder takes its bytes again runs now (or after the writes
// under way).
void resumeRoomWaits()
{
    std::vector<std::function<void()>> ready;
    for (auto it = roomWaits.begin(); it != roomWaits.end();) {
        bool room = false;
        try {
            room = roomCheck ? roomCheck(it->second.folder, it->second.bytes)
                             : FolderHasRoom(it->second.folder, it->second.bytes);
        } catch (...) {
            room = false; // a check that fails finds no room; the next tick asks again
        }
        if (room) {
            // The entry leaves the map before its work runs, so work that runs short again can
            // call WaitForRoom with the same key.
            ready.push_back(std::move(it->second.resume));
            it = roomWaits.erase(it);
        } else {
            ++it;
        }
    }
    for (auto &work : ready)
        AfterWriteGroup([work = std::move(work)] {
            try {
                work();
            } catch (...) {
                LogCurrentError();
            }
        });
}

// Tries the database while it fails (and while rows are kept): the kept rows are the probe. Work
// waiting for room is tried once its folder has room again.
void probeTick()
{
    const bool database = failed || !kept.empty() || keptDropped != 0;
    // ReportStorageFailure leaves a kept row behind, so this is a real write to the database; only
    // its success ends the failure.
    if (database && WriteKeptErrorRows() && failed)
        ReportStorageWorks();
    // Evaluated after the database attempt, so waiting work can resume in the same tick that ended
    // the failure.
    if (!failed && !roomWaits.empty())
        resumeRoomWaits();
    if (!failed && kept.empty() && keptDropped == 0)
        stopProbe();
}

} // namespace

WriteGroup::WriteGroup()
{
    db::Database *database = trafic();
    if (!database)
        throw db::DbError(db::ErrorCategory::General, QStringLiteral("The event database is not open"));
    // The transaction begins before the counters change: if begin throws, the destructor does not
    // run and the depth stays right.
    database->begin();
    // Marks where this group's own entries start in the shared lists, so a rollback removes or
    // refuses only those and leaves the outer group's entries alone.
    workBefore_ = afterCommit.size();
    confirmBefore_ = confirmations.size();
    ++groupDepth;
}

WriteGroup::~WriteGroup()
{
    if (done_)
        return;
    // Lowered before the confirmations are settled, because settleConfirmations decides by the
    // remaining depth whether to mark the answers or send them.
    --groupDepth;
    // The work this group left goes with its writes.
    afterCommit.resize(std::min(afterCommit.size(), workBefore_));
    if (db::Database *database = trafic())
        database->rollback();
    settleConfirmations(confirmBefore_, false);
}

void WriteGroup::commit()
{
    // Set before the commit is tried, so the destructor does nothing more even when this call
    // throws.
    done_ = true;
    --groupDepth;
    db::Database *database = trafic();
    QElapsedTimer took;
    took.start();
    try {
        if (!database)
            throw db::DbError(db::ErrorCategory::General, QStringLiteral("The event database is not open"));
        database->commit();
    } catch (...) {
        afterCommit.resize(std::min(afterCommit.size(), workBefore_));
        settleConfirmations(confirmBefore_, false);
        throw;
    }
    // An inner commit leaves its work and confirmations in the lists, since the outer group can
    // still roll everything back.
    if (groupDepth > 0)
        return;
    lastCommitMs = took.elapsed();
    // The outermost commit: the senders are answered first, then the work left for after it runs,
    // in order; work it leaves in turn runs as well.
    settleConfirmations(0, true);
    while (!afterCommit.empty()) {
        std::vector<AfterWork> work;
        // Each round takes the whole list first: work that opens and commits its own group would
        // otherwise run the entries still waiting here a second time.
        work.swap(afterCommit);
        for (auto &w : work) {
            try {
                w.work();
            } catch (...) {
                LogCurrentError();
            }
        }
    }
}

bool InWriteGroup()
{
    return groupDepth > 0;
}

void AfterWriteGroup(std::function<void()> work)
{
    // Held work runs inside commit, which logs its exceptions; work run directly passes them to
    // the caller.
    if (groupDepth > 0)
        afterCommit.push_back({nullptr, std::move(work)});
    else
        work();
}

void AfterWriteGroupOnce(const void *key, std::function<void()> work)
{
    if (groupDepth == 0) {
        work();
        return;
    }
    // The first work queued under a key stays and later ones are dropped. The key must not be
    // null, because work from AfterWriteGroup is queued with a null key and would match.
    for (const AfterWork &w : afterCommit)
        if (w.key == key)
            return;
    afterCommit.push_back({key, std::move(work)});
}

void ConfirmAfterCommit(std::function<void(bool stored)> send)
{
    if (groupDepth > 0)
        confirmations.push_back({std::move(send), false});
    else
        send(true);
}

IntakeGroup::IntakeGroup()
{
    // No transaction is opened yet; JoinIntakeGroup does that for the first event that needs one,
    // so a pass without events costs no commit.
    intake.active = true;
    intake.group.reset();
    intake.events = 0;
    intake.refusing = false;
    intake.refusal.clear();
}

IntakeGroup::~IntakeGroup()
{
    if (finished_)
        return;
    // Left by an exception: the group's writes and confirmations go back.
    intake.active = false;
    if (intake.group) {
        // Destroying the uncommitted group rolls it back and sends the refusals. The refresh comes
        // after it, so it sees the database without the lost writes.
        intake.group.reset();
        if (intakeRollbackRefresh)
            intakeRollbackRefresh();
    }
}

bool IntakeGroup::finish()
{
    if (finished_)
        return true;
    finished_ = true;
    // Cleared before the commit, so the callbacks and work that the commit runs cannot join or
    // prolong this intake group.
    intake.active = false;
    if (!intake.group)
        return true;
    std::unique_ptr<WriteGroup> group = std::move(intake.group);
    try {
        group->commit();
    } catch (...) {
        const QString why = ErrorText(std::current_exception());
        group.reset();
        if (intakeRollbackRefresh)
            intakeRollbackRefresh();
        // Nothing of the group is stored: every one of its events counts as not stored.
        for (int i = 0; i < std::max(intake.events, 1); ++i)
            ReportStorageFailure(why);
        LogError(QStringLiteral("События группы не записаны (%1, отправителям не подтверждено): %2")
                     .arg(intake.events)
                     .arg(why));
        return false;
    }
    // Only a commit that carried events, with none refused, proves that event writing works again.
    if (intake.events > 0 && !intake.refusing)
        ReportStorageWorks();
    // Error rows of the registrations waited for the commit.
    if (!StorageFailed() && KeptErrorRows() > 0)
        WriteKeptErrorRows();
    return true;
}

bool IntakeGroupTop()
{
    // True when no write group is open inside the intake: the depth must be 1 if the intake has
    // opened its transaction and 0 if it has not.
    return intake.active && groupDepth == (intake.group ? 1 : 0);
}

void JoinIntakeGroup()
{
    if (!intake.active || intake.group)
        return;
    intake.group = std::make_unique<WriteGroup>();
    // The age is measured from after the transaction has begun, so time spent waiting to begin
    // does not count.
    intake.opened.start();
}

void IntakeEventStored()
{
    ++intake.events;
}

bool IntakeGroupFull()
{
    if (!intake.active)
        return false;
    if (intake.refusing || intake.events >= IntakeGroupEvents)
        return true;
    // A group may stay open about as long as the last outermost commit took, within the limits.
    // With the defaults, a commit of 0 ms gives 2 ms, 20 ms gives 20, and 120 ms gives 50.
    const qint64 bound = std::clamp<qint64>(lastCommitMs, IntakeGroupMinMs, IntakeGroupMaxMs);
    return intake.group && intake.opened.elapsed() >= bound;
}

void RefuseRestOfIntakeGroup(const QString &why)
{
    // From here IntakeGroupFull returns true, which tells the caller to close the group; the
    // refusal text stays readable until the next intake group starts.
    intake.refusing = true;
    intake.refusal = why;
}

bool IntakeGroupRefusing()
{
    return intake.active && intake.refusing;
}

QString IntakeGroupRefusal()
{
    return intake.refusal;
}

void SetIntakeRollbackRefresh(std::function<void()> refresh)
{
    intakeRollbackRefresh = std::move(refresh);
}

void ReportStorageFailure(const QString &why)
{
    // Counted before the early return, so failures during a running period are counted without
    // repeating the alarm, the panel or the error row.
    ++notStored;
    if (failed)
        return;
    failed = true;
    failedSince = sys::Clock::now();
    firstReason = why;
    // While writes fail, each attempt uses the timeout for the failed state; ReportStorageWorks
    // puts the normal one back.
    if (db::Database *database = trafic())
        database->setBusyTimeout(FailedBusyTimeoutMs);
    SetReceptionStopped(StopStorage, true);
    const QString text =
        QStringLiteral("События не записываются в базу данных: %1. Приём извещений остановлен.").arg(why);
    say(text);
    KeepErrorRow(failedSince, text);
    showPanel(QStringLiteral("Запись событий невозможна с %1: %2").arg(timeText(failedSince), why));
    alarmSound();
    startProbe();
}

void ReportStorageWorks()
{
    if (!failed)
        return;
    failed = false;
    const QDateTime until = sys::Clock::now();
    if (db::Database *database = trafic())
        database->setBusyTimeout(NormalBusyTimeoutMs);
    SetReceptionStopped(StopStorage, false);
    const QString text =
        QStringLiteral("Запись событий восстановлена. С %1 по %2 события не записывались (%3 не принято): %4")
            .arg(timeText(failedSince), timeText(until))
            .arg(notStored)
            .arg(firstReason);
    say(text);
    KeepErrorRow(until, text);
    // Reset only after the message above has used the count.
    notStored = 0;
    showPanel(QString());
    Status().showMessage(text, 60000);
    // KeepErrorRow has started the probe again. It is stopped once the rows are written, and goes
    // on if they cannot be, for example inside an open transaction.
    if (!WriteKeptErrorRows())
        startProbe();
    else
        stopProbe();
}

bool StorageFailed()
{
    return failed;
}

QDateTime StorageFailedSince()
{
    return failedSince;
}

int EventsNotStored()
{
    return notStored;
}

void KeepErrorRow(const QDateTime &when, const QString &mes)
{
    kept.push_back({when, mes});
    // Beyond the limit the oldest rows go first and are only counted; WriteKeptErrorRows later
    // reports their number in a row of its own.
    while (int(kept.size()) > KeptErrorRowsLimit) {
        kept.pop_front();
        ++keptDropped;
    }
    startProbe();
}

int KeptErrorRows()
{
    return int(kept.size());
}

bool WriteKeptErrorRows()
{
    if (kept.empty() && keptDropped == 0)
        return true;
    db::Database *database = trafic();
    // Rows written inside an open transaction would vanish with its rollback after they had been
    // cleared here, so they wait until none is open.
    if (!database || database->inTransaction())
        return false;
    std::vector<ErrorRow> rows;
    if (keptDropped > 0) {
        // The row about dropped entries carries the time of the oldest row still kept and comes
        // before it, which keeps the log in order of time.
        rows.push_back({kept.empty() ? sys::Clock::now() : kept.front().when,
                        QStringLiteral("Строк журнала ошибок не сохранено: %1").arg(keptDropped)});
        ErrorLine(rows.back().mes);
    }
    rows.insert(rows.end(), kept.begin(), kept.end());
    try {
        AppendErrorRows(*database, rows);
    } catch (...) {
        // The database still refuses writes: the rows stay kept and the probe tries again.
        return false;
    }
    kept.clear();
    keptDropped = 0;
    ErrorLogWritten();
    return true;
}

void WaitForRoom(const QString &key, const QString &folder, qint64 bytes, std::function<void()> resume)
{
    // A second wait under the same key replaces the first, along with its folder, size and work.
    // The work is not tried here but at a later tick of the probe.
    roomWaits[key] = RoomWait{folder, bytes, std::move(resume)};
    startProbe();
}

bool WaitingForRoom(const QString &key)
{
    return roomWaits.count(key) != 0;
}

bool FolderHasRoom(const QString &folder, qint64 bytes)
{
    QStorageInfo storage(folder);
    storage.refresh();
    if (!storage.isValid() || !storage.isReady() || storage.isReadOnly())
        return false;
    // A margin beyond the bytes themselves: the rest of the station writes there too.
    const qint64 margin = 16 * 1024 * 1024;
    // The margin is 16777216 bytes, so a request for 1000000 bytes needs at least 17777216
    // available.
    if (storage.bytesAvailable() < bytes + margin)
        return false;
    const QString probeFile = folder + QStringLiteral("/.room-probe");
    QFile f(probeFile);
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (ok) {
        // Reported free space does not prove that a write succeeds. 64 KiB are written and forced
        // to the disk with fsync, so an error that buffering would hide shows up here.
        ok = f.write(QByteArray(64 * 1024, '\0')) == 64 * 1024 && f.flush();
        ok = ok && ::fsync(f.handle()) == 0;
        f.close();
    }
    QFile::remove(probeFile);
    return ok;
}

void SetRoomCheck(std::function<bool(const QString &, qint64)> check)
{
    roomCheck = std::move(check);
}

void ResetStorageState()
{
    // Emptied before stopProbe below, which leaves the timer running while any work waits for
    // room.
    roomWaits.clear();
    roomCheck = nullptr;
    groupDepth = 0;
    afterCommit.clear();
    confirmations.clear();
    intake.active = false;
    intake.group.release(); // its transaction went with the database the test closed
    intake.events = 0;
    intake.refusing = false;
    failed = false;
    failedSince = QDateTime();
    notStored = 0;
    firstReason.clear();
    kept.clear();
    keptDropped = 0;
    stopProbe();
    SetReceptionStopped(StopStorage, false);
}

} // namespace halvorne
