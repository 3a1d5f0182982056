/*
 * Tests the named lock of sys::SingleInstance against a second object in this process, another
 * process, a killed holder, a name full of path parts and a runtime folder that is really a plain
 * file. The fixture points the runtime folder at a temporary one, so each test starts without lock
 * files. Rival processes are systest::Helper copies of this program; where one must hold the lock
 * first, the test waits for its HELD line before trying the lock itself.
 */
#include "SysTestSupport.h"

#include "platform/sys/SingleInstance.h"

#include <QFileInfo>
#include <gtest/gtest.h>

using State = sys::SingleInstance::State;

namespace
{
class SingleInstanceTest : public ::testing::Test
{
protected:
    systest::PrivateFolders folders;
};
} // namespace

TEST_F(SingleInstanceTest, SecondHolderInTheSameProcessIsRefusedUntilTheFirstGoes)
{
    auto first = std::make_unique<sys::SingleInstance>("SP_FirstCopy");
    ASSERT_TRUE(first->tryAcquire());
    EXPECT_TRUE(first->tryAcquire()); // holding already
    EXPECT_EQ(first->lockFilePath(), folders.runtime() + "/SP_FirstCopy.lock");

    sys::SingleInstance second("SP_FirstCopy");
    EXPECT_FALSE(second.tryAcquire());
    EXPECT_EQ(second.state(), State::Busy);

    sys::SingleInstance otherName("WorkStFirstCopy");
    EXPECT_TRUE(otherName.tryAcquire());

    first.reset();
    EXPECT_TRUE(second.tryAcquire());
    // The release has to come before the last check: second took the name over from first, and the
    // temporary below would be refused.
    second.release();
    EXPECT_EQ(second.state(), State::Released);
    EXPECT_TRUE(sys::SingleInstance("SP_FirstCopy").tryAcquire());
}

TEST_F(SingleInstanceTest, SecondProcessIsRefused)
{
    sys::SingleInstance mine("SP_FirstCopy");
    ASSERT_TRUE(mine.tryAcquire());
    systest::Helper second({"lock", "SP_FirstCopy"});
    EXPECT_EQ(second.nextLine(), "BUSY");
    EXPECT_EQ(second.waitExit(), 3);
}

TEST_F(SingleInstanceTest, KilledHolderFreesTheLock)
{
    systest::Helper holder({"lock", "SP_FirstCopy"});
    ASSERT_EQ(holder.nextLine(), "HELD");
    sys::SingleInstance mine("SP_FirstCopy");
    EXPECT_FALSE(mine.tryAcquire());
    EXPECT_EQ(mine.state(), State::Busy);
    // killHard() also waits for the process to end, so the next tryAcquire() does not race with a
    // dying holder.
    holder.killHard();
    EXPECT_TRUE(mine.tryAcquire());
    EXPECT_TRUE(QFileInfo::exists(mine.lockFilePath())); // the file may stay; the lock does not
}

TEST_F(SingleInstanceTest, NameCannotLeaveTheRuntimeFolder)
{
    sys::SingleInstance odd("../../SP First/Copy");
    ASSERT_TRUE(odd.tryAcquire());
    EXPECT_EQ(QFileInfo(odd.lockFilePath()).absolutePath(), folders.runtime());
}

TEST_F(SingleInstanceTest, UnusableRuntimeFolderFailsWithAReason)
{
    QFile plain(folders.root() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Overrides the fixture's setting for this test only; the local object is destroyed first and
    // puts the fixture's folder back.
    systest::ScopedEnv run("STATION_RUNTIME_DIR", plain.fileName());
    sys::SingleInstance instance("SP_FirstCopy");
    EXPECT_FALSE(instance.tryAcquire());
    EXPECT_EQ(instance.state(), State::Failed);
    EXPECT_FALSE(instance.errorString().isEmpty());
}
