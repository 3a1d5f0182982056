// The console's archive page and the backup settings of the page "Общие", on a server started in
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
#include "server/data/VeskForm.h"

#include <QFile>
#include <QFileInfo>

using namespace halvorne;
using testsupport::ServerEnv;

// Starts the server in the test process and drives one pass through the console: change the backup
// settings, make a backup, open it, then switch the clean-up button off and on. Each step acts on
// a widget or the data module and reads the result from the database, the settings or the page.
// The backup must have finished before its file is chosen, and the shared archive table is
// released before the server stops.
TEST(ArchivePage, ButtonsAndSettingsReachTheirHandlers)
{
    testsupport::ResetServerGlobals();
    ServerEnv env(true);
    const QString root = env.station.root();
    ASSERT_TRUE(QFile::link(testsupport::program(QStringLiteral("rar")), root + "/rar"));
    TVeskForm *form = testsupport::StartServerInProcess();
    ASSERT_TRUE(ArchivePage);
    ui::ScopedScriptedAnswerer answers;
    auto vesk = env.station.vesk();

    form->Rar_MSpin->setValue(4);
    form->RC_Period->setValue(7);
    // The first query proves that the value reached the database, the next check that the running
    // settings follow it without a restart.
    EXPECT_EQ(vesk->scalar("select Rar_M from Password").toInt(), 4);
    EXPECT_EQ(Settings().rarCompression(), 4);
    EXPECT_EQ(vesk->scalar("select AutoSave from Password").toInt(), 7);
    EXPECT_EQ(BackupCountdown, 7);
    form->R_PC->setChecked(false);
    EXPECT_FALSE(Settings().copyToWorkstations());

    // The backup runs on after the click; the button comes back at its end.
    ArchivePage->findChild<QPushButton *>("CopyBtn")->click();
    EXPECT_TRUE(BackupRunning());
    EXPECT_FALSE(ArchivePage->CopyBtn->isEnabled());
    // Until this wait succeeds the archive may be incomplete, so the test goes no further without
    // it.
    ASSERT_TRUE(WaitForBackup(60000));
    EXPECT_TRUE(ArchivePage->CopyBtn->isEnabled());
    EXPECT_TRUE(QFileInfo::exists(root + "/db_bckup/resdb1.rar"));

    answers->chooseFile(root + "/db_bckup/resdb1.rar");
    ArchivePage->findChild<QPushButton *>("RunArchBtn")->click();
    EXPECT_EQ(ArchivePage->ArchLabel->text(), QStringLiteral("resdb1.rar"));
    // The count is compared with the table's own, so the check holds for whatever number of
    // objects the station has.
    EXPECT_EQ(ArchivePage->ArchObjModel->rowCount(), ArchiveObjList().recordCount());
    EXPECT_TRUE(ArchiveObjList().isOpen());

    // Programs registered in network mode keep the clean-up disabled.
    VeskDataModule->setRegisteredPrograms(QStringLiteral("Зарегистрированы:\nWS01"));
    EXPECT_FALSE(ArchivePage->ClSB->isEnabled());
    VeskDataModule->setRegisteredPrograms(QString());
    EXPECT_TRUE(ArchivePage->ClSB->isEnabled());

    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    // The table is shared by the whole process: the model drops it before it is closed, and it
    // gives up its database before the server goes.
    ArchivePage->ArchObjModel->setTable(nullptr);
    ArchiveObjList().close();
    ArchiveObjList().setDatabase(nullptr);
    testsupport::StopServerInProcess(form);
}
