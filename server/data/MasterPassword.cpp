/*
 * Keeps one password as a line of hash text in a file of the configuration folder and checks
 * entries against it. Each write goes to a neighbouring ".new" file that is then renamed over the
 * old one, so a reader meets either the old line or the new one, complete.
 */
#include "server/data/MasterPassword.h"

#include "common/Password.h"
#include "platform/sys/Paths.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvorne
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
    // fchmod is needed because open applies 0600 only when it creates the file: a leftover ".new"
    // would keep its old mode. A short write counts as a failure.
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

QString MasterPasswordFile()
{
    return sys::configDir() + QStringLiteral("/master-password");
}

bool EnsureMasterPassword()
{
    if (QFile::exists(MasterPasswordFile()))
        return true;
    return SetMasterPassword(QStringLiteral("Лимбор"));
}

bool SetMasterPassword(const QString &password)
{
    return writeSecret(MasterPasswordFile(), station::hashPassword(password).toLatin1() + '\n');
}

bool CheckMasterPassword(const QString &entry)
{
    QFile f(MasterPasswordFile());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    return station::checkPassword(QString::fromLatin1(f.readLine().trimmed()), entry);
}

} // namespace halvorne
