/*
 * Presents an INI file, through QSettings, as a registry of keys and typed values: keys are
 * groups, and values are strings with a type prefix. Names match without regard to case, so
 * resolveKey() and resolveValue() first turn the caller's spelling into the stored one. Reads then
 * pass through rawValue() and decode(), writes through writeRaw(), which syncs and checks for
 * errors. Value names and relative paths depend on the current key in m_group and m_open; the
 * functions that take a path of their own put that key back through KeepCurrentKey.
 */
#include "platform/sys/Registry.h"

#include "platform/sys/Paths.h"

#include <QSettings>
#include <QSysInfo>

namespace sys
{

namespace
{

// The prefix keeps the type across the text file: 5 is stored as "dword:5". Text that looks like
// another type stays text, since writeString() stores "dword:5" as "sz:dword:5".
constexpr QLatin1StringView textPrefix("sz:");
constexpr QLatin1StringView integerPrefix("dword:");
constexpr QLatin1StringView boolPrefix("bool:");

// Accepts both separators and drops empty parts: "\A//b\" gives "A" and "b".
QStringList splitPath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return p.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// QSettings separates groups with "/", and the root is the empty string, which must not add a
// leading separator.
QString joinGroup(const QString &group, const QString &child)
{
    return group.isEmpty() ? child : group + QLatin1Char('/') + child;
}

// The first match wins when the store holds two spellings; a null string means no match.
QString findNoCase(const QStringList &names, const QString &name)
{
    for (const QString &candidate : names)
        if (candidate.compare(name, Qt::CaseInsensitive) == 0)
            return candidate;
    return QString();
}

struct Decoded {
    Registry::ValueType type = Registry::ValueType::Missing;
    QString payload;
};

Decoded decode(const QString &raw)
{
    if (raw.startsWith(textPrefix))
        return {Registry::ValueType::Text, raw.mid(textPrefix.size())};
    if (raw.startsWith(integerPrefix))
        return {Registry::ValueType::Integer, raw.mid(integerPrefix.size())};
    if (raw.startsWith(boolPrefix))
        return {Registry::ValueType::Boolean, raw.mid(boolPrefix.size())};
    // A value typed in by hand without a prefix is taken as text, and the numeric reads still
    // parse it: "12" is read as the integer 12.
    return {Registry::ValueType::Text, raw};
}

// `ok` tells a recognised "false" from an unknown word: "yes" clears it, and the callers then use
// their default.
bool textToBool(const QString &text, bool *ok)
{
    const QString t = text.trimmed().toLower();
    *ok = true;
    if (t == QLatin1String("1") || t == QLatin1String("true") || t == QLatin1String("-1"))
        return true;
    if (t == QLatin1String("0") || t == QLatin1String("false"))
        return false;
    *ok = false;
    return false;
}

// Pairs beginGroup() with endGroup() on every way out of a block. A group left open would shift
// each later lookup, since the keys used elsewhere are full paths from the root. An empty group
// means the root, so nothing is opened or closed.
class GroupScope
{
public:
    GroupScope(QSettings &settings, const QString &group) : m_settings(settings), m_active(!group.isEmpty())
    {
        if (m_active)
            m_settings.beginGroup(group);
    }
    ~GroupScope()
    {
        if (m_active)
            m_settings.endGroup();
    }
    GroupScope(const GroupScope &) = delete;
    GroupScope &operator=(const GroupScope &) = delete;

private:
    QSettings &m_settings;
    bool m_active;
};

} // namespace

Registry::Registry(const QString &filePath)
    : m_settings(std::make_unique<QSettings>(filePath.isEmpty() ? defaultFilePath() : filePath,
                                             QSettings::IniFormat))
{
}

Registry::~Registry() = default;

QString Registry::defaultFilePath()
{
    return configDir() + QStringLiteral("/registry.ini");
}

QString Registry::filePath() const
{
    return m_settings->fileName();
}

bool Registry::validName(const QString &name)
{
    // Both characters separate keys in a path, so a name holding one would land in a different
    // group.
    return !name.isEmpty() && !name.contains(QLatin1Char('\\')) && !name.contains(QLatin1Char('/'));
}

Registry::Resolved Registry::resolveKey(const QString &path) const
{
    // Loads changes other processes have made to the file before the groups are searched.
    m_settings->sync();
    const bool absolute = path.startsWith(QLatin1Char('\\')) || path.startsWith(QLatin1Char('/'));
    Resolved result;
    result.group = (absolute || !m_open) ? QString() : m_group;
    result.exists = true;
    // Each part is looked up among the children of the group matched so far. After the first miss
    // the rest keeps the caller's spelling, ready to be created: with only "System" stored,
    // "\SYSTEM\New\x" gives "System/New/x" and exists = false.
    for (const QString &part : splitPath(path)) {
        QString match;
        if (result.exists) {
            GroupScope scope(*m_settings, result.group);
            match = findNoCase(m_settings->childGroups(), part);
        }
        if (match.isEmpty()) {
            result.exists = false;
            match = part;
        }
        result.group = joinGroup(result.group, match);
    }
    if (result.group.isEmpty())
        result.exists = true; // the root always exists
    return result;
}

bool Registry::openKey(const QString &path, bool canCreate)
{
    const Resolved key = resolveKey(path);
    // On failure the key that was current before stays current.
    if (!key.exists && !canCreate) {
        m_error = QStringLiteral("registry key not found: %1").arg(path);
        return false;
    }
    // Opening with canCreate writes nothing yet; the group appears in the store with its first
    // value.
    m_group = key.group;
    m_open = true;
    return true;
}

void Registry::closeKey()
{
    m_group.clear();
    m_open = false;
}

QString Registry::currentPath() const
{
    // The result has no leading separator, so a caller that reopens it as an absolute path has to
    // add one.
    QString p = m_group;
    return p.replace(QLatin1Char('/'), QLatin1Char('\\'));
}

bool Registry::keyExists(const QString &path) const
{
    return resolveKey(path).exists;
}

QStringList Registry::keyNames() const
{
    m_settings->sync();
    GroupScope scope(*m_settings, m_group);
    return m_settings->childGroups();
}

QStringList Registry::valueNames() const
{
    m_settings->sync();
    GroupScope scope(*m_settings, m_group);
    return m_settings->childKeys();
}

QString Registry::resolveValue(const QString &name) const
{
    if (!validName(name))
        return QString();
    m_settings->sync();
    QString match;
    {
        // The inner block closes the group before the function returns, because the key it gives
        // back is a full path from the root.
        GroupScope scope(*m_settings, m_group);
        match = findNoCase(m_settings->childKeys(), name);
    }
    return match.isEmpty() ? QString() : joinGroup(m_group, match);
}

QString Registry::rawValue(const QString &name, bool *found) const
{
    const QString key = resolveValue(name);
    *found = !key.isEmpty();
    if (!*found)
        return QString();
    const QVariant value = m_settings->value(key);
    // A hand-written value with commas comes back from the INI reader as a list.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    return value.toString();
}

bool Registry::valueExists(const QString &name) const
{
    return !resolveValue(name).isEmpty();
}

Registry::ValueType Registry::valueType(const QString &name) const
{
    bool found = false;
    const QString raw = rawValue(name, &found);
    return found ? decode(raw).type : ValueType::Missing;
}

QString Registry::readString(const QString &name, const QString &defaultValue) const
{
    bool found = false;
    const Decoded value = decode(rawValue(name, &found));
    // A missing value has been decoded as empty text by now; this test discards it in favour of
    // the default.
    if (!found)
        return defaultValue;
    switch (value.type) {
    case ValueType::Integer: {
        bool ok = false;
        // Parsing and printing again gives one form: "dword: 007" is returned as "7".
        const int n = value.payload.trimmed().toInt(&ok);
        return ok ? QString::number(n) : defaultValue;
    }
    case ValueType::Boolean: {
        bool ok = false;
        const bool b = textToBool(value.payload, &ok);
        return ok ? QString(b ? QStringLiteral("1") : QStringLiteral("0")) : defaultValue;
    }
    default:
        return value.payload;
    }
}

int Registry::readInteger(const QString &name, int defaultValue) const
{
    bool found = false;
    const Decoded value = decode(rawValue(name, &found));
    if (!found)
        return defaultValue;
    bool ok = false;
    if (value.type == ValueType::Boolean) {
        const bool b = textToBool(value.payload, &ok);
        return ok ? (b ? 1 : 0) : defaultValue;
    }
    // Integer and text values share this path, so "sz:42" gives 42. Text that is not decimal, or a
    // number too big for int such as 3000000000, gives the default.
    const int n = value.payload.trimmed().toInt(&ok);
    return ok ? n : defaultValue;
}

bool Registry::readBool(const QString &name, bool defaultValue) const
{
    bool found = false;
    const Decoded value = decode(rawValue(name, &found));
    if (!found)
        return defaultValue;
    bool ok = false;
    // Stored integers follow the nonzero rule, text follows the word list: "dword:2" is true,
    // while "sz:2" is not recognised and gives the default.
    if (value.type == ValueType::Integer) {
        const int n = value.payload.trimmed().toInt(&ok);
        return ok ? n != 0 : defaultValue;
    }
    const bool b = textToBool(value.payload, &ok);
    return ok ? b : defaultValue;
}

bool Registry::syncAndCheck()
{
    // setValue() and remove() report no failure themselves; sync() writes the file, and status()
    // then tells whether that worked.
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        m_error = QStringLiteral("registry store %1 cannot be written").arg(m_settings->fileName());
        return false;
    }
    return true;
}

void Registry::freshIfFailed()
{
    // QSettings keeps its first error for good; a write after a failure starts afresh.
    if (m_settings->status() != QSettings::NoError) {
        // The name is taken first so that the new object opens the same file as the one it
        // replaces.
        const QString file = m_settings->fileName();
        m_settings = std::make_unique<QSettings>(file, QSettings::IniFormat);
    }
}

bool Registry::writeRaw(const QString &name, const QString &encoded)
{
    // Comes before the name lookup, because it may replace the m_settings object that
    // resolveValue() reads.
    freshIfFailed();
    if (!m_open) {
        m_error = QStringLiteral("no registry key is open");
        return false;
    }
    if (!validName(name)) {
        m_error = QStringLiteral("invalid registry value name: %1").arg(name);
        return false;
    }
    // Keeps the stored spelling: writing "PORT" where "Port" exists updates "Port" instead of
    // adding a second value that differs only in case.
    QString key = resolveValue(name);
    if (key.isEmpty())
        key = joinGroup(m_group, name);
    m_settings->setValue(key, encoded);
    return syncAndCheck();
}

bool Registry::writeString(const QString &name, const QString &value)
{
    return writeRaw(name, QString(textPrefix) + value);
}

bool Registry::writeInteger(const QString &name, int value)
{
    return writeRaw(name, QString(integerPrefix) + QString::number(value));
}

bool Registry::writeBool(const QString &name, bool value)
{
    return writeRaw(name, QString(boolPrefix) + (value ? QStringLiteral("true") : QStringLiteral("false")));
}

bool Registry::deleteValue(const QString &name)
{
    freshIfFailed();
    const QString key = resolveValue(name);
    if (key.isEmpty()) {
        m_error = QStringLiteral("registry value not found: %1").arg(name);
        return false;
    }
    m_settings->remove(key);
    return syncAndCheck();
}

bool Registry::deleteKey(const QString &path)
{
    freshIfFailed();
    const Resolved key = resolveKey(path);
    // The root is refused because QSettings::remove() with an empty key clears everything in the
    // current group, which here would be the whole store.
    if (!key.exists || key.group.isEmpty()) {
        m_error = QStringLiteral("registry key not found: %1").arg(path);
        return false;
    }
    // Removes the key together with its values and subkeys.
    m_settings->remove(key.group);
    return syncAndCheck();
}

namespace
{

// Keeps the caller's current key across a read-or-create.
class KeepCurrentKey
{
public:
    KeepCurrentKey(Registry &registry)
        : m_registry(registry), m_path(registry.currentPath()), m_open(registry.hasCurrentKey())
    {
    }
    ~KeepCurrentKey()
    {
        // The separator in front makes the saved path absolute. Creation is allowed because the
        // key may have been opened without ever being written, or deleted meanwhile, and must
        // still become current again.
        m_registry.closeKey();
        if (m_open)
            m_registry.openKey(QLatin1Char('\\') + m_path, true);
    }
    KeepCurrentKey(const KeepCurrentKey &) = delete;
    KeepCurrentKey &operator=(const KeepCurrentKey &) = delete;

private:
    Registry &m_registry;
    QString m_path;
    bool m_open;
};

// Reads the value when it exists, otherwise stores the default and returns it. A value that exists
// but cannot be parsed also gives the default, and is left in the store as it is.
template <typename T, typename Read, typename Write>
T readOrCreate(Registry &registry, const QString &path, const QString &name, const T &defaultValue, Read read,
               Write write)
{
    KeepCurrentKey keep(registry);
    // Closed after `keep` has saved the state, so that a relative path starts from the root and
    // not from the caller's key.
    registry.closeKey();
    if (registry.openKey(path, false) && registry.valueExists(name))
        return read(defaultValue);
    registry.closeKey();
    // Returns the default whether or not it could be stored.
    if (registry.openKey(path, true))
        write(defaultValue);
    return defaultValue;
}

} // namespace

QString Registry::readOrCreateString(const QString &path, const QString &name, const QString &defaultValue)
{
    // The lambdas name only the value, so they work on the key readOrCreate() has open at that
    // moment.
    return readOrCreate(
        *this, path, name, defaultValue, [&](const QString &d) { return readString(name, d); },
        [&](const QString &d) { writeString(name, d); });
}

int Registry::readOrCreateInteger(const QString &path, const QString &name, int defaultValue)
{
    return readOrCreate(
        *this, path, name, defaultValue, [&](int d) { return readInteger(name, d); },
        [&](int d) { writeInteger(name, d); });
}

bool Registry::readOrCreateBool(const QString &path, const QString &name, bool defaultValue)
{
    return readOrCreate(
        *this, path, name, defaultValue, [&](bool d) { return readBool(name, d); },
        [&](bool d) { writeBool(name, d); });
}

quint16 readPort(Registry &registry, const QString &path, const QString &name, quint16 defaultPort)
{
    const int v = registry.readOrCreateInteger(path, name, defaultPort);
    // A stored 0, -5 or 70000 gives defaultPort, and the stored number stays unchanged.
    return v > 0 && v <= 65535 ? quint16(v) : defaultPort;
}

QString computerName(Registry &registry)
{
    KeepCurrentKey keep(registry);
    registry.closeKey();
    QString name;
    // Opened without creation, so asking for the name adds nothing to the store.
    if (registry.openKey(QStringLiteral("\\System\\CurrentControlSet\\control\\ComputerName\\ComputerName"),
                         false))
        name = registry.readString(QStringLiteral("ComputerName")).trimmed();
    // Covers a missing key, a missing value and one of blanks only.
    if (name.isEmpty())
        name = QSysInfo::machineHostName().toUpper();
    return name;
}

QString computerName()
{
    // A short-lived Registry on the default file, for callers that have none of their own.
    Registry registry;
    return computerName(registry);
}

} // namespace sys
