/*
 * Claims a name for one running copy by holding a write lock on a file in the runtime folder while
 * the descriptor stays open. An attempt ends as held, busy or failed, the latter two with a text,
 * and may be repeated after either. Releasing closes the descriptor but leaves the file in place,
 * as only the lock counts.
 */
#include "platform/sys/SingleInstance.h"

#include "platform/sys/Paths.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sys
{

SingleInstance::SingleInstance(const QString &name) : m_name(safeFileComponent(name)) {}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::lockFilePath() const
{
    const QString dir = runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + m_name + QStringLiteral(".lock");
}

bool SingleInstance::tryAcquire()
{
    if (m_state == State::Held)
        return true;
    const QString path = lockFilePath();
    if (path.isEmpty()) {
        m_state = State::Failed;
        m_error = QStringLiteral("no usable runtime folder for the instance lock");
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // A symbolic link in place of the file makes the open fail, which ends as Failed and not as
    // Busy.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        m_state = State::Failed;
        m_error =
            QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // The empty braces zero the whole structure, l_pid included: F_OFD_SETLK requires a zero
    // there.
    struct flock lock {
    };
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    // Start 0 with length 0 covers the file to its end, however long it grows.
    lock.l_start = 0;
    lock.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        // Saved first, since close() may change errno.
        const int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES) {
            m_state = State::Busy;
            m_error = QStringLiteral("%1 is held by another program").arg(path);
        } else {
            m_state = State::Failed;
            m_error =
                QStringLiteral("cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err)));
        }
        return false;
    }
    // The holder's process id, for whoever looks at the folder.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    // Cleared only once the lock is won, so a losing copy cannot wipe the holder's number. A
    // failure here is ignored: the lock holds without the text.
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written =
            ::write(fd, pid.constData(), static_cast<size_t>(pid.size()));
    }
    m_fd = fd;
    m_state = State::Held;
    m_error.clear();
    return true;
}

void SingleInstance::release()
{
    if (m_fd >= 0) {
        ::close(m_fd); // closing the file description drops the lock
        m_fd = -1;
    }
    m_state = State::Released;
}

} // namespace sys
