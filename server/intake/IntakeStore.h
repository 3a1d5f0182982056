#pragma once
// What the console-interface lines and the IP transceiver servers share: the diagnostics rows of
// Receive.DB, the settings they read, and a limit on repeated error-log rows. Their events go to
// the DeviceEvent entry of the intake they are given (server/data/EventIntake.h).

#include <QDateTime>
#include <QHash>
#include <QString>

namespace halvorne
{

class TNetDataModule;

// A row of Receive.DB of `net` (now, `text`); nothing without the module or its open table;
// failures go to the error log.
void WriteReceiveRow(TNetDataModule *net, const QString &text);

// The settings the console-interface lines and the transceiver servers read, in one place.
struct IntakeSettings {
    bool diagnostics = false; // "Вкл. диагностику"
    int convertA0 = 2;        // account conversion of the main window
    int testLine = 3;         // module addresses from this value on are GSM test lines
    int badCalls = 0;         // failed calls allowed a day ("Число "недозвонов" по ТЛ")
    bool netFind = false;     // "Поиск сети"
    bool netNo = false;       // "Нет сети"
    bool netBad = false;      // "Хуже -80 дБм"
    bool levelRecord = false; // "Вкл. запись уровня"
};
IntakeSettings CurrentIntakeSettings();

// The condition "the account begins with `prefix`" for the controller list, written so that the
// index on Account narrows the rows: `where` uses the parameters PLo and PHi.
struct AccountPrefix {
    QString where;
    QString lo, hi;
};
AccountPrefix AccountPrefixCondition(const QString &prefix);

// At most one error-log row per key and interval (a flood of bad input leaves one row a minute).
class ErrorRowLimiter
{
public:
    explicit ErrorRowLimiter(int intervalMs = 60000) : intervalMs_(intervalMs) {}
    // Writes the row unless a row of `key` was written within the interval; true when written.
    bool log(const QString &key, const QString &message);

private:
    int intervalMs_;
    QHash<QString, QDateTime> last_;
};

} // namespace halvorne
