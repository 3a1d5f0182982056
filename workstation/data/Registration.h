#pragma once
// The operator log-ins of the workstation, without windows: the operators a log-in offers, the check
// of a typed password against the stored hash (common/Password) and the operator journal row. The
// registration dialogs (workstation/ui/RegUserForms.h) show what these give.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace db
{
class Database;
}

namespace ws
{

// What the main window shows in FolderBar panel 3 until the first registration.
inline constexpr const char *NotRegistered = "Не зарегистрирован";
// The text of every refused log-in (a wrong password, an unknown name, no password stored).
inline constexpr const char *PasswordRefused = "Ошибка ввода пароля";

// The operators of at least `minLevel` (0: every operator), sorted as the list shows them
// (Russian order, letter case ignored). The level is a bound parameter.
QStringList OperatorNames(const std::shared_ptr<db::Database> &vesk, int minLevel = 0);

enum class LoginCheck {
    Accepted,
    Refused,  // no such operator among those offered, no password stored, or a wrong password
    NotAHash, // the stored value is not a hash (left by an old station): refused like a wrong one
};

// Checks `password` for the operator `name` among those of at least `minLevel` (0: any). A name that
// is not in `offered` is refused without reading the table.
LoginCheck CheckOperatorLogin(const std::shared_ptr<db::Database> &vesk, const QStringList &offered,
                              const QString &name, const QString &password, int minLevel);

// Appends the operator journal row (UserName, LoginDate now, AccLevel, Make). A failure is handed
// to `onError` (the log-in stands all the same).
void AppendUserLogin(db::Database &vesk, const QString &name, int level, const QString &make,
                     const std::function<void(const QString &)> &onError);

// The level log-in of the workstation's actions (closing, settings, observation): the caption of
// the dialog, the least access level and the purpose (journalled as the row's Make). Answered by the
// dialog the main window installs (TAdmRegUserForm); without one nobody can log in.
using LevelLogin = std::function<bool(const QString &caption, int minLevel, const QString &purpose)>;
void SetLevelLogin(LevelLogin login);
bool RunLevelLogin(const QString &caption, int minLevel, const QString &purpose);

} // namespace ws
