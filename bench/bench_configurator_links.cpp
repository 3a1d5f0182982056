// The configurator's links with the 600-record image: a USB write over a pseudo-terminal to a
// transceiver that acknowledges at once (goal 6 s, i.e. at most about 0.2 ms of the program's own
// per packet; the real wire at 115200 baud needs about 17 s), and a LAN write and read against a
// transceiver on 127.0.0.1:9999 in a private network namespace (goal 1 s each).
#include "configurator/FakeTransceivers.h"
#include "configurator/links/LanLink.h"
#include "configurator/links/UsbLink.h"
#include "configurator/ui/Program.h"
#include "configurator/ui/TA_Form.h"
#include "platform/serial/Port.h"
#include "platform/sys/Registry.h"
#include "platform/ui/ScriptedAnswerer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>

using namespace quillon;

namespace
{

constexpr int kCapacity = 600;

void fill(TA_Form &form)
{
    // A reference, so the assignments below change the form's own settings directly.
    TransceiverSettings &s = form.settings();
    s.factoryNumber = QStringLiteral("54321");
    s.localIp = QStringLiteral("10.0.0.2");
    s.localPort = QStringLiteral("9999");
    s.gatewayIp = QStringLiteral("10.0.0.1");
    s.apn = QStringLiteral("internet");
    s.etherProt = ether::Kwz;
    QList<ObjectRow> rows;
    for (int i = 0; i < kCapacity; ++i)
        rows.push_back(ObjectRow{QString::number(i + 1).rightJustified(4, QLatin1Char('0')),
                                 QString::number(0x1000 + i, 16).toUpper(), 520, QStringLiteral("Лунь"),
                                 QStringLiteral("+380501234567"), QStringLiteral("+380671234567"), 1, 60, 0,
                                 4, 0});
    form.PPKTbl().setRows(rows);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QTemporaryDir home, config, runtime;
    // The three folders are set before the Program object is built, so its start already finds the
    // temporary ones in the environment.
    qputenv("STATION_HOME", home.path().toUtf8());
    qputenv("STATION_CONFIG_DIR", config.path().toUtf8());
    qputenv("STATION_RUNTIME_DIR", runtime.path().toUtf8());
    // An empty result means the private network is there. Otherwise the text is the reason,
    // printed later when the LAN part is skipped.
    const QString network = fakes::enterPrivateNetwork();
    ui::ScopedScriptedAnswerer answers;
    answers->setAutoOk(true);

    Program program(kCapacity);
    TA_Form &form = *program.A_Form;
    fill(form);

    // USB.
    serialtest::PtyPair pty;
    // A terminal that isn't raw may echo input and translate line-end bytes, which would corrupt
    // binary packets.
    pty.makeSlaveRaw();
    if (!pty.ok() || !serial::setDeviceForCom(7, pty.slavePath())) {
        std::fprintf(stderr, "no pseudo-terminal\n");
        return 1;
    }
    // Sized for the same capacity as the program, so the two images can be compared byte for byte
    // after the write.
    fakes::FakeUsbTransceiver usbFake(pty, ConfigImage::sizeFor(kCapacity));
    // Opening only starts the link. It is usable once canWrite() turns true, so the bench waits up
    // to 20 s and keeps that time out of the measurement.
    if (!program.Usb->openChoice(QStringLiteral("COM7")) ||
        !serialtest::waitFor([&] { return program.Usb->canWrite(); }, 20000)) {
        std::fprintf(stderr, "the USB link did not come up\n");
        return 1;
    }
    QElapsedTimer t;
    t.start();
    form.WrBtnClick();
    // The end of writing() says only that the program stopped, not that it succeeded, so the
    // result is checked separately below.
    const bool usbDone = serialtest::waitFor([&] { return !program.Usb->writing(); }, 120000);
    const double usbMs = t.nsecsElapsed() / 1e6;
    const int packets = usbFake.writes;
    const bool usbOk = usbDone && usbFake.image == form.image().bytes() && usbFake.crcErrors == 0;
    program.Usb->closePort();
    std::printf("USB write of the 600-record image:      %d packets\n", packets);
    // qMax keeps the division valid when no packet arrived.
    std::printf("USB write (goal 6000 ms):               %.0f ms, %.3f ms per packet%s\n", usbMs,
                usbMs / qMax(packets, 1), usbOk ? "" : "  (INCOMPLETE OR WRONG)");
    bool ok = usbOk && usbMs <= 6000;

    // LAN.
    if (!network.isEmpty()) {
        std::printf("LAN: skipped, %s\n", qPrintable(network));
    } else {
        {
            // The block destroys the registry object before the link connects. Both ends share one
            // machine, so the program's port is 9998 beside the transceiver's 9999.
            sys::Registry reg;
            reg.openKey(QString::fromLatin1(kLanPortsKey), true);
            reg.writeInteger(QStringLiteral("Local"), 9998);
        }
        fakes::FakeLanTransceiver lanFake(kCapacity);
        LanLink &lan = *program.Lan;
        if (!lanFake.bound || !lan.connectTo(QStringLiteral("127.0.0.1")) ||
            !serialtest::waitFor([&] { return lan.connected(); }, 20000)) {
            std::fprintf(stderr, "the LAN link did not come up\n");
            return 1;
        }
        t.restart();
        form.WrBtnClick();
        const bool wrote = serialtest::waitFor([&] { return !lan.exchangeRunning(); }, 60000);
        const double writeMs = t.nsecsElapsed() / 1e6;
        const bool writeOk = wrote && lanFake.written == form.image().bytes();
        // The fake now serves what it has just received, so the read that follows should bring
        // back the same 600 rows.
        lanFake.image = lanFake.written;
        t.restart();
        form.ItemReadClick();
        const bool read = serialtest::waitFor([&] { return !lan.exchangeRunning(); }, 60000);
        const double readMs = t.nsecsElapsed() / 1e6;
        const bool readOk =
            read && form.image().bytes() == lanFake.image && form.PPKTbl().count() == kCapacity;
        std::printf("LAN write (goal 1000 ms):               %.0f ms%s\n", writeMs,
                    writeOk ? "" : "  (WRONG)");
        std::printf("LAN read (goal 1000 ms):                %.0f ms%s\n", readMs, readOk ? "" : "  (WRONG)");
        // The USB result is carried on, so one failed part fails the run. When the LAN part is
        // skipped, the USB part alone decides the exit code.
        ok = ok && writeOk && readOk && writeMs <= 1000 && readMs <= 1000;
        // The link is stopped while the fake transceiver still exists, as the fake is destroyed at
        // the end of this block.
        lan.stop();
    }
    std::printf("%s\n", ok ? "within the goals" : "OVER A GOAL");
    return ok ? 0 : 1;
}
