// The master password replaced by the station-folder tool, run as a process, and then taken by the
// running server's administrator dialog: the old one refused and journalled, the new one accepted.
#include "ServerFixture.h"
#include "support/Paths.h"

#include "common/MasterPassword.h"
#include "common/Password.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/console/VeskForm.h"
#include "server/data/AccessLevels.h"
#include "server/data/Globals.h"
#include "platform/db/Table.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <csignal>

using namespace halvorne;
using testsupport::ServerEnv;

// The old password is stored by this process and the new one by a separate process, so the dialog
// can accept the new one only if it goes by what the tool stored. The refusal is then looked up in
// the journal table.
TEST(MasterPasswordByTheTool, TheAdministratorDialogTakesTheNewOneOnly)
{
    const QString tool = testsupport::program(QStringLiteral("station-folder"));
    if (!QFileInfo::exists(tool))
        GTEST_SKIP() << "station-folder is not built";
    testsupport::ResetServerGlobals();
    ServerEnv env(true);
    ASSERT_TRUE(station::setMasterPassword(QStringLiteral("старый")));
    // Runs the tool once with `line` as its whole standard input and returns its exit code.
    // Closing the channel marks the end of input, so the tool cannot wait for more.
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
    // An empty line is turned down with exit code 1. Because the dialog below still accepts
    // "новый", this also shows that the failed run left the earlier password in place.
    EXPECT_EQ(setByTool("\n"), 1);

    TVeskForm *form = testsupport::StartServerInProcess();
    // The journal query below looks for the refusal under this name.
    CurrentOperator = QStringLiteral("Иванов");
    {
        ui::ScopedScriptedAnswerer answers;
        // The answers are used in the order they are queued: the first dialog gets the old
        // password and must return false, the second gets the new one and must return true.
        // Swapping them would turn both expectations round.
        answers->enter(QStringLiteral("старый")).enter(QStringLiteral("новый"));
        EXPECT_FALSE(AdminPasswordDialog(&form->PassTbl));
        EXPECT_TRUE(AdminPasswordDialog(&form->PassTbl));
        EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    }
    // Exactly one row: the refused attempt writes it, and the accepted one must not add a second.
    EXPECT_EQ(env.station.vesk()
                  ->scalar(QStringLiteral("select count(*) from UserLogin where UserName = 'Иванов' and "
                                          "Make = 'Отказ: пароль администратора'"))
                  .toInt(),
              1);
    testsupport::StopServerInProcess(form);
}

// The real server driven by a UI script: a level-3 operator opens "Настройки", and an administrator's
// log-in sets another operator's password on "Районы". The row holds a hash, the grid never shows
// it, and the journal holds the entry and the change.
TEST(OperatorPasswordProcess, ChangedOnTheOperatorPageAndStoredAsAHash)
{
    const QString program = testsupport::program(QStringLiteral("Halvorne"));
    if (!QFileInfo::exists(program))
        GTEST_SKIP() << "Halvorne is not built";
    ServerEnv env;
    auto vesk = env.station.vesk();
    // One account for each part: Иванов (level 3) opens the settings, Петров (level 4) saves the
    // change, Сидоров (level 2) is the one whose password changes. The passwords are stored as
    // hashes, while the script below logs in with the plain text.
    vesk->exec(QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values "
                              "('Иванов', :P3, 3), ('Петров', :P4, 4), ('Сидоров', :P2, 2)"),
               {{QStringLiteral("P3"), station::hashPassword(QStringLiteral("secret3"))},
                {QStringLiteral("P4"), station::hashPassword(QStringLiteral("secret4"))},
                {QStringLiteral("P2"), station::hashPassword(QStringLiteral("secret2"))}});
    const QString dir = env.configDir();
    const QString gridFile = dir + QStringLiteral("/operators.txt");
    // True only if the whole text was accepted. The file is closed when the lambda returns, so the
    // server started later finds it complete.
    auto write = [](const QString &path, const QByteArray &text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
    };
    ASSERT_TRUE(write(dir + QStringLiteral("/dialogs.txt"), "auto-ok\n"));
    // The order of steps matters. The row of Сидоров is located before the new password is entered
    // in both fields, and Петров logs in before SavePass is clicked, which is why the journal
    // below expects the change under his name and not under Иванов. The two dumps come after the
    // save, so they show the grid and the entry field as the change left them, and quit ends the
    // process this test waits for.
    ASSERT_TRUE(write(dir + QStringLiteral("/ui.txt"), "login Иванов secret3\n"
                                                        "page Control Настройки\n"
                                                        "page SettingControl Районы\n"
                                                        "locate DBGrid6 UserName Сидоров\n"
                                                        "set F_Pass новый-2\n"
                                                        "set N_Pass новый-2\n"
                                                        "press Yes\n"
                                                        "login Петров secret4\n"
                                                        "click SavePass\n"
                                                        "dump DBGrid6 " +
                                                            gridFile.toUtf8() +
                                                            "\n"
                                                            "dump F_Pass " +
                                                            (dir + QStringLiteral("/entry.txt")).toUtf8() +
                                                            "\n"
                                                            "quit\n"));
    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), dir + QStringLiteral("/dialogs.txt"));
    e.insert(QStringLiteral("STATION_UI_SCRIPT"), dir + QStringLiteral("/ui.txt"));
    e.insert(QStringLiteral("STATION_DIALOG_LOG"), dir + QStringLiteral("/dialog.log"));
    QProcess server;
    server.setProcessEnvironment(e);
    // The server's error output goes straight to the test's own, where it can be read even if the
    // run hangs.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(program, {});
    ASSERT_TRUE(server.waitForStarted(10000));
    const bool finished = server.waitForFinished(90000);
    // A hung server is killed and waited for before its log is read, so nothing is still writing
    // to it and the process does not outlive the test.
    if (!finished) {
        ::kill(pid_t(server.processId()), SIGKILL);
        server.waitForFinished(5000);
    }
    QString log;
    QFile logFile(dir + QStringLiteral("/dialog.log"));
    // Read before the assertion on `finished`, so that a timeout is reported together with the
    // dialogs shown up to then.
    if (logFile.open(QIODevice::ReadOnly))
        log = QString::fromUtf8(logFile.readAll());
    ASSERT_TRUE(finished) << log.toStdString();
    // A server that quits by itself is not enough: the word "failed" anywhere in the log fails the
    // test as well.
    EXPECT_FALSE(log.contains(QStringLiteral("failed"))) << log.toStdString();

    const QString stored =
        vesk->scalar(QStringLiteral("select Password from VeskUsers where UserName = 'Сидоров'")).toString();
    // The stored value must have the form of a hash and also match the new password; the form
    // alone would hold for the old secret2 hash too.
    EXPECT_TRUE(station::isPasswordHash(stored)) << stored.toStdString();
    EXPECT_TRUE(station::checkPassword(stored, QStringLiteral("новый-2")));
    EXPECT_FALSE(log.contains(stored));
    QFile grid(gridFile);
    ASSERT_TRUE(grid.open(QIODevice::ReadOnly));
    const QString shown = QString::fromUtf8(grid.readAll());
    EXPECT_TRUE(shown.contains(QStringLiteral("Сидоров"))) << shown.toStdString();
    // Eight leading characters are enough to catch a hash that the grid shows cut short, and
    // "новый" catches the plain text. The check for Сидоров just above proves that the dump holds
    // the row, so the absence means something.
    EXPECT_FALSE(shown.contains(stored.left(8)) || shown.contains(QStringLiteral("новый"))) << shown.toStdString();
    QFile entry(dir + QStringLiteral("/entry.txt"));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    // The file has to exist, which shows the dump ran, and be empty, which shows that the typed
    // password no longer stands in the field after saving.
    EXPECT_TRUE(entry.readAll().isEmpty());

    QStringList journal;
    {
        db::Table t(vesk, QStringLiteral("UserLogin"));
        t.open();
        for (t.first(); !t.eof(); t.next())
            journal << t.text("UserName") + '|' + t.text("AccLevel") + '|' + t.text("Make");
    }
    // The whole list is compared, so an extra entry or another order fails too. Each item is name,
    // level and action, as in "Петров|4|Изменение пароля пользователя": saving one password leaves
    // two entries, one for the list and one for the password.
    EXPECT_EQ(journal, (QStringList{QStringLiteral("Иванов|3|Вход в системные настройки"),
                                    QStringLiteral("Петров|4|Изменение списка операторов"),
                                    QStringLiteral("Петров|4|Изменение пароля пользователя")}));
    // The change log names the change without the password.
    const QString change = vesk->scalar(QStringLiteral("select group_concat(NewRecord, ';') from LogoOf")).toString();
    // group_concat has joined the records of all changes into one text, so this single check
    // covers every row.
    EXPECT_FALSE(change.contains(stored.left(8))) << change.toStdString();
}
