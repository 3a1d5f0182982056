// A console-interface line on a pseudo-terminal against the real registration: a fake device sends
// Contact ID frames (kind 5), each after the reply to the one before, for the panels of a station of
// 10,000 objects. Prints frames per second and the time from a frame's last byte to its reply (median,
// 99th percentile; the frame gap of one timer tick is part of it), and checks that every frame was
// answered and registered. Short run: bench_console_line [frames].
#include "bench/BenchStation.h"
#include "common/Crc16.h"
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "server/app/Server.h"
#include "server/data/Globals.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/NetDataModule.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Clock = std::chrono::steady_clock;
constexpr int kObjects = 10000;

// The account of object i: four hex digits without "0" (a digit 0 travels as 10, read back as "A").
QString account(int i)
{
    // Object 300 is 012C in hex and becomes "A12C". Both the seeding of the station and the frames
    // use this function, so the two agree.
    return QStringLiteral("%1")
        .arg(i, 4, 16, QLatin1Char('0'))
        .toUpper()
        .replace(QLatin1Char('0'), QLatin1Char('A'));
}

// "A" gives 10, which is how a zero digit travels. A character that isn't a hex digit gives 0.
int digitValue(QChar c)
{
    return QString(c).toInt(nullptr, 16);
}

// A long Contact ID frame of object i from module 2: event digits 3 1 (the event "31" of a panel of
// type 5 without Contact ID coding).
QByteArray frameFor(int i)
{
    const QString a = account(i);
    std::vector<int> d = {digitValue(a[0]),
                          digitValue(a[1]),
                          digitValue(a[2]),
                          digitValue(a[3]),
                          3,
                          8,
                          1,
                          1,
                          3,
                          1,
                          10,
                          10,
                          10,
                          10,
                          1};
    int sum = 0;
    for (int v : d)
        sum += v;
    // Brings the digit sum to a multiple of 15. For "A12C" the 15 digits add up to 83, 83 % 15 is
    // 8, so the check digit is 7 and the total 90. When the sum is already a multiple, 15 is sent,
    // because 0 is not used as a digit.
    const int check = (15 - sum % 15) % 15;
    d.push_back(check == 0 ? 15 : check);
    QByteArray f;
    f.append(char(0x7E));
    f.append(char(2));
    f.append(char(1));
    // The low four bits of the object number. The stride used by playDevice makes this value
    // differ between one frame and the next.
    f.append(char(i & 0x0F));
    f.append(char(5));
    // The count includes the check digit, so it is 16. It has to be taken after the push_back
    // above.
    f.append(char(d.size()));
    for (int v : d)
        f.append(char(v));
    appendCrc16(f);
    return f;
}

// The descriptor is non-blocking, so a write may take part of the bytes or none. The loop goes on
// from what was taken and, when nothing was, waits up to 5 s for room before it gives up.
bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 5000) <= 0)
            return false;
    }
    return true;
}

// Reads one 6-byte reply; false after `ms` without it.
bool readReply(int fd, QByteArray *reply, int ms)
{
    reply->clear();
    char buf[64];
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (reply->size() < 6) {
        // The time left is computed anew on each pass against one deadline, so bytes that trickle
        // in can't stretch the wait beyond `ms`.
        const int left =
            int(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (left <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0)
            return false;
        // Asks only for the bytes still missing, so the start of a following reply stays in the
        // terminal for the next call.
        const ssize_t n = ::read(fd, buf, size_t(6 - reply->size()));
        if (n > 0)
            reply->append(buf, n);
    }
    return true;
}

// Filled by the device thread and read by main only after join(), so it needs no lock.
struct Results {
    bool ready = false;
    int answered = 0;
    int accepted = 0;
    double seconds = 0;
    std::vector<double> latencyMs;
};

// Runs in its own thread, because the server side needs the main thread's event loop to answer.
void playDevice(int master, int frames, Results *out)
{
    // Ready when a class-0x80 frame is answered.
    QByteArray ready;
    ready.append(char(0x7E));
    ready.append(char(1));
    ready.append(char(0x80));
    ready.append(char(0));
    ready.append(char(0));
    ready.append(char(0));
    appendCrc16(ready);
    QByteArray reply;
    // Up to 100 tries of 300 ms, about 30 s in all, for the server side to start answering.
    for (int i = 0; i < 100 && !out->ready; ++i) {
        writeAll(master, ready);
        out->ready = readReply(master, &reply, 300);
    }
    if (!out->ready)
        return;
    // Replies to earlier ready frames may still be on their way. Left in the terminal, one would
    // be taken for the reply to the first event frame and shift all later pairs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char drain[256];
    // Ends as soon as the terminal is empty, because the non-blocking read then returns -1 instead
    // of waiting.
    while (::read(master, drain, sizeof drain) > 0) {
    }

    const auto t0 = Clock::now();
    for (int i = 0; i < frames; ++i) {
        // 7919 shares no factor with 10,000, so the first 10,000 frames visit each object once in
        // scattered order: 1, 7920, 5839 and so on.
        const QByteArray f = frameFor(1 + (i * 7919) % kObjects);
        if (!writeAll(master, f))
            break;
        // Taken after the whole frame has been written, so the latency runs from the last byte.
        const auto s = Clock::now();
        // A missing reply adds its 5 s wait to the total time but no latency value, so the
        // percentiles cover answered frames only.
        if (!readReply(master, &reply, 5000))
            continue; // lost: counted below
        out->latencyMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
        ++out->answered;
        if (quint8(reply[2]) == 0x11)
            ++out->accepted;
    }
    out->seconds = std::chrono::duration<double>(Clock::now() - t0).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Rounds to the nearest rank: with 1000 values, p = 0.99 gives 989.51 and thus index 989, and
    // p = 0.5 gives index 500.
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Text that isn't a number gives 0 from atoi and is raised to one frame.
    const int frames = argc > 1 ? std::max(1, atoi(argv[1])) : 1000;

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    qputenv("STATION_CONFIG_DIR", QDir(dir.path()).filePath("config").toLocal8Bit());
    const QString root = dir.path();
    station::createStationFolder(root);
    auto &session = db::Session::instance();
    session.setConfigFile(QDir(root).filePath(QStringLiteral("engine.ini")));
    session.addAlias(QStringLiteral("LocalNetDB"), QDir(root).filePath("LocalNetDB"), false);
    session.addAlias(QStringLiteral("TraficDB"), QDir(root).filePath("VeskDB"), false);
    // Number 5 here must match the STATION_COM5 variable below, which names the pseudo-terminal.
    db::Database::openFolder(QDir(root).filePath("LocalNetDB"))
        ->exec(QStringLiteral("update ComDB set Enabled = 1, ComNumber = 5, DataBits = 8, Parity = 0, "
                              "StopBits = 1, Period = 80 where NetName = 'USP1'"));
    bench::seedBenchObjects(root, kObjects, account);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        return 1;
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    const char *slave = ::ptsname(master);
    {
        // Raw mode is set through the slave side, or the terminal could echo the server's replies
        // and change bytes. It outlasts this descriptor, since the master keeps the pair open.
        const int fd = ::open(slave, O_RDWR | O_NOCTTY);
        termios tio{};
        if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(fd, TCSANOW, &tio);
        }
        if (fd >= 0)
            ::close(fd);
    }
    qputenv("STATION_COM5", slave);

    using namespace halvorne;
    auto *dataModule = new TVeskDataModule;
    Server::ConnectServices(dataModule);
    dataModule->VeskDataModuleCreate();
    // Stopped so that periodic refreshes don't mix with the measured registrations.
    dataModule->RefreshTimer->stop();
    MaxRE = 16384;
    TEventRegistration registration(*dataModule);
    dataModule->SetEventIntake(&registration);
    auto *module = new TNetDataModule(registration, dataModule);
    module->NetDataModuleCreate();
    if (!module->USP1->isOpen()) {
        std::fprintf(stderr, "USP1 did not open on %s\n", slave);
        return 1;
    }

    Results results;
    std::thread device([&] {
        playDevice(master, frames, &results);
        // The call is queued to the main thread. If the device finishes before exec() starts, the
        // quit waits in the queue and still ends the loop.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    device.join();
    // Counted before the data module that owns the connection is deleted.
    const int journal = dataModule->TraficDB->scalar(QStringLiteral("select count(*) from Events")).toInt();
    // The network module goes first, as it was built on the registration and the data module.
    delete module;
    delete dataModule;
    Server::ConnectServices(nullptr);
    ::close(master);
    if (!results.ready) {
        std::fprintf(stderr, "the console-interface line did not answer\n");
        return 1;
    }

    const double p99 = percentile(results.latencyMs, 0.99);
    std::printf("console-interface line on a pseudo-terminal, station of %d objects\n", kObjects);
    std::printf("  frames sent:                 %d\n", frames);
    std::printf("  frames answered (0x11):      %d (%d)\n", results.answered, results.accepted);
    std::printf("  journal rows registered:     %d\n", journal);
    std::printf("  frames per second:           %.1f\n", results.answered / std::max(results.seconds, 1e-9));
    std::printf("  last byte to reply: median %.1f ms, 99th percentile %.1f ms (goal 100 ms, gap included)\n",
                percentile(results.latencyMs, 0.5), p99);
    // An accepted reply alone isn't enough: the journal must hold exactly one row per frame.
    const bool lost = results.accepted != frames || journal != frames;
    std::printf("  %s\n", lost ? "FRAMES LOST" : "no frame lost");
    // Code 2 stands for lost frames or a 99th percentile over 100 ms, while code 1 is left to
    // setup failures.
    return lost || p99 > 100.0 ? 2 : 0;
}
