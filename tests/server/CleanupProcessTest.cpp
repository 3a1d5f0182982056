// The console's clean-up "Создать архив" through the real console archiver.
#include "ArchiverStation.h"

#include "common/ArchiverLog.h"
#include "platform/sys/Clock.h"
#include "server/data/Archiver.h"
#include "server/data/Cleanup.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace halvorne;

namespace
{

// Runs the whole clean-up on a station database and judges it by what is left in the tables, the
// target folder and ErrorLog. Each test starts from the same seed: two reserve events, one rotated
// journal, and rows on both sides of a six-month limit in the shared and the local database. The
// fake clock fixes both that limit and the stamp in the archive names, so exact file names can be
// expected. A test changes its conditions, calls ClSBClick with a callback that collects the
// progress texts, and compares the returned flags with the data itself.
class Cleanup : public testsupport::ArchiverStation
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because the lines below already use the inherited env and
        // its database.
        ArchiverStation::SetUp();
        // 17 December 2026, 10:30:00 becomes the stamp 17122026103000 in the archive names. A
        // second run within one test gets the same names again.
        sys::Clock::setFake(QDateTime(QDate(2026, 12, 17), QTime(10, 30, 0)));
        sql("update Password set Path2Save = :P", {{"P", target.path()}});
        sql("insert into Ce (ObjRef, Event, DateEvent) values (1, 'E130', '2026-12-01 08:00:00.000')");
        testsupport::CurrentEvents()->RotateCeJournal(); // one journal archive in logs/
        sql("insert into Events_R (EventTime, Account, Event) values "
            "('2026-12-17 09:00:00.000', '1234', 'R1'), ('2026-12-17 09:01:00.000', '1234', 'R2')");
        // Log rows: older than six months (cut-off 17 June 2026), and recent ones.
        sql("insert into ObjMonitor (ObjId, OffMonitorDate) values (1, '2026-06-16 23:59:00.000'), "
            "(2, '2026-06-17 00:00:00.000'), (3, null)");
        // "running" began as early as "old" but has no DateTimeOff, so it shows that a row is
        // judged by its end and that an unfinished one stays.
        sql("insert into StationSP (Station, DateTimeOn, DateTimeOff) values "
            "('old', '2026-01-01 00:00:00.000', '2026-01-02 00:00:00.000'), "
            "('running', '2026-01-01 00:00:00.000', null), ('new', '2026-12-01 00:00:00.000', "
            "'2026-12-02 00:00:00.000')");
        // In the local database Receive and LevelGSM get one old and one new row, the other three
        // tables only an old one. After a clean-up the counts must therefore be 1, 1, 0, 0 and 0.
        auto ln = env->station.localNet();
        ln->exec("insert into Receive (EventTime, EventString) values ('2026-05-01 00:00:00.000', 'old'), "
                 "('2026-12-01 00:00:00.000', 'new')");
        ln->exec("insert into LevelGSM (NetAdr, DateTime) values (1, '2026-05-01 00:00:00.000'), "
                 "(2, '2026-12-01 00:00:00.000')");
        ln->exec("insert into Sabot (Number, CallDate) values ('1', '2026-05-01 00:00:00.000')");
        ln->exec("insert into RepGSM (ReceiveDT, Number) values ('2026-05-01 00:00:00.000', '1')");
        ln->exec("insert into DiagGSM (ReceiveDT, Number) values ('2026-05-01 00:00:00.000', '1')");
    }

    // Counterpart of count() for the local database. The table name is pasted into the SQL text,
    // so pass only fixed names.
    int localCount(const QString &table)
    {
        return env->station.localNet()->scalar("select count(*) from " + table).toInt();
    }
    // Checks both directions: the old rows are gone and the recent, unfinished or undated ones are
    // still there. The numbers depend on the rows seeded in SetUp, so a new seed row needs a
    // change here too.
    bool oldRowsGone()
    {
        return count("ObjMonitor") == 2 && count("StationSP", "Station = 'old'") == 0 &&
               count("StationSP", "Station in ('running', 'new')") == 2 && localCount("Receive") == 1 &&
               localCount("LevelGSM") == 1 && localCount("Sabot") == 0 && localCount("RepGSM") == 0 &&
               localCount("DiagGSM") == 0;
    }

    // A new folder for each test, so an archive left by one test cannot raise the overwrite
    // question in another.
    QTemporaryDir target;
    QStringList labels;
    // Keeps the texts in the order they were shown. It captures the fixture, so it must not be
    // called after the test ends.
    CleanupLabel label = [this](const QString &t) { labels << t; };
};

} // namespace

TEST_F(Cleanup, ArchivesTablesAndJournalsThenMovesTheReserveAndDeletesOldRows)
{
    Settings().setSupervision(true);
    Settings().setRecordUnknown(true); // the station's own "ClLog" has no zone row: kept as unrecognised
    const CleanupResult r = ClSBClick(testsupport::CurrentEvents(), label);
    const QString dir = target.path() + "/";
    EXPECT_EQ(r.tableArchive, dir + "a17122026103000.rar");
    EXPECT_EQ(r.logsArchive, dir + "s17122026103000.rar");
    // Stops the test here on failure, since the steps below unpack this archive.
    ASSERT_TRUE(r.tablesArchived);
    EXPECT_TRUE(r.logsArchived);
    // The table archive a… has its log under l…, while the journal archive and its log share the
    // name s….
    EXPECT_TRUE(archiver::checkLogFile(dir + "l17122026103000.lg", archiver::kAddLogSkip).ok);
    // The packed file is named after the seeded Ce event, 01.12.2026 8:00:00, with no leading zero
    // for the hour.
    EXPECT_EQ(archiver::checkLogFile(dir + "s17122026103000.lg", archiver::kAddLogSkip).files,
              QStringList{"C0112202680000.jq"});
    // The listing is exact, so a snapshot or other working file left in the folder would fail it.
    // It is taken before the test unpacks anything, and the unpacking goes to another folder.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"a17122026103000.rar", "l17122026103000.lg", "s17122026103000.lg",
                           "s17122026103000.rar"}));

    // The table archive holds a snapshot of the shared folder's database, named as the live file.
    QDir().mkpath(root + "/out");
    const ArchiverResult e = RunArchiver("e", {}, {r.tableArchive, root + "/out/"}, root + "/out/e.lg",
                                         archiver::kExtractLogSkip, 60000);
    ASSERT_TRUE(e.ok());
    EXPECT_EQ(e.log.files, QStringList{"VeskDB.db"});
    auto snapshot = db::Database::openFile(root + "/out/VeskDB.db");
    EXPECT_EQ(snapshot->scalar("pragma integrity_check").toString(), "ok");
    EXPECT_EQ(snapshot->scalar("select count(*) from ObjMonitor").toInt(), 3) << "taken before the deletions";

    EXPECT_EQ(count("Events_R"), 0);
    // Together with the empty Events_R this shows that the two events were moved and not just
    // deleted.
    EXPECT_EQ(count("Events", "Event in ('R1', 'R2')"), 2);
    EXPECT_TRUE(oldRowsGone());
    EXPECT_EQ(count("StationSP", "Station = 'running'"), 1);
    // ObjId 2 lies exactly on the cut-off, 17 June 00:00, and ObjId 3 has no date. Both must stay;
    // only the row one minute before the cut-off goes.
    EXPECT_EQ(count("ObjMonitor", "ObjId in (2, 3)"), 2);
    EXPECT_TRUE(labels.contains("Создание архива извещений - 1"));
    EXPECT_TRUE(labels.contains("Создание архива журнала - 1"));
    EXPECT_TRUE(labels.contains("Очистка таблиц"));
    EXPECT_TRUE(labels.contains("LevelGSM"));
    // The last call passes an empty text, which leaves no progress message standing.
    EXPECT_EQ(labels.last(), QString());
    EXPECT_EQ(count("Unknown", "Event = 'ClLog'"), 1);
    // The busy flag and the stop of reception must both be lifted by the time the call returns.
    EXPECT_FALSE(ArchiverBusy);
    EXPECT_FALSE(ReceptionStopped());
}

// Deleting rows depends on a good table archive, but moving the reserve journal does not. The run
// therefore counts as started, keeps the old rows and still empties Events_R.
TEST_F(Cleanup, OldRowsStayWithoutAGoodTableArchive)
{
    breakArchiver(); // nothing it makes can be trusted

    const CleanupResult r = ClSBClick(testsupport::CurrentEvents(), label);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.tablesArchived);
    EXPECT_FALSE(r.oldRowsDeleted);
    EXPECT_EQ(count("ObjMonitor"), 3);
    EXPECT_EQ(localCount("Receive"), 2);
    // The result still names the archive path, but no file may remain there.
    EXPECT_FALSE(QFileInfo::exists(r.tableArchive));
    EXPECT_TRUE(r.reserveMoved) << "the reserve journal is moved all the same";
    EXPECT_EQ(count("Events_R"), 0);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Старые записи не удалены%'"), 1);
}

TEST_F(Cleanup, ExistingArchiveIsKeptOrReplacedByTheAnswer)
{
    const QString dir = target.path() + "/";
    // With the clock fixed, the clean-up will choose exactly this name and meet the existing file.
    QFile fake(dir + "a17122026103000.rar");
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("older archive");
    fake.close();

    // No: the archive stays; without a good log of its own it does not count, so no row is deleted.
    (*answers)->press(ui::Button::No);
    CleanupResult r = ClSBClick(testsupport::CurrentEvents(), label);
    // One question only: at this point just the table archive has a file in its way.
    ASSERT_EQ((*answers)->boxes().size(), 1);
    EXPECT_EQ((*answers)->boxes()[0].text, QStringLiteral("Файл уже существует. Перезаписать?"));
    EXPECT_EQ((*answers)->boxes()[0].defaultButton, ui::Button::No);
    EXPECT_FALSE(r.tablesArchived);
    EXPECT_EQ(count("ObjMonitor"), 3);
    QFile kept(dir + "a17122026103000.rar");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("older archive"));
    kept.close();

    // Yes: replaced by a new archive.
    (*answers)->press(ui::Button::Yes);
    // The clock has not moved, so the second run meets the same old file and this time replaces
    // it.
    r = ClSBClick(testsupport::CurrentEvents(), label);
    EXPECT_TRUE(r.tablesArchived);
    EXPECT_TRUE(oldRowsGone());
}

TEST_F(Cleanup, FailedMoveKeepsTheReserveJournal)
{
    // The trigger makes each insert into Events fail. The move must then leave both rows in
    // Events_R, because removing them without a stored copy would lose the events.
    sql("create trigger EventsFail before insert on Events begin select raise(abort, 'disk failure'); end");
    const CleanupResult r = ClSBClick(testsupport::CurrentEvents(), label);
    EXPECT_FALSE(r.reserveMoved);
    EXPECT_EQ(count("Events_R"), 2);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Резервный журнал не перенесён%'"), 1);
}

TEST_F(Cleanup, ClLogThatCannotBeRegisteredIsLogged)
{
    // With these two settings a stored ClLog event leaves a row in Unknown, as the first test
    // shows. Without them the zero count below would prove nothing.
    Settings().setSupervision(true);
    Settings().setRecordUnknown(true);
    // Neither journal takes the clean-up's own event; everything else is written.
    for (const char *journal : {"Events", "Events_R"})
        sql(QStringLiteral("create trigger %1ClLog before insert on %1 when new.Event = 'ClLog' "
                           "begin select raise(abort, 'disk failure'); end")
                .arg(QString::fromLatin1(journal)));
    const CleanupResult r = ClSBClick(testsupport::CurrentEvents(), label);
    EXPECT_TRUE(r.tablesArchived);
    EXPECT_TRUE(r.reserveMoved);
    EXPECT_EQ(count("Unknown", "Event = 'ClLog'"), 0);
    // The journals refused an event: the error rows wait in memory until the next event is stored.
    for (const char *journal : {"Events", "Events_R"})
        sql(QStringLiteral("drop trigger %1ClLog").arg(QString::fromLatin1(journal)));
    // Has to follow the dropping of the triggers: it signals that storage works again, and only
    // then can the waiting error row reach ErrorLog.
    ReportStorageWorks();
    EXPECT_EQ(count("ErrorLog", "Mes like 'Событие ClLog очистки журналов не зарегистрировано%'"), 1);
}

TEST_F(Cleanup, FolderThatCannotBeUsedStopsWithABox)
{
    QTemporaryDir blocked;
    QFile file(blocked.path() + "/plain-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Three unusable targets: the shared data folder itself, a path that is not absolute, and a
    // folder below a plain file, which cannot be created.
    const QString cases[] = {env->station.veskFolder(), "relative", blocked.path() + "/plain-file/archives"};
    for (const QString &folder : cases) {
        sql("update Password set Path2Save = :P", {{"P", folder}});
        (*answers)->press(ui::Button::Ok);
        const CleanupResult r = ClSBClick(testsupport::CurrentEvents(), label);
        EXPECT_FALSE(r.started) << folder.toStdString();
        EXPECT_EQ((*answers)->boxes().last().caption, QStringLiteral("Ошибка создания архива"));
        EXPECT_TRUE((*answers)->boxes().last().text.startsWith(QStringLiteral("Невозможно создать ")));
    }
    // After three refused runs the seed is untouched, so the folder check comes before any move or
    // deletion.
    EXPECT_EQ(count("Events_R"), 2);
    EXPECT_EQ(count("ObjMonitor"), 3);
    EXPECT_TRUE(QDir(env->station.veskFolder()).entryList({"*.rar"}, QDir::Files).isEmpty());
}
