#pragma once
// The engine configuration values every program of a computer shares ("NET DIR", "BLOCK SIZE"),
// and the database root announced over the network as a folder of this computer.
#include <QString>

// One value of the engine configuration: "<node path>;<value name>", e.g.
// "\drivers\PARADOX\INIT;NET DIR". Get returns "" when there is none (at most 128 characters);
// Set returns the old value. `count`, when given, receives the number of entries of the node.
QString GetBdeConfigValue(const QString &path, int *count = nullptr);
QString SetBdeConfigValue(const QString &path, const QString &newValue, int *count = nullptr);

// The configuration path of the engine's network folder.
inline QString NetDirConfigPath()
{
    return QStringLiteral("\\drivers\\PARADOX\\INIT;NET DIR");
}

// A network database root ("//host/folder/", or with backslashes) as a folder of this computer
// ("/folder/"): every computer shares its program folder under the same path. Anything else is
// returned unchanged.
QString LocalPathOfNetDir(const QString &netDir);
