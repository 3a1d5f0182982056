// The real server program writing the object lists from a UI script: the menu of the button
// "Печать списка объектов" pops up and returns, so the script's next steps reach its items.
#include "ServerFixture.h"
#include "support/Paths.h"

#include "common/Cp1251.h"

#include <QFile>
#include <QProcess>
#include <csignal>

using testsupport::ServerEnv;

// The checks run outside the tested program: rows and two script files are prepared first, the
// server runs as a child process until its script says quit, and only then are the log and the two
// list files read from disk.
TEST(ObjectListsProcess, ScriptWritesTheDbaseAndTextLists)
{
    ServerEnv env;
    auto vesk = env.station.vesk();
    vesk->exec(QStringLiteral(
        "insert into VeskUsers (UserName, Password, AccLevel) values ('Иванов', 'secret3', 3)"));
    vesk->exec(QStringLiteral("insert into District (DistrictID, District, WorkRef) values (1, 'Центр', 1)"));
    // Enabled 0 puts the object in the list of item N3. District 1 and type 3 are stored as
    // numbers; type 3 comes out as "Офис" in the dBASE table.
    vesk->exec(QStringLiteral("insert into ObjList (ID, Name, Adres, DistrictRef, ObjType, Enabled) values "
                              "(7, 'Аптека', 'ул. Липовая, 3', 1, 3, 0)"));
    vesk->exec(QStringLiteral("insert into CentralList (ObjRef, Account, TypeRef, PhoneM) values "
                              "(7, '07A', 100, '89001112233')"));
    // An object without a Schedule row is left out of the dBASE list, so the record count checked
    // below would be 0.
    vesk->exec(QStringLiteral("insert into Schedule (ObjRef) values (7)"));

    const QString dir = env.configDir();
    const QString text = dir + QStringLiteral("/removed.txt");
    QFile dialogs(dir + QStringLiteral("/dialogs.txt"));
    ASSERT_TRUE(dialogs.open(QIODevice::WriteOnly));
    dialogs.write("auto-ok\n");
    // Closing flushes the text to disk before the server process opens the file.
    dialogs.close();
    QFile ui(dir + QStringLiteral("/ui.txt"));
    ASSERT_TRUE(ui.open(QIODevice::WriteOnly));
    // Each item click follows a click on the button that pops the menu up. The file line stands
    // ahead of N3 because it answers the save dialog that N3 opens; N2 writes to its fixed path.
    ui.write("login Иванов secret3\n"
             "page Control Описание объектов\n"
             "click ObLstPrn\n"
             "click N2\n"
             "file " +
             text.toUtf8() +
             "\n"
             "click ObLstPrn\n"
             "click N3\n"
             "quit\n");
    ui.close();
    QProcessEnvironment e = env.processEnvironment();
    e.insert(QStringLiteral("STATION_DIALOG_SCRIPT"), dialogs.fileName());
    e.insert(QStringLiteral("STATION_UI_SCRIPT"), ui.fileName());
    e.insert(QStringLiteral("STATION_DIALOG_LOG"), dir + QStringLiteral("/dialog.log"));
    QProcess server;
    server.setProcessEnvironment(e);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(testsupport::program(QStringLiteral("Halvorne")), {});
    ASSERT_TRUE(server.waitForStarted(10000));
    const bool finished = server.waitForFinished(90000);
    // A server that hangs is killed and waited for, so the test ends and the log can still be
    // read.
    if (!finished) {
        ::kill(pid_t(server.processId()), SIGKILL);
        server.waitForFinished(5000);
    }
    QFile logFile(dir + QStringLiteral("/dialog.log"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(logFile.readAll());
    // The finish is asserted only here, so that the message can carry the log.
    ASSERT_TRUE(finished) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("failed"))) << log.toStdString();

    // The dBASE list: one record, its Cyrillic in code page 1251.
    QFile dbf(env.station.root() + QStringLiteral("/VeskDB/EcspObj.dbf"));
    ASSERT_TRUE(dbf.open(QIODevice::ReadOnly));
    const QByteArray table = dbf.readAll();
    // The header checks index up to byte 29, so the size is asserted first.
    ASSERT_GT(table.size(), 32);
    EXPECT_EQ(quint8(table.at(0)), 0x03);
    EXPECT_EQ(quint8(table.at(29)), 0xC9);
    // The record count is stored low byte first: 1 and 0 give 1 | 0 << 8 = 1.
    EXPECT_EQ(quint8(table.at(4)) | quint8(table.at(5)) << 8, 1);
    EXPECT_TRUE(table.contains(cp1251::encode(QStringLiteral("Аптека"))));
    EXPECT_TRUE(table.contains(cp1251::encode(QStringLiteral("Офис"))));

    // The text list of the objects taken off guard.
    QFile list(text);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    // Columns are padded with up to 32 blanks and cut to their width: 6 + 32 = 38 characters for
    // the name, 14 + 26 = 40 for the address, 11 + 4 = 15 for the phone.
    EXPECT_EQ(list.readAll(),
              cp1251::encode(QStringLiteral("Аптека") + QString(32, QLatin1Char(' ')) + QLatin1Char(' ') +
                             QStringLiteral("ул. Липовая, 3") + QString(26, QLatin1Char(' ')) +
                             QStringLiteral("\r\n07A 89001112233    \r\n\r\n\r\n")));
}
