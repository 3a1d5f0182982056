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
#include <QFile>
#include <QPointer>
#include <QStorageInfo>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <map>
#include <unistd.h>
#include <vector>

namespace halvorne
{

int StorageProbeIntervalMs = 1000;

namespace
{

int groupDepth = 0;
std::vector<std::function<void()>> afterCommit;

bool failed = false;
QDateTime failedSince;
int notStored = 0;
QString firstReason;
std::deque<ErrorRow> kept;
int keptDropped = 0;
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
    if (database && WriteKeptErrorRows() && failed)
        ReportStorageWorks();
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
    database->begin();
    workBefore_ = afterCommit.size();
    ++groupDepth;
}

WriteGroup::~WriteGroup()
{
    if (done_)
        return;
    --groupDepth;
    // The work this group left goes with its writes.
    afterCommit.resize(std::min(afterCommit.size(), workBefore_));
    if (db::Database *database = trafic())
        database->rollback();
}

void WriteGroup::commit()
{
    done_ = true;
    --groupDepth;
    db::Database *database = trafic();
    try {
        if (!database)
            throw db::DbError(db::ErrorCategory::General, QStringLiteral("The event database is not open"));
        database->commit();
    } catch (...) {
        afterCommit.resize(std::min(afterCommit.size(), workBefore_));
        throw;
    }
    if (groupDepth > 0)
        return;
    // The outermost commit: the work left for after it runs now, in order; work it leaves in turn
    // runs as well.
    while (!afterCommit.empty()) {
        std::vector<std::function<void()>> work;
        work.swap(afterCommit);
        for (auto &w : work) {
            try {
                w();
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
    if (groupDepth > 0)
        afterCommit.push_back(std::move(work));
    else
        work();
}

void ReportStorageFailure(const QString &why)
{
    ++notStored;
    if (failed)
        return;
    failed = true;
    failedSince = sys::Clock::now();
    firstReason = why;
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
    notStored = 0;
    showPanel(QString());
    Status().showMessage(text, 60000);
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
    if (!database || database->inTransaction())
        return false;
    std::vector<ErrorRow> rows;
    if (keptDropped > 0) {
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
    if (storage.bytesAvailable() < bytes + margin)
        return false;
    const QString probeFile = folder + QStringLiteral("/.room-probe");
    QFile f(probeFile);
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (ok) {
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
    roomWaits.clear();
    roomCheck = nullptr;
    groupDepth = 0;
    afterCommit.clear();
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
