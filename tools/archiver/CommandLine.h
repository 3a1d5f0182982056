#pragma once
// The command line of the archiver: the subset of the usual console-archiver syntax that the
// station's backup, clean-up, archive view and restore use:
//   <command> [switches] <archive> [@listfile | file | mask ...] [destination/]
// Switches may stand anywhere after the command; "--" ends them.
#include <QString>
#include <QStringList>

namespace archiver
{

enum class Command {
    Help,
    Add,         // a
    Extract,     // e: every file straight into the destination, without its folders
    ExtractFull, // x: with the folders stored in the archive
    List,        // l
};

struct Options {
    Command command = Command::Help;
    QString archive;           // ".rar" appended when the name has no extension
    QStringList names;         // a: files, folders and masks; e, x, l: masks of member names
    QStringList listFiles;     // "@file": more names, one a line
    QString destination;       // e, x: the target folder; empty: the current folder
    int priority = 0;          // -ri<P>: 0 as started, 1 lowest .. 15 normal
    int idleMs = 0;            // -ri<P>:<S>: pause in ms after every MiB read or written
    int level = 3;             // -m<0..5>
    bool recurse = false;      // -r
    bool excludePaths = false; // -ep
    bool skipExisting = false; // -o- (default and -o+: overwrite)
    QString logFile;           // -log<file>; empty: standard output
    QString errorLogFile;      // -ilog[file]; empty: none
};

struct ParseResult {
    bool ok = false;
    Options options;
    QString error; // never holds a password
};

// `arguments` without the program name.
ParseResult parseCommandLine(const QStringList &arguments);

// Help text, one string per line.
QStringList usageText();

} // namespace archiver
