// Rotation of the full journals into the journal archives, the copies for the workstations and the
// archive index, on a running server in this process.
#include "JournalFill.h"
#include "RoadStation.h"
#include "support/Poll.h"

#include "platform/sys/Clock.h"
#include "platform/sys/Wait.h"
#include "server/data/Globals.h"
#include "server/data/JournalArchives.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <csignal>
#include <functional>
#include <sys/resource.h>

using namespace halvorne;

namespace
{

using testsupport::archiveRows;
using testsupport::fillEvents;


void fillCe(db::Database &db, int rows, const QString &firstTime)
{
    db.exec(QStringLiteral("insert into Ce (ObjRef, Event, DateEvent) values (1, 'E130', :PT)"),
            {{QStringLiteral("PT"), firstTime}});
    for (int i = 1; i < rows; ++i)
        db.exec(QStringLiteral("insert into Ce (ObjRef, Event, DateEvent) values (1, 'E131', :PT)"),
                {{QStringLiteral("PT"), QStringLiteral("2027-01-05 10:00:00.000")}});
}

class Rotation : public testsupport::RoadStation
{
protected:
    QString logs() const { return env->station.root() + QStringLiteral("/logs/"); }
    int errorRows(const QString &like)
    {
        return count(QStringLiteral("ErrorLog"), QStringLiteral("Mes like '%1'").arg(like));
    }
};

} // namespace

TEST(LogFileName, RussianDateAndTimeWhateverTheLocale)
{
    struct Case {
        const char *prefix;
        QDateTime time;
        const char *name;
    } cases[] = {
        {"C", QDateTime(QDate(2026, 12, 15), QTime(13, 47, 22)), "C15122026134722"},
        {"C", QDateTime(QDate(2027, 1, 2), QTime(9, 5, 3)), "C0201202790503"},
        {"E", QDateTime(QDate(2027, 1, 2), QTime(0, 0, 0)), "E0201202700000"},
        {"a", QDateTime(QDate(2026, 3, 1), QTime(23, 59, 59)), "a01032026235959"},
    };
    const QLocale before;
    for (const char *locale : {"ru_RU", "en_US", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        for (const Case &c : cases)
            EXPECT_EQ(MakeLogFileName(QString::fromLatin1(c.prefix), c.time), QString::fromLatin1(c.name))
                << locale;
    }
    QLocale::setDefault(before);
}

TEST_F(Rotation, FullRegistrationJournalBecomesAnArchiveAndReachesTheWorkstations)
{
    QTemporaryDir wsLogs;
    sql("update HandlerList set LogsDir = :P where WorkStation = 'WS01'", {{"P", wsLogs.path()}});
    // The server's own row names its logs folder: it gets no second copy of itself.
    sql("update HandlerList set LogsDir = :P where Handler = 0", {{"P", logs()}});
    fillEvents(*db(), 28999, "2027-01-02 09:05:03.000");
    EvntsCount = 29000;

    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130")); // the 29000th row fills the journal

    const QString archive = logs() + "E0201202790503.jq";
    ASSERT_TRUE(QFileInfo::exists(archive));
    EXPECT_EQ(archiveRows(archive, "Events"), 29000);
    EXPECT_EQ(count("Events"), 0);
    EXPECT_EQ(EvntsCount, 0);
    EXPECT_FALSE(ReceptionStopped());
    EXPECT_FALSE(QFileInfo::exists(archive + ".part"));
    EXPECT_EQ(LastRotationWaitText(),
              QStringLiteral("Очистка журнала регистрации извещений. Подождите, пожалуйста...\n\r"));
    EXPECT_EQ(archiveRows(wsLogs.path() + "/E0201202790503.jq", "Events"), 29000);
    EXPECT_EQ(QDir(wsLogs.path()).entryList(QDir::Files).size(), 1) << "no temporary file is left";

    // The next event starts a fresh journal.
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(count("Events"), 1);
    EXPECT_EQ(EvntsCount, 1);
}

TEST_F(Rotation, HandledJournalNamesAreKeptApartByJqdAndTheNextFreeName)
{
    fillCe(*db(), 3, "2026-12-15 13:47:22.000");
    testsupport::CurrentEvents()->RotateCeJournal();
    ASSERT_TRUE(QFileInfo::exists(logs() + "C15122026134722.jq"));
    EXPECT_EQ(LastRotationWaitText(),
              QStringLiteral("Очистка журнала обработки. Подождите, пожалуйста...\n\r"));

    // The same first time again: the first archive becomes ".jqd".
    fillCe(*db(), 4, "2026-12-15 13:47:22.000");
    testsupport::CurrentEvents()->RotateCeJournal();
    EXPECT_EQ(archiveRows(logs() + "C15122026134722.jqd", "Ce"), 3);
    EXPECT_EQ(archiveRows(logs() + "C15122026134722.jq", "Ce"), 4);

    // A third time: both names are taken, so the rotation takes the next free one.
    fillCe(*db(), 5, "2026-12-15 13:47:22.000");
    testsupport::CurrentEvents()->RotateCeJournal();
    EXPECT_EQ(count("Ce"), 0);
    EXPECT_EQ(archiveRows(logs() + "C15122026134722_2.jq", "Ce"), 5);
    EXPECT_EQ(archiveRows(logs() + "C15122026134722.jqd", "Ce"), 3);
    EXPECT_EQ(archiveRows(logs() + "C15122026134722.jq", "Ce"), 4);

    // An empty archive of the name is simply replaced.
    QFile::remove(logs() + "C15122026134722_2.jq");
    QFile::remove(logs() + "C15122026134722.jqd");
    QFile::resize(logs() + "C15122026134722.jq", 0);
    fillCe(*db(), 2, "2026-12-15 13:47:22.000");
    testsupport::CurrentEvents()->RotateCeJournal();
    EXPECT_EQ(archiveRows(logs() + "C15122026134722.jq", "Ce"), 2);
    EXPECT_FALSE(QFileInfo::exists(logs() + "C15122026134722.jqd"));
}

TEST_F(Rotation, NothingHappensWhileTheArchiverIsBusy)
{
    fillCe(*db(), 3, "2026-12-15 13:47:22.000");
    CECount = 29000;
    ArchiverBusy = true;
    testsupport::CurrentEvents()->RotateCeJournal();
    ArchiverBusy = false;
    EXPECT_EQ(count("Ce"), 3);
    EXPECT_EQ(CECount, 29000);
    EXPECT_TRUE(QDir(logs()).entryList(QDir::Files).isEmpty());
}

// The storage probe looks every 20 ms for the time of one test.
struct FastProbe {
    FastProbe() { StorageProbeIntervalMs = 20; }
    ~FastProbe() { StorageProbeIntervalMs = 1000; }
};

// Runs `work` while files of this process cannot grow past `bytes` (as on a full disk).
void withFileSizeLimit(rlim_t bytes, const std::function<void()> &work)
{
    struct rlimit before {
    };
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    small.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    work();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
}

// The disk fills while the archive is written: the journal keeps every row and its count, nothing
// half-written is left in the logs folder, and the rotation is tried again once the storage probe
// finds room.
TEST_F(Rotation, FullDiskMidwayKeepsTheJournalAndItsCount)
{
    FastProbe fast;
    fillEvents(*db(), 20000, "2027-01-02 09:05:03.000");
    EvntsCount = 29000;
    const qint64 dbSize = QFileInfo(env->station.veskFolder() + "/VeskDB.db").size();
    // Enough for the work files as they are, not for the archive.
    ASSERT_LT(qint64(256 * 1024), dbSize);
    withFileSizeLimit(256 * 1024, [] { testsupport::CurrentEvents()->RotateEventsJournal(); });

    EXPECT_EQ(count("Events"), 20000);
    EXPECT_EQ(EvntsCount, 29000);
    EXPECT_FALSE(ReceptionStopped());
    EXPECT_TRUE(QDir(logs()).entryList(QDir::Files).isEmpty());
    EXPECT_TRUE(WaitingForRoom("rotation:Events"));

    // With room again the probe tries once more, without waiting for an event.
    ASSERT_TRUE(sys::waitUntil([&] { return count("Events") == 0; }, 10000));
    EXPECT_EQ(archiveRows(logs() + "E0201202790503.jq", "Events"), 20000);
    EXPECT_EQ(EvntsCount, 0);
    EXPECT_FALSE(WaitingForRoom("rotation:Events"));
}

// While the disk stays full, the events that come do not each try the rotation again (and leave an
// error row each): one row says why, the journal keeps taking the events, and the rotation runs
// once the probe finds the logs folder with room again.
TEST_F(Rotation, FullDiskWaitsForTheStorageProbeNotForEachEvent)
{
    FastProbe fast;
    bool room = false;
    QStringList asked;
    SetRoomCheck([&](const QString &folder, qint64 bytes) {
        asked << folder;
        EXPECT_GT(bytes, 0);
        return room;
    });
    fillEvents(*db(), 20000, "2027-01-02 09:05:03.000");
    EvntsCount = 29000;
    withFileSizeLimit(256 * 1024, [] { testsupport::CurrentEvents()->RotateEventsJournal(); });
    ASSERT_TRUE(sys::waitUntil([&] { return errorRows("Журнал Events не архивирован%") == 1; }, 5000));

    for (int i = 0; i < 45; ++i)
        alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(count("Events"), 20045) << "every event is registered";
    EXPECT_EQ(errorRows("Журнал Events не архивирован%"), 1) << "one row, not one per event";
    EXPECT_TRUE(QDir(logs()).entryList(QDir::Files).isEmpty()) << "no try while the probe finds no room";
    ASSERT_TRUE(sys::waitUntil([&] { return !asked.isEmpty(); }, 5000)) << "the probe asks";
    EXPECT_EQ(asked.first(), LogsFolder());
    EXPECT_EQ(count("Events"), 20045);

    room = true;
    ASSERT_TRUE(sys::waitUntil([&] { return count("Events") == 0; }, 10000));
    EXPECT_EQ(archiveRows(logs() + "E0201202790503.jq", "Events"), 20045);
    EXPECT_EQ(EvntsCount, 0);
    EXPECT_EQ(errorRows("Журнал Events не архивирован%"), 1);
    EXPECT_EQ(errorRows("Журнал Events архивирован (неудачных попыток перед этим: 1)"), 1);
}

// The archive a rotation writes is one whole file in rollback-journal mode; the archive index reads
// it from a folder it cannot write and leaves nothing beside it.
TEST_F(Rotation, ArchiveIsOneWholeFileReadFromAReadOnlyFolder)
{
    fillCe(*db(), 3, "2026-12-15 13:47:22.000");
    testsupport::CurrentEvents()->RotateCeJournal();
    const QString archive = logs() + "C15122026134722.jq";
    ASSERT_TRUE(QFileInfo::exists(archive));
    QFile header(archive);
    ASSERT_TRUE(header.open(QIODevice::ReadOnly));
    EXPECT_EQ(header.read(20).mid(18, 2), QByteArray("\x01\x01", 2)) << "rollback-journal mode, not WAL";
    header.close();
    const QStringList alone{QStringLiteral("C15122026134722.jq")};
    EXPECT_EQ(QDir(logs()).entryList(QDir::Files | QDir::Hidden), alone);

    ASSERT_TRUE(QFile::setPermissions(logs(), QFileDevice::ReadOwner | QFileDevice::ExeOwner)); // 0500
    ScanLogArchives();
    const int rows = archiveRows(archive, "Ce");
    QFile::setPermissions(logs(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    ASSERT_EQ(SILLTbl().rows().size(), 1);
    EXPECT_EQ(SILLTbl().rows()[0].FE, QDateTime(QDate(2026, 12, 15), QTime(13, 47, 22)));
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(errorRows("Архив журнала%"), 0);
    // Also where the permissions do not bind (root): no -wal, -shm, -journal or -lock appears.
    EXPECT_EQ(QDir(logs()).entryList(QDir::Files | QDir::Hidden), alone);
}

TEST_F(Rotation, WorkstationFoldersThatCannotBeUsedAreSkipped)
{
    QTemporaryDir good, blocked;
    QFile file(blocked.path() + "/plain-file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    struct Case {
        const char *ws;
        QString dir;
    } cases[] = {
        {"WS02", "relative/logs"},
        {"WS03", good.path() + "/../escape"},
        {"WS04", env->station.veskFolder()},
        {"WS05", env->station.root() + "/LocalNetDB/sub"},
        {"WS06", blocked.path() + "/plain-file/logs"}, // its parent is a file: no folder there
        {"WS07", good.path() + "/line\nbreak"},
    };
    for (const Case &c : cases)
        sql("insert into HandlerList (Handler, WorkStation, LogsDir) values (1, :W, :D)",
            {{"W", c.ws}, {"D", c.dir}});
    // A workstation on the server's own computer reads the server's logs folder: no copy for it.
    QTemporaryDir sameComputer;
    sql("insert into HandlerList (Handler, WorkStation, LogsDir) values (1, :W, :D)",
        {{"W", ComputerName}, {"D", sameComputer.path()}});
    sql("update HandlerList set LogsDir = :P where WorkStation = 'WS01'", {{"P", good.path()}});
    fillCe(*db(), 2, "2026-12-15 13:47:22.000");
    testsupport::CurrentEvents()->RotateCeJournal();

    EXPECT_TRUE(QFileInfo::exists(good.path() + "/C15122026134722.jq"));
    EXPECT_EQ(errorRows("Архив C15122026134722.jq не скопирован на WS0%"), int(std::size(cases)));
    EXPECT_EQ(QDir(env->station.veskFolder()).entryList({"*.jq*"}, QDir::Files).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(good.path() + "/../escape"));
    EXPECT_TRUE(QDir(sameComputer.path()).isEmpty());
}

TEST_F(Rotation, ArchiveIndexListsReadableArchivesByFirstTime)
{
    fillCe(*db(), 3, "2026-12-15 13:47:22.000");
    testsupport::CurrentEvents()->RotateCeJournal();
    fillEvents(*db(), 2, "2026-12-10 08:00:00.000");
    testsupport::CurrentEvents()->RotateEventsJournal();
    // A file with the archives' extension that is no table.
    QFile bogus(logs() + "C01012026000000.jq");
    ASSERT_TRUE(bogus.open(QIODevice::WriteOnly));
    bogus.write("not a table");
    bogus.close();

    ScanLogArchives();
    const auto &rows = SILLTbl().rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].TypeL, "E");
    EXPECT_EQ(rows[0].Name, "E1012202680000.jq");
    EXPECT_EQ(rows[0].FE, QDateTime(QDate(2026, 12, 10), QTime(8, 0)));
    EXPECT_EQ(rows[0].LE, QDateTime(QDate(2027, 1, 3), QTime(0, 0)));
    EXPECT_EQ(rows[1].TypeL, "C");
    EXPECT_EQ(rows[1].FE, QDateTime(QDate(2026, 12, 15), QTime(13, 47, 22)));
    EXPECT_EQ(rows[1].LE, QDateTime(QDate(2027, 1, 5), QTime(10, 0)));
    EXPECT_EQ(SILLTbl().rowCount(), 2);
    EXPECT_EQ(errorRows("Архив журнала C01012026000000.jq не читается%"), 1);
}
