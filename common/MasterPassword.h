#pragma once
// The master password of the server's administrator dialog: an installation setting kept only as a
// salted slow hash (common/Password.h) in the configuration folder, file "master-password", for the
// owner alone. When the setting is missing the server creates it holding the station's traditional
// master password, so existing practice keeps working until the administrator changes it (on the
// console, or with `station-folder --set-master-password`).
#include <QString>

namespace station
{

// `<configuration folder>/master-password`.
QString masterPasswordFile();
// Creates the setting with the default when it is missing; false when it cannot be written.
bool ensureMasterPassword();
// True when `entry` is the master password. A missing or damaged setting accepts nothing.
bool checkMasterPassword(const QString &entry);
// Replaces the master password (written whole to a new file, then renamed over the old one). An
// empty password is refused: false, nothing written.
bool setMasterPassword(const QString &password);

} // namespace station
