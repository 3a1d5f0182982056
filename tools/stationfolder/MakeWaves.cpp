// Writes the four wave files of the workstation (and the server's alarm) into a folder, for the
// installation. Usage: station_waves <folder>
#include "WorkstationFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <exception>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: station_waves <folder>\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "station_waves: cannot create %s\n", argv[1]);
        return 1;
    }
    try {
        writeWaveFiles(folder);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "station_waves: %s\n", e.what());
        return 1;
    }
    return 0;
}
