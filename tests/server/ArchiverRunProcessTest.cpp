// The server runs the console archiver of its program folder.
#include "ServerFixture.h"
#include "support/Paths.h"

#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/Archiver.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// An ASSERT in a helper ends only the helper, so a file that can't be opened marks the test failed
// but the caller carries on. The data is on disk when this returns, because the QFile closes as it
// goes out of scope, so an archiver started afterwards reads a complete file.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

} // namespace

TEST(ArchiverRun, ArchivesAndExtractsThroughTheRealProgram)
{
    ServerEnv env;
    const QString root = env.station.root();
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), root + "/rar"));
    writeFile(root + "/one.txt", "первый");
    writeFile(root + "/two; rm -rf $HOME.txt", "второй"); // a name a shell would split and run
    const QString archive = root + "/backup.rar";
    // "-ep" stores the names without their folders, which is why the extraction below finds the
    // files directly under out/.
    ArchiverResult r = RunArchiver(QStringLiteral("a"), {QStringLiteral("-ep"), QStringLiteral("-m1")},
                                   {archive, root + "/one.txt", root + "/two; rm -rf $HOME.txt"},
                                   root + "/a.lg", archiver::kAddLogSkip, 60000);
    ASSERT_TRUE(r.ok()) << r.log.reason.toStdString();
    // Two entries, not more, show that the name with spaces and a semicolon reached the archiver
    // as a single argument.
    EXPECT_EQ(r.log.files.size(), 2);

    QDir(root).mkdir("out");
    r = RunArchiver(QStringLiteral("e"), {}, {archive, root + "/out/"}, root + "/e.lg",
                    archiver::kExtractLogSkip, 60000);
    ASSERT_TRUE(r.ok()) << r.log.reason.toStdString();
    QFile back(root + "/out/two; rm -rf $HOME.txt");
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), QByteArray("второй"));

    // Again, keeping what is there: every file is skipped, so the log names no processed file and
    // the check fails; the archive, not named for deletion here, stays.
    r = RunArchiver(QStringLiteral("e"), {QStringLiteral("-o-")}, {archive, root + "/out/"}, root + "/e2.lg",
                    archiver::kExtractLogSkip, 60000);
    // The exit code alone would pass this run. ok() also depends on what the log says, so an
    // extraction that wrote nothing still counts as failed.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.log.reason, QStringLiteral("the log names no processed file"));
    EXPECT_TRUE(QFile::exists(archive));
}

TEST(ArchiverRun, BadLogKeepsTheArchiveAndTheLogAsBad)
{
    ServerEnv env;
    const QString root = env.station.root();
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), root + "/rar"));
    writeFile(root + "/damaged.rar", "not an archive at all");
    // The last argument names the archive to set aside when the run is judged bad. The extraction
    // in the test above leaves it out, and its archive stays in place after a failed check.
    const ArchiverResult r =
        RunArchiver(QStringLiteral("e"), {}, {root + "/damaged.rar", root + "/out/"}, root + "/bad.lg",
                    archiver::kExtractLogSkip, 60000, root + "/damaged.rar");
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.ok());
    // Both files are moved, not copied: the old names are gone and the same names with ".bad"
    // added hold the content, so a damaged archive can still be examined.
    EXPECT_FALSE(QFile::exists(root + "/bad.lg"));
    EXPECT_FALSE(QFile::exists(root + "/damaged.rar"));
    EXPECT_TRUE(QFile::exists(root + "/bad.lg.bad"));
    QFile kept(root + "/damaged.rar.bad");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("not an archive at all"));
}

// A list file reaches the archiver only as the runner's own, naming files by absolute path.
TEST(ArchiverRun, ListFileIsBuiltByTheRunnerFromCheckedPaths)
{
    ServerEnv env;
    const QString root = env.station.root();
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), root + "/rar"));
    writeFile(root + "/VeskDB.db", "one");
    writeFile(root + "/VeskDB.db-wal", "live journal"); // beside it, never picked up
    // The positional paths hold just the archive. The file to pack goes in the last argument, from
    // which the runner writes its own list file beside the log, named after the log with ".lst"
    // added.
    ArchiverResult r =
        RunArchiver(QStringLiteral("a"), {QStringLiteral("-ep")}, {root + "/list.rar"}, root + "/list.lg",
                    archiver::kAddLogSkip, 60000, QString(), {root + "/VeskDB.db"});
    ASSERT_TRUE(r.ok()) << r.log.reason.toStdString();
    EXPECT_EQ(r.log.files, QStringList{"VeskDB.db"});
    EXPECT_FALSE(QFile::exists(root + "/list.lg.lst")) << "the list file is removed after the run";

    ui::ScopedScriptedAnswerer answers;
    // One bad entry for each rule: a relative name, a wildcard, a line break, which in a list of
    // one name per line would read as two entries, and an empty path.
    for (const QString &bad : {QStringLiteral("VeskDB.db"), root + "/*.db", root + "/a\nb", QString()}) {
        r = RunArchiver(QStringLiteral("a"), {}, {root + "/list2.rar"}, root + "/list2.lg",
                        archiver::kAddLogSkip, 1000, QString(), {bad});
        EXPECT_FALSE(r.started) << bad.toStdString();
    }
    EXPECT_FALSE(QFile::exists(root + "/list2.rar"));
}

TEST(ArchiverRun, PathsThatCouldChangeTheCommandAreRefused)
{
    // A leading "@" is refused because the archiver takes such an argument as a list file and
    // would read further names from it.
    struct Case {
        QString path;
        bool ok;
    } cases[] = {
        {"/srv/station/db_bckup/resdb1", true},
        {"-rf", true}, // passed after the end of the switches, so it stays a name
        {"@RestDB.lst", false},
        {"", false},
        {"line\nbreak", false},
        {QString("tab\there"), false},
        {"C:/backup", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ValidArchiverPath(c.path), c.ok) << c.path.toStdString();

    ServerEnv env;
    ui::ScopedScriptedAnswerer answers;
    // No archiver is linked into this program folder, yet no box about a missing program appears.
    // The path is therefore refused before the program is looked for.
    const ArchiverResult r = RunArchiver(QStringLiteral("a"), {}, {"@/etc/passwd"},
                                         env.station.root() + "/l.lg", archiver::kAddLogSkip, 1000);
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(answers->boxes().isEmpty());
}
