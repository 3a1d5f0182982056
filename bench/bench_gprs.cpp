// GPRS datagrams per second registered by the server: datagrams sent over UDP on loopback to the
// transport module's GPRS socket, each echoed and its message registered (event list, journal,
// classification), on a station of 1,000 GPRS objects. The event data module alone, no main window.
#include "bench/BenchStation.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "platform/sys/Wait.h"
#include "server/app/Server.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/UdpServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <cstdio>

namespace
{

constexpr int kObjects = 1000;
constexpr int kDatagrams = 1500;

QString hex4(int i)
{
    // Zero-padded to four digits, so 1 gives 0001 and 1000 gives 03E8. The station rows and the
    // datagrams both take their account from here, which keeps the two spellings identical.
    return QStringLiteral("%1").arg(i, 4, 16, QLatin1Char('0')).toUpper();
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is constructed, which picks its platform plugin then;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString root = bench::makeBenchStation(dir, {"TraficDB"});
    {
        auto db = db::Database::openFolder(root + QStringLiteral("/VeskDB"));
        // One transaction for all 3,000 inserts, which spares a commit for each row.
        db->begin();
        for (int i = 1; i <= kObjects; ++i) {
            const QVariantMap p{{QStringLiteral("PI"), i}, {QStringLiteral("PA"), hex4(i)}};
            db->exec(
                QStringLiteral(
                    "insert into ObjList (ID, Name, Enabled, Mode, Prior) values (:PI, 'Объект', 1, 1, 1)"),
                p);
            db->exec(QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed) "
                                    "values (:PI, :PA, 1, 1, 1)"),
                     p);
            db->exec(QStringLiteral(
                         "insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                         "Name, Prior) values (:PI, :PA, '2E', 16, 1, 1, 'Тест', 1)"),
                     p);
        }
        db->commit();
    }

    using namespace halvorne;
    auto *dataModule = new TVeskDataModule;
    Server::ConnectServices(dataModule);
    dataModule->VeskDataModuleCreate();
    // Stopped so that the timer's periodic work does not fall into the measured loop.
    dataModule->RefreshTimer->stop();
    MaxRE = 16384;

    TEventRegistration registration(*dataModule);
    dataModule->SetEventIntake(&registration);
    TUdpServices udp(registration, dataModule);
    QUdpSocket echo;
    // Port 0 lets the system pick a free port, so localPort() below is meaningful only after this
    // bind.
    echo.bind(QHostAddress::LocalHost, 0);
    UdpPorts ports;
    ports.gprs = 0;
    ports.service = 0;
    ports.gprsEcho = echo.localPort();
    udp.Start(ports);
    // Read back after Start, because the port was asked for as 0.
    const quint16 gprsPort = udp.JQ_GPRS->localPort();

    QUdpSocket sender;
    int echoed = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kDatagrams; ++i) {
        // For i = 0 this is HDR10000, byte 2, 0001zz2E, byte 3. At i = 1000 the account wraps to
        // 0001, so 1,500 datagrams reach objects 1 to 500 twice and the rest once. The code 2E
        // matches the EventList row of each object.
        const QByteArray datagram =
            "HDR" + QByteArray::number(10000 + i) + '\x02' + hex4(1 + i % kObjects).toLatin1() + "zz2E\x03";
        sender.writeDatagram(datagram, QHostAddress::LocalHost, gprsPort);
        // One datagram in flight at a time, as a receiver waits for its echo.
        sys::waitUntil([&echo] { return echo.hasPendingDatagrams(); }, 2000, 0);
        // Takes whatever has arrived. After a timeout the loop sends the next datagram anyway, and
        // a late echo is still counted in a later round.
        while (echo.hasPendingDatagrams()) {
            echo.receiveDatagram();
            ++echoed;
        }
    }
    // At least 1, as the rate below divides by it.
    const qint64 ms = std::max<qint64>(1, timer.elapsed());
    // Counted while the module and its connection still exist. The rate uses these rows, not the
    // echoes: 1,500 rows in 750 ms print as 2000.
    const int journal = dataModule->TraficDB->scalar(QStringLiteral("select count(*) from Events")).toInt();
    udp.Stop();
    delete dataModule;
    Server::ConnectServices(nullptr);

    std::printf("datagrams sent:                 %d\n", kDatagrams);
    std::printf("datagrams echoed:               %d\n", echoed);
    std::printf("journal rows registered:        %d\n", journal);
    std::printf("GPRS datagrams per second:      %.0f\n", journal * 1000.0 / double(ms));
    return 0;
}
