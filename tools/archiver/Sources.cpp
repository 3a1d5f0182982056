/*
 * Turns the names given to the archiver into an ordered list of files and folders, each with the
 * name it gets in the archive. collectSources hands the names one by one to a Collector, which
 * treats each as a mask, a folder or a plain file; masks and folders share the recursive walk, and
 * files from all three end in addFile. The member names already taken are kept for the whole run,
 * so the first source of a member name wins.
 */
#include "tools/archiver/Sources.h"

#include "tools/archiver/Wildcard.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace archiver
{

namespace
{

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString joinPath(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

class Collector
{
public:
    Collector(bool recurse, bool excludePaths, const QSet<FileId> &leaveOut, ConsoleLog &log)
        : m_recurse(recurse), m_excludePaths(excludePaths), m_leaveOut(leaveOut), m_log(log)
    {
    }

    void addName(const QString &name)
    {
        const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
        const QString last = name.mid(slash + 1);
        if (hasWildcards(last)) {
            addMask(slash < 0 ? QString() : name.left(slash + 1), last);
            return;
        }
        struct stat st;
        if (::stat(QFile::encodeName(name).constData(), &st) != 0) {
            m_log.error(OpenError, QStringLiteral("cannot find %1: %2").arg(name, systemError(errno)));
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            addFolder(name);
            return;
        }
        if (!S_ISREG(st.st_mode)) {
            m_log.error(OpenError, QStringLiteral("cannot add %1: not a regular file").arg(name));
            return;
        }
        addFile(name, st);
    }

    QList<SourceFile> result() const { return m_files; }

private:
    void addFile(const QString &path, const struct stat &st)
    {
        // Compared by device and inode, so a file to be left out is recognised under another path
        // or through a link too. It is passed over without a message.
        if (m_leaveOut.contains(FileId{st.st_dev, st.st_ino}))
            return;
        const QString member = memberNameFor(path, m_excludePaths);
        if (member.isEmpty()) {
            m_log.error(OpenError, QStringLiteral("cannot add %1: no file name").arg(path));
            return;
        }
        // With paths excluded, "a/x.db" and "b/x.db" both become "x.db": the first is added, the
        // second is logged as left out. A file named twice ends here as well.
        if (m_members.contains(member)) {
            m_log.error(
                NotAllProcessed,
                QStringLiteral("%1 left out: the archive already gets a file named %2").arg(path, member));
            return;
        }
        m_members.insert(member);
        m_files.append(SourceFile{path, member, false});
    }

    void addFolderEntry(const QString &path)
    {
        if (m_excludePaths)
            return;
        const QString member = memberNameFor(path, false);
        if (member.isEmpty() || m_members.contains(member))
            return;
        m_members.insert(member);
        m_files.append(SourceFile{path, member, true});
    }

    // A named folder: the folder and everything below it.
    void addFolder(const QString &path)
    {
        addFolderEntry(path);
        walk(path, QString(), true);
    }

    void addMask(const QString &folder, const QString &mask)
    {
        const QString dir = folder.isEmpty() ? QStringLiteral(".") : folder;
        struct stat st;
        if (::stat(QFile::encodeName(dir).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            m_log.error(
                OpenError,
                QStringLiteral("cannot find folder %1: %2").arg(dir, systemError(errno ? errno : ENOTDIR)));
            return;
        }
        // The folder is passed on as given, possibly empty, and not as ".", so the paths read
        // "x.db" instead of "./x.db".
        walk(folder, mask, m_recurse);
    }

    // Files of `folder` matching `mask` (all when empty); subfolders when `deep`. Linked subfolders
    // are not entered, so a link loop cannot run away.
    void walk(const QString &folder, const QString &mask, bool deep)
    {
        const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
        const QStringList entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QStringList subfolders;
        for (const QString &entry : entries) {
            const QString path = joinPath(folder, entry);
            struct stat st;
            // lstat shows a link as a link, so a linked folder fails the folder test here and
            // drops out at the regular-file test below.
            if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (deep)
                    subfolders.append(path);
                continue;
            }
            // For a link, st is refilled from the target, so addFile compares the target's
            // identity.
            if (S_ISLNK(st.st_mode) && ::stat(QFile::encodeName(path).constData(), &st) != 0)
                continue; // dangling link
            if (!S_ISREG(st.st_mode))
                continue;
            if (mask.isEmpty() || wildcardMatch(mask, entry))
                addFile(path, st);
        }
        // Subfolders wait until the files of this folder are done. They get entries of their own
        // only without a mask, since a mask selects files.
        for (const QString &sub : std::as_const(subfolders)) {
            if (mask.isEmpty())
                addFolderEntry(sub);
            walk(sub, mask, deep);
        }
    }

    bool m_recurse;
    bool m_excludePaths;
    const QSet<FileId> &m_leaveOut;
    ConsoleLog &m_log;
    QList<SourceFile> m_files;
    QSet<QString> m_members;
};

} // namespace

bool fileIdOf(const QString &path, FileId *id)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    *id = FileId{st.st_dev, st.st_ino};
    return true;
}

QStringList readListFile(const QString &path, ConsoleLog &log)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log.error(OpenError, QStringLiteral("cannot open list file %1: %2").arg(path, file.errorString()));
        return {};
    }
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList names;
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return of a CRLF list, and with it any blanks around
        // a name.
        const QString name = line.trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

QString memberNameFor(const QString &path, bool excludePaths)
{
    // "/srv/./VeskDB//x.db" becomes "srv/VeskDB/x.db", or "x.db" with paths excluded. ".." is
    // dropped, not resolved: "a/../b" gives "a/b".
    QStringList parts;
    for (const QString &part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part != QLatin1String(".") && part != QLatin1String(".."))
            parts.append(part);
    }
    if (parts.isEmpty())
        return {};
    return excludePaths ? parts.constLast() : parts.join(QLatin1Char('/'));
}

QList<SourceFile> collectSources(const QStringList &names, bool recurse, bool excludePaths,
                                 const QSet<FileId> &leaveOut, ConsoleLog &log)
{
    Collector collector(recurse, excludePaths, leaveOut, log);
    for (const QString &name : names)
        collector.addName(name);
    return collector.result();
}

} // namespace archiver
