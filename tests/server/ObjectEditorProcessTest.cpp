// The real server program editing the object register from a UI script.
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/db/Query.h"
#include "platform/sys/KeyboardLayouts.h"
#include "platform/ui/ScriptedAnswerer.h"
#include "platform/ui/UiScript.h"
#include "server/console/CardForm.h"
#include "server/console/ObjectEditor.h"
#include "server/data/EditDataModule.h"
#include "server/data/Globals.h"
#include "server/console/VeskForm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>

using namespace halvorne;
using testsupport::ServerEnv;

namespace
{

// Runs the real server with a UI script on `env`'s station (boxes answered OK unless the script says
// otherwise) until the script's "quit" ends it. False when it did not end; `log` gets the dialog log.
bool RunServerScript(ServerEnv &env, const QByteArray &script, QString *log)
{
    // The scripts, the log and any file a script dumps share this directory, so a test can find
    // the output under the same `configDir()` after the server has gone.
    const QString dir = env.configDir();
    QFile dialogs(dir + QStringLiteral("/dialogs.txt"));
    // On this early return `log` is left untouched, so a caller that prints it shows an empty
    // text.
    if (!dialogs.open(QIODevice::WriteOnly))
        return false;
    dialogs.write("auto-ok\n");
    // Closing flushes the buffered bytes to disk. The server opens the file by name from another
    // process and could otherwise read it empty or cut short.
    dialogs.close();
    QFile ui(dir + QStringLiteral("/ui.txt"));
    if (!ui.open(QIODevice::WriteOnly))
        return false;
    ui.write(script);
    ui.close();
    // The variables are added to a copy that goes to the child alone; the test process keeps its
    // own environment, so one test's paths do not reach the next.
    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), dialogs.fileName());
    e.insert(QStringLiteral("STATION_UI_SCRIPT"), ui.fileName());
    e.insert(QStringLiteral("STATION_DIALOG_LOG"), dir + QStringLiteral("/dialog.log"));
    QProcess server;
    server.setProcessEnvironment(e);
    // The server's stderr goes straight to the test's own stderr, which leaves its messages
    // visible even when the dialog log was never written.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(testsupport::program(QStringLiteral("Halvorne")), {});
    if (!server.waitForStarted(10000))
        return false;
    // True means the process ended within 90 seconds, however it ended: the exit code is not
    // examined here. The callers therefore also check the log and the tables.
    const bool finished = server.waitForFinished(90000);
    if (!finished) {
        ::kill(pid_t(server.processId()), SIGKILL);
        // SIGKILL takes effect asynchronously. This second wait collects the dead child, so the
        // log below is no longer being written and `server` is not destroyed with a running
        // process.
        server.waitForFinished(5000);
    }
    // The log is read after a timeout too, because the caller's failing assertion prints it to
    // show how far the script came.
    QFile logFile(dir + QStringLiteral("/dialog.log"));
    if (logFile.open(QIODevice::ReadOnly))
        *log = QString::fromUtf8(logFile.readAll());
    return finished;
}

} // namespace

// The real program: the operator logs in, adds an object with a panel through the UI script, and the
// server is stopped; the tables read back hold the rows and their change-log rows.
TEST(ObjectEditorProcess, ScriptAddsAnObjectToTheRunningServer)
{
    ServerEnv env;
    auto vesk = env.station.vesk();
    // The row has to exist before the server starts, since the script's first line logs in with
    // this name and password.
    vesk->exec(QStringLiteral(
        "insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret3', 3)"));
    // The script enters the district and the service by these names, so the texts here and in its
    // "set" lines must stay equal.
    vesk->exec(QStringLiteral("insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1)"));
    vesk->exec(QStringLiteral("insert into Service (ServiceID, Name, WorkRef) values (1, 'Служба', 3)"));
    const QString dir = env.configDir();
    QString logText;
    // The order matters: the object is posted before the panel is inserted, so that the panel can
    // refer to object 25. The adjacent literals join first, then the dump path is appended as
    // UTF-8. The newline after the path ends the "dump" command; without it "quit" would become
    // part of the file name.
    const bool finished = RunServerScript(env,
                                          "login Иванов secret3\n"
                                          "page Control Описание объектов\n"
                                          "nav ObjListNav Insert\n"
                                          "set DBEdit4 25\n"
                                          "set NameEdit Гараж\n"
                                          "set AdresEdit ул. Полевая, 1\n"
                                          "set District Центр\n"
                                          "set Service Служба\n"
                                          "nav ObjListNav Post\n"
                                          "nav CntrNav Insert\n"
                                          "press No\n"
                                          "set AccntEdit 25F\n"
                                          "set CntrTypeEdit ППК проводной\n"
                                          "nav CntrNav Post\n"
                                          "dump ObjGrid " +
                                              (dir + QStringLiteral("/objects.txt")).toUtf8() +
                                              "\n"
                                              "quit\n",
                                          &logText);
    // A fatal assertion, because the tables of a server that was killed midway would only add
    // misleading failures below.
    ASSERT_TRUE(finished) << logText.toStdString();
    EXPECT_FALSE(logText.contains(QStringLiteral("failed"))) << logText.toStdString();
    EXPECT_EQ(vesk->scalar(QStringLiteral("select Name from ObjList where ID=25")).toString(),
              QStringLiteral("Гараж"));
    // An exact count of 1 catches a panel that was not stored, one tied to another object and one
    // stored twice.
    EXPECT_EQ(
        vesk->scalar(QStringLiteral("select count(*) from CentralList where ObjRef=25 and Account='25F'"))
            .toInt(),
        1);
    // One row for the object and one for the panel. The count spans the whole table, so the three
    // rows seeded by SQL above must not have added log rows of their own.
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from LogoOf where OperationCode=1")).toInt(), 2);
    // The server wrote this file at the "dump" step, before "quit". The tab in the expected text
    // requires the name to follow directly after the number 25.
    QFile objects(dir + QStringLiteral("/objects.txt"));
    ASSERT_TRUE(objects.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(objects.readAll()).contains(QStringLiteral("25\tГараж")));
}

// The real program: two panels are added and posted one after the other, then a zone; the zone is
// stored under the panel the list was on, the second one, and its change-log row names that panel.
TEST(ObjectEditorProcess, ZoneAddedAfterTwoPanelsGoesToTheSecondPanel)
{
    ServerEnv env;
    auto vesk = env.station.vesk();
    vesk->exec(QStringLiteral(
        "insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret3', 3)"));
    vesk->exec(QStringLiteral("insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1)"));
    vesk->exec(QStringLiteral("insert into Service (ServiceID, Name, WorkRef) values (1, 'Служба', 3)"));
    // The object is seeded by SQL, with both references pointing at the rows above, so the script
    // only has to locate it and the panels are the first thing it adds.
    vesk->exec(QStringLiteral("insert into ObjList (ID, Name, Adres, DistrictRef, ServiceRef, Prior) values "
                              "(30, 'Склад', 'ул. Полевая, 2', 1, 1, 1)"));
    QString logText;
    // Nothing selects a panel between the second "nav CntrNav Post" and "nav ZoneNav Insert". The
    // zone's panel thus depends solely on where the list stands after that post.
    const bool finished = RunServerScript(env,
                                          "login Иванов secret3\n"
                                          "page Control Описание объектов\n"
                                          "locate ObjGrid ID 30\n"
                                          "nav CntrNav Insert\n"
                                          "press No\n"
                                          "set AccntEdit 1A2B\n"
                                          "set CntrTypeEdit ППК проводной\n"
                                          "nav CntrNav Post\n"
                                          "nav CntrNav Insert\n"
                                          "press No\n"
                                          "set AccntEdit 1A2C\n"
                                          "set CntrTypeEdit ППК проводной\n"
                                          "nav CntrNav Post\n"
                                          "nav ZoneNav Insert\n"
                                          "set ZoneCodeEdit 001\n"
                                          "set NameZoneEdit Вход\n"
                                          "nav ZoneNav Post\n"
                                          "quit\n",
                                          &logText);
    ASSERT_TRUE(finished) << logText.toStdString();
    EXPECT_FALSE(logText.contains(QStringLiteral("failed"))) << logText.toStdString();
    // Both panels must be stored; otherwise the zone could end up under 1A2C merely because 1A2B
    // was missing.
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from CentralList where ObjRef=30 and Account in "
                                          "('1A2B', '1A2C')"))
                  .toInt(),
              2);
    // `group_concat` joins the accounts of all the object's zones, so one comparison checks both
    // owner and number: a zone under the first panel gives "1A2B", two zones give a list with a
    // comma, and none gives an empty text.
    EXPECT_EQ(vesk->scalar(QStringLiteral("select group_concat(Account) from EventList where ObjRef=30"))
                  .toString(),
              QStringLiteral("1A2C"));
    EXPECT_EQ(vesk->scalar(QStringLiteral("select Account from LogoOf where TableName='EventList' and "
                                          "OperationCode=1 and Id=30"))
                  .toString(),
              QStringLiteral("1A2C"));
}

// A table of the editor that cannot be opened ends the start with the fatal box of the data module.
// The start-up check finds a missing register table before the object editor opens it: refusing the
// copy from the reference ends the start, and nothing of the editor runs.
TEST(ObjectEditorProcess, MissingEditorTableIsCaughtBeforeTheEditorOpens)
{
    ServerEnv env;
    // The table is dropped before the server starts, so the start-up check already meets the gap.
    env.station.vesk()->exec(QStringLiteral("drop table Men"));
    const QString dir = env.configDir();
    QFile dialogs(dir + QStringLiteral("/dialogs.txt"));
    ASSERT_TRUE(dialogs.open(QIODevice::WriteOnly));
    dialogs.write("auto-ok\n");
    dialogs.close();
    // `RunServerScript` is not used here: it hands back no exit code, and this start is expected
    // to end by itself without a UI script.
    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), dialogs.fileName());
    e.insert(QStringLiteral("STATION_DIALOG_LOG"), dir + QStringLiteral("/dialog.log"));
    QProcess server;
    server.setProcessEnvironment(e);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(testsupport::program(QStringLiteral("Halvorne")), {});
    // The exit code below is meaningful only once the process has ended, so a timeout stops the
    // test here.
    ASSERT_TRUE(server.waitForFinished(60000));
    EXPECT_NE(server.exitCode(), 0);
    QFile log(dir + QStringLiteral("/dialog.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    // The doubled backslash is C++ escaping; the log holds a single one, as in VeskDB\Src.
    EXPECT_TRUE(text.contains(QStringLiteral("Не открывается таблица Men. Копировать из VeskDB\\Src ?")))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Не открывается таблица Men. Завершение работы приложения.")))
        << text.toStdString();
    // This closing text must be absent: the start has to end with the two messages about Men above
    // and not go on to a different fatal box.
    EXPECT_FALSE(text.contains(QStringLiteral("Выполнение приложения прекращено."))) << text.toStdString();
}
