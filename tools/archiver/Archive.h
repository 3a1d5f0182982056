#pragma once
// The archiver's commands on libarchive. Archives are POSIX tar (pax) streams compressed with xz,
// whose CRC64 check covers every byte, so a damaged archive is found before anything is extracted.
#include "tools/archiver/CommandLine.h"
#include "tools/archiver/ConsoleLog.h"

#include <QStringList>

namespace archiver
{

// The first lines of every log (also of a run whose command line was refused).
QStringList headerLines();

// Runs one command; everything it does and every error goes to the log. Returns the exit code.
int runCommand(const Options &options, ConsoleLog &log);

} // namespace archiver
