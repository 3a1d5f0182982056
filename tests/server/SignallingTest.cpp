// The pending-state rows and the workstation signals written for new unhandled events.
#include "SignallingFixture.h"

using namespace halvorne;
using namespace signalling;

// TypeEvent is a bit mask of the pending types, and a new event is OR-ed into it: 512 with 64
// gives 576, 1 with 2 gives 3. A bit that was not yet set puts the phase of its kind back to 0,
// while a repeated one leaves the phase alone.
TEST_F(Signalling, PhaseOfAKindIsResetOnlyForATypeNotYetPending)
{
    // Types 64 and 512 share PhaseTrouble, so the first case resets that phase although a
    // trouble-kind event was already pending; what counts is the type's own bit.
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
        // Both tables are emptied for each case, as the counts of exactly one row below would
        // otherwise include the previous case.
        sql("delete from ObjCombo");
        sql("delete from RE");
        sql(QStringLiteral("insert into ObjCombo (ObjRef, TypeEvent, %1) values (1, :PT, 4)")
                .arg(c.phaseField),
            {{"PT", c.pendingType}});
        // The row was written by plain SQL, past the server's open ObjCombo table, which has to be
        // refreshed before the pass looks for it.
        testsupport::CurrentEvents()->ObjComboTbl.refresh();
        newRE(c.newType);
        UpdateObjCombo(*testsupport::CurrentEvents());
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
    UpdateObjCombo(*testsupport::CurrentEvents());
    EXPECT_EQ(count("RE", "Phase = 0"), 2);
    EXPECT_EQ(scalar("select TypeEvent from ObjCombo").toInt(), 65);
    // The handler's row keeps a single last type, so after both signals only 64 remains there.
    EXPECT_EQ(scalar("select LastTypeEvent from HandlerList where Handler = 1").toInt(), 64);

    // A dispatcher takes the alarm; the next pass for a new trouble must not make it new again.
    sql("update ObjCombo set NewAlarm = 0, NewTrouble = 0, PhaseAlarm = 1");
    newRE(64, "E301");
    UpdateObjCombo(*testsupport::CurrentEvents());
    // The E130 row already left Phase -1 in the first pass, so only the new trouble is processed
    // and the dispatcher's PhaseAlarm of 1 survives.
    EXPECT_EQ(scalar("select NewAlarm from ObjCombo").toInt(), 0);
    EXPECT_EQ(scalar("select PhaseAlarm from ObjCombo").toInt(), 1);
    EXPECT_EQ(scalar("select NewTrouble from ObjCombo").toInt(), 1);
    EXPECT_EQ(count("RE", "Phase = 0"), 3);
}

TEST_F(Signalling, TypeWithoutAHandlingKindStaysNew)
{
    newRE(16384);
    UpdateObjCombo(*testsupport::CurrentEvents());
    EXPECT_EQ(count("ObjCombo"), 0);
    // Phase stays at -1, so the row still counts as unhandled after the pass.
    EXPECT_EQ(count("RE", "Phase = -1"), 1);
    EXPECT_FALSE(scalar("select Event from HandlerList where Handler = 1").toBool());
}

TEST_F(Signalling, WorkstationAssignmentNeedsItsRegistryRow)
{
    sql("update ObjList set WS = 'WS09'");
    newRE(1);
    UpdateObjCombo(*testsupport::CurrentEvents());
    EXPECT_TRUE(scalar("select WS from ObjCombo").isNull());
    // The assignment is not added later when that workstation starts.
    sql("insert into HandlerList (Handler, WorkStation) values (1, 'WS09')");
    // This event meets the ObjCombo row made by the first pass, whose WS stays null even though
    // WS09 is now registered.
    newRE(1);
    UpdateObjCombo(*testsupport::CurrentEvents());
    EXPECT_TRUE(scalar("select WS from ObjCombo").isNull());
}

TEST_F(Signalling, SignalWithoutNewEventsChangesNoPhase)
{
    newRE(1);
    // MesType is a global that the signal copies into the handler's row, so it is set before the
    // call.
    MesType = 3;
    NotifyHandlers(*testsupport::CurrentEvents(), 1, 0, 0xFFFF);
    EXPECT_EQ(count("RE", "Phase = -1"), 1);
    EXPECT_EQ(count("HandlerList", "Handler = 1 and Event = 1 and TypeEvent = 1 and ObjRef = 0 and "
                                   "LastTypeEvent = 65535 and PLR = 1 and MesType = 3"),
              1);
    // The row with Handler 0 must stay untouched; only workstation rows receive the signal.
    EXPECT_EQ(count("HandlerList", "Handler = 0 and (Event = 1 or LastTypeEvent is not null)"), 0);
}

TEST_F(Signalling, PhasesAreSetWithoutAnyWorkstation)
{
    // With no handler row left to signal, the event must still move from Phase -1 to 0, or it
    // would remain unhandled.
    sql("delete from HandlerList where Handler = 1");
    alarmFrom("1234", "E130");
    EXPECT_EQ(count("RE", "Phase = 0"), 1);
    EXPECT_EQ(count("HandlerList"), 1);
    EXPECT_EQ(scalar("select Event from HandlerList").toInt(), 0);
}
