#pragma once
// The shared table schema of the station: every work table of the folders "VeskDB" and "LocalNetDB"
// with its fields, keys, indexes, table-password protection and the rows of its reference copy.
// The reference databases (VeskDB/Src, LocalNetDB/Src) are built from these lists; the list of
// reference tables is the list of work tables.
#include "platform/db/Schema.h"

#include <QString>
#include <vector>

namespace schema
{

// Tables of the shared folder "VeskDB" (events, state, registers, settings store, work tables).
const std::vector<db::TableDef> &veskTables();
// Tables of the server's folder "LocalNetDB" (ports, receiver and GSM tables).
const std::vector<db::TableDef> &localNetTables();
// A table of either folder by name ("Events", "Events.db", "EVENTS.DB"); nullptr when unknown.
const db::TableDef *findTable(const QString &name);

// Folder names under the station root.
inline constexpr const char *VeskFolder = "VeskDB";
inline constexpr const char *LocalNetFolder = "LocalNetDB";
inline constexpr const char *ReferenceFolder = "Src";
inline constexpr const char *LogsFolder = "logs";

// Event-type bits (TypeEventRef of the event list, RE and CE; the names are the rows of EventType).
namespace typebit
{
inline constexpr int Alarm = 1;
inline constexpr int Fire = 2;
inline constexpr int Arming = 4;
inline constexpr int Disarming = 8;
inline constexpr int Test = 16;
inline constexpr int LinkedAccount = 32;
inline constexpr int Trouble = 64;
inline constexpr int AutoRecord = 128;
inline constexpr int EntryDelay = 256;
inline constexpr int MainsFault = 512;
inline constexpr int BatteryFault = 1024;
inline constexpr int MainsRestored = 2048;
inline constexpr int BatteryRestored = 4096;
inline constexpr int GroupArrival = 8192;
inline constexpr int FaultGroup = 16384;
} // namespace typebit

} // namespace schema
