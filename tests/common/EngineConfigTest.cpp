/*
 * Checks how a network folder name turns into a local path, and how a configuration value is
 * stored, read back and cut to its longest size.
 */
#include "common/EngineConfig.h"

#include "platform/db/Session.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(EngineConfig, NetworkRootBecomesALocalFolder)
{
    EXPECT_EQ(LocalPathOfNetDir(QStringLiteral("//10.0.0.5/srv/Station/")), QStringLiteral("/srv/Station/"));
    EXPECT_EQ(LocalPathOfNetDir(QStringLiteral("\\\\10.0.0.5\\C\\Station\\")), QStringLiteral("/C/Station/"));
    // A host with nothing after it stands for the root folder.
    EXPECT_EQ(LocalPathOfNetDir(QStringLiteral("//host")), QStringLiteral("/"));
    EXPECT_EQ(LocalPathOfNetDir(QStringLiteral("/opt/station/")), QStringLiteral("/opt/station/"));
    EXPECT_EQ(LocalPathOfNetDir(QString()), QString());
}

TEST(EngineConfig, ValuesAreSharedThroughTheConfigurationFileAndCut)
{
    QTemporaryDir dir;
    auto &s = db::Session::instance();
    s.setConfigFile(dir.filePath(QStringLiteral("engine.ini")));
    int count = 0;
    EXPECT_EQ(GetBdeConfigValue(NetDirConfigPath(), &count), QString());
    EXPECT_EQ(count, 2);
    // Setting returns the value held before: empty here, then "//h/srv/" on the next call, whose
    // 200 characters are stored as 128.
    EXPECT_EQ(SetBdeConfigValue(NetDirConfigPath(), QStringLiteral("//h/srv/")), QString());
    EXPECT_EQ(SetBdeConfigValue(NetDirConfigPath(), QString(200, QLatin1Char('x'))),
              QStringLiteral("//h/srv/"));
    EXPECT_EQ(GetBdeConfigValue(NetDirConfigPath()).size(), 128);
    // The session is shared by the whole process, so it must let go of a file whose folder is
    // removed with dir.
    s.setConfigFile(QString());
}
