// The event data module: what its start prepares, the row-count guards of the journals and queues,
// the reserve registration journal.
#include "RoadStation.h"

#include "platform/db/Session.h"
#include "platform/sys/Clock.h"
#include "server/app/Server.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/EventRegistration.h"

#include <sqlite3.h>

using namespace halvorne;

namespace
{

// Rows for the journals, written straight into the file before the server starts.
void fillJournal(db::Database &db, const QString &table, int rows)
{
    db.exec(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < :PRows) "
                           "insert into %1 (EventTime, RcvNumber, LnNumber, Account, Event, LnType, ObjRef) "
                           "select '2026-12-01 00:00:00.000', '01', '1', '1234', 'E130', 3, 1 from n")
                .arg(table),
            {{QStringLiteral("PRows"), rows}});
}

class ServerStart : public testsupport::RoadStation
{
protected:
    void SetUp() override
    {
        startServer_ = false;
        RoadStation::SetUp();
    }
};

} // namespace

TEST_F(ServerStart, PreparesTheTablesOfAnEarlierRun)
{
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
    sql("insert into HandlerList (Handler, WorkStation) values (1, 'OLD'), (0, 'OLDSERVER')");
    sql("insert into CentralList (ObjRef, Account, Enabled) values (1, '4321', 1)");
    sql("insert into InZone (Account, EventTime, AlarmTime) values "
        "('1234', '2026-12-15 23:00:00.000', '2026-12-15 23:01:00.000'), "
        "('4321', '2026-12-16 10:00:05.000', '2026-12-16 10:01:00.000')");
    sql("insert into ObjCombo (ObjRef, TypeEvent, ArmState) values (1, 1, 0)");
    sql("update ObjList set ArmState = 2");
    sql("update Password set MaxRE = 2048");
    fillJournal(*db(), "Events", 2);
    fillJournal(*db(), "Events_R", 3);
    sql("insert into Save_CE (ObjRef, Event, DateEvent) values (1, 'E130', '2026-12-01 00:00:00.000')");
    startServer();

    // Only the server's row is left in the registry (the fixture adds its workstation afterwards).
    EXPECT_EQ(count("HandlerList", "WorkStation in ('OLD', 'OLDSERVER')"), 0);
    EXPECT_EQ(count("HandlerList", "Handler = 0"), 1);
    EXPECT_EQ(scalar("select WorkStation from HandlerList where Handler = 0").toString(), ComputerName);
    EXPECT_EQ(scalar("select Operator from HandlerList where Handler = 0").toString(),
              QStringLiteral("User ") + ComputerName);
    EXPECT_TRUE(ApplName.endsWith(QStringLiteral("_") + ComputerName));
    // Empty periodic-test fields become 0; set ones are kept.
    EXPECT_EQ(scalar("select P99 from CentralList where Account = '4321'").toInt(), 0);
    EXPECT_FALSE(scalar("select WaitEvent from CentralList where Account = '4321'").isNull());
    EXPECT_EQ(scalar("select WaitEvent from CentralList where Account = '1234'").toInt(), 30);
    // The entry delay of an earlier run is gone, one started since is kept.
    EXPECT_EQ(count("InZone"), 1);
    EXPECT_EQ(scalar("select Account from InZone").toString(), QStringLiteral("4321"));
    // The reserve journal and the rows kept aside went back into the journals.
    EXPECT_EQ(count("Events"), 5);
    EXPECT_EQ(count("Events_R"), 0);
    EXPECT_EQ(EvntsCount, 5);
    EXPECT_EQ(count("Ce"), 1);
    EXPECT_EQ(count("Save_CE"), 0);
    EXPECT_EQ(CECount, 1);
    EXPECT_EQ(scalar("select ArmState from ObjCombo").toInt(), 2);
    EXPECT_EQ(MaxRE, 2048);
    EXPECT_TRUE(testsupport::CurrentEvents()->RefreshTimer->interval() == 503);
}

// The rotation itself is still an empty hook: this checks the count the start keeps for a full
// journal (none, as after a rotation), not a rotation.
TEST_F(ServerStart, FullJournalAtStartIsNotCountedAsTheRotationWouldLeaveIt)
{
    struct Case {
        int rows;
        int counted;
    } cases[] = {{29000, 29000}, {29001, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows);
        TearDown();
        SetUp();
        fillJournal(*db(), "Events", c.rows);
        startServer();
        EXPECT_EQ(EvntsCount, c.counted);
    }
}

TEST_F(ServerStart, NetworkModeReachesTheSharedFolderUnderTheProgramFolder)
{
    StartMode = 1;
    startServer();
    const QString folder = ProgramFolder() + QStringLiteral("VeskDB");
    auto &session = db::Session::instance();
    EXPECT_EQ(session.configValue(QStringLiteral("NET DIR")), folder);
    EXPECT_EQ(session.aliasPath(QStringLiteral("TraficDB")).value_or(QString()), folder);
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(count("Events"), 1);
    session.deleteAlias(QStringLiteral("TraficDB")); // the temporary alias of this process
}

TEST_F(ServerStart, RegistryHeldByAWorkstationStopsTheStart)
{
    db::Table held(db(), QStringLiteral("HandlerList"));
    held.open();
    EXPECT_THROW(startServer(), db::DbError);
    held.close();
}

TEST_F(ServerStart, ScratchTablesAreEmptiedAtTheEnd)
{
    sql("insert into TmpEvents (Account) values ('1234')");
    sql("insert into TmpCE (Account) values ('1234')");
    startServer();
    testsupport::CurrentEvents()->DataModuleDestroy();
    EXPECT_EQ(count("TmpEvents") + count("TmpCE"), 0);
    EXPECT_FALSE(testsupport::CurrentEvents()->RefreshTimer->isActive());
}

namespace
{
class Guards : public testsupport::RoadStation
{
};
} // namespace

TEST_F(Guards, UnrecognisedEventsKeepTheNewestFiftyAndTheNewOne)
{
    for (int i = 0; i < 100; ++i)
        sql("insert into Unknown (Account, Event) values (:PA, 'X')", {{"PA", QString::number(i)}});
    alarmFrom(QStringLiteral("7777"), QStringLiteral("E999"));
    EXPECT_EQ(count("Unknown"), 51);
    EXPECT_EQ(count("Unknown", "Account = '49'"), 0);
    EXPECT_EQ(count("Unknown", "Account = '50'"), 1);
    EXPECT_EQ(count("Unknown", "Account = '7777'"), 1);
}

TEST_F(Guards, UnhandledEventsOverTheLimitStopReceptionUntilTheyShrink)
{
    MaxRE = 2;
    sql("insert into RE (ObjRef, TypeEventRef, Phase, DateEvent, Priority) values "
        "(0, 64, 0, '2026-12-01 00:00:00.000', 1), (0, 64, 0, '2026-12-01 00:00:00.000', 1), "
        "(0, 64, 0, '2026-12-01 00:00:00.000', 1)");
    SetReceptionStopped(StopRotation, true);
    (*answers)->press(ui::Button::Ok);
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(count("RE"), 4) << "the row is written all the same";
    EXPECT_TRUE(ReceptionStopReasons & StopReLimit);
    ASSERT_EQ((*answers)->boxes().size(), 1);
    EXPECT_EQ((*answers)->boxes()[0].caption, QStringLiteral("Обработка извещений"));
    EXPECT_EQ((*answers)->boxes()[0].text,
              QStringLiteral("Превышено число необработанных извещений. Прием извещений остановлен."));
    EXPECT_EQ(testsupport::CurrentForm()->ReCountLabel->text(), QStringLiteral("4"));

    // Still over the limit: no second box.
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ((*answers)->boxes().size(), 1);

    // Shrunk to the limit: reception goes on, the rotation still stops it.
    sql("delete from RE where rowid not in (select rowid from RE limit 2)");
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_FALSE(ReceptionStopReasons & StopReLimit);
    EXPECT_TRUE(ReceptionStopped());
}

// The counter of the handled journal up to the full mark, the rotation there, and that nothing is
// counted while reception is stopped.
TEST_F(Guards, HandledJournalCounterStopsAtTheFullMarkAndWhileReceptionIsStopped)
{
    Settings().setAutoHandling(true);
    CECount = 28999;
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(CECount, 29000);
    EXPECT_EQ(testsupport::CurrentForm()->CeCountLabel->text(), QStringLiteral("28999"));
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(CECount, 0) << "the full journal went to its rotation";
    EXPECT_EQ(count("Ce"), 0);
    // While reception is stopped (a rotation runs) nothing is counted.
    CECount = 5;
    EvntsCount = 5;
    SetReceptionStopped(StopBackup, true);
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(CECount, 5);
    EXPECT_EQ(EvntsCount, 5);
}

namespace
{

class ReserveJournal : public testsupport::RoadStation
{
protected:
    void failMainJournal()
    {
        sql("create trigger EventsFail before insert on Events "
            "begin select raise(abort, 'disk failure'); end");
    }
};

} // namespace

TEST_F(ReserveJournal, EventsGoOnIntoTheReserveAfterTheMainJournalFails)
{
    failMainJournal();
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));

    EXPECT_EQ(count("Events"), 0);
    ASSERT_EQ(count("Events_R"), 2);
    EXPECT_EQ(scalar("select Event from Events_R order by rowid limit 1").toString(), QStringLiteral("PLRT"));
    EXPECT_EQ(count("Events_R",
                    "Event = 'PLRT' and RcvNumber = '0' and LnNumber = '0' and Account = '0000' and "
                    "Qualifier = '1' and ClassCode = '130' and \"Group\" = '00' and LnType = 4 and "
                    "ObjRef = 0"),
              1);
    EXPECT_EQ(count("Events_R", "Event = 'E130' and Account = '1234'"), 1);
    EXPECT_FALSE(PLR);
    EXPECT_EQ(MesType, 4);
    EXPECT_EQ(count("RE", "Event = 'PLRT' and ObjRef = 0 and TypeEventRef = 64 and Account = '0000' and "
                          "Name = 'Основной журнал регистрации неисправен' and Priority = 1"),
              1);
    // The event itself went on: queued and signalled with the journal state.
    EXPECT_EQ(count("RE", "Event = 'E130'"), 1);
    EXPECT_EQ(scalar("select PLR from HandlerList where Handler = 1").toBool(), false);
    EXPECT_EQ(scalar("select MesType from HandlerList where Handler = 1").toInt(), 4);
    EXPECT_GE(count("ErrorLog"), 1);

    // Later events go straight to the reserve, without a second message.
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(count("Events_R"), 3);
    EXPECT_EQ(count("RE", "Event = 'PLRT'"), 1);
    EXPECT_EQ(count("RE", "Event = 'E130'"), 2);
}

TEST_F(ReserveJournal, LimitsAreCheckedOnEveryAppendAndKeepOtherStopReasons)
{
    failMainJournal();
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130")); // now on the reserve journal
    SetReceptionStopped(StopBackup, true);

    // Past the warning threshold (90 % of a full journal).
    fillJournal(*db(), "Events_R", ReserveWarningRows - count("Events_R"));
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(MesType, 3);
    EXPECT_EQ(count("Events_R", "Event = 'RL90'"), 1);
    EXPECT_EQ(count("RE", "Event = 'RL90' and Name = 'Резервный журнал регистрации заполнен на 90%'"), 1);
    EXPECT_TRUE(ReceptionStopReasons & StopBackup) << "the warning clears only the reserve journal's reason";
    EXPECT_FALSE(ReceptionStopReasons & StopReserveFull);
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(count("Events_R", "Event = 'RL90'"), 1) << "one warning";
    SetReceptionStopped(StopBackup, false);

    // Full: the event is journalled and goes no further; reception stops.
    fillJournal(*db(), "Events_R", JournalFullRows - count("Events_R"));
    const int queued = count("RE", "Event = 'E130'");
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(MesType, 5);
    EXPECT_EQ(count("Events_R", "Event = 'RLRF'"), 1);
    EXPECT_EQ(count("RE", "Event = 'RLRF' and Name = 'Резервный журнал регистрации заполнен'"), 1);
    EXPECT_EQ(count("RE", "Event = 'E130'"), queued);
    EXPECT_TRUE(ReceptionStopReasons & StopReserveFull);
    const int rows = count("Events_R");
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(count("Events_R"), rows + 1) << "nothing is lost from the journal";
    EXPECT_EQ(count("Events_R", "Event = 'RLRF'"), 1);
}

namespace
{

// Refuses the count that follows an append to the reserve journal, as a failing read would.
struct RefusedReserveCount {
    bool appended = false;
    int refused = 0;
    // An insert names its table first, a function its name second.
    static int authorize(void *self, int action, const char *a, const char *b, const char *, const char *)
    {
        auto *d = static_cast<RefusedReserveCount *>(self);
        if (action == SQLITE_INSERT && a && qstricmp(a, "Events_R") == 0)
            d->appended = true;
        else if (action == SQLITE_FUNCTION && d->appended && b && qstricmp(b, "count") == 0) {
            d->appended = false;
            ++d->refused;
            return SQLITE_DENY;
        }
        return SQLITE_OK;
    }
};

} // namespace

TEST_F(ReserveJournal, AReserveJournalThatCannotBeCountedIsLoggedAndTheEventGoesOn)
{
    failMainJournal();
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130")); // now on the reserve journal
    const int queued = count("RE", "Event = 'E130'");
    const int journalled = count("Events_R", "Event = 'E130'");
    const unsigned stops = ReceptionStopReasons;

    RefusedReserveCount refusal;
    sqlite3 *handle = testsupport::CurrentEvents()->TraficDB->handle();
    sqlite3_set_authorizer(handle, &RefusedReserveCount::authorize, &refusal);
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    sqlite3_set_authorizer(handle, nullptr, nullptr);

    ASSERT_EQ(refusal.refused, 1);
    EXPECT_EQ(count("ErrorLog", "Mes like 'Заполнение резервного журнала регистрации не проверено: %'"), 1);
    // The event is journalled and goes on; the stop state is as it was.
    EXPECT_EQ(count("Events_R", "Event = 'E130'"), journalled + 1);
    EXPECT_EQ(count("RE", "Event = 'E130'"), queued + 1);
    EXPECT_EQ(ReceptionStopReasons, stops);
}

