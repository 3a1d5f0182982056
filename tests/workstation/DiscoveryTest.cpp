// Looking for the server: the workstation's questions against a fake server on loopback.
#include "WsFixture.h"

#include "common/Crc16.h"
#include "common/ServiceDatagrams.h"
#include "platform/sys/Wait.h"
#include "workstation/data/Discovery.h"
#include "workstation/data/Globals.h"
#include "workstation/data/KeepAlive.h"
#include "workstation/data/Settings.h"

#include <QNetworkDatagram>
#include <gtest/gtest.h>

using namespace ws;
using wstest::WsEnv;

namespace
{

// Runs the search for the server and the keep-alive exchange over real UDP sockets on loopback and
// checks which replies count. FakeServer logs the questions and answers those for one host name,
// spoiling the reply as its Answer value says; KeepAliveServer leaves the reply to a function set
// by the test. Both work from the Qt event loop in the test's own thread, so events must run
// before the logged questions are read. The fixture sets the ports and the reply wait before a
// search or keep-alive starts.
enum class Answer {
    Good,
    BadCrc,
    Long267,
    PathQuestion,
    PathEmpty,
    OtherWorkstation,
    WrongAddress,
    WrongPort,
    OwnName,
    Silence,
    ControlChar,
    NoDatabase,
    QuestionThenGood,
};

// Answers the questions for one host name as told; stays silent for the others.
class FakeServer : public QObject
{
public:
    // Three sockets give three possible senders: the questioned address and port, another address
    // on the same port, and loopback on a port chosen by the system (0). Only the first listens
    // for questions, and only its bind decides ok.
    FakeServer(quint16 port, QString answeringHost, Answer answer, QString root)
        : host_(std::move(answeringHost)), answer_(answer), root_(std::move(root))
    {
        ok = socket_.bind(QHostAddress::LocalHost, port);
        other_.bind(QHostAddress(QStringLiteral("127.0.0.3")), port);
        otherPort_.bind(QHostAddress::LocalHost, 0);
        connect(&socket_, &QUdpSocket::readyRead, this, [this] { read(); });
    }
    bool ok = false;
    // Holds the received datagrams before any filtering, those for other host names too, so its
    // size is the number of questions that arrived.
    QList<QByteArray> questions;

private:
    void read()
    {
        // Read until empty, because several questions may wait behind one readyRead signal.
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket_.receiveDatagram();
            questions << d.data();
            const auto req = service::parseRequest(d.data());
            if (!req || req->host != host_)
                continue;
            // Counted from 1 and only for the answering name; QuestionThenGood relies on this to
            // spoil just the first reply.
            reply(d, ++answered_);
        }
    }
    void reply(const QNetworkDatagram &d, int nth)
    {
        // Starts from a good reply, and each case changes one thing, so a refusal can be traced to
        // that one difference.
        QString server = QStringLiteral("SRV1"), root = root_;
        QByteArray request = d.data();
        QUdpSocket *via = &socket_;
        switch (answer_) {
        case Answer::Silence:
            return;
        case Answer::PathQuestion:
            root = QStringLiteral("?");
            break;
        case Answer::PathEmpty:
            root.clear();
            break;
        case Answer::OtherWorkstation:
            // The reply is built on a request from DSP9, so it names that workstation while the
            // rest of it fits.
            request = service::buildRequest(QStringLiteral("X"), QStringLiteral("DSP9"), '?');
            break;
        case Answer::OwnName:
            server = QStringLiteral("DSP1");
            break;
        case Answer::WrongAddress:
            via = &other_;
            break;
        case Answer::WrongPort:
            via = &otherPort_;
            break;
        case Answer::ControlChar:
            root = root_ + QStringLiteral("\n");
            break;
        case Answer::NoDatabase:
            root = QStringLiteral("/nonexistent/station/");
            break;
        case Answer::QuestionThenGood:
            if (nth == 1)
                root = QStringLiteral("?");
            break;
        default:
            break;
        }
        QByteArray out = service::buildDiscoveryReply(request, server, root);
        // Changed after the reply was built, so the checksum no longer fits the contents. XOR with
        // a nonzero value is sure to alter the byte.
        if (answer_ == Answer::BadCrc)
            out[20] = char(out[20] ^ 0x55);
        // Four extra bytes behind a finished reply: only the length is wrong.
        if (answer_ == Answer::Long267)
            out += QByteArray(4, '\0');
        via->writeDatagram(out, d.senderAddress(), quint16(d.senderPort()));
    }

    QUdpSocket socket_, other_, otherPort_;
    QString host_;
    Answer answer_;
    QString root_;
    int answered_ = 0;
};

class Discovery : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetSettings();
        settings().prefix = QStringLiteral("TS");
        settings().localPort = env.wsPort;
        settings().servicePort = env.servicePort;
        settings().discoveryReplyMs = 60;
    }
    void TearDown() override { resetSettings(); }
    WsEnv env;
};

// Resolves each name to loopback, so the questions for all host names reach the one fake server,
// which tells them apart by the name inside.
QHostAddress loopback(const QString &)
{
    return QHostAddress::LocalHost;
}

} // namespace

TEST_F(Discovery, OnlyAFittingReplyIsAccepted)
{
    const QString root = env.station.root() + QStringLiteral("/");
    // Three questions go to a name that does not answer. TS02 is the third name: six questions for
    // TS00 and TS01 stay unanswered and the seventh gets the reply. With a "?" first, the eighth
    // brings the good one. When nothing fits, seven names times three questions make 21.
    struct Case {
        const char *what;
        Answer answer;
        DiscoveryResult::Outcome outcome;
        int questions;
    } cases[] = {
        {"good reply from the third name", Answer::Good, DiscoveryResult::Accepted, 7},
        {"bad CRC", Answer::BadCrc, DiscoveryResult::NoServer, 21},
        {"267 bytes", Answer::Long267, DiscoveryResult::NoServer, 21},
        {"path ?", Answer::PathQuestion, DiscoveryResult::NoServer, 21},
        {"empty path", Answer::PathEmpty, DiscoveryResult::NoServer, 21},
        {"another workstation's name", Answer::OtherWorkstation, DiscoveryResult::NoServer, 21},
        {"from another address", Answer::WrongAddress, DiscoveryResult::NoServer, 21},
        {"from another port", Answer::WrongPort, DiscoveryResult::NoServer, 21},
        {"the server has our own name", Answer::OwnName, DiscoveryResult::OwnName, 7},
        {"silence", Answer::Silence, DiscoveryResult::NoServer, 21},
        {"a control character in the path", Answer::ControlChar, DiscoveryResult::NoServer, 21},
        {"a path without the shared database", Answer::NoDatabase, DiscoveryResult::NoServer, 21},
        {"? first, then a good reply", Answer::QuestionThenGood, DiscoveryResult::Accepted, 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeServer server(env.servicePort, QStringLiteral("TS02"), c.answer, root);
        ASSERT_TRUE(server.ok);
        // A reply that counts must arrive within its wait even on a loaded machine; the others
        // never count, however long the wait.
        settings().discoveryReplyMs = c.outcome == DiscoveryResult::NoServer ? 25 : 400;
        ServerDiscovery discovery(QStringLiteral("DSP1"), &loopback);
        QStringList shown;
        const DiscoveryResult r = discovery.run([&](const QString &h) { shown << h; });
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.questions, c.questions);
        // Lets the fake server read datagrams still waiting in its socket before they are counted.
        sys::processEventsFor(20);
        EXPECT_EQ(server.questions.size(), c.questions);
        if (c.outcome == DiscoveryResult::Accepted) {
            EXPECT_EQ(r.root, root);
            EXPECT_EQ(r.host, QStringLiteral("TS02"));
            EXPECT_EQ(r.address, QHostAddress(QHostAddress::LocalHost));
        }
        if (c.questions == 21) {
            EXPECT_EQ(shown, ServerDiscovery::hostNames(QStringLiteral("TS")));
        }
        // Every question: the name asked, our name, "?", a good CRC.
        for (const QByteArray &q : std::as_const(server.questions)) {
            const auto req = service::parseRequest(q);
            ASSERT_TRUE(req);
            EXPECT_EQ(req->workstation, QStringLiteral("DSP1"));
            EXPECT_EQ(req->command, '?');
            EXPECT_TRUE(req->host.startsWith(QStringLiteral("TS0")));
        }
    }
}

TEST_F(Discovery, ALongComputerNameAsksWithItsFirstFourCharacters)
{
    // TS00 is the first name asked, so the search ends there. The workstation's name goes out cut
    // from DISPATCH to DISP.
    FakeServer server(env.servicePort, QStringLiteral("TS00"), Answer::Good, env.station.root() + "/");
    ServerDiscovery discovery(QStringLiteral("DISPATCH"), &loopback);
    const DiscoveryResult r = discovery.run();
    EXPECT_EQ(r.outcome, DiscoveryResult::Accepted);
    ASSERT_FALSE(server.questions.isEmpty());
    EXPECT_EQ(service::parseRequest(server.questions[0])->workstation, QStringLiteral("DISP"));
}

TEST_F(Discovery, AnUnresolvableNameIsSkippedWithoutQuestions)
{
    // A null QHostAddress means that the name could not be resolved.
    ServerDiscovery discovery(QStringLiteral("DSP1"), [](const QString &) { return QHostAddress(); });
    const DiscoveryResult r = discovery.run();
    EXPECT_EQ(r.outcome, DiscoveryResult::NoServer);
    EXPECT_EQ(r.questions, 0);
}

// ---- Keep-alive ------------------------------------------------------------------------------

namespace
{

class KeepAliveServer : public QObject
{
public:
    explicit KeepAliveServer(quint16 port)
    {
        ok = socket.bind(QHostAddress::LocalHost, port);
        connect(&socket, &QUdpSocket::readyRead, this, [this] {
            while (socket.hasPendingDatagrams()) {
                const QNetworkDatagram d = socket.receiveDatagram();
                questions << d.data();
                // An unset function means silence; calling an empty std::function would throw.
                if (answer)
                    socket.writeDatagram(answer(d.data()), d.senderAddress(), quint16(d.senderPort()));
            }
        });
    }
    bool ok = false;
    QUdpSocket socket;
    QList<QByteArray> questions;
    std::function<QByteArray(const QByteArray &)> answer;
};

} // namespace

TEST_F(Discovery, KeepAliveIsAnsweredOnlyByAFittingReply)
{
    ComputerName = QStringLiteral("DSP1");
    settings().CheckFQ = true;
    // 100 seconds, so the wait cannot run out during a case: if the timer has stopped, the reply
    // stopped it.
    settings().waitAckSIMs = 100000;
    KeepAliveServer server(env.servicePort);
    ASSERT_TRUE(server.ok);
    TKeepAlive ka;
    int lost = 0;
    ka.setOnLinkLost([&](int code) { lost = code; });
    ka.setTarget(QHostAddress::LocalHost, QStringLiteral("DSP1"));

    struct Case {
        const char *what;
        std::function<QByteArray(const QByteArray &)> answer;
        bool counts;
    } cases[] = {
        {"the server's answer", [](const QByteArray &q) { return service::buildKeepAliveReply(q, "SRV1"); },
         true},
        {"a bad CRC",
         [](const QByteArray &q) {
             QByteArray r = service::buildKeepAliveReply(q, "SRV1");
             r[12] = char(r[12] ^ 1);
             return r;
         },
         false},
        {"not an A", [](const QByteArray &q) { return service::buildRequest("DSP1", "SRV1", 'T'); }, false},
        {"another workstation's name",
         [](const QByteArray &) {
             return service::buildKeepAliveReply(service::buildRequest("X", "DSP7", 'T'), "SRV1");
         },
         false},
        {"garbage", [](const QByteArray &) { return QByteArray(300, 'x'); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        server.answer = c.answer;
        server.questions.clear();
        // Set to 1 so that a reset shows: a fitting reply brings it back to 2, an ignored one
        // leaves it at 1.
        ka.KeepAliveRetries = 1;
        ka.TimerTestARMTimer();
        EXPECT_TRUE(ka.TimerWaitAckSI->isActive());
        ASSERT_TRUE(sys::waitUntil([&] { return !server.questions.isEmpty(); }, 5000));
        // The question has arrived by now; this gives the reply time to travel back and be judged.
        sys::processEventsFor(100);
        const auto req = service::parseRequest(server.questions.first());
        ASSERT_TRUE(req);
        EXPECT_EQ(req->command, 'T');
        EXPECT_EQ(req->host, QStringLiteral("DSP1"));
        EXPECT_EQ(ka.TimerWaitAckSI->isActive(), !c.counts);
        EXPECT_EQ(ka.KeepAliveRetries, c.counts ? 2 : 1);
        // Ends the wait that an ignored reply leaves running, so the next case starts without it.
        ka.TimerWaitAckSI->stop();
    }
    EXPECT_EQ(lost, 0);
}

TEST_F(Discovery, ThreeUnansweredWaitsLoseTheLinkWithCode231)
{
    ComputerName = QStringLiteral("DSP1");
    settings().CheckFQ = true;
    KeepAliveServer server(env.servicePort); // silent
    TKeepAlive ka;
    int lost = 0;
    ka.setOnLinkLost([&](int code) { lost = code; });
    ka.setTarget(QHostAddress::LocalHost, QStringLiteral("DSP1"));
    ka.TimerTestARMTimer();
    // Each call plays one expired wait. Two resends use up the retries, and the third expiry finds
    // none left and reports 231. The first question and two resends make the 3 sent.
    ka.TimerWaitAckSITimer(); // first resend
    ka.TimerWaitAckSITimer(); // second resend
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(ka.KeepAliveRetries, 0);
    ka.TimerWaitAckSITimer();
    EXPECT_EQ(lost, 231);
    EXPECT_EQ(ka.sent(), 3);
    EXPECT_FALSE(ka.TimerTestARM->isActive());
}

TEST_F(Discovery, SupervisionOffSendsNothingAndNeverLosesTheLink)
{
    ComputerName = QStringLiteral("DSP1");
    settings().CheckFQ = false;
    TKeepAlive ka;
    int lost = 0;
    ka.setOnLinkLost([&](int code) { lost = code; });
    ka.setTarget(QHostAddress::LocalHost, QStringLiteral("DSP1"));
    ka.TimerTestARMTimer();
    // Five expired waits, more than the three that lose the link when the supervision is on.
    for (int i = 0; i < 5; ++i)
        ka.TimerWaitAckSITimer();
    EXPECT_EQ(ka.sent(), 0);
    EXPECT_FALSE(ka.TimerWaitAckSI->isActive());
    EXPECT_EQ(lost, 0);
}
