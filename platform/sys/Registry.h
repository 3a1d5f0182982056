#pragma once
// The per-computer registry store: a typed key/value tree in an INI file of the configuration
// folder. Keys keep the paths the programs have always used ("\SOFTWARE\KESTA\HALVORNE\AutoVesk");
// path components and value names are matched without regard to case, as in a registry. Each
// write reaches the disk before it returns; each read sees what other programs wrote.
//
// Stored form: [SOFTWARE] KESTA\HALVORNE\AutoVesk\AutoVesk=bool:false, with the type prefixes
// "sz:" (text), "dword:" (integer) and "bool:" (boolean). A hand-written value without one of these
// prefixes is read as text.
#include <QString>
#include <QStringList>
#include <memory>

class QSettings;

namespace sys
{

class Registry
{
public:
    enum class ValueType { Missing, Text, Integer, Boolean };

    // The store in `filePath`; empty: <configDir()>/registry.ini.
    explicit Registry(const QString &filePath = QString());
    ~Registry();
    Registry(const Registry &) = delete;
    Registry &operator=(const Registry &) = delete;

    static QString defaultFilePath();
    QString filePath() const;

    // Makes `path` the current key. A path beginning with "\" starts from the root, any other path
    // from the current key (or the root when none is open). A missing key is created when
    // `canCreate` is set (it is kept once it holds a value), else the call fails and the current key
    // stays as it was. Components are separated by "\" (or "/").
    bool openKey(const QString &path, bool canCreate);
    void closeKey();
    bool hasCurrentKey() const { return m_open; }
    // The current key as stored, "\"-separated without a leading separator.
    QString currentPath() const;

    // True when `path` (same rules as openKey) holds a value or a subkey.
    bool keyExists(const QString &path) const;
    QStringList keyNames() const;   // subkeys of the current key
    QStringList valueNames() const; // values of the current key

    // Values of the current key.
    bool valueExists(const QString &name) const;
    ValueType valueType(const QString &name) const;
    // Reads give `defaultValue` when there is no such value or it cannot be converted. Across types:
    // an integer reads as its decimal text, a boolean as 1 or 0; a text reads as an integer when it
    // holds one, as a boolean when it is 1/0, true/false or -1 (any case); a non-zero integer is true.
    QString readString(const QString &name, const QString &defaultValue = QString()) const;
    int readInteger(const QString &name, int defaultValue = 0) const;
    bool readBool(const QString &name, bool defaultValue = false) const;

    // Writes (and syncs) a value of the current key; false when no key is open, the name is empty or
    // holds a separator, or the file cannot be written (see errorString()).
    bool writeString(const QString &name, const QString &value);
    bool writeInteger(const QString &name, int value);
    bool writeBool(const QString &name, bool value);
    bool deleteValue(const QString &name);
    // Deletes `path` with all its values and subkeys.
    bool deleteKey(const QString &path);

    // Reads value `name` of key `path`; when the value is missing, creates the key and writes
    // `defaultValue` with the given type, and returns it. The current key is left as it was.
    QString readOrCreateString(const QString &path, const QString &name, const QString &defaultValue);
    int readOrCreateInteger(const QString &path, const QString &name, int defaultValue);
    bool readOrCreateBool(const QString &path, const QString &name, bool defaultValue);

    QString errorString() const { return m_error; }

private:
    struct Resolved {
        QString group; // QSettings group, "/"-separated
        bool exists = false;
    };
    Resolved resolveKey(const QString &path) const;
    QString resolveValue(const QString &name) const; // full QSettings key, or empty when missing
    QString rawValue(const QString &name, bool *found) const;
    bool writeRaw(const QString &name, const QString &encoded);
    bool syncAndCheck();
    void freshIfFailed();
    static bool validName(const QString &name);

    std::unique_ptr<QSettings> m_settings;
    QString m_group;
    bool m_open = false;
    QString m_error;
};

// The computer's name as the programs know it: the value "ComputerName" of the key
// "System\CurrentControlSet\control\ComputerName\ComputerName" when it is set, else the host name
// in upper case.
QString computerName(Registry &registry);
QString computerName();

// A port number kept as an integer value (created with `defaultPort` when missing): a value outside
// 1..65535 gives `defaultPort`.
quint16 readPort(Registry &registry, const QString &path, const QString &name, quint16 defaultPort);

} // namespace sys
