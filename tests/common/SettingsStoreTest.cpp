// The one-row settings store: defaults of empty fields, the rules for edits that hold no number,
// and writes that never add or remove rows.
#include "common/SettingsStore.h"
#include "platform/db/Query.h"
#include "platform/db/Session.h"
#include "support/TempStation.h"

#include <gtest/gtest.h>

namespace
{

using testsupport::TempStation;

class SettingsStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The store is read before the table password is given.
        db::Session::instance().clearTablePassword();
        settings::openStore(store, station.vesk());
    }
    int rows() { return station.vesk()->scalar("select count(*) from Password").toInt(); }

    // Declared before store, so that store is destroyed first, while the station it belongs to
    // still exists.
    TempStation station;
    db::Table store;
};

TEST_F(SettingsStore, EmptyFieldsGetTheirDefaults)
{
    // The fresh row already holds these defaults, so they are emptied first; without that the test
    // would pass with nothing filled.
    settings::write(store, QVariantMap{{"X_TestGSM", QVariant()},
                                       {"AutoSave", QVariant()},
                                       {"MaxEvnts", QVariant()},
                                       {"MaxRE", QVariant()}});
    ASSERT_TRUE(store.isNull("MaxRE"));
    settings::fillEmptyDefaults(store);
    store.refresh();
    EXPECT_EQ(store.integer("X_TestGSM"), 143);
    EXPECT_EQ(store.integer("AutoSave"), 2);
    EXPECT_EQ(store.integer("MaxEvnts"), 600000);
    EXPECT_EQ(store.integer("MaxRE"), 16000);
    EXPECT_EQ(rows(), 1);

    // A second show finds them filled and leaves them.
    settings::write(store, "MaxRE", 8192);
    settings::fillEmptyDefaults(store);
    store.refresh();
    EXPECT_EQ(store.integer("MaxRE"), 8192);
}

TEST_F(SettingsStore, SetValuesAreKeptZeroIncluded)
{
    // Zero is a value and not an empty field: a fill that tested for 0 and not for NULL would
    // overwrite the first two.
    settings::write(store, QVariantMap{{"X_TestGSM", 0}, {"AutoSave", 0}, {"MaxEvnts", 1}, {"MaxRE", 20000}});
    settings::fillEmptyDefaults(store);
    store.refresh();
    EXPECT_EQ(store.integer("X_TestGSM"), 0);
    EXPECT_EQ(store.integer("AutoSave"), 0);
    EXPECT_EQ(store.integer("MaxEvnts"), 1);
    EXPECT_EQ(store.integer("MaxRE"), 20000); // kept as stored; the limit is clamped by its reader
}

TEST_F(SettingsStore, OnlyTheEmptyOnesAreFilled)
{
    settings::write(store, QVariantMap{{"AutoSave", QVariant()}, {"MaxRE", 1024}});
    settings::fillEmptyDefaults(store);
    store.refresh();
    EXPECT_EQ(store.integer("AutoSave"), 2);
    EXPECT_EQ(store.integer("MaxRE"), 1024);
}

TEST_F(SettingsStore, StoreWithoutItsRowIsAnErrorNotAnAppend)
{
    store.close();
    station.vesk()->exec("delete from Password");
    db::Table empty;
    // A try block in place of EXPECT_THROW, because the category of the error is looked at too.
    // FAIL() returns from the test when nothing is thrown.
    try {
        settings::openStore(empty, station.vesk());
        FAIL() << "an empty store was opened";
    } catch (const db::DbError &e) {
        EXPECT_EQ(e.category(), db::ErrorCategory::NotFound);
    }
    // Opened past openStore, which has just refused the empty table, to reach the two writing
    // functions with no row under them. Neither may add one.
    db::Table t(station.vesk(), "Password");
    t.open();
    EXPECT_THROW(settings::fillEmptyDefaults(t), db::DbError);
    EXPECT_THROW(settings::write(t, "MaxRE", 1), db::DbError);
    EXPECT_EQ(rows(), 0);
}

TEST_F(SettingsStore, TypedReadsOfEmptyFields)
{
    settings::write(store,
                    QVariantMap{{"NetTest", QVariant()}, {"CheckFQ", QVariant()}, {"Path2Save", QVariant()}});
    store.refresh();
    // The third argument is given back for an empty field; the stored 0 further down must come
    // through as 0, not as 10.
    EXPECT_EQ(settings::integer(store, "NetTest", 10), 10);
    EXPECT_FALSE(settings::boolean(store, "CheckFQ"));
    EXPECT_EQ(settings::text(store, "Path2Save"), QString());
    settings::write(store, QVariantMap{{"NetTest", 0}, {"CheckFQ", true}, {"Path2Save", "D:\\Архив"}});
    store.refresh();
    EXPECT_EQ(settings::integer(store, "NetTest", 10), 0);
    EXPECT_TRUE(settings::boolean(store, "CheckFQ"));
    EXPECT_EQ(settings::text(store, "Path2Save"), QString::fromUtf8("D:\\Архив"));
    EXPECT_EQ(rows(), 1);
}

TEST_F(SettingsStore, AFailedWriteLeavesTheRowAsItWas)
{
    const int before = store.integer("C1_Port");
    // QVariantMap is ordered by key, so C1_Port comes before NoSuchField and can already be set
    // when the unknown field fails. The edit as a whole has to be dropped: the table returns to
    // Browse and the old port is read back.
    EXPECT_THROW(settings::write(store, QVariantMap{{"C1_Port", 1}, {"NoSuchField", 2}}), db::DbError);
    EXPECT_EQ(store.state(), db::State::Browse);
    store.refresh();
    EXPECT_EQ(store.integer("C1_Port"), before);
}

struct TextCase {
    const char *text;
    int port;
    int wait;
};

TEST(SettingsRules, PortAndWaitTexts)
{
    // A port must lie in 1 to 65535 and falls back to 7777; a wait starts at 1 and falls back to
    // 10. The wait is in seconds: 2147483 * 1000 = 2147483000 still fits a 32-bit int, whose limit
    // is 2147483647, while 2147484 * 1000 = 2147484000 does not. Blanks around the number are
    // dropped, one inside spoils it.
    const TextCase cases[] = {
        {"8080", 8080, 8080 /* a long wait, still a wait */},
        {"7777", 7777, 7777},
        {" 1234 ", 1234, 1234},
        {"", 7777, 10},
        {"   ", 7777, 10},
        {"abc", 7777, 10},
        {"12a", 7777, 10},
        {"1 2", 7777, 10},
        {"1.5", 7777, 10},
        {"0", 7777, 10},
        {"-5", 7777, 10},
        {"1", 1, 1},
        {"65535", 65535, 65535},
        {"65536", 7777, 65536},
        {"70000", 7777, 70000},
        {"2147483", 7777, 2147483},
        {"2147484", 7777, 10},     // would overflow as milliseconds
        {"99999999999", 7777, 10}, // not a 32-bit number
        {"+40", 40, 40},
        {"０１２", 7777, 10}, // full-width digits are not digits here
    };
    for (const auto &c : cases) {
        const QString t = QString::fromUtf8(c.text);
        EXPECT_EQ(settings::portOrDefault(t), c.port) << '"' << c.text << '"';
        EXPECT_EQ(settings::waitOrDefault(t), c.wait) << '"' << c.text << '"';
    }
}

TEST(SettingsRules, HexadecimalEdits)
{
    // In base 16, 1A is 1 * 16 + 10 = 26. Z is no digit of that base and gives the default.
    EXPECT_EQ(settings::intOrDefault("1A", 2, 16), 26);
    EXPECT_EQ(settings::intOrDefault("03", 2, 16), 3);
    EXPECT_EQ(settings::intOrDefault("Z", 2, 16), 2);
    EXPECT_EQ(settings::intOrDefault("", 5), 5);
    EXPECT_EQ(settings::intOrDefault("03", 5), 3);
}

} // namespace
