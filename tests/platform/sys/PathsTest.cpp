/*
 * Checks how the configuration, program and runtime folders are found and how a text becomes a
 * usable file name. Environment variables override the default places, so the tests set or blank
 * them for their own scope. The runtime folder has the strictest rules: it must be a real folder
 * with mode 0700, and an empty path reports a refusal.
 */
#include "SysTestSupport.h"

#include "platform/sys/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using systest::PrivateFolders;
using systest::ScopedEnv;

namespace
{

// lstat reports on a link itself, not on its target. The mask drops the file type bits, so the
// result compares directly with 0700; if the call fails, the zeroed struct gives 0.
mode_t modeOf(const QString &path)
{
    struct stat st {
    };
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(Paths, ConfigFolderFromEnvironmentIsCreated)
{
    PrivateFolders folders;
    const QString dir = sys::configDir();
    EXPECT_EQ(dir, folders.config());
    EXPECT_TRUE(QFileInfo(dir).isDir());
}

TEST(Paths, ConfigFolderDefaultsUnderXdgConfig)
{
    QTemporaryDir tmp;
    ScopedEnv noOverride("STATION_CONFIG_DIR", QString());
    ScopedEnv xdg("XDG_CONFIG_HOME", tmp.path());
    EXPECT_EQ(sys::configDir(), tmp.path() + "/vesk-station");
    EXPECT_TRUE(QFileInfo(tmp.path() + "/vesk-station").isDir());
}

TEST(Paths, ProgramFolderFromEnvironmentOrExecutable)
{
    {
        // The trailing slash is dropped from the result. The block ends this override before the
        // default is tested.
        ScopedEnv home("STATION_HOME", "/opt/station/");
        EXPECT_EQ(sys::programDir(), "/opt/station");
    }
    ScopedEnv noHome("STATION_HOME", QString());
    EXPECT_EQ(sys::programDir(), QCoreApplication::applicationDirPath());
}

TEST(Paths, RuntimeFolderIsPrivateAndPerUser)
{
    QTemporaryDir tmp;
    ScopedEnv noOverride("STATION_RUNTIME_DIR", QString());
    ScopedEnv xdg("XDG_RUNTIME_DIR", tmp.path());
    // The user id in the name keeps users apart who share a base folder.
    const QString expected = tmp.path() + "/vesk-station-" + QString::number(::getuid());
    EXPECT_EQ(sys::runtimeDir(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
}

TEST(Paths, RuntimeFolderWithOpenPermissionsIsClosed)
{
    PrivateFolders folders;
    // The folder exists before the call and is then opened to everybody, so runtimeDir() has to
    // tighten it, not just create it.
    ASSERT_TRUE(QDir().mkpath(folders.runtime()));
    ::chmod(QFile::encodeName(folders.runtime()).constData(), 0777);
    EXPECT_EQ(sys::runtimeDir(), folders.runtime());
    EXPECT_EQ(modeOf(folders.runtime()), 0700u);
}

TEST(Paths, RuntimeFolderThatIsALinkOrAFileIsRefused)
{
    QTemporaryDir tmp;
    // The link leads to a real folder, so a check that followed links would accept it.
    ASSERT_TRUE(QDir().mkpath(tmp.path() + "/elsewhere"));
    ASSERT_TRUE(QFile::link(tmp.path() + "/elsewhere", tmp.path() + "/link"));
    {
        ScopedEnv run("STATION_RUNTIME_DIR", tmp.path() + "/link");
        EXPECT_TRUE(sys::runtimeDir().isEmpty());
    }
    QFile file(tmp.path() + "/plain");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ScopedEnv run("STATION_RUNTIME_DIR", tmp.path() + "/plain");
    EXPECT_TRUE(sys::runtimeDir().isEmpty());
}

TEST(Paths, SafeFileComponent)
{
    // A character that is not accepted becomes one underscore, counted in characters and not in
    // UTF-8 bytes: six Cyrillic letters give six. A leading dot gets an underscore in front, and
    // an empty text becomes "_", so there is still a name to use.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"SP_FirstCopy", "SP_FirstCopy"},
        {"TA_Form.123", "TA_Form.123"},
        {"../etc/passwd", "_.._etc_passwd"},
        {"a b/c", "a_b_c"},
        {"", "_"},
        {"Сервер", "______"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sys::safeFileComponent(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
