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
    {
        db::Table t(station.vesk(), QString::fromLatin1(requests::Table));
        t.open();
        t.append();
        const QVariantMap row = requests::toRow(r);
        for (auto it = row.begin(); it != row.end(); ++it)
            t.setValue(it.key(), it.value());
        t.post();
    }
    // The stored kind is its complement, as the workstations have always written it.
    EXPECT_EQ(station.vesk()->scalar(QStringLiteral("select TypeEvent from QueryList")).toInt(), ~64);
    EXPECT_TRUE(station.vesk()->scalar(QStringLiteral("select DateUserEnd from QueryList")).isNull());

    db::Table t(station.vesk(), QString::fromLatin1(requests::Table));
    t.open();
    t.first();
    QVariantMap row;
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
}

TEST(Requests, WhatAKindClosesAndWhatItLeavesPending)
{
    EXPECT_EQ(requests::typesClosedBy(Alarm), QList<int>{Alarm});
    EXPECT_EQ(requests::typesClosedBy(Trouble),
              (QList<int>{Trouble, MainsFault, BatteryFault, MainsRestored, BatteryRestored}));
    struct Case {
        int pending, kind, left;
    } cases[] = {
        {Alarm | Fire, Alarm, Fire},     {Alarm | Trouble | MainsFault | BatteryRestored, Trouble, Alarm},
        {MainsFault, Trouble, 0},        {Alarm, Fire, Alarm},
        {Alarm | schema::typebit::Test, Alarm | schema::typebit::Test, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(requests::pendingTypeAfter(c.pending, c.kind), c.left) << c.pending << " " << c.kind;
    EXPECT_EQ(requests::pendingPriority(Fire | Alarm, 5), 1);
    EXPECT_EQ(requests::pendingPriority(Alarm | Trouble, 5), 501);
    EXPECT_EQ(requests::pendingPriority(Trouble, 5), 5064);
}

} // namespace
