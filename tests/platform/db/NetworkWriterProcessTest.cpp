// A folder database on a network file system is written by one program at a time: another program
// that opens it for writing is refused, until the first closes it or dies. On a local disk nothing
// changes. The network file system is the test's folder named by STATION_TEST_NETWORK_FS.
#include "LockFixture.h"
#include "platform/db/NetworkWriter.h"

#include <QFile>
#include <QSysInfo>

using namespace db;
using dbtest::LockTest;

namespace
{

class NetworkWriterTest : public LockTest
{
protected:
    void SetUp() override
    {
        LockTest::SetUp();
        saved = qgetenv("STATION_TEST_NETWORK_FS");
        qputenv("STATION_TEST_NETWORK_FS", QFile::encodeName(folder));
        marker = Database::folderDatabaseFile(folder) + QStringLiteral("-writer");
        // Reopened under the network file system: this program takes the writer's place.
        db.reset();
        db = Database::openFolder(folder);
    }
    void TearDown() override
    {
        LockTest::TearDown();
        if (saved.isEmpty())
            qunsetenv("STATION_TEST_NETWORK_FS");
        else
            qputenv("STATION_TEST_NETWORK_FS", saved);
    }
    QString marker;
    QByteArray saved;
};

} // namespace

TEST_F(NetworkWriterTest, SecondWritingProgramIsRefusedUntilTheFirstCloses)
{
    EXPECT_TRUE(onNetworkFileSystem(Database::folderDatabaseFile(folder)));
    ASSERT_TRUE(QFile::exists(marker));
    // A second data set of the same program shares the place.
    auto again = std::make_unique<Table>(Database::openFolder(folder), "HandlerList");
    Table &t = *again;
    t.open();
    EXPECT_EQ(t.recordCount(), 2);

    QString line;
    start({"exec", folder, "UPDATE HandlerList SET Name = 'чужой'"}, &line);
    EXPECT_EQ(line, "table busy");
    t.refresh();
    ASSERT_TRUE(t.gotoRowId(row1));
    EXPECT_EQ(t.text("Name"), QStringLiteral("Один")); // nothing written by the refused program

    // Closed by every data set of this program: the marker goes and the other program may write.
    again.reset();
    ASSERT_TRUE(QFile::exists(marker));
    db.reset();
    EXPECT_FALSE(QFile::exists(marker));
    start({"exec", folder, "UPDATE HandlerList SET Name = 'чужой' WHERE Code = 1"}, &line);
    EXPECT_EQ(line, "OK");
    // ... and now this program is the one refused while the other holds it.
    QProcess *holder = start({"open", folder, "HandlerList", "shared"}, &line);
    ASSERT_EQ(line, "OPEN");
    try {
        Database::openFolder(folder);
        ADD_FAILURE() << "opened for writing while another program writes";
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::TableBusy);
        EXPECT_TRUE(e.message().contains(QStringLiteral("process %1").arg(holder->processId()))) << e.what();
        EXPECT_TRUE(e.message().contains(QLatin1String("Network mode"))) << e.what();
    }
    // A killed holder leaves its marker; a program of the same computer takes it over.
    killHard(holder);
    ASSERT_TRUE(QFile::exists(marker));
    db = Database::openFolder(folder);
    Table u(db, "HandlerList");
    u.open();
    ASSERT_TRUE(u.gotoRowId(row1));
    EXPECT_EQ(u.text("Name"), QStringLiteral("чужой"));
}

TEST_F(NetworkWriterTest, MarkerOfAnotherComputerIsNamedAndReadingStaysOpen)
{
    db.reset();
    ASSERT_FALSE(QFile::exists(marker));
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("dispatch-2\n4242\nWorkStation\n");
    f.close();
    try {
        Database::openFolder(folder);
        ADD_FAILURE() << "opened for writing while another computer writes";
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::TableBusy);
        for (const QString &part :
             {QStringLiteral("dispatch-2"), QStringLiteral("4242"), QStringLiteral("WorkStation"), marker})
            EXPECT_TRUE(e.message().contains(part)) << e.what();
    }
    EXPECT_TRUE(QFile::exists(marker)); // not ours to remove
    // Reading needs no claim.
    auto reader = Database::openFileReadOnly(Database::folderDatabaseFile(folder));
    Table t(reader, "HandlerList");
    t.open();
    EXPECT_EQ(t.recordCount(), 2);
}

TEST_F(LockTest, OnALocalDiskSeveralProgramsStillWrite)
{
    ASSERT_FALSE(onNetworkFileSystem(Database::folderDatabaseFile(folder)));
    QString line;
    start({"open", folder, "HandlerList", "shared"}, &line);
    ASSERT_EQ(line, "OPEN");
    start({"exec", folder, "UPDATE HandlerList SET Name = 'ещё' WHERE Code = 2"}, &line);
    EXPECT_EQ(line, "OK");
    EXPECT_FALSE(QFile::exists(Database::folderDatabaseFile(folder) + QStringLiteral("-writer")));
}
