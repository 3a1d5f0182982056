// The counting timers of the supervision: the one-second beat (weekday, heartbeat, clock line, day
// change), the minute run (GSM test calls, event quotas, observation periods and, every tenth run,
// the periodic tests and the repeated unknown callers) and the periodic tests of the P99 panels.
//
// Every event is raised in a slice of its own on the event loop, so the lines, sockets and other
// timers are served between two events; a counter is reloaded only after its event was stored, so
// an event that could not be stored is raised again at the next run. Accounts and numbers reach SQL
// only as bound parameters. Rows others wrote wrong (a negative period or quota, a missing object)
// are skipped or defaulted each with an error-log row, and the run goes on.
#include "server/intake/Supervision.h"

#include "common/DateTexts.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "server/data/ErrorLog.h"
#include "server/data/EventIntake.h"
#include "server/data/Globals.h"
#include "server/data/Heartbeat.h"
#include "server/data/ServerSettings.h"
#include "server/data/StatusView.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/ConsoleFrames.h"
#include "server/intake/IntakeStore.h"
#include "server/intake/NetDataModule.h"
#include "server/intake/PblNet.h"

#include <QFile>
#include <memory>
#include <unistd.h>
#include <vector>

namespace halvorne
{

namespace
{

// One row per bad value an hour: a wrong row left in a table does not fill the error log.
ErrorRowLimiter &badInput()
{
    static ErrorRowLimiter limiter(60 * 60 * 1000);
    return limiter;
}
void BadInput(const QString &key, const QString &text)
{
    badInput().log(key, text);
}

// A failing step of the one-second beat is written once a minute.
ErrorRowLimiter &beatFailures()
{
    static ErrorRowLimiter limiter;
    return limiter;
}

// Reception runs and the server is not closing: the runs raise events and count down only then.
bool Counting()
{
    return !Closing && !ReceptionStopped();
}

// Free memory in megabytes (available memory and free swap), -1 when it cannot be read.
qint64 FreeMemoryMb()
{
    QFile info(QStringLiteral("/proc/meminfo"));
    if (info.open(QIODevice::ReadOnly)) {
        qint64 kb = 0;
        bool found = false;
        for (const QByteArray &line : info.readAll().split('\n')) {
            if (line.startsWith("MemAvailable:") || line.startsWith("SwapFree:")) {
                kb += line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
                found = true;
            }
        }
        if (found)
            return kb / 1024;
    }
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? qint64(pages) * size / (1024 * 1024) : -1;
}

// Today's weekday digit: "1" Sunday .. "7" Saturday.
QString WeekdayDigit(const QDate &date)
{
    return QString::number(date.dayOfWeek() % 7 + 1);
}

IncomingEvent ControllerEvent(const QString &account, const char *event, int lnType)
{
    return {
        QStringLiteral("IS"), QStringLiteral("I"), account, QString::fromLatin1(event), QStringLiteral(" "),
        QStringLiteral("A"),  QStringLiteral("0"), lnType};
}

// A controller row chosen for an event: its row and account.
struct Due {
    qint64 row = 0;
    QString account;
};
using DueList = std::shared_ptr<std::vector<Due>>;

DueList Select(const std::shared_ptr<db::Database> &database, const QString &sql)
{
    auto list = std::make_shared<std::vector<Due>>();
    db::Query q(database, sql);
    q.open();
    for (q.first(); !q.eof(); q.next())
        list->push_back({q.value(0).toLongLong(), q.value(1).toString()});
    return list;
}

// One slice per panel of `due`: its event `event` (line type `lnType`); once the event is stored,
// the panel's counter is reloaded by `reload` (parameters PRow and PAcc: the panel's row and account).
std::function<void(int)> RaiseEach(const DueList &due, EventIntake *events,
                                   const std::shared_ptr<db::Database> &database, const char *event,
                                   int lnType, const QString &reload)
{
    return [due, events, database, event, lnType, reload](int i) {
        if (!Counting())
            return;
        const Due &d = (*due)[size_t(i)];
        if (events->ServerEvent(ControllerEvent(d.account, event, lnType)))
            database->exec(reload, {{QStringLiteral("PRow"), d.row}, {QStringLiteral("PAcc"), d.account}});
    };
}

// Writes the countdown to the ten-minute part into the settings store.
void StoreRemTime(db::Database &database)
{
    try {
        database.exec(QStringLiteral("update \"Password\" set \"RemTime\" = :PRT"),
                      {{QStringLiteral("PRT"), RemTime}});
    } catch (...) {
        badInput().log(QStringLiteral("RemTime store"),
                       QStringLiteral("WaitEvent: RemTime не записан: %1").arg(CurrentErrorText()));
    }
}

// Controller rows with a negative period or quota: skipped by the runs (a negative event quota left is
// set back to the quota), each with an error-log row.
void CheckCounters(const std::shared_ptr<db::Database> &database)
{
    db::Query q(
        database,
        QStringLiteral(
            "select rowid, \"Account\", \"WaitEvent\", \"WT_GSM\", \"PrimaryCard\", \"SecondaryCard\" "
            "from \"CentralList\" where \"Enabled\" = 1 and (\"WaitEvent\" < 0 or \"WT_GSM\" < 0 "
            "or \"PrimaryCard\" < 0 or \"SecondaryCard\" < 0)"));
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        const QString account = q.text(QStringLiteral("Account"));
        for (const char *field : {"WaitEvent", "WT_GSM", "PrimaryCard", "SecondaryCard"}) {
            const int value = q.integer(QString::fromLatin1(field));
            if (value >= 0)
                continue;
            BadInput(QStringLiteral("CentralList %1 %2").arg(account, QLatin1String(field)),
                     QStringLiteral("CentralList: ППК %1: %2 = %3 меньше 0, %4")
                         .arg(account, QLatin1String(field))
                         .arg(value)
                         .arg(QLatin1String(field) == QLatin1String("SecondaryCard")
                                  ? QStringLiteral("восстановлен из PrimaryCard")
                                  : QStringLiteral("строка пропущена")));
        }
    }
    database->exec(QStringLiteral(
        "update \"CentralList\" set \"SecondaryCard\" = \"PrimaryCard\" "
        "where \"Enabled\" = 1 and \"Manual\" = 1 and \"PrimaryCard\" > 0 and \"SecondaryCard\" < 0"));
}

// Observation periods: an expired period ends every observation of its object and gives the object
// (ObjMonit 1) or the panel (ObjMonit 2) its guarding back; the others count one minute down.
void ObservationPeriods(const std::shared_ptr<db::Database> &shared)
{
    db::Database &database = *shared;
    {
        db::Query bad(shared, QStringLiteral("select rowid, \"ObjId\", \"RemDelay\" from \"ObjMonitor\" "
                                             "where \"OnMonitor\" = 1 and \"RemDelay\" < 0"));
        bad.open();
        for (bad.first(); !bad.eof(); bad.next())
            BadInput(QStringLiteral("ObjMonitor %1").arg(bad.value(0).toLongLong()),
                     QStringLiteral("ObjMonitor: объект %1: RemDelay = %2 меньше 0, наблюдение завершено")
                         .arg(bad.integer(QStringLiteral("ObjId")))
                         .arg(bad.integer(QStringLiteral("RemDelay"))));
    }
    db::Query q(shared,
                QStringLiteral("select rowid, \"ObjId\", \"Account\", \"ObjMonit\" from \"ObjMonitor\" "
                               "where \"OnMonitor\" = 1 and coalesce(\"RemDelay\", 0) <= 0 order by rowid"));
    q.open();
    const QDateTime now = sys::Clock::now();
    std::vector<int> missing;
    db::Transaction tx(database);
    for (q.first(); !q.eof(); q.next()) {
        const qint64 row = q.value(0).toLongLong();
        const int object = q.integer(QStringLiteral("ObjId"));
        const QVariantMap pr{{QStringLiteral("PRow"), row}};
        // An earlier row of the same object may have ended this one already.
        if (!database
                 .scalar(QStringLiteral("select \"OnMonitor\" from \"ObjMonitor\" where rowid = :PRow"), pr)
                 .toBool())
            continue;
        const QVariantMap po{{QStringLiteral("PObj"), object}};
        database.exec(
            QStringLiteral(
                "update \"ObjMonitor\" set \"TimerHndl\" = 0, \"OnMonitor\" = 0, \"OffMonitorDate\" = :PNow, "
                "\"OperatorOffMonitor\" = :POff where \"ObjId\" = :PObj and \"OnMonitor\" = 1"),
            {{QStringLiteral("PObj"), object},
             {QStringLiteral("PNow"), db::isoDateTime(now)},
             {QStringLiteral("POff"), QStringLiteral("Истекло время")}});
        if (database.scalar(QStringLiteral("select count(*) from \"ObjList\" where \"ID\" = :PObj"), po)
                .toInt() == 0) {
            missing.push_back(object);
            continue;
        }
        const int monit = q.integer(QStringLiteral("ObjMonit"));
        if (monit == 1)
            database.exec(QStringLiteral("update \"ObjList\" set \"Mode\" = 1 where \"ID\" = :PObj"), po);
        else if (monit == 2)
            database.exec(QStringLiteral("update \"CentralList\" set \"Mode\" = 1 where \"ObjRef\" = :PObj "
                                         "and \"Account\" = :PAcc"),
                          {{QStringLiteral("PObj"), object},
                           {QStringLiteral("PAcc"), q.text(QStringLiteral("Account"))}});
    }
    database.exec(QStringLiteral("update \"ObjMonitor\" set \"RemDelay\" = \"RemDelay\" - 1 where "
                                 "\"OnMonitor\" = 1 and \"RemDelay\" > 0"));
    tx.commit();
    // Written once the transaction is over (a row written inside it would wait for the next event).
    for (const int object : missing)
        BadInput(
            QStringLiteral("ObjMonitor object %1").arg(object),
            QStringLiteral("ObjMonitor: объекта %1 нет, наблюдение завершено без смены режима").arg(object));
}

// The table of unknown callers (LocalNetDB): the transport module's, else the alias.
std::shared_ptr<db::Database> CallerDatabase(TNetDataModule *net)
{
    if (net && net->LocNetDB)
        return net->LocNetDB;
    return db::Database::openAlias(QStringLiteral("LocalNetDB"));
}

// The number of calls from which an unknown caller is reported; 3 when the setting is not a number.
int CallCountLimit()
{
    bool ok = false;
    const int n = Settings().callCount().trimmed().toInt(&ok);
    if (ok)
        return n;
    BadInput(
        QStringLiteral("CallCount"),
        QStringLiteral("Число вызовов (CallCount) \"%1\" не число, принято 3").arg(Settings().callCount()));
    return 3;
}

// The event "020" of a repeated unknown caller: from the line code when the row has one, else from the
// console-interface port that took the calls, named as that port's own events name it.
struct CallerEvent {
    qint64 row = 0;
    IncomingEvent event;
};

} // namespace

// The one-second beat. The weekday, the heartbeat and the clock line go on whatever stops
// reception (the heartbeat tells the workstations that the server lives; the reception state
// reaches them by other ways); the day change waits until reception runs.
void TSupervision::AstrTimeTimer()
{
    if (Closing)
        return;
    const QDateTime now = sys::Clock::now();
    const QDate today = now.date();
    WeekDay = WeekdayDigit(today);
    Heartbeat(links_.data);
    try {
        StatusView &view = Status();
        if (view.shown()) {
            const QString memory =
                view.settingsPageShown() ? QStringLiteral("ОЗУ: %1 МБ").arg(FreeMemoryMb()) : QString();
            view.showClockLine(now.time().toString(QStringLiteral("hh:mm:ss")), memory,
                               LongDateText(today).trimmed() + QLatin1Char(',') +
                                   WeekdayText(today).trimmed());
        }
    } catch (...) {
        beatFailures().log(QStringLiteral("AstrTime view"),
                           QStringLiteral("AstrTime: %1").arg(CurrentErrorText()));
    }

    // The day change: whenever the date differs from the day of the last change, so that a clock set
    // back changes the day too. The day is noted once its writes are done.
    if (today == CounterDay || !Counting() || !links_.data.TraficDB)
        return;
    try {
        db::Database &database = *links_.data.TraficDB;
        database.exec(QStringLiteral("update \"CentralList\" set \"SecondaryCard\" = \"PrimaryCard\" "
                                     "where \"Enabled\" = 1 and \"Manual\" = 1 and \"PrimaryCard\" > 0"));
        for (int i = 1; i <= 30; ++i)
            BadCallCounters[size_t(i)] = Settings().badCalls();
        CounterDay = today;
    } catch (...) {
        beatFailures().log(QStringLiteral("AstrTime day"),
                           QStringLiteral("AstrTime: смена суток: %1").arg(CurrentErrorText()));
    }
}

// The minute run.
void TSupervision::WaitEventTimer()
{
    if (!Counting())
        return;
    TimerRun *run = &waitEventRun_;
    EventIntake *events = &links_.events;
    const std::shared_ptr<db::Database> database = links_.data.TraficDB;
    if (!database)
        return;
    const QPointer<TNetDataModule> net(links_.transport);
    run->run([run, events, database, net] {
        // 1. The countdown to the ten-minute part, kept in the settings store.
        if (RemTime < 0) {
            BadInput(QStringLiteral("RemTime"),
                     QStringLiteral("WaitEvent: RemTime = %1 меньше 0, принято 0").arg(RemTime));
            RemTime = 0;
        }
        if (RemTime > 0)
            --RemTime;
        const bool tenMinutePart = RemTime == 0;
        if (tenMinutePart)
            RemTime = 10;
        StoreRemTime(*database);
        CheckCounters(database);

        // 2. GSM test calls missing: "M00", then the panel's minutes start again.
        const DueList gsm =
            Select(database, QStringLiteral(
                                 "select c.rowid, c.\"Account\" from \"CentralList\" c join \"ObjList\" o on "
                                 "o.\"ID\" = c.\"ObjRef\" "
                                 "where c.\"Enabled\" = 1 and o.\"Enabled\" = 1 and c.\"GSM\" = 1 "
                                 "and coalesce(c.\"RT_GSM\", 0) <= 0 and c.\"WT_GSM\" > 0 order by c.rowid"));
        run->slices(
            int(gsm->size()),
            RaiseEach(gsm, events, database, "M00", 2,
                      QStringLiteral("update \"CentralList\" set \"RT_GSM\" = \"WT_GSM\" "
                                     "where rowid = :PRow and \"Account\" = :PAcc")),
            [run, events, database, net, tenMinutePart] {
                if (!Counting())
                    return;
                database->exec(QStringLiteral(
                    "update \"CentralList\" set \"RT_GSM\" = \"RT_GSM\" - 1 "
                    "where \"Enabled\" = 1 and \"GSM\" = 1 and \"RT_GSM\" > 0 and \"WT_GSM\" > 0"));

                // 3. Event quota used up: "T00", then the quota again.
                const DueList quota =
                    Select(database, QStringLiteral(
                                         "select rowid, \"Account\" from \"CentralList\" where \"Enabled\" = "
                                         "1 and \"Manual\" = 1 "
                                         "and \"SecondaryCard\" = 0 and \"PrimaryCard\" > 0 order by rowid"));
                run->slices(
                    int(quota->size()),
                    RaiseEach(quota, events, database, "T00", 2,
                              QStringLiteral("update \"CentralList\" set \"SecondaryCard\" = \"PrimaryCard\" "
                                             "where rowid = :PRow and \"Account\" = :PAcc")),
                    [run, events, database, net, tenMinutePart] {
                        if (!Counting())
                            return;
                        // 4. Observation periods.
                        ObservationPeriods(database);
                        if (!tenMinutePart)
                            return;

                        // 5. The ten-minute part: periodic tests of the panels counted here.
                        const DueList silent =
                            Select(database,
                                   QStringLiteral(
                                       "select rowid, \"Account\" from \"CentralList\" where \"Enabled\" = 1 "
                                       "and coalesce(\"P99\", 0) = 0 and coalesce(\"RemainderTime\", 0) <= 0 "
                                       "and \"WaitEvent\" > 0 order by rowid"));
                        run->slices(
                            int(silent->size()),
                            RaiseEach(
                                silent, events, database, "P00", 4,
                                QStringLiteral("update \"CentralList\" set \"RemainderTime\" = \"WaitEvent\" "
                                               "where \"Enabled\" = 1 and \"Account\" = :PAcc "
                                               "and coalesce(\"P99\", 0) = 0 and \"WaitEvent\" > 0")),
                            [run, events, database, net] {
                                if (!Counting())
                                    return;
                                database->exec(QStringLiteral(
                                    "update \"CentralList\" set \"RemainderTime\" = \"RemainderTime\" - 1 "
                                    "where \"Enabled\" = 1 and coalesce(\"P99\", 0) = 0 "
                                    "and \"WaitEvent\" > 0 and \"RemainderTime\" > 0"));

                                // 6. Unknown callers: the rare ones are forgotten, the others reported.
                                const std::shared_ptr<db::Database> local = CallerDatabase(net);
                                local->exec(
                                    QStringLiteral(
                                        "delete from \"Sabot\" where coalesce(\"RepCount\", 0) < :PN"),
                                    {{QStringLiteral("PN"), CallCountLimit()}});
                                auto callers = std::make_shared<std::vector<CallerEvent>>();
                                const int convert = CurrentIntakeSettings().convertA0;
                                db::Query q(
                                    local,
                                    QStringLiteral(
                                        "select rowid, \"USP\", \"LC\" from \"Sabot\" order by rowid"));
                                q.open();
                                for (q.first(); !q.eof(); q.next()) {
                                    const qint64 row = q.value(0).toLongLong();
                                    const QString lc = q.text(QStringLiteral("LC")).trimmed();
                                    const int com = q.integer(QStringLiteral("USP"));
                                    IncomingEvent e{QString(),           QStringLiteral("0"),
                                                    QString(),           QStringLiteral("020"),
                                                    QStringLiteral("E"), QStringLiteral("A"),
                                                    QStringLiteral("0"), 4};
                                    if (!lc.isEmpty()) {
                                        e.RcvNumber = lc;
                                        e.Account = QStringLiteral("00") + lc + QLatin1Char('0');
                                    } else if (com > 0) {
                                        e.RcvNumber = QString::number(com);
                                        e.Account = usp::DeviceAccount(com, convert);
                                    } else {
                                        BadInput(
                                            QStringLiteral("Sabot %1").arg(row),
                                            QStringLiteral("Sabot: строка %1 без порта (USP) и кода линии, "
                                                           "пропущена")
                                                .arg(row));
                                        continue;
                                    }
                                    callers->push_back({row, e});
                                }
                                run->slices(int(callers->size()), [callers, events](int i) {
                                    if (Counting())
                                        events->ServerEvent((*callers)[size_t(i)].event);
                                });
                            });
                    });
            });
    });
}

// The periodic tests of the P99 panels, every 15 s.
void TSupervision::TimerP99Timer()
{
    if (!Counting())
        return;
    TimerRun *run = &p99Run_;
    EventIntake *events = &links_.events;
    TTrTable *transceivers = links_.transceivers;
    const std::shared_ptr<db::Database> database = links_.data.TraficDB;
    if (!database)
        return;
    run->run([run, events, transceivers, database] {
        const DueList silent =
            Select(database,
                   QStringLiteral(
                       "select rowid, \"Account\" from \"CentralList\" where \"Enabled\" = 1 and \"P99\" = 1 "
                       "and coalesce(\"RemainderTime\", 0) <= 0 and \"WaitEvent\" > 0 order by rowid"));
        run->slices(
            int(silent->size()),
            [silent, events, transceivers, database](int i) {
                if (!Counting())
                    return;
                const QString account = (*silent)[size_t(i)].account.left(6);
                const bool stored = events->ServerEvent(ControllerEvent(account, "P00", 4));
                // An IP transceiver's own account: the silent transceiver leaves the list.
                if (transceivers &&
                    (account.startsWith(QLatin1Char('D')) || account.startsWith(QLatin1Char('T')))) {
                    transceivers->remove(account.mid(1, 5));
                    if (transceivers->rows().empty())
                        NoTransceivers = true;
                }
                if (stored)
                    database->exec(
                        QStringLiteral("update \"CentralList\" set \"RemainderTime\" = \"WaitEvent\" "
                                       "where \"Enabled\" = 1 and \"P99\" = 1 and \"WaitEvent\" > 0 "
                                       "and substr(\"Account\", 1, 6) = :PAcc"),
                        {{QStringLiteral("PAcc"), account}});
            },
            [database] {
                if (!Counting())
                    return;
                database->exec(
                    QStringLiteral("update \"CentralList\" set \"RemainderTime\" = \"RemainderTime\" - 1 "
                                   "where \"Enabled\" = 1 and \"P99\" = 1 and \"RemainderTime\" > 0 "
                                   "and \"WaitEvent\" > 0"));
            });
    });
}

} // namespace halvorne
