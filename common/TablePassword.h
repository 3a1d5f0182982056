#pragma once
// The station's table password: an installation setting kept in a file of the configuration folder
// that only the station's account may read ("table-password", one line).
#include <QString>
#include <optional>

namespace station
{

QString tablePasswordFile();
// The password, or nullopt when the file is missing (an installation without a table password).
// A file that others may read or write is refused: `error` says why and nullopt is returned.
std::optional<QString> readTablePassword(QString *error = nullptr);

// The table password a program gives the table engine, by one rule for the programs and tools:
//   - STATION_TABLE_PASSWORD set and not empty: that value (the file is not read);
//   - STATION_TABLE_PASSWORD unset, or set but empty: the installation's file, as readTablePassword
//     reads it. An empty variable does not override the installation (a station without a password
//     is one whose file is missing or holds an empty line), so a variable left empty by mistake
//     never opens a station's tables, or makes its folders, without the password.
// nullopt means no table password: the file is missing or its line is empty. A refused file gives
// nullopt with `error` set (the protected tables then refuse to open).
std::optional<QString> tablePassword(QString *error = nullptr);
// Writes the file with mode 0600 (tools and tests).
bool writeTablePassword(const QString &password, QString *error = nullptr);

} // namespace station
