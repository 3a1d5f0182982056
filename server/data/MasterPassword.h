#pragma once
// The master password of the administrator dialog: an installation setting kept only as a salted
// slow hash in the configuration folder ("master-password"). When the setting is missing it is
// created holding the station's traditional master password, so existing practice keeps working
// until the administrator changes it.
#include <QString>

namespace halvorne
{

QString MasterPasswordFile();
// Creates the setting with the default when it is missing; false when it cannot be written.
bool EnsureMasterPassword();
// True when `entry` is the master password. A missing or damaged setting accepts nothing.
bool CheckMasterPassword(const QString &entry);
// Replaces the master password.
bool SetMasterPassword(const QString &password);

} // namespace halvorne
