#pragma once
// A temporary station folder for the in-process benchmarks: the configuration folder and the
// engine's settings file live in the temporary folder, and the named aliases point at VeskDB.
#include "common/StationFolder.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"

#include <QTemporaryDir>
#include <QVariantMap>
#include <functional>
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

// Objects 1..count, each with one enabled panel `account(i)` of type 5 and its test event "31", in
// one transaction.
inline void seedBenchObjects(const QString &root, int count, const std::function<QString(int)> &account)
{
    auto db = db::Database::openFolder(root + QStringLiteral("/VeskDB"));
    db->begin();
    for (int i = 1; i <= count; ++i) {
        const QVariantMap p{{QStringLiteral("PI"), i}, {QStringLiteral("PA"), account(i)}};
        db->exec(QStringLiteral(
                     "insert into ObjList (ID, Name, Enabled, Mode, Prior) values (:PI, 'Объект', 1, 1, 1)"),
                 p);
        db->exec(
            QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, TypeRef) "
                           "values (:PI, :PA, 1, 1, 1, 5)"),
            p);
        db->exec(
            QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                           "Name, Prior) values (:PI, :PA, '31', 16, 1, 1, 'Тест', 1)"),
            p);
    }
    db->commit();
}

} // namespace bench
