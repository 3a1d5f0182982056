#pragma once
// The change log of the object register (LogoOf): one row for every post or delete of an object,
// panel or zone row made on the console and for every renumbering of an object, written by the
// caller inside the transaction of the change itself, so the log and the register never disagree.
#include "platform/db/Database.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

namespace halvorne
{

enum ChangeCode { ChangeNew = 1, ChangeEdit = 2, ChangeDelete = 3, ChangeRenumber = 4 };

// "Field=value" lines of a row: every non-blank field, or only `fields` when given (blanks included).
QString RecordText(const db::TableDef &def, const QVariantList &values, const QStringList &fields = {});
// The stored values of one row (empty when the row is gone).
QVariantList StoredRow(db::Database &db, const db::TableDef &def, qint64 rowId);
// The rows of `def`'s table matching `where` (bound `params`), as values.
QList<QVariantList> StoredRows(db::Database &db, const db::TableDef &def, const QString &where,
                               const QVariantMap &params);

// Appends one row of LogoOf on `db`: the time, the code, the action and the current operator, the
// table, the object number, the account and the record before and after.
void AppendChangeLog(db::Database &db, ChangeCode code, const QString &table, int id, const QString &account,
                     const QString &before, const QString &after);

// Logs a row about to change from `before` to `after` (values in `def`'s field order): code 2 with
// only the fields that differ, nothing when none differ; code 1 when `before` is empty. `edited`, when
// given, holds the row as it was put into edit: a field counts only when the editor changed it, not
// when another program wrote it meanwhile.
void LogRowChange(db::Database &db, const db::TableDef &def, const QVariantList &before,
                  const QVariantList &after, int id, const QString &account, const QVariantList &edited = {});

} // namespace halvorne
