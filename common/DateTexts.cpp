/*
 * Builds Russian weekday and date texts from fixed UTF-8 name tables, without using the system
 * locale. An invalid date gives blanks or an empty text, so callers need no check of their own.
 */
#include "common/DateTexts.h"

QString WeekdayText(const QDate &date)
{
    // QDate::dayOfWeek(): 1 Monday .. 7 Sunday.
    static const char *const names[] = {"Понедельник", "Вторник", "Среда",      "Четверг",
                                        "Пятница",     "Суббота", "Воскресенье"};
    const int dow = date.dayOfWeek();
    // QDate gives 0 for an invalid date, which would index before the table.
    if (dow < 1 || dow > 7)
        return QString(14, QLatin1Char(' '));
    // Padding counts characters after the UTF-8 decoding: a five-letter name gets nine blanks.
    return QString::fromUtf8(names[dow - 1]).rightJustified(14, QLatin1Char(' '));
}

QString LongDateText(const QDate &date)
{
    static const char *const months[] = {" января ",   " февраля ", " марта ",  " апреля ",
                                         " мая ",      " июня ",    " июля ",   " августа ",
                                         " сентября ", " октября ", " ноября ", " декабря "};
    if (!date.isValid())
        return QString();
    // The month entries carry their own blanks on both sides; year 987 is written "0987".
    return QString::number(date.day()) + QString::fromUtf8(months[date.month() - 1]) +
           QString::number(date.year()).rightJustified(4, QLatin1Char('0')) + QStringLiteral(" г.");
}

QString LowerWeekdayText(const QDate &date)
{
    static const char *const names[] = {"понедельник", "вторник", "среда",      "четверг",
                                        "пятница",     "суббота", "воскресенье"};
    const int dow = date.dayOfWeek();
    if (dow < 1 || dow > 7)
        return QString();
    return QString::fromUtf8(names[dow - 1]);
}
