#pragma once
// Collects the files that "a" adds: named files, named folders (with everything below them) and
// masks ("VeskDB/*.?b*", with -r also in subfolders), from the command line and from list files.
#include "tools/archiver/ConsoleLog.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace archiver
{

struct SourceFile {
    QString path;   // as built from the name given, used to open the file and in the log
    QString member; // the name stored in the archive
    bool isFolder = false;
};

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileId &a, const FileId &b)
    {
        return a.device == b.device && a.inode == b.inode;
    }
};
inline size_t qHash(const FileId &id, size_t seed = 0)
{
    return ::qHash(quint64(id.device), seed) ^ ::qHash(quint64(id.inode), seed);
}

// The identity of an existing file (for leaving the archive and the logs out of it).
bool fileIdOf(const QString &path, FileId *id);

// Reads a list file: one name a line, UTF-8, blank lines ignored. Problems go to the log.
QStringList readListFile(const QString &path, ConsoleLog &log);

// The member name of a path: without -ep the path made relative (no leading "/", no "." or ".."
// parts), with -ep only the file name.
QString memberNameFor(const QString &path, bool excludePaths);

// Every file (and, without -ep, folder) the names stand for, in a stable order, without the files
// in `leaveOut`. Names that match nothing are reported in the log.
QList<SourceFile> collectSources(const QStringList &names, bool recurse, bool excludePaths,
                                 const QSet<FileId> &leaveOut, ConsoleLog &log);

} // namespace archiver
