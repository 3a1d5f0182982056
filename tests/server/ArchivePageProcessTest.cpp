// The console's archive page and the backup settings of the page "Система", on a server started in
// this process in the program's order.
#include "ServerFixture.h"
#include "support/Paths.h"

#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/TableModel.h"
#include "server/console/ArchivePage.h"
#include "server/data/ArchiveView.h"
#include "server/data/Backup.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTableView>

using namespace halvorne;
using testsupport::ServerEnv;

// Runs the server inside the test process against a temporary station and works the console
// through its real widgets, checking the effect in the database, in the settings and on disk. The
// first test follows a setting from its control to the Password row and the value held in memory,
// then makes a backup and opens it. The second changes a live row after the backup to show which
// data the view reads. In both, the backup has to finish before its file is opened, and the
// archive table is released before the server stops.
TEST(ArchivePage, ButtonsAndSettingsReachTheirHandlers)
{
    testsupport::ResetServerGlobals();
    ServerEnv env(true);
    const QString root = env.station.root();
    // QFile::link returns false when the link name is already taken, so the station's folder must
    // not hold an entry named rar yet.
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), root + "/rar"));
    TVeskForm *form = testsupport::StartServerInProcess();
    ASSERT_TRUE(ArchivePage);
    ui::ScopedScriptedAnswerer answers;
    auto vesk = env.station.vesk();

    // Each control is checked twice, in the stored row and in the running value, because a handler
    // that updated just one of them would leave the two different.
    form->Rar_MSpin->setValue(4);
    form->RC_Period->setValue(7);
    EXPECT_EQ(vesk->scalar("select Rar_M from Password").toInt(), 4);
    EXPECT_EQ(Settings().rarCompression(), 4);
    EXPECT_EQ(vesk->scalar("select AutoSave from Password").toInt(), 7);
    // The countdown takes the new period at once, 7 here, without waiting for a backup to restart
    // it.
    EXPECT_EQ(BackupCountdown, 7);
    form->R_PC->setChecked(false);
    EXPECT_FALSE(Settings().copyToWorkstations());

    // The backup runs on after the click; the button comes back at its end.
    ArchivePage->findChild<QPushButton *>("CopyBtn")->click();
    EXPECT_TRUE(BackupRunning());
    EXPECT_FALSE(ArchivePage->CopyBtn->isEnabled());
    // The file and the button may be looked at only after this wait; ASSERT keeps the later steps
    // from running on an unfinished archive.
    ASSERT_TRUE(WaitForBackup(60000));
    EXPECT_TRUE(ArchivePage->CopyBtn->isEnabled());
    EXPECT_TRUE(QFileInfo::exists(root + "/db_bckup/resdb1.rar"));

    // The answer is queued before the click, because the click asks for the file and the next
    // lines already read the result.
    answers->chooseFile(root + "/db_bckup/resdb1.rar");
    ArchivePage->findChild<QPushButton *>("RunArchBtn")->click();
    EXPECT_EQ(ArchivePage->ArchLabel->text(), QStringLiteral("resdb1.rar"));
    EXPECT_EQ(ArchivePage->ArchObjModel->rowCount(), ArchiveObjList().recordCount());
    EXPECT_TRUE(ArchiveObjList().isOpen());

    // Programs registered in network mode keep the clean-up disabled.
    testsupport::CurrentEvents()->setRegisteredPrograms(QStringLiteral("Зарегистрированы:\nWS01"));
    EXPECT_FALSE(ArchivePage->ClSB->isEnabled());
    testsupport::CurrentEvents()->setRegisteredPrograms(QString());
    EXPECT_TRUE(ArchivePage->ClSB->isEnabled());

    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    // ArchiveObjList() gives the same table on each call, so its state would outlast this test.
    // The model lets go of the table first, then the table is closed and loses its database, and
    // the server stops last.
    ArchivePage->ArchObjModel->setTable(nullptr);
    ArchiveObjList().close();
    ArchiveObjList().setDatabase(nullptr);
    testsupport::StopServerInProcess(form);
}

// The archive view shows the archived object list: number, name and address under the captions
// "ПН", "Название", "Адрес", with the values of the archive, not of the live tables.
TEST(ArchivePage, ArchiveViewShowsTheArchivedObjects)
{
    testsupport::ResetServerGlobals();
    ServerEnv env(true);
    const QString root = env.station.root();
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), root + "/rar"));
    auto vesk = env.station.vesk();
    // Inserted before the server starts and before the backup, so that both rows are in the
    // archive.
    vesk->exec("insert into ObjList (ID, Name, Adres) values (7, 'Склад', 'ул. Ленина, 1'), "
               "(12, 'Аптека', 'пр. Мира, 5')");
    TVeskForm *form = testsupport::StartServerInProcess();
    ASSERT_TRUE(ArchivePage);
    ui::ScopedScriptedAnswerer answers;
    ArchivePage->CopyBtn->click();
    ASSERT_TRUE(WaitForBackup(60000));
    ASSERT_TRUE(QFileInfo::exists(root + "/db_bckup/resdb1.rar"));
    // The live row 7 now differs from the archived one, so a view reading the live table would
    // fail the comparison of names below.
    vesk->exec("update ObjList set Name = 'Изменено после копии' where ID = 7");

    answers->chooseFile(root + "/db_bckup/resdb1.rar");
    ArchivePage->RunArchBtn->click();
    auto *grid = ArchivePage->findChild<QTableView *>("RxDBGrid1");
    ASSERT_TRUE(grid);
    EXPECT_EQ(ArchivePage->findChild<QLabel *>("Arch_Name")->text(), QStringLiteral("resdb1.rar"));
    QAbstractItemModel *model = grid->model();
    // ASSERT is used for the column and row counts because the checks after them index into the
    // model.
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("ПН"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Название"));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Адрес"));
    ASSERT_EQ(model->rowCount(), 2);
    // Rows are expected in the order of their numbers, 7 before 12, and compared as text, so the
    // number column must print "7" and not a padded form.
    const QStringList expected[] = {{"7", "Склад", "ул. Ленина, 1"}, {"12", "Аптека", "пр. Мира, 5"}};
    for (int row = 0; row < 2; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ(model->data(model->index(row, col)).toString(), expected[row][col])
                << row << "," << col;
    // The view only shows: a cell cannot be edited.
    EXPECT_FALSE(model->flags(model->index(0, 1)) & Qt::ItemIsEditable);

    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    ArchivePage->ArchObjModel->setTable(nullptr);
    ArchiveObjList().close();
    ArchiveObjList().setDatabase(nullptr);
    testsupport::StopServerInProcess(form);
}
