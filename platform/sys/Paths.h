#pragma once
// Where the station's programs keep things on this computer. Paths are returned without a
// trailing separator.
#include <QString>

namespace sys
{

// Per-computer configuration folder (registry store, engine configuration):
// $STATION_CONFIG_DIR when set, else <XDG config folder>/vesk-station. Created when missing.
QString configDir();

// The program folder: $STATION_HOME when set, else the folder of the running executable.
QString programDir();

// Private runtime folder of this user (single-instance locks, quit sockets):
// $STATION_RUNTIME_DIR when set, else ($XDG_RUNTIME_DIR or /tmp)/vesk-station-<uid>.
// Created with mode 0700. Returns an empty string (with a logged reason) when the folder cannot be
// created or is not a folder owned by this user, so nobody else can plant locks or sockets there.
QString runtimeDir();

// A file the installation ships beside the programs (an outside program, a wave file, reference
// data): `<program folder>/<name>` when that exists (a station keeping its own copy, as the original
// did), else the installed one: <folder of the executable>/<libexec path>/<name> for programs, or
// <folder of the executable>/<data path>/<name> (the paths of the installation layout, e.g.
// ../libexec/vesk-station and ../share/vesk-station), so an installed program finds them wherever
// the station folder lies. When none exists: `<program folder>/<name>` (its absence is then named
// by the caller as before).
enum class Shipped { Program, Data };
QString shippedFile(const QString &name, Shipped kind);

// `name` made fit to be one file name in those folders: characters other than letters, digits, "_",
// "-" and "." become "_", and a name that is empty or begins with "." gets a leading "_".
QString safeFileComponent(const QString &name);

} // namespace sys
