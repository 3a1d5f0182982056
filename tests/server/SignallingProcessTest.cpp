// The pending-state row held by a workstation (server_child, another program) while new events are
// signalled.
#include "SignallingFixture.h"

#include <QProcess>

using namespace halvorne;
using namespace signalling;

TEST_F(Signalling, PendingRowHeldByAWorkstationDelaysTheSignalButLosesNothing)
{
    sql("insert into ObjCombo (ObjRef, TypeEvent, PhaseTrouble) values (1, 64, 2)");
    testsupport::CurrentEvents()->ObjComboTbl.refresh();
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
    EXPECT_EQ(testsupport::CurrentEvents()->ObjComboTbl.state(), db::State::Browse);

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
    testsupport::CurrentEvents()->ObjComboTbl.refresh();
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
