// The watchdog timer (the outside notifier and the workstations), the mains timers and the watchdog's
// period button.
//
// A workstation row is alive while its ALive, or the last keep-alive the transport heard for its
// name (kept in memory, so a keep-alive counts also while the database refuses its stamp), is under
// a minute old. Keep-alives carry the first four characters of the computer name: the transport
// stamps the row of exactly that name, else the one row that begins with it. Rows that share their
// first four characters cannot be told apart: they all count alive while keep-alives of that prefix
// arrive, and an error-log row names them once an hour. The server stops only when every row is
// silent and no keep-alive at all came for a minute.
//
// The wall clock may be set while the server runs: a reading of the monotonic clock is kept beside
// each run's wall-clock time, and when the two moved apart no silence is judged for a minute (every
// live workstation and the notifier have stamped their rows with the new time by then).
#include "server/intake/Supervision.h"

#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "platform/ui/Dialogs.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/data/ServerTimers.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/IntakeStore.h"
#include "server/intake/UdpServices.h"

#include <QHash>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace halvorne
{

namespace
{

// How long a workstation, a keep-alive or the notifier may stay silent.
constexpr qint64 SilenceMs = 60000;
// The wall clock and the monotonic clock may drift apart this much between two runs before the
// difference counts as the clock being set.
constexpr qint64 JumpToleranceMs = 5000;
// A stamp this far ahead of now was not written by this clock (or was written before the clock was
// set back): it counts as missing.
constexpr qint64 FutureToleranceMs = 60000;
constexpr int HourMs = 3600000;
// How long the emergency box stays up before the server ends by itself: nobody may be at the
// console, and an unanswered box must not keep a process alive that takes no events.
constexpr int StopBoxWaitMs = 15000;

const QString kStopCaption = QStringLiteral("Аварийное завершение работы");
const QString kStopText = QStringLiteral(
    "Нет активных приложений \"АРМ диспетчера\"! Приложение \"Сервер извещений\" остановлено.");

struct Workstation {
    QString name;
    QDateTime alive;
};

QString timeText(const QDateTime &t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

} // namespace

struct TSupervision::WatchState {
    // The last run's readings of both clocks, and until when (monotonic) no silence is judged.
    QDateTime lastWall;
    qint64 lastMono = 0;
    qint64 quietUntilMono = 0;
    bool haveReading = false;
    // The workstation rows of the last read that worked (a database held by another program keeps
    // its rows from us; the keep-alives in memory still count).
    std::vector<Workstation> rows;
    ErrorRowLimiter badInput{HourMs};
    ErrorRowLimiter clashes{HourMs};
    ErrorRowLimiter jumps{60000};
    ErrorRowLimiter unreadable{60000};
    bool acDone = false;
    bool stopping = false;
};

std::shared_ptr<TSupervision::WatchState> TSupervision::newWatchState()
{
    auto state = std::make_shared<WatchState>();
    state->lastWall = sys::Clock::now();
    state->lastMono = sys::Clock::monotonicMs();
    state->haveReading = true;
    return state;
}

bool TSupervision::clockJumped()
{
    WatchState &w = *watch_;
    const QDateTime wall = sys::Clock::now();
    const qint64 mono = sys::Clock::monotonicMs();
    if (w.haveReading) {
        const qint64 drift = w.lastWall.msecsTo(wall) - (mono - w.lastMono);
        if (std::llabs(drift) > JumpToleranceMs) {
            w.quietUntilMono = mono + SilenceMs;
            w.jumps.log(QStringLiteral("clock"),
                        QStringLiteral("Контроль АРМ: часы компьютера переведены на %1 с (сейчас %2); "
                                       "молчание рабочих мест и программы оповещения не оценивается минуту")
                            .arg(drift / 1000)
                            .arg(timeText(wall)));
        }
    }
    w.lastWall = wall;
    w.lastMono = mono;
    w.haveReading = true;
    return mono < w.quietUntilMono;
}

bool TSupervision::raiseOwn(const QString &rcv, const QString &ln, const QString &event, const QString &qualifier)
{
    const IncomingEvent e{rcv, ln, QStringLiteral("0000"), event, qualifier, QStringLiteral("A"),
                          QStringLiteral("0"), 4};
    bool stored = false;
    QString why;
    try {
        stored = links_.events.ServerEvent(e);
    } catch (...) {
        why = CurrentErrorText();
    }
    if (!stored) {
        // Standard error at once; the error log as soon as the database takes writes again.
        const QString text =
            QStringLiteral("Событие %1 (%2) не зарегистрировано%3")
                .arg(event, rcv, why.isEmpty() ? QString() : QStringLiteral(": ") + why);
        ErrorLine(text);
        KeepErrorRow(sys::Clock::now(), text);
        if (!StorageFailed())
            WriteKeptErrorRows();
    }
    return stored;
}

void TSupervision::WaitARMTimerTimer()
{
    // Whatever stops reception (the storage failure included), the watchdog runs; only the
    // server's closing ends it.
    if (Closing)
        return;
    waitArmRun_.run([this] {
        const bool quiet = clockJumped();
        if (Settings().notification())
            watchNotifier(quiet);
        if (Settings().supervision()) {
            watchWorkstations(quiet);
            if (!watch_->stopping && waitArmRun_.timer())
                waitArmRun_.timer()->setInterval(std::max(1, WaitARM) * 1000);
        }
    });
}

void TSupervision::watchNotifier(bool quiet)
{
    WatchState &w = *watch_;
    db::Database &database = *links_.data.TraficDB;
    const QDateTime now = sys::Clock::now();

    // 1. The notifier's heartbeat in the server's row: an empty, unreadable or future stamp counts
    // as long ago.
    QDateTime alive;
    {
        db::Query q(links_.data.TraficDB,
                    QStringLiteral("select \"ALive_SMS\" from \"HandlerList\" where \"Handler\" = 0"));
        q.open();
        if (!q.eof()) {
            const QVariant v = q.value(QStringLiteral("ALive_SMS"));
            alive = v.toDateTime();
            if (alive.isValid() && now.msecsTo(alive) > FutureToleranceMs) {
                w.badInput.log(QStringLiteral("ALive_SMS"),
                               QStringLiteral("Контроль оповещения: ALive_SMS (%1) позже текущего времени (%2); "
                                              "принято как давно")
                                   .arg(timeText(alive), timeText(now)));
                alive = QDateTime();
            } else if (!alive.isValid() && !v.isNull() && !v.toString().isEmpty()) {
                w.badInput.log(QStringLiteral("ALive_SMS"),
                               QStringLiteral("Контроль оповещения: ALive_SMS \"%1\" - не время; принято как давно")
                                   .arg(v.toString()));
            }
        }
    }
    const bool silent = !alive.isValid() || alive.msecsTo(now) > SilenceMs;
    if (silent && !(quiet && alive.isValid()))
        raiseOwn(QStringLiteral("SI"), QStringLiteral("M"), QStringLiteral("SMS!"), QStringLiteral("A"));

    // 2. The notifier's failure bits, at every run while they stay set.
    const QVariant stored = database.scalar(QStringLiteral("select \"BadSend\" from \"Password\""));
    bool numeric = false;
    int bits = stored.toInt(&numeric);
    if ((!numeric && !stored.isNull() && !stored.toString().isEmpty()) || bits < 0) {
        w.badInput.log(QStringLiteral("BadSend"),
                       QStringLiteral("Контроль оповещения: BadSend \"%1\" - не число битов; принято 0")
                           .arg(stored.toString()));
        bits = 0;
    }
    if (bits & 1)
        raiseOwn(QStringLiteral("SI"), QStringLiteral("M"), QStringLiteral("Mail?"), QStringLiteral("A"));
    if (bits & 2)
        raiseOwn(QStringLiteral("SI"), QStringLiteral("M"), QStringLiteral("SMS?"), QStringLiteral("A"));
}

void TSupervision::watchWorkstations(bool quiet)
{
    WatchState &w = *watch_;
    const QDateTime now = sys::Clock::now();
    const qint64 mono = sys::Clock::monotonicMs();

    // The rows; when the database cannot be read, those of the last read (their stamps age).
    try {
        db::Query q(
            links_.data.TraficDB,
            QStringLiteral("select \"WorkStation\", \"ALive\" from \"HandlerList\" where \"Handler\" <> 0 "
                           "order by \"WorkStation\""));
        q.open();
        std::vector<Workstation> rows;
        for (q.first(); !q.eof(); q.next()) {
            const QVariant v = q.value(QStringLiteral("ALive"));
            Workstation ws{q.text(QStringLiteral("WorkStation")), v.toDateTime()};
            if (!ws.alive.isValid()) {
                w.badInput.log(QStringLiteral("ALive:") + ws.name,
                               QStringLiteral("Контроль АРМ: у рабочего места \"%1\" нет времени ALive (\"%2\"); "
                                              "принято как давно")
                                   .arg(ws.name, v.toString()));
            } else if (now.msecsTo(ws.alive) > FutureToleranceMs) {
                w.badInput.log(QStringLiteral("ALive:") + ws.name,
                               QStringLiteral("Контроль АРМ: ALive рабочего места \"%1\" (%2) позже текущего "
                                              "времени (%3); принято как давно")
                                   .arg(ws.name, timeText(ws.alive), timeText(now)));
                ws.alive = QDateTime();
            }
            rows.push_back(ws);
        }
        w.rows = std::move(rows);
    } catch (...) {
        w.unreadable.log(QStringLiteral("rows"),
                         QStringLiteral("Контроль АРМ: реестр рабочих мест не прочитан (%1); оцениваются "
                                        "прежние строки и принятые тесты")
                             .arg(CurrentErrorText()));
    }

    // Rows sharing their first four characters cannot be stamped by a keep-alive.
    {
        QHash<QString, QStringList> byPrefix;
        for (const Workstation &ws : w.rows)
            byPrefix[ws.name.left(4)].append(ws.name);
        for (auto it = byPrefix.cbegin(); it != byPrefix.cend(); ++it) {
            if (it.value().size() > 1)
                w.clashes.log(it.key(),
                              QStringLiteral("Контроль АРМ: рабочие места %1 начинаются с одних 4 символов \"%2\": "
                                             "тест не отмечает их строки, они считаются активными, пока "
                                             "приходят тесты \"%2\"")
                                  .arg(it.value().join(QStringLiteral(", ")), it.key()));
        }
    }

    // The keep-alives of the last minute, and the rows they stand for.
    QStringList heard;
    if (links_.udp) {
        const auto &kept = links_.udp->KeepAlives();
        for (auto it = kept.cbegin(); it != kept.cend(); ++it)
            if (mono - it.value() < SilenceMs)
                heard.append(it.key());
    }
    const auto keptAlive = [&](const QString &name) {
        for (const QString &k : heard) {
            if (name == k)
                return true;
            if (!name.startsWith(k))
                continue;
            // A name of four characters is the prefix of every computer name that begins with it:
            // each row of that prefix counts. A shorter name is a whole computer name: it stands for
            // the one row that begins with it when no row has exactly that name.
            if (k.size() >= 4)
                return true;
            int exact = 0, begins = 0;
            for (const Workstation &ws : w.rows) {
                exact += ws.name == k;
                begins += ws.name.startsWith(k);
            }
            if (exact == 0 && begins >= 1)
                return true;
        }
        return false;
    };

    if (quiet)
        return; // the clock was just set: no silence is judged
    int silent = 0;
    for (const Workstation &ws : w.rows) {
        const bool stamped = ws.alive.isValid() && ws.alive.msecsTo(now) < SilenceMs;
        if (stamped || keptAlive(ws.name))
            continue;
        ++silent;
        raiseOwn(QStringLiteral("ARM"), QStringLiteral("M"), ws.name, QStringLiteral("A"));
    }
    if (silent == int(w.rows.size()) && heard.isEmpty())
        watchdogStop();
}

void TSupervision::watchdogStop()
{
    WatchState &w = *watch_;
    if (w.stopping)
        return;
    w.stopping = true;
    waitArmRun_.endForGood();
    raiseOwn(QStringLiteral("ARM"), QStringLiteral("M"), QStringLiteral("ARM!"), QStringLiteral("A"));
    SetReceptionStopped(StopWatchdog, true);
    Closing = true;
    ErrorLine(kStopText);
    KeepErrorRow(sys::Clock::now(), kStopCaption + QStringLiteral(": ") + kStopText);
    // The box does not hold the stop: it ends when the box is answered or after a bounded wait.
    QPointer<TSupervision> self(this);
    auto done = std::make_shared<bool>(false);
    const auto stop = [self, done] {
        if (*done || !self)
            return;
        *done = true;
        if (self->stopWithoutQuestion)
            self->stopWithoutQuestion();
    };
    ui::MessageRequest box;
    box.caption = kStopCaption;
    box.text = kStopText;
    box.buttons = ui::Button::Ok;
    box.icon = ui::Icon::Error;
    ui::Dialogs::noticeBox(box, this, [stop](ui::Button) { stop(); });
    QTimer::singleShot(StopBoxWaitMs, this, stop);
}

void TSupervision::TimerACTimer()
{
    acRun_.run([this] {
        if (watch_->acDone) {
            acRun_.endForGood();
            return;
        }
        // Raised once; when it could not be registered, the next period tries again.
        if (raiseOwn(QStringLiteral("I"), QStringLiteral("MS"), QStringLiteral("73"), QStringLiteral("E"))) {
            watch_->acDone = true;
            acRun_.endForGood();
        }
    });
}

// No UPS data reaches the server: nothing to supervise.
void TSupervision::TimerUPSTimer() {}

void TSupervision::SaveWaitARMBtnClick(int seconds)
{
    sys::Registry reg;
    if (!reg.openKey(QString::fromLatin1(kWaitARMKey), false))
        return;
    WaitARM = seconds;
    reg.writeString(QStringLiteral("WaitARM"), QString::number(seconds));
    reg.closeKey();
    if (QTimer *t = links_.timers.WaitARMTimer; t && !Closing) {
        t->stop();
        t->setInterval(std::max(1, WaitARM) * 1000);
        if (!waitArmRun_.running())
            t->start();
    }
}

} // namespace halvorne
