#pragma once
// The server's error log: the table ErrorLog of the event database, shown on the error page.
// Every part of the server writes it here, with one rule for the text of a failure:
//   a database error       "<category> <message> <native code>"
//   any other exception    its what() text
//   anything else          "Неизвестная ошибка"
// The log stays short: a row that finds 100 rows first removes the oldest until 50 remain.
// While the event database takes no writes, or while the writes of one event hold it (a row written
// then would go with their transaction), the row is kept in memory and written right after
// (server/data/Storage.h). Every row also goes to standard error as one line, at once, so the log
// of a service manager (the journal) holds it even when the database takes no rows. Writing the
// log never throws.
#include <QDateTime>
#include <QString>
#include <exception>
#include <functional>
#include <vector>

namespace db
{
class Database;
}

namespace halvorne
{

inline constexpr int ErrorLogLimit = 100;
inline constexpr int ErrorLogKeep = 50;

// The text of a failure, by the rule above.
QString ErrorText(const std::exception_ptr &error);
// The text of the exception being handled (call inside a catch block).
QString CurrentErrorText();

// One line "Halvorne: <text>" on standard error, line breaks turned into blanks, flushed.
void ErrorLine(const QString &text);

// One row of the error log (and its line on standard error).
void LogError(const QString &mes);
void LogError(const std::exception_ptr &error);
// The exception being handled, as "<context>: <text>" (or the text alone); call inside a catch block.
void LogCurrentError(const QString &context = QString());

// Called after rows were written (the main window refreshes its grid); empty to stop.
void SetErrorLogWatcher(std::function<void()> watcher);
// Tells the watcher that rows were written (by a writer of its own, such as the kept rows).
void ErrorLogWritten();

struct ErrorRow {
    QDateTime when;
    QString mes;
};
// Appends `rows` to the error log of `database` in one transaction, each under the length rule.
// Throws what the database throws (nothing is written then).
void AppendErrorRows(db::Database &database, const std::vector<ErrorRow> &rows);

// The older name of LogError, kept for callers that use it.
inline void WriteErrorRow(const QString &Mes)
{
    LogError(Mes);
}

} // namespace halvorne
