/*
 * Keeps the table password and the temporary aliases in memory, and reads and writes persistent
 * aliases and driver settings in an ini file. Each access to the file works out its path again and
 * opens a settings object of its own, enters a group, and finds the key without regard to case.
 * Alias lookups ask the temporary map first and go to the file only when it has no entry. The two
 * temporary maps share their upper-case keys and must be changed together.
 */
#include "platform/db/Session.h"

#include "platform/db/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <memory>

namespace db
{

namespace
{

// Groups of the ini file: one entry per alias in the first, the driver settings in the second.
const QString kAliases = QStringLiteral("Aliases");
const QString kDriver = QStringLiteral("PARADOX");

std::unique_ptr<QSettings> openSettings(const QString &file)
{
    // The folder is created for reads as well, so the first access on a new computer already
    // leaves it in place.
    QDir().mkpath(QFileInfo(file).absolutePath());
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

// The key of `name` in the group, matched without case; empty when absent.
QString findKey(QSettings &s, const QString &name)
{
    // childKeys lists the current group only, so the caller must enter the group first. The stored
    // spelling is returned because later reads and removals use it as the key.
    const QStringList keys = s.childKeys();
    for (const QString &k : keys) {
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return k;
    }
    return QString();
}

// Writes the configuration file; a file that cannot be written is an error, not a silent no-op.
void syncOrThrow(QSettings &s, const QString &what)
{
    // setValue and remove change only memory at first; sync does the writing, so the status is
    // meaningful only after it.
    s.sync();
    if (s.status() != QSettings::NoError)
        throw DbError(
            ErrorCategory::Io,
            QStringLiteral("%1: the engine configuration %2 cannot be written").arg(what, s.fileName()));
}

} // namespace

Session &Session::instance()
{
    static Session session;
    return session;
}

void Session::setTablePassword(const QString &password)
{
    password_ = password;
}

void Session::clearTablePassword()
{
    // Having no password differs from having an empty one: after setTablePassword with an empty
    // text, hasTablePassword is still true.
    password_.reset();
}

void Session::setConfigFile(const QString &path)
{
    configFile_ = path;
}

QString Session::configFile() const
{
    // A path set by the program comes first, then the environment variable, then the user's
    // configuration folder. The choice is made on each call, so a later setConfigFile affects the
    // next access.
    if (!configFile_.isEmpty())
        return configFile_;
    const QByteArray env = qgetenv("STATION_CONFIG_DIR");
    if (!env.isEmpty())
        return QDir(QString::fromLocal8Bit(env)).filePath(QStringLiteral("engine.ini"));
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/vesk-station/engine.ini");
}

void Session::addAlias(const QString &name, const QString &folder, bool persistent)
{
    const QString trimmed = name.trimmed();
    if (!persistent) {
        // The upper-case key makes "Work" and "WORK" one alias; the second map keeps the name as
        // given for aliasNames. Adding it again replaces both folder and spelling.
        temporary_.insert(trimmed.toUpper(), folder);
        temporaryNames_.insert(trimmed.toUpper(), trimmed);
        return;
    }
    auto s = openSettings(configFile());
    s->beginGroup(kAliases);
    // An entry spelled differently is removed first; otherwise storing "WORK" beside "Work" could
    // leave two keys for one alias, and findKey would return whichever is listed first.
    const QString old = findKey(*s, trimmed);
    if (!old.isEmpty())
        s->remove(old);
    s->setValue(trimmed, folder);
    s->endGroup();
    syncOrThrow(*s, QStringLiteral("Alias ") + trimmed);
}

bool Session::deleteAlias(const QString &name)
{
    const QString key = name.trimmed().toUpper();
    // Only one level is deleted per call. With a temporary and a persistent alias of the same
    // name, the first call removes the temporary one and the persistent one becomes visible again;
    // a second call removes that.
    if (temporary_.remove(key) > 0) {
        temporaryNames_.remove(key);
        return true;
    }
    auto s = openSettings(configFile());
    s->beginGroup(kAliases);
    const QString old = findKey(*s, name.trimmed());
    if (old.isEmpty())
        return false;
    s->remove(old);
    s->endGroup();
    s->sync();
    return true;
}

bool Session::aliasExists(const QString &name) const
{
    return aliasPath(name).has_value();
}

std::optional<QString> Session::aliasPath(const QString &name) const
{
    const QString key = name.trimmed().toUpper();
    if (temporary_.contains(key))
        return temporary_.value(key);
    auto s = openSettings(configFile());
    s->beginGroup(kAliases);
    const QString k = findKey(*s, name.trimmed());
    // An absent alias gives nullopt, while an alias stored with an empty folder gives an empty
    // string, so aliasExists can tell them apart.
    if (k.isEmpty())
        return std::nullopt;
    return s->value(k).toString();
}

QStringList Session::aliasNames() const
{
    QStringList names = temporaryNames_.values();
    auto s = openSettings(configFile());
    s->beginGroup(kAliases);
    for (const QString &k : s->childKeys()) {
        // A persistent alias hidden by a temporary one is left out, so the name appears once, in
        // the temporary spelling.
        if (!temporary_.contains(k.toUpper()))
            names << k;
    }
    names.sort(Qt::CaseInsensitive);
    return names;
}

QString Session::configValue(const QString &key) const
{
    auto s = openSettings(configFile());
    s->beginGroup(kDriver);
    const QString k = findKey(*s, key);
    // An absent setting and one stored empty look the same to the caller.
    return k.isEmpty() ? QString() : s->value(k).toString();
}

void Session::setConfigValue(const QString &key, const QString &value)
{
    auto s = openSettings(configFile());
    s->beginGroup(kDriver);
    const QString old = findKey(*s, key);
    // Only a different spelling needs removing; under the same spelling setValue overwrites the
    // entry.
    if (!old.isEmpty() && old != key)
        s->remove(old);
    s->setValue(key, value);
    s->endGroup();
    s->sync();
}

void Session::reinitialise()
{
    // Every read opens the file afresh, so another program's change is seen at once; nothing is
    // cached here beyond the temporary aliases of this process.
    auto s = openSettings(configFile());
    s->sync();
}

} // namespace db
