// The real Quillon and Quillon600 programs started as processes, offscreen, driven by the UI script
// and answered by the dialog script: stand-alone mode with the program folder's CentralType.db,
// database mode through the aliases of a test engine configuration on a temporary station.
#include "support/Paths.h"
#include "support/Poll.h"
#include "support/TempStation.h"

#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "platform/db/Table.h"
#include "platform/sys/QuitChannel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// The runtime folder this test program shares with the programs it starts (quit sockets).
QString runtimeDir()
{
    // All tests of this program share the one folder; the listeners in it stay apart because their
    // names end in the process number.
    static QTemporaryDir dir;
    return dir.path();
}

// A program run that begins in the constructor, so script, type table and configuration folder are
// written before proc.start(). Scripts that end in "quit" are awaited with finish(), after which
// the dumps and log() can be read. Each object has a home of its own, so a second run sees nothing
// of the first but the files whose paths the test passes in the script.
class QuillonProcess
{
public:
    QuillonProcess(const QString &program, const QStringList &script, bool withTypeTable = true,
                   const QString &configDir = QString())
    {
        // Without the copy the home folder has no type table. One test needs that to see the
        // program refuse, and the database test uses it to show that the types come through the
        // aliases.
        if (withTypeTable)
            QFile::copy(testsupport::program(QStringLiteral("CentralType.db")), homeFile("CentralType.db"));
        // A caller's folder replaces the object's own one when the test has prepared an engine
        // configuration that the program must find.
        const QString config = configDir.isEmpty() ? config_.path() : configDir;
        QFile ui(homeFile("ui-script.txt"));
        ui.open(QIODevice::WriteOnly);
        ui.write((script.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // The script has to be on disk before the process starts, and closing the file flushes it.
        ui.close();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("STATION_HOME"), home_.path());
        e.insert(QStringLiteral("STATION_CONFIG_DIR"), config);
        e.insert(QStringLiteral("STATION_RUNTIME_DIR"), runtimeDir());
        e.insert(QStringLiteral("STATION_UI_SCRIPT"), ui.fileName());
        e.insert(QStringLiteral("STATION_DIALOG_LOG"), homeFile("dialogs.log"));
        // An inherited dialog script would answer boxes that these tests expect to answer through
        // "press" lines or not to see at all.
        e.remove(QStringLiteral("STATION_DIALOG_SCRIPT"));
        proc.setProcessEnvironment(e);
        proc.setProcessChannelMode(QProcess::ForwardedChannels);
        proc.start(testsupport::program(program), {});
    }
    ~QuillonProcess()
    {
        // This matters when a failed ASSERT leaves the test early: the process is ended before its
        // home folder is removed.
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    QString homeFile(const char *name) const
    {
        return QDir(home_.path()).filePath(QString::fromLatin1(name));
    }
    // Waits for the end; the exit code, or -1 when it did not end in time.
    int finish(int ms = 60000)
    {
        // The state is checked first because waitForFinished() also returns false for a process
        // that has already ended, which would be taken for a timeout.
        if (proc.state() != QProcess::NotRunning && !proc.waitForFinished(ms))
            return -1;
        // A crash gives -2, apart from the -1 of a timeout and from the exit codes the tests
        // expect, 0 and 1.
        return proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -2;
    }
    QString read(const char *name) const
    {
        QFile f(homeFile(name));
        // A file that was not written reads as empty, so an empty log() also stands for a run that
        // showed no dialog.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QString log() const { return read("dialogs.log"); }

    QProcess proc;

private:
    QTemporaryDir home_, config_;
};

const char *const programs[] = {"Quillon", "Quillon600"};

int capacityOf(const char *program)
{
    // Compared as text through QByteArray, since comparing the two pointers would say nothing
    // about the names.
    return QByteArray(program) == "Quillon600" ? 600 : 300;
}

// CRC-16 (0x1021, initial 0), bit by bit.
quint16 crc(const QByteArray &bytes)
{
    // For the single byte 0x01 the register starts as 0x0100, seven shifts bring it to 0x8000, and
    // the eighth finds the top bit set and leaves 0x1021.
    quint16 c = 0;
    for (const char b : bytes) {
        // The cast through quint8 stops a negative char, any byte from 0x80 up, from being
        // sign-extended and spoiling the result.
        c ^= quint16(quint8(b) << 8);
        for (int i = 0; i < 8; ++i)
            c = (c & 0x8000) ? quint16((c << 1) ^ 0x1021) : quint16(c << 1);
    }
    return c;
}

// The packets of the file for an image, laid out by hand.
QByteArray packetsOf(const QByteArray &image)
{
    // Each image byte becomes six file bytes: 0x3B, the address low byte first, the value, and the
    // CRC high byte first. Byte 300 of an image thus begins 3B 2C 01. The largest image has 28622
    // bytes, so an address fits in 16 bits.
    QByteArray out;
    for (int a = 0; a < image.size(); ++a) {
        QByteArray p;
        p.append(char(0x3B)).append(char(a & 0xFF)).append(char(a >> 8)).append(image[a]);
        // The CRC is taken over the first four bytes, the leading 0x3B included, before its own
        // two bytes are added.
        const quint16 c = crc(p);
        out += p;
        out.append(char(c >> 8)).append(char(c & 0xFF));
    }
    return out;
}

} // namespace

TEST(QuillonProcess, BothBuildsEndOnTheServersQuitRequest)
{
    // The variable is set before the first program starts, and the path of the listener, the quit
    // request and the child's environment all use the same folder.
    qputenv("STATION_RUNTIME_DIR", runtimeDir().toUtf8());
    for (const char *name : programs) {
        SCOPED_TRACE(name);
        // The script is empty, so nothing but the quit request below can end the program in time.
        QuillonProcess q(QString::fromLatin1(name), {});
        ASSERT_TRUE(q.proc.waitForStarted(10000));
        // The program is ready for the request once its listener, named after its process number,
        // exists. A request posted earlier would find nobody and the count of 1 would fail.
        const QString listener =
            QDir(runtimeDir()).filePath(QStringLiteral("TA_Form.%1").arg(q.proc.processId()));
        ASSERT_TRUE(testsupport::pollUntil([&] { return QFile::exists(listener); }, 30000));
        // The start value of -1 differs from the expected 0, so the check on `left` also shows
        // that the call has filled it in.
        int left = -1;
        EXPECT_EQ(sys::postQuitToAll(QStringLiteral("TA_Form"), 20000, &left), 1);
        EXPECT_EQ(left, 0);
        EXPECT_EQ(q.finish(), 0);
        EXPECT_EQ(q.log(), QString()) << "no close question";
    }
    qunsetenv("STATION_RUNTIME_DIR");
}

TEST(QuillonProcess, EachProgramCaptionsItsCapacityAndVersion)
{
    // The one window library serves both programs; each main gives its own capacity.
    const struct {
        const char *name;
        const char *caption;
    } cases[] = {
        {"Quillon", "Трансивер Orvel \"Tavrik-KWZ/Sarn ostrel_300\" (версия 01.04.16)      Автономный режим"},
        {"Quillon600",
         "Трансивер Orvel \"Tavrik-KWZ/Sarn ostrel_600\" (версия 30.01.16)      Автономный режим"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir out;
        // The dump goes to a folder of the test and not to the program's home, and the script
        // quits right after it, so the file is complete once finish() returns.
        const QString caption = QDir(out.path()).filePath(QStringLiteral("caption.txt"));
        QuillonProcess q(QString::fromLatin1(c.name),
                         {"click StartGroupItem1", "dump A_Form " + caption, "quit"});
        EXPECT_EQ(q.finish(), 0);
        EXPECT_FALSE(q.log().contains(QStringLiteral("failed"))) << qPrintable(q.log());
        QFile f(caption);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The whole text is compared, including the run of spaces between the version and the
        // mode.
        EXPECT_EQ(QString::fromUtf8(f.readAll()), QString::fromUtf8(c.caption));
    }
}

TEST(QuillonProcess, StandaloneEntrySavedByteForByteAndLoadedBack)
{
    for (const char *name : programs) {
        SCOPED_TRACE(name);
        const int n = capacityOf(name);
        QTemporaryDir out;
        const QString file = QDir(out.path()).filePath(QStringLiteral("4095.jqt"));
        // Object 0010 is entered before 0002, so the saved file shows whether the records are
        // sorted. The panel type is located once, before the first insert, and both objects are
        // expected to carry it. "file" names the path ahead of the ItemSave click whose dialog
        // asks for it.
        QuillonProcess save(QString::fromLatin1(name), {"click StartGroupItem1",
                                                        "set EditMAC 4095",
                                                        "set DHCP_IP 172.16.0.9",
                                                        "set EditPort_Loc 9998",
                                                        "set Shl_IP 172.16.0.1",
                                                        "set EditAPN gprs.example.net",
                                                        "click EtherProtItem1",
                                                        "locate N_PPK NameCentral ППК GSM",
                                                        "nav NavObj Insert",
                                                        "set ObjId 0010",
                                                        "set Accnt 12AB",
                                                        "set P1 +380501234567",
                                                        "set WaitTest 5",
                                                        "nav NavObj Post",
                                                        "nav NavObj Insert",
                                                        "set ObjId 0002",
                                                        "set Accnt 00F1",
                                                        "nav NavObj Post",
                                                        "file " + file,
                                                        "click ItemSave",
                                                        "quit"});
        EXPECT_EQ(save.finish(), 0);
        EXPECT_FALSE(save.log().contains(QStringLiteral("failed"))) << qPrintable(save.log());

        // The image as the documented layout gives it.
        QByteArray image(n * 47 + 422, '\0');
        image.replace(26, 4, "00F1"); // sorted on the object number: 0002 first
        image.replace(30, 4, "0002");
        image[34] = 100; // the type chosen in the type grid
        image[35] = 4;
        // From here on it is the second record, which starts at 47. Its phone number fills the
        // first 13 bytes, and the account and object number follow at 26 and 30 as in the first
        // record.
        image.replace(47, 13, "+380501234567");
        image.replace(47 + 26, 4, "12AB");
        image.replace(47 + 30, 4, "0010");
        image[47 + 34] = 100;
        image[47 + 35] = 4;
        // The 5 entered in WaitTest is stored as 300, sixty times as much, low byte first: 2C 01.
        // The first object has no such entry and keeps zeros there.
        image[47 + 36] = char(300 & 0xFF);
        image[47 + 37] = char(300 >> 8);
        // The header follows the last possible record, not the last used one: it starts at 14100
        // for 300 objects and at 28200 for 600.
        const int h = n * 47;
        image.replace(h, 22, QByteArray::fromHex("0000c0a80103ac100009ac100001ff0f00000f270e27"));
        image.replace(h + 22, 16, "gprs.example.net");
        image[h + 86] = char(0x0F);
        image[h + 87] = char(0x27);
        // The script sets neither the baud rate nor the test period, so 9600 here and the 10 at
        // offset 97 are what the window holds on its own.
        image.replace(h + 88, 4, "9600");
        image[h + 97] = 10;
        image[h + 101] = char(0x80); // "DOVRE JQ-Tavrik<=>ЛВС", Sarn
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The size is 12 + 6 * (n * 47 + 422): with 300 records 12 + 6 * 14522 = 87144, with 600
        // records 12 + 6 * 28622 = 171744.
        EXPECT_EQ(bytes.size(), n == 300 ? 87144 : 171744);
        EXPECT_EQ(bytes.left(6), QByteArray("TransP"));
        // EXPECT_TRUE on the comparison makes a failure print this short message instead of two
        // arrays of tens of thousands of bytes.
        EXPECT_TRUE(bytes.mid(12) == packetsOf(image)) << "the file differs from the hand-made image";

        // The file is loaded by a second process with a fresh home, so the values dumped below can
        // have come from nowhere but the file.
        QuillonProcess load(QString::fromLatin1(name),
                            {"click StartGroupItem1", "file " + file, "click ItemLoad",
                             "dump EditAPN " + QDir(out.path()).filePath(QStringLiteral("apn.txt")),
                             "dump DBGrid1 " + QDir(out.path()).filePath(QStringLiteral("grid.txt")),
                             "dump ObjCountLbl " + QDir(out.path()).filePath(QStringLiteral("count.txt")),
                             "quit"});
        EXPECT_EQ(load.finish(), 0);
        // A dump that was not written gives an empty string, which then fails the comparison it is
        // used in.
        auto text = [&](const char *name) {
            QFile t(QDir(out.path()).filePath(QString::fromLatin1(name)));
            return t.open(QIODevice::ReadOnly) ? QString::fromUtf8(t.readAll()) : QString();
        };
        EXPECT_EQ(text("apn.txt"), QStringLiteral("gprs.example.net"));
        EXPECT_EQ(text("count.txt"), QStringLiteral("Количество объектов 2"));
        // Empty parts are skipped because a newline after the last row would otherwise count as
        // one more row.
        const QStringList grid = text("grid.txt").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(grid.size(), 2);
        // The row is tab-separated. The type name is not in the file, which holds the number 100,
        // so it has been looked up again; the last column counts the rows from 1. In the next row
        // the stored 300 is back as 5.
        EXPECT_EQ(grid[0], QStringLiteral("0002\t00F1\tППК GSM\t\t\t0\t100\t0\t0\t4\t1"));
        EXPECT_EQ(grid[1], QStringLiteral("0010\t12AB\tППК GSM\t+380501234567\t\t5\t100\t0\t0\t4\t2"))
            << qPrintable(grid[1]);
    }
}

TEST(QuillonProcess, FileWithServerPortZeroLoadsWithABoxAndSavesAgain)
{
    for (const char *name : programs) {
        SCOPED_TRACE(name);
        const int n = capacityOf(name);
        // A file laid out by hand whose server port is 0: the field cannot be edited, so the load
        // sets the fixed port and says so.
        QByteArray image(n * 47 + 422, '\0');
        image.replace(26, 4, "00F1");
        image.replace(30, 4, "0002");
        image[34] = 100;
        image[35] = 4;
        const int h = n * 47;
        image.replace(h, 22, QByteArray::fromHex("0000c0a80103ac100009ac100001ff0f00000f270e27"));
        image.replace(h + 22, 16, "gprs.example.net");
        image[h + 86] = char(0x0F);
        image[h + 87] = char(0x27);
        image.replace(h + 88, 4, "9600");
        image[h + 97] = 10;
        image[h + 101] = char(0x80);
        // Just the two port bytes differ between the copies. `portZero` is what the program loads,
        // while `image`, with port 9999, is what it must save afterwards.
        QByteArray portZero = image;
        portZero[h + 18] = 0;
        portZero[h + 19] = 0;
        QTemporaryDir out;
        const QString bad = QDir(out.path()).filePath(QStringLiteral("port0.jqt"));
        const QString saved = QDir(out.path()).filePath(QStringLiteral("4095.jqt"));
        {
            // The inner block closes the file, and so flushes it, before the program is started.
            QFile f(bad);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            // The 12-byte head is the text TransP and six zero bytes; the packets follow directly.
            f.write(QByteArray("TransP") + QByteArray(6, '\0') + packetsOf(portZero));
        }
        // The path and the Ok for the correction box are both given ahead of the ItemLoad click
        // that uses them. The second "file" line then names another path, so the loaded file is
        // not overwritten by the save.
        QuillonProcess q(QString::fromLatin1(name),
                         {"click StartGroupItem1", "file " + bad, "press ok", "click ItemLoad",
                          "dump EditPort1_PCN " + QDir(out.path()).filePath(QStringLiteral("port.txt")),
                          "file " + saved, "click ItemSave", "quit"});
        EXPECT_EQ(q.finish(), 0);
        const QString log = q.log();
        EXPECT_FALSE(log.contains(QStringLiteral("failed"))) << qPrintable(log);
        // The log puts a tab between caption and text and writes a line break as a backslash and
        // an n, which is why the backslash is doubled here.
        EXPECT_TRUE(log.contains(QStringLiteral("Загрузка конфигурации\tФайл загружен с исправлением.\\n"
                                                "IP-порт СИ: в файле 0")))
            << qPrintable(log);
        // The caption with its tab may occur once: a second load box would mean that something
        // besides the port was reported.
        EXPECT_EQ(log.count(QStringLiteral("Загрузка конфигурации\t")), 1) << qPrintable(log);
        QFile port(QDir(out.path()).filePath(QStringLiteral("port.txt")));
        ASSERT_TRUE(port.open(QIODevice::ReadOnly));
        EXPECT_EQ(port.readAll(), QByteArray("9999"));
        // The save is not refused: the file holds the loaded configuration with port 9999.
        QFile f(saved);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        EXPECT_EQ(bytes.size(), 12 + 6 * (n * 47 + 422));
        EXPECT_TRUE(bytes.mid(12) == packetsOf(image)) << "the saved file differs from the loaded one";
    }
}

TEST(QuillonProcess, StandaloneWithoutTheTypeTableEnds)
{
    // The script has no "quit", so the program has to end by itself. Its exit code of 1 cannot be
    // confused with the negative results of finish().
    QuillonProcess q(QStringLiteral("Quillon"), {"click StartGroupItem1"}, false);
    EXPECT_EQ(q.finish(), 1);
    EXPECT_TRUE(q.log().contains(QStringLiteral("Завершение работы\tОтсутствует таблица типов ППК!")))
        << qPrintable(q.log());
}

TEST(QuillonProcess, DatabaseModeImportsThroughTheServersAliases)
{
    // A station with a table password: the configurator gives none and reads only open tables.
    testsupport::TempStation station;
    QTemporaryDir config;
    // The session is shared by the whole test program. Its configuration file is pointed at a
    // temporary folder before the aliases are added, and that folder is passed to the started
    // programs below.
    db::Session &session = db::Session::instance();
    session.setConfigFile(QDir(config.path()).filePath(QStringLiteral("engine.ini")));
    // Both aliases lead to the same station folder, where the rows inserted below are.
    for (const char *alias : {"EditDB", "TraficDB"})
        session.addAlias(QString::fromLatin1(alias), station.veskFolder(), true);
    auto vesk = station.vesk();
    // The numbers 2 and 10 are chosen because they sort differently as text and as numbers, which
    // makes the order of the imported rows visible.
    for (const auto &[id, name] : {std::pair{2, "Аптека"}, {10, "Склад"}}) {
        vesk->exec(QStringLiteral("insert into ObjList (ID, Name, Enabled) values (:PId, :PName, 1)"),
                   {{QStringLiteral("PId"), id}, {QStringLiteral("PName"), QString::fromUtf8(name)}});
        vesk->exec(QStringLiteral("insert into TrnObj (ObjRef, TrName) values (:PId, 'T12345')"),
                   {{QStringLiteral("PId"), id}});
    }
    // Each row tests one case: account 123456 is longer than four characters and arrives as 1234,
    // the NULL phone arrives as an empty column, and type 999 is not a known panel type.
    vesk->exec(
        QStringLiteral("insert into CentralList (ObjRef, Account, TypeRef, GSM, PhoneM, WT_GSM) values "
                       "(10, '123456', 200, 1, '0501112233', 20), (2, '00AA', 100, 1, NULL, 30), "
                       "(2, '00AB', 999, 1, NULL, 30)"));
    // The count is taken before either program runs and compared after both, to show that an
    // import leaves the number of panels unchanged.
    const qint64 rowsBefore = vesk->scalar(QStringLiteral("select count(*) from CentralList")).toLongLong();
    for (const char *name : programs) {
        SCOPED_TRACE(name);
        QTemporaryDir out;
        const QString grid = QDir(out.path()).filePath(QStringLiteral("grid.txt"));
        // The number 12345 set in EditMAC goes with the name T12345 that both objects were given
        // in TrnObj. No type table is copied, so the names in the grid have to come through the
        // aliases.
        QuillonProcess q(QString::fromLatin1(name),
                         {"click StartGroupItem0", "set EditMAC 12345", "click ImpItem", "click SelAll",
                          "click RxSpeedButton1", "dump DBGrid1 " + grid,
                          "dump ObjCountLbl " + QDir(out.path()).filePath(QStringLiteral("count.txt")),
                          "quit"},
                         false, config.path());
        EXPECT_EQ(q.finish(), 0);
        EXPECT_FALSE(q.log().contains(QStringLiteral("failed"))) << qPrintable(q.log());
        QFile g(grid);
        ASSERT_TRUE(g.open(QIODevice::ReadOnly));
        const QStringList rows = QString::fromUtf8(g.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Checked items in list order ("10, ..." sorts before "2, ..."); the type 999 panel is left out.
        ASSERT_EQ(rows.size(), 2) << qPrintable(rows.join('\n'));
        // The phone 0501112233 comes out with +3 in front. In this mode the rows keep the import
        // order, 0010 before 0002, and the last column counts from 0.
        EXPECT_TRUE(rows[0].startsWith(
            QStringLiteral("0010\t1234\tППК GSM/GPRS\t+30501112233\t\t20\t200\t0\t0\t4\t0")))
            << qPrintable(rows[0]);
        EXPECT_TRUE(rows[1].startsWith(QStringLiteral("0002\t00AA\tППК GSM\t\t\t30\t100\t0\t0\t4\t1")))
            << qPrintable(rows[1]);
        QFile count(QDir(out.path()).filePath(QStringLiteral("count.txt")));
        ASSERT_TRUE(count.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(count.readAll()), QStringLiteral("Oбъектов 2"));
    }
    EXPECT_EQ(vesk->scalar(QStringLiteral("select count(*) from CentralList")).toLongLong(), rowsBefore);
    // The session outlives this test, so the aliases and the path into the temporary folder must
    // not stay behind for later tests.
    for (const char *alias : {"EditDB", "TraficDB"})
        session.deleteAlias(QString::fromLatin1(alias));
    session.setConfigFile(QString());
}

TEST(QuillonProcess, TheBuildInstallsTheStandaloneTypeTable)
{
    const QString file = testsupport::program(QStringLiteral("CentralType.db"));
    ASSERT_TRUE(QFile::exists(file));
    auto database = db::Database::openFile(file, false);
    // The ORDER BY fixes the order of the rows, without which the list could not be compared as a
    // whole.
    db::Query q(database, QStringLiteral("SELECT TypeID, NameCentral FROM CentralType ORDER BY TypeID"));
    q.open();
    QStringList rows;
    for (q.first(); !q.eof(); q.next())
        rows << QStringLiteral("%1 %2")
                    .arg(q.integer(QStringLiteral("TypeID")))
                    .arg(q.text(QStringLiteral("NameCentral")));
    // The other tests build on these rows: they locate "ППК GSM" by name and expect type 100 in
    // the saved image.
    EXPECT_EQ(rows, (QStringList{"1 ППК проводной", "100 ППК GSM", "200 ППК GSM/GPRS"}));
}
