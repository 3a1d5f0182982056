// The console-interface lines of the real server program: a fake console-interface device on the
// master side of a pseudo-terminal sends frames of every kind and class, good and bad, and reads the
// replies; the rows they leave are read from the station's tables.
#include "ConsoleFrameBuilder.h"
#include "ServerFixture.h"
#include "platform/serial/SerialTestSupport.h"
#include "support/Paths.h"
#include "support/Poll.h"

#include "platform/serial/Port.h"

#include <QProcess>
#include <QThread>
#include <csignal>
#include <termios.h>

using namespace usptest;
using testsupport::ServerEnv;
using testsupport::ServerProcess;

namespace
{

// The 30 s default is only a ceiling for slow machines. A condition that already holds costs
// almost nothing.
bool waitFor(const std::function<bool()> &cond, int ms = 30000)
{
    return testsupport::pollUntil(cond, ms);
}

// Plays the device on the master side, while the server opens the slave path as its serial port.
// The slave is made raw in the constructor, before the server is started on it.
class DevicePty : public serialtest::PtyPair
{
public:
    DevicePty() { makeSlaveRaw(); }

    // A ready frame until the server answers it: its port is open and reading.
    bool waitUntilServed()
    {
        // 60 tries of up to 500 ms each give the server about 30 s to open the port. Frames from
        // earlier tries may still be queued and answered late, so the extra replies are drained.
        // Otherwise the next exchange would read one of them as its own.
        for (int i = 0; i < 60; ++i) {
            send(frame(1, 0x80, 0, 0, QByteArray()));
            if (readExactly(6, 500).size() == 6) {
                drainUntilQuiet();
                return true;
            }
        }
        return false;
    }

    // Sends a frame and reads its reply: 6 bytes, or nothing within `quietMs`.
    QByteArray exchange(const QByteArray &bytes, int quietMs = 400)
    {
        send(bytes);
        // `quietMs` limits only the wait for the first read. Once some bytes have come, the rest
        // get 5 s, so a slow reply is not taken for a short one. If the rest never comes, the
        // partial bytes are returned and the caller's comparison fails showing them.
        QByteArray got = readExactly(6, quietMs);
        if (!got.isEmpty() && got.size() < 6)
            got += readExactly(6 - got.size(), 5000);
        return got;
    }
};

// Four bytes plus a two-byte CRC make the 6 bytes that `exchange` reads. In replies to class 1
// frames the high half of `data` repeats the third argument of `frame`: 2 gives 0x20, 1 gives
// 0x10. Classes 0x12 and 0x80 are answered with 0 there.
QByteArray reply(int address, int code, int data)
{
    QByteArray r = bytes({address, 0xFE, code, data});
    appendCrc16(r);
    return r;
}

} // namespace

TEST(ConsoleLineProcess, EveryKindAndClassGetsItsReplyAndLeavesItsRows)
{
    ServerEnv env;
    DevicePty usp1, usp2;
    ASSERT_TRUE(usp1.ok() && usp2.ok());
    testsupport::SetReceiverPort(env, "USP1", 5, 80);
    testsupport::SetReceiverPort(env, "USP2", 6, 2); // silent: the link-loss event every 2 s
    auto db = env.station.vesk();
    db->exec(QStringLiteral("update Password set ShortPeriod = 1")); // every event journalled
    // Object 7 is the one found by the caller's number 671234567. Object 8 has MI 0, so a caller
    // sent as "000000000" would match it if zero counted as a number. RT_GSM of object 7 starts at
    // 0 with WT_GSM at 5, which a later check relies on.
    db->exec(QStringLiteral(
        "insert into CentralList (ObjRef, Account, Enabled, MI, TypeRef, WT_GSM, RT_GSM, DefCId, RF) values "
        "(7, '1230', 1, 671234567, 27, 5, 0, 0, 0), (8, '5678', 1, 0, 5, 0, 0, 0, 0), "
        "(9, '12AB', 1, NULL, 5, 0, 0, 1, 0)"));
    // Both fault fields start non-zero, so finding 0 in them at the end proves that a call cleared
    // them.
    db->exec(QStringLiteral(
        "insert into ObjList (ID, Name, Enabled, FaultLnkGSM, CntM00) values (7, 'Объект', 1, 1, 3)"));
    QProcessEnvironment extra;
    // The number in the variable's name must be the port number given to SetReceiverPort. It ties
    // COM5 to this pseudo-terminal.
    extra.insert(QStringLiteral("STATION_COM5"), usp1.slavePath());
    extra.insert(QStringLiteral("STATION_COM6"), usp2.slavePath());

    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(usp1.waitUntilServed()) << "no reply on USP1";

    const QByteArray caller = "671234567";
    const QByteArray good2 = frame(2, 1, 2, 2, bytes({1}));
    QByteArray badCrc = good2;
    // Index 6 is the single data byte. Changing it from 1 to 3 and leaving the CRC alone makes the
    // CRC the only fault.
    badCrc[6] = char(0x03);
    // The old CRC is cut off, the sixth byte is set to 3 although one data byte follows, and the
    // CRC is computed anew. The frame can therefore be refused only for its count, not for its
    // CRC.
    QByteArray countMismatch = good2.left(good2.size() - 2);
    countMismatch[5] = char(3);
    appendCrc16(countMismatch);
    // The cases run in order against one server and the table checks below count the rows of all
    // of them together, so adding, removing or repeating a case changes those counts. In the "bad
    // sum" case the 15 digits add up to 88. Contact ID wants a multiple of 15, so the right check
    // digit is 2 and the 3 sent is wrong.
    struct Case {
        const char *name;
        QByteArray frame;
        QByteArray reply; // empty: none
    } cases[] = {
        {"kind 1 working line", frame(2, 1, 2, 1, callerData(caller, bytes({5}))), reply(2, 0x11, 0x20)},
        {"kind 1 test line", frame(3, 1, 2, 1, callerData(caller, bytes({5}))), reply(3, 0x14, 0x20)},
        {"kind 1 caller 0", frame(2, 1, 2, 1, callerData("000000000", bytes({5}))), QByteArray()},
        {"kind 1 without number", frame(2, 1, 2, 1, bytes({1, 2, 3})), QByteArray()},
        {"kind 2", good2, reply(2, 0x11, 0x20)},
        {"kind 3", frame(2, 1, 2, 3, bytes({4})), reply(2, 0x15, 0x20)},
        {"kind 3 beyond 15", frame(2, 1, 2, 3, bytes({16})), QByteArray()},
        {"kind 4", frame(2, 1, 2, 4, bytes({1, 2, 3, 10, 6, 7})), reply(2, 0x11, 0x20)},
        {"kind 4 short", frame(2, 1, 2, 4, bytes({1, 2, 3, 10})), QByteArray()},
        {"kind 5 long",
         frame(2, 1, 2, 5, withCheckDigit({1, 2, 10, 11, 3, 8, 1, 1, 3, 10, 10, 5, 10, 10, 3})),
         reply(2, 0x11, 0x20)},
        {"kind 5 bad sum", frame(2, 1, 2, 5, bytes({1, 2, 10, 11, 3, 8, 1, 1, 3, 10, 10, 5, 10, 10, 3, 3})),
         reply(2, 0x22, 0x20)},
        {"kind 5 other format",
         frame(2, 1, 2, 5, withCheckDigit({1, 2, 10, 11, 4, 8, 1, 1, 3, 10, 10, 5, 10, 10, 3})),
         reply(2, 0x21, 0x20)},
        {"kind 6", frame(2, 1, 2, 6, callerData(caller, dtmfTail(QStringLiteral("512")))),
         reply(2, 0x11, 0x20)},
        {"kind 6 unknown", frame(2, 1, 2, 6, callerData("222222222", dtmfTail(QStringLiteral("512")))),
         reply(2, 0x14, 0x20)},
        {"kind 8", frame(2, 1, 2, 8, bytes({0x08})), reply(2, 0x11, 0x20)},
        {"kind 17 working line", frame(2, 1, 2, 17, callerData(caller)), reply(2, 0x13, 0x24)},
        {"kind 17 unknown", frame(2, 1, 2, 17, callerData("111111111")), reply(2, 0x14, 0x20)},
        {"kind 17 unknown again", frame(4, 1, 2, 17, callerData("111111111")), reply(4, 0x14, 0x20)},
        {"kind 7", frame(2, 1, 2, 7, bytes({1})), QByteArray()},
        {"bad CRC", badCrc, QByteArray()},
        {"7 bytes", good2.left(7), QByteArray()},
        {"47 bytes", frame(2, 1, 2, 2, QByteArray(39, '\x01')), QByteArray()},
        {"f6 not the length", countMismatch, QByteArray()},
        {"module 0", frame(0, 1, 2, 2, bytes({1})), QByteArray()},
        {"module 16", frame(16, 1, 2, 2, bytes({1})), QByteArray()},
        {"module 16 ready", frame(16, 0x80, 0, 0, QByteArray()), QByteArray()},
        {"class 0x12", frame(2, 0x12, 2, 0, QByteArray()), reply(0xFD, 0x15, 0)},
        {"class 0x80", frame(2, 0x80, 2, 0, QByteArray()), reply(2, 0x15, 0)},
        {"other class", frame(2, 0x33, 2, 2, bytes({1})), QByteArray()},
        {"good after bad", good2, reply(2, 0x11, 0x20)},
    };
    // An expected silence is waited out for 400 ms, while an expected reply may take up to 10 s.
    // Passing cases therefore stay quick, and a slow server does not fail them.
    for (const Case &c : cases)
        EXPECT_EQ(usp1.exchange(c.frame, c.reply.isEmpty() ? 400 : 10000).toHex().toStdString(),
                  c.reply.toHex().toStdString())
            << c.name;

    // The test line's registration: its row at once, the refusal after a pause.
    EXPECT_EQ(usp1.exchange(frame(3, 1, 1, 17, callerData(caller)), 10000).toHex().toStdString(),
              reply(3, 0x14, 0x10).toHex().toStdString());

    // A frame in two writes 20 ms apart is one frame; two frames 200 ms apart are two.
    usp1.send(good2.left(4));
    // The pause has to stay shorter than the gap that ends a frame, and the 200 ms pause below has
    // to stay longer than it.
    QThread::msleep(20);
    usp1.send(good2.mid(4));
    EXPECT_EQ(usp1.readExactly(6, 10000), reply(2, 0x11, 0x20));
    usp1.send(good2);
    QThread::msleep(200);
    usp1.send(good2);
    EXPECT_EQ(usp1.readExactly(12, 10000), reply(2, 0x11, 0x20) + reply(2, 0x11, 0x20));
    EXPECT_EQ(server.proc.state(), QProcess::Running);

    // Counts journal rows in the USP1 and USP2 stations' shared Events table. The conditions name
    // the port as RcvNumber and, for the device's own events, as the account: port 5 gives '0050'.
    auto events = [&](const QString &where) {
        return db->scalar(QStringLiteral("select count(*) from Events where ") + where).toInt();
    };
    EXPECT_EQ(
        events("RcvNumber = '5' and LnNumber = '02' and Account = '1230' and Event = '05' and LnType = 2"),
        1);
    EXPECT_EQ(events("Account = '1230' and LnType = 2"), 1) << "the test line and caller 0 raise nothing";
    // Five is the number of times `good2` was accepted: "kind 2", "good after bad", the frame sent
    // in two pieces and the two sent 200 ms apart. Event '201' is module 2 followed by status 01.
    EXPECT_EQ(events("RcvNumber = '5' and LnNumber = '0' and Account = '0050' and Event = '201' and "
                     "\"Group\" = '2' and LnType = 0"),
              5);
    // Kind 3 reports on the module named in its data byte. The frame came from module 2 with the
    // byte 4, so the event begins with 4, while the reply still went to address 2.
    EXPECT_EQ(events("Account = '0050' and Event = '401' and LnType = 0"), 1);
    // The first four digits are the account, with 10 written as A, and 6, 7 are the event.
    EXPECT_EQ(events("Account = '123A' and Event = '67' and LnNumber = '02' and LnType = 1"), 1);
    // The digits 1 2 10 11 give account 12AB and the later 10 5 gives its suffix 05. The digits 1,
    // 1 3 10 and 10 10 3 become E, 130 and 003. A 10 is thus A in the account but 0 elsewhere.
    EXPECT_EQ(events("Account = '12AB05' and Event = '130E003' and ClassCode = '-62' and LnType = 1"), 1);
    // The tones "512" came from the caller with account 1230: the 5 takes the place of the last
    // account digit and 12 is the event.
    EXPECT_EQ(events("Account = '1235' and Event = '12' and LnType = 2"), 1);
    EXPECT_EQ(events("LnType = 1"), 2) << "neither wrong Contact ID message raises an event";
    EXPECT_EQ(events("Account = '0050' and Event like 'EL%'"), 0) << "the day's allowance is 7";
    EXPECT_EQ(db->scalar(QStringLiteral("select RT_GSM from CentralList where ObjRef = 7")).toInt(), 5);
    // Adding 0 makes the query return a number, whatever form the flag is stored in.
    EXPECT_EQ(db->scalar(QStringLiteral("select FaultLnkGSM + 0 from ObjList where ID = 7")).toInt(), 0);
    EXPECT_EQ(db->scalar(QStringLiteral("select CntM00 from ObjList where ID = 7")).toInt(), 0);
    // Module 3 called twice, with kind 1 and with kind 17, yet there must be exactly one row.
    EXPECT_EQ(
        db->scalar(QStringLiteral(
                       "select count(*) from TestsGSM where ObjRef = 7 and Account = '1230' and LN = 3"))
            .toInt(),
        1);
    auto local = env.station.localNet();
    // Both kind 17 frames from 111111111 share one row whose RepCount reached 2, though they came
    // from modules 2 and 4.
    EXPECT_EQ(
        local
            ->scalar(QStringLiteral("select RepCount || '/' || USP || '/' || MSP from Sabot where Number = "
                                    "'111111111'"))
            .toString(),
        QStringLiteral("2/5/2"));
    // The unknown caller 222222222 of kind 6 must leave no row here.
    EXPECT_EQ(local->scalar(QStringLiteral("select count(*) from Sabot")).toInt(), 1);
    EXPECT_EQ(local->scalar(QStringLiteral("select count(*) from LevelGSM")).toInt(), 0)
        << "recording is off";
    // Bad frames: one error-log row a minute per line and kind of fault, not one per frame.
    EXPECT_EQ(db->scalar(QStringLiteral(
                             "select count(*) from ErrorLog where Mes like 'USP1 (COM5): кадр отброшен%'"))
                  .toInt(),
              1);
    // Modules 0 and 16 lie outside the range 1 to 15. The three frames with such addresses share
    // one row.
    EXPECT_EQ(
        db->scalar(QStringLiteral("select count(*) from ErrorLog where Mes like 'USP1 (COM5): кадр модуля%'"))
            .toInt(),
        1);

    // The silent line: "010" of its device account, again and again.
    EXPECT_TRUE(waitFor([&] {
        return events("RcvNumber = '6' and LnNumber = '0' and Account = '0060' and Event = '010' and LnType "
                      "= 0") >= 2;
    })) << "no repeated link-loss events";

    ::kill(pid_t(server.proc.processId()), SIGTERM);
    ASSERT_TRUE(server.proc.waitForFinished(30000));
    // Qt reports a process killed by an unhandled signal as CrashExit, so this shows that SIGTERM
    // led to an orderly stop.
    EXPECT_EQ(server.proc.exitStatus(), QProcess::NormalExit);
}

// Three lines share one server process, so a line that kept it busy would show up as missing
// replies on the others.
TEST(ConsoleLineProcess, AFloodOfNoiseOnOneLineLeavesTheOtherLinesServed)
{
    ServerEnv env;
    DevicePty usp1, usp2, sg;
    ASSERT_TRUE(usp1.ok() && usp2.ok() && sg.ok());
    testsupport::SetReceiverPort(env, "USP1", 5, 80);
    testsupport::SetReceiverPort(env, "USP2", 6, 80);
    testsupport::SetReceiverPort(env, "SG", 7, 80);
    QProcessEnvironment extra;
    extra.insert(QStringLiteral("STATION_COM5"), usp1.slavePath());
    extra.insert(QStringLiteral("STATION_COM6"), usp2.slavePath());
    extra.insert(QStringLiteral("STATION_COM7"), sg.slavePath());
    ServerProcess server(env, extra);
    ASSERT_TRUE(server.proc.waitForStarted(10000));
    ASSERT_TRUE(usp1.waitUntilServed());
    ASSERT_TRUE(usp2.waitUntilServed());

    // Noise without pause on USP1 (it never makes a frame: no gap), while USP2 and the receiver
    // line SG are answered.
    const QByteArray good = frame(2, 1, 0, 2, bytes({0}));
    QByteArray noise;
    // Because 37 is odd, the pattern runs through all 256 byte values, twice in 512 bytes,
    // starting 11, 48, 85. It is the same on every run.
    for (int i = 0; i < 512; ++i)
        noise.append(char((i * 37 + 11) & 0xFF));
    const QByteArray line = QByteArray("10110000001234 E1130") + '\x14';
    for (int round = 0; round < 10; ++round) {
        // Each round puts 4096 bytes of noise in front of the two exchanges, 40960 bytes over the
        // ten rounds.
        for (int k = 0; k < 8; ++k)
            usp1.send(noise);
        EXPECT_EQ(usp2.exchange(good, 10000), reply(2, 0x11, 0)) << round;
        sg.send(line);
        // The receiver line confirms with a single 0x06 byte, not with a 6-byte console reply.
        EXPECT_EQ(sg.readExactly(1, 10000), QByteArray(1, '\x06')) << round;
    }
    // When the noise stops, USP1 answers the next good frame.
    usp1.drainUntilQuiet();
    EXPECT_EQ(usp1.exchange(good, 10000), reply(2, 0x11, 0));
    EXPECT_EQ(server.proc.state(), QProcess::Running);
    EXPECT_LE(env.station.vesk()
                  ->scalar("select count(*) from ErrorLog where Mes like 'USP1 (COM5): кадр отброшен%'")
                  .toInt(),
              1);
}
