/*
 * Replaces clear-text passwords in two tables by hashes and guards the rules for operator rows.
 * Both conversions run through one routine that widens the password fields first, because a hash
 * needs more room than an old field may have. Adding an operator follows the same order inside one
 * transaction: widen, check, insert, commit. The checks on names and administrators scan the whole
 * operator table and decide in code rather than in SQL.
 */
#include "common/Operators.h"

#include "common/Password.h"
#include "common/SettingsStore.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"

#include <QStringList>

namespace station
{

namespace
{

// Does nothing when the table or field is absent, when the size is not positive or when the field
// is already wide enough, so it can be called before every write.
void widen(db::Database &database, const QString &table, const QString &field)
{
    if (!database.hasTable(table))
        return;
    const db::TableDef def = database.tableDef(table);
    const db::FieldDef *f = def.field(field);
    if (f && f->size > 0 && f->size < PasswordFieldSize)
        database.resizeField(table, field, PasswordFieldSize);
}

// Replaces the clear-text values of `fields` in every row of `table` by their hashes.
int convertRows(db::Database &vesk, db::Database *reference, const QString &table, const QStringList &fields)
{
    // The reference copy only gets wider fields; its rows are not converted. This happens before
    // the transaction on the work table begins, so undoing that transaction does not narrow the
    // reference again.
    if (reference) {
        for (const QString &field : fields)
            widen(*reference, table, field);
    }
    db::Transaction tx(vesk);
    for (const QString &field : fields)
        widen(vesk, table, field);
    int converted = 0;
    {
        db::Table t(vesk.shared_from_this(), table);
        t.open();
        for (t.first(); !t.eof(); t.next()) {
            // The fields to convert are gathered first, so a row without clear text is neither
            // edited nor counted. With a clear UserPassword, a hashed SysPassword and an empty
            // AdminPassword, only UserPassword is rewritten and the count grows by one, not by the
            // number of fields. A second run finds only hashes and returns 0.
            QStringList clear;
            for (const QString &field : fields) {
                const QString v = t.text(field);
                if (!v.isEmpty() && !isPasswordHash(v))
                    clear << field;
            }
            if (clear.isEmpty())
                continue;
            t.edit();
            for (const QString &field : clear)
                t.setValue(field, hashPassword(t.text(field)));
            t.post();
            ++converted;
        }
        t.close();
    }
    tx.commit();
    return converted;
}

} // namespace

int convertOperatorPasswords(db::Database &vesk, db::Database *reference)
{
    return convertRows(vesk, reference, QString::fromLatin1(OperatorTable), {QStringLiteral("Password")});
}

int convertSettingsPasswords(db::Database &vesk, db::Database *reference)
{
    return convertRows(
        vesk, reference, QString::fromLatin1(settings::StoreTable),
        {QStringLiteral("UserPassword"), QStringLiteral("SysPassword"), QStringLiteral("AdminPassword")});
}

void checkOperatorRow(db::Database &vesk, const QString &name, int level, qint64 ownRowId)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        throw OperatorError("Не задано имя оператора.");
    if (trimmed != name)
        throw OperatorError("Имя оператора не может начинаться или кончаться пробелом.");
    // The size counts UTF-16 units, so a character outside the basic plane takes two of the 50.
    if (name.size() > OperatorNameSize)
        throw OperatorError(
            QStringLiteral("Имя оператора длиннее %1 знаков.").arg(OperatorNameSize).toStdString());
    if (level < MinAccessLevel || level > MaxAccessLevel)
        throw OperatorError(QStringLiteral("Уровень доступа должен быть от %1 до %2.")
                                .arg(MinAccessLevel)
                                .arg(MaxAccessLevel)
                                .toStdString());
    // Letter case is compared by Qt, not by the engine, which folds only Latin letters.
    db::Query q(vesk.shared_from_this(), QStringLiteral("select rowid as RowNo, \"UserName\" from \"%1\"")
                                             .arg(QString::fromLatin1(OperatorTable)));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        const QString other = q.text(QStringLiteral("UserName"));
        // The row being edited is passed over, so it can keep its name or change only the letter
        // case. For any other row, "Ivan" and "IVAN" are the same name.
        if (q.value(QStringLiteral("RowNo")).toLongLong() != ownRowId &&
            other.compare(name, Qt::CaseInsensitive) == 0)
            throw OperatorError(QStringLiteral("Оператор \"%1\" уже есть.").arg(other).toStdString());
    }
}

// A row counts only with the top level and a value that parses as a hash, so empty and clear-text
// passwords are left out. If rows 3 and 7 both qualify, asking about 3 gives false; if the
// password of 7 is empty, it gives true. A row that does not qualify itself always gives false.
bool isLastAdministrator(db::Database &vesk, qint64 rowId)
{
    db::Query q(vesk.shared_from_this(),
                QStringLiteral("select rowid as RowNo, \"Password\", \"AccLevel\" from \"%1\"")
                    .arg(QString::fromLatin1(OperatorTable)));
    q.open();
    bool isAdministrator = false;
    int others = 0;
    for (q.first(); !q.eof(); q.next()) {
        if (q.integer(QStringLiteral("AccLevel")) < MaxAccessLevel ||
            !isPasswordHash(q.text(QStringLiteral("Password"))))
            continue;
        if (q.value(QStringLiteral("RowNo")).toLongLong() == rowId)
            isAdministrator = true;
        else
            ++others;
    }
    return isAdministrator && others == 0;
}

void addOperator(db::Database &vesk, const QString &name, int level, const QString &password)
{
    const QString table = QString::fromLatin1(OperatorTable);
    db::Transaction tx(vesk);
    widen(vesk, table, QStringLiteral("Password"));
    // No own row is given, so the new name is compared with the stored rows under the default id
    // 0. A refusal here or below throws before the append and the commit.
    checkOperatorRow(vesk, name, level);
    if (password.isEmpty())
        throw OperatorError("Пустой пароль не допускается.");
    db::Table t(vesk.shared_from_this(), table);
    t.open();
    t.append();
    t.setValue(QStringLiteral("UserName"), name);
    t.setValue(QStringLiteral("Password"), hashPassword(password));
    t.setValue(QStringLiteral("AccLevel"), level);
    t.post();
    t.close();
    tx.commit();
}

} // namespace station
