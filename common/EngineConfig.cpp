/*
 * Reads and writes named settings through the shared database session and turns a network root
 * into a local folder. Both accessors reinitialise the session before they touch a value.
 */
#include "common/EngineConfig.h"

#include "platform/db/Session.h"

namespace
{

// Splits "<node>;<value name>"; only the Paradox driver's settings are kept by the engine.
QString valueName(const QString &path)
{
    // Without a semicolon the name is empty, and the lookup runs with that empty name.
    const int semi = path.lastIndexOf(QLatin1Char(';'));
    return semi < 0 ? QString() : path.mid(semi + 1);
}

} // namespace

QString GetBdeConfigValue(const QString &path, int *count)
{
    auto &s = db::Session::instance();
    s.reinitialise();
    const QString name = valueName(path);
    if (count)
        *count = 2; // "NET DIR" and "BLOCK SIZE"
    return s.configValue(name).left(128);
}

QString SetBdeConfigValue(const QString &path, const QString &newValue, int *count)
{
    auto &s = db::Session::instance();
    s.reinitialise();
    const QString name = valueName(path);
    if (count)
        *count = 2;
    const QString old = s.configValue(name);
    s.setConfigValue(name, newValue.left(128));
    return old;
}

QString LocalPathOfNetDir(const QString &netDir)
{
    QString p = netDir;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!p.startsWith(QStringLiteral("//")))
        return netDir;
    // "//srv/data/" becomes "srv/data/", and the text from its first slash is "/data/"; a bare
    // host gives "/".
    p.remove(0, 2);
    const int slash = p.indexOf(QLatin1Char('/'));
    return slash < 0 ? QStringLiteral("/") : p.mid(slash);
}
