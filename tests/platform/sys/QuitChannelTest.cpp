/*
 * Checks how running programs are asked to quit through Unix sockets in the runtime folder. A
 * QuitListener listens on a socket named after its window class and an instance name, and emits
 * quitRequested when the request arrives. postQuitToAll() asks the sockets of one class, waits up
 * to a time limit for them to go, returns how many went and stores in `left` how many did not.
 * Socket files with nobody behind them are removed on the way.
 */
#include "SysTestSupport.h"

#include "platform/sys/QuitChannel.h"
#include "platform/sys/Wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// The folders are built before the test body and destroyed after it, so listeners declared in a
// body are gone before their folder is.
class QuitChannelTest : public ::testing::Test
{
protected:
    systest::PrivateFolders folders;
};

// Leaves a socket file behind that nobody listens on, as a killed program does.
void makeDeadSocket(const QString &path)
{
    // bind() creates the file and close() leaves it there. As listen() is never called, a
    // connection to it is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path);
    // The path must be shorter than sun_path, 108 bytes on Linux; the zeroed struct then supplies
    // the end of the string.
    std::memcpy(addr.sun_path, native.constData(), static_cast<size_t>(native.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ::close(fd);
}

} // namespace

TEST_F(QuitChannelTest, ListenersInThisProcessAreAskedAndGoAway)
{
    int quitOne = 0;
    int quitTwo = 0;
    auto *one = new sys::QuitListener("TA_Form", "one");
    auto *two = new sys::QuitListener("TA_Form", "two");
    ASSERT_TRUE(one->isListening()) << one->errorString().toStdString();
    ASSERT_TRUE(two->isListening());
    EXPECT_EQ(one->socketPath(), folders.runtime() + "/TA_Form.one");
    // The listeners are on the heap because going away means being destroyed here. It has to be
    // deleteLater(), as the object is still emitting its signal when this runs.
    QObject::connect(one, &sys::QuitListener::quitRequested, [&] {
        ++quitOne;
        one->deleteLater();
    });
    QObject::connect(two, &sys::QuitListener::quitRequested, [&] {
        ++quitTwo;
        two->deleteLater();
    });
    sys::QuitListener other("TOther", "x"); // another window class is not asked
    int otherQuit = 0;
    QObject::connect(&other, &sys::QuitListener::quitRequested, [&] { ++otherQuit; });

    int left = -1;
    // Both listeners live in this thread, so they can answer only if the call processes events
    // while it waits.
    EXPECT_EQ(sys::postQuitToAll("TA_Form", 20000, &left), 2);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(quitOne, 1);
    EXPECT_EQ(quitTwo, 1);
    EXPECT_EQ(otherQuit, 0);
    // A listener that goes takes its socket file with it.
    EXPECT_FALSE(QFileInfo::exists(folders.runtime() + "/TA_Form.one"));
    EXPECT_TRUE(QFileInfo::exists(other.socketPath()));
}

TEST_F(QuitChannelTest, OwnWindowIsNotAsked)
{
    sys::QuitListener own("TA_Form");
    ASSERT_TRUE(own.isListening());
    // Without an instance name the socket ends in the process id. That sets this listener apart
    // from "one" and "two" above, which are asked although they belong to the same process.
    EXPECT_EQ(own.socketPath(), folders.runtime() + "/TA_Form." + QString::number(::getpid()));
    int asked = 0;
    QObject::connect(&own, &sys::QuitListener::quitRequested, [&] { ++asked; });
    int left = -1;
    EXPECT_EQ(sys::postQuitToAll("TA_Form", 2000, &left), 0);
    EXPECT_EQ(left, 0);
    // Gives a request still on its way the time to arrive and be counted.
    sys::processEventsFor(20);
    EXPECT_EQ(asked, 0);
}

TEST_F(QuitChannelTest, OtherProcessQuits)
{
    systest::Helper window({"listen", "TA_Form"});
    // Waiting for this line makes sure the socket exists; asking earlier could find no window at
    // all.
    ASSERT_EQ(window.nextLine(), "LISTENING");
    ASSERT_TRUE(QFileInfo::exists(folders.runtime() + "/TA_Form." + QString::number(window.pid())));
    int left = -1;
    EXPECT_EQ(sys::postQuitToAll("TA_Form", 20000, &left), 1);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(window.nextLine(), "QUIT");
    EXPECT_EQ(window.waitExit(), 0);
}

TEST_F(QuitChannelTest, StaleSocketsAreRemovedOtherFilesKept)
{
    systest::Helper window({"listen", "TA_Form"});
    ASSERT_EQ(window.nextLine(), "LISTENING");
    const QString killedSocket = folders.runtime() + "/TA_Form." + QString::number(window.pid());
    // A hard kill leaves the window no chance to remove its socket, which the next check confirms.
    window.killHard();
    ASSERT_TRUE(QFileInfo::exists(killedSocket));
    makeDeadSocket(folders.runtime() + "/TA_Form.77777");
    // The name fits the class, but this is a plain file, so the clean-up must leave it.
    QFile notASocket(folders.runtime() + "/TA_Form.12345");
    ASSERT_TRUE(notASocket.open(QIODevice::WriteOnly));
    notASocket.close();

    int left = -1;
    // Dead sockets count neither as windows that quit nor as windows left.
    EXPECT_EQ(sys::postQuitToAll("TA_Form", 20000, &left), 0);
    EXPECT_EQ(left, 0);
    EXPECT_FALSE(QFileInfo::exists(killedSocket));
    EXPECT_FALSE(QFileInfo::exists(folders.runtime() + "/TA_Form.77777"));
    EXPECT_TRUE(QFileInfo::exists(notASocket.fileName()));
}

TEST_F(QuitChannelTest, WindowThatDoesNotGoIsGivenUpAfterTheTimeLimit)
{
    systest::Helper window({"listen", "TA_Form"});
    ASSERT_EQ(window.nextLine(), "LISTENING");
    ::kill(static_cast<pid_t>(window.pid()), SIGSTOP); // hangs: connects, never answers
    int left = -1;
    // The kernel still accepts the connection for a stopped process, but no answer comes. After
    // 300 ms the window counts as left, and the request stays queued for it.
    EXPECT_EQ(sys::postQuitToAll("TA_Form", 300, &left), 0);
    EXPECT_EQ(left, 1);
    ::kill(static_cast<pid_t>(window.pid()), SIGCONT);
    // Once it runs again it takes the request it was sent and goes.
    EXPECT_EQ(window.nextLine(), "QUIT");
    EXPECT_EQ(window.waitExit(), 0);
    sys::postQuitToAll("TA_Form", 20000, &left);
    EXPECT_EQ(left, 0);
}

TEST_F(QuitChannelTest, WorksFromInsideAnotherWait)
{
    systest::Helper window({"listen", "TA_Form"});
    ASSERT_EQ(window.nextLine(), "LISTENING");
    int asked = -1;
    // The timer fires inside waitUntil(), so this wait runs within another one. -1 tells "not
    // returned yet" from "no window asked".
    QTimer::singleShot(0, [&] { asked = sys::postQuitToAll("TA_Form", 20000); });
    ASSERT_TRUE(sys::waitUntil([&] { return asked >= 0; }, 30000));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(window.waitExit(), 0);
}

TEST_F(QuitChannelTest, OnlyTheQuitRequestIsHonoured)
{
    sys::QuitListener listener("TA_Form", "one");
    int asked = 0;
    QObject::connect(&listener, &sys::QuitListener::quitRequested, [&] { ++asked; });
    // A wrong word, a longer word that begins with the right one, and 200 bytes without a line
    // end.
    for (const QByteArray &request : {QByteArray("STOP\n"), QByteArray("QUITX\n"), QByteArray(200, 'Q')}) {
        QLocalSocket socket;
        socket.connectToServer(listener.socketPath());
        ASSERT_TRUE(sys::waitUntil([&] { return socket.state() == QLocalSocket::ConnectedState; }, 10000));
        socket.write(request);
        socket.flush();
        QByteArray reply;
        // The listener ends the exchange by closing. The data is read before the state is checked,
        // so bytes that arrive together with the close are still collected.
        sys::waitUntil(
            [&] {
                reply += socket.readAll();
                return socket.state() == QLocalSocket::UnconnectedState;
            },
            10000);
        EXPECT_NE(reply, "OK\n") << request.constData();
    }
    sys::processEventsFor(20);
    EXPECT_EQ(asked, 0);
}

TEST_F(QuitChannelTest, SecondListenerOfTheSameNameFails)
{
    sys::QuitListener first("TA_Form", "one");
    ASSERT_TRUE(first.isListening());
    // The name belongs to a listener that is alive, so the newcomer must fail and leave the first
    // one's socket file in place.
    sys::QuitListener second("TA_Form", "one");
    EXPECT_FALSE(second.isListening());
    EXPECT_FALSE(second.errorString().isEmpty());
    EXPECT_TRUE(first.isListening());
    EXPECT_TRUE(QFileInfo::exists(first.socketPath()));
}

TEST_F(QuitChannelTest, ListenerReplacesADeadSocketOfItsName)
{
    QDir().mkpath(folders.runtime());
    makeDeadSocket(folders.runtime() + "/TA_Form.one");
    // Binding to an existing path fails even when nobody listens there, so the listener has to
    // remove the dead file first.
    sys::QuitListener listener("TA_Form", "one");
    EXPECT_TRUE(listener.isListening()) << listener.errorString().toStdString();
}
