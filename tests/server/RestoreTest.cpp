// The restore at start without the console archiver, and a restore journal left by a killed swap
// that cannot be trusted (the restores through the real archiver: RestoreProcessTest.cpp).
#include "RestoreSupport.h"

#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/Restore.h"

#include <QDir>
#include <QFileInfo>

using namespace halvorne;
using testsupport::ServerEnv;
using namespace restoretest;

TEST(Restore, MissingArchiverEndsTheStart)
{
    ServerEnv env;
    setMark(env, QStringLiteral("backup-1"));
    QDir().mkpath(backupFolder(env));
    // An archive made by hand with tar's format would do; the restore never gets to read it.
    writeText(backupFolder(env) + QStringLiteral("/resdb1.rar"), "x");
    writeText(backupFolder(env) + QStringLiteral("/logarch1.lg"),
              QByteArray("\n\n\n\n\n\n\n\nAdding    /x/VeskDB.db  OK\nDone\n"));
    setMark(env, QStringLiteral("live"));
    ui::ScopedScriptedAnswerer answers;
    answers->press(ui::Button::Yes).press(ui::Button::Ok);
    RestoreRun run;
    run.programFolder = env.station.root();
    run.backupFolder = backupFolder(env);
    EXPECT_FALSE(RestoreAtStart(run));
    EXPECT_EQ(answers->texts(),
              (QStringList{kAsk, QStringLiteral("Проверьте наличие RAR.EXE в рабочем каталоге!")}));
    EXPECT_EQ(mark(env), QStringLiteral("live"));
    EXPECT_TRUE(QFileInfo::exists(backupFolder(env) + QStringLiteral("/resdb1.rar")));
}

// A journal of a cut-off swap that cannot be trusted moves nothing: the live databases and every
// kept copy stay as they are, the journal is set aside, and the error-log row says why.
TEST(Restore, AJournalThatCannotBeTrustedMovesNothing)
{
    struct JournalCase {
        const char *name;
        QByteArray text; // "$" stands for a kept copy's stamp
        bool symlink = false;
    };
    const JournalCase cases[] = {
        {"binary garbage", QByteArray("\x00\xff\xfe\x01garbage\n", 12)},
        {"unknown folder", "restore-swap 1\nEtc\tEtc.db.before-restore-20250101-120000\tkept\n"},
        {"a path in the kept name",
         "restore-swap 1\nVeskDB\t../../VeskDB.db.before-restore-20250101-120000\tkept\n"},
        {"a kept name of another folder",
         "restore-swap 1\nVeskDB\tLocalNetDB.db.before-restore-20250101-120000\tkept\n"},
        {"a folder twice", "restore-swap 1\nVeskDB\tVeskDB.db.before-restore-20250101-120000\tkept\n"
                           "VeskDB\tVeskDB.db.before-restore-20250101-120001\tkept\n"},
        {"a wrong state", "restore-swap 1\nVeskDB\tVeskDB.db.before-restore-20250101-120000\tmaybe\n"},
        {"an old journal with a path", "../VeskDB\n"},
        {"empty", ""},
        {"too long", QByteArray("VeskDB\n").repeated(1000)},
        {"the kept copy is a link",
         "restore-swap 1\nVeskDB\tVeskDB.db.before-restore-20250101-120000\tkept\n", true},
    };
    for (const JournalCase &c : cases) {
        SCOPED_TRACE(c.name);
        ServerEnv env;
        const QString root = env.station.root();
        const QString vesk = env.station.veskFolder() + QStringLiteral("/VeskDB.db");
        const QString kept = vesk + QStringLiteral(".before-restore-20250101-120000");
        env.station.vesk()->snapshotTo(vesk + QStringLiteral(".before-restore"));
        if (c.symlink) {
            ASSERT_TRUE(QFile::link(vesk + QStringLiteral(".before-restore"), kept));
        }
        const QByteArray liveBytes = readFile(vesk);
        const QString journal = root + QLatin1Char('/') + QString::fromLatin1(kRestoreJournal);
        writeText(journal, c.text);

        const QString note = RecoverInterruptedRestore(root);
        TakeRestoreNotes();
        EXPECT_TRUE(note.contains(QStringLiteral("не принят"))) << note.toStdString();
        EXPECT_EQ(readFile(vesk), liveBytes);
        EXPECT_TRUE(QFileInfo::exists(vesk + QStringLiteral(".before-restore")));
        EXPECT_EQ(QFileInfo(kept).isSymLink(), c.symlink);
        EXPECT_FALSE(QFileInfo::exists(journal));
        EXPECT_EQ(readFile(journal + QStringLiteral(".bad")), c.text);
        // The next start has nothing left to do.
        EXPECT_TRUE(RecoverInterruptedRestore(root).isEmpty());
    }
}
