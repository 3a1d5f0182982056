// The master password replaced by the station-folder tool, run as a process, and then taken by the
// running server's administrator dialog: the old one refused and journalled, the new one accepted.
#include "ServerFixture.h"
#include "support/Paths.h"

#include "common/MasterPassword.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/console/VeskForm.h"
#include "server/data/AccessLevels.h"
#include "server/data/Globals.h"

#include <QFileInfo>
#include <QProcess>

using namespace halvorne;
using testsupport::ServerEnv;

TEST(MasterPasswordByTheTool, TheAdministratorDialogTakesTheNewOneOnly)
{
    const QString tool = testsupport::program(QStringLiteral("station-folder"));
    if (!QFileInfo::exists(tool))
        GTEST_SKIP() << "station-folder is not built";
    testsupport::ResetServerGlobals();
    ServerEnv env(true);
    ASSERT_TRUE(station::setMasterPassword(QStringLiteral("старый")));
    auto setByTool = [&](const QByteArray &line) {
        QProcess p;
        p.setProcessEnvironment(env.processEnvironment());
        p.start(tool, {QStringLiteral("--set-master-password"), env.station.root()});
        p.write(line);
        p.closeWriteChannel();
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.exitCode();
    };
    EXPECT_EQ(setByTool("новый\n"), 0);
    EXPECT_EQ(setByTool("\n"), 1);

    TVeskForm *form = testsupport::StartServerInProcess();
    CurrentOperator = QStringLiteral("Иванов");
    {
        ui::ScopedScriptedAnswerer answers;
        answers->enter(QStringLiteral("старый")).enter(QStringLiteral("новый"));
        EXPECT_FALSE(AdminPasswordDialog(&form->PassTbl));
        EXPECT_TRUE(AdminPasswordDialog(&form->PassTbl));
        EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    }
    EXPECT_EQ(env.station.vesk()
                  ->scalar(QStringLiteral("select count(*) from UserLogin where UserName = 'Иванов' and "
                                          "Make = 'Отказ: пароль администратора'"))
                  .toInt(),
              1);
    testsupport::StopServerInProcess(form);
}
