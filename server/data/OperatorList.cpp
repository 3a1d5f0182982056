/*
 * Ties the administrator's log-in, the row rules and the change log to the operator table through
 * hooks on its data set. An insert or edit passes requireGrant, then beforePost, which checks the
 * row and opens a transaction, then afterPost, which commits it, or onPostError, which rolls it
 * back. DeleteOperator and SavePassword take the log-in themselves and then work through the same
 * hooks. The flags granted_, newRow_, passwordChange_ and inTransaction_ carry the state of one
 * change from hook to hook.
 */
#include "server/data/OperatorList.h"

#include "common/Operators.h"
#include "common/Password.h"
#include "platform/db/Database.h"
#include "platform/db/Table.h"
#include "server/data/AccessLevels.h"
#include "server/data/Boxes.h"
#include "server/data/ChangeLog.h"
#include "server/data/ErrorLog.h"

#include <utility>

namespace halvorne
{

namespace
{

const QString kUserName = QStringLiteral("UserName");
const QString kPassword = QStringLiteral("Password");
const QString kAccLevel = QStringLiteral("AccLevel");
const QString kCaption = QStringLiteral("Список операторов");
const QString kPasswordChange = QStringLiteral("Изменение пароля");

// What the change log shows of an operator: never the password.
QString shownText(const db::TableDef &def, const QVariantList &values)
{
    return RecordText(def, values, {kUserName, kAccLevel});
}

// Gives the values in the order of the definition's fields, which field() relies on to find one by
// its name.
QVariantList bufferValues(const db::Table &t)
{
    QVariantList values;
    for (const db::FieldDef &f : t.def().fields)
        values << t.value(f.name);
    return values;
}

// Names and values run in parallel; a list shorter than the definition, such as an empty one,
// gives an invalid variant instead of a read past its end.
QVariant field(const db::TableDef &def, const QVariantList &values, const QString &name)
{
    for (size_t i = 0; i < def.fields.size() && int(i) < values.size(); ++i)
        if (def.fields[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return values.at(int(i));
    return {};
}

// Sets a flag for the length of a scope.
class FlagScope
{
public:
    explicit FlagScope(bool &flag) : flag_(flag) { flag_ = true; }
    // Clears the flag rather than restoring it, so two scopes on one flag must not be nested.
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &flag_;
};

} // namespace

// The hooks capture `this` and stay set, so this object must live as long as the table is used.
OperatorList::OperatorList(db::Table &users) : users_(users)
{
    users_.beforeInsert = [this](db::Table &) { requireGrant(); };
    users_.beforeEdit = [this](db::Table &) { requireGrant(); };
    users_.beforePost = [this](db::Table &t) { beforePost(t); };
    users_.afterPost = [this](db::Table &t) { afterPost(t); };
    users_.onPostError = [this](db::Table &) {
        // The flag is cleared before the rollback, and a post that failed before beforePost opened
        // its transaction has nothing to roll back.
        if (std::exchange(inTransaction_, false)) {
            try {
                users_.database()->rollback();
            } catch (...) {
                // The failed post is the error reported; a failed rollback adds nothing to it.
            }
        }
    };
    users_.afterCancel = [this](db::Table &) { endChange(); };
    users_.beforeDelete = [this](db::Table &t) {
        // A delete runs only through DeleteOperator, which has asked the log-in before the row was
        // locked.
        if (!deleting_)
            db::Table::abort(QStringLiteral("Удаление оператора без входа администратора"));
        // DeleteOperator has asked this already; here it is asked again inside the transaction,
        // just before the row goes.
        if (station::isLastAdministrator(*t.database(), t.rowId()))
            db::Table::abort(QStringLiteral("Последний администратор с паролем не может быть удален"));
    };
}

// A log-in given here is not kept in granted_: it covers the insert or edit now starting, and the
// post does not ask again. SavePassword sets granted_ beforehand, so its edit() brings no second
// question.
void OperatorList::requireGrant()
{
    if (granted_)
        return;
    if (!RequestAccess(Access::OperatorList))
        db::Table::abort(QStringLiteral("Изменение списка операторов: нет входа администратора"));
}

bool OperatorList::grant()
{
    granted_ = RequestAccess(Access::OperatorList);
    return granted_;
}

void OperatorList::refuse(const QString &text)
{
    ShowBox(kCaption, text, BoxOk, BoxIcon::Stop);
    db::Table::abort(text);
}

// All refusals come before begin(), so a refused row leaves no transaction open.
void OperatorList::beforePost(db::Table &t)
{
    db::Database &database = *t.database();
    newRow_ = t.state() == db::State::Insert;
    const qint64 own = newRow_ ? 0 : t.rowId();
    // A password reaches the table only as a hash.
    const QString password = t.text(kPassword);
    // Text that is a hash already, as an unchanged field or SavePassword supplies, must not be
    // hashed again, or the password would stop matching.
    if (!password.isEmpty() && !station::isPasswordHash(password))
        t.setValue(kPassword, station::hashPassword(password));
    const int level = t.isNull(kAccLevel) ? 0 : t.integer(kAccLevel);
    try {
        station::checkOperatorRow(database, t.text(kUserName), level, own);
    } catch (const station::OperatorError &e) {
        refuse(QString::fromUtf8(e.what()));
    }
    if (!newRow_ && station::isLastAdministrator(database, own)) {
        if (level < station::MaxAccessLevel)
            refuse(QStringLiteral("Последний администратор с паролем не может быть понижен"));
        if (!station::isPasswordHash(t.text(kPassword)))
            refuse(QStringLiteral("Последний администратор не может остаться без пароля"));
    }

    // The change-log row goes with the post, in one transaction that afterPost commits.
    const db::TableDef &def = t.def();
    // Taken after the hashing above, so the stored and the new password are compared as hashes.
    const QVariantList after = bufferValues(t);
    database.begin();
    inTransaction_ = true;
    try {
        if (newRow_) {
            AppendChangeLog(database, ChangeNew, def.name, 0, QString(), QString(), shownText(def, after));
        } else {
            const QVariantList before = StoredRow(database, def, own);
            // shownText leaves the password out, so a change of it alone would make both texts
            // equal and go unlogged without this flag.
            const bool passwordChanged =
                field(def, before, kPassword).toString() != field(def, after, kPassword).toString();
            const QString was = shownText(def, before), now = shownText(def, after);
            if (was != now || passwordChanged)
                AppendChangeLog(database, ChangeEdit, def.name, 0, QString(), was,
                                passwordChanged ? now + QStringLiteral("\r\nПароль изменен") : now);
        }
    } catch (...) {
        // Cleared first, so that onPostError, should it run for this exception too, does not roll
        // back again.
        inTransaction_ = false;
        database.rollback();
        throw;
    }
}

void OperatorList::afterPost(db::Table &t)
{
    if (std::exchange(inTransaction_, false))
        t.database()->commit();
    // Chosen before endChange, which clears both flags.
    const QString action = passwordChange_ ? QStringLiteral("Изменение пароля пользователя")
                           : newRow_       ? QStringLiteral("Добавлен пользователь")
                                           : QStringLiteral("Изменен пользователь");
    endChange();
    try {
        // The change is committed by now, so a failure of the journal is only logged and does not
        // undo it.
        WriteUserLogin(action, station::MaxAccessLevel);
    } catch (const std::exception &) {
        LogCurrentError(QStringLiteral("Изменение списка операторов не записано в журнал операторов"));
    }
}

void OperatorList::endChange()
{
    granted_ = false;
    passwordChange_ = false;
    newRow_ = false;
}

bool OperatorList::DeleteOperator()
{
    if (!users_.isOpen() || users_.isEmpty())
        return false;
    // Has to come before grant(): cancelling a pending edit runs endChange, which would take the
    // grant away.
    db::cancelRow(users_);
    if (!grant())
        return false;
    db::Database &database = *users_.database();
    if (station::isLastAdministrator(database, users_.rowId())) {
        granted_ = false;
        ShowBox(kCaption, QStringLiteral("Последний администратор с паролем не может быть удален"), BoxOk,
                BoxIcon::Stop);
        return false;
    }
    const db::TableDef &def = users_.def();
    const QVariantList before = StoredRow(database, def, users_.rowId());
    {
        // Declared before the transaction, so on a throw the transaction ends while the flag is
        // still set.
        FlagScope deleting(deleting_);
        db::Transaction tx(database);
        AppendChangeLog(database, ChangeDelete, def.name, 0, QString(), shownText(def, before), QString());
        try {
            users_.remove();
        } catch (...) {
            granted_ = false;
            throw;
        }
        tx.commit();
    }
    granted_ = false;
    try {
        WriteUserLogin(QStringLiteral("Удален пользователь"), station::MaxAccessLevel);
    } catch (const std::exception &) {
        LogCurrentError(QStringLiteral("Удаление оператора не записано в журнал операторов"));
    }
    return true;
}

bool OperatorList::SavePassword(const QString &first, const QString &second)
{
    if (!users_.isOpen() || users_.isEmpty())
        return false;
    db::cancelRow(users_);
    if (ShowBox(kPasswordChange, QStringLiteral("Измение пароля ") + users_.text(kUserName), BoxYes | BoxNo,
                BoxIcon::Question, BoxNo) != BoxYes)
        return false;
    if (!grant())
        return false;
    // The entries are compared after the log-in, so a mismatch has to give the grant back here.
    if (first.isEmpty() || first != second) {
        granted_ = false;
        ShowBox(kPasswordChange, QStringLiteral("Проверте правильность ввода пароля!"), BoxOk, BoxIcon::Error);
        return false;
    }
    try {
        users_.edit();
        users_.setValue(kPassword, station::hashPassword(first));
        // Must be set before post(), because afterPost picks the journal text by it.
        passwordChange_ = true;
        users_.post();
    } catch (...) {
        db::cancelRow(users_);
        // Covers a failure in edit(), where there may be no row to cancel and so no hook that
        // clears the flags.
        endChange();
        throw;
    }
    ShowBox(kPasswordChange, QStringLiteral("Пароль успешно изменен!"), BoxOk, BoxIcon::Information);
    return true;
}

} // namespace halvorne
