// The classification of registered events by type bits, and the test panel of the settings page.
#include "RoadStation.h"

#include "platform/sys/Clock.h"
#include "server/app/Server.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/console/VeskForm.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/Schedule.h"

using namespace halvorne;

namespace
{

// Fixture for events sent through the running server without its main window, at a fixed Wednesday
// 10:00. Tests describe event codes with zone(), send them with alarmFrom() and then read the
// tables. Because the clock stands still unless a test moves it, stored times can be compared
// exactly.
class Classification : public testsupport::RoadStation
{
protected:
    // Set in the constructor so that the value is in place before SetUp() runs. A derived fixture
    // can still change it in its own constructor, which runs after this one.
    Classification() { withWindow_ = false; }
    void SetUp() override
    {
        RoadStation::SetUp();
        // Wednesday: today's entry-delay fields are OnETA4/OffETA4.
        sys::Clock::setFake(QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
    }
    // Registers an event code for object 1 under one panel account. `type` is the type bit that
    // decides how the event is classified, and without a name the code itself serves as the name.
    void zone(const QString &account, const QString &event, int type, const QString &name = QString())
    {
        sql("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled, Visibled, Alarm, Name, "
            "Prior) "
            "values (1, :PA, :PE, :PT, 1, 1, 1, :PN, 3)",
            {{"PA", account}, {"PE", event}, {"PT", type}, {"PN", name.isEmpty() ? event : name}});
    }
};

} // namespace

TEST_F(Classification, ArmingStateFollowsTheCountedPanels)
{
    sql("update CentralList set Armed = 1");
    // A second armed panel of the same object. No event is sent for it, so the object's change to
    // disarmed below comes from panel 1234 alone: one disarmed panel is enough.
    sql("insert into CentralList (ObjRef, Account, Enabled, Mode, IncludeArmed, Armed) values (1, '1235', 1, "
        "1, 1, 1)");
    sql("update ObjList set Armed = 1, ArmState = 1, CtrCO = 1, TimeCO = 30");
    sql("insert into ObjCombo (ObjRef, TypeEvent, ArmState) values (1, 64, 1)");
    // Each customer starts in the state opposite to the one expected, and CodeU ties each to one
    // event code. Only a match on the code can flip them: R401 turns the first from 1 to 0, E401
    // the second from 0 to 1.
    sql("insert into Customer (ObjRef, Name1, CodeU, Armed) values (1, 'Петров', 'R401', 1), "
        "(1, 'Сидорова', 'E401', 0)");
    zone("1234", "R401", 8, "Снятие");
    zone("1234", "E401", 4, "Постановка Сидорова");

    alarmFrom("1234", "R401");
    EXPECT_EQ(count("CE", "Report = 'Постановка/Снятие' and TypeEventRef = 8"), 1);
    EXPECT_EQ(scalar("select Armed from CentralList where Account = '1234'").toInt(), 0);
    EXPECT_FALSE(scalar("select TimeDisArmed from CentralList where Account = '1234'").isNull());
    EXPECT_EQ(scalar("select Armed from ObjList").toInt(), 0);
    EXPECT_EQ(scalar("select ArmState from ObjList").toInt(), 2);
    EXPECT_EQ(scalar("select ArmState from ObjCombo").toInt(), 2);
    EXPECT_EQ(scalar("select ArmedUsers from ObjList").toString(), QStringLiteral("Снятие"));
    // Kept now because arming sets TimerH back to 0. The old number is needed below to prove that
    // the timer also left the list, not just the object's row.
    const int timer = scalar("select TimerH from ObjList").toInt();
    EXPECT_NE(timer, 0);
    EXPECT_TRUE(TimerListCOHas(timer));
    EXPECT_EQ(scalar("select TypeEvent from HandlerList where Handler = 1").toInt(), 8);
    EXPECT_EQ(scalar("select ObjRef from HandlerList where Handler = 1").toInt(), 1);
    EXPECT_EQ(scalar("select LastTypeEvent from HandlerList where Handler = 1").toInt(), 65535);
    // A disarming is recorded in CE and leaves nothing in RE for a dispatcher.
    EXPECT_EQ(count("RE"), 0);

    alarmFrom("1234", "E401");
    EXPECT_EQ(scalar("select ArmState from ObjList").toInt(), 1);
    EXPECT_EQ(scalar("select Armed from ObjList").toInt(), 1);
    EXPECT_EQ(scalar("select TimerH from ObjList").toInt(), 0);
    EXPECT_FALSE(TimerListCOHas(timer));
    // Read after the arming event, so this also shows that E401 did not arm the customer of the
    // other code again.
    EXPECT_EQ(scalar("select Armed from Customer where Name1 = 'Петров'").toInt(), 0);
    EXPECT_EQ(scalar("select Armed from Customer where Name1 = 'Сидорова'").toInt(), 1);
}

TEST_F(Classification, ObjectInObservationStillKeepsItsArmingState)
{
    // With Mode 0 an event could be recorded as observation only. The arming type wins: there is
    // one arming record, no observation record, and ArmState is still updated.
    sql("update ObjList set Mode = 0");
    zone("1234", "E401", 4);
    alarmFrom("1234", "E401");
    EXPECT_EQ(count("CE", "Report = 'Постановка/Снятие'"), 1);
    EXPECT_EQ(count("CE", "Report = 'Наблюдение'"), 0);
    EXPECT_EQ(scalar("select ArmState from ObjList").toInt(), 1);
}

TEST_F(Classification, RecordsWithoutADispatcher)
{
    struct Case {
        const char *event;
        int type;
        const char *report;
    } cases[] = {{"E602", 16, "Тестовое извещение"}, {"E999", 128, "Автозапись"}};
    // The fault is set beforehand so that its clearing by the test event can be seen at the end.
    sql("update ObjList set FaultLnk = 1");
    sql("update CentralList set T_Type = 0");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        zone("1234", c.event, c.type);
        alarmFrom("1234", c.event);
        EXPECT_EQ(
            count("CE",
                  QStringLiteral("Event = '%1' and Report = '%2'").arg(c.event, QString::fromUtf8(c.report))),
            1);
    }
    // Counts can't be negative, so a sum of 0 means that both tables are empty.
    EXPECT_EQ(count("RE") + count("ObjCombo"), 0);
    // The test event restarted the link supervision.
    EXPECT_EQ(scalar("select RemainderTime from CentralList").toInt(), 30);
    EXPECT_EQ(scalar("select FaultLnk from ObjList").toInt(), 0);
}

TEST_F(Classification, ArrivalOfTheMobileGroupMarksThePendingRow)
{
    // The pending row has to exist first; the arrival event stamps its time on this row. The
    // comparison with now() is exact because the clock is fixed.
    sql("insert into ObjCombo (ObjRef, TypeEvent) values (1, 1)");
    zone("1234", "E900", 8192);
    alarmFrom("1234", "E900");
    EXPECT_EQ(scalar("select ArrivalMN from ObjCombo").toDateTime(), sys::Clock::now());
    EXPECT_EQ(scalar("select LastTypeEvent from HandlerList where Handler = 1").toInt(), 8192);
}

TEST_F(Classification, EntryDelayInsideAndOutsideTheDaysWindow)
{
    zone("1234", "E134", 256);
    // WaitOpen 0 does not mean no delay. The event of this panel comes at 10:00:01 and its
    // AlarmTime is 10:00:02, so one second is the least wait used.
    sql("insert into CentralList (ObjRef, Account, Enabled, Mode, WaitOpen) values (1, '1235', 1, 1, 0)");
    zone("1235", "E134", 256);
    zone("1234", "R401", 8);
    sql("update ObjList set OffETA = 1");
    // The window runs from 08:00 to 20:00: the events at 10:00 fall inside it, the one at 21:00
    // outside.
    sql("insert into Schedule (ObjRef, OnETA4, OffETA4) values (1, '08:00:00.000', '20:00:00.000')");

    // Inside the window: the delay runs; the first row sets the clock alarm, a later one does not.
    alarmFrom("1234", "E134");
    sys::Clock::advance(1000);
    alarmFrom("1235", "E134");
    EXPECT_EQ(count("InZone"), 2);
    EXPECT_EQ(count("RE"), 0);
    EXPECT_TRUE(AlrmEnabled());
    // The clock alarm stays at the first row's 10:00:45 even though the second row, at 10:00:02,
    // is due earlier.
    EXPECT_EQ(AlrmTime(), QDateTime(QDate(2026, 12, 16), QTime(10, 0, 45)));
    EXPECT_EQ(scalar("select AlarmTime from InZone where Account = '1235'").toDateTime(),
              QDateTime(QDate(2026, 12, 16), QTime(10, 0, 2)));

    // A disarming ends the delays of its panel only.
    alarmFrom("1234", "R401");
    // The row left is that of panel 1235, and while a delay is running the clock alarm has to stay
    // on.
    EXPECT_EQ(count("InZone"), 1);
    EXPECT_TRUE(AlrmEnabled());
    // Leaves a single delay, that of panel 1234, with the clock alarm still on from before. The
    // next disarming removes the last row, and that is what switches the alarm off.
    sql("delete from InZone");
    sql("insert into InZone (Account, EventTime, AlarmTime) values ('1234', '2026-12-16 10:00:00.000', "
        "'2026-12-16 10:01:00.000')");
    alarmFrom("1234", "R401");
    EXPECT_FALSE(AlrmEnabled());

    // Outside the window: an alarm at once.
    sys::Clock::setFake(QDateTime(QDate(2026, 12, 16), QTime(21, 0)));
    alarmFrom("1234", "E134");
    // The event is listed with type 256 but is queued as type 1, an alarm, and no delay row is
    // made for it.
    EXPECT_EQ(count("RE", "TypeEventRef = 1 and Event = 'E134'"), 1);
    EXPECT_EQ(count("InZone"), 0);
    EXPECT_EQ(scalar("select NewAlarm from ObjCombo").toInt(), 1);
}

TEST_F(Classification, MainsAndBatteryFaults)
{
    zone("1234", "E301", 512);
    zone("1234", "R301", 2048);
    zone("1234", "F00", 1);
    // The battery fault is already set, so the mains fault completes the pair and triggers "F00".
    // The old FaultACDate makes it visible that the date is written anew.
    sql("update ObjList set FaultDC = 1, FaultACDate = '2026-01-01 00:00:00.000'");

    alarmFrom("1234", "E301");
    EXPECT_EQ(scalar("select FaultAC from ObjList").toInt(), 1);
    EXPECT_EQ(scalar("select FaultACDate from ObjList").toDateTime(), sys::Clock::now());
    EXPECT_EQ(count("RE", "TypeEventRef = 512"), 1);
    // Mains and battery both faulty: "F00" is registered under the same account.
    EXPECT_EQ(count("Events",
                    "Event = 'F00' and RcvNumber = 'IS' and LnNumber = 'I' and Account = '1234' and "
                    "LnType = 4"),
              1);
    EXPECT_EQ(count("RE", "Event = 'F00'"), 1);
    // The two flags have different sources: the mains fault E301 sets NewTrouble, and "F00",
    // listed above as type 1, sets NewAlarm.
    EXPECT_EQ(scalar("select NewTrouble from ObjCombo").toInt(), 1);
    EXPECT_EQ(scalar("select NewAlarm from ObjCombo").toInt(), 1);

    sys::Clock::advance(60000);
    alarmFrom("1234", "R301");
    EXPECT_EQ(scalar("select FaultAC from ObjList").toInt(), 0);
    // The restore clears the fault but keeps its date: 10:00, when the fault began, not 10:01,
    // when it ended.
    EXPECT_EQ(scalar("select FaultACDate from ObjList").toDateTime(),
              QDateTime(QDate(2026, 12, 16), QTime(10, 0)));
    EXPECT_EQ(count("Events", "Event = 'F00'"), 1);
}

TEST_F(Classification, FaultEventCalledF00DoesNotRaiseItself)
{
    // Here "F00" itself is listed as a mains fault. With the battery fault set, handling it meets
    // the very condition that raises "F00", so without a stop it would register itself again and
    // again.
    zone("1234", "F00", 512);
    sql("update ObjList set FaultDC = 1");
    // Receiver "IS", line "I" and line type 4 are the values the server uses when it registers
    // "F00" itself, as the test above checks.
    registration->ServerEvent({"IS", "I", "1234", "F00", "E", "110", "00", 4});
    EXPECT_EQ(count("Events"), 1);
    EXPECT_EQ(count("RE", "Event = 'F00'"), 1);
}

TEST_F(Classification, NotificationsAndTheDispatchQueue)
{
    Settings().setNotification(true);
    zone("1234", "E110", 2, "Пожар, зона 2");
    // The first phone takes alarms only, with a voice call; the second takes fires only. One SMS
    // row for each event therefore shows that the recipients are chosen by event type.
    sql("insert into PhoneList (ObjRef, UserRef, Phone, e_mail, SendAlarm, SendFire, CallVoice, SendSMS, "
        "SendMSG) "
        "values (1, 1, '+380501112233', 'a@b.c', 1, 0, 1, 1, 0), (1, 2, '+380504445566', '', 0, 1, 0, 1, 1)");

    alarmFrom("1234", "E130");
    ASSERT_EQ(count("SMS"), 1);
    EXPECT_EQ(scalar("select Phone from SMS").toString(), QStringLiteral("+380501112233"));
    EXPECT_EQ(scalar("select EvType from SMS").toString(), QStringLiteral("0001"));
    EXPECT_EQ(scalar("select Event from SMS").toString(), QStringLiteral("E130"));
    EXPECT_EQ(scalar("select CallVoice from SMS").toInt(), 1);
    // The text contains the object's name, the event's time and the event's name. It can be
    // compared whole only because the clock is fixed.
    EXPECT_EQ(scalar("select Text from SMS").toString(),
              QStringLiteral("1:Склад 16.12.2026 10:00:00 Тревога, зона 1"));

    // A fire with both channels off: notifications, no dispatch row.
    alarmFrom("1234", "E110");
    EXPECT_EQ(count("SMS", "EvType = '0002' and Phone = '+380504445566'"), 1);
    EXPECT_EQ(count("RemoteData"), 0);

    // With a channel on (and in automatic mode) the fire is queued for the 112 service.
    Settings().setChannel2(true);
    // Automatic handling records the fire in CE as well, and the dispatch row is still made.
    Settings().setAutoHandling(true);
    alarmFrom("1234", "E110");
    EXPECT_EQ(count("CE", "Report = 'Авто-пульт' and Event = 'E110'"), 1);
    // The fire sent while the channels were off has left no row behind, so this single row belongs
    // to the second fire.
    ASSERT_EQ(count("RemoteData"), 1);
    // EventType is 1 although the event is listed with type 2: the dispatch queue numbers its
    // types differently from the event list.
    EXPECT_EQ(count("RemoteData",
                    "ObjRef = 1 and EventType = 1 and Account = '1234' and EventCode = 'E110' and "
                    "EventName = 'Пожар, зона 2' and ObjName = 'Склад' and "
                    "ObjAdr = 'ул. Заводская, 1' and Send = 0 and SendOper = 0"),
              1);
}

namespace
{
// Unlike Classification, this leaves withWindow_ as RoadStation has it, because the tests work the
// controls of the form.
class TestPanel : public testsupport::RoadStation
{
};

// The classification with the main window up: its boxes follow the settings.
class ClassificationOnTheWindow : public Classification
{
protected:
    // Runs after the base constructor has set the flag to false and before SetUp(), so the window
    // does come up for these tests.
    ClassificationOnTheWindow() { withWindow_ = true; }
};
} // namespace

TEST_F(TestPanel, TypedEventGoesThroughTheRegistration)
{
    sql("insert into CentralList (ObjRef, Account, Enabled, Mode) values (1, '1204', 1, 1)");
    sql("insert into EventList (ObjRef, Account, Event, TypeEventRef, Enabled) values (1, '1204', 'E130', 1, "
        "1), "
        "(1, '1234', '113E001', 1, 1)");
    // How the expected values arise: with convert 0, "12A4" becomes "1204". For Contact ID, item 0
    // adds the group to the account, 1230 + 4 = 1234, and item 1 joins them, "12" and "34" giving
    // "1234". The code is built from the class, the qualifier and the event, so 113, 1 and 001
    // give "113E001".
    struct Case {
        const char *name;
        const char *accnt, *event, *q, *cls, *group;
        int convert;
        bool contactId;
        int idItem;
        const char *account, *code; // expected journal row, nullptr: nothing sent
    } cases[] = {
        {"as typed", "1234", "E130", "E", "---", "1 ", 2, false, -1, "1234", "E130"},
        {"A becomes 0", "12A4", "E130", "E", "---", "01", 0, false, -1, "1204", "E130"},
        {"Contact ID, sum", "1230", "001", "1", "113", "4 ", 2, true, 0, "1234", "113E001"},
        {"Contact ID, concatenation", "12", "001", "1", "113", "34", 2, true, 1, "1234", "113E001"},
        {"Contact ID without a choice", "1234", "001", "1", "113", "00", 2, true, -1, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty journal, so the count and the values read below can only
        // come from its own event.
        sql("delete from Events");
        testsupport::CurrentForm()->Accnt->setText(c.accnt);
        testsupport::CurrentForm()->Event->setText(c.event);
        testsupport::CurrentForm()->QEdit->setText(c.q);
        testsupport::CurrentForm()->ClassCodeEdit->setText(c.cls);
        testsupport::CurrentForm()->GroupEdit->setText(c.group);
        Settings().setConvertA0(c.convert);
        testsupport::CurrentForm()->IdCheck->setChecked(c.contactId);
        // Item -1 means that neither way of combining account and group is chosen; with Contact ID
        // ticked, nothing is sent then.
        testsupport::CurrentForm()->IdGroup->setItemIndex(c.idItem);
        testsupport::CurrentForm()->BtnSend->click();
        if (!c.account) {
            EXPECT_EQ(count("Events"), 0);
            continue;
        }
        ASSERT_EQ(count("Events"), 1);
        EXPECT_EQ(scalar("select Account from Events").toString(), QString::fromLatin1(c.account));
        EXPECT_EQ(scalar("select Event from Events").toString(), QString::fromLatin1(c.code));
        EXPECT_EQ(scalar("select RcvNumber from Events").toString(), QStringLiteral("MS"));
        EXPECT_EQ(scalar("select LnNumber from Events").toString(), QStringLiteral("T"));
        EXPECT_EQ(scalar("select LnType from Events").toInt(), 4);
        // The group is stored without its padding: "1 " is journalled as "1".
        EXPECT_EQ(scalar("select \"Group\" from Events").toString(), QString::fromLatin1(c.group).trimmed());
    }
}

TEST_F(TestPanel, ContactIdWithAnAccountThatIsNoNumberIsRefused)
{
    testsupport::CurrentForm()->Accnt->setText("12G4");
    testsupport::CurrentForm()->IdCheck->setChecked(true);
    // Item 0 adds the group to the account, which needs an account that can be read as a number.
    // "12G4" can't, so a box is shown and nothing is registered.
    testsupport::CurrentForm()->IdGroup->setItemIndex(0);
    (*answers)->press(ui::Button::Ok);
    testsupport::CurrentForm()->BtnSendClick();
    // Unknown is counted too, so the event was neither journalled nor set aside as unknown.
    EXPECT_EQ(count("Events") + count("Unknown"), 0);
    ASSERT_EQ((*answers)->boxes().size(), 1);
    EXPECT_EQ((*answers)->boxes()[0].caption, QStringLiteral("Тест обработки сообщения"));
}

TEST_F(ClassificationOnTheWindow, SettingsChangedWhileRunningTakeEffectAtTheNextEvent)
{
    // Only the settings object changes; the window's boxes follow it and are never read.
    sql("insert into PhoneList (ObjRef, UserRef, Phone, e_mail, SendAlarm, CallVoice, SendSMS, SendMSG) "
        "values (1, 1, '+380501112233', '', 1, 0, 1, 0)");
    // The starting point with notifications and automatic handling off: the alarm is queued in RE
    // and no SMS row is made, although a phone that takes alarms is stored.
    alarmFrom("1234", "E130");
    EXPECT_EQ(count("RE"), 1);
    EXPECT_EQ(count("SMS"), 0);

    Settings().setNotification(true);
    Settings().setAutoHandling(true);
    EXPECT_TRUE(testsupport::CurrentForm()->On_SMS->isChecked());
    EXPECT_TRUE(testsupport::CurrentForm()->AutoCB->isChecked());
    alarmFrom("1234", "E130");
    EXPECT_EQ(count("RE"), 1) << "recorded at once, not queued";
    EXPECT_EQ(count("CE", "Report = 'Авто-пульт'"), 1);
    EXPECT_EQ(count("SMS"), 1);

    // This test lists no E999, so the code is unknown to the server. Whether it reaches the
    // journal depends on RecordUnknown alone, as the same event sent again below shows.
    alarmFrom("1234", "E999");
    EXPECT_EQ(count("Events", "Event = 'E999'"), 0) << "an unknown event is not journalled";
    Settings().setRecordUnknown(true);
    Settings().setNotification(false);
    Settings().setAutoHandling(false);
    alarmFrom("1234", "E999");
    EXPECT_EQ(count("Events", "Event = 'E999'"), 1);
    // With both settings off again the alarm is queued as at the start: RE grows from 1 to 2, and
    // SMS stays at 1.
    alarmFrom("1234", "E130");
    EXPECT_EQ(count("RE"), 2);
    EXPECT_EQ(count("SMS"), 1);
    // RecordUnknown is the one setting of the three still on here, and this is the box that shows
    // it.
    EXPECT_TRUE(testsupport::CurrentForm()->ShortPeriodBox->isChecked()) << "the box follows the setting";
}
