// The real server's workstation watchdog while its database cannot be written (another program holds
// the write lock): keep-alives (a socket playing a workstation) keep the server running although
// their stamps are refused; once they stop, the server stops all the same, and what it could not
// register is on standard error.
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "common/ServiceDatagrams.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/sys/Registry.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QProcess>
#include <QThread>
#include <QUdpSocket>
#include <csignal>

using namespace receivertest;
using testsupport::ServerEnv;

namespace
{

// A process that holds the event database's write lock, as another program writing for a long time.
class LockHolder
{
public:
    LockHolder(const ServerEnv &env, int seconds)
    {
        proc.setProcessEnvironment(env.processEnvironment());
        proc.start(QStringLiteral(SERVER_CHILD_PATH),
                   {QStringLiteral("hold"), env.station.veskFolder(), QString::number(seconds)});
    }
    ~LockHolder()
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    bool held() { return proc.waitForReadyRead(20000) && proc.readLine().trimmed() == QByteArray("HELD"); }
    QProcess proc;
};

} // namespace

TEST(WatchdogStorageProcess, KeepAlivesKeepTheServerRunningThroughAStorageFailureAndItsSilenceStopsIt)
{
    ServerEnv env;
    ReceiverPty sg;
    ASSERT_TRUE(sg.ok());
    testsupport::SetReceiverPort(env, "SG", 5, 600);
    auto vesk = env.station.vesk();
    // Every event is journalled: a line is a write the locked database refuses.
    vesk->exec(QStringLiteral("update Password set CheckFQ = 1, ShortPeriod = 1"));
    quint16 servicePort = 0;
    {
        sys::Registry reg(env.registryFile());
        reg.openKey(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\WaitARM"), true);
        reg.writeString(QStringLiteral("WaitARM"), QStringLiteral("2"));
        servicePort = quint16(reg.readOrCreateInteger(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts"),
                                                      QStringLiteral("Service"), 0));
    }
    ASSERT_NE(servicePort, 0);

    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), sg.slavePath());
    QProcess server;
    QProcessEnvironment e = env.processEnvironment();
    for (const QString &key : extra.keys())
        e.insert(key, extra.value(key));
    server.setProcessEnvironment(e);
    server.start(testsupport::program(QStringLiteral("Halvorne")), {});
    ASSERT_TRUE(server.waitForStarted(10000));
    QString errors;
    server.setReadChannel(QProcess::StandardError);
    const auto readErrors = [&] {
        if (server.state() == QProcess::Running)
            server.waitForReadyRead(100);
        errors += QString::fromLocal8Bit(server.readAllStandardError());
        return errors;
    };
    struct Stop {
        QProcess &p;
        ~Stop()
        {
            if (p.state() != QProcess::NotRunning) {
                ::kill(pid_t(p.processId()), SIGTERM);
                if (!p.waitForFinished(30000))
                    p.kill();
                p.waitForFinished(5000);
            }
        }
    } stop{server};

    QUdpSocket ws;
    ASSERT_TRUE(ws.bind(QHostAddress::LocalHost, 0));
    const auto keepAlive = [&] {
        ws.writeDatagram(service::buildRequest(QStringLiteral("SRV"), QStringLiteral("DSP1"), service::KeepAlive),
                         QHostAddress::LocalHost, servicePort);
        while (ws.hasPendingDatagrams())
            ws.receiveDatagram();
    };
    keepAlive();
    // The server's start row marks its show; the watchdog's first run is a minute later.
    ASSERT_TRUE(testsupport::pollUntil(
        [&] {
            return vesk->scalar(QStringLiteral("select count(*) from StationSP where DateTimeOn is not null"))
                       .toInt() == 1;
        },
        90000))
        << readErrors().toStdString();
    QElapsedTimer sinceShow;
    sinceShow.start();
    // A workstation's row, as a workstation writes it at its start.
    vesk->exec(QStringLiteral("insert into HandlerList (Handler, WorkStation, ALive) values (1, 'DSP1', :PA)"),
               {{QStringLiteral("PA"), db::isoDateTime(QDateTime::currentDateTime())}});
    ASSERT_TRUE(sg.waitUntilServed()) << "no ACK on SG: " << readErrors().toStdString();

    LockHolder holder(env, 600);
    ASSERT_TRUE(holder.held());
    // A line the database cannot take: reception stops, the line is refused.
    EXPECT_EQ(sg.exchange(withDC4(pulseLine("4321")), 1), QByteArray(1, kNAK));
    ASSERT_TRUE(testsupport::pollUntil(
        [&] { return readErrors().contains(QStringLiteral("События не записываются в базу данных")); }, 60000))
        << errors.toStdString();
    const QDateTime stamped =
        vesk->scalar(QStringLiteral("select ALive from HandlerList where WorkStation = 'DSP1'")).toDateTime();

    // Keep-alives every two seconds until well past the watchdog's first runs.
    while (sinceShow.elapsed() < 80000) {
        keepAlive();
        ASSERT_FALSE(server.waitForFinished(2000)) << "the server stopped beside keep-alives: "
                                                   << readErrors().toStdString();
    }
    EXPECT_EQ(vesk->scalar(QStringLiteral("select ALive from HandlerList where WorkStation = 'DSP1'")).toDateTime(),
              stamped)
        << "a stamp was written while the database was held";

    // Silence: the server stops all the same, and says what it could not register.
    QElapsedTimer sinceSilence;
    sinceSilence.start();
    ASSERT_TRUE(server.waitForFinished(100000)) << "the server still runs: " << readErrors().toStdString();
    EXPECT_GE(sinceSilence.elapsed(), 50000);
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 5) << readErrors().toStdString();
    readErrors();
    EXPECT_TRUE(errors.contains(QStringLiteral("Событие DSP1 (ARM) не зарегистрировано"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Событие ARM! (ARM) не зарегистрировано"))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Нет активных приложений \"АРМ диспетчера\"")))
        << errors.toStdString();
}
