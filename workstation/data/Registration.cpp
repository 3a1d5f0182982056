/*
 * Operators and their password hashes are read from VeskUsers, and log-ins are appended to
 * UserLogin. CheckOperatorLogin takes the list of names a log-in offered and tests the level again
 * in its own query, so a name must pass both. The level log-in runs apart from this: RunLevelLogin
 * passes its question to the function last given to SetLevelLogin, kept in one process-wide
 * static, and answers false while none is set.
 */
#include "workstation/data/Registration.h"

#include "common/Operators.h"
#include "common/Password.h"
#include "platform/db/Database.h"
#include "platform/db/Dialect.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"

namespace ws
{

namespace
{

LevelLogin &levelLogin()
{
    static LevelLogin login;
    return login;
}

} // namespace

// A minLevel of 0 or below makes the first half of the level test true, so even a row with a null
// AccLevel is listed; with 2, levels 2 and up pass.
QStringList OperatorNames(const std::shared_ptr<db::Database> &vesk, int minLevel)
{
    QStringList names;
    db::Query q(vesk,
                QStringLiteral("select \"UserName\" from \"VeskUsers\" where \"UserName\" is not null and "
                               "(:PLevel <= 0 or \"AccLevel\" >= :PLevel) order by %1")
                    .arg(db::ruOrder(*vesk, QStringLiteral("\"UserName\""))));
    q.setParam(QStringLiteral("PLevel"), minLevel);
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        const QString name = q.text(QStringLiteral("UserName"));
        if (!name.isEmpty())
            names << name;
    }
    return names;
}

LoginCheck CheckOperatorLogin(const std::shared_ptr<db::Database> &vesk, const QStringList &offered,
                              const QString &name, const QString &password, int minLevel)
{
    if (name.isEmpty() || !offered.contains(name))
        return LoginCheck::Refused;
    db::Query q(vesk, QStringLiteral("select \"Password\" from \"VeskUsers\" where \"UserName\" = :PName and "
                                     "(:PLevel <= 0 or \"AccLevel\" >= :PLevel)"));
    q.setParam(QStringLiteral("PName"), name);
    q.setParam(QStringLiteral("PLevel"), minLevel);
    q.open();
    if (q.eof())
        return LoginCheck::Refused;
    const QString stored = q.text(QStringLiteral("Password"));
    // An empty stored value is refused before the hash test, so an operator without a password
    // ends as Refused and not as NotAHash.
    if (stored.isEmpty())
        return LoginCheck::Refused;
    if (!station::isPasswordHash(stored))
        return LoginCheck::NotAHash;
    return station::checkPassword(stored, password) ? LoginCheck::Accepted : LoginCheck::Refused;
}

void AppendUserLogin(db::Database &vesk, const QString &name, int level, const QString &make,
                     const std::function<void(const QString &)> &onError)
{
    try {
        vesk.exec(
            QStringLiteral("insert into \"UserLogin\" (\"UserName\", \"LoginDate\", \"AccLevel\", \"Make\") "
                           "values (:PName, :PDate, :PLevel, :PMake)"),
            {{QStringLiteral("PName"), name.left(station::OperatorNameSize)},
             {QStringLiteral("PDate"), db::isoDateTime(sys::Clock::now())},
             {QStringLiteral("PLevel"), level},
             {QStringLiteral("PMake"), make.left(50)}});
    } catch (const std::exception &e) {
        // An exception from the insert ends here; the caller learns of it through onError alone,
        // and not at all when that is empty.
        if (onError)
            onError(QStringLiteral("UserLogin: ") + QString::fromLocal8Bit(e.what()));
    }
}

void SetLevelLogin(LevelLogin login)
{
    levelLogin() = std::move(login);
}

bool RunLevelLogin(const QString &caption, int minLevel, const QString &purpose)
{
    return levelLogin() ? levelLogin()(caption, minLevel, purpose) : false;
}

} // namespace ws
