// Inputs that wait together are registered in one intake group: one commit for all, each input a
// savepoint of its own, every confirmation after the commit and in arrival order. Driven through the
// real intake pass (input handlers asked for through InputRecall) over a small station.
#include "IntakeGroups.h"

#include "server/data/Storage.h"
#include "server/intake/InputTurn.h"

#include "platform/sys/Wait.h"

using namespace halvorne;
using testsupport::IntakeGroups;

TEST_F(IntakeGroups, WaitingInputsShareOneCommitAndAreConfirmedAfterItInTheirOrder)
{
    std::vector<int> seenBeforeCommit;
    const auto out = serve({{"1234", "E130"}, {"5001", "E130"}, {"5002", "E130"}},
                           [&](int) { seenBeforeCommit.push_back(count("Events")); });
    // Nothing of the group was visible to another program before its one commit; all of it was
    // when the first confirmation went out.
    EXPECT_EQ(seenBeforeCommit, (std::vector<int>{0, 0, 0}));
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[size_t(i)].input, i) << "confirmations out of their order";
        EXPECT_TRUE(out[size_t(i)].stored);
        EXPECT_EQ(out[size_t(i)].journalSeen, 3) << "confirmed before the commit";
    }
    EXPECT_FALSE(StorageFailed());
    EXPECT_FALSE(InWriteGroup());
}

TEST_F(IntakeGroups, AnInputAloneIsConfirmedAfterItsOwnCommit)
{
    const auto out = serve({{"1234", "E130"}});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].stored);
    EXPECT_EQ(out[0].journalSeen, 1);
}

TEST_F(IntakeGroups, AnEventWhoseRegistrationFailsIsRefusedAloneAndLogged)
{
    // The journal refuses the rows of one account: that event's registration throws.
    sql("create trigger RefuseBad before insert on Events when new.Account = '6666' "
        "begin select raise(ABORT, 'refused for the test'); end");
    const auto out = serve({{"5001", "E130"}, {"6666", "E130"}, {"5002", "E130"}});
    ASSERT_EQ(out.size(), 3u);
    EXPECT_TRUE(out[0].stored);
    EXPECT_FALSE(out[1].stored) << "an event in no journal was confirmed";
    EXPECT_TRUE(out[2].stored);
    EXPECT_EQ(journalOf("5001"), 1);
    EXPECT_EQ(journalOf("6666"), 0);
    EXPECT_EQ(journalOf("5002"), 1);
    EXPECT_EQ(out[0].journalSeen, 2);
    EXPECT_FALSE(StorageFailed()) << "one failing event is no failure of the database";
    EXPECT_TRUE(sys::waitUntil(
        [&] { return count("ErrorLog", "Mes like '%6666%не записано (отправителю не подтверждено)%'") == 1; },
        5000));
}

TEST_F(IntakeGroups, ACommitThatFailsConfirmsNoneOfTheGroupAndShowsTheFailure)
{
    // A deferred check that only the commit makes: a journal row of account 7777 lets the whole
    // transaction fail at its commit.
    trafic().exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    sql("create table GateParent (Id integer primary key)");
    sql("create table CommitGate (Ref integer references GateParent(Id) deferrable initially deferred)");
    sql("create trigger GateBad after insert on Events when new.Account = '7777' "
        "begin insert into CommitGate values (-1); end");
    const auto out = serve({{"5001", "E130"}, {"7777", "E130"}, {"5002", "E130"}});
    ASSERT_EQ(out.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[size_t(i)].input, i);
        EXPECT_FALSE(out[size_t(i)].stored) << "input " << i << " confirmed though its commit failed";
    }
    EXPECT_EQ(count("Events"), 0);
    EXPECT_TRUE(StorageFailed());
    EXPECT_EQ(EventsNotStored(), 3);

    // The next group is stored: the failed state ends by itself.
    const auto next = serve({{"5003", "E130"}, {"5004", "E130"}});
    ASSERT_EQ(next.size(), 2u);
    EXPECT_TRUE(next[0].stored && next[1].stored);
    EXPECT_FALSE(StorageFailed());
    EXPECT_EQ(count("Events"), 2);
}

TEST_F(IntakeGroups, ADatabaseFullInTheMiddleOfAGroupConfirmsExactlyTheStoredPart)
{
    std::vector<Input> inputs;
    for (int i = 0; i < 40; ++i)
        inputs.push_back({QString::number(5100 + i), QStringLiteral("E130")});
    // After the first event the database may grow no further, as on a full disk: its free pages are
    // taken and its size is held where it is, while every journal row needs new room.
    sql("create table Filler (Data blob)");
    sql("create trigger NeedsRoom after insert on Events begin insert into Filler values (zeroblob(16384)); "
        "end");
    const auto out = serve(inputs, [&](int i) {
        if (i == 0) {
            const int free = trafic().scalar(QStringLiteral("PRAGMA freelist_count")).toInt();
            const int pageSize = trafic().scalar(QStringLiteral("PRAGMA page_size")).toInt();
            trafic().exec(QStringLiteral("insert into Filler values (zeroblob(%1))").arg(free * pageSize));
            const int pages = trafic().scalar(QStringLiteral("PRAGMA page_count")).toInt();
            trafic().scalar(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
        }
    });
    ASSERT_EQ(out.size(), inputs.size());
    EXPECT_TRUE(out[0].stored) << "the stored part of the group was not confirmed";
    bool refusing = false;
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].input, int(i));
        const int rows = journalOf(inputs[i].account);
        EXPECT_EQ(rows, out[i].stored ? 1 : 0) << "input " << i;
        // Once the database refused a write the rest of the group is refused untried.
        if (!out[i].stored)
            refusing = true;
        else
            EXPECT_FALSE(refusing) << "input " << i << " stored after the database refused writes";
    }
    EXPECT_TRUE(refusing) << "the full database never refused an event";
    EXPECT_TRUE(StorageFailed());

    trafic().scalar(QStringLiteral("PRAGMA max_page_count = 1000000000"));
    sql("drop trigger NeedsRoom");
    const auto next = serve({{"5200", "E130"}});
    ASSERT_EQ(next.size(), 1u);
    EXPECT_TRUE(next[0].stored);
    EXPECT_FALSE(StorageFailed());
}

TEST_F(IntakeGroups, TwoLinesOfOnePanelInOneGroupKeepTheirOrder)
{
    // What two lines of one panel leave (journal order, the object's arming and last event, its
    // pending-state row): in one group exactly what they leave stored one after the other.
    auto state = [&] {
        QStringList s;
        s << scalar("select group_concat(Event, ' ') from (select Event from Events order by rowid)")
                 .toString();
        s << scalar("select ArmState || '/' || ifnull(LastEvent, '') from ObjList").toString();
        s << scalar("select ifnull(ArmState, '') || '/' || ifnull(TypeEvent, '') from ObjCombo").toString();
        return s.join(QStringLiteral(" | "));
    };
    const char *orders[][2] = {{"R401", "E401"}, {"E401", "R401"}};
    QStringList grouped;
    for (const auto &order : orders) {
        SCOPED_TRACE(order[0]);
        TearDown();
        SetUp();
        SetIntakeGroups(false);
        alarmFrom(QStringLiteral("1234"), QString::fromLatin1(order[0]));
        alarmFrom(QStringLiteral("1234"), QString::fromLatin1(order[1]));
        const QString oneByOne = state();

        TearDown();
        SetUp();
        const auto out = serve({{"1234", order[0]}, {"1234", order[1]}});
        ASSERT_EQ(out.size(), 2u);
        EXPECT_TRUE(out[0].stored && out[1].stored);
        EXPECT_EQ(out[0].journalSeen, 2) << "not one group";
        EXPECT_EQ(state(), oneByOne);
        EXPECT_TRUE(state().startsWith(QStringLiteral("%1 %2").arg(order[0], order[1])))
            << state().toStdString();
        grouped << state();
    }
    EXPECT_NE(grouped[0], grouped[1]) << "the order left no trace to compare";
}
