// Row locks between two data sets of one program (the other programs: LockProcessTest.cpp).
#include "LockFixture.h"

using namespace db;
using dbtest::LockTest;

TEST_F(LockTest, TwoDataSetsOfOneProgramConflictLikeTwoPrograms)
{
    Table a(db, "HandlerList"), b(db, "HandlerList");
    a.open();
    b.open();
    a.edit();
    EXPECT_EQ(editFails(b), ErrorCategory::RecordLocked);
    EXPECT_THROW(b.remove(), DbError);
    b.next();
    b.edit(); // another row is free
    b.cancel();
    b.first();
    a.cancel(); // cancel releases
    b.edit();
    EXPECT_EQ(editFails(a), ErrorCategory::RecordLocked);
    b.setValue("Phone", "1");
    b.post(); // post releases
    a.edit();
    a.cancel();
}
