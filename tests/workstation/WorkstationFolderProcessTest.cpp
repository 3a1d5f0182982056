// The maintenance tool lays out a workstation's program folder.
#include "support/Paths.h"

#include "platform/db/Database.h"
#include "platform/db/Session.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Runs the tool twice on the same folder. The first run must create the files, and the second must
// leave a changed one alone.
TEST(WorkstationFolder, SelectionTableLogsAndFourPlayableWavesNeverReplaced)
{
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("ws"));
    // Both runs get the same folder and table password. The checks inside are EXPECT, not ASSERT,
    // because a fatal gtest assertion needs a function returning void and this one returns the
    // tool's output.
    auto run = [&] {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("STATION_TABLE_PASSWORD"), QStringLiteral("пароль-1"));
        e.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        p.setProcessEnvironment(e);
        p.start(testsupport::program(QStringLiteral("station-folder")),
                {QStringLiteral("--workstation"), root});
        EXPECT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    };
    EXPECT_TRUE(run().contains(QStringLiteral("logs/Alarm.wav")));
    for (const char *name : {"Alarm.wav", "Fire.wav", "Trouble.wav", "Warn.wav"}) {
        QFile f(root + QStringLiteral("/logs/") + QString::fromLatin1(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        // The first 44 bytes hold the RIFF mark, a 4-byte size that is skipped, then WAVE and the
        // fmt chunk's name at offset 8.
        const QByteArray head = f.read(44);
        EXPECT_TRUE(head.startsWith("RIFF") && head.mid(8, 8) == "WAVEfmt ") << name;
        EXPECT_GT(f.size(), 10000) << name;
    }
    // Must match the password given to the tool's process above, and be set before the folder is
    // opened.
    db::Session::instance().setTablePassword(QStringLiteral("пароль-1"));
    auto ref = db::Database::openFolder(root + QStringLiteral("/VeskDB/Src"));
    EXPECT_TRUE(ref->hasTable(QStringLiteral("mCE")));
    EXPECT_TRUE(ref->hasPassword());
    // A second run keeps what is there.
    QFile mine(root + QStringLiteral("/logs/Warn.wav"));
    // WriteOnly truncates the wave, so exactly the 4 bytes of "mine" remain. A rewritten wave
    // would show by its size.
    ASSERT_TRUE(mine.open(QIODevice::WriteOnly));
    mine.write("mine");
    mine.close();
    EXPECT_FALSE(run().contains(QStringLiteral("создано logs/")));
    EXPECT_EQ(QFileInfo(root + QStringLiteral("/logs/Warn.wav")).size(), 4);
    // The session is shared by the whole process, so the password is not left for later tests.
    db::Session::instance().clearTablePassword();
}
