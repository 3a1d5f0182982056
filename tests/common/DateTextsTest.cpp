/*
 * Fixes the Russian texts made from a QDate: a weekday padded to a set width, a lower-case
 * weekday, and a long date with the month in the genitive. The expected texts are literals, so the
 * results must not change with the system language.
 */
#include "common/DateTexts.h"

#include <gtest/gtest.h>

TEST(DateTexts, WeekdayRightAlignedToFourteen)
{
    struct Case {
        QDate date;
        const char *text;
    } cases[] = {
        {QDate(2026, 12, 13), "   Воскресенье"}, {QDate(2026, 12, 14), "   Понедельник"},
        {QDate(2026, 12, 15), "       Вторник"}, {QDate(2026, 12, 16), "         Среда"},
        {QDate(2026, 12, 17), "       Четверг"}, {QDate(2026, 12, 18), "       Пятница"},
        {QDate(2026, 12, 19), "       Суббота"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(WeekdayText(c.date), QString::fromUtf8(c.text)) << c.date.toString().toStdString();
        // The width is in characters, not UTF-8 bytes: "Среда" has 5 letters and gets 9 spaces.
        EXPECT_EQ(WeekdayText(c.date).size(), 14);
    }
}

TEST(DateTexts, LongDateGenitiveMonth)
{
    EXPECT_EQ(LongDateText(QDate(2012, 3, 5)), QString::fromUtf8("5 марта 2012 г."));
    EXPECT_EQ(LongDateText(QDate(2013, 1, 1)), QString::fromUtf8("1 января 2013 г."));
    EXPECT_EQ(LongDateText(QDate(2026, 12, 31)), QString::fromUtf8("31 декабря 2026 г."));
    // A default QDate is invalid and gives an empty text; this comparison does not tell a null
    // QString from an empty one.
    EXPECT_EQ(LongDateText(QDate()), QString());
}

TEST(DateTexts, LowerWeekdayForTheWorkstationClockLine)
{
    EXPECT_EQ(LowerWeekdayText(QDate(2026, 3, 1)), QString::fromUtf8("воскресенье"));
    EXPECT_EQ(LowerWeekdayText(QDate(2026, 3, 2)), QString::fromUtf8("понедельник"));
    EXPECT_EQ(LowerWeekdayText(QDate(2026, 3, 7)), QString::fromUtf8("суббота"));
    EXPECT_EQ(LowerWeekdayText(QDate()), QString());
    EXPECT_EQ(LongDateText(QDate(2026, 3, 1)) + QStringLiteral(", ") + LowerWeekdayText(QDate(2026, 3, 1)),
              QString::fromUtf8("1 марта 2026 г., воскресенье"));
}
