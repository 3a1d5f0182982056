// The request loop while a workstation (server_child, another program) holds the pending row.
#include "RequestLoopFixture.h"

#include <QProcess>

using namespace halvorne;
using namespace requestloop;

TEST_F(RequestLoop, CloseThatWaitedCoversOnlyTheRowsOfItsFirstExecution)
{
    seedPending();
    // A workstation holds the object's pending-state row.
    QProcess workstation;
    workstation.setProcessEnvironment(env->processEnvironment());
    workstation.start(QStringLiteral(SERVER_CHILD_PATH),
                      {QStringLiteral("lock"), env->station.veskFolder(), QStringLiteral("ObjCombo"),
                       QStringLiteral("ObjRef"), QString::number(kObj)});
    ASSERT_TRUE(workstation.waitForReadyRead(20000)) << workstation.readAllStandardError().toStdString();
    ASSERT_EQ(workstation.readAllStandardOutput().trimmed(), QByteArray("LOCKED"));
    struct Limit {
        int was = LockObjComboLimitMs;
        ~Limit() { LockObjComboLimitMs = was; }
    } limit;
    LockObjComboLimitMs = 50;

    // The alarms E1 and E2 are closed; the pending row cannot be updated yet.
    request(kObj, -2, 2);
    pass();
    EXPECT_EQ(ceEvents(), (std::multiset<QString>{"E1", "E2"}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 1);

    // A new alarm of the same object arrives meanwhile.
    exec(QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Priority, Event, Account, Phase) "
                        "values (5, 1, '2026-03-01 11:00:00.000', 2, 'NEW', '1234', -1)"));
    exec(QStringLiteral("update HandlerList set Event = 0"));

    // The workstation lets go; the later passes finish the request and nothing else.
    workstation.kill();
    workstation.waitForFinished(5000);
    pass();
    pass();
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
    EXPECT_EQ(ceEvents(), (std::multiset<QString>{"E1", "E2"}))
        << "the new alarm was closed with the old report";
    EXPECT_EQ(reEvents(kObj), (std::multiset<QString>{"NEW", "F1", "T64", "T512", "T1024"}));
    EXPECT_NE(scalar(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 5")).toInt() & 1, 0)
        << "the pending alarm bit of the new alarm was cleared";
    EXPECT_TRUE(scalar(QStringLiteral("select NewAlarm from ObjCombo where ObjRef = 5")).toBool());
    EXPECT_EQ(scalar(QStringLiteral("select PhaseAlarm from ObjCombo where ObjRef = 5")).toInt(), 0);
    EXPECT_TRUE(workstationSignalled());
}
