/*
 * Checks an ordered list of keyboard layout names that finds the Russian, Ukrainian and English
 * positions and switches between positions. The list comes from the constructor, else from
 * STATION_KEYBOARD_LAYOUTS, else it is ru, uk, en.
 */
#include "SysTestSupport.h"

#include "platform/sys/KeyboardLayouts.h"

#include <gtest/gtest.h>

TEST(KeyboardLayouts, PositionsOfTheLastLayoutOfEachLanguage)
{
    // Positions count from 0, and -1 means the language is absent. The later of two layouts wins:
    // "ru-RU" at 1 gives way to "ru(phonetic)" at 4. "us" counts as English, "ua" as Ukrainian,
    // and case is ignored.
    const struct {
        QStringList layouts;
        int russian, ukrainian, english;
    } cases[] = {
        {{"ru", "uk", "en"}, 0, 1, 2},  {{"en_US", "ru-RU", "uk_UA", "en_GB", "ru(phonetic)"}, 4, 2, 3},
        {{"us", "ua", "de"}, -1, 1, 0}, {{"de", "fr"}, -1, -1, -1},
        {{"RU", "En"}, 0, -1, 1},
    };
    for (const auto &c : cases) {
        sys::KeyboardLayouts layouts(c.layouts);
        EXPECT_EQ(layouts.russianLayout(), c.russian) << c.layouts.join(',').toStdString();
        EXPECT_EQ(layouts.ukrainianLayout(), c.ukrainian) << c.layouts.join(',').toStdString();
        EXPECT_EQ(layouts.englishLayout(), c.english) << c.layouts.join(',').toStdString();
    }
}

TEST(KeyboardLayouts, ActivateRememberRestore)
{
    sys::KeyboardLayouts layouts({"ru", "uk", "en"});
    EXPECT_EQ(layouts.current(), 0);
    ASSERT_TRUE(layouts.activate(1));
    layouts.remember();
    ASSERT_TRUE(layouts.activate(layouts.englishLayout()));
    EXPECT_EQ(layouts.currentName(), "en");
    // Three layouts allow positions 0 to 2; a refused one leaves the current layout alone.
    EXPECT_FALSE(layouts.activate(3));
    EXPECT_FALSE(layouts.activate(-1));
    EXPECT_EQ(layouts.current(), 2);
    EXPECT_TRUE(layouts.restore());
    EXPECT_EQ(layouts.current(), 1);
    EXPECT_FALSE(layouts.restore()); // nothing remembered any more
    EXPECT_EQ(layouts.current(), 1);
}

TEST(KeyboardLayouts, AtMostSixtyFourAndConfiguredList)
{
    QStringList many;
    // The one Russian entry sits at 66, past the last kept position, 63.
    for (int i = 0; i < 70; ++i)
        many << (i == 66 ? "ru" : "de");
    sys::KeyboardLayouts layouts(many);
    EXPECT_EQ(layouts.count(), sys::KeyboardLayouts::MaxLayouts);
    EXPECT_EQ(layouts.russianLayout(), -1); // beyond the 64 slots

    systest::ScopedEnv env("STATION_KEYBOARD_LAYOUTS", "en, ru");
    sys::KeyboardLayouts configured;
    EXPECT_EQ(configured.layouts(), QStringList({"en", "ru"}));
    // Hides the setting above until the end of the test, which brings out the built-in list.
    systest::ScopedEnv none("STATION_KEYBOARD_LAYOUTS", QString());
    EXPECT_EQ(sys::KeyboardLayouts().layouts(), QStringList({"ru", "uk", "en"}));
}
