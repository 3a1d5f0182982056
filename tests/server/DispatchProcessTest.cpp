// The real server program sends a fire that a GPRS datagram brings to a fake 112 service on
// 127.0.0.1; a stop during the send leaves the row for the next run; a binary answer is taken once;
// a service that trickles bytes does not hold a channel, and the receiver lines keep being answered.
#include "FakeDispatchService.h"
#include "ReceiverPty.h"
#include "ServerFixture.h"
#include "support/Paths.h"

#include "common/Cp1251.h"
#include "platform/sys/Registry.h"
#include "server/intake/DispatchFraming.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QUdpSocket>
#include <csignal>

using testsupport::DispatchReply;
using testsupport::FakeDispatchService;
using testsupport::ServerEnv;
using testsupport::spinUntil;
using namespace receivertest;

namespace
{

// Each test gets its own station, fake service and server process, built in that order and
// destroyed in reverse, so the process is gone before the station it works on. SetUp fills the
// station, start() runs the program on it, fireByGprs() raises the alarm and stop() ends the run.
// Tests that need other Password settings change them before start().
class DispatchProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto db = env.station.vesk();
        // The comment holds a real CR LF: its first line feeds the address, and Keys becomes the
        // AddInfo that the first test looks for.
        db->exec(QStringLiteral(
            "insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior, DistrictRef, ObjType, Comment, "
            "ObjAreal) "
            "values (1, 'Склад', 'ул. Заводская, 1', 1, 1, 5, 3, 2, '1.Street 5\r\nKeys', '05')"));
        db->exec(
            QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, TypeRef, "
                           "WaitOpen, DefCId) values (1, '00CD', 1, 1, 1, 1, 45, 0)"));
        db->exec(
            QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                           "Alarm, Name, Prior) values (1, '00CD', '2E', 2, 1, 1, 1, 'Пожар', 3)"));
        // The port is known only at run time; the service is a member and so exists before SetUp.
        // VerNumber = 2 makes the server send header and text in one piece.
        db->exec(QStringLiteral(
                     "update Password set C1_On = 1, C1_IP = '127.0.0.1', C1_Port = :PP, C1_WaitAck = 30, "
                     "ProtType = 1, VerNumber = 2, ShortPeriod = 1, NetTest = 600"),
                 {{QStringLiteral("PP"), service.port()}});
    }
    // Needed when a test leaves early on a failed assertion and does not reach stop(); after an
    // orderly stop there is nothing to do.
    void TearDown() override
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.kill();
            proc.waitForFinished(5000);
        }
    }
    // A failed ASSERT in here returns from this helper only, so a test that must not go on without
    // a server wraps the call in ASSERT_NO_FATAL_FAILURE. Entries of extra win over those of the
    // station's environment.
    void start(const QProcessEnvironment &extra = {})
    {
        QProcessEnvironment e = env.processEnvironment();
        for (const QString &key : extra.keys())
            e.insert(key, extra.value(key));
        proc.setProcessEnvironment(e);
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        proc.start(testsupport::program(QStringLiteral("Halvorne")), {});
        ASSERT_TRUE(proc.waitForStarted(10000));
        // Up once the start row is written.
        ASSERT_TRUE(spinUntil(
            [&] {
                // The count must be exactly 1, so start() fits one call per test on a fresh
                // station.
                return scalar("select count(*) from StationSP where DateTimeOn is not null").toInt() == 1;
            },
            30000));
    }
    // The port is looked up in the station's registry file. The datagram is a header, 0x02, the
    // account 00CD with the event 2e, and 0x03; the literal is split after \x02 because the hex
    // escape would otherwise swallow the digits of 00CD. The lower-case 2e must find the zone
    // stored as 2E.
    void fireByGprs()
    {
        sys::Registry reg(env.registryFile());
        const auto port = quint16(
            reg.readOrCreateInteger(QStringLiteral("\\SOFTWARE\\KESTA\\HALVORNE\\UdpPorts"), "GPRS", 0));
        QUdpSocket gprs;
        gprs.writeDatagram("HEADER01\x02"
                           "00CDzz2e\x03",
                           QHostAddress::LocalHost, port);
    }
    // A process ended by an unhandled signal is reported as CrashExit, so NormalExit shows that
    // the server catches SIGTERM and returns by itself within 30 seconds.
    void stop()
    {
        ::kill(pid_t(proc.processId()), SIGTERM);
        ASSERT_TRUE(spinUntil([&] { return proc.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(proc.exitStatus(), QProcess::NormalExit);
    }
    QVariant scalar(const char *sql) { return env.station.vesk()->scalar(QString::fromLatin1(sql)); }

    ServerEnv env;
    FakeDispatchService service;
    QProcess proc;
};

TEST_F(DispatchProcess, FireReachesTheServiceAndIsMarkedSent)
{
    service.replies = {DispatchReply::status('0')};
    ASSERT_NO_FATAL_FAILURE(start());
    fireByGprs();
    // Group 01 is the channel that delivered; a delivery on the second channel has 02.
    ASSERT_TRUE(spinUntil([&] {
        return scalar("select count(*) from RemoteData where Send = 1 and AckDateTime is not null").toInt() ==
                   1 &&
               scalar("select count(*) from Events where Event = '01' and \"Group\" = '01'").toInt() == 1;
    })) << "the fire was not delivered";
    ASSERT_EQ(service.messages(), 1);
    // Version 2: the header and the message in one piece.
    const QByteArray bytes = service.connections()[0]->bytes;
    const QByteArray text = bytes.mid(16);
    // The header is rebuilt from the length of the text that arrived, so a message cut short or
    // run together with another fails here.
    EXPECT_EQ(bytes.left(16), halvorne::dispatch::SosHeader(text.size()));
    const QString xml = cp1251::decode(text);
    EXPECT_TRUE(xml.contains(QStringLiteral("<TransmCode>00CD</TransmCode>\r\n"))) << xml.toStdString();
    EXPECT_TRUE(xml.contains(QStringLiteral("<SectionText>Пожар</SectionText>\r\n")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<AddInfo>Keys</AddInfo>\r\n")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<Section>E</Section>\r\n"))); // no Contact ID: second character
    EXPECT_EQ(scalar("select count(*) from Events where Event = '0E1'").toInt(), 1);
    stop();
    // Checked after stop() so that rows written while shutting down are counted too.
    EXPECT_EQ(scalar("select count(*) from Events where Event = 'FF'").toInt(), 0);
}

TEST_F(DispatchProcess, ChannelOneRefusedChannelTwoDelivers)
{
    // A port that was free a moment ago and has no listener once the block closes: connecting to
    // it is refused at once, without an answer wait.
    quint16 closed = 0;
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        closed = s.serverPort();
    }
    env.station.vesk()->exec(
        QStringLiteral("update Password set C1_Port = :P1, C2_On = 1, C2_IP = '127.0.0.1', "
                       "C2_Port = :P2, C2_WaitAck = 30, VerNumber = 1"),
        {{QStringLiteral("P1"), closed}, {QStringLiteral("P2"), service.port()}});
    service.replies = {DispatchReply::status('0')};
    ASSERT_NO_FATAL_FAILURE(start());
    fireByGprs();
    ASSERT_TRUE(spinUntil([&] {
        return scalar("select count(*) from Events where Event = '01' and \"Group\" = '02'").toInt() == 1;
    })) << "channel 2 did not deliver";
    EXPECT_EQ(scalar("select count(*) from RemoteData where Send = 1").toInt(), 1);
    // Channel 1 is tried twice before channel 2 gets the row, and channel 2 needs one try: two 0E1
    // events and one 0E2.
    EXPECT_EQ(scalar("select count(*) from Events where Event = '0E1'").toInt(), 2);
    EXPECT_EQ(scalar("select count(*) from Events where Event = '0E2'").toInt(), 1);
    // Version 1: header and text, the text announced by its length.
    ASSERT_EQ(service.messages(), 1);
    const QByteArray bytes = service.connections()[0]->bytes;
    EXPECT_EQ(bytes.left(16), halvorne::dispatch::SosHeader(bytes.size() - 16));
    stop();
}

TEST_F(DispatchProcess, StopDuringASendLeavesTheRowUnsent)
{
    service.replies = {DispatchReply::silence()};
    ASSERT_NO_FATAL_FAILURE(start());
    fireByGprs();
    // Waiting for the message first makes sure that the stop falls into the wait for an answer,
    // which C1_WaitAck = 30 keeps open long enough.
    ASSERT_TRUE(spinUntil([&] { return service.messages() == 1; })) << "the service got nothing";
    stop();
    EXPECT_EQ(scalar("select count(*) from RemoteData where Send = 0 and AckDateTime is null").toInt(), 1);
    EXPECT_EQ(scalar("select count(*) from Events where Event = '01'").toInt(), 0);
    EXPECT_EQ(scalar("select count(*) from Events where Event = 'FF'").toInt(), 0);
}

TEST_F(DispatchProcess, BinaryAnswerDeliversTheFireOnceAndItIsNotResent)
{
    service.replies = {DispatchReply::binary(0)};
    ASSERT_NO_FATAL_FAILURE(start());
    // The counts are compared for equality, so an extra event or row would also keep this from
    // turning true.
    auto delivered = [&](int rows) {
        return spinUntil(
            [&] {
                return scalar("select count(*) from RemoteData where Send = 1 and AckDateTime is not null")
                               .toInt() == rows &&
                       scalar("select count(*) from Events where Event = '01' and \"Group\" = '01'")
                               .toInt() == rows;
            },
            20000);
    };
    fireByGprs();
    ASSERT_TRUE(delivered(1)) << "the binary answer was not taken";
    fireByGprs();
    ASSERT_TRUE(delivered(2)) << "the second fire was not delivered";
    // Each row went out once: the first was not offered again with the second.
    EXPECT_EQ(service.messages(), 2);
    // Two messages with different Ref values prove that they are two rows and not one row sent
    // twice.
    const QList<int> refs = service.refs();
    ASSERT_EQ(refs.size(), 2);
    EXPECT_NE(refs[0], refs[1]);
    EXPECT_EQ(scalar("select count(*) from Events where Event = '0E1'").toInt(), 2);
    stop();
    EXPECT_EQ(scalar("select count(*) from Events where Event = 'FF'").toInt(), 0);
    EXPECT_EQ(scalar("select count(*) from RemoteData where Send = 0").toInt(), 0);
}

TEST_F(DispatchProcess, TricklingChannelOneGivesWayToChannelTwoWhileLinesAreAnswered)
{
    // Channel 1 trickles a byte a second and never completes an answer; channel 2 answers.
    service.replies = {DispatchReply::trickle(QByteArray(300, 'x'), 1000)};
    FakeDispatchService two;
    two.replies = {DispatchReply::binary(0)};
    // Both waits are shortened to 10 so that two tries on channel 1 plus the delivery on channel 2
    // fit into the minute. The trickle lasts for 300 bytes at one a second, far longer than that,
    // so only the server's own time limit can end a try.
    env.station.vesk()->exec(
        QStringLiteral("update Password set C1_WaitAck = 10, C2_On = 1, C2_IP = '127.0.0.1', C2_Port = :P2, "
                       "C2_WaitAck = 10"),
        {{QStringLiteral("P2"), two.port()}});
    // A receiver line on COM5.
    ReceiverPty line;
    ASSERT_TRUE(line.ok());
    testsupport::SetReceiverPort(env, "SG", 5);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), line.slavePath());
    start(extra);
    ASSERT_TRUE(line.waitUntilServed()) << "no ACK on the receiver line";

    auto deliveredOnTwo = [&] {
        return scalar("select count(*) from Events where Event = '01' and \"Group\" = '02'").toInt() == 1;
    };
    QElapsedTimer sinceFire;
    sinceFire.start();
    fireByGprs();
    // The row must be through channel 2 within a minute of the fire; meanwhile every line sent gets its
    // ACK.
    int lines = 0, acks = 0;
    bool delivered = false;
    // Each pass sends one line, expects a single ACK byte back, and then gives the delivery up to
    // 2 seconds. Five lines therefore mean at least four passes without a delivery, about 8
    // seconds in which channel 1 was held and the line still answered.
    while (!delivered && sinceFire.elapsed() < 60000) {
        ++lines;
        if (line.exchange(withDC4(pulseLine("4321", 'E', '1', "13")), 1) == QByteArray(1, kACK))
            ++acks;
        delivered = spinUntil(deliveredOnTwo, 2000);
    }
    ASSERT_TRUE(delivered) << "not delivered on channel 2 within a minute of the fire";
    EXPECT_EQ(acks, lines);
    // Channel 1 was held for both its tries (two answer waits each at most): lines went on meanwhile.
    EXPECT_GE(lines, 5);
    EXPECT_EQ(service.messages(), 2);
    EXPECT_EQ(two.messages(), 1);
    EXPECT_EQ(scalar("select count(*) from RemoteData where Send = 1").toInt(), 1);
    EXPECT_EQ(scalar("select count(*) from Events where Event = '01' and \"Group\" = '01'").toInt(), 0);
    // The line still answers after the send.
    EXPECT_EQ(line.exchange(withDC4(pulseLine("4321", 'E', '1', "13")), 1), QByteArray(1, kACK));
    stop();
    EXPECT_EQ(scalar("select count(*) from Events where Event = 'FF'").toInt(), 0);
}

} // namespace
