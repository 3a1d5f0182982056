// The registration at the start of the real WorkStation beside the real Halvorne, whose start
// converts a clear-text operator password to its hash: the dialog script answers the registration,
// a wrong password is refused once, the right one registers; a UI script registers again through
// RegBtn. No password reaches the dialog log.
#include "WsFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/db/Database.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using wstest::WsEnv;

namespace
{

class Program
{
public:
    Program(const QString &name, const QProcessEnvironment &base, const QString &script,
            const QString &folder)
    {
        QProcessEnvironment e = base;
        script_ = folder + QStringLiteral("/%1-reg.script").arg(name);
        QFile f(script_);
        f.open(QIODevice::WriteOnly);
        f.write(script.toUtf8());
        f.close();
        e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), script_);
        e.insert(QStringLiteral("STATION_DIALOG_LOG"), script_ + QStringLiteral(".log"));
        e.insert(QStringLiteral("STATION_SOUND_LOG"), script_ + QStringLiteral(".sound"));
        proc.setProcessEnvironment(e);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(testsupport::program(name), {});
    }
    ~Program()
    {
        if (proc.state() != QProcess::NotRunning) {
            ::kill(pid_t(proc.processId()), SIGTERM);
            if (!proc.waitForFinished(20000)) {
                proc.kill();
                proc.waitForFinished(5000);
            }
        }
    }
    QString dialogLog() const { return readFile(script_ + QStringLiteral(".log")); }
    static QString readFile(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QProcess proc;

private:
    QString script_;
};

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
