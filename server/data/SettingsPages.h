#pragma once
// What the settings pages of the console do besides showing: the settings-store writes of their
// edits and switches, the working values they set (the test line address, the failed-call
// allowances, the schedule tolerance, the period of the schedule check), the automatic-start value
// of the registry, the clean-up of the diagnostic tables and the port rows of ComDB. The pages hand
// these routines what the operator entered; nothing here reads a widget.
#include "platform/db/Table.h"

#include <QString>
#include <QVariant>

class QTimer;

namespace sys
{
class Registry;
}

namespace halvorne
{

// Values stored for edits whose text is not a number.
inline constexpr int DefaultTestLC = 2;    // "Адрес тестового канала" (hexadecimal)
inline constexpr int DefaultRepCount = 5;  // "Максимальное число "чужих" звонков"
inline constexpr int DefaultDelayRep = 3;  // "Интервал контроля"

// One field of the settings store: written (edit, set, post, flushed) and true; a failure goes to
// the error log and gives false. The store's row is left as open or closed as it was found.
bool StoreSetting(db::Table &store, const QString &field, const QVariant &value);

// The text of `TestLC` read as a hexadecimal number (2 when it is not one) into TestLC and into the
// working value TestLCValue; the value is returned.
int StoreTestLC(db::Table &store, const QString &text);
// The text of `CallCount` as a number (5 when it is not one) into RepCount.
int StoreCallCount(db::Table &store, const QString &text);
// The text of `DelayCall` as a number (3 when it is not one) into DelayRep.
int StoreDelayCall(db::Table &store, const QString &text);

// The automatic-start switch: the key of AutoVesk is opened, not created (a missing key changes
// nothing, the backup mode included, and gives false); the backup mode ModeRC becomes `backupMode`;
// AutoVesk := `on` (a failed write is ignored); the key is closed.
bool WriteAutoStart(sys::Registry &registry, bool on, int backupMode);

// "Записать": every daily allowance of failed calls becomes `value`.
void SetBadCallAllowance(int value);
// "Период": the schedule check's timer stopped, its interval set to `seconds`, started again.
void SetWarnPeriod(QTimer &warnTimer, int seconds);
// "Допуск": the tolerance of the guarding schedules from "hh:mm:ss"; false (and the tolerance kept)
// when the text is not a time.
bool ApplyToleranceText(const QString &text);

// "Удалить записи": a table of data kept for diagnostics emptied: closed when open, opened
// exclusively, emptied (and packed when `pack`), then opened again in shared use when it had been
// open. Throws the engine's error (the table is reopened when it had been open).
void EmptyDiagnosticTable(db::Table &table, bool pack);

// The settings of one port row of ComDB as the port dialog edits them: a copy, not the row.
struct PortSettings {
    qint64 rowId = 0;
    QString netName;
    QVariant comNumber, baud, dataBits, stopBits, parity;
};
// The copy of the current row of `comDb`.
PortSettings ReadPortSettings(const db::Table &comDb);
// The copy written back into its row in one edit and post (the row is locked only for that write;
// the table's before-post check applies). Empty text when written; otherwise the fault (nothing
// written, no row left in edit).
QString WritePortSettings(db::Table &comDb, const PortSettings &settings);
// The fault of the first row of ComDB in `localNet` that breaks the rules of a port row, or an empty
// text: checked before the port table is applied to the ports.
QString PortTableFault(const std::shared_ptr<db::Database> &localNet);

} // namespace halvorne
