#pragma once
// The engine session of one program: table password, aliases and engine settings.
// Persistent aliases and the settings "NET DIR" and "BLOCK SIZE" live in the per-computer engine
// configuration file, shared by every program of the computer; temporary aliases live in the process.
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace db
{

class Session
{
public:
    static Session &instance();

    // The table password given by the program before it opens protected tables.
    void setTablePassword(const QString &password);
    void clearTablePassword();
    bool hasTablePassword() const { return password_.has_value(); }
    const std::optional<QString> &tablePassword() const { return password_; }

    // Engine configuration file; default: $STATION_CONFIG_DIR/engine.ini, else
    // <generic config folder>/vesk-station/engine.ini (the same folder as sys::configDir).
    void setConfigFile(const QString &path);
    QString configFile() const;

    // Aliases. A temporary alias hides a persistent one of the same name (case-insensitive).
    // A persistent alias that cannot be written to the configuration file throws DbError (Io).
    void addAlias(const QString &name, const QString &folder, bool persistent);
    bool deleteAlias(const QString &name); // false when there was none
    bool aliasExists(const QString &name) const;
    std::optional<QString> aliasPath(const QString &name) const;
    QStringList aliasNames() const;

    // Paradox driver settings: "NET DIR", "BLOCK SIZE".
    QString configValue(const QString &key) const;
    void setConfigValue(const QString &key, const QString &value);

    // Re-reads the configuration file (the engine initialisation call before every change).
    void reinitialise();

private:
    Session() = default;
    std::optional<QString> password_;
    QString configFile_;
    QMap<QString, QString> temporary_;      // upper-case name -> folder
    QMap<QString, QString> temporaryNames_; // upper-case name -> name as given
};

} // namespace db
