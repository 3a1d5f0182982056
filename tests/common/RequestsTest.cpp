// The request rows of QueryList as the workstations write them and the server reads them.
#include "common/Requests.h"
#include "platform/db/Table.h"
#include "support/TempStation.h"

#include <gtest/gtest.h>

namespace
{

using namespace schema::typebit;

TEST(Requests, ARowWrittenByOneSideReadsTheSameOnTheOther)
{
    testsupport::TempStation station;
    // dateUserEnd and queryId are not set: the first has to be stored as NULL and read back
    // invalid, the second comes from the table.
    requests::Request r;
    r.objRef = 17;
    r.kind = Trouble;
    r.action = requests::LogAndClose;
    r.account = QStringLiteral("12AB");
    r.report = QStringLiteral("Вызов ГБР");
    r.users = QStringLiteral("Иванов");
    r.dateOper = QDateTime(QDate(2026, 12, 17), QTime(10, 1, 2));
    r.ws = QStringLiteral("WS01");
    r.wsa = QStringLiteral("WS02");
    db::Table queryList(station.vesk(), QString::fromLatin1(requests::Table));
    const qint64 id = requests::append(queryList, r);
    EXPECT_GT(id, 0);
    // The stored kind is its complement, as the workstations have always written it.
    EXPECT_EQ(station.vesk()->scalar(QStringLiteral("select TypeEvent from QueryList")).toInt(), ~64);
    EXPECT_TRUE(station.vesk()->scalar(QStringLiteral("select DateUserEnd from QueryList")).isNull());

    db::Table t(station.vesk(), QString::fromLatin1(requests::Table));
    t.open();
    t.first();
    QVariantMap row;
    // The map is keyed by field name and covers the whole table, so fromRow has what it needs
    // whatever the order of the columns.
    for (const db::FieldDef &f : t.def().fields)
        row.insert(f.name, t.value(f.name));
    const requests::Request back = requests::fromRow(row);
    EXPECT_GT(back.queryId, 0);
    EXPECT_EQ(back.objRef, 17);
    EXPECT_EQ(back.kind, Trouble);
    EXPECT_EQ(back.action, requests::LogAndClose);
    EXPECT_EQ(back.account, r.account);
    EXPECT_EQ(back.report, r.report);
    EXPECT_EQ(back.dateOper, r.dateOper);
    EXPECT_FALSE(back.dateUserEnd.isValid());
    EXPECT_EQ(back.ws, r.ws);
    EXPECT_EQ(back.wsa, r.wsa);

    // The server's loop reads the rows through a query.
    db::Query q(station.vesk(), QStringLiteral("select * from QueryList order by QueryID"));
    q.open();
    ASSERT_FALSE(q.eof());
    const requests::Request viaQuery = requests::read(q);
    EXPECT_EQ(viaQuery.queryId, id);
    EXPECT_EQ(viaQuery.kind, Trouble);
    EXPECT_EQ(viaQuery.action, requests::LogAndClose);
    EXPECT_EQ(viaQuery.dateOper, r.dateOper);
    EXPECT_EQ(viaQuery.users, r.users);
}

TEST(Requests, TheActionIsStoredAsTheStationsHaveAlwaysWrittenIt)
{
    testsupport::TempStation station;
    db::Table queryList(station.vesk(), QString::fromLatin1(requests::Table));
    // Two actions have a number in OCP, 1 and 2. CloseOnly is stored as an empty field, and so is
    // the unknown action 7, which therefore reads back as CloseOnly.
    struct Case {
        int action;
        QVariant stored; // null: an empty OCP
        int readBack;
    } cases[] = {{requests::LogOnly, 1, requests::LogOnly},
                 {requests::LogAndClose, 2, requests::LogAndClose},
                 {requests::CloseOnly, QVariant(), requests::CloseOnly},
                 {7, QVariant(), requests::CloseOnly}};
    for (const Case &c : cases) {
        requests::Request r;
        r.objRef = 5;
        r.kind = Alarm;
        r.action = c.action;
        const qint64 id = requests::append(queryList, r);
        const QVariantMap p{{QStringLiteral("Q"), id}};
        const QVariant ocp =
            station.vesk()->scalar(QStringLiteral("select OCP from QueryList where QueryID = :Q"), p);
        // Null is compared first because toInt() of a null value is 0 and would hide the
        // difference between an empty field and a stored zero.
        EXPECT_EQ(ocp.isNull(), c.stored.isNull()) << c.action;
        if (!c.stored.isNull()) {
            EXPECT_EQ(ocp.toInt(), c.stored.toInt());
        }
        db::Query q(station.vesk(), QStringLiteral("select * from QueryList where QueryID = :Q"));
        q.setParam(QStringLiteral("Q"), id);
        q.open();
        EXPECT_EQ(requests::read(q).action, c.readBack) << c.action;
    }
    // A post the table refuses leaves nothing behind and the table usable.
    station.vesk()->exec(QStringLiteral("create trigger NoRequests before insert on QueryList begin select "
                                        "raise(abort, 'disk full'); end"));
    // The trigger now aborts inserts into QueryList. Object 6 was not used by the rows above, so
    // the count at the end can find a row of the refused request alone.
    requests::Request r;
    r.objRef = 6;
    EXPECT_ANY_THROW(requests::append(queryList, r));
    // Back in Browse, the table holds no half-entered record.
    EXPECT_EQ(queryList.state(), db::State::Browse);
    EXPECT_EQ(
        station.vesk()->scalar(QStringLiteral("select count(*) from QueryList where ObjRef = 6")).toInt(), 0);
}

TEST(Requests, WhatAKindClosesAndWhatItLeavesPending)
{
    EXPECT_EQ(requests::typesClosedBy(Alarm), QList<int>{Alarm});
    EXPECT_EQ(requests::typesClosedBy(Trouble),
              (QList<int>{Trouble, MainsFault, BatteryFault, MainsRestored, BatteryRestored}));
    // Closing a kind clears the bits of typesClosedBy from the pending set: Trouble takes
    // MainsFault and BatteryRestored with it and leaves Alarm. In the last row the kind itself is
    // a set of two bits. Test is written out in full there because in a TEST body the bare name
    // means the gtest base class.
    struct Case {
        int pending, kind, left;
    } cases[] = {
        {Alarm | Fire, Alarm, Fire},
        {Alarm | Trouble | MainsFault | BatteryRestored, Trouble, Alarm},
        {MainsFault, Trouble, 0},
        {Alarm, Fire, Alarm},
        {Alarm | schema::typebit::Test, Alarm | schema::typebit::Test, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(requests::pendingTypeAfter(c.pending, c.kind), c.left) << c.pending << " " << c.kind;
    // Of several pending types one decides, Fire before Alarm and Alarm before Trouble. With 5 as
    // the second argument that gives 1, then 501, and for Trouble alone 5064, which is 5 * 1000 +
    // 64.
    EXPECT_EQ(requests::pendingPriority(Fire | Alarm, 5), 1);
    EXPECT_EQ(requests::pendingPriority(Alarm | Trouble, 5), 501);
    EXPECT_EQ(requests::pendingPriority(Trouble, 5), 5064);
}

} // namespace
