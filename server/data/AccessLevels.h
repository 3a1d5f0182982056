#pragma once
// Who may do what on the server's console: one table of the actions that need an operator's log-in
// or the administrator password (docs/access.md shows the same table), and the routines that ask for
// it. Levels: 1-2 user, 3 console engineer, 4 administrator. A refused log-in or administrator
// password is journalled in UserLogin ("Отказ: " + the action text); a cancelled box writes nothing.
// The pages call these routines; none of them reads a widget.
#include <QString>
#include <QStringList>
#include <vector>

namespace db
{
class Table;
}

namespace halvorne
{

enum class Access {
    CloseServer,      // closing the server
    EnterSettings,    // entering "Описание объектов" or "Настройки"
    DeleteObjectZero, // deleting object 0 (the station's own equipment)
    DeletePanelZero,  // deleting a panel of object 0
    DeleteZoneZero,   // deleting a zone of object 0
    PortConnections,  // editing the serial-port connections
    AutoObservation,  // switching on an object's automatic observation (MonAuto)
    ObjectZeroRows,   // editing the rows of object 0
    ServiceKey,       // the service key Ctrl+Shift+D
    OperatorList,     // inserting, editing, deleting an operator; an operator's password
    PasswordWrite,    // writing a password of the settings store or the master password
    DisableLevel3,    // "Откл. уровень 3"
};

// The level of a rule answered by the administrator dialog instead of a log-in.
inline constexpr int AdministratorDialogLevel = 0;

struct AccessRule {
    Access action;
    const char *what;    // the action, as the documentation's table names it
    int level;           // least AccLevel, or AdministratorDialogLevel
    const char *caption; // the log-in box's caption
    const char *text;    // the action text: journalled, and the caption of the error box
};

// The whole table, in the documentation's order.
const std::vector<AccessRule> &AccessRules();
const AccessRule &AccessRuleOf(Access action);

// Asks for what `action` needs: the operator log-in of its level, caption and action text, or the
// administrator dialog (`store`: the settings store with AdminPassword). True when granted.
bool RequestAccess(Access action, db::Table *store = nullptr);

// The administrator dialog: an input box "Администратор", "Введите пароль:", masked. Accepted: the
// master password, or the settings store's AdminPassword (`store` may be null; an empty stored
// password accepts nothing). A wrong entry is journalled for CurrentOperator as
// "Отказ: пароль администратора"; Cancel writes nothing.
bool AdminPasswordDialog(db::Table *store);

// The level gate of the main page control for "Описание объектов" and "Настройки": granted at once
// while Level3Unlocked, otherwise by the level-3 log-in. False: the caller goes back to
// "Поступившие".
bool EnterProtectedPage();
// "Откл. уровень 3": the level-4 log-in, then Level3Unlocked is set. False when refused.
bool DisableLevel3();
// "Вкл. уровень 3": Level3Unlocked is cleared (no log-in needed to protect again).
void EnableLevel3();

// The passwords that the page "Система" writes, in the order of its type box `ComboPass`.
enum class StorePassword { None = -1, User = 0, System = 1, Administrator = 2, Master = 3 };
QStringList StorePasswordItems();

// `NewPasBtn` ("Записать") of "Система": `kind` chosen in ComboPass, the two entries as typed.
//  - no type chosen: box "Не выбран тип пароля!", nothing asked or written;
//  - the level-4 log-in ("Изменение пароля"); refused: nothing written;
//  - the master password also asks the current master password (input box "Мастер-пароль"; only
//    the master password counts); a wrong one is journalled and nothing is written;
//  - entries empty or different: an error box, nothing written;
//  - written as a hash (the store's field, or the master-password file), box
//    "Пароль изменен успешно".
// True when the password was written. The entries are the page's to clear afterwards, in every case.
bool WriteStorePassword(StorePassword kind, const QString &first, const QString &second, db::Table &store);
// The same for the master password alone ("Мастер-пароль" of ComboPass).
bool ChangeMasterPassword(const QString &first, const QString &second);

} // namespace halvorne
