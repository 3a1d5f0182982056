// The pending-state rows and the workstation signals written for new unhandled events.
#include "RoadStation.h"

#include "platform/sys/Wait.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/EventRegistration.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

using namespace halvorne;

namespace
{

class Signalling : public testsupport::RoadStation
{
protected:
    Signalling() { withWindow_ = false; }
    // An unhandled event of object 1 waiting to be signalled.
    void newRE(int type, const QString &event = QStringLiteral("X"))
    {
        sql("insert into RE (ObjRef, TypeEventRef, Event, Account, Phase, DateEvent, Priority) "
            "values (1, :PT, :PE, '1234', -1, '2026-12-01 00:00:00.000', 1)",
            {{"PT", type}, {"PE", event}});
    }
};

} // namespace

TEST_F(Signalling, PhaseOfAKindIsResetOnlyForATypeNotYetPending)
{
    struct Case {
        const char *name;
        int pendingType, newType;
        const char *phaseField;
        int phaseAfter, typeAfter, priorAfter;
    } cases[] = {
        {"trouble beside a mains fault", 512, 64, "PhaseTrouble", 0, 576, 5576},
        {"a second mains fault", 512, 512, "PhaseTrouble", 4, 512, 5512},
        {"alarm on a trouble", 64, 1, "PhaseAlarm", 0, 65, 501},
        {"fire on an alarm", 1, 2, "PhaseFire", 0, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sql("delete from ObjCombo");
        sql("delete from RE");
        sql(QStringLiteral("insert into ObjCombo (ObjRef, TypeEvent, %1) values (1, :PT, 4)")
                .arg(c.phaseField),
            {{"PT", c.pendingType}});
        VeskDataModule->ObjComboTbl.refresh();
        newRE(c.newType);
        UpdateObjCombo();
        EXPECT_EQ(count("ObjCombo"), 1);
        EXPECT_EQ(scalar(QStringLiteral("select %1 from ObjCombo").arg(c.phaseField)).toInt(), c.phaseAfter);
        EXPECT_EQ(scalar("select TypeEvent from ObjCombo").toInt(), c.typeAfter);
        EXPECT_EQ(scalar("select Prior from ObjCombo").toInt(), c.priorAfter);
        EXPECT_EQ(count("RE", "Phase = 0"), 1);
    }
}

TEST_F(Signalling, RowsOfSeveralTypesInOnePassAreEachSignalledOnce)
{
    newRE(1, "E130");
    newRE(64, "E300");
    UpdateObjCombo();
    EXPECT_EQ(count("RE", "Phase = 0"), 2);
    EXPECT_EQ(scalar("select TypeEvent from ObjCombo").toInt(), 65);
    EXPECT_EQ(scalar("select LastTypeEvent from HandlerList where Handler = 1").toInt(), 64);

    // A dispatcher takes the alarm; the next pass for a new trouble must not make it new again.
    sql("update ObjCombo set NewAlarm = 0, NewTrouble = 0, PhaseAlarm = 1");
    newRE(64, "E301");
    UpdateObjCombo();
    EXPECT_EQ(scalar("select NewAlarm from ObjCombo").toInt(), 0);
    EXPECT_EQ(scalar("select PhaseAlarm from ObjCombo").toInt(), 1);
    EXPECT_EQ(scalar("select NewTrouble from ObjCombo").toInt(), 1);
    EXPECT_EQ(count("RE", "Phase = 0"), 3);
}

TEST_F(Signalling, TypeWithoutAHandlingKindStaysNew)
{
    newRE(16384);
    UpdateObjCombo();
    EXPECT_EQ(count("ObjCombo"), 0);
    EXPECT_EQ(count("RE", "Phase = -1"), 1);
    EXPECT_FALSE(scalar("select Event from HandlerList where Handler = 1").toBool());
}

TEST_F(Signalling, WorkstationAssignmentNeedsItsRegistryRow)
{
    sql("update ObjList set WS = 'WS09'");
    newRE(1);
    UpdateObjCombo();
    EXPECT_TRUE(scalar("select WS from ObjCombo").isNull());
    // The assignment is not added later when that workstation starts.
    sql("insert into HandlerList (Handler, WorkStation) values (1, 'WS09')");
    newRE(1);
    UpdateObjCombo();
    EXPECT_TRUE(scalar("select WS from ObjCombo").isNull());
}

TEST_F(Signalling, SignalWithoutNewEventsChangesNoPhase)
{
    newRE(1);
    MesType = 3;
    NotifyHandlers(1, 0, 0xFFFF);
    EXPECT_EQ(count("RE", "Phase = -1"), 1);
    EXPECT_EQ(count("HandlerList", "Handler = 1 and Event = 1 and TypeEvent = 1 and ObjRef = 0 and "
                                   "LastTypeEvent = 65535 and PLR = 1 and MesType = 3"),
              1);
    EXPECT_EQ(count("HandlerList", "Handler = 0 and (Event = 1 or LastTypeEvent is not null)"), 0);
}

TEST_F(Signalling, PhasesAreSetWithoutAnyWorkstation)
{
    sql("delete from HandlerList where Handler = 1");
    alarmFrom("1234", "E130");
    EXPECT_EQ(count("RE", "Phase = 0"), 1);
    EXPECT_EQ(count("HandlerList"), 1);
    EXPECT_EQ(scalar("select Event from HandlerList").toInt(), 0);
}

TEST_F(Signalling, PendingRowHeldByAWorkstationDelaysTheSignalButLosesNothing)
{
    sql("insert into ObjCombo (ObjRef, TypeEvent, PhaseTrouble) values (1, 64, 2)");
    VeskDataModule->ObjComboTbl.refresh();
    QProcess workstation;
    workstation.setProcessEnvironment(env->processEnvironment());
    workstation.start(QStringLiteral(SERVER_CHILD_PATH),
                      {QStringLiteral("lock"), env->station.veskFolder(), QStringLiteral("ObjCombo"),
                       QStringLiteral("ObjRef"), QStringLiteral("1")});
    ASSERT_TRUE(workstation.waitForReadyRead(20000)) << workstation.readAllStandardError().toStdString();
    ASSERT_EQ(workstation.readAllStandardOutput().trimmed(), QByteArray("LOCKED"));

    LockObjComboLimitMs = 300;
    alarmFrom("1234", "E130"); // returns: the lock is tried for a bounded time only
    EXPECT_EQ(count("Events"), 1);
    EXPECT_EQ(count("RE", "Phase = -1"), 1) << "kept for the next pass";
    EXPECT_EQ(scalar("select NewAlarm from ObjCombo").toInt(), 0);
    EXPECT_EQ(count("ErrorLog", "Mes like '%LockObjCombo%'"), 1);
    EXPECT_EQ(VeskDataModule->ObjComboTbl.state(), db::State::Browse);

    // A second event meanwhile: no second error row for the same held row.
    alarmFrom("1234", "E130");
    EXPECT_EQ(count("RE", "Phase = -1"), 2);
    EXPECT_EQ(count("ErrorLog", "Mes like '%LockObjCombo%'"), 1);

    // The workstation lets go: a later pass signals both events.
    workstation.kill();
    workstation.waitForFinished(5000);
    EXPECT_TRUE(sys::waitUntil([this] { return count("RE", "Phase = -1") == 0; }, 15000));
    EXPECT_EQ(scalar("select NewAlarm from ObjCombo").toInt(), 1);
    EXPECT_EQ(scalar("select TypeEvent from ObjCombo").toInt(), 65);
    EXPECT_EQ(scalar("select PhaseAlarm from ObjCombo").toInt(), 0);
    EXPECT_EQ(scalar("select PhaseTrouble from ObjCombo").toInt(), 2);
    EXPECT_EQ(scalar("select LastTypeEvent from HandlerList where Handler = 1").toInt(), 1);
}

TEST_F(Signalling, EventArrivingWhileAPendingRowIsAwaitedLeavesTheFirstEventItsOwnObject)
{
    // A second object whose alarm comes in while the server waits for object 1's held row.
    sql("insert into ObjList (ID, Name, Adres, Enabled, Mode, Prior) values (2, 'Офис', 'ул. Лесная, 9', 1, "
        "1, 4)");
    sql("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed) values (2, '5678', 1, 1, 1)");
    sql("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Alarm, Name, Prior) "
        "values (2, '5678', 'E130', 1, 1, 1, 1, 'Тревога офиса', 2), "
        "(1, '1234', 'E110', 2, 1, 1, 1, 'Пожар на складе', 1)");
    sql("insert into PhoneList (ObjRef, Phone, SendFire, SendAlarm) values (1, '+70000000001', 1, 1), "
        "(2, '+70000000002', 1, 1)");
    sql("insert into ObjCombo (ObjRef, TypeEvent, PhaseTrouble) values (1, 64, 2)");
    VeskDataModule->ObjComboTbl.refresh();
    Settings().setChannel1(true);
    Settings().setNotification(true);
    QProcess workstation;
    workstation.setProcessEnvironment(env->processEnvironment());
    workstation.start(QStringLiteral(SERVER_CHILD_PATH),
                      {QStringLiteral("lock"), env->station.veskFolder(), QStringLiteral("ObjCombo"),
                       QStringLiteral("ObjRef"), QStringLiteral("1")});
    ASSERT_TRUE(workstation.waitForReadyRead(20000)) << workstation.readAllStandardError().toStdString();
    ASSERT_EQ(workstation.readAllStandardOutput().trimmed(), QByteArray("LOCKED"));

    LockObjComboLimitMs = 300;
    bool nestedRan = false;
    QTimer::singleShot(0, [this, &nestedRan] {
        nestedRan = true;
        alarmFrom("5678", "E130");
    });
    alarmFrom("1234", "E110"); // a fire of object 1: its RE row waits for the held row
    // The registration holds its writes without processing messages: the other event comes after it.
    for (int i = 0; i < 100 && !nestedRan; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(nestedRan);
    workstation.kill();
    workstation.waitForFinished(5000);

    // The fire's dispatch row and notification are object 1's, not those of the event that came in.
    EXPECT_EQ(count("RemoteData"), 1);
    EXPECT_EQ(count("RemoteData", "ObjRef = 1 and ObjName = 'Склад' and EventName = 'Пожар на складе' and "
                                  "Account = '1234' and EventCode = 'E110'"),
              1);
    EXPECT_EQ(count("SMS", "ObjRef = 1 and Event = 'E110' and EvType = '0002' and Phone = '+70000000001'"),
              1);
    EXPECT_EQ(count("SMS", "ObjRef = 2 and Event = 'E130' and EvType = '0001' and Phone = '+70000000002'"),
              1);
    EXPECT_EQ(count("SMS"), 2);
    EXPECT_EQ(count("RE", "ObjRef = 1 and TypeEventRef = 2"), 1);
    EXPECT_EQ(count("RE", "ObjRef = 2 and TypeEventRef = 1"), 1);
}
