// The watchdog timer of the server over the fake clock: the outside notifier's heartbeat and failure
// bits, the workstations' rows and keep-alives, clock jumps, the stop, and the watchdog's period
// button. The handlers run on the real event database of a server started in this process; their
// events go to a recorder.
#include "ServerFixture.h"

#include "common/ServiceDatagrams.h"
#include "platform/db/Database.h"
#include "platform/db/Query.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Registry.h"
#include "server/app/Server.h"
#include "server/console/VeskForm.h"
#include "server/data/Globals.h"
#include "server/data/ServerRegistry.h"
#include "server/data/ServerSettings.h"
#include "server/data/ServerTimers.h"
#include "server/data/Storage.h"
#include "server/data/VeskDataModule.h"
#include "server/intake/Supervision.h"
#include "server/intake/UdpServices.h"

#include <QHostAddress>
#include <memory>
#include <stdexcept>

using namespace halvorne;

namespace
{

// The server's own events, as "event" (the workstation name for a silent row).
class OwnEvents : public EventIntake
{
public:
    QStringList events;
    bool stored = true;

protected:
    bool Register(const IncomingEvent &e, Source) override
    {
        events << e.Event;
        return stored;
    }
};

const QDateTime T0(QDate(2026, 3, 2), QTime(12, 0, 0));

class Watchdog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testsupport::ResetServerGlobals();
        env = std::make_unique<testsupport::ServerEnv>(true);
        form = testsupport::StartServerInProcess();
        // The program's own handlers stay out of the cases.
        testsupport::CurrentServer()->timers().stopAll();
        db = env->station.vesk();
        sys::Clock::setFake(T0);
        Settings().setSupervision(true);
        Settings().setNotification(false);
        fresh();
    }
    void TearDown() override
    {
        sup.reset();
        udp.reset();
        timers.reset();
        Closing = false;
        SetReceptionStopped(StopWatchdog, false);
        sys::Clock::clearFake();
        testsupport::StopServerInProcess(form);
    }
    // A watchdog as the server starts it now.
    void fresh()
    {
        sup.reset();
        udp = std::make_unique<TUdpServices>(own);
        timers = std::make_unique<TServerTimers>();
        sup = std::make_unique<TSupervision>(
            TSupervision::Links{*timers, own, *testsupport::CurrentEvents(), nullptr, udp.get()});
        sup->stopWithoutQuestion = [this] { ++stops; };
        stops = 0;
        own.events.clear();
        Closing = false;
        SetReceptionStopped(StopWatchdog, false);
    }
    void workstation(const QString &name, const QVariant &alive)
    {
        db->exec(QStringLiteral("insert into HandlerList (Handler, WorkStation, ALive) values (1, :PN, :PA)"),
                 {{QStringLiteral("PN"), name}, {QStringLiteral("PA"), alive}});
    }
    static QVariant ago(int seconds) { return db::isoDateTime(sys::Clock::now().addSecs(-seconds)); }
    int errorRows(const QString &like)
    {
        return db->scalar(QStringLiteral("select count(*) from ErrorLog where Mes like :PL"),
                          {{QStringLiteral("PL"), like}})
            .toInt();
    }
    QStringList run()
    {
        own.events.clear();
        sup->WaitARMTimerTimer();
        return own.events;
    }

    std::unique_ptr<testsupport::ServerEnv> env;
    TVeskForm *form = nullptr;
    std::shared_ptr<db::Database> db;
    OwnEvents own;
    std::unique_ptr<TUdpServices> udp;
    std::unique_ptr<TServerTimers> timers;
    std::unique_ptr<TSupervision> sup;
    int stops = 0;
};

} // namespace

TEST_F(Watchdog, SilentRowsRaiseTheirEventsAndOnlyAllSilentStopTheServer)
{
    struct Case {
        const char *what;
        std::vector<std::pair<QString, int>> rows; // name, ALive seconds ago
        QStringList keepAlives;                         // names heard within the minute
        QStringList events;
        bool stops;
    } cases[] = {
        {"one silent of two", {{"DSP1", 10}, {"DSP2", 61}}, {}, {"DSP2"}, false},
        {"both alive", {{"DSP1", 10}, {"DSP2", 59}}, {}, {}, false},
        {"all silent", {{"DSP1", 120}, {"DSP2", 61}}, {}, {"DSP1", "DSP2", "ARM!"}, true},
        {"no workstation row", {}, {}, {"ARM!"}, true},
        // A keep-alive whose stamp the database did not take still counts.
        {"stale row, keep-alive heard", {{"DSP1", 600}, {"DSP2", 10}}, {"DSP1"}, {}, false},
        // The transport's rule: a four-character name stands for the rows beginning with it.
        {"long name, its keep-alive", {{"OPERATOR", 600}}, {"OPER"}, {}, false},
        // Rows sharing their first four characters: alive while keep-alives of the prefix come.
        {"prefix clash, keep-alives", {{"DISPATCH1", 600}, {"DISPATCH2", 600}}, {"DISP"}, {}, false},
        {"prefix clash, silence", {{"DISPATCH1", 600}, {"DISPATCH2", 600}}, {}, {"DISPATCH1", "DISPATCH2", "ARM!"}, true},
        // A keep-alive of a name without a row: the rows are silent, but somebody lives.
        {"unknown keep-alive", {{"DSP1", 600}}, {"ZZZZ"}, {"DSP1"}, false},
        // A short computer name is a whole name: it does not stand for another row.
        {"short name is exact", {{"AB", 600}, {"ABC", 600}}, {"AB"}, {"ABC"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sys::Clock::setFake(T0);
        fresh();
        db->exec(QStringLiteral("delete from HandlerList where Handler <> 0"));
        sys::Clock::advance(30000);
        for (const QString &k : c.keepAlives)
            udp->NoteKeepAlive(k);
        sys::Clock::advance(30000); // the keep-alives are 30 s old
        for (const auto &[name, alive] : c.rows)
            workstation(name, ago(alive));
        EXPECT_EQ(run(), c.events);
        EXPECT_EQ(stops, c.stops ? 1 : 0);
        EXPECT_EQ(Closing, c.stops);
        EXPECT_EQ((ReceptionStopReasons & StopWatchdog) != 0, c.stops);
        if (!c.stops) {
            // The next run says it again, and the timer runs on with the watchdog period.
            EXPECT_EQ(run(), c.events);
            EXPECT_TRUE(timers->WaitARMTimer->isActive());
            EXPECT_EQ(timers->WaitARMTimer->interval(), WaitARM * 1000);
        } else {
            EXPECT_FALSE(timers->WaitARMTimer->isActive());
        }
    }
    // Once an hour for each watchdog: the two clash cases had a watchdog each, and ran it three times.
    EXPECT_EQ(errorRows(QStringLiteral("%DISPATCH1, DISPATCH2 начинаются с одних 4 символов \"DISP\"%")), 2);
}

TEST_F(Watchdog, AKeepAliveWhoseStampTheDatabaseRefusedKeepsItsRowAlive)
{
    workstation(QStringLiteral("DSP1"), ago(0));
    sys::Clock::advance(50000);
    {
        // Another connection holds the write lock: the keep-alive is answered, its stamp refused.
        auto other = db::Database::openFolder(env->station.veskFolder());
        other->begin();
        testsupport::CurrentEvents()->TraficDB->setBusyTimeout(FailedBusyTimeoutMs);
        try {
            udp->HandleServiceDatagram(
                service::buildRequest(QStringLiteral("SRV"), QStringLiteral("DSP1"), service::KeepAlive),
                QHostAddress::LocalHost, 7774);
        } catch (...) {
        }
        other->rollback();
        testsupport::CurrentEvents()->TraficDB->setBusyTimeout(NormalBusyTimeoutMs);
    }
    EXPECT_EQ(db->scalar(QStringLiteral("select ALive from HandlerList where WorkStation = 'DSP1'")).toDateTime(),
              T0)
        << "the stamp should have been refused";
    sys::Clock::advance(20000); // the row's stamp is 70 s old, the keep-alive 20 s
    EXPECT_EQ(run(), QStringList());
    EXPECT_EQ(stops, 0);
    sys::Clock::advance(45000); // both over a minute
    EXPECT_EQ(run(), (QStringList{QStringLiteral("DSP1"), QStringLiteral("ARM!")}));
    EXPECT_EQ(stops, 1);
}

TEST_F(Watchdog, NoSilenceIsJudgedWithinAMinuteOfAClockJump)
{
    workstation(QStringLiteral("DSP1"), ago(0));
    sys::Clock::advance(10000);
    EXPECT_EQ(run(), QStringList());
    // The clock is set forward by an hour: the row looks an hour old.
    sys::Clock::setFake(sys::Clock::now().addSecs(3600));
    EXPECT_EQ(run(), QStringList());
    sys::Clock::advance(50000);
    EXPECT_EQ(run(), QStringList()) << "a verdict within the minute after the jump";
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(errorRows(QStringLiteral("%часы компьютера переведены%")), 1);
    // A minute after the jump the row is judged again (nobody stamped it).
    sys::Clock::advance(11000);
    EXPECT_EQ(run(), (QStringList{QStringLiteral("DSP1"), QStringLiteral("ARM!")}));
    EXPECT_EQ(stops, 1);

    // Set back: a live workstation stamps its row with the new time within the minute.
    sys::Clock::setFake(T0);
    fresh();
    db->exec(QStringLiteral("delete from HandlerList where Handler <> 0"));
    workstation(QStringLiteral("DSP1"), ago(0));
    sys::Clock::advance(10000);
    EXPECT_EQ(run(), QStringList());
    sys::Clock::setFake(sys::Clock::now().addSecs(-3600));
    EXPECT_EQ(run(), QStringList());
    db->exec(QStringLiteral("update HandlerList set ALive = :PA where WorkStation = 'DSP1'"), {{"PA", ago(0)}});
    sys::Clock::advance(61000);
    db->exec(QStringLiteral("update HandlerList set ALive = :PA where WorkStation = 'DSP1'"), {{"PA", ago(5)}});
    EXPECT_EQ(run(), QStringList());
    EXPECT_EQ(stops, 0);
}

TEST_F(Watchdog, EmptyOrFutureStampsCountAsLongAgoWithAnErrorRowAndTheRunGoesOn)
{
    struct Case {
        const char *what;
        QVariant alive;
    } cases[] = {
        {"empty", QVariant()},
        {"not a time", QStringLiteral("вчера")},
        {"an hour ahead", db::isoDateTime(T0.addSecs(3600))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sys::Clock::setFake(T0);
        fresh();
        db->exec(QStringLiteral("delete from HandlerList where Handler <> 0"));
        db->exec(QStringLiteral("delete from ErrorLog"));
        workstation(QStringLiteral("BAD1"), c.alive);
        workstation(QStringLiteral("DSP2"), ago(0));
        sys::Clock::advance(10000);
        EXPECT_EQ(run(), QStringList{QStringLiteral("BAD1")});
        EXPECT_EQ(stops, 0);
        EXPECT_EQ(run(), QStringList{QStringLiteral("BAD1")});
        EXPECT_EQ(errorRows(QStringLiteral("%\"BAD1\"%")), 1) << "one row for the bad value, not one a run";
    }
}

TEST_F(Watchdog, NotifierHeartbeatAndFailureBitsRaiseTheirEventsAtEveryRun)
{
    Settings().setSupervision(false);
    Settings().setNotification(true);
    struct Case {
        const char *what;
        QVariant aliveSms;
        int badSend;
        QStringList events;
    } cases[] = {
        {"fresh, no failure", 30, 0, {}},
        {"mail failed", 30, 1, {"Mail?"}},
        {"SMS failed", 30, 2, {"SMS?"}},
        {"both failed", 30, 3, {"Mail?", "SMS?"}},
        {"over a minute old", 61, 0, {"SMS!"}},
        {"empty", QVariant(), 2, {"SMS!", "SMS?"}},
        {"an hour ahead", -3600, 0, {"SMS!"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        sys::Clock::setFake(T0);
        fresh();
        db->exec(QStringLiteral("update HandlerList set ALive_SMS = :PA where Handler = 0"),
                 {{QStringLiteral("PA"), c.aliveSms.isNull() ? QVariant() : ago(c.aliveSms.toInt())}});
        db->exec(QStringLiteral("update Password set BadSend = :PB"), {{QStringLiteral("PB"), c.badSend}});
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(run(), c.events) << "run " << i + 1;
            sys::Clock::advance(1000);
            db->exec(QStringLiteral("update HandlerList set ALive_SMS = :PA where Handler = 0 and ALive_SMS is not null"),
                     {{QStringLiteral("PA"), c.aliveSms.isNull() ? QVariant() : ago(c.aliveSms.toInt())}});
        }
        EXPECT_EQ(stops, 0) << "the notifier's watch never stops the server";
    }
    EXPECT_EQ(errorRows(QStringLiteral("%ALive_SMS%позже текущего времени%")), 1);
}

TEST_F(Watchdog, AFailedRunIsLoggedAndTheTimerRunsAgain)
{
    Settings().setNotification(true);
    workstation(QStringLiteral("DSP1"), ago(0));
    db->exec(QStringLiteral("alter table HandlerList rename to HandlerListAway"));
    sup->WaitARMTimerTimer();
    db->exec(QStringLiteral("alter table HandlerListAway rename to HandlerList"));
    EXPECT_TRUE(timers->WaitARMTimer->isActive()) << "the watchdog stayed off after a failure";
    EXPECT_EQ(errorRows(QStringLiteral("%WaitARMTimer:%")), 1);
    EXPECT_EQ(stops, 0);
}

TEST_F(Watchdog, EventsThatCannotBeStoredGoToStandardErrorAndTheStopGoesAhead)
{
    own.stored = false;
    sys::Clock::advance(61000);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(), QStringList{QStringLiteral("ARM!")});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(stops, 1);
    EXPECT_NE(err.find("Событие ARM! (ARM) не зарегистрировано"), std::string::npos) << err;
    EXPECT_NE(err.find("Нет активных приложений"), std::string::npos) << err;
    EXPECT_GE(KeptErrorRows() + errorRows(QStringLiteral("Событие ARM! (ARM) не зарегистрировано%")), 1);
}

TEST_F(Watchdog, MainsTimerRaises73OnceAndTheUpsTimerNothing)
{
    sup->TimerUPSTimer();
    EXPECT_EQ(own.events, QStringList());
    own.stored = false;
    sup->TimerACTimer();
    EXPECT_EQ(own.events, QStringList{QStringLiteral("73")});
    EXPECT_TRUE(timers->TimerAC->isActive()) << "a 73 not stored is tried again";
    own.stored = true;
    sup->TimerACTimer();
    sup->TimerACTimer();
    EXPECT_EQ(own.events, (QStringList{QStringLiteral("73"), QStringLiteral("73")}));
    EXPECT_FALSE(timers->TimerAC->isActive());
}

TEST_F(Watchdog, SaveButtonStoresThePeriodOnlyInAnExistingKeyAndRestartsTheTimer)
{
    sys::Registry reg;
    ASSERT_TRUE(reg.keyExists(QString::fromLatin1(kWaitARMKey))) << "the start creates the key";
    form->WaitARMSpin->setValue(25);
    QMetaObject::invokeMethod(form->SaveWaitARMBtn, "click");
    EXPECT_EQ(WaitARM, 25);
    ASSERT_TRUE(reg.openKey(QString::fromLatin1(kWaitARMKey), false));
    EXPECT_EQ(reg.readString(QStringLiteral("WaitARM")), QStringLiteral("25"));
    reg.closeKey();
    QTimer *t = testsupport::CurrentServer()->timers().WaitARMTimer;
    EXPECT_TRUE(t->isActive());
    EXPECT_EQ(t->interval(), 25000);

    // Without the key nothing changes and no key is made.
    t->stop();
    ASSERT_TRUE(reg.deleteKey(QString::fromLatin1(kWaitARMKey)));
    form->WaitARMSpin->setValue(40);
    QMetaObject::invokeMethod(form->SaveWaitARMBtn, "click");
    EXPECT_EQ(WaitARM, 25);
    EXPECT_FALSE(reg.keyExists(QString::fromLatin1(kWaitARMKey)));
    EXPECT_FALSE(t->isActive());
}
