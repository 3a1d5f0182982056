#include "server/data/ReserveTimer.h"

#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "server/data/Backup.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/JournalArchives.h"
#include "server/data/ServerSettings.h"

#include <QPointer>

namespace halvorne
{

namespace
{

// Counts `X_TestGSM` down once a run; at 0 it starts again at 143 and the GSM test rows older than
// three days are deleted, so the table is cleaned about once a day.
void CleanGsmTests(db::Database &database)
{
    const int left = database.scalar(QStringLiteral("select \"X_TestGSM\" from \"Password\"")).toInt();
    if (left == 0) {
        db::Transaction tx(database);
        database.exec(QStringLiteral("update \"Password\" set \"X_TestGSM\" = 143"));
        database.exec(QStringLiteral("delete from \"TestsGSM\" where \"TestDateTime\" < :PDay"),
                      {{QStringLiteral("PDay"),
                        db::isoDateTime(QDateTime(sys::Clock::now().date().addDays(-3), QTime(0, 0)))}});
        tx.commit();
    } else if (left > 0) {
        database.exec(QStringLiteral("update \"Password\" set \"X_TestGSM\" = \"X_TestGSM\" - 1"));
    }
}

} // namespace

void ReservTimerTimer(QTimer *timer, const std::function<void(bool)> &backupRunning)
{
    if (Closing || ReceptionStopped())
        return;
    if (timer)
        timer->stop();
    try {
        CleanGsmTests(*SharedFolderDatabase());
    } catch (...) {
        LogCurrentError();
    }

    const int periods = Settings().backupPeriods();
    bool due = periods == 0;
    if (periods != 0 && BackupCountdown > 0) {
        --BackupCountdown;
        if (BackupCountdown == 0) {
            BackupCountdown = periods;
            due = true;
        }
    }
    if (due) {
        // The backup runs on after this handler has returned (the archiver is never waited for);
        // the timer starts again at its end. The timer's backup logs its failures instead of boxes.
        if (backupRunning)
            backupRunning(true);
        QPointer<QTimer> again(timer);
        StartResCopy(BackupTrigger::Timer, [again, backupRunning](const BackupResult &) {
            if (backupRunning)
                backupRunning(false);
            if (again && !Closing)
                again->start();
        });
        return;
    }
    if (timer && !Closing)
        timer->start();
}

} // namespace halvorne
