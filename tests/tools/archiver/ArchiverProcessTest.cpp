// The console archiver as the server runs it: a real process, started with an argument vector,
// its log judged by the shared check.
#include "common/ArchiverLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

// Names as one readable text, for comparisons whose failures should show the names.
std::string names(const QStringList &list)
{
    return list.join(QStringLiteral(" | ")).toStdString();
}

// The defaults are what a test sees when the archiver failed to start or ran out of time: exit
// code -1 matches none of the codes the tests expect. The log holds standard output alone.
struct ArcResult {
    int exitCode = -1;
    QString log;
};

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    // A marker instead of an empty array, so that a file that is absent differs from a file that
    // is empty, and a failed comparison shows which it was.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

// Creates the parent folders first, so tests can name a file in a folder that does not exist yet.
// ASSERT_TRUE needs a void function and leaves only this helper: the calling test carries on after
// a failure. The file is closed on return, so an archiver started afterwards reads the full
// content.
void writeBytes(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// Every file below `root` (relative path -> content).
QMap<QString, QByteArray> treeOf(const QString &root)
{
    // The map sorts by name, so keys() has a fixed order whatever the folder walk did. Lists
    // compared with it must be in that order too: capitals, then small letters, then Cyrillic, as
    // in "Objects.mb", "notes.txt", "Объекты.db".
    QMap<QString, QByteArray> files;
    const QDir base(root);
    QStringList folders{root};
    // Folders found on the way join the end of the queue, so no recursion is needed. Only files
    // enter the map: an empty folder leaves no trace, and a root that does not exist gives an
    // empty map.
    while (!folders.isEmpty()) {
        const QDir dir(folders.takeFirst());
        for (const QFileInfo &info :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
            if (info.isDir())
                folders << info.filePath();
            else
                files.insert(base.relativeFilePath(info.filePath()), readBytes(info.filePath()));
        }
    }
    return files;
}

// A ustar member: name, type flag, content, link target.
struct TarMember {
    // The tests fill these fields by position, so their order matters. The types used here are '0'
    // for a regular file, '1' for a hard link and '2' for a symbolic link.
    QByteArray name;
    char type = '0';
    QByteArray content;
    QByteArray link;
};

// A plain tar written by hand, so members can carry names our own archiver never writes.
QByteArray makeTar(const QList<TarMember> &members)
{
    QByteArray tar;
    for (const TarMember &m : members) {
        // Starting from zero bytes ends the shorter fields for free: each number below is written
        // one byte short of its field, and the zero left over closes it.
        QByteArray header(512, '\0');
        // Copies without a bounds check, so the caller must keep the value inside its field. That
        // is why name and link are cut to 100 bytes.
        auto put = [&header](int offset, const QByteArray &value) {
            std::copy(value.begin(), value.end(), header.begin() + offset);
        };
        put(0, m.name.left(100));
        put(100, "0000644");
        put(108, "0000000");
        put(116, "0000000");
        // Sizes are octal text with leading zeros: the 5 bytes of "owned" become "00000000005".
        put(124, QByteArray::number(m.content.size(), 8).rightJustified(11, '0'));
        put(136, QByteArray::number(1700000000, 8).rightJustified(11, '0'));
        // The checksum is taken with its own field filled with spaces, so they must be in place
        // before the sum and be replaced only after it.
        put(148, "        ");
        header[156] = m.type;
        put(157, m.link.left(100));
        // The explicit length 8 keeps the zero byte inside the text. The literal is in two pieces
        // because "\000" in one piece would be read as a single octal escape.
        put(257, QByteArray("ustar\0"
                            "00",
                            8));
        unsigned sum = 0;
        // The cast matters where char is signed: bytes above 127, as in a Cyrillic name, would
        // otherwise be subtracted from the sum.
        for (char c : header)
            sum += static_cast<unsigned char>(c);
        put(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
        tar += header + m.content;
        // Pads the content to a full 512-byte block: 5 bytes get 507 zeros. The outer remainder
        // turns 512 into 0, so empty content or an exact multiple gets no extra block.
        tar += QByteArray((512 - m.content.size() % 512) % 512, '\0');
    }
    // Two zero blocks mark the end of a tar.
    return tar + QByteArray(1024, '\0');
}

// Each test gets a fresh temporary folder, removed with its content afterwards, so tests share no
// files. run() starts the archiver in that folder, which is why tests can pass relative names and
// then look at the results through path().
class ArchiverProcess : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so no test works without its folder.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Takes relative names only: QTemporaryDir::filePath() returns an empty string for an absolute
    // one.
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // Runs the archiver in the temporary folder. Its standard input stays open and unused: a
    // program that asked a question would hang here until the time limit.
    ArcResult run(const QStringList &arguments, const QStringList &environment = {})
    {
        QProcess process;
        process.setProgram(QStringLiteral(STATION_BIN_DIR "/rar"));
        // The arguments go to the program as they are, with no shell between, so masks such as
        // *.db arrive unexpanded and the archiver has to resolve them itself.
        process.setArguments(arguments);
        process.setWorkingDirectory(m_dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // In a build with AddressSanitizer, a leak report at exit would change the exit code the
        // tests compare. A value already set in the environment wins over this default.
        if (!env.contains(QStringLiteral("ASAN_OPTIONS")))
            env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        // Splits at the first '=' only, so a value may contain further ones: "LC_ALL=C" gives
        // LC_ALL and C. These pairs replace inherited variables of the same name.
        for (const QString &pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        process.setProcessEnvironment(env);
        process.start();
        ArcResult result;
        if (!process.waitForStarted(10000)) {
            ADD_FAILURE() << "archiver not started: " << process.errorString().toStdString();
            return result;
        }
        // QProcess collects the output while it waits, so a long log cannot fill the pipe and
        // block the archiver.
        if (!process.waitForFinished(60000)) {
            process.kill();
            // Waits for the killed process to end, since a QProcess must not be destroyed while
            // its program still runs.
            process.waitForFinished();
            ADD_FAILURE() << "archiver did not finish";
            return result;
        }
        // The exit code means something only after a normal exit. The check does not stop the
        // function, so the log still reaches the test's own messages.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << "archiver crashed";
        result.exitCode = process.exitCode();
        result.log = QString::fromUtf8(process.readAllStandardOutput());
        return result;
    }

    // A station folder: tables in VeskDB (one with a Cyrillic name, one in the subfolder Src),
    // LocalNetDB, and a file the masks leave out.
    void makeStation()
    {
        writeBytes(path("st/VeskDB/Ce.DB"), "handled events");
        // Random bytes hardly compress, so the archive stays large enough for the damage tests to
        // cut and flip. The fixed seed gives the same bytes on every run.
        QByteArray events(300000, '\0');
        QRandomGenerator random(20261215);
        for (char &c : events)
            c = char(random.bounded(256));
        writeBytes(path("st/VeskDB/Events.db"), events);
        writeBytes(path("st/VeskDB/Объекты.db"), "объекты охраны");
        writeBytes(path("st/VeskDB/Objects.mb"), "memo");
        writeBytes(path("st/VeskDB/notes.txt"), "not a table");
        // Shares its name with the table one folder up but not its content, so a test can tell
        // which of the two was extracted.
        writeBytes(path("st/VeskDB/Src/Ce.DB"), "reference");
        writeBytes(path("st/LocalNetDB/Receive.db"), "received");
        // The mask *.?b* takes in .DB, .db and .mb but not notes.txt. Neither mask reaches into
        // Src, which leaves five files for a backup.
        writeBytes(path("st/RestDB.lst"),
                   (path("st/VeskDB/*.?b*") + "\n" + path("st/LocalNetDB/*.db") + "\n").toUtf8());
    }

    // The backup command line of the server (shut-down form), without the redirection: the log
    // is the program's standard output.
    QStringList backupArguments(const QString &archiveWithoutExtension)
    {
        // The archive name goes in without .rar, which the archiver adds. With -ep the names are
        // stored without folders, so tables from VeskDB and LocalNetDB end up side by side.
        return {"a",
                "-idp",
                "-ri15",
                "-m1",
                "-s",
                "-os",
                "-dh",
                "-ep",
                "-ilog" + path("b/erresdb1.log"),
                archiveWithoutExtension,
                "@" + path("st/RestDB.lst")};
    }

    // The restore's extraction command line.
    QStringList restoreArguments(const QString &archive, const QString &target)
    {
        // With -o- files already in the target are kept. The slash at the end marks the last
        // argument as the target folder, not as a member to extract.
        return {"e", "-ri15", "-idp", "-o-", archive, target + "/"};
    }

    // The skip value has to fit the command that wrote the log: kAddLogSkip after "a",
    // kExtractLogSkip after "e" or "x".
    static bool logOk(const ArcResult &result, int skip) { return archiver::checkLog(result.log, skip).ok; }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ArchiverProcess, BackupAndRestoreRoundTrip)
{
    makeStation();
    // The archive and the error log both go into this folder, so it has to exist before the backup
    // starts.
    QDir().mkpath(path("b"));
    const ArcResult backup = run(backupArguments(path("b/resdb1")));
    ASSERT_EQ(backup.exitCode, 0) << backup.log.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path("b/resdb1.rar")));
    const auto judged = archiver::checkLog(backup.log, archiver::kAddLogSkip);
    EXPECT_TRUE(judged.ok) << backup.log.toStdString();
    // The names are compared in order as well: files appear in the log as the list file names
    // their masks, VeskDB before LocalNetDB. Src/Ce.DB is absent because masks do not descend
    // without -r.
    EXPECT_EQ(names(judged.files), names({"Ce.DB", "Events.db", "Objects.mb", "Объекты.db", "Receive.db"}));
    EXPECT_FALSE(QFileInfo::exists(path("b/erresdb1.log"))) << "no errors, no error log";
    // Nothing left behind but the archive.
    EXPECT_EQ(names(QDir(path("b")).entryList(QDir::Files | QDir::Hidden)), "resdb1.rar");

    const ArcResult restore = run(restoreArguments(path("b/resdb1.rar"), path("r")));
    ASSERT_EQ(restore.exitCode, 0) << restore.log.toStdString();
    EXPECT_TRUE(logOk(restore, archiver::kExtractLogSkip)) << restore.log.toStdString();
    QMap<QString, QByteArray> expected;
    for (const char *name : {"Ce.DB", "Events.db", "Objects.mb", "Объекты.db"})
        expected.insert(name, readBytes(path("st/VeskDB/") + name));
    expected.insert("Receive.db", readBytes(path("st/LocalNetDB/Receive.db")));
    // Compares names and contents at once, so a surplus file in the target fails the test just as
    // a missing one does.
    EXPECT_EQ(treeOf(path("r")), expected);
    // Modification times come back to the second.
    EXPECT_EQ(QFileInfo(path("r/Events.db")).lastModified().toSecsSinceEpoch(),
              QFileInfo(path("st/VeskDB/Events.db")).lastModified().toSecsSinceEpoch());
}

TEST_F(ArchiverProcess, FoldersKeptWithXAndDroppedWithE)
{
    makeStation();
    const ArcResult add = run({"a", "-m5", "tables.rar", "st/VeskDB"});
    ASSERT_EQ(add.exitCode, 0) << add.log.toStdString();
    EXPECT_TRUE(logOk(add, archiver::kAddLogSkip));

    const ArcResult full = run({"x", "tables.rar", "full/"});
    ASSERT_EQ(full.exitCode, 0) << full.log.toStdString();
    EXPECT_TRUE(logOk(full, archiver::kExtractLogSkip)) << full.log.toStdString();
    EXPECT_EQ(treeOf(path("full/st/VeskDB")), treeOf(path("st/VeskDB")));

    // "e" drops the folders: the two Ce.DB meet in one folder, the later one skipped with -o-.
    const ArcResult flat = run({"e", "-o-", "tables.rar", "flat/"});
    ASSERT_EQ(flat.exitCode, 0) << flat.log.toStdString();
    EXPECT_TRUE(logOk(flat, archiver::kExtractLogSkip)) << flat.log.toStdString();
    EXPECT_EQ(names(treeOf(path("flat")).keys()),
              names({"Ce.DB", "Events.db", "Objects.mb", "notes.txt", "Объекты.db"}));
    // This is the content of the upper Ce.DB; the one from Src holds "reference". One skipped file
    // does not fail the log check as long as others were extracted.
    EXPECT_EQ(readBytes(path("flat/Ce.DB")), "handled events");
    EXPECT_TRUE(flat.log.contains("Skipping    flat/Ce.DB")) << flat.log.toStdString();
}

TEST_F(ArchiverProcess, ExistingFilesSkippedOrOverwritten)
{
    makeStation();
    ASSERT_EQ(run(backupArguments(path("resdb2"))).exitCode, 0);
    ASSERT_EQ(run(restoreArguments("resdb2.rar", path("r"))).exitCode, 0);
    // Content that differs from the archive shows whether the next run kept the file or replaced
    // it.
    writeBytes(path("r/Ce.DB"), "changed since");

    const ArcResult skip = run(restoreArguments("resdb2.rar", path("r")));
    EXPECT_EQ(skip.exitCode, 0) << skip.log.toStdString();
    // Every file was kept: the archiver succeeded, but a log that names no processed file fails the
    // log check.
    EXPECT_FALSE(logOk(skip, archiver::kExtractLogSkip)) << skip.log.toStdString();
    // Five is the whole backup: four files from VeskDB and one from LocalNetDB.
    EXPECT_EQ(skip.log.count("Skipping"), 5) << skip.log.toStdString();
    EXPECT_EQ(readBytes(path("r/Ce.DB")), "changed since");

    struct Mode {
        const char *title;
        QStringList switches;
    };
    // Without an -o switch the archiver overwrites just as with -o+, and asks nothing.
    for (const Mode &mode : {Mode{"-o+", {"-o+"}}, Mode{"default", {}}}) {
        SCOPED_TRACE(mode.title);
        // Written anew for each mode, because the pass before has already restored the archived
        // content.
        writeBytes(path("r/Ce.DB"), "changed since");
        const ArcResult over =
            run(QStringList{"e"} + mode.switches + QStringList{"resdb2.rar", path("r") + "/"});
        EXPECT_EQ(over.exitCode, 0) << over.log.toStdString();
        EXPECT_TRUE(logOk(over, archiver::kExtractLogSkip));
        EXPECT_EQ(readBytes(path("r/Ce.DB")), "handled events");
        EXPECT_EQ(over.log.count("Skipping"), 0);
    }
}

TEST_F(ArchiverProcess, OverwriteReplacesALinkInsteadOfWritingThroughIt)
{
    makeStation();
    ASSERT_EQ(run({"a", "-ep", "one.rar", "st/VeskDB/Ce.DB"}).exitCode, 0);
    writeBytes(path("outside.txt"), "must stay");
    QDir().mkpath(path("r"));
    // The link sits where the member will be extracted. Opening that name for writing would follow
    // it and change outside.txt, so the archiver has to remove the link and create a new file.
    ASSERT_TRUE(QFile::link(path("outside.txt"), path("r/Ce.DB")));
    const ArcResult over = run({"e", "-o+", "one.rar", "r/"});
    EXPECT_EQ(over.exitCode, 0) << over.log.toStdString();
    EXPECT_EQ(readBytes(path("outside.txt")), "must stay");
    EXPECT_FALSE(QFileInfo(path("r/Ce.DB")).isSymLink());
    EXPECT_EQ(readBytes(path("r/Ce.DB")), "handled events");
}

TEST_F(ArchiverProcess, ListFileForms)
{
    makeStation();
    struct ListCase {
        const char *title;
        QByteArray list;
        QStringList files;
    };
    // Each case lists its files in the order the log should name them. In the second, the byte
    // order mark has to be dropped, or it would become part of the first path. In the third, CE.?B
    // finds Ce.DB, since case is ignored.
    const QList<ListCase> cases = {
        {"masks without case, blank lines, CR LF",
         "st/VeskDB/*.db\r\n\r\nst/LocalNetDB/Receive.db\r\n",
         {"Ce.DB", "Events.db", "Объекты.db", "Receive.db"}},
        {"byte order mark and a Cyrillic name", "\xEF\xBB\xBFst/VeskDB/Объекты.db\n", {"Объекты.db"}},
        {"question mark and upper-case masks", "st/VeskDB/CE.?B\nst/VeskDB/*.MB\n", {"Ce.DB", "Objects.mb"}},
    };
    int n = 0;
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.title);
        const QString name = QStringLiteral("list%1").arg(++n);
        writeBytes(path(name + ".lst"), c.list);
        const ArcResult add = run({"a", "-ep", name, "@" + name + ".lst"});
        EXPECT_EQ(add.exitCode, 0) << add.log.toStdString();
        const auto judged = archiver::checkLog(add.log, archiver::kAddLogSkip);
        EXPECT_TRUE(judged.ok) << add.log.toStdString();
        EXPECT_EQ(names(judged.files), names(c.files));
        const ArcResult out = run({"e", name + ".rar", "out" + name + "/"});
        // The log follows the list file, but treeOf() sorts by name, so the second comparison
        // needs a sorted copy.
        QStringList sorted = c.files;
        sorted.sort();
        EXPECT_EQ(names(treeOf(path("out" + name)).keys()), names(sorted));
    }
}

TEST_F(ArchiverProcess, RecursionWithMasks)
{
    makeStation();
    const ArcResult add = run({"a", "-r", "deep.rar", "st/VeskDB/*.db"});
    ASSERT_EQ(add.exitCode, 0) << add.log.toStdString();
    const ArcResult out = run({"x", "deep.rar", "out/"});
    ASSERT_EQ(out.exitCode, 0) << out.log.toStdString();
    // With -r the mask is applied inside Src too, although the folder's own name does not match
    // it. The stored paths keep the two Ce.DB apart.
    EXPECT_EQ(names(treeOf(path("out")).keys()), names({"st/VeskDB/Ce.DB", "st/VeskDB/Events.db",
                                                        "st/VeskDB/Src/Ce.DB", "st/VeskDB/Объекты.db"}));
}

TEST_F(ArchiverProcess, AddingToAnExistingArchiveKeepsItsOtherFiles)
{
    makeStation();
    ASSERT_EQ(run({"a", "-ep", "arc", "st/VeskDB/Ce.DB", "st/VeskDB/Events.db"}).exitCode, 0);
    // Changed after the first run, so the update has to replace Ce.DB, add Receive.db and carry
    // Events.db over untouched.
    writeBytes(path("st/VeskDB/Ce.DB"), "newer");
    const ArcResult update = run({"a", "-ep", "arc", "st/VeskDB/Ce.DB", "st/LocalNetDB/Receive.db"});
    ASSERT_EQ(update.exitCode, 0) << update.log.toStdString();
    EXPECT_TRUE(update.log.contains("Updating archive arc.rar"));
    ASSERT_EQ(run({"e", "arc.rar", "out/"}).exitCode, 0);
    const auto tree = treeOf(path("out"));
    EXPECT_EQ(names(tree.keys()), names({"Ce.DB", "Events.db", "Receive.db"}));
    EXPECT_EQ(tree.value("Ce.DB"), "newer");
}

TEST_F(ArchiverProcess, MissingSourcesAreReported)
{
    makeStation();
    struct MissingCase {
        const char *title;
        QStringList arguments;
        int exitCode;
    };
    // Exit code 6 stands for something named that is not there: a file, a list file or the folder
    // of a mask. Code 10 is for a mask that matches nothing in an existing folder. In the first
    // case one good file is not enough to make the run a success.
    const QList<MissingCase> cases = {
        {"one named file missing", {"a", "-ep", "m1", "st/VeskDB/Ce.DB", "st/VeskDB/Gone.db"}, 6},
        {"list file missing", {"a", "-ep", "m2", "@st/Nothing.lst"}, 6},
        {"folder of a mask missing", {"a", "-ep", "m3", "st/NoSuchDB/*.db"}, 6},
        {"mask matching nothing", {"a", "-ep", "m4", "st/VeskDB/*.zzz"}, 10},
    };
    for (const MissingCase &c : cases) {
        SCOPED_TRACE(c.title);
        const ArcResult add = run(c.arguments);
        EXPECT_EQ(add.exitCode, c.exitCode) << add.log.toStdString();
        EXPECT_TRUE(add.log.contains("ERROR: ")) << add.log.toStdString();
        EXPECT_FALSE(logOk(add, archiver::kAddLogSkip)) << add.log.toStdString();
    }
}

TEST_F(ArchiverProcess, DamagedArchivesFailWithoutExtracting)
{
    makeStation();
    ASSERT_EQ(run(backupArguments(path("good"))).exitCode, 0);
    const QByteArray good = readBytes(path("good.rar"));
    // Makes sure that the offsets used below, such as 40 bytes before the end, lie inside the
    // archive.
    ASSERT_GT(good.size(), 2000);
    QByteArray flipped = good;
    // The exclusive or changes exactly one bit and leaves the length alone, so only a check of the
    // content can notice it.
    flipped[good.size() / 2] = char(flipped[good.size() / 2] ^ 0x20);
    QByteArray lateFlip = good;
    lateFlip[good.size() - 40] = char(lateFlip[good.size() - 40] ^ 0x01);

    struct DamageCase {
        const char *title;
        QByteArray content; // empty name: no file at all
        bool present;
        int exitCode;
    };
    // A file that is present but unreadable as an archive gives 3, even when it is empty; one that
    // does not exist gives 6.
    const QList<DamageCase> cases = {
        {"cut off", good.left(good.size() / 2), true, 3},
        {"cut off by a few bytes", good.left(good.size() - 8), true, 3},
        {"one bit changed", flipped, true, 3},
        {"bit changed near the check", lateFlip, true, 3},
        {"not an archive", "this is a text file\n", true, 3},
        {"empty file", "", true, 3},
        {"missing archive", "", false, 6},
    };
    int n = 0;
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.title);
        const QString archive = QStringLiteral("bad%1.rar").arg(++n);
        if (c.present)
            writeBytes(path(archive), c.content);
        const QString target = QStringLiteral("out%1").arg(n);
        const ArcResult out = run(restoreArguments(archive, path(target)));
        EXPECT_EQ(out.exitCode, c.exitCode) << out.log.toStdString();
        EXPECT_TRUE(out.log.contains("ERROR: ")) << out.log.toStdString();
        EXPECT_FALSE(logOk(out, archiver::kExtractLogSkip)) << out.log.toStdString();
        // Not even the members stored before the damage may appear, so the archive has to be
        // checked before the first file is written.
        EXPECT_TRUE(treeOf(path(target)).isEmpty());
    }

    // Adding to a damaged archive leaves it as it was.
    writeBytes(path("bad-update.rar"), flipped);
    const ArcResult update = run({"a", "-ep", "bad-update.rar", "st/VeskDB/Ce.DB"});
    EXPECT_EQ(update.exitCode, 3) << update.log.toStdString();
    EXPECT_EQ(readBytes(path("bad-update.rar")), flipped);
}

TEST_F(ArchiverProcess, HostileMemberNamesRefused)
{
    struct HostileCase {
        const char *title;
        TarMember member;
    };
    // The absolute name points into the temporary folder, where the checks below can find a file
    // written there. It has to fit into 100 bytes, because makeTar() cuts longer names.
    const QList<HostileCase> cases = {
        {"parent folder", {"../evil", '0', "owned", {}}},
        {"parent folder deeper", {"sub/../../evil", '0', "owned", {}}},
        {"absolute", {path("abs-evil").toUtf8(), '0', "owned", {}}},
        {"symbolic link", {"evil-link", '2', {}, path("outside-target").toUtf8()}},
        {"hard link", {"evil-hard", '1', {}, "../outside-target"}},
    };
    int n = 0;
    for (const HostileCase &c : cases) {
        for (const char *command : {"e", "x"}) {
            SCOPED_TRACE(std::string(c.title) + " with " + command);
            const QString archive = QStringLiteral("hostile%1.rar").arg(++n);
            writeBytes(path(archive), makeTar({{"good.db", '0', "fine", {}}, c.member}));
            // The target lies one level down, so "../evil" from t1/in would land in t1, which is
            // still inside the tree compared below. Each pair of member and command gets its own
            // number and folder.
            const QString target = QStringLiteral("t%1/in").arg(n);
            const ArcResult out = run({command, archive, path(target) + "/"});
            EXPECT_NE(out.exitCode, 0) << out.log.toStdString();
            EXPECT_TRUE(out.log.contains("ERROR: member")) << out.log.toStdString();
            EXPECT_FALSE(logOk(out, archiver::kExtractLogSkip));
            // The good member is still extracted; nothing lands outside the target folder.
            EXPECT_EQ(names(treeOf(path(QStringLiteral("t%1").arg(n))).keys()), "in/good.db");
            EXPECT_FALSE(QFileInfo::exists(path("evil")));
            EXPECT_FALSE(QFileInfo::exists(path("abs-evil")));
            EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("t%1/evil").arg(n))));
        }
    }
}

TEST_F(ArchiverProcess, MemberNameCannotForgeALogLine)
{
    // Printed as it stands, the first name would break into several lines, among them "Done", and
    // look like the end of a good run. The second member has to be refused, so a log judged good
    // here would mean the forged lines were believed.
    writeBytes(path("forged.rar"),
               makeTar({{"a  OK\nDone\nb", '0', "x", {}}, {"sub/../../evil", '0', "x", {}}}));
    const ArcResult out = run({"e", "forged.rar", "out/"});
    EXPECT_NE(out.exitCode, 0);
    EXPECT_FALSE(logOk(out, archiver::kExtractLogSkip)) << out.log.toStdString();
}

TEST_F(ArchiverProcess, CommandLineErrors)
{
    struct UsageCase {
        const char *title;
        QStringList arguments;
    };
    // Neither the file "f" nor any archive exists here, yet the code is 7 and not the 6 of a
    // missing file: the command line is judged before the disk is touched.
    const QList<UsageCase> cases = {
        {"unknown command", {"q", "arc.rar"}},
        {"unknown switch", {"a", "-zz", "arc.rar", "f"}},
        {"password", {"a", "-pTopSecret1", "arc.rar", "f"}},
        {"header password", {"x", "-hpTopSecret1", "arc.rar"}},
        {"compression out of range", {"a", "-m9", "arc.rar", "f"}},
        {"priority out of range", {"a", "-ri16:0", "arc.rar", "f"}},
        {"idle time not a number", {"a", "-ri10:x", "arc.rar", "f"}},
        {"no archive", {"e", "-o-"}},
        {"nothing to add", {"a", "arc.rar"}},
    };
    for (const UsageCase &c : cases) {
        SCOPED_TRACE(c.title);
        const ArcResult out = run(c.arguments);
        EXPECT_EQ(out.exitCode, 7) << out.log.toStdString();
        EXPECT_TRUE(out.log.contains("ERROR: ")) << out.log.toStdString();
        // The log must not repeat a password, not even while reporting the switch that carried it.
        EXPECT_FALSE(out.log.contains("TopSecret1")) << out.log.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("arc.rar")));
    }
}

TEST_F(ArchiverProcess, LogAndErrorLogFiles)
{
    makeStation();
    // Gone.db does not exist, so this one run fills both logs: -log takes the whole log away from
    // standard output, and -ilog receives just the errors.
    const ArcResult add = run({"a", "-ep", "-log" + path("logarch1.lg"), "-ilog" + path("err.log"), "arc",
                               "st/VeskDB/Ce.DB", "st/VeskDB/Gone.db"});
    EXPECT_EQ(add.exitCode, 6);
    EXPECT_TRUE(add.log.isEmpty()) << "the log went to its file";
    const QString log = QString::fromUtf8(readBytes(path("logarch1.lg")));
    EXPECT_TRUE(log.contains("Adding    st/VeskDB/Ce.DB  OK")) << log.toStdString();
    EXPECT_FALSE(archiver::checkLogFile(path("logarch1.lg"), archiver::kAddLogSkip).ok);
    const QString errors = QString::fromUtf8(readBytes(path("err.log")));
    EXPECT_TRUE(errors.contains("Gone.db")) << errors.toStdString();
    EXPECT_FALSE(errors.contains("Ce.DB"));

    // A good run with a log file passes the check read from the file.
    const ArcResult good = run({"e", "-log" + path("loge.lg"), "arc.rar", path("r") + "/"});
    EXPECT_EQ(good.exitCode, 0);
    EXPECT_TRUE(archiver::checkLogFile(path("loge.lg"), archiver::kExtractLogSkip).ok);
}

TEST_F(ArchiverProcess, CyrillicNamesUnderThePlainCLocale)
{
    makeStation();
    // LC_ALL outranks the other locale variables, so the archiver cannot pick up UTF-8 from the
    // machine running the tests. File names have to survive both packing and extraction without
    // that help.
    const QStringList cLocale{"LC_ALL=C", "LANG=C"};
    const ArcResult add = run({"a", "-ep", "ru", "st/VeskDB/Объекты.db"}, cLocale);
    ASSERT_EQ(add.exitCode, 0) << add.log.toStdString();
    const ArcResult out = run({"e", "ru.rar", "out/"}, cLocale);
    ASSERT_EQ(out.exitCode, 0) << out.log.toStdString();
    EXPECT_EQ(readBytes(path("out/Объекты.db")), "объекты охраны");
}

TEST_F(ArchiverProcess, ListsTheArchive)
{
    makeStation();
    ASSERT_EQ(run(backupArguments("list")).exitCode, 0);
    // The extension may be left out for reading as well: "list" finds list.rar.
    const ArcResult list = run({"l", "list"});
    EXPECT_EQ(list.exitCode, 0) << list.log.toStdString();
    for (const char *name : {"Ce.DB", "Events.db", "Объекты.db", "Receive.db"})
        EXPECT_TRUE(list.log.contains(QString::fromUtf8(name))) << name;
    // The total also counts Objects.mb, which the loop above does not look for.
    EXPECT_TRUE(list.log.contains("5 file(s)")) << list.log.toStdString();
}
