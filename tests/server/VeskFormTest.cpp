// The main window's creation, show, exception handler and shut-down, in this process.
#include "ServerFixture.h"

#include "common/Password.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/sys/Registry.h"
#include "platform/sys/Wait.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/TableModel.h"
#include "platform/ui/UiScript.h"
#include "server/app/Server.h"
#include "server/data/ServerTimers.h"
#include "server/data/Boxes.h"
#include "server/data/Globals.h"
#include "common/MasterPassword.h"
#include "server/data/Modules.h"
#include "server/app/ServerApp.h"
#include "server/data/ServerSettings.h"
#include "server/console/StartForm.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QNetworkDatagram>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>
#include <sys/stat.h>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// Runs the server inside the test process. GoogleTest builds a new fixture object for each test,
// so every test starts its own server on its own environment. The form is a plain pointer that the
// fixture does not delete itself; it goes back to StopServerInProcess.
class RunningServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Server state such as Closing, ModeRC and ToleranceTime is global and outlives the
        // fixture object, and some tests change it without putting it back. It is therefore reset
        // before the environment and the server are made.
        testsupport::ResetServerGlobals();
        env = std::make_unique<ServerEnv>(true);
        // The operator must be in the table before the server starts, because the start turns
        // clear-text passwords into hashes. A clear-text row written afterwards logs nobody in.
        env->station.vesk()->exec(QStringLiteral(
            "insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret', 2)"));
        form = testsupport::StartServerInProcess();
    }
    void TearDown() override
    {
        // A handler set by a test calls into the current server, so it is taken out before that
        // server is stopped. The cast gives null when the application object is of another class,
        // and the step is then skipped.
        if (auto *app = dynamic_cast<ServerApp *>(QCoreApplication::instance()))
            app->setExceptionHandler({});
        // The server stops while its environment still exists, since the databases it works on
        // belong to env. Tests that have already shut the server down pass through here as well.
        testsupport::StopServerInProcess(form);
        env.reset();
    }
    // Reads through the environment's database rather than through the form, so the checks see
    // what was stored and not what the window holds.
    QVariant scalar(const QString &sql) { return env->station.vesk()->scalar(sql); }

    std::unique_ptr<ServerEnv> env;
    TVeskForm *form = nullptr;
};

} // namespace

// Throws from inside the event loop, where a real handler would fail, and checks that both
// exceptions end as log rows while events are still being delivered.
TEST_F(RunningServer, ExceptionInAHandlerBecomesAnErrorRowAndTheServerGoesOn)
{
    auto *app = dynamic_cast<ServerApp *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    // The server is looked up when an exception arrives, not when the handler is set, so the
    // lambda holds no pointer to it.
    app->setExceptionHandler([](QObject *s, const std::exception_ptr &e) { testsupport::CurrentServer()->AppException(s, e); });
    // A single-shot timer runs its lambda from the event loop, so nothing is thrown in the test
    // body itself. Two throws show that the first does not keep the second from running.
    QTimer::singleShot(0, form, [] { throw std::runtime_error("сбой обработчика"); });
    QTimer::singleShot(0, form,
                       [] { throw db::DbError(db::ErrorCategory::RecordLocked, "запись занята", 5); });
    bool later = false;
    // This timer falls due after the two zero timers. When it fires, the loop has outlived both
    // exceptions; otherwise the wait gives up after ten seconds.
    QTimer::singleShot(5, form, [&later] { later = true; });
    EXPECT_TRUE(sys::waitUntil([&later] { return later; }, 10000));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog")).toInt(), 2);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes = 'сбой обработчика'")).toInt(),
              1);
    const QString dbRow =
        scalar(QStringLiteral("select Mes from ErrorLog where Mes like '%занята%'")).toString();
    EXPECT_TRUE(dbRow.contains(QStringLiteral("запись занята"))) << dbRow.toStdString();
    // A database error is logged with its text and then its number: the 5 given to DbError above
    // ends the row after a blank.
    EXPECT_TRUE(dbRow.endsWith(QStringLiteral(" 5"))) << dbRow.toStdString();
    EXPECT_FALSE(scalar(QStringLiteral("select ErDate from ErrorLog")).isNull());
}

// The log is cut before the new row goes in: 100 rows shrink to 50, and the new one makes 51.
// Cutting afterwards to fifty would leave 50.
TEST_F(RunningServer, ErrorLogOfAHundredRowsKeepsTheNewestFiftyAndTheNewOne)
{
    auto db = env->station.vesk();
    // All hundred rows carry the same date, so the date cannot decide which are newest. The order
    // of insertion has to: "old 0" to "old 49" go, "old 50" to "old 99" stay, and the checks look
    // at both sides of that border.
    for (int i = 0; i < 100; ++i)
        db->exec(
            QStringLiteral("insert into ErrorLog (ErDate, Mes) values ('2026-01-01 00:00:00.000', :PMes)"),
            {{QStringLiteral("PMes"), QStringLiteral("old %1").arg(i)}});
    // An exception may come without a sender; null is passed here and the row must still be
    // written.
    testsupport::CurrentServer()->AppException(nullptr, std::make_exception_ptr(std::runtime_error("new")));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog")).toInt(), 51);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes = 'old 49'")).toInt(), 0);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes = 'old 50'")).toInt(), 1);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes = 'new'")).toInt(), 1);
}

// Each case leaves the close at a later point: at the question, at the log-in, and after a failed
// log-in. All of them run against the same form, so a case that did stop something would also
// upset the ones after it.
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
             // The answers are used up in order. The wrong password brings a message that needs
             // Ok, then the log-in is asked again and has to be cancelled for the close to return.
             a.press(ui::Button::Yes).logIn("Иванов", "wrong").press(ui::Button::Ok).cancelLogin();
         }},
    };
    for (const auto &c : cases) {
        // A new answerer for each pass keeps the recorded boxes apart, so first() below is the
        // question of this case and not of an earlier one.
        ui::ScopedScriptedAnswerer answers;
        c.script(*answers);
        EXPECT_FALSE(form->FormCloseQuery()) << c.name;
        EXPECT_TRUE(answers->failures().isEmpty()) << c.name << answers->failures().join("; ").toStdString();
        EXPECT_EQ(answers->boxes().first().caption, QStringLiteral("Выход"));
        EXPECT_EQ(answers->boxes().first().text, QStringLiteral("Завершить работу программы ?"));
        // No is the preselected button, so confirming the box without choosing leaves the server
        // running.
        EXPECT_EQ(answers->boxes().first().defaultButton, ui::Button::No);
        EXPECT_FALSE(Closing) << c.name;
        EXPECT_TRUE(testsupport::CurrentServer()->timers().AstrTime->isActive()) << c.name;
        EXPECT_TRUE(db::Session::instance().aliasExists(QStringLiteral("TraficDB"))) << c.name;
        EXPECT_TRUE(scalar(QStringLiteral("select EndAppl from HandlerList")).isNull()) << c.name;
        EXPECT_EQ(
            scalar(QStringLiteral("select count(*) from StationSP where DateTimeOff is not null")).toInt(),
            0);
    }
}

// The counterpart of the refused close: the same marks are read, and each must now have changed.
TEST_F(RunningServer, ConfirmedCloseRunsTheShutDownSteps)
{
    ui::ScopedScriptedAnswerer answers;
    // The order matters: the question comes first, and the log-in is asked only after Yes.
    answers->press(ui::Button::Yes).logIn(QStringLiteral("Иванов"), QStringLiteral("secret"));
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    EXPECT_TRUE(Closing);
    EXPECT_FALSE(testsupport::CurrentServer()->timers().AstrTime->isActive());
    EXPECT_FALSE(scalar(QStringLiteral("select EndAppl from HandlerList")).isNull());
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from StationSP where DateTimeOff is not null")).toInt(),
              1);
    // The log-in that permits the close is itself recorded, with the purpose it was asked for, and
    // its name becomes the current operator.
    EXPECT_EQ(scalar(QStringLiteral("select Make from UserLogin")).toString(),
              QStringLiteral("Закрытие приложения СИ"));
    EXPECT_EQ(CurrentOperator, QStringLiteral("Иванов"));
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("TraficDB")));
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("LocalNetDB")));
}

TEST_F(RunningServer, MissingServerRowWritesNoEndTimeButDeletesTheAliases)
{
    env->station.vesk()->exec(QStringLiteral("delete from HandlerList"));
    // Called directly, the shut-down asks neither the question nor the log-in of FormCloseQuery,
    // so no answers are scripted.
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
    // With the table renamed, writing the stop row fails in the database. The error has to stay
    // inside the shut-down, since leaving it would skip the steps that follow.
    EXPECT_NO_THROW(form->ShutDownNow());
    EXPECT_TRUE(form->closeAllowed());
    EXPECT_TRUE(ShutDownFailed);
    EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("TraficDB")));
    // The name of the failed step covers the end time too, yet the end time is stored: the failure
    // at the stop row does not take it back.
    EXPECT_FALSE(scalar(QStringLiteral("select EndAppl from HandlerList")).isNull());
    // The pattern ends in a wildcard, so whatever text follows the step's name does not matter to
    // the check.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog where Mes like 'Завершение работы: шаг "
                                    "\"Время окончания работы и строка останова\" не выполнен%'"))
                  .toInt(),
              1);
}

TEST_F(RunningServer, StopTakesNoMoreGprsDatagrams)
{
    // The ports are read from the registry file of this environment, so the test talks to the
    // ports its own server was given.
    sys::Registry reg(env->registryFile());
    const QString key = QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts");
    const quint16 gprsPort = quint16(reg.readOrCreateInteger(key, QStringLiteral("GPRS"), 0));
    QUdpSocket echo;
    // The echo arrives on a port of its own, not at the socket that sent the datagram. It must be
    // bound before anything is sent, or the echo would have no receiver.
    ASSERT_TRUE(echo.bind(QHostAddress::LocalHost, quint16(reg.readOrCreateInteger(key, "GPRSEcho", 0))));
    QUdpSocket equipment;
    // Sends one datagram and reports whether its header came back. The server runs in this same
    // thread, so the events have to be processed here for it to answer at all. The fifty passes of
    // at most 20 ms bound the wait to about a second, after which the answer is no.
    auto echoed = [&](const QByteArray &header) {
        // The literal is split on purpose: a hex escape takes in every hex digit after it, so
        // written in one piece "\x02" would swallow the "00ab" that follows.
        equipment.writeDatagram(header + "\x02"
                                         "00abzz1f\x03",
                                QHostAddress::LocalHost, gprsPort);
        for (int i = 0; i < 50; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            // Empties the socket on each pass and skips datagrams with other contents, so a stray
            // one is not taken for the echo.
            while (echo.hasPendingDatagrams())
                if (echo.receiveDatagram().data() == header)
                    return true;
        }
        return false;
    };
    // Without this first echo the missing second one would prove nothing, as the ports or the
    // datagram might simply be wrong.
    ASSERT_TRUE(echoed("BEFORE01"));
    // From the start of the shut-down nothing is echoed: the equipment keeps what it sends for the
    // next server instead of taking an echo for an event that will not be stored.
    form->ShutDownNow();
    EXPECT_FALSE(echoed("DURING01"));
    // Both datagrams carry the same body, whose "00ab" is stored in capitals as the account. A
    // count of one means that the first was stored and the second was not.
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from Unknown where Account = '00AB'")).toInt(), 1);
}

TEST_F(RunningServer, OperatorLogInChecksTheHashAndNeverAClearTextRow)
{
    // The clear-text row of the fixture was converted at start.
    const QString stored = scalar(QStringLiteral("select Password from VeskUsers")).toString();
    EXPECT_TRUE(station::isPasswordHash(stored)) << stored.toStdString();
    // Makes one log-in attempt with its own answerer. Ok and the cancel are there for a refusal,
    // which shows a message and then asks again; after a successful log-in they stay unused.
    auto logIn = [](const QString &password) {
        ui::ScopedScriptedAnswerer answers;
        answers->logIn(QStringLiteral("Иванов"), password).press(ui::Button::Ok).cancelLogin();
        const bool ok =
            OperatorLogin(QStringLiteral("Уровень доступа 2 - пользователь"), 1, QStringLiteral("Проверка"));
        if (!ok) {
            // Text 0 belongs to the log-in itself and text 1 to the message after it. If no
            // message came, value(1) gives an empty string and the check fails without reading
            // past the end of the list.
            EXPECT_EQ(answers->texts().value(1), QStringLiteral("Ошибка ввода пароля"));
        }
        return ok;
    };
    EXPECT_TRUE(logIn(QStringLiteral("secret")));
    EXPECT_FALSE(logIn(QStringLiteral("wrong")));
    // A password short of its last letter is refused, so the whole of it counts and not just a
    // matching beginning.
    EXPECT_FALSE(logIn(QStringLiteral("secre")));
    // A clear-text value written after the start (an old program) logs nobody in.
    env->station.vesk()->exec(QStringLiteral("update VeskUsers set Password = 'plain'"));
    EXPECT_FALSE(logIn(QStringLiteral("plain")));
}

// Stands outside the fixture because the old state, narrow fields and clear-text passwords, must
// be in place before the server starts, and the fixture starts it in SetUp.
TEST(OldStationStart, ClearTextPasswordsAreConvertedBeforeTheFirstLogIn)
{
    testsupport::ResetServerGlobals();
    ServerEnv env(true);
    auto vesk = env.station.vesk();
    // Both the station database and its reference copy get the narrow fields, so the two agree on
    // the old layout. Eight characters hold the clear text, and the start has to widen the fields
    // before it can store anything longer.
    for (auto database : {vesk, env.station.veskReference()}) {
        database->resizeField(QStringLiteral("VeskUsers"), QStringLiteral("Password"), 8);
        database->resizeField(QStringLiteral("Password"), QStringLiteral("AdminPassword"), 8);
    }
    vesk->exec(QStringLiteral(
        "insert into VeskUsers (UserName, Password, AccLevel) values ('Старый', 'пароль8', 3)"));
    vesk->exec(QStringLiteral("update Password set AdminPassword = 'adm'"));
    TVeskForm *form = testsupport::StartServerInProcess();
    // Checking the password against the stored value passes only if that value was kept whole; a
    // hash cut to the old width would not match.
    EXPECT_TRUE(
        station::checkPassword(vesk->scalar(QStringLiteral("select Password from VeskUsers")).toString(),
                               QStringLiteral("пароль8")));
    EXPECT_TRUE(
        station::checkPassword(vesk->scalar(QStringLiteral("select AdminPassword from Password")).toString(),
                               QStringLiteral("adm")));
    {
        // The block ends the scripted answers before the server is stopped, so they serve this one
        // log-in only.
        ui::ScopedScriptedAnswerer answers;
        answers->logIn(QStringLiteral("Старый"), QStringLiteral("пароль8"));
        EXPECT_TRUE(OperatorLogin(QStringLiteral("Уровень доступа 3 - инженер пульта"), 3,
                                  QStringLiteral("Вход в системные настройки")));
        EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    }
    // There is no TearDown here. The server must be stopped by hand, before env goes out of scope
    // and takes the databases with it.
    testsupport::StopServerInProcess(form);
}

TEST_F(RunningServer, NotificationSwitchStoresItselfAndStartsTheNotifier)
{
    const QString program = env->station.root();
    {
        // The switch runs the program called SMS in the station's root, here a short script. It
        // writes its mark under a relative name, so the mark turns up in the root only if the
        // program is started with that folder as its working directory.
        QFile sms(program + QStringLiteral("/SMS"));
        ASSERT_TRUE(sms.open(QIODevice::WriteOnly));
        sms.write("#!/bin/sh\necho started >> sms-started\n");
        // The file must be closed before it is run: Linux refuses to execute a file that is still
        // open for writing.
        sms.close();
        sms.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    const QString mark = program + QStringLiteral("/sms-started");
    // A click toggles the box, so the test depends on it being off at the start; otherwise on and
    // off would change places.
    ASSERT_FALSE(form->On_SMS->isChecked());
    form->On_SMS->click();
    EXPECT_TRUE(Settings().notification());
    EXPECT_TRUE(scalar(QStringLiteral("select SendSMS from Password")).toBool());
    EXPECT_TRUE(sys::waitUntil([&] { return QFile::exists(mark); }, 10000)) << "the notifier was not started";

    // With the first mark gone, a mark found later can only come from a second start.
    QFile::remove(mark);
    form->On_SMS->click();
    EXPECT_FALSE(Settings().notification());
    EXPECT_FALSE(scalar(QStringLiteral("select SendSMS from Password")).toBool());
    // That something does not happen cannot be waited for, so the events run for a fixed time in
    // which a wrongly started notifier could leave its mark.
    sys::processEventsFor(300);
    EXPECT_FALSE(QFile::exists(mark)) << "switching off starts nothing";
}

TEST_F(RunningServer, ErrorPageShowsTheServerAndTheStationLogs)
{
    auto db = env->station.vesk();
    db->exec(
        QStringLiteral("insert into ErrorLog (ErDate, Mes) values ('2026-12-17 10:00:00.000', 'сервер 1'), "
                       "('2026-12-17 10:00:01.000', 'сервер 2')"));
    db->exec(
        QStringLiteral("insert into ErrorLogWS (ErDate, Mes) values ('2026-12-17 10:00:02.000', 'станция')"));
    // Collects column 1, the message, of every row the model holds at the moment; column 0 is the
    // date. One model serves both pages, so the result depends on the page last chosen.
    auto shown = [this] {
        QStringList out;
        for (int r = 0; r < form->ErrorModel->rowCount(); ++r)
            out << form->ErrorModel->index(r, 1).data().toString();
        return out;
    };
    form->ErrorPage->setCurrentIndex(0);
    // The rows were inserted past the model, and page 0 may already be the current one, so the
    // model is told to read again.
    form->ErrorModel->refresh();
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("сервер 1"), QStringLiteral("сервер 2")}));
    EXPECT_EQ(form->ErrorModel->index(0, 0).data().toString(), QStringLiteral("17.12.2026 10:00:00"));

    // Changing the page is enough to change the rows, with no refresh call. It also swaps the open
    // table: that of the page left behind is closed.
    form->ErrorPage->setCurrentIndex(1);
    EXPECT_EQ(shown(), QStringList{QStringLiteral("станция")});
    EXPECT_TRUE(form->ErrWSTbl.isOpen());
    EXPECT_FALSE(form->ErrTbl.isOpen());
    // An error while the station page is shown still reaches the server's log.
    testsupport::CurrentServer()->AppException(nullptr, std::make_exception_ptr(std::runtime_error("сбой")));
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog")).toInt(), 3);

    // The return opens the server's table afresh, so the row written while the other page was
    // shown appears too: two inserted rows and one error make three.
    form->ErrorPage->setCurrentIndex(0);
    EXPECT_FALSE(form->ErrWSTbl.isOpen());
    EXPECT_EQ(shown().size(), 3);
    form->DelErrorRec->click();
    EXPECT_TRUE(shown().isEmpty());
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLog")).toInt(), 0);
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from ErrorLogWS")).toInt(), 1)
        << "only the server's rows go";
}

TEST_F(RunningServer, ShowStepTitlesTheGsmGridAndShowsTheDispatchPageAndLights)
{
    auto *levels = form->findChild<QTableWidget *>(QStringLiteral("LevelGrid"));
    ASSERT_NE(levels, nullptr);
    // One grid of this name exists, so the titles checked below are on the grid the user sees and
    // not on a second one beside it.
    EXPECT_EQ(form->findChildren<QTableWidget *>(QStringLiteral("LevelGrid")).size(), 1);
    EXPECT_EQ(levels->horizontalHeaderItem(0)->text(), QStringLiteral("USP1, dbm"));
    EXPECT_EQ(levels->horizontalHeaderItem(1)->text(), QStringLiteral("USP2, dbm"));
    EXPECT_EQ(levels->verticalHeaderItem(0)->text(), QStringLiteral("МСП 1"));
    // Row titles count from 1 while the index counts from 0, so index 14 reads 15.
    EXPECT_EQ(levels->verticalHeaderItem(14)->text(), QStringLiteral("МСП 15"));
    EXPECT_EQ(form->SettingControl->tabText(form->DispatchTabIndex), QStringLiteral("Пульт"));
    EXPECT_TRUE(form->SettingControl->isTabVisible(form->DispatchTabIndex));
    EXPECT_EQ(form->SettingControl->currentIndex(), 0);
    EXPECT_EQ(form->SettingControl->tabText(0), QStringLiteral("Каналы"));
    // Each light is shown while its channel is on (both off in the delivered settings), also when
    // only the settings object changes.
    EXPECT_TRUE(form->Status_C1->isHidden());
    Settings().setChannel1(true);
    EXPECT_FALSE(form->Status_C1->isHidden());
    EXPECT_TRUE(form->Status_C2->isHidden());
}

TEST_F(RunningServer, SettingsControlsEditTheSettingsObjectAndFollowIt)
{
    // The channel page: typing edits the object; a change of the object shows on the page.
    form->C1_IPEdit->setText(QStringLiteral("10.0.0.7"));
    form->NetTestEdit->setText(QStringLiteral("45"));
    EXPECT_EQ(Settings().dispatch().channel[0].address, QStringLiteral("10.0.0.7"));
    EXPECT_EQ(Settings().dispatch().netTest, QStringLiteral("45"));
    // The settings are changed as a whole: copy, alter, put back. The copy is taken after the
    // typing above, so it carries the typed address; an older copy would overwrite it, which the
    // last check of this part would show.
    DispatchValues d = Settings().dispatch();
    d.channel[1].port = QStringLiteral("7001");
    d.stationCode = QStringLiteral("123");
    // Protocol 0 selects the first entry and also disables the version group, so the page follows
    // the object in more than its texts.
    d.protocol = 0;
    Settings().setDispatch(d);
    EXPECT_EQ(form->C2_PortEdit->text(), QStringLiteral("7001"));
    EXPECT_EQ(form->PCN_CodeEdit->text(), QStringLiteral("123"));
    EXPECT_EQ(form->AppProt->itemIndex(), 0);
    EXPECT_FALSE(form->VerNumberGroup->isEnabled());
    EXPECT_EQ(form->C1_IPEdit->text(), QStringLiteral("10.0.0.7"));

    // The failed-call allowance and the GSM page's boxes, both ways.
    form->BadCallEdit->setValue(3);
    EXPECT_EQ(Settings().badCalls(), 3);
    Settings().setBadCalls(11);
    EXPECT_EQ(form->BadCallEdit->value(), 11);
    // Ties each box to its getter and setter through member pointers, so one loop can test them
    // all and a failure names the box.
    struct Box {
        const char *name;
        bool (ServerSettings::*get)() const;
        void (ServerSettings::*set)(bool);
    } boxes[] = {
        {"NetFind", &ServerSettings::netFind, &ServerSettings::setNetFind},
        {"NetNo", &ServerSettings::netNo, &ServerSettings::setNetNo},
        {"NetBad", &ServerSettings::netBad, &ServerSettings::setNetBad},
        {"LevelCheck", &ServerSettings::levelRecord, &ServerSettings::setLevelRecord},
    };
    // Each box is switched on from the page and off through the object, so both directions are
    // tested and the setting ends as it began.
    for (const Box &b : boxes) {
        auto *box = form->findChild<QCheckBox *>(QString::fromLatin1(b.name));
        ASSERT_NE(box, nullptr) << b.name;
        EXPECT_FALSE(box->isChecked()) << b.name << " is off at start";
        box->setChecked(true);
        EXPECT_TRUE((Settings().*b.get)()) << b.name;
        (Settings().*b.set)(false);
        EXPECT_FALSE(box->isChecked()) << b.name;
    }
}

TEST_F(RunningServer, ShutDownShowsTheWaitWindowOfItsBackupCase)
{
    const QString backup = QStringLiteral("Завершение работы приложения \"Сервер извещений\".\n\r"
                                          "      Создание резервной копии.\n\r"
                                          "      Подождите, пожалуйста...");
    // A backup already running: its wait window, no question and no second backup.
    ArchiverBusy = true;
    {
        ui::ScopedScriptedAnswerer answers;
        answers->press(ui::Button::Yes).logIn(QStringLiteral("Иванов"), QStringLiteral("secret"));
        // Mode 0 is the one in which a close otherwise asks about the backup. That the question
        // stays away is therefore due to the busy flag and not to the mode.
        ModeRC = 0;
        EXPECT_TRUE(form->FormCloseQuery());
        EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
        EXPECT_FALSE(answers->texts().contains(QStringLiteral("Создать резервную копию?")));
    }
    // The test raised this flag itself, so it also takes it down before TearDown stops the server.
    ArchiverBusy = false;
    // The text can still be read after the close, when the window itself is gone from the screen.
    EXPECT_EQ(form->shutDownWaitText(), backup);
    // The window object may still exist at this point; what must not be left is a visible one.
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->objectName() == QStringLiteral("ShutDownWait") && w->isVisible())
            << "gone at the end";
}

TEST_F(RunningServer, ShutDownAsksForTheBackupInTheAskingModeAndDetachesAutomaticObservation)
{
    // The object editor's "Автонаблюдение" box: closing the tables must not run its handler.
    auto *monAuto = new QCheckBox(QStringLiteral("Автонаблюдение"), form);
    monAuto->setObjectName(QStringLiteral("MonAuto"));
    int handled = 0;
    QObject::connect(monAuto, &QCheckBox::clicked, form, [&handled] { ++handled; });
    // The first click proves that the handler is connected. Without it, the unchanged count at the
    // end would mean nothing.
    monAuto->click();
    ASSERT_EQ(handled, 1);

    ModeRC = 0;
    ui::ScopedScriptedAnswerer answers;
    // Three answers in the order of the boxes: Yes to the close, the log-in, No to the backup.
    // That puts the backup question at index 2, and after No the wait text has no backup line.
    answers->press(ui::Button::Yes)
        .logIn(QStringLiteral("Иванов"), QStringLiteral("secret"))
        .press(ui::Button::No);
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    ASSERT_EQ(answers->boxes().size(), 3);
    EXPECT_EQ(answers->boxes()[2].caption, QStringLiteral("Завершение программы"));
    EXPECT_EQ(answers->boxes()[2].text, QStringLiteral("Создать резервную копию?"));
    EXPECT_EQ(form->shutDownWaitText(),
              QStringLiteral("Завершение работы приложения \"Сервер извещений\". Подождите, пожалуйста..."));
    // The box is clicked again after the shut-down and the count stays at 1, so the handler no
    // longer runs.
    monAuto->click();
    EXPECT_EQ(handled, 1);
}

TEST_F(RunningServer, AutomaticBackupModeBacksUpWithoutAsking)
{
    // Mode 1 makes the backup without a question: two boxes, the close question and the log-in,
    // against three in mode 0, and the wait text names the backup.
    ModeRC = 1;
    ui::ScopedScriptedAnswerer answers;
    answers->press(ui::Button::Yes).logIn(QStringLiteral("Иванов"), QStringLiteral("secret"));
    EXPECT_TRUE(form->FormCloseQuery());
    EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
    EXPECT_EQ(answers->boxes().size(), 2);
    EXPECT_TRUE(form->shutDownWaitText().contains(QStringLiteral("Создание резервной копии.")));
}

TEST(ServerShow, StoredLimitOutsideTheRangeIsClampedForThisRun)
{
    ServerEnv env(true);
    env.station.vesk()->exec(QStringLiteral("update Password set MaxRE = 20000"));
    TVeskForm *form = testsupport::StartServerInProcess();
    // The stored 20000 lies above the upper limit, so this run works with 16384. The row keeps
    // 20000: the limit is applied to the value in memory and not written back.
    EXPECT_EQ(MaxRE, 16384);
    EXPECT_EQ(env.station.vesk()->scalar(QStringLiteral("select MaxRE from Password")).toInt(), 20000);
    EXPECT_EQ(form->windowTitle(), QStringLiteral(" Vesk Сервер извещений (Вер. 31.05.16)"));
    testsupport::StopServerInProcess(form);
}

// Prepares the environment but starts no server, because these tests drive the start dialog that
// comes before it.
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
    // The dialog is not put on the screen; its handlers are called by hand in the order a user
    // would cause them. The show step comes first, as it removes the old aliases.
    start.FormShow();
    start.StartGroup->setItemIndex(0);
    // The choice is made and its handler is then called explicitly, so the test does not rely on a
    // programmatic change to trigger it.
    start.StartGroupClick();
    ASSERT_TRUE(start.StartBtnClick());
    const QString program = ProgramFolder();
    EXPECT_EQ(StartMode, 0);
    EXPECT_EQ(ServerPath, program);
    EXPECT_EQ(ModeText, QStringLiteral("(локальный)"));
    auto &s = db::Session::instance();
    EXPECT_EQ(s.configValue(QStringLiteral("NET DIR")), program);
    EXPECT_EQ(s.configValue(QStringLiteral("BLOCK SIZE")), QStringLiteral("16384"));
    // A missing alias turns into an empty string here and fails the comparison. The folder names
    // are appended without a separator, so the paths rely on ProgramFolder() ending in one.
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
    // The dialog was not shown, so isVisible() would be false in any case. isVisibleTo() asks
    // whether the field would appear if the dialog did.
    EXPECT_TRUE(start.EditMainIP->isVisibleTo(&start));
    // Blanks alone count as no address, so the start is refused with one message and no aliases
    // are made.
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
    // The same dialog is used again after the refusal. The blanks around the address are dropped,
    // and the server path becomes two slashes, the address and the program folder.
    start.EditMainIP->setEditText(QStringLiteral(" 192.168.1.10 "));
    ASSERT_TRUE(start.StartBtnClick());
    EXPECT_EQ(StartMode, 1);
    EXPECT_EQ(ModeText, QStringLiteral("(сетевой)"));
    EXPECT_EQ(ServerPath, QStringLiteral("//192.168.1.10") + ProgramFolder());
    EXPECT_EQ(db::Session::instance().configValue(QStringLiteral("NET DIR")), ServerPath);
}

TEST_F(StartDialog, AnyWayButTheStartButtonCancelsTheStart)
{
    // "Отказ", Escape and the window's close button: the start is cancelled without aliases, so the
    // close query ends the program with its message instead of a fatal alias error later.
    struct Case {
        const char *how;
        std::function<void(TStartForm &)> close;
    } cases[] = {
        {"Отказ", [](TStartForm &f) { f.CancelBtn->click(); }},
        {"Escape",
         [](TStartForm &f) {
             // sendEvent delivers the key to the dialog at once, so the outcome can be checked
             // directly afterwards without running the event loop.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QCoreApplication::sendEvent(&f, &escape);
         }},
        {"close button", [](TStartForm &f) { f.close(); }},
    };
    for (const auto &c : cases) {
        // Cleared for each case, since the flag left by the one before would make the check pass
        // by itself.
        StartCancelled = false;
        TStartForm start;
        // The dialog has to be on show first, or finding it not visible afterwards would prove
        // nothing.
        start.show();
        c.close(start);
        EXPECT_TRUE(StartCancelled) << c.how;
        EXPECT_FALSE(start.isVisible()) << c.how;
        EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("TraficDB"))) << c.how;
    }
}

TEST_F(StartDialog, TheDialogScriptChoosesTheModeOrCancels)
{
    {
        ui::ScopedScriptedAnswerer answers;
        // The scripted name starts with a small letter while the dialog offers a capital, so the
        // match does not depend on case.
        answers->choose(QStringLiteral("локальный режим"));
        TStartForm start;
        EXPECT_TRUE(start.Run());
        EXPECT_TRUE(answers->failures().isEmpty()) << answers->failures().join("; ").toStdString();
        ASSERT_EQ(answers->boxes().size(), 1);
        EXPECT_EQ(answers->boxes()[0].names,
                  (QStringList{QStringLiteral("Локальный режим"), QStringLiteral("Сетевой режим")}));
    }
    EXPECT_FALSE(StartCancelled);
    EXPECT_EQ(StartMode, 0);
    EXPECT_EQ(ModeText, QStringLiteral("(локальный)"));
    EXPECT_EQ(db::Session::instance().aliasPath(QStringLiteral("TraficDB")).value_or(QString()),
              ProgramFolder() + QStringLiteral("VeskDB"));

    struct Case {
        const char *why;
        std::function<void(ui::ScriptedAnswerer &)> script;
        // How many failures the answerer must report. A scripted cancel is a proper answer and
        // gives 0; a missing answer or an unknown item gives 1. In all three cases Run() returns
        // false instead of waiting for somebody.
        int failures;
    } cancelled[] = {
        {"cancel-choice", [](ui::ScriptedAnswerer &a) { a.cancelChoice(); }, 0},
        {"no choice scripted", [](ui::ScriptedAnswerer &) {}, 1},
        {"an item the dialog does not offer",
         [](ui::ScriptedAnswerer &a) { a.choose(QStringLiteral("Авто")); }, 1},
    };
    for (const auto &c : cancelled) {
        StartCancelled = false;
        ui::ScopedScriptedAnswerer answers;
        c.script(*answers);
        TStartForm start;
        EXPECT_FALSE(start.Run()) << c.why;
        EXPECT_TRUE(StartCancelled) << c.why;
        EXPECT_EQ(answers->failures().size(), c.failures) << c.why;
        // The dialog's show step deleted the aliases; a cancelled start makes none.
        EXPECT_FALSE(db::Session::instance().aliasExists(QStringLiteral("TraficDB"))) << c.why;
    }
}

TEST(MasterPasswordSetting, DefaultIsKeptHashedAndPrivate)
{
    ServerEnv env(true);
    ASSERT_TRUE(station::ensureMasterPassword());
    EXPECT_TRUE(station::checkMasterPassword(QStringLiteral("Лимбор")));
    // The same word with a small first letter is refused, so case counts, and so does the empty
    // password below.
    EXPECT_FALSE(station::checkMasterPassword(QStringLiteral("лимбор")));
    EXPECT_FALSE(station::checkMasterPassword(QString()));
    QFile f(station::masterPasswordFile());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Searches the raw bytes of the file for the password in UTF-8, so it would be found wherever
    // in the file it stood.
    EXPECT_FALSE(f.readAll().contains(QStringLiteral("Лимбор").toUtf8()));
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(station::masterPasswordFile()).constData(), &st), 0);
    // The mask leaves the permission bits and drops the file type. 0600 means that the owner may
    // read and write and nobody else has access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(station::setMasterPassword(QStringLiteral("новый")));
    EXPECT_FALSE(station::checkMasterPassword(QStringLiteral("Лимбор")));
    EXPECT_TRUE(station::checkMasterPassword(QStringLiteral("новый")));
    // A damaged setting accepts nothing.
    QFile::remove(station::masterPasswordFile());
    // The file is made anew with contents that are not a valid setting. The password that worked a
    // moment ago must now fail, and the default must not be what a reader of this file falls back
    // on.
    QFile bad(station::masterPasswordFile());
    bad.open(QIODevice::WriteOnly);
    bad.write("garbage");
    bad.close();
    EXPECT_FALSE(station::checkMasterPassword(QStringLiteral("новый")));
}

// The main page control's level gate: the register and the settings open only after a level-3
// log-in (their contents stay hidden while it is asked), a cancelled one returns to the first page,
// and the administrator can unlock both for everybody.
TEST_F(RunningServer, RegisterAndSettingsOpenOnlyAfterALevelThreeLogIn)
{
    // Rows added while the server runs carry their passwords hashed, as the programs write them.
    env->station.vesk()->exec(QStringLiteral("insert into VeskUsers (UserName, Password, AccLevel) values "
                                             "('Инженер', :P3, 3), ('Админ', :P4, 4)"),
                              {{QStringLiteral("P3"), station::hashPassword(QStringLiteral("secret3"))},
                               {QStringLiteral("P4"), station::hashPassword(QStringLiteral("secret4"))}});
    // Two objects, which the counts page must show as "2" further down.
    env->station.vesk()->exec(QStringLiteral("insert into ObjList (ID, Name) values (7, 'Аптека'), (8, 'Склад')"));
    // One answerer serves the whole test, so its list of boxes keeps growing. The checks therefore
    // look at the last box or compare counts taken before and after a step.
    ui::ScopedScriptedAnswerer answers;
    ui::UiScript script{QStringList{}};
    // Runs a single script line and reports the reason if it fails. Any log-in opens inside the
    // step, so its answer must be queued before the step is called.
    auto step = [&](const QString &line) {
        QString why;
        EXPECT_TRUE(script.runStep(line, &why)) << line.toStdString() << ": " << why.toStdString();
    };
    auto current = [&] { return form->MainPages->tabText(form->MainPages->currentIndex()); };
    QStringList pages;
    for (int i = 0; i < form->MainPages->count(); ++i)
        pages << form->MainPages->tabText(i);
    EXPECT_EQ(pages, (QStringList{"Поступившие", "Описание объектов", "Статистика", "Настройки"}));
    QStringList sub;
    for (int i = 0; i < form->SettingControl->count(); ++i)
        sub << form->SettingControl->tabText(i);
    EXPECT_EQ(sub, (QStringList{"Каналы", "Система", "Персонал", "Районы", "GPRS", "Уровень GSM", "Сервис",
                                "Список тран-ов", "Пульт", " Архив ", "Регистрация", "Ошибки"}));
    EXPECT_EQ(form->SettingControl->objectName(), QStringLiteral("SettingControl"));

    // Cancelled: back on "Поступившие", nothing of the settings shown.
    answers->cancelLogin();
    step("page Control Настройки");
    EXPECT_EQ(current(), QStringLiteral("Поступившие"));
    EXPECT_TRUE(form->SetingSheetBody->isHidden());
    ASSERT_FALSE(answers->boxes().isEmpty());
    EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Уровень доступа 3 - инженер пульта"));
    EXPECT_EQ(answers->boxes().last().text, QStringLiteral("Вход в системные настройки"));

    // A level-3 operator opens the settings, whose tolerance edit shows the working tolerance.
    ToleranceTime = QTime(0, 20, 0);
    answers->logIn(QStringLiteral("Инженер"), QStringLiteral("secret3"));
    step("page Control Настройки");
    EXPECT_EQ(current(), QStringLiteral("Настройки"));
    EXPECT_FALSE(form->SetingSheetBody->isHidden());
    EXPECT_EQ(form->ToleranceEdit->text(), QStringLiteral("00:20:00"));

    // The counts page shuts the guarded pages again and counts the register.
    step("page Control Статистика");
    EXPECT_TRUE(form->SetingSheetBody->isHidden());
    EXPECT_EQ(form->ObjText->text(), QStringLiteral("2"));
    // Each entry asks again while level 3 is locked.
    const qsizetype asked = answers->boxes().size();
    answers->cancelLogin();
    step("page Control Описание объектов");
    EXPECT_EQ(current(), QStringLiteral("Поступившие"));
    // Exactly one more box: the earlier successful log-in does not carry over to the next guarded
    // page.
    EXPECT_EQ(answers->boxes().size(), asked + 1);

    // Unlocking level 3 ("Регистрация") needs the administrator; refused, it stays locked.
    answers->logIn(QStringLiteral("Инженер"), QStringLiteral("secret3"));
    step("page Control Настройки");
    step("page SettingControl Регистрация");
    // The password is right but the level is 3, so this shows that the level is what refuses the
    // unlocking.
    answers->logIn(QStringLiteral("Инженер"), QStringLiteral("secret3"));
    step("click OffLvl3");
    EXPECT_FALSE(Level3Unlocked);
    answers->logIn(QStringLiteral("Админ"), QStringLiteral("secret4"));
    step("click OffLvl3");
    EXPECT_EQ(answers->boxes().last().caption, QStringLiteral("Уровень доступа 4 - администратор"));
    EXPECT_TRUE(Level3Unlocked);
    // Counted after the administrator's log-in, so any box opened by the next step would raise the
    // number.
    const qsizetype before = answers->boxes().size();
    step("page Control Описание объектов");
    EXPECT_EQ(current(), QStringLiteral("Описание объектов"));
    EXPECT_FALSE(form->ObjSheetBody->isHidden());
    EXPECT_EQ(answers->boxes().size(), before) << "no log-in while level 3 is unlocked";
    step("page Control Настройки");
    step("page SettingControl Регистрация");
    // No log-in is queued for locking again, and the step still takes effect.
    step("click OnLvl3");
    EXPECT_FALSE(Level3Unlocked);
}
