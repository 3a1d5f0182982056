// The main window's creation, show, exception handler and shut-down, in this process.
#include "ServerFixture.h"

#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/sys/Registry.h"
#include "platform/sys/Wait.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "server/data/Globals.h"
#include "server/data/MasterPassword.h"
#include "server/data/Modules.h"
#include "server/data/ServerApp.h"
#include "server/data/StartForm.h"
#include "server/data/VeskDataModule.h"
#include "server/data/VeskForm.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <sys/stat.h>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

class RunningServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        env->station.vesk()->exec(QStringLiteral(
            "insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret', 2)"));
        form = testsupport::StartServerInProcess();
    }
    void TearDown() override
    {
        if (auto *app = dynamic_cast<ServerApp *>(QCoreApplication::instance()))
            app->setExceptionHandler({});
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    QVariant scalar(const QString &sql) { return env->station.vesk()->scalar(sql); }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
};

} // namespace

TEST_F(RunningServer, ExceptionInAHandlerBecomesAnErrorRowAndTheServerGoesOn)
{
    auto *app = dynamic_cast<ServerApp *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    app->setExceptionHandler([this](QObject *s, const std::exception_ptr &e) { form->AppException(s, e); });
    QTimer::singleShot(0, form, [] { throw std::runtime_error("сбой обработчика"); });
    QTimer::singleShot(0, form,
                       [] { throw db::DbError(db::ErrorCategory::RecordLocked, "запись занята", 5); });
    bool later = false;
    QTimer::singleShot(5, form, [&later] { later = true; });
    EXPECT_TRUE(sys::waitUntil([&later] { return later; }, 10000));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog")).toInt(), 2);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes = 'сбой обработчика'")).toInt(),
              1);
    const QString dbRow =
        scalar(QStringLiteral("select Mes from ErrorLog where Mes like '%занята%'")).toString();
    EXPECT_TRUE(dbRow.contains(QStringLiteral("запись занята"))) << dbRow.toStdString();
    EXPECT_TRUE(dbRow.endsWith(QStringLiteral(" 5"))) << dbRow.toStdString();
    EXPECT_FALSE(scalar(QStringLiteral("select ErDate from ErrorLog")).isNull());
}

TEST_F(RunningServer, ErrorLogOfAHundredRowsKeepsTheNewestFiftyAndTheNewOne)
{
    auto db = env->station.vesk();
    for (int i = 0; i < 100; ++i)
        db->exec(
            QStringLiteral("insert into ErrorLog (ErDate, Mes) values ('2026-01-01 00:00:00.000', :PMes)"),
            {{QStringLiteral("PMes"), QStringLiteral("old %1").arg(i)}});
    form->AppException(nullptr, std::make_exception_ptr(std::runtime_error("new")));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog")).toInt(), 51);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes = 'old 49'")).toInt(), 0);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes = 'old 50'")).toInt(), 1);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes = 'new'")).toInt(), 1);
}

TEST_F(RunningServer, RefusedCloseChangesNothing)
{
    struct Case {
        const char *name;
        std::function<void(ui::ScriptedAnswerer &)> script;
    } cases[] = {
        {"No to the question", [](ui::ScriptedAnswerer &a) { a.press(ui::Button::No); }},
        {"cancelled log-in", [](ui::ScriptedAnswerer &a) { a.press(ui::Button::Yes).cancelLogin(); }},
        {"wrong password",
         [](ui::ScriptedAnswerer &a) {
             a.press(ui::Button::Yes).logIn("Иванов", "wrong").press(ui::Button::Ok).cancelLogin();
         }},
    };
    for (const auto &c : cases) {
        ui::ScopedScriptedAnswerer answers;
        c.script(*answers);
        EXPECT_FALSE(form->FormCloseQuery()) << c.name;
        EXPECT_TRUE(answers->failures().isEmpty()) << c.name << answers->failures().join("; ").toStdString();
        EXPECT_EQ(answers->boxes().first().caption, QStringLiteral("Выход"));
        EXPECT_EQ(answers->boxes().first().text, QStringLiteral("Завершить работу программы ?"));
        EXPECT_EQ(answers->boxes().first().defaultButton, ui::Button::No);
        EXPECT_FALSE(Closing) << c.name;
        EXPECT_TRUE(form->AstrTime->isActive()) << c.name;
        EXPECT_TRUE(db::Session::instance().aliasExists(QStringLiteral("TraficDB"))) << c.name;
        EXPECT_TRUE(scalar(QStringLiteral("select EndAppl from HandlerList")).isNull()) << c.name;
        EXPECT_EQ(
            scalar(QStringLiteral("select count(*) from StationSP where DateTimeOff is not null")).toInt(),
            0);
    }
}

TEST_F(RunningServer, ConfirmedCloseRunsTheShutDownSteps)
{
    ui::ScopedScriptedAnswerer answers;
    answers->press(ui::Button::Yes).logIn(QStringLiteral("Иванов"), QStringLiteral("secret"));
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    EXPECT_TRUE(Closing);
    EXPECT_FALSE(form->AstrTime->isActive());
    EXPECT_FALSE(scalar(QStringLiteral("select EndAppl from HandlerList")).isNull());
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from StationSP where DateTimeOff is not null")).toInt(),
              1);
    EXPECT_EQ(scalar(QStringLiteral("select Make from UserLogin")).toString(),
              QStringLiteral("Закрытие приложения СИ"));
    EXPECT_EQ(CurrentOperator, QStringLiteral("Иванов"));
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("TraficDB")));
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("LocalNetDB")));
}

TEST_F(RunningServer, MissingServerRowWritesNoEndTimeButDeletesTheAliases)
{
    env->station.vesk()->exec(QStringLiteral("delete from HandlerList"));
    form->ShutDownNow();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from StationSP where DateTimeOff is not null")).toInt(),
              0);
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("TraficDB")));
}

TEST_F(RunningServer, CloseThatFailsAtTheStopRowStillEndsAndNamesTheStep)
{
    // The stop row cannot be written: the other steps run, the program may end, the failure is named
    // and the exit code will say so. A server that stays up after a stop was asked would keep
    // answering workstations and equipment while storing nothing.
    env->station.vesk()->exec(QStringLiteral("alter table StationSP rename to StationSPGone"));
    EXPECT_NO_THROW(form->ShutDownNow());
    EXPECT_TRUE(form->closeAllowed());
    EXPECT_TRUE(ShutDownFailed);
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("TraficDB")));
    EXPECT_FALSE(scalar(QStringLiteral("select EndAppl from HandlerList")).isNull());
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes like 'Завершение работы: шаг "
                                    "\"Время окончания работы и строка останова\" не выполнен%'"))
                  .toInt(),
              1);
}

TEST_F(RunningServer, StopTakesNoMoreGprsDatagrams)
{
    sys::Registry reg(env->registryFile());
    const QString key = QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts");
    const quint16 gprsPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("GPRS"), 0));
    QUdpSocket echo;
    ASSERT_TRUE(echo.bind(QHostAddress::LocalHost, quint16(reg.readOrCreateInteger(key, "GPRSEcho", 0))));
    QUdpSocket equipment;
    auto echoed = [&](const QByteArray &header) {
        equipment.writeDatagram(header + "\x02"
                                         "00abzz1f\x03",
                                QHostAddress::LocalHost, gprsPort);
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            while (echo.hasPendingDatagrams())
                if (echo.receiveDatagram().data() == header)
                    return true;
        }
        return false;
    };
    ASSERT_TRUE(echoed("BEFORE01"));
    // From the start of the shut-down nothing is echoed: the equipment keeps what it sends for the
    // next server instead of taking an echo for an event that will not be stored.
    form->ShutDownNow();
    EXPECT_FALSE(echoed("DURING01"));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from Unknown where Account = '00AB'")).toInt(), 1);
}

TEST(ServerShow, StoredLimitOutsideTheRangeIsClampedForThisRun)
{
    ServerEnv env(true);
    env.station.vesk()->exec(QStringLiteral("update Password set MaxRE = 20000"));
    TVeskForm *form = testsupport::StartServerInProcess();
    EXPECT_EQ(MaxRE, 16384);
    EXPECT_EQ(env.station.vesk()->scalar(QStringLiteral("select MaxRE from Password")).toInt(), 20000);
    EXPECT_EQ(form->windowTitle(), QStringLiteral(" Vesk Сервер извещений (Вер. 31.05.16)"));
    testsupport::StopServerInProcess(form);
}

class StartDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(false);
    }
    std::unique_ptr<ServerEnv> env;
};

TEST_F(StartDialog, LocalModeMakesTheAliasesUnderTheProgramFolder)
{
    TStartForm start;
    start.FormShow();
    start.StartGroup->setItemIndex(0);
    start.StartGroupClick();
    ASSERT_TRUE(start.StartBtnClick());
    const QString program = ProgramFolder();
    EXPECT_EQ(StartMode, 0);
    EXPECT_EQ(ServerPath, program);
    EXPECT_EQ(ModeText, QStringLiteral("(локальный)"));
    auto &s = db::Session::instance();
    EXPECT_EQ(s.configValue(QStringLiteral("NET DIR")), program);
    EXPECT_EQ(s.configValue(QStringLiteral("BLOCK SIZE")), QStringLiteral("16384"));
    EXPECT_EQ(s.aliasPath(QStringLiteral("TraficDB")).value_or(QString()),
              program + QStringLiteral("VeskDB"));
    EXPECT_EQ(s.aliasPath(QStringLiteral("EditDB")).value_or(QString()), program + QStringLiteral("VeskDB"));
    EXPECT_EQ(s.aliasPath(QStringLiteral("LocalNetDB")).value_or(QString()),
              program + QStringLiteral("LocalNetDB"));
}

TEST_F(StartDialog, NetworkModeNeedsAnAddress)
{
    TStartForm start;
    start.FormShow();
    start.StartGroup->setItemIndex(1);
    start.StartGroupClick();
    EXPECT_TRUE(start.EditMainIP->isVisibleTo(&start));
    start.EditMainIP->setEditText(QStringLiteral("   "));
    {
        ui::ScopedScriptedAnswerer answers;
        answers->press(ui::Button::Ok);
        EXPECT_FALSE(start.StartBtnClick());
        ASSERT_EQ(answers->boxes().size(), 1);
        EXPECT_EQ(answers->boxes()[0].caption, QStringLiteral("Фатальная ошибка"));
        EXPECT_EQ(answers->boxes()[0].text, QStringLiteral("Не определен IP-адрес сервера извещений."));
    }
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("TraficDB")));
    start.EditMainIP->setEditText(QStringLiteral(" 192.168.1.10 "));
    ASSERT_TRUE(start.StartBtnClick());
    EXPECT_EQ(StartMode, 1);
    EXPECT_EQ(ModeText, QStringLiteral("(сетевой)"));
    EXPECT_EQ(ServerPath, QStringLiteral("//192.168.1.10") + ProgramFolder());
    EXPECT_EQ(db::Session::instance().configValue(QStringLiteral("NET DIR")), ServerPath);
}

TEST_F(StartDialog, CancelEndsTheStartWithoutAliases)
{
    TStartForm start;
    start.FormShow();
    start.CancelBtnClick();
    EXPECT_TRUE(StartCancelled);
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("TraficDB")));
}

TEST(MasterPasswordSetting, DefaultIsKeptHashedAndPrivate)
{
    ServerEnv env(true);
    ASSERT_TRUE(EnsureMasterPassword());
    EXPECT_TRUE(CheckMasterPassword(QStringLiteral("Лимбор")));
    EXPECT_FALSE(CheckMasterPassword(QStringLiteral("лимбор")));
    EXPECT_FALSE(CheckMasterPassword(QString()));
    QFile f(MasterPasswordFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_FALSE(f.readAll().contains(QStringLiteral("Лимбор").toUtf8()));
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(MasterPasswordFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(SetMasterPassword(QStringLiteral("новый")));
    EXPECT_FALSE(CheckMasterPassword(QStringLiteral("Лимбор")));
    EXPECT_TRUE(CheckMasterPassword(QStringLiteral("новый")));
    // A damaged setting accepts nothing.
    QFile::remove(MasterPasswordFile());
    QFile bad(MasterPasswordFile());
    bad.open(QIODevice::WriteOnly);
    bad.write("garbage");
    bad.close();
    EXPECT_FALSE(CheckMasterPassword(QStringLiteral("новый")));
}
