/*
 * Keeps one password hash as a single line in a file and checks entries against it. Each check
 * reads the file again and nothing is cached, so a replaced password takes effect at the next
 * check.
 */
#include "common/MasterPassword.h"

#include "common/Password.h"
#include "platform/sys/Paths.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station
{

namespace
{

bool writeSecret(const QString &path, const QByteArray &data)
{
    const QByteArray native = QFile::encodeName(path);
    const QByteArray tmp = native + ".new";
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // The mode given to open applies only when the file is created, so fchmod also narrows a
    // leftover ".new" file. A short write counts as failure, and fsync comes before the rename so
    // that the new name never stands for unflushed data.
    const bool ok = ::fchmod(fd, 0600) == 0 &&
                    ::write(fd, data.constData(), size_t(data.size())) == data.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.constData(), native.constData()) != 0) {
        ::unlink(tmp.constData());
        return false;
    }
    return true;
}

} // namespace

QString masterPasswordFile()
{
    return sys::configDir() + QStringLiteral("/master-password");
}

bool ensureMasterPassword()
{
    if (QFile::exists(masterPasswordFile()))
        return true;
    return setMasterPassword(QStringLiteral("Лимбор"));
}

bool setMasterPassword(const QString &password)
{
    if (password.isEmpty())
        return false;
    return writeSecret(masterPasswordFile(), hashPassword(password).toLatin1() + '\n');
}

bool checkMasterPassword(const QString &entry)
{
    QFile f(masterPasswordFile());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // Trimming drops the newline that setMasterPassword appends. An empty file yields an empty
    // text, which checkPassword rejects.
    return checkPassword(QString::fromLatin1(f.readLine().trimmed()), entry);
}

} // namespace station
