/*
 * Works out the folders the programs use, taking an environment variable first and a platform
 * default after it. The configuration folder is created on request, while the runtime folder must
 * also pass ensurePrivateDir() and comes back empty when it does not. The program folder is the
 * base on which shippedFile() looks first. safeFileComponent() stands apart and turns free text
 * into one path component.
 */
#include "platform/sys/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace sys
{

namespace
{

// An unset and an empty variable look the same to callers, which then take their default.
QString envPath(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QString() : QDir::cleanPath(value);
}

// Creates `path` (mode 0700) when missing and checks that it is a real folder of this user with
// no access for others.
bool ensurePrivateDir(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // Creating first and asking afterwards leaves no gap between a check and the creation; a path
    // that already exists is judged by the lstat() below. ENOENT means a parent is missing:
    // mkpath() builds the chain and chmod() then narrows only the last folder.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (errno == ENOENT && QDir().mkpath(path))
            ::chmod(native.constData(), 0700);
        else {
            qWarning("runtime folder %s cannot be created: %s", native.constData(), std::strerror(errno));
            return false;
        }
    }
    struct stat st {
    };
    // lstat() does not follow links, so a symbolic link at this path fails the folder test even
    // when it points to a proper folder.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        qWarning("runtime folder %s is not a folder of this user", native.constData());
        return false;
    }
    // The mask picks the group and other bits: 0755 leaves 0055 and is narrowed to 0700, while
    // 0700 leaves 0 and is not touched.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        qWarning("runtime folder %s cannot be made private", native.constData());
        return false;
    }
    return true;
}

} // namespace

QString shippedFile(const QString &name, Shipped kind)
{
    const QString own = QDir(programDir()).filePath(name);
    if (QFileInfo::exists(own))
        return own;
#if defined(STATION_LIBEXEC_FROM_BIN) && defined(STATION_DATA_FROM_BIN)
    const QString relative =
        QString::fromUtf8(kind == Shipped::Program ? STATION_LIBEXEC_FROM_BIN : STATION_DATA_FROM_BIN);
    // Starts from the executable's folder rather than programDir(), so STATION_HOME does not shift
    // where installed files are sought.
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                              relative + QLatin1Char('/') + name);
    if (QFileInfo::exists(installed))
        return installed;
#else
    Q_UNUSED(kind);
#endif
    return own;
}

QString safeFileComponent(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                           c == QLatin1Char('-') || c == QLatin1Char('.');
        // Replacement is one for one, so different names can meet: "a b" and "a/b" both become
        // "a_b".
        out += plain ? c : QLatin1Char('_');
    }
    // Also keeps "." and ".." from naming a folder: ".." becomes "_..".
    if (out.isEmpty() || out.startsWith(QLatin1Char('.')))
        out.prepend(QLatin1Char('_'));
    return out;
}

QString configDir()
{
    QString dir = envPath("STATION_CONFIG_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/vesk-station";
    QDir().mkpath(dir);
    return dir;
}

QString programDir()
{
    const QString dir = envPath("STATION_HOME");
    if (!dir.isEmpty())
        return dir;
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Without an application object Qt cannot give the folder, so the link the Linux kernel keeps
    // to the running executable is read instead.
    return QFileInfo(QFile::symLinkTarget("/proc/self/exe")).absolutePath();
}

QString runtimeDir()
{
    QString dir = envPath("STATION_RUNTIME_DIR");
    if (dir.isEmpty()) {
        QString base = envPath("XDG_RUNTIME_DIR");
        if (base.isEmpty())
            base = "/tmp";
        // The user id keeps users apart when the base is the shared /tmp.
        dir = base + "/vesk-station-" + QString::number(::getuid());
    }
    return ensurePrivateDir(dir) ? dir : QString();
}

} // namespace sys
