/*
 * Reads and writes the station's settings, which live in a single table row. openStore must come
 * first, since it leaves the table on that row and the readers use the current row without moving.
 * Writers go to the row again before they edit. Null fields and unusable text turn into fallbacks
 * instead of errors, while a table without a row throws.
 */
#include "common/SettingsStore.h"

#include <limits>
#include <utility>

namespace settings
{
namespace
{

// Goes to the one row of the store; a store without a row is an error, never mended by an append.
void toRow(db::Table &password)
{
    password.first();
    if (password.isEmpty())
        throw db::DbError(db::ErrorCategory::NotFound,
                          QStringLiteral("В таблице настроек Password нет строки настроек"));
}

} // namespace

void fillEmptyDefaults(db::Table &password)
{
    const std::pair<const char *, int> defaults[] = {{"X_TestGSM", DefaultX_TestGSM},
                                                     {"AutoSave", DefaultAutoSave},
                                                     {"MaxEvnts", DefaultMaxEvnts},
                                                     {"MaxRE", DefaultMaxRE}};
    for (const auto &[name, fallback] : defaults) {
        const QString field = QString::fromLatin1(name);
        toRow(password);
        // Filled fields are skipped before any edit starts, so a complete row is never put into
        // edit mode here. A stored 0 is not null and stays.
        if (!password.isNull(field))
            continue;
        db::EditGuard guard(password);
        password.edit(); // re-reads the row: another program may have filled it meanwhile
        if (password.isNull(field)) {
            password.setValue(field, fallback);
            password.post();
        } else {
            password.cancel();
        }
    }
}

int intOrDefault(const QString &text, int fallback, int base)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return fallback;
    bool ok = false;
    const int v = t.toInt(&ok, base);
    // Text that is not wholly a number, or overflows int, gives the fallback: "12a" fails in base
    // 10 but is 298 in base 16.
    return ok ? v : fallback;
}

int portOrDefault(const QString &text)
{
    const int v = intOrDefault(text, DefaultPort);
    // Both "0" and "70000" parse but lie outside the port range, so they give DefaultPort.
    return v >= 1 && v <= 65535 ? v : DefaultPort;
}

int waitOrDefault(const QString &text)
{
    // The limit is 2147483, as 2147483 * 1000 still fits an int.
    constexpr int longest = std::numeric_limits<int>::max() / 1000; // still countable in milliseconds
    const int v = intOrDefault(text, DefaultWait);
    return v >= 1 && v <= longest ? v : DefaultWait;
}

void openStore(db::Table &password, std::shared_ptr<db::Database> veskDb)
{
    password.close();
    password.setDatabase(std::move(veskDb));
    password.setTableName(QString::fromLatin1(StoreTable));
    password.open();
    toRow(password);
}

QVariant value(const db::Table &password, const QString &field)
{
    return password.value(field);
}

int integer(const db::Table &password, const QString &field, int fallback)
{
    // The null test keeps an unset field apart from a stored 0, which is returned as it is.
    return password.isNull(field) ? fallback : password.integer(field);
}

bool boolean(const db::Table &password, const QString &field)
{
    return !password.isNull(field) && password.boolean(field);
}

QString text(const db::Table &password, const QString &field)
{
    return password.isNull(field) ? QString() : password.text(field);
}

void write(db::Table &password, const QString &field, const QVariant &v)
{
    write(password, QVariantMap{{field, v}});
}

void write(db::Table &password, const QVariantMap &values)
{
    // Throws on an empty table before any edit begins.
    toRow(password);
    db::EditGuard guard(password);
    password.edit();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        password.setValue(it.key(), it.value());
    // One post covers the whole map, so related fields are best passed together rather than in
    // separate calls.
    password.post();
}

} // namespace settings
