// The road of one event through the registration, the classification and the signalling, over a small
// station: which rows each kind of event leaves in the journals, the queues and the state tables.
#include "RoadStation.h"

#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/console/VeskForm.h"
#include "server/intake/EventRegistration.h"

#include <QDateTime>

using namespace halvorne;

namespace
{

// Journal, queue and state tables are read straight from the database here, so the fixture turns
// its window off. Tests add further panels and zones with sql() before sending the event that
// needs them.
class EventRoad : public testsupport::RoadStation
{
protected:
    // Set in the constructor because gtest calls SetUp only after construction. The table test
    // below calls SetUp again for each case without constructing a new fixture.
    EventRoad() { withWindow_ = false; }
};

// Filled by position in the table below, so a field added or moved here has to be added or moved
// in each row too.
struct RoadCase {
    const char *name;
    std::function<void(EventRoad &)> setup;
    QStringList events; // events of panel "1234"
    // Rows expected afterwards.
    int journal, unknown, re, ce;
    // Compared only when ce is above 0; otherwise CE has no row to read and the value is just a
    // filler.
    const char *ceReport;
    // comboType, comboPrior, newAlarm and newFire count only when comboRows is above 0.
    int comboRows, comboType, comboPrior;
    bool newAlarm, newFire;
    bool wsSignalled;
    // Compared only when wsSignalled is true.
    int wsLastType;
    const char *lastEvent; // ObjList.LastEvent, "" when untouched
    int remainderTime;     // CentralList.RemainderTime of the panel
};

} // namespace

TEST_F(EventRoad, EachKindOfEventLeavesItsRows)
{
    // Adds zone E110 with type 2 and Prior 1 for the alarm-then-fire case. There TypeEvent is
    // expected to go from 1 to 3, both types together, and Prior from 501 to 1, while the
    // workstation's LastTypeEvent is 2, that of the later event alone.
    auto addFireZone = [](EventRoad &t) {
        t.sql(
            QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, "
                           "Alarm, Name, Prior) values (1, '1234', 'E110', 2, 1, 1, 1, 'Пожар, зона 2', 1)"));
    };
    // RemainderTime tells whether the event restarted the panel's wait: 30 where the zone is
    // known, even if the object is only observed or handling is automatic, and 4 where the event
    // is unknown or the server is closing.
    const RoadCase cases[] = {
        {"alarm", nullptr, {"E130"}, 1, 0, 1, 0, "", 1, 1, 501, true, false, true, 1, "E13", 30},
        {"alarm then fire",
         addFireZone,
         {"E130", "E110"},
         2,
         0,
         2,
         0,
         "",
         1,
         3,
         1,
         true,
         true,
         true,
         2,
         "E11",
         30},
        {"object in observation",
         [](EventRoad &t) { t.sql(QStringLiteral("update ObjList set Mode = 0")); },
         {"E130"},
         1,
         0,
         0,
         1,
         "Наблюдение",
         0,
         0,
         0,
         false,
         false,
         false,
         0,
         "E13",
         30},
        {"unknown event, not recorded",
         nullptr,
         {"E999"},
         0,
         1,
         0,
         0,
         "",
         0,
         0,
         0,
         false,
         false,
         false,
         0,
         "",
         4},
        {"unknown event recorded in the journal",
         [](EventRoad &) { Settings().setRecordUnknown(true); },
         {"E999"},
         1,
         1,
         0,
         0,
         "",
         0,
         0,
         0,
         false,
         false,
         false,
         0,
         "",
         4},
        {"automatic handling",
         [](EventRoad &) { Settings().setAutoHandling(true); },
         {"E130"},
         1,
         0,
         0,
         1,
         "Авто-пульт",
         0,
         0,
         0,
         false,
         false,
         false,
         0,
         "E13",
         30},
        {"server closing",
         [](EventRoad &) { Closing = true; },
         {"E130"},
         0,
         0,
         0,
         0,
         "",
         0,
         0,
         0,
         false,
         false,
         false,
         0,
         "",
         4},
    };
    // gtest has already run SetUp once for this test, so each round first tears that station down
    // and builds a fresh one. Without this the row counts of one case would add to the next. The
    // last station is left to gtest's own TearDown.
    for (const RoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A null setup makes an empty std::function, and calling one throws. The setup has to
        // follow SetUp, as it changes the tables or settings of the new station.
        if (c.setup)
            c.setup(*this);
        for (const QString &e : c.events)
            alarmFrom(QStringLiteral("1234"), e);
        // Closing is a global that the last case sets; left true, it would reach the teardown and
        // whatever runs next.
        Closing = false;

        EXPECT_EQ(count("Events"), c.journal);
        EXPECT_EQ(count("Unknown"), c.unknown);
        EXPECT_EQ(count("RE"), c.re);
        EXPECT_EQ(count("RE", "Phase <> 0"), 0) << "every signalled row is marked";
        EXPECT_EQ(count("CE"), c.ce);
        if (c.ce > 0) {
            EXPECT_EQ(scalar("select Report from CE").toString(), QString::fromUtf8(c.ceReport));
            EXPECT_EQ(scalar("select Users from CE").toString(), ComputerName);
            EXPECT_EQ(scalar("select Account from CE").toString(), QStringLiteral("1234"));
        }
        // ObjCombo holds one row for the object, not one per event: alarm then fire gives two rows
        // in RE but a single one here.
        EXPECT_EQ(count("ObjCombo"), c.comboRows);
        if (c.comboRows > 0) {
            EXPECT_EQ(scalar("select TypeEvent from ObjCombo").toInt(), c.comboType);
            EXPECT_EQ(scalar("select Prior from ObjCombo").toInt(), c.comboPrior);
            EXPECT_EQ(scalar("select NewAlarm from ObjCombo").toBool(), c.newAlarm);
            EXPECT_EQ(scalar("select NewFire from ObjCombo").toBool(), c.newFire);
            // No setup writes these three values, so they are the same for each case and are not
            // part of the table.
            EXPECT_EQ(scalar("select RecMN from ObjCombo").toString(), QStringLiteral("ГБР-7"));
            EXPECT_EQ(scalar("select WS from ObjCombo").toString(), QStringLiteral("WS01"));
            EXPECT_EQ(scalar("select DistrictRef from ObjCombo").toInt(), 3);
        }
        // Handler 1 is the workstation and Handler 0 the server itself; only the workstation may
        // be flagged.
        EXPECT_EQ(scalar("select Event from HandlerList where Handler = 1").toBool(), c.wsSignalled);
        if (c.wsSignalled) {
            EXPECT_EQ(scalar("select LastTypeEvent from HandlerList where Handler = 1").toInt(),
                      c.wsLastType);
            // PLR true with MesType 0 is the signalled state while the main journal accepts its
            // rows.
            EXPECT_TRUE(scalar("select PLR from HandlerList where Handler = 1").toBool());
            EXPECT_EQ(scalar("select MesType from HandlerList where Handler = 1").toInt(), 0);
        }
        EXPECT_FALSE(scalar("select Event from HandlerList where Handler = 0").toBool())
            << "the server's own row";
        // E130 is expected as "E13" and E110 as "E11". An untouched field may be null or empty,
        // since Qt treats both as equal to "".
        EXPECT_EQ(scalar("select LastEvent from ObjList").toString(), QString::fromUtf8(c.lastEvent));
        EXPECT_EQ(scalar("select RemainderTime from CentralList").toInt(), c.remainderTime);
    }
}

TEST_F(EventRoad, JournalRowCarriesTheWorkingCopiesOfTheEvent)
{
    // Calls the registration directly in order to pass overlong fields, which alarmFrom, taking
    // just an account and an event, leaves no room for.
    registration->ReceiverEvent({QStringLiteral("0123"), QStringLiteral("SAV3"), QStringLiteral("1234567"),
                                 QStringLiteral("E130xxxx"), QStringLiteral("E"), QStringLiteral("130"),
                                 QStringLiteral("01"), 3});
    // The account and the event code are cut before the lookup, so "1234567"/"E130xxxx" are not the
    // zone "1234"/"E130": the pair goes to the unrecognised events with its cut values.
    EXPECT_EQ(scalar("select Account from Unknown").toString(), QStringLiteral("123456"));
    EXPECT_EQ(scalar("select Event from Unknown").toString(), QStringLiteral("E130xxx"));
    // Phone is cut to three characters: "SAV3" becomes "SAV".
    EXPECT_EQ(scalar("select Phone from Unknown").toString(), QStringLiteral("SAV"));

    // The unrecognised event above left no row in Events, so the queries below, which have no
    // condition, read the row of this event.
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E130"));
    EXPECT_EQ(scalar("select RcvNumber from Events").toString(), QStringLiteral("01"));
    EXPECT_EQ(scalar("select LnNumber from Events").toString(), QStringLiteral("1"));
    // Qualifier has to be a real null here, while ClassCode holds three dashes.
    EXPECT_TRUE(scalar("select Qualifier from Events").isNull());
    EXPECT_EQ(scalar("select ClassCode from Events").toString(), QStringLiteral("---"));
    // Group is an SQL keyword, so the column name needs its quotes.
    EXPECT_EQ(scalar("select \"Group\" from Events").toString(), QStringLiteral("01"));
    EXPECT_EQ(scalar("select LnType from Events").toInt(), 3);
    EXPECT_EQ(scalar("select ObjRef from Events").toInt(), 1);
    // Two events were sent but one was journalled; the counter follows the journal rows.
    EXPECT_EQ(EvntsCount, 1);
    EXPECT_EQ(scalar("select Priority from RE").toInt(), 2);
    EXPECT_EQ(scalar("select Name from RE").toString(), QStringLiteral("Тревога, зона 1"));
}

TEST_F(EventRoad, LinkedAccountIsRegisteredAgainUnderItsLink)
{
    sql(QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, WaitEvent, "
                       "RemainderTime, P99) values (1, '5678', 1, 1, 0, 10, 2, 0)"));
    // The link is this row's type 32 together with LinkAccount: E130 from 5678 is registered once
    // more as E130 of 1234.
    sql(QStringLiteral(
        "insert into EventList (ObjRef, Account, Event, LinkAccount, TypeEventRef, Enabled, Name) "
        "values (1, '5678', 'E130', '1234', 32, 1, 'Связь с 1234')"));
    alarmFrom(QStringLiteral("5678"), QStringLiteral("E130"));
    ASSERT_EQ(count("Events"), 2);
    // The first row keeps the receiver and line it came with; the repeated one carries "SI" and
    // "T" in their place, which tells the two apart.
    EXPECT_EQ(count("Events", "Account = '5678' and RcvNumber = '01' and LnNumber = '1'"), 1);
    EXPECT_EQ(count("Events", "Account = '1234' and RcvNumber = 'SI' and LnNumber = 'T'"), 1);
    // Only the linked event is classified.
    EXPECT_EQ(count("RE"), 1);
    EXPECT_EQ(scalar("select Account from RE").toString(), QStringLiteral("1234"));
}

TEST_F(EventRoad, CycleOfLinkedAccountsStops)
{
    sql(QStringLiteral("insert into CentralList (ObjRef, Account, Enabled, Mode) values (1, '5678', 1, 1)"));
    // Each account links E131 to the other. The walk journals 1234, then 5678, and stops on coming
    // back to 1234, hence two rows in Events and not a third.
    sql(QStringLiteral(
        "insert into EventList (ObjRef, Account, Event, LinkAccount, TypeEventRef, Enabled) values "
        "(1, '1234', 'E131', '5678', 32, 1), (1, '5678', 'E131', '1234', 32, 1)"));
    alarmFrom(QStringLiteral("1234"), QStringLiteral("E131"));
    EXPECT_EQ(count("Events"), 2);
    EXPECT_EQ(count("RE") + count("CE"), 0);
    // The whole chain is logged, once, with the repeated account at its end.
    EXPECT_EQ(count("ErrorLog", "Mes like '%1234 -> 5678 -> 1234%'"), 1);
}

TEST_F(EventRoad, QuotesFromTheWireStayValues)
{
    const QString account = QStringLiteral("1'); drop table RE; --");
    alarmFrom(account, QStringLiteral("E1' or '1'='1"));
    EXPECT_EQ(count("Unknown"), 1);
    // The first six characters, "1'); d", are stored as plain text.
    EXPECT_EQ(scalar("select Account from Unknown").toString(), account.left(6));
    // Also shows that RE still exists, since a count on a dropped table would fail.
    EXPECT_EQ(count("RE"), 0);

    // A transceiver-type panel restarts its base panel, found by the first four characters of the
    // account followed by "00".
    sql(QStringLiteral(
        "insert into CentralList (ObjRef, Account, Enabled, Mode, TypeRef, WaitEvent, RemainderTime) "
        "values (1, '9''9901', 1, 1, 22, 15, 0), (1, '9''9900', 1, 1, 22, 15, 0)"));
    // A doubled quote in SQL stands for one, so the account is 9'9901. Its first four characters,
    // 9'99, followed by "00" give the base panel 9'9900.
    sql(QStringLiteral("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled) "
                       "values (1, '9''9901', 'E130', 1, 1)"));
    alarmFrom(QStringLiteral("9'9901"), QStringLiteral("E130"));
    // The base panel started at 0 and sent nothing itself; 15 is its own WaitEvent, set by the
    // event of 9'9901.
    EXPECT_EQ(scalar("select RemainderTime from CentralList where Account = '9''9900'").toInt(), 15);
    EXPECT_EQ(count("RE", "Account = '9''9901'"), 1);
}
