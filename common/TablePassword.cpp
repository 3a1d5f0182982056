/*
 * Finds the table password in the environment or in a one-line file of the configuration folder,
 * and writes that file. The lookup tries the variable first and then falls to the file reader,
 * which tells a missing file (no error text) from a refused or unreadable one (error set). Reader
 * and writer share the path, UTF-8 and a closing newline.
 */
#include "common/TablePassword.h"

#include "platform/sys/Paths.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace station
{

QString tablePasswordFile()
{
    return sys::configDir() + QStringLiteral("/table-password");
}

std::optional<QString> readTablePassword(QString *error)
{
    const QString path = tablePasswordFile();
    struct stat st {
    };
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &st) != 0)
        return std::nullopt;
    // 077 covers the group and other bits: 0600 and 0400 pass, 0640 is refused. The owner must be
    // the real user of the process.
    if ((st.st_mode & 077) != 0 || st.st_uid != ::getuid()) {
        if (error)
            *error = QStringLiteral("Файл пароля таблиц %1 доступен другим пользователям").arg(path);
        return std::nullopt;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return std::nullopt;
    }
    QString line = QString::fromUtf8(f.readLine());
    // Only line ends are cut, so blanks stay part of the password.
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

std::optional<QString> tablePassword(QString *error)
{
    const QString env = qEnvironmentVariable("STATION_TABLE_PASSWORD");
    if (!env.isEmpty())
        return env;
    if (const std::optional<QString> stored = readTablePassword(error); stored && !stored->isEmpty())
        return QString(*stored);
    return std::nullopt;
}

bool writeTablePassword(const QString &password, QString *error)
{
    const QByteArray native = QFile::encodeName(tablePasswordFile());
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The mode given to open counts only for a newly created file; fchmod also narrows an existing
    // one, before the password is written.
    if (fd < 0 || ::fchmod(fd, 0600) != 0) {
        if (error)
            *error = QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    const QByteArray data = password.toUtf8() + '\n';
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size() && ::fsync(fd) == 0;
    if (!ok && error)
        *error = QString::fromLocal8Bit(strerror(errno));
    ::close(fd);
    return ok;
}

} // namespace station
