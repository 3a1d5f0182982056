#pragma once
// The texts of the server's clock line.
#include <QDate>
#include <QString>

// The weekday name right-aligned to 14 characters ("         Среда").
QString WeekdayText(const QDate &date);
// "5 марта 2012 г.": day without a leading zero, month in the genitive, four-digit year.
QString LongDateText(const QDate &date);

// The workstation's weekday: "воскресенье" .. "суббота", lower case, without blanks around.
QString LowerWeekdayText(const QDate &date);
