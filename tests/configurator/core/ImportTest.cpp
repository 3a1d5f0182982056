// The import rules for one panel: types, numbers, accounts by mode, the row limit and duplicates.
#include "configurator/core/ObjectRules.h"

#include <gtest/gtest.h>

using namespace quillon;

namespace
{

// Defaults describe a panel that imports without trouble: a known type, no phones and a 30-minute
// test period. Tests pass just what they vary.
PanelRow panel(int obj, const char *account, int type = 100, const char *phone = "", const char *phone1 = "")
{
    PanelRow p;
    p.objRef = obj;
    p.account = QString::fromLatin1(account);
    p.typeRef = type;
    p.phoneM = QString::fromLatin1(phone);
    p.phoneM1 = QString::fromLatin1(phone1);
    p.wtGsm = 30;
    p.nameCentral = QStringLiteral("ППК GSM");
    return p;
}

// Stands in for the overwrite question where no account repeats. ADD_FAILURE is used because a
// fatal assertion cannot appear in a function that returns a value.
const auto never = [](const QString &, int) -> bool {
    ADD_FAILURE() << "no duplicate expected";
    return false;
};

} // namespace

TEST(Import, RowRules)
{
    QList<ObjectRow> list;
    ASSERT_EQ(importPanel(list, panel(7, "1234", 520, "0501234567", ""), 3, mode::Main, 300, never),
              ImportStep::Added);
    // This reference points into the list, so it must not be used after the second import below,
    // which may move the rows.
    const ObjectRow &r = list.front();
    EXPECT_EQ(r.obj, QStringLiteral("0007"));
    EXPECT_EQ(r.account, QStringLiteral("1234"));
    // The prefix "+3" is put before the number as given: "0501234567" becomes "+30501234567".
    EXPECT_EQ(r.p1, QStringLiteral("+30501234567"));
    EXPECT_EQ(r.p2, QString()) << "an empty phone stays empty";
    EXPECT_EQ(r.typeId, 520);
    EXPECT_EQ(r.prot, 4);
    // Not the high byte of the type, which would be 2 for 520 and 1 for the 500 imported below,
    // where 0 is expected.
    EXPECT_EQ(r.aF, 1);
    EXPECT_EQ(r.waitTest, 30);
    EXPECT_EQ(r.recNmb, 3);
    EXPECT_EQ(r.nPpk, QStringLiteral("ППК GSM"));
    ASSERT_EQ(importPanel(list, panel(9999, "ABCD", 500), 0, mode::Main, 300, never), ImportStep::Added);
    EXPECT_EQ(list[1].aF, 0);
    EXPECT_EQ(list[1].obj, QStringLiteral("9999"));
}

// The object number must fit four digits. Gprs and Ethernet cut a long account to its first four
// characters, while Main and Test refuse it. A short account such as "12" is taken as it is,
// unlike in manual entry.
TEST(Import, NumbersAndAccountsThatDoNotFitAreRefused)
{
    const struct {
        int obj;
        const char *account;
        int mode;
        ImportStep step;
        const char *stored;
    } cases[] = {
        {10000, "1234", mode::Main, ImportStep::Refused, nullptr},
        {12, "123456", mode::Gprs, ImportStep::Added, "1234"},
        {12, "123456", mode::Ethernet, ImportStep::Added, "1234"},
        {12, "123456", mode::Main, ImportStep::Refused, nullptr},
        {12, "12345", mode::Test, ImportStep::Refused, nullptr},
        {12, "12G4", mode::Main, ImportStep::Refused, nullptr},
        {12, "12ab", mode::Main, ImportStep::Refused, nullptr},
        {12, "", mode::Main, ImportStep::Refused, nullptr},
        {12, "12", mode::Main, ImportStep::Added, "12"},
        {12, "1234", 99, ImportStep::UnknownType, nullptr},
    };
    for (const auto &c : cases) {
        QList<ObjectRow> list;
        // Mode 99 is a marker within the table: it swaps in the unknown type 999 and is itself
        // replaced by mode 0 in the call.
        const int type = c.mode == 99 ? 999 : 100;
        EXPECT_EQ(importPanel(list, panel(c.obj, c.account, type), 0, c.mode == 99 ? 0 : c.mode, 300, never),
                  c.step)
            << c.obj << " " << c.account;
        if (c.stored) {
            ASSERT_EQ(list.size(), 1);
            EXPECT_EQ(list[0].account, QString::fromLatin1(c.stored));
        } else {
            EXPECT_TRUE(list.isEmpty());
        }
    }
}

// A period out of range has its own result, apart from Refused, and leaves the list empty. Zero is
// a valid period.
TEST(Import, TestPeriodBeyondTheRecordFieldIsNotImported)
{
    const struct {
        int wait;
        ImportStep step;
    } cases[] = {{0, ImportStep::Added},
                 {MaxWaitTestMinutes, ImportStep::Added},
                 {MaxWaitTestMinutes + 1, ImportStep::BadWaitTest},
                 {-5, ImportStep::BadWaitTest}};
    for (const auto &c : cases) {
        QList<ObjectRow> list;
        PanelRow p = panel(12, "1234");
        p.wtGsm = c.wait;
        EXPECT_EQ(importPanel(list, p, 0, mode::Main, 300, never), c.step) << c.wait;
        EXPECT_EQ(list.size(), c.step == ImportStep::Added ? 1 : 0);
    }
}

// In Gprs mode "123499" is cut to "1234" before the comparison and so collides with the first row.
// Comparing the raw text would let two equal accounts into the list.
TEST(Import, DuplicatesCompareTheStoredForm)
{
    for (const bool overwrite : {true, false}) {
        QList<ObjectRow> list;
        ASSERT_EQ(importPanel(list, panel(1, "1234", 100), 0, mode::Gprs, 300, never), ImportStep::Added);
        QString askedAccount;
        int askedObj = 0;
        const auto step =
            importPanel(list, panel(2, "123499", 200), 1, mode::Gprs, 300, [&](const QString &a, int o) {
                askedAccount = a;
                askedObj = o;
                return overwrite;
            });
        // The question carries the shortened account and the object number of the incoming panel,
        // not that of the row already present.
        EXPECT_EQ(askedAccount, QStringLiteral("1234"));
        EXPECT_EQ(askedObj, 2);
        // Overwriting replaces the old row instead of adding a second, so the size is one
        // whichever answer is given.
        ASSERT_EQ(list.size(), 1);
        if (overwrite) {
            EXPECT_EQ(step, ImportStep::Added);
            EXPECT_EQ(list[0].obj, QStringLiteral("0002"));
        } else {
            EXPECT_EQ(step, ImportStep::Declined);
            EXPECT_EQ(list[0].obj, QStringLiteral("0001"));
        }
    }
}

TEST(Import, RowLimitOfTheBuild)
{
    for (const int n : {300, 600}) {
        QList<ObjectRow> list;
        // The index in hexadecimal gives each row its own account, up to "257" for 599, so the
        // duplicate question never comes up while filling.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(importPanel(list, panel(1 + i % 9999, QByteArray::number(i, 16).toUpper().constData()),
                                  0, mode::Main, n, never),
                      ImportStep::Added);
        // "FFFF" is not in the list yet, so the refusal can come only from the row limit.
        EXPECT_EQ(importPanel(list, panel(1, "FFFF"), 0, mode::Main, n, never), ImportStep::Full);
        EXPECT_EQ(list.size(), n);
    }
}
