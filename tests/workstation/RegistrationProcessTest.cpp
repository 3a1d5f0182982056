// The registration at the start of the real WorkStation beside the real Halvorne, whose start
// converts a clear-text operator password to its hash: the dialog script answers the registration,
// a wrong password is refused once, the right one registers; a UI script registers again through
// RegBtn. No password reaches the dialog log.
#include "WsFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/db/Database.h"

#include "support/ScriptedProgram.h"
#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

#include <gtest/gtest.h>

using wstest::WsEnv;

namespace
{

using Program = testsupport::ScriptedProgram;

} // namespace

TEST(RegistrationProcess, TheWorkstationRegistersAtShowThroughTheDialogScript)
{
    WsEnv env;
    env.configureServer(true);
    auto vesk = env.station.vesk();
    // Left in clear text by an old station: the server's start converts it.
    vesk->exec(QStringLiteral(
        "insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'верный-7', 2), "
        "('Петров', '', 4)"));
    Program server(QStringLiteral("Halvorne"), env.processEnvironment(), QStringLiteral("auto-ok\n"),
                   env.configDir());
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            return vesk->scalar(QStringLiteral("select count(*) from HandlerList where Handler = 0"))
                       .toInt() == 1;
        },
        90000))
        << server.dialogLog().toStdString();
    EXPECT_TRUE(vesk->scalar(QStringLiteral("select Password from VeskUsers where UserName = 'Иванов'"))
                    .toString()
                    .startsWith(QStringLiteral("pbkdf2-sha256$")));

    const QString shown = env.configDir() + QStringLiteral("/shown");
    QDir().mkpath(shown);
    QFile ui(shown + QStringLiteral("/reg.ui"));
    ASSERT_TRUE(ui.open(QIODevice::WriteOnly));
    ui.write(QStringLiteral("dump FolderBarPanel3 %1/first.txt\n"
                            "login Иванов верный-7\n"
                            "click RegBtn\n"
                            "dump FolderBarPanel3 %1/second.txt\n")
                 .arg(shown)
                 .toUtf8());
    ui.close();
    QProcessEnvironment wsEnv = env.processEnvironment();
    wsEnv.insert(QStringLiteral("STATION_UI_SCRIPT"), ui.fileName());
    Program ws(
        QStringLiteral("WorkStation"), wsEnv,
        QStringLiteral("choose Локальный режим\nauto-ok\nlogin Иванов неверный-3\nlogin Иванов верный-7\n"),
        env.configDir());
    ASSERT_TRUE(
        testsupport::pollUntil([&] { return QFile::exists(shown + QStringLiteral("/second.txt")); }, 60000))
        << ws.dialogLog().toStdString();

    // The registration at show: refused once, then registered.
    const QString first = Program::readFile(shown + QStringLiteral("/first.txt"));
    EXPECT_TRUE(first.startsWith(QStringLiteral("Иванов  "))) << first.toStdString();
    const QString log = ws.dialogLog();
    EXPECT_EQ(log.count(QStringLiteral("Регистрация\tРегистрация оператора\n")), 3) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Регистрация оператора\tОшибка ввода пароля\n")), 1)
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("script\tlogin Иванов ********\n"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("верный-7"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("неверный-3"))) << log.toStdString();
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from UserLogin where UserName = 'Иванов' and "
                                          "Make = 'Регистрация' and AccLevel = 2"))
                  .toInt(),
              2);
    EXPECT_TRUE(
        Program::readFile(shown + QStringLiteral("/second.txt")).startsWith(QStringLiteral("Иванов  ")));
    EXPECT_NE(ws.proc.state(), QProcess::NotRunning) << "the workstation runs on";
}
