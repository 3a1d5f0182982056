// The request loop of the event data module: one pass over QueryList against real tables of a
// running server (main window and modules in this process; the timer is stopped and the pass is
// called directly).
#include "RequestLoopFixture.h"

using namespace halvorne;
using testsupport::ServerEnv;
using namespace requestloop;

// Runs each request kind (alarm, fire, trouble) in its three forms, each against freshly seeded
// tables, and checks what moved, what stayed pending, what was logged and who was signalled.
TEST_F(RequestLoop, OnePassPerRequestKind)
{
    struct Case {
        const char *name;
        int typeEvent;
        QVariant ocp;
        std::multiset<QString> moved; // RE rows of the object that go to CE
        int typeLeft;                 // pending type afterwards
        int priorLeft;                // pending priority afterwards
        const char *logged;           // event code of the journal row, or nullptr
    };
    // A null OCP asks for the close alone, so those cases expect the rows to move without a
    // journal entry.
    const QVariant empty;
    const std::multiset<QString> none;
    // A trouble request names only kind 64 (-65 is ~64) yet closes the whole group, 512 and 1024
    // included.
    const std::multiset<QString> alarms{"E1", "E2"}, fires{"F1"}, troubles{"T64", "T512", "T1024"};
    // The seeded type is 1 + 2 + 64 + 512 + 1024 = 1603. Closing the alarms leaves 1602, closing
    // the fire 1601, and closing the troubles 3. The priority stays 1 while the fire is pending;
    // once it is closed and the alarm is the foremost kind left, it becomes 3 * 100 + 1 = 301.
    const Case cases[] = {
        {"alarm, log only", -2, 1, none, kPendingType, 1, "ORA"},
        {"fire, log only", -3, 1, none, kPendingType, 1, "ORF"},
        {"trouble, log only", -65, 1, none, kPendingType, 1, "ORT"},
        {"alarm, log and close", -2, 2, alarms, kPendingType & ~1, 1, "OCA"},
        {"fire, log and close", -3, 2, fires, kPendingType & ~2, kObjPrior * 100 + 1, "OCF"},
        {"trouble, log and close", -65, 2, troubles, 3, 1, "OCT"},
        {"alarm, close", -2, empty, alarms, kPendingType & ~1, 1, nullptr},
        {"fire, close", -3, empty, fires, kPendingType & ~2, kObjPrior * 100 + 1, nullptr},
        {"trouble, close", -65, empty, troubles, 3, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run on one server, so rows and signals of the previous case have to go first.
        resetTables();
        seedPending();
        request(kObj, c.typeEvent, c.ocp);
        pass();

        EXPECT_TRUE((*answers)->boxes().isEmpty()) << (*answers)->texts().join("; ").toStdString();
        EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
        // The expected rest is the seeded set less the moved rows. Erasing through find takes out
        // one entry and needs the event to be present, so a case may list only seeded events in
        // its moved set.
        std::multiset<QString> left{"E1", "E2", "F1", "T64", "T512", "T1024"};
        for (const QString &m : c.moved)
            left.erase(left.find(m));
        EXPECT_EQ(reEvents(kObj), left);
        // The other object's alarm is of the same kind as the alarm requests, so this shows that a
        // close is bound to its object.
        EXPECT_EQ(reEvents(kOther), std::multiset<QString>{"O1"});
        EXPECT_EQ(ceEvents(), c.moved);
        EXPECT_EQ(scalar(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 5")).toInt(),
                  c.typeLeft);
        EXPECT_EQ(scalar(QStringLiteral("select Prior from ObjCombo where ObjRef = 5")).toInt(), c.priorLeft);
        EXPECT_EQ(scalar(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 6")).toInt(), 1);
        // The mobile group fields end with the alarm only.
        const bool alarmClosed = c.moved == alarms;
        // isNull is compared with the flag itself: the field must be null after an alarm close and
        // must still be filled after any other request.
        EXPECT_EQ(scalar(QStringLiteral("select NumberMN from ObjCombo where ObjRef = 5")).isNull(),
                  alarmClosed);
        EXPECT_EQ(scalar(QStringLiteral("select Motive from ObjCombo where ObjRef = 5")).isNull(),
                  alarmClosed);
        EXPECT_EQ(scalar(QStringLiteral("select ReasonCallMN from ObjCombo where ObjRef = 5")).isNull(),
                  alarmClosed);
        // Needs the event registration: the logged action in the registration journal.
        if (c.logged)
            EXPECT_EQ(journal(), QStringList{QStringLiteral("WS0/1234/") + QString::fromLatin1(c.logged)});
        else
            EXPECT_EQ(journal(), QStringList{});
        // Needs the workstation signalling: a changed pending row is signalled.
        EXPECT_EQ(workstationSignalled(), !c.moved.empty());
    }
}

// The handled row is put together from three sources: the event from Re, the report, operators and
// times from the request, and the district and mobile group from the pending row.
TEST_F(RequestLoop, HandledRowCarriesTheEventTheRequestAndThePendingRow)
{
    seedPending();
    // The quotes, dashes and SQL words in the report must reach the journal letter for letter and
    // must not act as part of a statement.
    request(kObj, -3, 2, QStringLiteral("Ложная: 'кот' -- \"окно\"; drop table Re"));
    pass();
    ASSERT_EQ(count(QStringLiteral("select count(*) from Ce")), 1);
    db::Query q(db, QStringLiteral("select * from Ce"));
    q.open();
    q.first();
    EXPECT_EQ(q.integer("TypeEventRef"), 2);
    EXPECT_EQ(q.text("Event"), QStringLiteral("F1"));
    EXPECT_EQ(q.integer("ObjRef"), kObj);
    EXPECT_EQ(q.text("Account"), QStringLiteral("1234"));
    EXPECT_EQ(q.text("Name"), QStringLiteral("Событие F1"));
    // F1 is the third seeded event, hence 10:02.
    EXPECT_EQ(q.dateTime("DateEvent"), QDateTime(QDate(2026, 3, 1), QTime(10, 2)));
    EXPECT_EQ(q.text("Report"), QStringLiteral("Ложная: 'кот' -- \"окно\"; drop table Re"));
    EXPECT_EQ(q.text("Users"), QStringLiteral("Петров"));
    EXPECT_EQ(q.text("UserEnd"), QStringLiteral("Сидоров"));
    // The request's two times stay apart: DateOper is when it was made (10:15), DateUserEnd when
    // the operator closed (10:50).
    EXPECT_EQ(q.dateTime("DateOper"), QDateTime(QDate(2026, 3, 1), QTime(10, 15)));
    EXPECT_EQ(q.dateTime("DateUserEnd"), QDateTime(QDate(2026, 3, 1), QTime(10, 50)));
    // From here on the values come from the pending row, which has to be read before a close
    // clears or deletes it.
    EXPECT_EQ(q.integer("DistrictRef"), 4);
    EXPECT_EQ(q.text("NumberMN"), QStringLiteral("Группа 7"));
    EXPECT_EQ(q.dateTime("CallMN"), QDateTime(QDate(2026, 3, 1), QTime(10, 20)));
    EXPECT_EQ(q.dateTime("ArrivalMN"), QDateTime(QDate(2026, 3, 1), QTime(10, 30)));
    // The field changes its name on the way: ReasonCallMN of the pending row becomes ReasonMN in
    // the journal.
    EXPECT_EQ(q.dateTime("ReasonMN"), QDateTime(QDate(2026, 3, 1), QTime(10, 40)));
    // The event had priority 2 in Re, but the priority is not carried over.
    EXPECT_TRUE(q.value("Priority").isNull());
    // Seven events were seeded and only F1 left. The table also has to exist still, despite the
    // text of the report.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Re")), 6);
}

// When the last pending kind is closed, 1 & ~1 = 0, nothing is left to show for the object and its
// pending row is deleted instead of being kept with type 0.
TEST_F(RequestLoop, LastKindClosedDeletesThePendingRow)
{
    // Only the pending row is limited to the alarm; Re still gets the fire and the troubles, so
    // the row's deletion follows from its own type and not from what is left in Re.
    seedPending(1);
    request(kObj, -2, QVariant());
    pass();
    EXPECT_EQ(count(QStringLiteral("select count(*) from ObjCombo where ObjRef = 5")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from ObjCombo where ObjRef = 6")), 1);
    // The RE rows of the other kinds are not this request's business.
    EXPECT_EQ(reEvents(kObj), (std::multiset<QString>{"F1", "T64", "T512", "T1024"}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
}

// Without a pending row there is nothing to close, so the events stay in Re although alarms of the
// object are there. The request is still used up and its action logged.
TEST_F(RequestLoop, RequestForAnObjectWithoutPendingRowMovesNothing)
{
    seedPending();
    exec(QStringLiteral("delete from ObjCombo where ObjRef = 5"));
    request(kObj, -2, 2);
    pass();
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Re")), 7);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Ce")), 0);
    // Needs the event registration: the logged event is still registered.
    EXPECT_EQ(journal(), QStringList{QStringLiteral("WS0/1234/OCA")});
    // Needs the workstation signalling: nothing changed, nothing signalled.
    EXPECT_FALSE(workstationSignalled());
}

// A valid request holds the complement of a kind and is therefore negative. Zero, null and a plain
// positive 5 name no kind: the request is dropped with an error entry and changes nothing else.
TEST_F(RequestLoop, RequestWithoutAKindLeavesThePendingRowAndTheEvents)
{
    seedPending();
    for (const QVariant &typeEvent : {QVariant(0), QVariant(), QVariant(5)}) {
        request(kObj, 0, QVariant());
        // The helper takes an int and cannot write a null, so the type is set afterwards. The
        // previous pass emptied QueryList, so this touches just the new request.
        exec(QStringLiteral("update QueryList set TypeEvent = :PType"), {{"PType", typeEvent}});
        pass();
        EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
        // Type 1603 in the condition makes this check both that the row exists and that no bit of
        // it was cleared.
        EXPECT_EQ(count(QStringLiteral("select count(*) from ObjCombo where ObjRef = 5 and TypeEvent = ") +
                        QString::number(kPendingType)),
                  1);
        EXPECT_EQ(count(QStringLiteral("select count(*) from Re")), 7);
        EXPECT_EQ(count(QStringLiteral("select count(*) from Ce")), 0);
    }
    // One entry for each of the three requests, counted after the loop because nothing clears
    // ErrorLog in between.
    EXPECT_EQ(count(QStringLiteral("select count(*) from ErrorLog where Mes like '%без вида извещения%'")),
              3);
}

// Supervision off silences the log but not the closing: the fire still moves to Ce. Of the four
// requests in this one pass only the close of kind 4 is logged, as ETE under account 0000.
TEST_F(RequestLoop, SupervisionOffLogsOnlyTheClosingOfAnUnusualKind)
{
    Settings().setSupervision(false);
    seedPending();
    // Log only, with logging off: this request has no effect beyond being removed.
    request(kObj, -2, 1);
    request(kObj, -3, 2);
    request(kObj, ~4, 2); // kind 4: no handling kind of its own
    // UPS1 is not logged here either, although the same kind with supervision on would register
    // it.
    request(kObj, ~7, 1, QStringLiteral("UPS1"));
    pass();
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
    EXPECT_EQ(reEvents(kObj), (std::multiset<QString>{"E1", "E2", "T64", "T512", "T1024"}));
    // Needs the event registration.
    EXPECT_EQ(journal(), QStringList{QStringLiteral("WS0/0000/ETE")});
}

// For kinds 7 and 3 the report text serves as the event code, registered under the object's
// account. Kind 5 does not take its code from the report and becomes ETE under 0000.
TEST_F(RequestLoop, SupervisionOnLogsOperatorActionsByKind)
{
    // Lists the code for the account first, as the fixture's registers do not contain it.
    addEventListRow(QString::fromLatin1(kAccount), QStringLiteral("UPS1"));
    // Object 0 has no pending row, which does not matter for requests that only log.
    request(0, ~7, 1, QStringLiteral("UPS1"));
    request(0, ~3, 1, QStringLiteral("UPS1"));
    request(0, ~5, 1);
    pass();
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
    // Needs the event registration.
    EXPECT_EQ(journal(), (QStringList{QStringLiteral("WS0/1234/UPS1"), QStringLiteral("WS0/1234/UPS1"),
                                      QStringLiteral("WS0/0000/ETE")}));
}

// Differs from the plain alarm close only in its report text, which is recognised despite the
// blanks around it. The alarms are moved as usual, but the workstation's flag stays down.
TEST_F(RequestLoop, FireHandedToTheDispatchServiceSignalsNoWorkstation)
{
    seedPending();
    // The request is of the alarm kind, so the pending fire F1 itself stays in Re.
    request(kObj, -2, QVariant(), QStringLiteral(" Передать \"Пожар\" "));
    pass();
    EXPECT_EQ(reEvents(kObj), (std::multiset<QString>{"F1", "T64", "T512", "T1024"}));
    EXPECT_FALSE(workstationSignalled());
}

// A single row that cannot be journalled must not be lost. It stays in Re and its kind stays
// pending, while the rows that could be journalled are moved.
TEST_F(RequestLoop, FailedJournalAppendKeepsTheUnhandledRowAndTheKind)
{
    seedPending();
    // In SQLite, raise(abort) undoes only the failing statement and leaves the transaction open,
    // so the move of E1 survives the failure of E2.
    exec(QStringLiteral("create trigger CeFails before insert on Ce when new.Event = 'E2' "
                        "begin select raise(abort, 'запись не удалась'); end"));
    request(kObj, -2, 2);
    pass();
    EXPECT_EQ(ceEvents(), std::multiset<QString>{"E1"});
    EXPECT_EQ(reEvents(kObj), (std::multiset<QString>{"E2", "F1", "T64", "T512", "T1024"}));
    // The alarm is still pending, with its handling fields, so the dispatcher can close it again.
    EXPECT_EQ(scalar(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 5")).toInt(),
              kPendingType);
    EXPECT_EQ(scalar(QStringLiteral("select NumberMN from ObjCombo where ObjRef = 5")).toString(),
              QStringLiteral("Группа 7"));
    // The request is used up in spite of the failure, so finishing the close takes a new one.
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
    // This failure goes to the error log only; no message box is shown for it.
    EXPECT_EQ(count(QStringLiteral("select count(*) from ErrorLog where Mes like '%запись не удалась%'")), 1);
    EXPECT_TRUE((*answers)->boxes().isEmpty());

    exec(QStringLiteral("drop trigger CeFails"));
    request(kObj, -2, QVariant());
    pass();
    // Only E2 was left to move, so E1 must not appear a second time.
    EXPECT_EQ(ceEvents(), (std::multiset<QString>{"E1", "E2"}));
    EXPECT_EQ(scalar(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 5")).toInt(),
              kPendingType & ~1);
}

// Here the failure ends the whole transaction, so the pass must leave the tables as it found them
// and keep the request for another try.
TEST_F(RequestLoop, JournalFailureThatUndoesTheTransactionMovesNothingAndKeepsTheRequest)
{
    seedPending();
    // Unlike abort, raise(rollback) rolls back the transaction itself, so a row already moved in
    // it, such as E1, is put back too.
    exec(QStringLiteral("create trigger CeFails before insert on Ce when new.Event = 'E2' "
                        "begin select raise(rollback, 'журнал недоступен'); end"));
    request(kObj, -2, QVariant());
    pass();
    ASSERT_EQ((*answers)->boxes().size(), 1);
    EXPECT_EQ((*answers)->boxes().first().caption, QStringLiteral("Vesk: Procedure \"RefreshTimer\""));
    EXPECT_EQ((*answers)->boxes().first().text, QStringLiteral("CE.Append"));
    EXPECT_EQ((*answers)->boxes().first().buttons, ui::Buttons(ui::Button::Ok));
    EXPECT_EQ(count(QStringLiteral("select count(*) from Ce")), 0);
    // All six events of the object are in Re again, with none moved halfway.
    EXPECT_EQ(reEvents(kObj).size(), 6u);
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 1);
    EXPECT_EQ(scalar(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 5")).toInt(),
              kPendingType);
    // The pass ended, the loop did not: the next tick comes and finishes the request.
    EXPECT_TRUE(testsupport::CurrentEvents()->RefreshTimer->isActive());
    // The timer is stopped again so that the retry happens only in the direct call below, after
    // the trigger is gone.
    testsupport::CurrentEvents()->RefreshTimer->stop();
    exec(QStringLiteral("drop trigger CeFails"));
    (*answers)->clear();
    // No new request is written: the one that was kept is carried out now.
    pass();
    EXPECT_TRUE((*answers)->boxes().isEmpty());
    EXPECT_EQ(ceEvents(), (std::multiset<QString>{"E1", "E2"}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
}

// The events are moved at once, but the pending row cannot be updated while it is held. The
// request therefore stays in QueryList, and a later pass has to finish it without moving or
// logging anything twice.
TEST_F(RequestLoop, PendingRowHeldByAWorkstationWaitsForALaterPass)
{
    seedPending();
    db::Table held(db, QStringLiteral("ObjCombo"));
    held.open();
    ASSERT_TRUE(held.locate(QStringLiteral("ObjRef"), kObj));
    // Editing holds the row's lock until cancel is called further down.
    held.edit();
    // Puts the global limit back however the test ends. The object has to be created before the
    // new value is set, because it reads the old one at that moment.
    struct Limit {
        int was = LockObjComboLimitMs;
        ~Limit() { LockObjComboLimitMs = was; }
    } limit;
    // Keeps the wait for the held row short.
    LockObjComboLimitMs = 50;
    request(kObj, -2, 2);
    pass();
    testsupport::CurrentEvents()->RefreshTimer->stop();
    EXPECT_TRUE((*answers)->boxes().isEmpty()) << (*answers)->texts().join("; ").toStdString();
    EXPECT_EQ(ceEvents(), (std::multiset<QString>{"E1", "E2"}));
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 1);
    // The alarm bit is still set although E1 and E2 are already in Ce; it is cleared only when the
    // row can be written.
    EXPECT_EQ(scalar(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 5")).toInt(),
              kPendingType);

    held.cancel();
    // With the row free, this pass does only the part that was left: it clears the alarm bit and
    // the group fields and removes the request.
    pass();
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
    EXPECT_EQ(scalar(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 5")).toInt(),
              kPendingType & ~1);
    EXPECT_TRUE(scalar(QStringLiteral("select NumberMN from ObjCombo where ObjRef = 5")).isNull());
    EXPECT_EQ(ceEvents(), (std::multiset<QString>{"E1", "E2"}));
    // Needs the event registration: the action is logged once, not once per pass.
    EXPECT_EQ(journal(), QStringList{QStringLiteral("WS0/1234/OCA")});
}

// A request left over from before a start is bound by two limits: the closing time, which keeps
// LATE out, and the start itself, which keeps AFTER out even though its own time of 10:45 would
// fit.
TEST_F(RequestLoop, CloseLeftFromBeforeARestartCoversOnlyTheRowsRegisteredBeforeIt)
{
    seedPending();
    // The server stops with a close request of the alarms not yet executed; an alarm that came after
    // the dispatcher closed (10:50) is already there.
    testsupport::StopServerInProcess(form);
    form = nullptr;
    // The fixture's own database handle is still open, so rows can be written while no server
    // runs.
    request(kObj, -2, 2);
    exec(QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Priority, Event, Account, Phase) "
                        "values (5, 1, '2026-03-01 11:00:00.000', 2, 'LATE', '1234', -1)"));
    form = testsupport::StartServerInProcess();
    // The restarted server has its own data module and timer, so the stop made in SetUp does not
    // cover it.
    testsupport::CurrentEvents()->RefreshTimer->stop();
    // An alarm registered after the start, with a clock that says it came before the closing.
    exec(QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Priority, Event, Account, Phase) "
                        "values (5, 1, '2026-03-01 10:45:00.000', 2, 'AFTER', '1234', -1)"));
    pass();
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
    EXPECT_EQ(ceEvents(), (std::multiset<QString>{"E1", "E2"}));
    EXPECT_EQ(reEvents(kObj), (std::multiset<QString>{"LATE", "AFTER", "F1", "T64", "T512", "T1024"}));

    // A request written after the start, closing after both, covers them.
    request(kObj, -2, 2);
    // The helper always writes 10:50. Moving the closing time to 11:05 puts both LATE (11:00) and
    // AFTER (10:45) before it.
    exec(QStringLiteral("update QueryList set DateUserEnd = '2026-03-01 11:05:00.000'"));
    pass();
    // Written after the start, this request is not held back by it, so the closing time alone
    // decides.
    EXPECT_EQ(ceEvents(), (std::multiset<QString>{"E1", "E2", "LATE", "AFTER"}));
}

// The limit is inclusive and exact to the millisecond. Alarms after it stay in Re and keep the
// alarm pending.
TEST_F(RequestLoop, CloseCoversOnlyTheEventsRegisteredByItsOwnTime)
{
    // The object's alarms E1 and E2 were registered at 10:00 and 10:01 (seedPending); one more came at
    // 10:50:00.001, a thousandth after the click. The close time is the click (DateUserEnd), else the
    // time the request was made (DateOper).
    struct Case {
        const char *name;
        QVariant dateOper, dateUserEnd;
        std::multiset<QString> closed, left;
    };
    // The fourth case has no closing time, so DateOper 10:00:30 counts and falls between E1
    // (10:00) and E2 (10:01). With neither time there is no limit and all three alarms are closed.
    const Case cases[] = {
        {"closed after the late alarm",
         "2026-03-01 10:15:00.000",
         "2026-03-01 10:51:00.000",
         {"E1", "E2", "LATE"},
         {}},
        {"closed a thousandth before it",
         "2026-03-01 10:15:00.000",
         "2026-03-01 10:50:00.000",
         {"E1", "E2"},
         {"LATE"}},
        {"closed at the very time of E2",
         "2026-03-01 10:15:00.000",
         "2026-03-01 10:01:00.000",
         {"E1", "E2"},
         {"LATE"}},
        {"no closing time: made after E1 only",
         "2026-03-01 10:00:30.000",
         QVariant(),
         {"E1"},
         {"E2", "LATE"}},
        {"no time at all", QVariant(), QVariant(), {"E1", "E2", "LATE"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetTables();
        seedPending();
        exec(QStringLiteral("insert into Re (ObjRef, TypeEventRef, DateEvent, Priority, Event, Account, "
                            "Phase) values (5, 1, '2026-03-01 10:50:00.001', 2, 'LATE', '1234', -1)"));
        // Starts from an alarm already seen and in phase 3. Otherwise the checks for a new alarm
        // in phase 0 could pass without the server having written anything.
        exec(QStringLiteral("update ObjCombo set NewAlarm = 0, PhaseAlarm = 3 where ObjRef = 5"));
        request(kObj, -2, 2);
        // A null variant is stored as a null time, which the helper itself cannot produce.
        exec(QStringLiteral("update QueryList set DateOper = :PO, DateUserEnd = :PE"),
             {{"PO", c.dateOper}, {"PE", c.dateUserEnd}});
        pass();
        EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 0);
        std::multiset<QString> closed = ceEvents();
        EXPECT_EQ(closed, c.closed);
        std::multiset<QString> left = reEvents(kObj);
        // Takes the other kinds out so that only the alarms left in Re are compared.
        for (const char *other : {"F1", "T64", "T512", "T1024"})
            left.erase(QString::fromLatin1(other));
        EXPECT_EQ(left, c.left);
        const int type = scalar(QStringLiteral("select TypeEvent from ObjCombo where ObjRef = 5")).toInt();
        // With no alarm left, the bit is cleared and NewAlarm stays off, as set above.
        if (c.left.empty()) {
            EXPECT_EQ(type & 1, 0);
            EXPECT_FALSE(scalar(QStringLiteral("select NewAlarm from ObjCombo where ObjRef = 5")).toBool());
        } else {
            // Still pending, new for the dispatchers, and they are told.
            EXPECT_EQ(type & 1, 1);
            EXPECT_TRUE(scalar(QStringLiteral("select NewAlarm from ObjCombo where ObjRef = 5")).toBool());
            EXPECT_EQ(scalar(QStringLiteral("select PhaseAlarm from ObjCombo where ObjRef = 5")).toInt(), 0);
        }
        // Expected in both branches: the pending row changes whether the alarm is closed or turned
        // into a new one.
        EXPECT_TRUE(workstationSignalled());
    }
}

// The close must keep to the rows it set out with. NEW matches the request's object and kind, but
// it arrives during the move and its time, 11:00, is after the closing time of 10:50.
TEST_F(RequestLoop, EventArrivingDuringTheMoveStaysUnhandled)
{
    seedPending();
    // An alarm of the same object and kind lands in RE while the first row is being journalled.
    exec(QStringLiteral("create trigger Arrives after insert on Ce when new.Event = 'E1' begin "
                        "insert into Re (ObjRef, TypeEventRef, DateEvent, Priority, Event, Phase) "
                        "values (5, 1, '2026-03-01 11:00:00.000', 2, 'NEW', -1); end"));
    request(kObj, -2, 2);
    pass();
    EXPECT_EQ(ceEvents(), (std::multiset<QString>{"E1", "E2"}));
    EXPECT_EQ(reEvents(kObj), (std::multiset<QString>{"NEW", "F1", "T64", "T512", "T1024"}));
}

// The journal's size is looked at for each moved row before it is added, so the same pass can warn
// for one row and not for another.
TEST_F(RequestLoop, NinetyPercentBoxForEachRowMovedIntoAJournalOverTheMark)
{
    seedPending();
    // One recursive statement fills the journal to just one row below the mark. The rows belong to
    // object 0 and do not mix with the object's events.
    exec(QStringLiteral("with recursive n(i) as (select 1 union all select i + 1 from n where i < 899999) "
                        "insert into Ce (ObjRef, Event) select 0, 'OLD' from n"));
    request(kObj, -2, QVariant());
    pass();
    // The first row finds 899999 rows, the second one 900000.
    ASSERT_EQ((*answers)->boxes().size(), 1);
    for (const auto &box : (*answers)->boxes()) {
        EXPECT_EQ(box.caption, QStringLiteral("Журнал обработанных извещений"));
        EXPECT_EQ(box.text, QStringLiteral("Внимание! Журнал обработанных извещений заполнен на 90%. "
                                           "Необходимо выполнить очистку."));
    }
    // 899999 rows plus the two alarms: the warning does not stop the move.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Ce")), 900001);
    // Needs the event registration: one "MQF" for the row moved while the journal held 900000 rows.
    EXPECT_EQ(count(QStringLiteral("select count(*) from Events where Event = 'MQF' and RcvNumber = 'MS'")),
              1);
}

// Answers marked complete are copied to the object, EventATS into CompLC and EventDTS into CompLO,
// and their row is then deleted.
TEST_F(RequestLoop, ScheduleAnswersGoIntoTheObjectRegister)
{
    exec(QStringLiteral("insert into ObjMode (ObjRef, EventATS, EventDTS, ComplEvent) values (5, 1, 0, 1)"));
    // Not complete yet, so this row has to wait. Its EventDTS of 1 would show up in CompLO if it
    // were taken too early.
    exec(QStringLiteral("insert into ObjMode (ObjRef, EventATS, EventDTS, ComplEvent) values (6, 0, 1, 0)"));
    pass();
    EXPECT_EQ(scalar(QStringLiteral("select CompLC from ObjList where ID = 5")).toBool(), true);
    EXPECT_EQ(scalar(QStringLiteral("select CompLO from ObjList where ID = 5")).toBool(), false);
    EXPECT_EQ(count(QStringLiteral("select count(*) from ObjMode where ObjRef = 5")), 0);
    EXPECT_EQ(count(QStringLiteral("select count(*) from ObjMode where ObjRef = 6")), 1);
    // Null, not false: nothing was written for this object.
    EXPECT_TRUE(scalar(QStringLiteral("select CompLO from ObjList where ID = 6")).isNull());
}

// A pending row without an object is removed only when it is the sole row of the table.
TEST_F(RequestLoop, LonePendingRowWithoutObjectIsDropped)
{
    exec(QStringLiteral("insert into ObjCombo (TypeEvent) values (1)"));
    pass();
    EXPECT_EQ(count(QStringLiteral("select count(*) from ObjCombo")), 0);
    // Next to real rows it stays: only the lone leftover goes.
    exec(QStringLiteral("insert into ObjCombo (TypeEvent) values (1)"));
    // The second row names a real object, which makes the table hold more than the leftover.
    exec(QStringLiteral("insert into ObjCombo (ObjRef, TypeEvent) values (6, 1)"));
    pass();
    EXPECT_EQ(count(QStringLiteral("select count(*) from ObjCombo")), 2);
}

// Once the server is closing, a pass leaves requests and events alone, so the request is still in
// the table afterwards.
TEST_F(RequestLoop, NothingWhileClosing)
{
    seedPending();
    request(kObj, -2, 2);
    Closing = true;
    pass();
    // Put back before the checks, because this is a global and the server still has to be stopped
    // in TearDown.
    Closing = false;
    EXPECT_EQ(count(QStringLiteral("select count(*) from QueryList")), 1);
    EXPECT_EQ(count(QStringLiteral("select count(*) from Re")), 7);
}

// The list is built only in network mode, and the signal is sent when its text changes, not on
// each pass.
TEST_F(RequestLoop, NetworkModeListsTheRegisteredProgramsForTheConsole)
{
    QStringList signalled;
    QObject::connect(testsupport::CurrentEvents(), &TVeskDataModule::registeredProgramsChanged,
                     [&signalled](const QString &text) { signalled << text; });
    pass();
    EXPECT_TRUE(testsupport::CurrentEvents()->registeredPrograms().isEmpty()) << "local mode lists nothing";
    StartMode = 1;
    pass();
    // A second pass with the same registrations must not signal again.
    pass();
    StartMode = 0;
    // The server's own row, Handler 0, is not seeded by the fixture, so its name is read from the
    // table instead of being assumed.
    const QString server =
        scalar(QStringLiteral("select WorkStation from HandlerList where Handler = 0")).toString();
    const QString expected = QStringLiteral("Зарегистрированы:\r\n") + server +
                             QStringLiteral(" - сервер\r\n") + QString::fromLatin1(kWorkStation) +
                             QStringLiteral(" - станция\r\n");
    EXPECT_EQ(testsupport::CurrentEvents()->registeredPrograms(), expected);
    // Comparing with a one-element list also shows that the pass in local mode sent no signal.
    EXPECT_EQ(signalled, QStringList{expected}) << "one signal while the list stays the same";
}
