/*
 * Decides whether an operator may carry out a guarded action, and changes the stored passwords
 * behind the same gate. RequestAccess looks the action up in one rule table and then asks either
 * for an operator log-in of the required level or for the administrator password. The password
 * writers pass that gate first, then check the two entries, and only then store a hash or hand the
 * new master password over. The global flag Level3Unlocked is the shared state: while it is set,
 * EnterProtectedPage asks nothing.
 */
#include "server/data/AccessLevels.h"

#include "common/MasterPassword.h"
#include "common/Password.h"
#include "common/SettingsStore.h"
#include "platform/db/Table.h"
#include "platform/ui/Dialogs.h"
#include "server/data/Boxes.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"

#include <algorithm>
#include <stdexcept>

namespace halvorne
{

namespace
{

constexpr const char *kLevel2 = "Уровень доступа 2 - пользователь";
constexpr const char *kLevel3 = "Уровень доступа 3 - инженер пульта";
constexpr const char *kLevel4 = "Уровень доступа 4 - администратор";
constexpr const char *kAdministrator = "Администратор";
constexpr const char *kAdministratorText = "пароль администратора";

const QString kPasswordError = QStringLiteral("Ошибка ввода пароля");
const QString kPasswordChange = QStringLiteral("Изменение пароля");

// The rule table keeps plain char pointers, and the Cyrillic texts become QString only here. They
// have to be read as UTF-8.
QString text(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

// Built on the first call and never changed afterwards, so references to its rows, such as those
// AccessRuleOf returns, stay valid until the program ends.
const std::vector<AccessRule> &AccessRules()
{
    static const std::vector<AccessRule> rules = {
        {Access::CloseServer, "закрыть сервер", 1, kLevel2, "Закрытие приложения СИ"},
        {Access::EnterSettings, "войти в \"Описание объектов\" или \"Настройки\"", 3, kLevel3,
         "Вход в системные настройки"},
        {Access::DeleteObjectZero, "удалить объект 0", 4, kLevel4, "Удаление описания пультового оборудования"},
        {Access::DeletePanelZero, "удалить ППК объекта 0", 4, kLevel4, "Удаление описания оборудования"},
        {Access::DeleteZoneZero, "удалить ШС объекта 0", 4, kLevel4, "Удаление описания ШС"},
        {Access::PortConnections, "изменить подключения портов", 4, kLevel4, "Изменение подключений Бравен"},
        {Access::AutoObservation, "включить автонаблюдение (MonAuto)", 3, "Уровень доступа 3",
         "Включение автонаблюдения"},
        {Access::ObjectZeroRows, "изменить строки объекта 0", AdministratorDialogLevel, kAdministrator,
         kAdministratorText},
        {Access::ServiceKey, "служебная клавиша Ctrl+Shift+D", AdministratorDialogLevel, kAdministrator,
         kAdministratorText},
        {Access::OperatorList, "добавить, изменить, удалить оператора; записать пароль оператора", 4, kLevel4,
         "Изменение списка операторов"},
        {Access::PasswordWrite, "записать пароль на странице \"Система\"", 4, kLevel4, "Изменение пароля"},
        {Access::DisableLevel3, "\"Откл. уровень 3\"", 4, kLevel4, "Отключение уровня 3"},
    };
    return rules;
}

// Searches by action and not by position, so rows may be reordered freely. An enumerator added
// without a row throws here at its first use instead of being let through.
const AccessRule &AccessRuleOf(Access action)
{
    const auto &rules = AccessRules();
    const auto it =
        std::find_if(rules.begin(), rules.end(), [action](const AccessRule &r) { return r.action == action; });
    if (it == rules.end())
        throw std::logic_error("an action without an access rule");
    return *it;
}

// The store matters only to rules with AdministratorDialogLevel. Asking for such an action without
// a store leaves the master password as the only one accepted; the log-in rules ignore the
// argument.
bool RequestAccess(Access action, db::Table *store)
{
    const AccessRule &rule = AccessRuleOf(action);
    if (rule.level == AdministratorDialogLevel)
        return AdminPasswordDialog(store);
    return OperatorLogin(text(rule.caption), rule.level, text(rule.text));
}

// Tries the master password first, which needs no settings table, and then the stored
// administrator password. Every path that has an entry but no match runs down to the journal line
// at the end.
bool AdminPasswordDialog(db::Table *store)
{
    bool ok = false;
    QString entry;
    {
        // The inner block ends the layout switch as soon as the box closes, before any password is
        // checked.
        const LoginLayoutSwitch layout(true);
        entry = ui::Dialogs::inputBox(QStringLiteral("Администратор"), QStringLiteral("Введите пароль:"), QString(),
                                      &ok, ui::Echo::Password);
    }
    if (!ok)
        return false;
    if (station::checkMasterPassword(entry))
        return true;
    if (store && store->isOpen()) {
        try {
            // Reread so that the comparison uses the password now in the table and not an earlier
            // copy of the row.
            store->refresh();
            const QString stored = settings::text(*store, QStringLiteral("AdminPassword"));
            // An empty stored password lets nobody in.
            if (!stored.isEmpty() && station::checkPassword(stored, entry))
                return true;
        } catch (const std::exception &) {
            // A table that cannot be read counts as no match: the error is logged and the entry is
            // then refused and journalled like a wrong one.
            LogCurrentError(QStringLiteral("Пароль администратора не прочитан"));
        }
    }
    JournalRefusal(CurrentOperator, text(kAdministratorText), 4);
    return false;
}

bool EnterProtectedPage()
{
    // The flag is tested first, so no log-in box appears while level 3 is unlocked.
    return Level3Unlocked || RequestAccess(Access::EnterSettings);
}

bool DisableLevel3()
{
    if (!RequestAccess(Access::DisableLevel3))
        return false;
    // Set only after the log-in has succeeded; a refusal leaves the flag as it was.
    Level3Unlocked = true;
    return true;
}

void EnableLevel3()
{
    Level3Unlocked = false;
}

// The position of each item is its StorePassword value, from User at 0 to Master at 3. Reordering
// the texts alone would make the page write a different password from the one chosen.
QStringList StorePasswordItems()
{
    return {QStringLiteral("Пользователь"), QStringLiteral("Системный"), QStringLiteral("Администратор"),
            QStringLiteral("Мастер-пароль")};
}

namespace
{

// The two entries of a new password: equal and not empty. False (and the error box) otherwise.
bool entriesAgree(const QString &first, const QString &second)
{
    // Compared before the test for emptiness: "abc" with an empty repeat reports a mismatch, and
    // only two empty entries report an empty password.
    if (first != second) {
        ShowBox(kPasswordError, QStringLiteral("Первый и Повторный ввод не совпадают"), BoxOk, BoxIcon::Error);
        return false;
    }
    if (first.isEmpty()) {
        ShowBox(kPasswordError, QStringLiteral("Пароль не может быть пустым"), BoxOk, BoxIcon::Error);
        return false;
    }
    return true;
}

// The current master password, asked after the level-4 log-in. A wrong entry is journalled.
bool currentMasterPassword()
{
    bool ok = false;
    const QString entry = ui::Dialogs::inputBox(QStringLiteral("Мастер-пароль"), QStringLiteral("Введите пароль:"),
                                                QString(), &ok, ui::Echo::Password);
    // Cancel leaves without a journal entry or an error box, unlike a wrong password below.
    if (!ok)
        return false;
    if (station::checkMasterPassword(entry))
        return true;
    JournalRefusal(CurrentOperator, QStringLiteral("мастер-пароль"), 4);
    ShowBox(kPasswordError, kPasswordError, BoxOk, BoxIcon::Error);
    return false;
}

// The current master password is asked before the new entries are compared, so a mistyped repeat
// shows up only after it has been accepted. Each failure has been dealt with by the time this
// returns, and callers need show no further error box.
bool writeMaster(const QString &first, const QString &second)
{
    if (!currentMasterPassword() || !entriesAgree(first, second))
        return false;
    if (!station::setMasterPassword(first)) {
        LogError(QStringLiteral("Мастер-пароль не записан: ") + station::masterPasswordFile());
        ShowBox(kPasswordChange, QStringLiteral("Мастер-пароль не записан"), BoxOk, BoxIcon::Error);
        return false;
    }
    return true;
}

} // namespace

bool WriteStorePassword(StorePassword kind, const QString &first, const QString &second, db::Table &store)
{
    // Indexed by the kind. Master, value 3, has no entry here because it is not kept in the
    // settings store; it must take its own branch before the array is used.
    static const char *const fields[] = {"UserPassword", "SysPassword", "AdminPassword"};
    // Stops None and any number outside the enumeration before a log-in is asked for, and keeps
    // the index into the field names within range.
    if (int(kind) < int(StorePassword::User) || int(kind) > int(StorePassword::Master)) {
        ShowBox(kPasswordError, QStringLiteral("Не выбран тип пароля!"), BoxOk, BoxIcon::Error);
        return false;
    }
    if (!RequestAccess(Access::PasswordWrite))
        return false;
    if (kind == StorePassword::Master) {
        if (!writeMaster(first, second))
            return false;
    } else {
        if (!entriesAgree(first, second))
            return false;
        try {
            // Only the hash of the entry reaches the table, never the text itself.
            settings::write(store, QString::fromLatin1(fields[int(kind)]), station::hashPassword(first));
        } catch (const std::exception &) {
            LogCurrentError(QStringLiteral("Пароль не записан"));
            ShowBox(kPasswordChange, QStringLiteral("Пароль не записан"), BoxOk, BoxIcon::Error);
            return false;
        }
    }
    ShowBox(kPasswordChange, QStringLiteral("Пароль изменен успешно"), BoxOk, BoxIcon::Information);
    return true;
}

// Needs no settings table, so it can be called where none is at hand. It runs the same log-in and
// the same master password steps as WriteStorePassword.
bool ChangeMasterPassword(const QString &first, const QString &second)
{
    if (!RequestAccess(Access::PasswordWrite))
        return false;
    if (!writeMaster(first, second))
        return false;
    ShowBox(kPasswordChange, QStringLiteral("Пароль изменен успешно"), BoxOk, BoxIcon::Information);
    return true;
}

} // namespace halvorne
