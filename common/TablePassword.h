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
// Writes the file with mode 0600 (tools and tests).
bool writeTablePassword(const QString &password, QString *error = nullptr);

} // namespace station
