/*
 * Exercises the process-wide Session: aliases that stand for database folders, and named engine
 * settings. Persistent aliases are written to a configuration file while temporary ones are not,
 * and both answer the same lookup. As the object is shared by all tests of the program, the
 * fixture points it at a file in the temporary folder and empties it again afterwards.
 */
#include "DbFixture.h"

#include "platform/db/Session.h"

#include <QFile>

using namespace db;
using dbtest::DbTest;

namespace
{

class SessionTest : public DbTest
{
protected:
    void SetUp() override
    {
        // Must come first: the base class prepares the folder that the configuration path is built
        // from.
        DbTest::SetUp();
        oldConfig = Session::instance().configFile();
        Session::instance().setConfigFile(dir.filePath("config/engine.ini"));
    }
    void TearDown() override
    {
        // Aliases go while the test's own file is still set; after the switch below, the deletions
        // would work on the default file.
        for (const QString &a : Session::instance().aliasNames())
            Session::instance().deleteAlias(a);
        Session::instance().setConfigFile(QString());
    }
    QString oldConfig;
};

} // namespace

TEST_F(SessionTest, PersistentAndTemporaryAliases)
{
    Session &s = Session::instance();
    EXPECT_FALSE(s.aliasExists("VeskDB"));
    s.addAlias("VeskDB", folder, true);
    s.addAlias("Work", dir.filePath("tmp"), false);
    EXPECT_EQ(s.aliasPath("veskdb").value_or(QString()), folder);
    EXPECT_EQ(s.aliasNames(), (QStringList{"VeskDB", "Work"}));
    // The persistent one is in the file, where another program of the computer finds it.
    QFile f(s.configFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString ini = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(ini.contains("[Aliases]"));
    EXPECT_TRUE(ini.contains("VeskDB="));
    EXPECT_FALSE(ini.contains("Work"));

    // A temporary alias hides a persistent one of the same name until it is deleted.
    s.addAlias("VESKDB", dir.filePath("elsewhere"), false);
    EXPECT_EQ(s.aliasPath("VeskDB").value_or(QString()), dir.filePath("elsewhere"));
    // Only the temporary alias goes here; the persistent one answers again and needs its own
    // deletion below.
    EXPECT_TRUE(s.deleteAlias("veskdb"));
    EXPECT_EQ(s.aliasPath("VeskDB").value_or(QString()), folder);

    auto byAlias = Database::openAlias("VESKDB");
    EXPECT_EQ(byAlias->filePath(), Database::folderDatabaseFile(folder));
    EXPECT_TRUE(s.deleteAlias("VeskDB"));
    EXPECT_FALSE(s.deleteAlias("VeskDB"));
    try {
        Database::openAlias("VeskDB");
        FAIL();
    } catch (const DbError &e) {
        EXPECT_EQ(e.category(), ErrorCategory::NotFound);
    }
}

TEST_F(SessionTest, EngineSettingsGetAndSet)
{
    Session &s = Session::instance();
    EXPECT_EQ(s.configValue("NET DIR"), QString());
    s.setConfigValue("NET DIR", "/srv/station/net");
    s.setConfigValue("BLOCK SIZE", "4096");
    s.reinitialise();
    EXPECT_EQ(s.configValue("net dir"), "/srv/station/net");
    EXPECT_EQ(s.configValue("BLOCK SIZE"), "4096");
    // Keys match without case, so this replaces the earlier value.
    s.setConfigValue("Net Dir", "/srv/other");
    EXPECT_EQ(s.configValue("NET DIR"), "/srv/other");
}

TEST(SessionConfig, DefaultFileFollowsTheStationConfigFolder)
{
    const QByteArray old = qgetenv("STATION_CONFIG_DIR");
    Session::instance().setConfigFile(QString());
    qputenv("STATION_CONFIG_DIR", "/srv/station/config");
    // The variable was set after the file choice was cleared, so the default path is worked out on
    // request, not remembered.
    EXPECT_EQ(Session::instance().configFile(), "/srv/station/config/engine.ini");
    qunsetenv("STATION_CONFIG_DIR");
    EXPECT_TRUE(Session::instance().configFile().endsWith("/vesk-station/engine.ini"));
    if (!old.isEmpty())
        qputenv("STATION_CONFIG_DIR", old);
}
