// The console's archive view over the backups and clean-up archives, with the real archiver.
#include "ArchiverStation.h"

#include "platform/db/Session.h"
#include "server/data/ArchiveView.h"
#include "server/data/Backup.h"
#include "server/data/Globals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace halvorne;

namespace
{

// Tests opening an archive without the console form, by calling the backup and the view's handler
// directly. SetUp makes one real backup, and each test feeds that file, an altered copy or a
// foreign file to the view through a scripted file dialog. The view unpacks into the station's
// Archiv folder and leaves its result in the shared archive table, so TearDown closes that table
// before the station is removed.
class ArchiveView : public testsupport::ArchiverStation
{
protected:
    void SetUp() override
    {
        ArchiverStation::SetUp();
        sql("update Password set Archiv = 1");
        ASSERT_TRUE(ResCopy(BackupTrigger::Button).ok);
        backup = root + "/db_bckup/resdb1.rar";
    }
    void TearDown() override
    {
        ArchiveObjList().close();
        ArchiveObjList().setDatabase(nullptr);
        ArchiverStation::TearDown();
    }
    // Queues an OK only when an error box is expected, so a good archive leaves no unused answer
    // behind. The texts the view sends to its label are collected in order.
    bool open(const QString &path, bool boxExpected = false)
    {
        (*answers)->chooseFile(path);
        if (boxExpected)
            (*answers)->press(ui::Button::Ok);
        return RunArchBtnClick([this](const QString &t) { labels << t; });
    }
    // QFile::copy refuses to overwrite, so an old file of that name is removed first. A negative
    // keepBytes leaves the copy whole; otherwise it is cut to that many bytes.
    QString copyOf(const QString &name, qint64 keepBytes = -1)
    {
        const QString path = root + "/" + name;
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(backup, path));
        if (keepBytes >= 0)
            QFile::resize(path, keepBytes);
        return path;
    }

    QString backup;
    QStringList labels;
};

} // namespace

TEST_F(ArchiveView, BackupOpensReadOnlyThroughItsAlias)
{
    sql("update ObjList set Name = 'Изменено после копии'");
    ASSERT_TRUE(open(backup));
    // The label is cleared first, shows the progress text during the check and ends with the bare
    // file name.
    EXPECT_EQ(labels, (QStringList{"", "Проверка и открытие архива resdb1.rar", "resdb1.rar"}));
    // The unpacked database must carry the name Archiv.db, so it is not confused with the live
    // VeskDB.db.
    EXPECT_TRUE(QFileInfo::exists(root + "/Archiv/Archiv.db"));
    EXPECT_FALSE(QFileInfo::exists(root + "/Archiv/VeskDB.db"));
    EXPECT_FALSE(ArchiverBusy);

    db::Table &objects = ArchiveObjList();
    ASSERT_TRUE(objects.isOpen());
    EXPECT_EQ(objects.recordCount(), 1);
    EXPECT_EQ(objects.text("Name"), QStringLiteral("Склад")) << "the archive's row, not the live one";
    EXPECT_EQ(QFileInfo(objects.database()->filePath()).absolutePath(),
              QDir(root + "/Archiv").absolutePath());
    // Edit, append and remove must each throw, and the count after them proves that no row was
    // added or lost.
    EXPECT_THROW(objects.edit(), db::DbError);
    EXPECT_THROW(objects.append(), db::DbError);
    EXPECT_THROW(objects.remove(), db::DbError);
    EXPECT_EQ(objects.recordCount(), 1);

    // A second view replaces the first.
    ASSERT_TRUE(open(backup));
    EXPECT_EQ(ArchiveObjList().recordCount(), 1);
}

TEST_F(ArchiveView, DamagedOrForeignArchivesAreReportedAndKept)
{
    ASSERT_TRUE(open(backup)); // a good view first: it stays when the next one fails
    const qint64 size = QFileInfo(backup).size();

    // Cut short, without a log of its own; a foreign file; a good archive whose log is bad.
    const QString cut = copyOf("a17122026103000.rar", size / 2);
    QFile foreign(root + "/notes.rar");
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("just some text");
    foreign.close();
    const QString withBadLog = copyOf("a18122026103000.rar");
    // The log belongs to the archive by its digits: l18122026103000.lg goes with
    // a18122026103000.rar. That archive is a whole copy, so the ERROR line alone makes the view
    // refuse it, even after a line ending in OK.
    QFile log(root + "/l18122026103000.lg");
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("\n\n\n\n\n\n\n\nAdding    x  OK\nERROR: cannot read x\n");
    log.close();

    for (const QString &path : {cut, root + "/notes.rar", withBadLog}) {
        EXPECT_FALSE(open(path, true)) << path.toStdString();
        EXPECT_EQ((*answers)->boxes().last().caption, QStringLiteral("Ошибка открытия архива"));
        EXPECT_EQ((*answers)->boxes().last().text,
                  QStringLiteral("Архив ") + QFileInfo(path).fileName() + QStringLiteral(" поврежден!"));
        EXPECT_TRUE(QFileInfo::exists(path)) << "a view never deletes the archive";
        EXPECT_FALSE(ArchiverBusy);
    }
    EXPECT_TRUE(QFileInfo::exists(root + "/Archiv/Archiv.db")) << "the earlier view's folder is kept";
    // A failed view must clear away its partial folder as well as keep the earlier one.
    EXPECT_FALSE(QFileInfo::exists(root + "/Archiv.part"));

    // A clean-up archive with a good name and no log opens.
    EXPECT_TRUE(open(copyOf("a19122026103000.rar")));
}

TEST_F(ArchiveView, CancelledDialogOrBusyArchiverEndsTheView)
{
    (*answers)->cancelFile();
    EXPECT_FALSE(RunArchBtnClick());
    EXPECT_FALSE(ArchiverBusy);
    // The flag is set by hand to stand for a running archiver. It is process-wide, so it is put
    // back for the tests that follow.
    ArchiverBusy = true;
    EXPECT_FALSE(RunArchBtnClick()); // no dialog at all
    ArchiverBusy = false;
    // The cancel was used up by the first call, and the second had nothing queued to take.
    EXPECT_EQ((*answers)->pendingAnswers(), 0);
}
