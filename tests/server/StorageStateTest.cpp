// What the server acknowledges it has stored: the registration of one event in a database that
// refuses writes (read-only as a failing disk makes it), in a table that fails, and the failed state
// with its report and its end.
#include "RoadStation.h"

#include "platform/ui/Sound.h"
#include "server/data/Globals.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/EventRegistration.h"

#include <QCoreApplication>
#include <QLabel>
#include <QStatusBar>
#include <QThread>
#include <sqlite3.h>

using namespace halvorne;

namespace
{

class StorageState : public testsupport::RoadStation
{
protected:
    bool alarm(const QString &account = QStringLiteral("1234"))
    {
        return registration->ReceiverEvent({QStringLiteral("01"), QStringLiteral("1"), account,
                                            QStringLiteral("E130"), QStringLiteral("E"),
                                            QStringLiteral("---"), QStringLiteral("1"), 3});
    }
    void readOnly(bool on)
    {
        // From SQLite's side exactly what a disk turned read-only gives: every write fails.
        testsupport::CurrentEvents()->TraficDB->exec(
            QStringLiteral("PRAGMA query_only = %1").arg(on ? 1 : 0));
    }
    QLabel *panel() { return form->statusBar()->findChild<QLabel *>(QStringLiteral("StoragePanel")); }
};

} // namespace

TEST_F(StorageState, ReadOnlyDatabaseStoresNothingSaysSoAndResumesByItself)
{
    auto sound = std::make_unique<ui::SilentSound>();
    ui::SilentSound *heard = sound.get();
    ui::setSound(std::move(sound));
    struct RealSound {
        ~RealSound() { ui::setSound(nullptr); }
    } realSound;

    ASSERT_TRUE(alarm());
    ASSERT_EQ(count("Events"), 1);
    ASSERT_EQ(count("RE"), 1);

    readOnly(true);
    EXPECT_FALSE(alarm()) << "an event that is in no journal was reported as stored";
    EXPECT_FALSE(alarm());
    EXPECT_TRUE(StorageFailed());
    EXPECT_TRUE(ReceptionStopped());
    EXPECT_EQ(EventsNotStored(), 2);
    ASSERT_NE(panel(), nullptr);
    EXPECT_TRUE(panel()->isVisibleTo(form));
    EXPECT_TRUE(panel()->text().startsWith(QStringLiteral("Запись событий невозможна")))
        << panel()->text().toStdString();
    EXPECT_EQ(heard->played().size(), 1) << "one sound for the failure, not one per event";
    EXPECT_GT(KeptErrorRows(), 0);

    readOnly(false);
    EXPECT_EQ(count("Events"), 1) << "nothing of the refused events was written";
    EXPECT_EQ(count("RE"), 1);

    // Writes succeed again: the next event is stored and the failed state ends with its report.
    EXPECT_TRUE(alarm());
    EXPECT_FALSE(StorageFailed());
    EXPECT_FALSE(ReceptionStopped());
    EXPECT_FALSE(panel()->isVisibleTo(form));
    EXPECT_EQ(count("Events"), 2);
    EXPECT_EQ(count("RE"), 2);
    EXPECT_EQ(KeptErrorRows(), 0);
    EXPECT_EQ(count("ErrorLog", "Mes like 'События не записываются в базу данных:%'"), 1);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Запись событий восстановлена. С % по % события не записывались (2 "
                                "не принято)%'"),
              1);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Событие 01/1 1234 E130 не записано%'"), 2);
}

TEST_F(StorageState, ProbeEndsTheFailedStateWithoutAnotherEvent)
{
    StorageProbeIntervalMs = 20;
    struct Interval {
        ~Interval() { StorageProbeIntervalMs = 1000; }
    } interval;
    readOnly(true);
    EXPECT_FALSE(alarm());
    ASSERT_TRUE(StorageFailed());
    QCoreApplication::processEvents();
    EXPECT_TRUE(StorageFailed()) << "the database still refuses writes";
    readOnly(false);
    for (int i = 0; i < 200 && StorageFailed(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    EXPECT_FALSE(StorageFailed());
    EXPECT_FALSE(ReceptionStopped());
    EXPECT_EQ(count("ErrorLog", "Mes like 'Запись событий восстановлена%'"), 1);
}

TEST_F(StorageState, ErrorRowsAreKeptBoundedWhileTheDatabaseRefusesThem)
{
    readOnly(true);
    EXPECT_FALSE(alarm());
    for (int i = 0; i < KeptErrorRowsLimit + 30; ++i)
        WriteErrorRow(QStringLiteral("строка %1").arg(i));
    EXPECT_EQ(KeptErrorRows(), KeptErrorRowsLimit);
    readOnly(false);
    EXPECT_TRUE(alarm());
    // The log keeps its own limit; the newest rows are there, and the count of those not kept.
    EXPECT_LE(count("ErrorLog"), 100);
    EXPECT_EQ(count("ErrorLog", QStringLiteral("Mes = 'строка %1'").arg(KeptErrorRowsLimit + 29)), 1);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Запись событий восстановлена%'"), 1);
}

TEST_F(StorageState, ProcessingThatFailsStillLeavesTheEventInTheJournal)
{
    // The unhandled-events table is gone: the event cannot be queued, but it is journalled and the
    // failure is named; the sender is acknowledged (the event is stored).
    sql(QStringLiteral("alter table Re rename to ReGone"));
    EXPECT_TRUE(alarm());
    EXPECT_EQ(count("Events", "Account = '1234' and Event = 'E130'"), 1);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Событие 01/1 1234 E130 записано в журнал регистрации, но не "
                                "обработано%'"),
              1);
    EXPECT_FALSE(StorageFailed());
    EXPECT_TRUE(PLR) << "the main journal works";
}

TEST_F(StorageState, FailingMainJournalMovesTheEventToTheReserveWithItsProcessing)
{
    sql(QStringLiteral("alter table Events rename to EventsGone"));
    EXPECT_TRUE(alarm());
    EXPECT_FALSE(PLR);
    EXPECT_EQ(MesType, 4);
    EXPECT_EQ(count("Events_R", "Event = 'PLRT'"), 1);
    EXPECT_EQ(count("Events_R", "Account = '1234' and Event = 'E130'"), 1);
    // The event went on to the dispatchers, and so did the journal's message.
    EXPECT_EQ(count("RE", "Event = 'E130'"), 1);
    EXPECT_EQ(count("RE", "Event = 'PLRT'"), 1);
    EXPECT_TRUE(alarm());
    EXPECT_EQ(count("Events_R", "Event = 'E130'"), 2);
    EXPECT_EQ(count("Events_R", "Event = 'PLRT'"), 1);
}

TEST_F(StorageState, OneEventIsOneCommit)
{
    int commits = 0;
    sqlite3_commit_hook(
        testsupport::CurrentEvents()->TraficDB->handle(),
        [](void *n) {
            ++*static_cast<int *>(n);
            return 0;
        },
        &commits);
    // An alarm: journal row, link supervision, queued row, pending-state row, workstation flag.
    ASSERT_TRUE(alarm());
    EXPECT_EQ(commits, 1);
    EXPECT_EQ(count("Events"), 1);
    EXPECT_EQ(count("RE", "Phase = 0"), 1);
    EXPECT_EQ(count("ObjCombo", "ObjRef = 1 and NewAlarm = 1"), 1);
    EXPECT_EQ(scalar(QStringLiteral("select Event from HandlerList where Handler = 1")).toInt(), 1);
    EXPECT_EQ(scalar(QStringLiteral("select RemainderTime from CentralList")).toInt(), 30);
    sqlite3_commit_hook(testsupport::CurrentEvents()->TraficDB->handle(), nullptr, nullptr);
}
