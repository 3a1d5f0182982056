// The configurator's 600-record image: building and checking it with its 28,622 write packets, saving
// it as a .jqt file (written to a temporary file, flushed and renamed), and loading the file with the
// object list rebuilt from the records. Goals: build 20 ms, save 100 ms, load 300 ms (median).
#include "configurator/core/ConfigFile.h"
#include "configurator/core/Decode.h"
#include "configurator/core/Write.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quillon;

namespace
{

constexpr int kCapacity = 600;
// Odd on purpose of the median: with 15 timings the middle one, index 7 after sorting, is a
// measured value and not a choice between two.
constexpr int kRounds = 15;

// Takes a copy, so sorting leaves the caller's list alone. An even count would give the upper of
// the two middle values, and the list must not be empty, since v[0] is then read.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

TransceiverSettings settings()
{
    TransceiverSettings s;
    s.factoryNumber = QStringLiteral("54321");
    s.localIp = QStringLiteral("10.0.0.2");
    s.localPort = QStringLiteral("9999");
    s.gatewayIp = QStringLiteral("10.0.0.1");
    s.apn = QStringLiteral("internet");
    s.etherProt = ether::Kwz;
    return s;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QList<ObjectRow> rows;
    // Each row differs in its first two fields: i = 0 gives "0001" and "1000", i = 599 gives
    // "0600" and "1257" (0x1000 + 599).
    for (int i = 0; i < kCapacity; ++i)
        rows.push_back(ObjectRow{QString::number(i + 1).rightJustified(4, QLatin1Char('0')),
                                 QString::number(0x1000 + i, 16).toUpper(), 520, QStringLiteral("Лунь"),
                                 QStringLiteral("+380501234567"), QStringLiteral("+380671234567"), 1, 60, 0,
                                 4, 0});
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(QStringLiteral("54321.jqt"));
    std::vector<double> build, save, load;
    int packets = 0, loaded = 0;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        ConfigImage image(kCapacity);
        // A true result means that the checks failed, so the bench stops before anything is saved.
        if (buildImage(settings(), rows, image)) {
            std::fprintf(stderr, "the image's checks failed\n");
            return 1;
        }
        PacketQueue queue;
        queueImage(image, queue);
        build.push_back(t.nsecsElapsed() / 1e6);
        packets = queue.size();

        // The save time covers turning the packets into file bytes as well as writing them. From
        // the second round on, the write replaces an existing file.
        t.restart();
        QString error;
        if (!writeFileAtomically(path, fileBytes(queue), &error)) {
            std::fprintf(stderr, "save failed: %s\n", qPrintable(error));
            return 1;
        }
        save.push_back(t.nsecsElapsed() / 1e6);

        t.restart();
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly) || checkFileSize(f.size()) != LoadStatus::Loaded)
            return 1;
        // The limit plus one byte bounds the read, yet still lets a file that grew after the size
        // check show up as too long.
        const QByteArray bytes = f.read(MaxFileSize + 1);
        // A fresh image, so the load can't profit from what the build left in memory.
        ConfigImage back(kCapacity);
        TransceiverSettings s;
        QStringList reserve;
        if (loadConfigFile(bytes, back, s, reserve) != LoadStatus::Loaded)
            return 1;
        // The name lookup returns a constant, so its cost in the real program is not in this
        // figure.
        const QList<ObjectRow> list = decodeRecords(back, [](int) { return QStringLiteral("Лунь"); });
        load.push_back(t.nsecsElapsed() / 1e6);
        loaded = int(list.size());
    }
    std::printf("write packets of the 600-record image: %d\n", packets);
    std::printf("object rows after a load:               %d\n", loaded);
    std::printf("build and check (goal 20 ms):           %.2f ms\n", median(build));
    std::printf("save (goal 100 ms):                     %.2f ms\n", median(save));
    std::printf("load with the list rebuilt (goal 300):  %.2f ms\n", median(load));
    const bool ok = median(build) <= 20 && median(save) <= 100 && median(load) <= 300;
    std::printf("%s\n", ok ? "within the goals" : "OVER A GOAL");
    return ok ? 0 : 1;
}
