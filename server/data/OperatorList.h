#pragma once
// The operator list of the console (page "Районы": the grid of VeskUsers without its password
// column, the navigator, the two password entries). Every change of the list needs the level-4
// log-in "Изменение списка операторов", asked before the row changes: an insert or an edit asks it in
// the table's before-hooks, before any row is locked; a delete or a password asks it before the row
// is touched. Nobody can thus raise their own level, or set anyone's password, without an
// administrator's log-in.
//
// A posted row must hold a name of 1 to 50 characters, unique ignoring letter case, and a level of 1
// to 4; the last administrator who can log in can be neither deleted nor lowered. A refusal comes at
// the post, with a box, and the row stays in edit. Each change is written to the change log (LogoOf)
// in the transaction of the change, never with a password, and journalled in UserLogin after it.
// Passwords are only ever stored as hashes; none is shown.
#include <QString>

namespace db
{
class Table;
}

namespace halvorne
{

class OperatorList
{
public:
    // Installs the hooks on `users` (a data set of VeskUsers; its database is the one at the time
    // of each change).
    explicit OperatorList(db::Table &users);

    // The navigator's Delete: the level-4 log-in, then the rule of the last administrator (a box),
    // then the row goes with its change-log row. False when refused or cancelled.
    bool DeleteOperator();
    // `SavePass` ("Записать") for the current operator with the two entries as typed: the question
    // "Измение пароля <name>", the level-4 log-in, then both entries non-empty and equal (else
    // "Проверте правильность ввода пароля!"); the hash is posted, "Пароль успешно изменен!" shown and
    // "Изменение пароля пользователя" journalled. False when nothing was written. The page clears
    // both entries afterwards in every case.
    bool SavePassword(const QString &first, const QString &second);

private:
    // The level-4 log-in for the change now starting, unless it was given already.
    bool grant();
    void requireGrant();
    void beforePost(db::Table &t);
    void afterPost(db::Table &t);
    void refuse(const QString &text);
    void endChange();

    db::Table &users_;
    bool granted_ = false;
    bool deleting_ = false;
    bool passwordChange_ = false;
    bool newRow_ = false;
    bool inTransaction_ = false;
};

} // namespace halvorne
