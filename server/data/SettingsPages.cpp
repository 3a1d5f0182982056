/*
 * Takes values the operator entered, turns them into working values in globals and timers, and
 * writes them to the settings store, the registry or the ComDB port rows. Single settings go
 * through StoreSetting, which turns a failure into a log entry and false, so the working value and
 * the stored one are set independently. Port rows are copied out, edited elsewhere and written
 * back by row id after a check of the row. EmptyDiagnosticTable is the routine here that passes
 * its errors on to the caller.
 */
#include "server/data/SettingsPages.h"

#include "common/ComDbCheck.h"
#include "common/SettingsStore.h"
#include "platform/db/Query.h"
#include "platform/sys/Registry.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/ServerRegistry.h"

#include <QTime>
#include <QTimer>
#include <algorithm>

namespace halvorne
{

bool StoreSetting(db::Table &store, const QString &field, const QVariant &value)
{
    try {
        // A closed table is raised as a DbError so that it takes the same path as a failed write:
        // one log entry and false.
        if (!store.isOpen())
            throw db::DbError(db::ErrorCategory::General, QStringLiteral("таблица Password не открыта"));
        settings::write(store, field, value);
        return true;
    } catch (...) {
        LogCurrentError(QStringLiteral("Настройка %1 не записана").arg(field));
        return false;
    }
}

int StoreTestLC(db::Table &store, const QString &text)
{
    // Read in base 16: "1F" gives 31 and "10" gives 16. The number, not the typed text, goes into
    // the store.
    const int value = settings::intOrDefault(text, DefaultTestLC, 16);
    // Set before the write, so the new address is in force even when StoreSetting fails; that
    // failure shows only in the log.
    TestLCValue = value;
    StoreSetting(store, QStringLiteral("TestLC"), value);
    return value;
}

int StoreCallCount(db::Table &store, const QString &text)
{
    const int value = settings::intOrDefault(text, DefaultRepCount);
    StoreSetting(store, QStringLiteral("RepCount"), value);
    return value;
}

int StoreDelayCall(db::Table &store, const QString &text)
{
    const int value = settings::intOrDefault(text, DefaultDelayRep);
    StoreSetting(store, QStringLiteral("DelayRep"), value);
    return value;
}

bool WriteAutoStart(sys::Registry &registry, bool on, int backupMode)
{
    if (!registry.openKey(QString::fromLatin1(kAutoVeskKey), false))
        return false;
    // The mode changes only once the key is open, but before the value is written: a failed write
    // below still leaves the new mode and returns true.
    ModeRC = backupMode;
    if (!registry.writeBool(QStringLiteral("AutoVesk"), on))
        LogError(QStringLiteral("AutoVesk не записан: %1").arg(registry.errorString()));
    registry.closeKey();
    return true;
}

void SetBadCallAllowance(int value)
{
    // Counting starts at 1, so element 0 keeps its value.
    for (size_t i = 1; i < BadCallCounters.size(); ++i)
        BadCallCounters[i] = value;
}

void SetWarnPeriod(QTimer &warnTimer, int seconds)
{
    warnTimer.stop();
    // The period is at least one second: 0 or a negative number gives 1000 ms, 60 gives 60000 ms.
    // Without the floor a zero interval would fire on every turn of the event loop.
    warnTimer.setInterval(std::max(1, seconds) * 1000);
    warnTimer.start();
}

bool ApplyToleranceText(const QString &text)
{
    // Blanks around the text are dropped first. "00:15:00" is accepted; "24:00:00" is not a valid
    // QTime, so ToleranceTime stays as it was.
    const QTime t = QTime::fromString(text.trimmed(), QStringLiteral("hh:mm:ss"));
    if (!t.isValid())
        return false;
    ToleranceTime = t;
    return true;
}

void EmptyDiagnosticTable(db::Table &table, bool pack)
{
    // Remembered before the close, because both the normal end and the error path use it to decide
    // whether to reopen the table.
    const bool wasOpen = table.isOpen();
    if (wasOpen)
        table.close();
    try {
        table.open(db::OpenMode::Exclusive);
        table.emptyTable();
        if (pack)
            table.pack();
        table.close();
    } catch (...) {
        // The exclusive open may have succeeded before the failure, so that hold is given up
        // before the table is reopened for shared use and the error passed on.
        if (table.isOpen())
            table.close();
        if (wasOpen)
            table.open();
        throw;
    }
    if (wasOpen)
        table.open();
}

PortSettings ReadPortSettings(const db::Table &comDb)
{
    PortSettings s;
    s.rowId = comDb.rowId();
    s.netName = comDb.text(QStringLiteral("NetName"));
    s.comNumber = comDb.value(QStringLiteral("ComNumber"));
    s.baud = comDb.value(QStringLiteral("Baud"));
    s.dataBits = comDb.value(QStringLiteral("DataBits"));
    s.stopBits = comDb.value(QStringLiteral("StopBits"));
    s.parity = comDb.value(QStringLiteral("Parity"));
    return s;
}

QString WritePortSettings(db::Table &comDb, const PortSettings &s)
{
    // Checked before the row is locked, and again by the table's own check at the post.
    const QString fault = station::comDbRowFault(*comDb.database(), s.rowId,
                                                 {s.comNumber, s.baud, s.dataBits, s.stopBits, s.parity});
    // A bad value is refused here with the table untouched: no post, no move of the cursor, no
    // edit.
    if (!fault.isEmpty())
        return fault;
    try {
        // An edit or insert already under way is posted first, so the port's values go into an
        // edit of their own. Its failure is caught below like any other.
        if (comDb.state() == db::State::Edit || comDb.state() == db::State::Insert)
            comDb.post();
        // The cursor may have moved since the copy was read, so the row is found again by its id.
        // NetName serves only the message and is not written back.
        if (comDb.rowId() != s.rowId && !comDb.gotoRowId(s.rowId))
            return QStringLiteral("Запись порта %1 не найдена").arg(s.netName);
        comDb.edit();
        comDb.setValue(QStringLiteral("ComNumber"), s.comNumber);
        comDb.setValue(QStringLiteral("Baud"), s.baud);
        comDb.setValue(QStringLiteral("DataBits"), s.dataBits);
        comDb.setValue(QStringLiteral("StopBits"), s.stopBits);
        comDb.setValue(QStringLiteral("Parity"), s.parity);
        comDb.post();
    } catch (const db::DbError &e) {
        // A failure after edit() would leave the row in edit, so it is cancelled before the
        // engine's text is returned as the fault.
        db::cancelRow(comDb);
        return e.message();
    }
    return QString();
}

QString PortTableFault(const std::shared_ptr<db::Database> &localNet)
{
    db::Query q(
        localNet,
        QStringLiteral(
            "select rowid, \"NetName\", \"ComNumber\", \"Baud\", \"DataBits\", \"StopBits\", \"Parity\" "
            "from \"ComDB\" order by rowid"));
    q.open();
    // Rows come in row id order and the scan ends at the first fault, which is returned as
    // "NetName: fault"; an empty table gives an empty text.
    for (q.first(); !q.eof(); q.next()) {
        const station::ComDbRow row{q.value(QStringLiteral("ComNumber")), q.value(QStringLiteral("Baud")),
                                    q.value(QStringLiteral("DataBits")), q.value(QStringLiteral("StopBits")),
                                    q.value(QStringLiteral("Parity"))};
        const QString fault = station::comDbRowFault(*localNet, q.value(QStringLiteral("rowid")).toLongLong(), row);
        if (!fault.isEmpty())
            return QStringLiteral("%1: %2").arg(q.text(QStringLiteral("NetName")), fault);
    }
    return QString();
}

} // namespace halvorne
