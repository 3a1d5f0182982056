#include "server/data/MasterPassword.h"

#include "platform/db/Pbkdf2.h"
#include "platform/sys/Paths.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace halvorne
{

namespace
{

constexpr int kIterations = 120000;
constexpr int kHashLength = 32;

// Stored form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
QByteArray encode(const QString &password)
{
    QByteArray salt(16, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), int(salt.size() / 4));
    const QByteArray hash = db::pbkdf2Sha256(password.toUtf8(), salt, kIterations, kHashLength);
    return "pbkdf2-sha256$" + QByteArray::number(kIterations) + '$' + salt.toHex() + '$' + hash.toHex() +
           '\n';
}

bool writeSecret(const QString &path, const QByteArray &data)
{
    const QByteArray native = QFile::encodeName(path);
    const QByteArray tmp = native + ".new";
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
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
    return writeSecret(MasterPasswordFile(), encode(password));
}

bool CheckMasterPassword(const QString &entry)
{
    QFile f(MasterPasswordFile());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> parts = f.readLine().trimmed().split('$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256")
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    const QByteArray salt = QByteArray::fromHex(parts[2]);
    const QByteArray stored = QByteArray::fromHex(parts[3]);
    if (!ok || iterations < 1 || iterations > 10000000 || salt.isEmpty() || stored.isEmpty())
        return false;
    const QByteArray hash = db::pbkdf2Sha256(entry.toUtf8(), salt, iterations, int(stored.size()));
    // Constant-time comparison.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        diff |= static_cast<unsigned char>(hash[i] ^ stored[i]);
    return diff == 0;
}

} // namespace halvorne
