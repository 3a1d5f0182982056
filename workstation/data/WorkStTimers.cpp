// The data module's timers that follow the server: the poll (577 ms), the server supervision (45 s)
// and sound and colour (5 s).
#include "workstation/data/WorkStDataModule.h"

#include "platform/sys/Clock.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Boxes.h"
#include "workstation/data/Globals.h"
#include "workstation/data/LockWait.h"
#include "workstation/data/MainView.h"
#include "workstation/data/Selection.h"
#include "workstation/data/Settings.h"

#include <QGuiApplication>
#include <QPalette>

namespace ws
{

namespace
{

const QString kServerMissing = QStringLiteral("Приложение \"Сервер сообщений\" не выполняется !");

// Colours given as 0xBBGGRR.
QColor bgr(unsigned v)
{
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

void setParams(db::Query &q, const QVariantMap &params)
{
    for (auto it = params.cbegin(); it != params.cend(); ++it)
        q.setParam(it.key(), it.value());
}

} // namespace

void TWorkStDataModule::startTimers()
{
    ended_ = false;
    RefreshTimer->start();
    SPTimer->start();
    SoundTimer->start();
}

void TWorkStDataModule::stopAllTimers()
{
    RefreshTimer->stop();
    SPTimer->stop();
    SoundTimer->stop();
    BlinkTimer->stop();
    if (view_)
        view_->stopWindowTimers();
}

void TWorkStDataModule::guarded(QTimer *timer, const char *name, const std::function<void()> &work,
                                const std::function<void(const std::exception &)> &onFailure)
{
    timer->stop();
    try {
        work();
    } catch (const db::DbError &e) {
        if (isWriteLockBusy(e)) {
            // Another program holds the write lock: what this tick could not write is still there
            // for the next one (a notification stays set). Nothing waits, nothing is lost.
            if (!ended_ && !destroyed_ && !(timer == SPTimer && serverLostBoxUp_))
                timer->start();
            return;
        }
        LogError(QString::fromLatin1(name) + QStringLiteral(": ") + e.message());
        onFailure(e);
    } catch (const std::exception &e) {
        LogError(QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
        onFailure(e);
    }
    if (!ended_ && !destroyed_ && !(timer == SPTimer && serverLostBoxUp_))
        timer->start();
}

void TWorkStDataModule::serverLostAnswered()
{
    serverLostBoxUp_ = false;
    SoundOn = false;
    if (ended_ || destroyed_)
        return; // closed meanwhile (the server's end, a link failure)
    ended_ = true;
    stopAllTimers();
    if (view_)
        view_->closeWithoutQuestion();
}

void TWorkStDataModule::serverEnd()
{
    // The server shuts down: the workstation closes without a question.
    ended_ = true;
    stopAllTimers();
    if (Selection)
        Selection->Empty(); // the workstation's own table; the shared database is not touched
    if (view_)
        view_->closeWithoutQuestion();
}

void TWorkStDataModule::linkFailure(const QString &caption, const QString &text)
{
    LinkFailed = true;
    ended_ = true;
    stopAllTimers();
    Box(caption, text, ui::Button::Ok, ui::Icon::Error, true);
    if (view_)
        view_->closeWithQuestion(); // after a link failure the close goes through without the question
}

void TWorkStDataModule::RefreshTimerTimer()
{
    if (ended_)
        return;
    guarded(
        RefreshTimer, "RefreshTimerTimer",
        [this] {
            // The poll never waits for another program's write lock: each write tries it briefly.
            BriefLockWait brief(WorkStDB.get());
            flushErrorRows();
            // 1. The server's end.
            HLTbl.refresh();
            db::Query srv(WorkStDB,
                          QStringLiteral("select \"EndAppl\" from \"HandlerList\" where \"Handler\" = 0"));
            srv.open();
            if (!srv.eof() && !srv.value(QStringLiteral("EndAppl")).isNull()) {
                serverEnd();
                return;
            }
            // 2.
            ObjModeTbl.refresh();
            CustomerTbl.refresh();
            RETbl.refresh();
            ObjComboTbl.refresh();
            // 3. This workstation's row.
            db::Query own(WorkStDB, QStringLiteral("select \"Event\", \"TypeEvent\", \"ObjRef\", "
                                                   "\"LastTypeEvent\" from \"HandlerList\" where ") +
                                        ownRow());
            setParams(own, ownRowParams());
            own.open();
            if (!own.eof()) {
                // 4. A notification. Taking it is a write: while another program's write lock keeps
                //    it out, it stays for a later tick and the rest of the pass (the requests waited
                //    for, which keep the grid disabled) goes on.
                bool taken = false;
                if (own.boolean(QStringLiteral("Event"))) {
                    try {
                        WorkStDB->exec(
                            QStringLiteral(
                                "update \"HandlerList\" set \"Event\" = 0, \"TypeEvent\" = 0, \"ObjRef\" = 0 "
                                "where ") +
                                ownRow(),
                            ownRowParams());
                        taken = true;
                    } catch (const std::exception &e) {
                        if (!isWriteLockBusy(e))
                            throw;
                    }
                }
                if (taken) {
                    const int typeEvent = own.integer(QStringLiteral("TypeEvent"));
                    const int objRef = own.integer(QStringLiteral("ObjRef"));
                    HLTbl.refresh();
                    const int total = pendingRowCount();
                    if (view_) {
                        view_->refreshProblemGrid();
                        view_->showProblemGrid(std::min(total, CurrentLayout.maxProblemRows), total);
                    }
                    if (total == 0)
                        SoundOn = false;
                    // 5. A mobile group's arrival: answered by the station handling the object.
                    if (objRef == 0 && typeEvent == 0 &&
                        own.integer(QStringLiteral("LastTypeEvent")) == 8192 && view_)
                        arrivalDue_ = true;
                    // 6. An arming change.
                    if (objRef != 0 && typeEvent != 0) {
                        db::Query obj(
                            WorkStDB,
                            QStringLiteral(
                                "select \"ID\", \"Name\", \"ArmState\", \"LastAccount\" from \"ObjList\" "
                                "where \"ID\" = :PID"));
                        obj.setParam(QStringLiteral("PID"), objRef);
                        obj.open();
                        if (!obj.eof()) {
                            const QString head = obj.text(QStringLiteral("ID")) + QStringLiteral("-") +
                                                 obj.text(QStringLiteral("Name"));
                            // The pending row takes the object's arming state; when it cannot, the
                            // status line says so after the change, and the error log keeps why.
                            QString failed;
                            try {
                                WorkStDB->exec(
                                    QStringLiteral("update \"ObjCombo\" set \"ArmState\" = :PAS where "
                                                   "\"ObjRef\" = :POR"),
                                    {{QStringLiteral("PAS"), obj.value(QStringLiteral("ArmState"))},
                                     {QStringLiteral("POR"), objRef}});
                            } catch (const db::DbError &e) {
                                failed = e.message();
                            } catch (const std::exception &e) {
                                failed = QString::fromLocal8Bit(e.what());
                            }
                            if (!failed.isEmpty())
                                LogError(QStringLiteral("Состояние охраны объекта %1 не записано: %2")
                                             .arg(head, failed));
                            const QString note =
                                failed.isEmpty()
                                    ? QString()
                                    : QStringLiteral(" - ошибка записи состояния охраны: ") + failed;
                            const QString when =
                                sys::Clock::now().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
                            // A failed write shows in the trouble colour, not in the colour of success.
                            const auto colour = [&](unsigned ok) {
                                return bgr(failed.isEmpty() ? ok : 0x00FFFF);
                            };
                            if (view_ && typeEvent == 4)
                                view_->setArmedStatus(colour(0xCAFEC7),
                                                      head + QStringLiteral(" установлен под охрану ") +
                                                          when + note,
                                                      obj.text(QStringLiteral("LastAccount")));
                            else if (view_ && typeEvent == 8)
                                view_->setArmedStatus(colour(0xFEC5C5),
                                                      head + QStringLiteral(" снят с охраны ") + when + note,
                                                      obj.text(QStringLiteral("LastAccount")));
                            if (view_ && (typeEvent == 4 || typeEvent == 8))
                                view_->armingChanged();
                        } else {
                            Box(QStringLiteral("Постановка/снятие"),
                                QStringLiteral("Ошибка номера объекта-") + QString::number(objRef));
                        }
                    }
                }
            }
            // The arrival is answered once its write gets through (another program's write lock
            // keeps it for a later tick; the notification itself is taken).
            if (arrivalDue_ && view_)
                arrivalDue_ = !view_->arrivalNotified();
            // 7. Violations of the guarding mode.
            const int violations = ObjModeTbl.recordCount();
            const bool newViolations = violations > SeenViolations;
            if (view_)
                view_->setWarnButtonVisible(violations > 0);
            if (!SoundOn && newViolations) {
                SoundFile = QStringLiteral("Warn.wav");
                SoundOn = true;
            } else if (SoundFile == QLatin1String("Warn.wav") && SoundOn && !newViolations) {
                SoundOn = false;
            }
            // 8. The requests this workstation waits for: by their QueryID alone.
            if (!PendingQueryIds.isEmpty()) {
                QSet<int> left;
                for (int id : std::as_const(PendingQueryIds)) {
                    if (WorkStDB
                            ->scalar(
                                QStringLiteral("select count(*) from \"QueryList\" where \"QueryID\" = :PID"),
                                {{QStringLiteral("PID"), id}})
                            .toInt() > 0)
                        left.insert(id);
                }
                PendingQueryIds = left;
                if (view_)
                    view_->setGridBusy(!left.isEmpty());
            }
            if (view_)
                view_->pollDone();
        },
        [this](const std::exception &) {
            // 9.
            Box(QStringLiteral("Процедура RefreshTimerTimer"), QStringLiteral("Ошибка доступа к таблицам!"),
                ui::Button::Ok, ui::Icon::Error, true);
            if (view_)
                view_->closeWithQuestion();
        });
}

void TWorkStDataModule::updateClockOffset(const QDateTime &serverTime)
{
    const QDateTime local = sys::Clock::now().addMSecs(-sys::Clock::offset());
    sys::Clock::setOffset(local.msecsTo(serverTime));
}

void TWorkStDataModule::SPTimerTimer()
{
    if (ended_ || serverLostBoxUp_)
        return;
    guarded(
        SPTimer, "SPTimerTimer",
        [this] {
            // 1-2. The server's row.
            HLTbl.refresh();
            db::Query srv(WorkStDB,
                          QStringLiteral("select \"ALive\" from \"HandlerList\" where \"Handler\" = 0"));
            srv.open();
            if (srv.eof()) {
                SoundFile = QStringLiteral("Alarm.wav");
                SoundOn = true;
                Box(QStringLiteral("Отказ оборудования"), kServerMissing, ui::Button::Ok, ui::Icon::Error,
                    true);
                SoundOn = false;
                if (view_)
                    view_->closeWithQuestion();
                return;
            }
            const QDateTime alive = srv.dateTime(QStringLiteral("ALive"));
            // 3-4. The journal state the server left in this workstation's row.
            db::Query own(WorkStDB,
                          QStringLiteral("select \"MesType\", \"PLR\" from \"HandlerList\" where ") +
                              ownRow());
            setParams(own, ownRowParams());
            own.open();
            if (!own.eof()) {
                const int mesType = own.integer(QStringLiteral("MesType"));
                if (mesType != LastMesType) {
                    LastMesType = mesType;
                    const QString journal = QStringLiteral("Журнал регистрации извещений");
                    const QString queue = QStringLiteral("Очередь извещений");
                    switch (mesType) {
                    case 1:
                        Box(queue, QStringLiteral("Очередь извещений заполнена"));
                        break;
                    case 2:
                        Box(queue, QStringLiteral("Очередь извещений заполнена на 90%"));
                        break;
                    case 3:
                        Box(journal, QStringLiteral("Основной журнал регистрации извещений заполнен"));
                        break;
                    case 4:
                        Box(journal, QStringLiteral("Основной журнал регистрации извещений неисправен"));
                        break;
                    case 5:
                        Box(journal, QStringLiteral("Резервный журнал регистрации извещений заполнен"));
                        break;
                    default:
                        break;
                    }
                }
                const QVariant plr = own.value(QStringLiteral("PLR"));
                if (!plr.isNull() && plr.toBool() != LastPLR) {
                    LastPLR = plr.toBool();
                    EventsMainJournal = LastPLR;
                    if (view_)
                        view_->setJournalView(
                            LastPLR,
                            LastPLR ? QString(59, QLatin1Char(' ')) +
                                          QStringLiteral("Основной журнал регистрации")
                                    : QString(46, QLatin1Char(' ')) +
                                          QStringLiteral("Внимание! Включен резервный журнал регистрации"));
                }
            }
            // 5. The heartbeat.
            if (alive != LastServerAlive) {
                LastServerAlive = alive;
                if (StartMode == 1 && alive.isValid())
                    updateClockOffset(alive);
                return;
            }
            // The heartbeat stands still: the alarm sounds every sound tick and the poll goes on
            // while the box is up (it does not hold the program in a loop of its own); the answer
            // closes the workstation without the question. The supervision waits for the answer.
            serverLostBoxUp_ = true;
            SoundFile = QStringLiteral("Alarm.wav");
            SoundOn = true;
            ui::MessageRequest box;
            box.caption = QStringLiteral("Отказ оборудования");
            box.text = kServerMissing;
            box.icon = ui::Icon::Error;
            box.topMost = CurrentLayout.compact;
            ui::Dialogs::noticeBox(box, this, [this](ui::Button) { serverLostAnswered(); });
        },
        [this](const std::exception &) {
            // 7.
            linkFailure(QStringLiteral("Процедура SPTimer"), QStringLiteral("Нет связи с трансивером!"));
        });
}

void TWorkStDataModule::SoundTimerTimer()
{
    if (ended_)
        return;
    // 1. The status bar goes grey for the blink; the rest follows when the blink is over, so nothing
    //    waits here.
    SoundTimer->stop();
    if (view_)
        view_->setFolderBarColor(QGuiApplication::palette().color(QPalette::Button));
    BlinkTimer->start(settings().blinkMs);
}

void TWorkStDataModule::SoundTimerAfterBlink()
{
    if (ended_)
        return;
    guarded(
        SoundTimer, "SoundTimerTimer",
        [this] {
            // 2. The new-event flags of this workstation's pending rows.
            db::Query q(WorkStDB,
                        QStringLiteral(
                            "select max(coalesce(\"NewAlarm\", 0)) as A, max(coalesce(\"NewFire\", 0)) as F, "
                            "max(coalesce(\"NewTrouble\", 0)) as T from \"ObjCombo\" "
                            "where (\"NewAlarm\" = 1 or \"NewFire\" = 1 or \"NewTrouble\" = 1) "
                            "and (\"WS\" = :PWS or \"WS\" = '' or \"WS\" is null)"));
            q.setParam(QStringLiteral("PWS"), ComputerName);
            q.open();
            const bool fire = !q.eof() && q.value(QStringLiteral("F")).toInt() != 0;
            const bool alarm = !q.eof() && q.value(QStringLiteral("A")).toInt() != 0;
            const bool trouble = !q.eof() && q.value(QStringLiteral("T")).toInt() != 0;
            // 3. Fire before alarm before trouble.
            const Settings &s = settings();
            if (fire) {
                SoundFile = QStringLiteral("Fire.wav");
                if (view_)
                    view_->setFolderBarColor(s.FireColor);
            } else if (alarm) {
                SoundFile = QStringLiteral("Alarm.wav");
                if (view_)
                    view_->setFolderBarColor(s.AlarmColor);
            } else if (trouble) {
                SoundFile = QStringLiteral("Trouble.wav");
                if (view_)
                    view_->setFolderBarColor(s.TroubleColor);
            }
            // 4.
            if (fire || alarm || trouble)
                ui::sound().play(SoundFile, ui::Sound::WhenBusy::Skip);
            if (SoundOn)
                ui::sound().play(SoundFile, ui::Sound::WhenBusy::Skip);
        },
        [this](const std::exception &) {
            // 6.
            linkFailure(QStringLiteral("АРМ диспетчера"), QStringLiteral("Нет связи с трансивером! (11)"));
        });
}

} // namespace ws
