/*
 * Maps a table or row to one byte of the lock file and locks that byte with non-blocking fcntl
 * calls. A caller opens a description, passes it with an offset from tableByte or rowByte to the
 * static lock and unlock methods, and closes it last. A description of -1 passes through them all:
 * each lock is granted and nothing is released.
 */
#include "platform/db/LockFile.h"

#include "platform/db/Error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace db
{

LockFile::LockFile(const QString &databaseFile, bool readOnly)
    : path_(databaseFile + QStringLiteral("-lock")), readOnly_(readOnly)
{
}

int LockFile::openDescription() const
{
    const QByteArray p = path_.toLocal8Bit();
    // The lock file is the owner's alone: another account that could read it could lock it too.
    int fd = readOnly_ ? -1 : ::open(p.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fd = ::open(p.constData(), O_RDONLY | O_CLOEXEC);
    return fd;
}

void LockFile::closeDescription(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

static int setLock(int fd, qint64 offset, short type)
{
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = off_t(offset);
    fl.l_len = 1;
    // Open-file-description locks require a zero pid.
    fl.l_pid = 0;
    int rc;
    do {
        rc = ::fcntl(fd, F_OFD_SETLK, &fl);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

bool LockFile::tryLock(int fd, qint64 offset, bool exclusive)
{
    if (fd < 0)
        return true;
    const int err = setLock(fd, offset, exclusive ? F_WRLCK : F_RDLCK);
    if (err == 0)
        return true;
    if (err == EAGAIN || err == EACCES)
        return false;
    throw DbError(ErrorCategory::Io,
                  QStringLiteral("Cannot lock: %1").arg(QString::fromLocal8Bit(strerror(err))), err);
}

void LockFile::unlock(int fd, qint64 offset)
{
    if (fd >= 0)
        setLock(fd, offset, F_UNLCK);
}

qint64 LockFile::tableByte(const QString &storedName)
{
    quint32 h = 2166136261u;
    for (const char c : storedName.toLower().toUtf8()) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    // 24 bits of hash shifted by 36 stay below 2^60, so the offset is positive.
    return qint64(h & 0xFFFFFFu) << 36;
}

qint64 LockFile::rowByte(const QString &storedName, qint64 rowId)
{
    const qint64 span = (qint64(1) << 36) - 1; // rows of one table stay inside its own 2^36 bytes
    // Row 5 locks the table's byte plus 6; the added 1 keeps rows off the table's own byte. Ids a
    // multiple of 2^36 - 1 apart share a byte.
    return tableByte(storedName) + 1 + (rowId < 0 ? -rowId : rowId) % span;
}

} // namespace db
