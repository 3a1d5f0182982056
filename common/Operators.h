#pragma once
// The station's operators (VeskUsers of the shared folder) and the passwords of the settings store:
// the widening of the password fields to the hashed form, the one-time conversion of clear-text
// values left by an old station, and the creation of an operator.
#include <QString>
#include <stdexcept>

namespace db
{
class Database;
}

namespace station
{

inline constexpr const char *OperatorTable = "VeskUsers";
inline constexpr int OperatorNameSize = 50;
inline constexpr int MinAccessLevel = 1;
inline constexpr int MaxAccessLevel = 4;

// Widens VeskUsers.Password (work table and, when present, its reference copy `reference`) to
// PasswordFieldSize and replaces every clear-text password by its hash, in one transaction: either
// every row is converted or none. An empty password stays empty (it can never log in). Returns the
// number of rows converted. The table password must have been given.
int convertOperatorPasswords(db::Database &vesk, db::Database *reference = nullptr);
// The same for UserPassword, SysPassword and AdminPassword of the settings store.
int convertSettingsPasswords(db::Database &vesk, db::Database *reference = nullptr);

// A refused operator: the reason is the message, in Russian, for the operator's eyes.
class OperatorError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The rules of an operator row, for every program that writes one: the name of 1 to 50 characters,
// neither starting nor ending with a blank, and no other row's name equal to it ignoring letter case
// (`ownRowId`: the stored row being edited, 0 for a new row); the level 1 to 4. Refused with
// OperatorError.
void checkOperatorRow(db::Database &vesk, const QString &name, int level, qint64 ownRowId = 0);
// True when the stored row `rowId` is an administrator (level 4) who can log in (a password set) and
// no other row is: deleting that row or lowering its level would leave nobody to manage the station.
bool isLastAdministrator(db::Database &vesk, qint64 rowId);

// Adds an operator with the hash of `password`. Refused with OperatorError, and nothing written,
// when the name is empty, longer than the field or taken (letter case ignored), when the level is
// outside 1 to 4 or the password is empty. Engine failures come as db::DbError.
void addOperator(db::Database &vesk, const QString &name, int level, const QString &password);

} // namespace station
