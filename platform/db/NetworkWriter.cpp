/*
 * Guards a folder database on a network share with a marker file beside it. claimNetworkWriter
 * finds out whether a claim is needed, looks under claimsMutex for one this process already holds,
 * and otherwise creates the marker exclusively. The map keeps weak pointers, so the callers'
 * handles alone decide how long a claim lives; the last one to go destroys the Claim, which
 * deletes the marker. A marker whose process is gone from this computer is removed and the
 * creation tried once more.
 */
#include "platform/db/NetworkWriter.h"

#include "platform/db/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSysInfo>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/statfs.h>
#include <unistd.h>

namespace db
{

namespace
{

constexpr qint64 kNfsMagic = 0x6969;
constexpr qint64 kCifsMagic = 0xFF534D42;
constexpr qint64 kSmbMagic = 0x517B;
constexpr qint64 kSmb2Magic = 0xFE534D42;

struct Holder {
    QString host;
    qint64 pid = 0;
    QString program;
};

QString markerOf(const QString &databaseFile)
{
    return databaseFile + QStringLiteral("-writer");
}

QByteArray describeThisProgram()
{
    const QString program = QCoreApplication::instance() ? QCoreApplication::applicationName() : QString();
    return (QSysInfo::machineHostName() + QLatin1Char('\n') + QString::number(::getpid()) +
            QLatin1Char('\n') + program + QLatin1Char('\n'))
        .toUtf8();
}

// Gives nothing when the marker cannot be opened. A short one still gives a Holder, with empty
// strings and pid 0, which isStale does not take for stale.
std::optional<Holder> readMarker(const QString &marker)
{
    QFile f(marker);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QStringList lines = QString::fromUtf8(f.read(4096)).split(QLatin1Char('\n'));
    Holder h;
    h.host = lines.value(0).trimmed();
    h.pid = lines.value(1).trimmed().toLongLong();
    h.program = lines.value(2).trimmed();
    return h;
}

// A marker of this computer whose process is gone: its program ended without removing it.
bool isStale(const Holder &h)
{
    // A pid means something only on the computer that wrote it, and kill would take 0 or a
    // negative number for a process group.
    if (h.host != QSysInfo::machineHostName() || h.pid <= 0)
        return false;
    // Signal 0 delivers nothing and just tests the process. Only ESRCH proves it gone; EPERM means
    // it runs under another account, so its marker stands.
    return ::kill(pid_t(h.pid), 0) != 0 && errno == ESRCH;
}

// Makes the marker; false when it exists. Throws on any other failure.
bool createMarker(const QString &marker)
{
    const QByteArray path = QFile::encodeName(marker);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw DbError(
            ErrorCategory::Io,
            QStringLiteral("Cannot create %1: %2").arg(marker, QString::fromLocal8Bit(strerror(errno))),
            errno);
    }
    const QByteArray text = describeThisProgram();
    const bool written =
        ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    // A marker cut short would not name its holder, so it is removed again when the write or the
    // flush fails.
    if (!written) {
        ::unlink(path.constData());
        throw DbError(ErrorCategory::Io, QStringLiteral("Cannot write %1").arg(marker));
    }
    return true;
}

// The claim of this program; removes the marker when the last handle goes, if it is still ours.
class Claim
{
public:
    explicit Claim(const QString &marker) : marker_(marker) {}
    ~Claim()
    {
        const auto h = readMarker(marker_);
        // Host and pid are compared because the marker may have been removed by hand and made anew
        // by another program.
        if (h && h->host == QSysInfo::machineHostName() && h->pid == ::getpid())
            QFile::remove(marker_);
    }

private:
    QString marker_;
};

std::mutex claimsMutex;
QHash<QString, std::weak_ptr<Claim>> &claims()
{
    static QHash<QString, std::weak_ptr<Claim>> map;
    return map;
}

} // namespace

bool onNetworkFileSystem(const QString &file)
{
    const QString absolute = QFileInfo(file).absoluteFilePath();
    const QString forTests = qEnvironmentVariable("STATION_TEST_NETWORK_FS");
    if (!forTests.isEmpty()) {
        const QString root = QDir::cleanPath(QDir(forTests).absolutePath());
        // The slash keeps "/tmp/net2" from counting as below "/tmp/net".
        if (absolute == root || absolute.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return fileSystemIsNetwork(absolute);
}

bool fileSystemIsNetwork(const QString &file)
{
    struct statfs st;
    // The folder is asked, not the file, so a database not yet created can be judged too. A failed
    // statfs counts as local.
    if (::statfs(QFile::encodeName(QFileInfo(file).absolutePath()).constData(), &st) != 0)
        return false;
    // The narrowing drops a sign extension: 0xFF534D42 held as a negative number would not equal
    // its positive constant.
    const qint64 t = qint64(quint32(st.f_type));
    return t == kNfsMagic || t == kCifsMagic || t == kSmbMagic || t == kSmb2Magic;
}

std::shared_ptr<void> claimNetworkWriter(const QString &databaseFile, bool writesFolderDatabase)
{
    if (!writesFolderDatabase || !onNetworkFileSystem(databaseFile))
        return nullptr;
    const QString marker = markerOf(QFileInfo(databaseFile).absoluteFilePath());
    std::lock_guard<std::mutex> guard(claimsMutex);
    if (auto held = claims().value(marker).lock())
        return held; // this program writes there already
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (createMarker(marker)) {
            auto claim = std::make_shared<Claim>(marker);
            claims().insert(marker, claim);
            return claim;
        }
        const auto holder = readMarker(marker);
        // After the removal the loop tries once more; if another program made its marker in
        // between, that one is judged in the same way.
        if (holder && isStale(*holder)) {
            QFile::remove(marker);
            continue;
        }
        const QString who = holder
                                ? QStringLiteral("program %1 (process %2) on computer %3")
                                      .arg(holder->program.isEmpty() ? QStringLiteral("?") : holder->program)
                                      .arg(holder->pid)
                                      .arg(holder->host)
                                : QStringLiteral("another program");
        throw DbError(
            ErrorCategory::TableBusy,
            QStringLiteral("%1 lies on a network file system and is open for writing by %2: a network "
                           "share allows one writing program at a time (several computers share the "
                           "tables through a database server, see \"Network mode\" in the README). If "
                           "that program no longer runs, remove %3.")
                .arg(QDir::toNativeSeparators(databaseFile), who, marker));
    }
    throw DbError(
        ErrorCategory::TableBusy,
        QStringLiteral("%1 lies on a network file system and another program is taking it for writing")
            .arg(databaseFile));
}

} // namespace db
