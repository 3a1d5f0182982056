/*
 * Runs the archiver's add, extract and list commands on libarchive and turns the outcome into log
 * lines and an exit code. runCommand prints the header, then hands the options to Adder, Extractor
 * or listArchive, which keep their error state in the log. Adder writes the sources to a temporary
 * file beside the archive, appends the old members not written again and renames the result into
 * place. Extractor decompresses the whole archive once as a check before it creates anything, then
 * reads it again and writes and renames file by file. Both pause through Throttle.
 */
#include "tools/archiver/Archive.h"

#include "common/ArchiverLog.h"
#include "tools/archiver/Sources.h"
#include "tools/archiver/Wildcard.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace archiver
{

namespace
{

constexpr size_t kChunk = 1024 * 1024; // unit of reading and writing, and of the idle pauses
constexpr size_t kReadBlock = 64 * 1024;

QString systemError(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The text belongs to the archive object, so this must be called before that object is freed; the
// returned QString is a copy.
QString archiveError(struct archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromUtf8(text) : QStringLiteral("unknown error");
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

mode_t currentUmask()
{
    // The mask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// xz presets for the compression levels 0 to 5 (level 0 still compresses, so the check holds).
int xzPreset(int level)
{
    static const int presets[] = {0, 1, 3, 5, 6, 7};
    // The clamp keeps the index inside the table: level 3 gives preset 5, and a level of 9 would
    // give 7, the last entry.
    return presets[std::clamp(level, 0, 5)];
}

// Pauses `idleMs` after every MiB, so a long run leaves the disk to the station now and then.
class Throttle
{
public:
    explicit Throttle(int idleMs) : m_idleMs(idleMs) {}
    void account(size_t bytes)
    {
        // Without an idle time nothing is counted, so the data loops run at full speed.
        if (m_idleMs <= 0)
            return;
        m_pending += bytes;
        // The remainder is carried over to the next call, so small blocks add up. With 20 ms, a
        // call of 2.5 MiB sleeps twice and leaves 0.5 MiB pending; blocks of 64 KiB sleep once in
        // 16 calls.
        while (m_pending >= kChunk) {
            m_pending -= kChunk;
            ::usleep(useconds_t(m_idleMs) * 1000);
        }
    }

private:
    int m_idleMs;
    size_t m_pending = 0;
};

QString joinPath(const QString &folder, const QString &name)
{
    // A destination of "." adds no prefix, so the member "a/b" is logged and opened as "a/b", not
    // "./a/b". A folder that already ends in a slash, such as "out/", gets no second one.
    if (folder.isEmpty() || folder == QLatin1String("."))
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

QString entryName(struct archive_entry *entry)
{
    // The UTF-8 form can be null when the stored name does not convert; the raw bytes are tried
    // next. If both are missing, the empty result makes safeParts refuse the member.
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry))
        return QString::fromUtf8(raw);
    return {};
}

// The parts of a member name, or nothing when the name is not safe to extract: absolute, with a
// ".." part, or empty. "./" parts are dropped.
QStringList safeParts(const QString &name)
{
    // Tested before the split, because SkipEmptyParts would drop the leading empty part and turn
    // "/etc/x" into a harmless looking "etc/x".
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return {};
    QStringList parts;
    // "./a//b" becomes {"a", "b"}, while "a/../b" gives an empty list: a ".." is refused even
    // where it would stay inside the destination.
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return {};
        if (part != QLatin1String("."))
            parts.append(part);
    }
    return parts;
}

// archive_read_free also closes the file, so a Reader that goes out of scope on an early return
// needs no other cleanup.
struct ReaderDeleter {
    void operator()(struct archive *a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

// Reader of our archives: tar in any of its dialects, plain or xz-compressed. No other filters:
// some of libarchive's filters run outside programs.
Reader openTarReader(const QString &path, QString *error)
{
    Reader reader(archive_read_new());
    archive_read_support_filter_xz(reader.get());
    archive_read_support_format_tar(reader.get());
    // The message is taken while the reader still exists; returning the empty Reader then frees
    // it, and callers test for that.
    if (archive_read_open_filename(reader.get(), nativePath(path).constData(), kReadBlock) != ARCHIVE_OK) {
        *error = archiveError(reader.get());
        return {};
    }
    return reader;
}

// Decompresses the whole file once. The tar reader stops at the end marker and never reaches the
// check at the end of the xz stream; this pass does, and also finds a cut-off archive.
bool verifyStream(const QString &path, Throttle &throttle, QString *error)
{
    Reader reader(archive_read_new());
    archive_read_support_filter_xz(reader.get());
    // The raw format presents the decompressed stream as one single member, so reading its data to
    // the end covers the tar end marker and whatever follows it. A plain tar passes through
    // unchanged, which shows only that the file can be read.
    archive_read_support_format_raw(reader.get());
    if (archive_read_open_filename(reader.get(), nativePath(path).constData(), kReadBlock) != ARCHIVE_OK) {
        *error = archiveError(reader.get());
        return false;
    }
    struct archive_entry *entry = nullptr;
    const int r = archive_read_next_header(reader.get(), &entry);
    // No data at all counts as intact here.
    if (r == ARCHIVE_EOF)
        return true;
    if (r < ARCHIVE_WARN) {
        *error = archiveError(reader.get());
        return false;
    }
    std::vector<char> buffer(kReadBlock);
    for (;;) {
        const la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
        if (n == 0)
            return true;
        if (n < 0) {
            *error = archiveError(reader.get());
            return false;
        }
        // The count is of decompressed bytes, so the pauses follow the amount of data and not the
        // size of the file on disk.
        throttle.account(size_t(n));
    }
}

// ---------------------------------------------------------------------------------------------
// a

class Adder
{
public:
    // Options and log are held by reference and must outlive the object. An Adder is good for one
    // run(), since the writer, the temporary file and the list of written names belong to that
    // run.
    Adder(const Options &options, ConsoleLog &log)
        : m_options(options), m_log(log), m_throttle(options.idleMs)
    {
    }

    // Order matters: sources are written first and fill m_written, and copyOldMembers then uses it
    // to leave out the replaced members. Until the rename in finish() the old archive is only
    // read, so a failure at an earlier step leaves it as it was.
    int run()
    {
        struct stat st;
        // Taken once, before anything is written; it decides the log text, the check of the old
        // archive and whether old members are copied.
        const bool exists = ::stat(nativePath(m_options.archive).constData(), &st) == 0;

        m_log.line(QStringLiteral("Compression level %1, priority %2, idle time %3 ms")
                       .arg(m_options.level)
                       .arg(m_options.priority)
                       .arg(m_options.idleMs));
        m_log.line(QString());
        m_log.line((exists ? QStringLiteral("Updating archive %1") : QStringLiteral("Creating archive %1"))
                       .arg(m_options.archive));
        m_log.line(QString());

        QStringList names = m_options.names;
        for (const QString &list : m_options.listFiles)
            names += readListFile(list, m_log);
        // Files are left out by identity, not by name, so the archive and the logs are recognised
        // under another spelling of their path. Otherwise a mask that covers their folder would
        // pack the archive into itself or a log that is still growing. Paths that are not set, or
        // for which fileIdOf fails, have nothing to leave out.
        QSet<FileId> leaveOut;
        for (const QString &path : {m_options.archive, m_options.logFile, m_options.errorLogFile}) {
            FileId id;
            if (!path.isEmpty() && fileIdOf(path, &id))
                leaveOut.insert(id);
        }
        const QList<SourceFile> sources =
            collectSources(names, m_options.recurse, m_options.excludePaths, leaveOut, m_log);
        // An error logged while collecting already explains the empty list, so NoFiles is reported
        // only when there is none. Leaving here also means that an existing archive is not
        // rewritten for nothing.
        if (sources.isEmpty()) {
            if (!m_log.hasErrors())
                m_log.error(NoFiles, QStringLiteral("no files to add"));
            return m_log.exitCode();
        }

        // The old archive is checked in full before it is used as a source: copyOldMembers reads
        // it as tar and would not notice damage behind the end marker.
        if (exists) {
            QString error;
            if (!verifyStream(m_options.archive, m_throttle, &error)) {
                m_log.error(DamagedArchive, QStringLiteral("cannot update %1: the archive is damaged: %2")
                                                .arg(m_options.archive, error));
                return m_log.exitCode();
            }
        }
        // create() may fail after the temporary file exists; the destructor removes it on this
        // path.
        if (!create())
            return m_log.exitCode();
        bool ok = true;
        // A source that cannot be opened is logged and returns true, so the others are still
        // added. Only a failure to write the archive ends the loop.
        for (const SourceFile &source : sources) {
            if (!(source.isFolder ? addFolder(source) : addFile(source))) {
                ok = false;
                break;
            }
        }
        if (ok && exists)
            ok = copyOldMembers();
        if (ok)
            ok = finish();
        // The temporary file is removed here and the old archive keeps its name and content.
        if (!ok) {
            discard();
            return m_log.exitCode();
        }
        if (!m_log.hasErrors())
            m_log.line(doneLine());
        return m_log.exitCode();
    }

    // Catches the paths that leave run() without finish() or discard(). A second discard() does
    // nothing, because each resource is marked as gone once released.
    ~Adder() { discard(); }

private:
    bool create()
    {
        // The template lies in the archive's own folder, as "/data/db.rar.XXXXXX" for
        // "/data/db.rar", because rename() works only within one file system.
        m_tempName = nativePath(m_options.archive + QStringLiteral(".XXXXXX"));
        // mkostemp replaces the X characters in place, so m_tempName then holds the real name. It
        // creates the file with mode 0600; the fchmod below gives it what a normal new file would
        // have, for example 0644 under a umask of 022.
        m_fd = ::mkostemp(m_tempName.data(), O_CLOEXEC);
        if (m_fd < 0) {
            // No file was made, so discard() must not try to remove one.
            m_tempName.clear();
            m_log.error(
                CreateError,
                QStringLiteral("cannot create archive %1: %2").arg(m_options.archive, systemError(errno)));
            return false;
        }
        ::fchmod(m_fd, 0666 & ~currentUmask());
        m_writer = archive_write_new();
        archive_write_set_format_pax_restricted(m_writer);
        archive_write_add_filter_xz(m_writer);
        // Filter and options have to be set before the writer is opened. The option takes the
        // preset as text.
        archive_write_set_filter_option(m_writer, "xz", "compression-level",
                                        QByteArray::number(xzPreset(m_options.level)).constData());
        // The writer uses the descriptor but does not take it over: m_fd stays open after
        // archive_write_close, which finish() needs for fsync.
        if (archive_write_open_fd(m_writer, m_fd) != ARCHIVE_OK)
            return writeFailed();
        return true;
    }

    // Needs a live m_writer, since the message comes from it. It returns false so that callers can
    // log and give up in one statement.
    bool writeFailed()
    {
        m_log.error(
            FatalError,
            QStringLiteral("cannot write archive %1: %2").arg(m_options.archive, archiveError(m_writer)));
        return false;
    }

    // Takes over the entry and frees it on success and on failure, so callers must not touch it
    // afterwards. A warning counts as a failure too, because the member might not be stored as
    // asked.
    bool writeHeader(struct archive_entry *entry)
    {
        const int r = archive_write_header(m_writer, entry);
        archive_entry_free(entry);
        return r == ARCHIVE_OK || writeFailed();
    }

    // A folder is a header without data. Like addFile, this returns false only when the archive
    // cannot be written; a folder that has vanished since the sources were collected is logged and
    // passed over.
    bool addFolder(const SourceFile &source)
    {
        struct stat st;
        // stat follows links, so a link to a folder is stored with the target's mode and time.
        if (::stat(nativePath(source.path).constData(), &st) != 0) {
            m_log.error(OpenError, QStringLiteral("cannot open %1: %2").arg(source.path, systemError(errno)));
            return true;
        }
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, source.member.toUtf8().constData());
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, st.st_mode & 0777);
        archive_entry_set_mtime(entry, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (!writeHeader(entry))
            return false;
        // Noted only after the header is written, so a source that failed is not taken for a
        // stored one.
        m_written.insert(source.member);
        m_log.line(addedLine(source.path));
        return true;
    }

    // False only when the archive itself can no longer be written.
    bool addFile(const SourceFile &source)
    {
        const int fd = ::open(nativePath(source.path).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            m_log.error(OpenError, QStringLiteral("cannot open %1: %2").arg(source.path, systemError(errno)));
            return true;
        }
        // copyFile has many ways out; keeping the descriptor here means one close serves them all.
        const bool result = copyFile(source, fd);
        ::close(fd);
        return result;
    }

    // Tar stores the size ahead of the data, so the length is fixed by the fstat below and the
    // rest has to fit it. Problems with the source are logged and return true; false is left for
    // the archive itself.
    bool copyFile(const SourceFile &source, int fd)
    {
        struct stat st;
        // The check is made on the open descriptor, so type, size, time and data belong to the
        // same file even if the name is replaced meanwhile. A file refused here is not put in
        // m_written, so an old member of that name is kept.
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            m_log.error(OpenError, QStringLiteral("cannot add %1: not a regular file").arg(source.path));
            return true;
        }
        struct archive_entry *entry = archive_entry_new();
        archive_entry_set_pathname_utf8(entry, source.member.toUtf8().constData());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, st.st_mode & 0777);
        archive_entry_set_size(entry, st.st_size);
        archive_entry_set_mtime(entry, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
        if (!writeHeader(entry))
            return false;
        // The file was opened for a consistent copy: a file that changes size meanwhile is
        // reported, not stored half old and half new without a word.
        QString problem;
        // At most st_size bytes are copied: a file of 2.5 MiB is read as 1, 1 and 0.5 MiB, and
        // anything appended later stays out. An empty file skips the loop.
        off_t left = st.st_size;
        while (left > 0 && problem.isEmpty()) {
            const ssize_t n =
                ::read(fd, m_buffer.data(), size_t(std::min<off_t>(left, off_t(m_buffer.size()))));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                problem = systemError(errno);
            else if (n == 0)
                problem = QStringLiteral("the file became shorter while it was read");
            else {
                // Anything but the full count is a failure, negative results included.
                if (archive_write_data(m_writer, m_buffer.data(), size_t(n)) != n)
                    return writeFailed();
                left -= n;
                m_throttle.account(size_t(n));
            }
        }
        // All announced bytes were read; one more byte tells whether the file has grown. At the
        // end of the file read gives 0 and no problem is set.
        if (problem.isEmpty()) {
            char probe;
            ssize_t n;
            do
                n = ::read(fd, &probe, 1);
            while (n < 0 && errno == EINTR);
            if (n > 0)
                problem = QStringLiteral("the file grew while it was read");
        }
        // A short member is padded by libarchive, so the archive itself stays readable.
        if (archive_write_finish_entry(m_writer) < ARCHIVE_WARN)
            return writeFailed();
        // A member of this name is now in the new archive whether or not the read went well, so
        // the old one must not be added as a duplicate.
        m_written.insert(source.member);
        if (!problem.isEmpty())
            m_log.error(FatalError, QStringLiteral("cannot read %1: %2").arg(source.path, problem));
        else
            m_log.line(addedLine(source.path));
        return true;
    }

    // "a" on an existing archive: its members that were not added again are kept.
    bool copyOldMembers()
    {
        // The old archive can still be opened by its name, since the new one is being written
        // under m_tempName.
        QString error;
        Reader reader = openTarReader(m_options.archive, &error);
        if (!reader) {
            m_log.error(
                DamagedArchive,
                QStringLiteral("cannot update %1: the archive is damaged: %2").arg(m_options.archive, error));
            return false;
        }
        for (;;) {
            struct archive_entry *entry = nullptr;
            const int r = archive_read_next_header(reader.get(), &entry);
            if (r == ARCHIVE_EOF)
                return true;
            if (r < ARCHIVE_WARN) {
                m_log.error(DamagedArchive, QStringLiteral("cannot update %1: the archive is damaged: %2")
                                                .arg(m_options.archive, archiveError(reader.get())));
                return false;
            }
            // The comparison is on the exact stored name. If "a.txt" was just added, the old
            // "a.txt" is passed over and "b.txt" is copied.
            if (m_written.contains(entryName(entry)))
                continue; // the next header skips its data
            // The entry belongs to the reader, which reuses it for the next header. writeHeader
            // would free it, so the header is written directly; mode, time and the other stored
            // fields pass on unchanged.
            if (archive_write_header(m_writer, entry) != ARCHIVE_OK)
                return writeFailed();
            for (;;) {
                const la_ssize_t n = archive_read_data(reader.get(), m_buffer.data(), m_buffer.size());
                if (n == 0)
                    break;
                // Failing here drops the whole update and not just this member, so a half-copied
                // set never replaces the old archive.
                if (n < 0) {
                    m_log.error(DamagedArchive, QStringLiteral("cannot update %1: the archive is damaged: %2")
                                                    .arg(m_options.archive, archiveError(reader.get())));
                    return false;
                }
                if (archive_write_data(m_writer, m_buffer.data(), size_t(n)) != n)
                    return writeFailed();
                m_throttle.account(size_t(n));
            }
            if (archive_write_finish_entry(m_writer) < ARCHIVE_WARN)
                return writeFailed();
        }
    }

    // The new archive replaces the old name only when it is complete and on the disk.
    bool finish()
    {
        // Closing writes the tar end marker and the last xz data, so a full disk may show only
        // here. The writer is freed after the test, because writeFailed() still reads its message.
        const int closed = archive_write_close(m_writer);
        if (closed != ARCHIVE_OK)
            return writeFailed();
        archive_write_free(m_writer);
        m_writer = nullptr;
        // Must come before the rename: otherwise a power failure could leave the archive's name on
        // data that never reached the disk, with the old archive gone.
        if (::fsync(m_fd) != 0) {
            m_log.error(
                FatalError,
                QStringLiteral("cannot write archive %1: %2").arg(m_options.archive, systemError(errno)));
            return false;
        }
        ::close(m_fd);
        // Keeps discard() from closing a descriptor number that may by then belong to another
        // file.
        m_fd = -1;
        // rename swaps the name in one step, so a reader finds either the old archive or the new
        // one. If it fails, discard() still has m_tempName and removes the file.
        if (::rename(m_tempName.constData(), nativePath(m_options.archive).constData()) != 0) {
            m_log.error(
                CreateError,
                QStringLiteral("cannot create archive %1: %2").arg(m_options.archive, systemError(errno)));
            return false;
        }
        // The file now lives under the archive's name; clearing this tells discard() that nothing
        // is left to remove.
        m_tempName.clear();
        return true;
    }

    // The order counts: freeing an unfinished writer can still write to m_fd, so the descriptor is
    // closed after it and the file removed last. It can be called at any stage, even before
    // create().
    void discard()
    {
        if (m_writer) {
            archive_write_free(m_writer); // also closes what it can; errors no longer matter
            m_writer = nullptr;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (!m_tempName.isEmpty()) {
            ::unlink(m_tempName.constData());
            m_tempName.clear();
        }
    }

    const Options &m_options;
    ConsoleLog &m_log;
    Throttle m_throttle;
    // One buffer of 1 MiB serves copyFile and copyOldMembers, which never run at the same time; a
    // full buffer makes exactly one idle pause.
    std::vector<char> m_buffer = std::vector<char>(kChunk);
    QByteArray m_tempName;
    int m_fd = -1;
    struct archive *m_writer = nullptr;
    // Names as stored in the new archive, filled by addFolder and copyFile and read by
    // copyOldMembers.
    QSet<QString> m_written;
};

// ---------------------------------------------------------------------------------------------
// e, x

class Extractor
{
public:
    // "e" and "x" share this class and differ only in m_flat. The umask is read once here and
    // applied to each extracted file.
    Extractor(const Options &options, ConsoleLog &log)
        : m_options(options), m_log(log), m_flat(options.command == Command::Extract),
          m_throttle(options.idleMs), m_umask(currentUmask())
    {
    }

    // The checks run from cheap to costly, and nothing is created before the last of them has
    // passed: the destination folder is made only for an archive that decompressed to its end. The
    // price is that the archive is read twice.
    int run()
    {
        const QString destination =
            m_options.destination.isEmpty() ? QStringLiteral(".") : m_options.destination;
        m_log.line(QStringLiteral("Destination folder %1").arg(destination));
        m_log.line(QStringLiteral("Extracting from %1").arg(m_options.archive));
        m_log.line(QString());

        m_masks = m_options.names;
        for (const QString &list : m_options.listFiles)
            m_masks += readListFile(list, m_log);
        // An empty m_masks means everything to wanted(), so going on after a list file that failed
        // could extract far more than was asked for.
        if (m_log.hasErrors())
            return m_log.exitCode();

        // Tells an archive that is missing or out of reach (OpenError) from one that is there but
        // unreadable (DamagedArchive).
        struct stat st;
        if (::stat(nativePath(m_options.archive).constData(), &st) != 0) {
            m_log.error(
                OpenError,
                QStringLiteral("cannot open archive %1: %2").arg(m_options.archive, systemError(errno)));
            return m_log.exitCode();
        }
        QString error;
        if (!verifyStream(m_options.archive, m_throttle, &error)) {
            m_log.error(DamagedArchive,
                        QStringLiteral("the archive %1 is damaged: %2").arg(m_options.archive, error));
            return m_log.exitCode();
        }
        // mkpath also makes missing parents and succeeds when the folder already exists. It gives
        // no reason for a failure, hence the fixed text.
        if (!QDir().mkpath(destination)) {
            m_log.error(CreateError,
                        QStringLiteral("cannot create folder %1: %2")
                            .arg(destination, QStringLiteral("permission denied or not a folder")));
            return m_log.exitCode();
        }
        m_destination = destination;

        Reader reader = openTarReader(m_options.archive, &error);
        if (!reader) {
            m_log.error(DamagedArchive,
                        QStringLiteral("the archive %1 is damaged: %2").arg(m_options.archive, error));
            return m_log.exitCode();
        }
        // Borrowed for damaged() and the extraction methods; the local reader stays the owner, and
        // the pointer is reset before that one is freed.
        m_reader = reader.get();
        extractAll();
        m_reader = nullptr;
        // Reached when the archive is empty or no member matched the masks. Files skipped because
        // they exist are counted as processed, so a repeated run with -o- does not end up here.
        if (m_processed == 0 && !m_log.hasErrors())
            m_log.error(NoFiles, QStringLiteral("no files to extract"));
        if (!m_log.hasErrors())
            m_log.line(doneLine());
        return m_log.exitCode();
    }

private:
    // Usable only while m_reader is set, that is, during extractAll().
    void damaged()
    {
        m_log.error(
            DamagedArchive,
            QStringLiteral("the archive %1 is damaged: %2").arg(m_options.archive, archiveError(m_reader)));
    }

    // Expects at least one part, because constLast() needs one; extractAll has turned away empty
    // lists before.
    bool wanted(const QStringList &parts) const
    {
        if (m_masks.isEmpty())
            return true;
        const QString full = parts.join(QLatin1Char('/'));
        for (const QString &mask : m_masks) {
            // For the member "a/b.txt" a mask is tried on "a/b.txt" and then on "b.txt", so a bare
            // file name finds its member in any folder.
            if (wildcardMatch(mask, full) || wildcardMatch(mask, parts.constLast()))
                return true;
        }
        return false;
    }

    // One pass over the members in stored order. A member that cannot be handled is logged and the
    // loop goes on; it stops early on an unreadable header or when extractFile returns false.
    void extractAll()
    {
        for (;;) {
            struct archive_entry *entry = nullptr;
            const int r = archive_read_next_header(m_reader, &entry);
            if (r == ARCHIVE_EOF)
                return;
            if (r < ARCHIVE_WARN) {
                damaged();
                return;
            }
            // After a warning the entry is still usable, so the member is processed, but the
            // logged error makes itself felt in the exit code.
            if (r == ARCHIVE_WARN)
                damaged();
            const QString name = entryName(entry);
            const QStringList parts = safeParts(name);
            if (parts.isEmpty()) {
                m_log.error(
                    DamagedArchive,
                    QStringLiteral("member \"%1\" refused: its name leads outside the destination folder")
                        .arg(name));
                continue;
            }
            const auto type = archive_entry_filetype(entry);
            if (type == AE_IFDIR) {
                // "e" ignores stored folders altogether. With "x" a folder that already exists is
                // also logged and counted, since makeFolders accepts it.
                if (!m_flat && wanted(parts) && makeFolders(parts, parts.size())) {
                    m_log.line(folderCreatedLine(joinPath(m_destination, parts.join(QLatin1Char('/')))));
                    ++m_processed;
                }
                continue;
            }
            // Asked before the type check, so a link nobody selected does not cause an error.
            if (!wanted(parts))
                continue;
            // A hard link can carry the type of a regular file, so its link name is tested as
            // well.
            if (type != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
                m_log.error(
                    NotAllProcessed,
                    QStringLiteral("member \"%1\" left out: links and special files are not extracted")
                        .arg(name));
                continue;
            }
            if (!extractFile(entry, parts))
                return;
        }
    }

    // Creates the first `count` parts below the destination. A part that exists must be a real
    // folder: a link there could lead the extraction out of the destination.
    bool makeFolders(const QStringList &parts, qsizetype count)
    {
        // For {"a", "b", "c.txt"} and a count of 2 this makes "a" and then "a/b" below the
        // destination; a count of 0 makes nothing and succeeds. Only the parts below the
        // destination are checked, so the destination itself may be a link.
        QString path = m_destination;
        for (qsizetype i = 0; i < count; ++i) {
            path = joinPath(path, parts.at(i));
            const QByteArray native = nativePath(path);
            struct stat st;
            // lstat looks at the link itself, while stat would report the folder it points to and
            // let it through. If lstat fails for any reason, mkdir is tried and its error is the
            // one reported.
            if (::lstat(native.constData(), &st) == 0) {
                if (S_ISDIR(st.st_mode))
                    continue;
                m_log.error(
                    CreateError,
                    QStringLiteral("cannot create folder %1: a file or link of that name exists").arg(path));
                return false;
            }
            if (::mkdir(native.constData(), 0777) != 0) {
                m_log.error(CreateError,
                            QStringLiteral("cannot create folder %1: %2").arg(path, systemError(errno)));
                return false;
            }
        }
        return true;
    }

    // False when the archive cannot be read further or the disk cannot be written.
    bool extractFile(struct archive_entry *entry, const QStringList &parts)
    {
        // With "e" only the last part is kept, so "a/x.txt" and "b/x.txt" share one target: the
        // later one replaces the earlier, or is skipped under -o-.
        const QStringList target = m_flat ? QStringList{parts.constLast()} : parts;
        // The last part is the file, so one part fewer is made as folders. A failure is already
        // logged and concerns this member alone, so the run goes on.
        if (!makeFolders(target, target.size() - 1))
            return true;
        const QString path = joinPath(m_destination, target.join(QLatin1Char('/')));
        const QByteArray native = nativePath(path);
        struct stat st;
        // lstat also finds a link whose target is missing, which then counts as an existing file.
        if (::lstat(native.constData(), &st) == 0) {
            if (m_options.skipExisting) {
                m_log.line(skippedLine(path));
                ++m_processed;
                return true;
            }
            // rename cannot put a file in the place of a folder; testing first gives a clear
            // message and saves unpacking the data.
            if (S_ISDIR(st.st_mode)) {
                m_log.error(CreateError,
                            QStringLiteral("cannot extract %1: a folder of that name exists").arg(path));
                return true;
            }
        }

        // Written beside the target and renamed over it when complete: an existing file is replaced
        // whole or not at all, and a link in its place is replaced, not followed.
        const qsizetype slash = native.lastIndexOf('/');
        // For "out/a/b.txt" the template is "out/a/.rar-", the process number and "-XXXXXX";
        // without a slash it lies in the current folder. Being in the target's folder keeps the
        // rename within one file system.
        QByteArray temp = (slash < 0 ? QByteArray() : native.left(slash + 1)) + ".rar-" +
                          QByteArray::number(::getpid()) + "-XXXXXX";
        const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            m_log.error(CreateError, QStringLiteral("cannot create %1: %2").arg(path, systemError(errno)));
            return true;
        }
        QString problem;
        bool archiveBroken = false;
        for (;;) {
            const void *data = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            // Blocks come with their offset in the file, and a sparse member leaves gaps between
            // them. Writing each block at its offset keeps those gaps as holes.
            const int r = archive_read_data_block(m_reader, &data, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r < ARCHIVE_WARN) {
                archiveBroken = true;
                break;
            }
            if (!writeAll(fd, static_cast<const char *>(data), size, offset)) {
                problem = systemError(errno);
                break;
            }
            m_throttle.account(size);
        }
        if (problem.isEmpty() && !archiveBroken) {
            // A gap at the end comes with no block to write. If a member of 10 MiB has its last
            // data end at 8 MiB, this extends the file to its full size with zeros.
            if (archive_entry_size_is_set(entry) && ::ftruncate(fd, archive_entry_size(entry)) != 0)
                problem = systemError(errno);
        }
        if (problem.isEmpty() && !archiveBroken) {
            // Set-id and sticky bits are dropped, the owner can read and write before the umask
            // applies, and the umask holds as for a new file: 0444 under 022 ends as 0644, and
            // 0777 as 0755.
            const mode_t perm = archive_entry_perm(entry) & 0777;
            ::fchmod(fd, (perm | 0600) & ~m_umask);
            // Set after the last write, which would otherwise change the time again. The access
            // time is left alone by UTIME_OMIT.
            if (archive_entry_mtime_is_set(entry)) {
                const struct timespec times[2] = {
                    {0, UTIME_OMIT}, {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}};
                ::futimens(fd, times);
            }
        }
        // close can bring up a write error that was held back until now, so it counts like one,
        // but an earlier problem keeps its own text.
        if (::close(fd) != 0 && problem.isEmpty())
            problem = systemError(errno);
        // Only the temporary file is lost; whatever stood at the target is untouched. The result
        // is false, because a broken archive or a full disk would spoil the following members too.
        if (archiveBroken || !problem.isEmpty()) {
            ::unlink(temp.constData());
            if (archiveBroken)
                damaged();
            else
                m_log.error(CreateError, QStringLiteral("cannot write %1: %2").arg(path, problem));
            return false;
        }
        if (::rename(temp.constData(), native.constData()) != 0) {
            // Saved first, because unlink may overwrite errno.
            const int code = errno;
            ::unlink(temp.constData());
            m_log.error(CreateError, QStringLiteral("cannot create %1: %2").arg(path, systemError(code)));
            return true;
        }
        m_log.line(extractedLine(path));
        ++m_processed;
        return true;
    }

    static bool writeAll(int fd, const char *data, size_t size, la_int64_t offset)
    {
        while (size > 0) {
            // pwrite may take only part of the data. If 40 of 64 KiB are written, the next round
            // sends the remaining 24 KiB at an offset 40 KiB further on.
            const ssize_t n = ::pwrite(fd, data, size, off_t(offset));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                // A result of 0 sets no errno, yet extractFile builds its error text from it, so a
                // value is supplied.
                if (n == 0)
                    errno = EIO;
                return false;
            }
            data += n;
            size -= size_t(n);
            offset += n;
        }
        return true;
    }

    const Options &m_options;
    ConsoleLog &m_log;
    const bool m_flat;
    Throttle m_throttle;
    const mode_t m_umask;
    QStringList m_masks;
    QString m_destination;
    struct archive *m_reader = nullptr;
    // Counts files extracted or skipped and folders made or found; run() uses it only to tell
    // whether anything matched.
    int m_processed = 0;
};

// ---------------------------------------------------------------------------------------------
// l

int listArchive(const Options &options, ConsoleLog &log)
{
    log.line(QStringLiteral("Listing archive %1").arg(options.archive));
    log.line(QString());
    QString error;
    // Listing reads the members without the full check that "a" and "x" make first, so a good
    // listing does not prove that the archive is intact.
    Reader reader = openTarReader(options.archive, &error);
    if (!reader) {
        log.error(OpenError, QStringLiteral("cannot open archive %1: %2").arg(options.archive, error));
        return log.exitCode();
    }
    int files = 0;
    qint64 bytes = 0;
    for (;;) {
        struct archive_entry *entry = nullptr;
        const int r = archive_read_next_header(reader.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        if (r < ARCHIVE_WARN) {
            log.error(DamagedArchive, QStringLiteral("the archive %1 is damaged: %2")
                                          .arg(options.archive, archiveError(reader.get())));
            return log.exitCode();
        }
        const QString name = entryName(entry);
        const bool folder = archive_entry_filetype(entry) == AE_IFDIR;
        // Folders show a label instead of a size and are left out of both totals.
        const qint64 size = folder ? 0 : archive_entry_size(entry);
        const QString time = QDateTime::fromSecsSinceEpoch(archive_entry_mtime(entry))
                                 .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        // The size column is padded to 12 characters on the left. Time and name are filled in by
        // one arg call, so a name that contains "%1" is not taken for a placeholder.
        log.line(QStringLiteral("%1  %2  %3")
                     .arg(folder ? QStringLiteral("<folder>") : QString::number(size), 12)
                     .arg(time, name));
        if (!folder) {
            ++files;
            bytes += size;
        }
    }
    log.line(QString());
    log.line(QStringLiteral("%1 file(s), %2 bytes").arg(files).arg(bytes));
    log.line(doneLine());
    return log.exitCode();
}

} // namespace

QStringList headerLines()
{
    return {
        QString(),
        QStringLiteral("Station console archiver 1.0   %1").arg(QString::fromUtf8(archive_version_string())),
        QStringLiteral("Archive format: POSIX tar (pax), xz compression"),
        QString(),
    };
}

int runCommand(const Options &options, ConsoleLog &log)
{
    // The header goes out before the command starts, so it also stands above a run that fails at
    // once.
    for (const QString &line : headerLines())
        log.line(line);
    int result = Success;
    switch (options.command) {
    case Command::Add:
        result = Adder(options, log).run();
        break;
    case Command::Extract:
    // Extractor looks at the command itself to choose between flat and full paths.
    case Command::ExtractFull:
        result = Extractor(options, log).run();
        break;
    case Command::List:
        result = listArchive(options, log);
        break;
    case Command::Help:
        for (const QString &line : usageText())
            log.line(line);
        break;
    }
    // The closing line names the same code that is returned to the caller.
    if (result != Success)
        log.line(QStringLiteral("Finished with errors (exit code %1)").arg(result));
    return result;
}

} // namespace archiver
