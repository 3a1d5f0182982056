// The log check shared by the backup, the archive view and the restore.
#include "common/ArchiverLog.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using archiver::checkLog;

namespace
{

// A banner of `lines` lines followed by `body`.
QString logWith(int lines, const QStringList &body)
{
    // Line index 1 of the banner is text that ends in "OK" and the other banner lines are blank,
    // so a check that counted banner lines as results would find a line that looks like a finished
    // file. With lines = 3 and an empty body the text is a newline, the console line, and two more
    // newlines.
    QStringList all;
    for (int i = 0; i < lines; ++i)
        all << (i == 1 ? QStringLiteral("Station console archiver 1.0  OK") : QString());
    all << body;
    return all.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// One log body with its expected verdict. The same flag also states whether the result must come
// without a reason.
struct LogCase {
    const char *title;
    QStringList body;
    bool ok;
};

} // namespace

TEST(ArchiverLog, JudgesTheLinesAfterTheBanner)
{
    // A passing body needs at least one processed file and a completion word that fills its own
    // line. Skipped files do not count as processed, so two skips and "Done" fail. "DONE" passes
    // in capitals, while the Russian word passes only in the listed spelling.
    const QList<LogCase> cases = {
        {"files then Done",
         {"Adding    /st/VeskDB/Ce.DB  OK", "Adding    /st/VeskDB/Events.db  OK", "Done"},
         true},
        {"Russian completion word", {"Adding    /st/VeskDB/Ce.DB  OK", "Готово"}, true},
        {"Done in any case", {"Extracting  /b/Ce.DB  OK", "DONE"}, true},
        {"skipped files are passed over",
         {"Skipping    /b/Ce.DB  (already exists)", "Extracting  /b/x.db  OK", "Done"},
         true},
        {"Done with nothing before it: no file processed", {"Done"}, false},
        {"only skipped files: no file processed",
         {"Skipping    /b/Ce.DB  (already exists)", "Skipping    /b/x.db  (already exists)", "Done"},
         false},
        {"error after files",
         {"Adding    /st/Ce.DB  OK", "ERROR: cannot open /st/Events.db: Permission denied", "Done"},
         false},
        {"files and then the end of the log: the run was cut off", {"Adding    /st/Ce.DB  OK"}, false},
        {"nothing after the banner", {}, false},
        {"blank line decides", {"", "Done"}, false},
        {"completion word in the wrong case", {"Adding    /st/Ce.DB  OK", "готово"}, false},
        {"error text holding the letters OK", {"ERROR: the archive /b/resdb1.rar is damaged: broken"}, false},
        {"error naming a file with OK in it",
         {"ERROR: cannot open /st/Stock.db: No such file or directory", "Done"},
         false},
        {"error naming a file with done in it",
         {"ERROR: cannot open /st/Undone.db: No such file or directory"},
         false},
        {"error naming a file with skipp in it",
         {"ERROR: cannot write /b/skipper.db: No space left on device", "Done"},
         false},
        {"Done inside a longer line", {"Not Done"}, false},
    };
    for (const LogCase &c : cases) {
        SCOPED_TRACE(c.title);
        // Bodies with "Extracting" lines also run behind the add banner here, because the skip
        // count depends on the banner and not on the verb in the lines.
        const auto result = checkLog(logWith(archiver::addBannerLines(), c.body), archiver::kAddLogSkip);
        EXPECT_EQ(result.ok, c.ok);
        // A reason must be present exactly when the verdict is a failure.
        EXPECT_EQ(result.reason.isEmpty(), c.ok) << result.reason.toStdString();
    }
}

TEST(ArchiverLog, SkipCountDecidesWhereTheFilesBegin)
{
    // The extract log has its own banner length, so it must be read with kExtractLogSkip, just as
    // the add log is read with kAddLogSkip.
    const QString extractLog = logWith(archiver::extractBannerLines(), {"Extracting  /b/Ce.DB  OK", "Done"});
    EXPECT_TRUE(checkLog(extractLog, archiver::kExtractLogSkip).ok);
    // One line too few skipped reads the banner's last (blank) line as the verdict.
    EXPECT_FALSE(checkLog(extractLog, archiver::kExtractLogSkip - 1).ok);
    // A log that ends inside its banner.
    EXPECT_FALSE(checkLog(logWith(3, {}), archiver::kExtractLogSkip).ok);
    // An empty text has no line left to judge and counts as a failure, not as a run without
    // errors.
    EXPECT_FALSE(checkLog(QString(), archiver::kAddLogSkip).ok);
}

TEST(ArchiverLog, ReportsFileNamesAndReadsCrLf)
{
    QString text = logWith(archiver::addBannerLines(),
                           {"Adding    /st/VeskDB/Ce.DB  OK", "Adding    C:\\st\\VeskDB\\Объекты.db  OK",
                            "Adding    Events.db  OK", "Done"});
    // The line ends are changed after the text is built, so every line, banner included, ends in
    // CR LF. A carriage return left on a line would show up in the file names or spoil the match
    // of "Done".
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const auto result = checkLog(text, archiver::kAddLogSkip);
    EXPECT_TRUE(result.ok);
    // Only the part after the last slash or backslash is reported, in log order, and a bare name
    // stays as it is: "C:\st\VeskDB\Объекты.db" gives "Объекты.db".
    EXPECT_EQ(result.files.join(" | ").toStdString(), "Ce.DB | Объекты.db | Events.db");
}

TEST(ArchiverLog, LineTextsOfTheArchiverPassTheCheck)
{
    // The lines come from the archiver's own text functions, which ties their wording to what the
    // check understands. The skipped file is named "OK", so its name must not turn the skip into a
    // processed file.
    const QString text = logWith(archiver::extractBannerLines(),
                                 {archiver::skippedLine("/b/OK"), archiver::extractedLine("/b/Ce.DB"),
                                  archiver::folderCreatedLine("/b/Src"), archiver::doneLine()});
    const auto result = checkLog(text, archiver::kExtractLogSkip);
    EXPECT_TRUE(result.ok);
    // A created folder is listed like an extracted file, while the skipped "OK" is left out.
    EXPECT_EQ(result.files.join(" | ").toStdString(), "Ce.DB | Src");
    // The extracted file before the error does not rescue the log.
    EXPECT_FALSE(checkLog(logWith(archiver::extractBannerLines(),
                                  {archiver::extractedLine("/b/Ce.DB"), archiver::errorLine("disk full")}),
                          archiver::kExtractLogSkip)
                     .ok);
}

TEST(ArchiverLog, MissingLogFileFails)
{
    // The directory is new and empty, so loge.lg cannot exist in it. The failure must come back as
    // a result with a reason, which a caller can show.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto result = archiver::checkLogFile(dir.filePath("loge.lg"), archiver::kExtractLogSkip);
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.reason.isEmpty());
}
