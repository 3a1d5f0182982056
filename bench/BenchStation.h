#pragma once
// A temporary station folder for the in-process benchmarks: the configuration folder and the
// engine's settings file live in the temporary folder, and the named aliases point at VeskDB.
#include "common/StationFolder.h"
#include "platform/db/Session.h"

#include <QTemporaryDir>
#include <initializer_list>

namespace bench
{

// Creates the station under `dir` and returns its root; the aliases are the engine's, not persistent.
inline QString makeBenchStation(const QTemporaryDir &dir, std::initializer_list<const char *> aliases)
{
    qputenv("STATION_CONFIG_DIR", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    const QString root = dir.filePath(QStringLiteral("station"));
    station::createStationFolder(root);
    auto &session = db::Session::instance();
    session.setConfigFile(dir.filePath(QStringLiteral("engine.ini")));
    for (const char *alias : aliases)
        session.addAlias(QString::fromLatin1(alias), root + QStringLiteral("/VeskDB"), false);
    return root;
}

} // namespace bench
