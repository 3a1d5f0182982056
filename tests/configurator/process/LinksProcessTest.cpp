// The real Quillon and Quillon600 over their links, offscreen, driven by the UI and dialog scripts:
// a write over USB to a transceiver on a pseudo-terminal mapped as COM7, and a LAN read and write
// against a transceiver on 127.0.0.1:9999 in a private network namespace.
#include "configurator/FakeTransceivers.h"
#include "support/Paths.h"

#include "configurator/core/Image.h"
#include "platform/serial/Port.h"
#include "platform/sys/QuitChannel.h"
#include "platform/sys/Registry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// The folder is a function static, so it lasts until the test program exits. start() hands it to
// each started program as STATION_RUNTIME_DIR and quit() sets the same path in this process, so
// the quit request looks where the program listens.
QString runtimeDir()
{
    static QTemporaryDir dir;
    return dir.path();
}

// One started program with its own home and config folders, so runs share neither dialogs.log nor
// registry.ini. A test constructs it, fills the registry file, calls start(), waits on the log and
// then calls quit(). The destructor body ends the process before the members, and with them the
// folders, are destroyed.
class LinkedQuillon
{
public:
    explicit LinkedQuillon(const QString &program) : program_(program)
    {
        // The type table has to be in the home folder before start(), because stand-alone mode
        // ends at once without it.
        QFile::copy(testsupport::program(QStringLiteral("CentralType.db")), file("CentralType.db"));
    }
    ~LinkedQuillon()
    {
        // A failed ASSERT leaves the test before quit() is reached. The kill here keeps the
        // program from outliving its folders and the QProcess from being destroyed while it runs.
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    QString file(const char *name) const { return QDir(home_.path()).filePath(QString::fromLatin1(name)); }
    QString registryFile() const { return QDir(config_.path()).filePath(QStringLiteral("registry.ini")); }
    void start(const QStringList &script)
    {
        QFile ui(file("ui-script.txt"));
        ui.open(QIODevice::WriteOnly);
        ui.write((script.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
        // Closing flushes the script to disk before the program is started and reads it.
        ui.close();
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.insert(QStringLiteral("STATION_HOME"), home_.path());
        e.insert(QStringLiteral("STATION_CONFIG_DIR"), config_.path());
        e.insert(QStringLiteral("STATION_RUNTIME_DIR"), runtimeDir());
        e.insert(QStringLiteral("STATION_UI_SCRIPT"), ui.fileName());
        e.insert(QStringLiteral("STATION_DIALOG_LOG"), file("dialogs.log"));
        // A dialog script inherited from the caller's environment could answer the boxes; here the
        // answers come from the "press" and "file" lines of the UI script.
        e.remove(QStringLiteral("STATION_DIALOG_SCRIPT"));
        proc.setProcessEnvironment(e);
        proc.setProcessChannelMode(QProcess::ForwardedChannels);
        proc.start(testsupport::program(program_), {});
    }
    QString log() const
    {
        QFile f(file("dialogs.log"));
        // A log that does not exist yet reads as empty, so waitForLog() can start polling before
        // the program has shown its first dialog.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Keeps the test's event loop (the fake transceivers) running until the log shows `text`.
    bool waitForLog(const QString &text, int ms = 120000)
    {
        return serialtest::waitFor([&] { return log().contains(text); }, ms);
    }
    // Ends the program by the server's quit request; its exit code.
    int quit()
    {
        // The variable is set in this process just for the call; the child got its own copy in
        // start().
        qputenv("STATION_RUNTIME_DIR", runtimeDir().toUtf8());
        sys::postQuitToAll(QStringLiteral("TA_Form"), 20000);
        qunsetenv("STATION_RUNTIME_DIR");
        // Waiting through waitFor() instead of QProcess::waitForFinished() keeps the fake
        // transceiver answering while the program closes.
        serialtest::waitFor([&] { return proc.state() == QProcess::NotRunning; }, 60000);
        // A program that still runs and one that crashed both give -1, so a comparison with 0
        // catches either.
        return proc.state() == QProcess::NotRunning && proc.exitStatus() == QProcess::NormalExit
                   ? proc.exitCode()
                   : -1;
    }
    QProcess proc;

private:
    QString program_;
    QTemporaryDir home_, config_;
};

const char *const programs[] = {"Quillon", "Quillon600"};

int capacityOf(const char *program)
{
    // The QByteArray makes this a comparison of the text; two const char pointers would compare
    // addresses.
    return QByteArray(program) == "Quillon600" ? 600 : 300;
}

} // namespace

TEST(LinksProcess, UsbWriteOverAPseudoTerminal)
{
    for (const char *name : programs) {
        SCOPED_TRACE(name);
        const int n = capacityOf(name);
        serialtest::PtyPair pty;
        ASSERT_TRUE(pty.ok());
        // Raw mode has to be set before the program writes: a terminal's default line handling
        // would echo and translate bytes of the binary packets.
        pty.makeSlaveRaw();
        // The image is one 47-byte record per object and a 422-byte header: 300 * 47 + 422 = 14522
        // bytes for Quillon, 28622 for Quillon600.
        fakes::FakeUsbTransceiver fake(pty, n * 47 + 422);
        LinkedQuillon q(QString::fromLatin1(name));
        {
            // The inner block ends the registry object before the program starts, so the COM7
            // mapping is in place when the script chooses that port.
            sys::Registry reg(q.registryFile());
            ASSERT_TRUE(reg.openKey(QString::fromLatin1(serial::kPortMapKey), true));
            ASSERT_TRUE(reg.writeString(QStringLiteral("COM7"), pty.slavePath()));
        }
        QTemporaryDir out;
        const QString saved = QDir(out.path()).filePath(QStringLiteral("4095.jqt"));
        // The file is saved before the write and nothing is edited in between, so the file and the
        // link must carry the same packets. The Ok is given ahead of the click on WrBtn that
        // brings up the box.
        q.start({"click StartGroupItem1", "set EditMAC 4095", "set DHCP_IP 172.16.0.9",
                 "set EditPort_Loc 9998", "set Shl_IP 172.16.0.1", "set EditAPN gprs.example.net",
                 "click EtherProtItem1", "locate N_PPK NameCentral ППК GSM", "nav NavObj Insert",
                 "set ObjId 0010", "set Accnt 12AB", "nav NavObj Post", "file " + saved, "click ItemSave",
                 "choose COM7", "click USB1", "wait 2000", "press ok", "click WrBtn"});
        ASSERT_TRUE(q.waitForLog(QStringLiteral("Запись конфигурации трансивера № 4095 выполнена")))
            << qPrintable(q.log());
        EXPECT_EQ(q.quit(), 0);
        EXPECT_FALSE(q.log().contains(QStringLiteral("failed"))) << qPrintable(q.log());
        EXPECT_TRUE(q.log().contains(QStringLiteral("Выбор Com-порта")));
        EXPECT_EQ(fake.crcErrors, 0);
        EXPECT_EQ(fake.orderErrors, 0);
        QFile f(saved);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The first 12 bytes are the file's own head and do not go over the link.
        EXPECT_EQ(fake.fresh, f.readAll().mid(12)) << "the packets of the file saved from the same window";
        EXPECT_EQ(fake.image.mid(26, 4), QByteArray("12AB"));
    }
}

TEST(LinksProcess, LanReadThenWriteBack)
{
    // The fake needs the fixed port 9999, which another process on the host could hold. A
    // non-empty result is the reason why no private network could be made, and the test is then
    // skipped.
    const QString why = fakes::enterPrivateNetwork();
    if (!why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    for (const char *name : programs) {
        SCOPED_TRACE(name);
        const int n = capacityOf(name);
        fakes::FakeLanTransceiver fake(n);
        ASSERT_TRUE(fake.bound);
        quillon::ConfigImage img(n);
        // Slots count from 1. Both texts fill their four bytes exactly and get no terminating
        // zero.
        auto put = [&](int slot, const char *account, const char *obj) {
            for (int i = 0; i < 4; ++i) {
                img.setByte(img.recordOffset(slot) + quillon::rec::Account + i, quint8(account[i]));
                img.setByte(img.recordOffset(slot) + quillon::rec::Obj + i, quint8(obj[i]));
            }
        };
        // The first and the last slot are used with empty ones between, so the read has to go
        // through the whole list and the write has to close the gap.
        put(1, "AB01", "0007");
        put(n, "CD02", "0900");
        // The script types no factory number, so 777 in the two log messages can come just from
        // the image that was read.
        img.setHeader32(quillon::hdr::FactoryNumber, 777);
        img.setHeaderText(quillon::hdr::Apn, quillon::hdr::ApnSize, "apn.read");
        img.setHeaderText(quillon::hdr::Baud, quillon::hdr::BaudSize, "9600");
        img.setHeader32(quillon::hdr::ServerIp, quillon::StrToIp(QStringLiteral("10.0.0.3")));
        img.setHeader32(quillon::hdr::LocalIp, quillon::StrToIp(QStringLiteral("10.0.0.7")));
        img.setHeader32(quillon::hdr::Gateway, quillon::StrToIp(QStringLiteral("10.0.0.1")));
        img.setHeader16(quillon::hdr::ServerPort, 9999);
        img.setHeader16(quillon::hdr::LocalPort, 5000);
        img.setHeader32(quillon::hdr::TestPeriod, 10);
        fake.image = img.bytes();
        LinkedQuillon q(QString::fromLatin1(name));
        {
            sys::Registry reg(q.registryFile());
            ASSERT_TRUE(reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\QUILLON\\UdpPorts"), true));
            ASSERT_TRUE(reg.writeInteger(QStringLiteral("Local"), 9998));
        }
        QTemporaryDir out;
        const QString rows = QDir(out.path()).filePath(QStringLiteral("rows.txt"));
        q.start({"click StartGroupItem1", "enter 127.0.0.1", "click Lan", "wait 5000", "press ok",
                 "click ItemRead", "wait 5000", "dump DBGrid1 " + rows, "click EtherProtItem0", "press ok",
                 "click WrBtn"});
        ASSERT_TRUE(q.waitForLog(QStringLiteral("Запись конфигурации трансивера № 777 выполнена")))
            << qPrintable(q.log());
        EXPECT_EQ(q.quit(), 0);
        EXPECT_FALSE(q.log().contains(QStringLiteral("failed"))) << qPrintable(q.log());
        EXPECT_TRUE(q.log().contains(QStringLiteral("Чтение конфигурации трансивера № 777 выполнено.")));
        QFile f(rows);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString dumped = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(dumped.contains(QStringLiteral("AB01")) && dumped.contains(QStringLiteral("CD02")))
            << qPrintable(dumped);
        // The list read, written back packed into slots 1 and 2.
        EXPECT_EQ(fake.written.mid(26, 4), QByteArray("AB01"));
        // CD02 was read from slot n and now stands in slot 2, whose account begins at 47 + 26 =
        // 73.
        EXPECT_EQ(fake.written.mid(47 + 26, 4), QByteArray("CD02"));
        EXPECT_EQ(fake.count("AT+FPDE"), 1);
    }
}
