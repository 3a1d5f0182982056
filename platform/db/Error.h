#pragma once
#include <QString>
#include <stdexcept>

namespace db
{

enum class ErrorCategory {
    General,
    KeyViolation, // a unique key would be duplicated
    RecordLocked, // another program holds the row (or this program in another data set)
    TableBusy,    // exclusive open refused, or the table is open exclusively elsewhere
    NotFound,     // table, alias, field, database or file missing
    Password,     // a protected table without the right table password
    Aborted,      // a before-hook refused the operation
    Io,           // the disk or the SQLite file failed
};

const char *categoryName(ErrorCategory c);

// Every engine failure. `nativeCode` is SQLite's extended result code, or an errno, or 0.
class DbError : public std::runtime_error
{
public:
    DbError(ErrorCategory category, const QString &message, int nativeCode = 0);
    ErrorCategory category() const { return category_; }
    QString message() const { return message_; }
    int nativeCode() const { return nativeCode_; }

private:
    ErrorCategory category_;
    QString message_;
    int nativeCode_;
};

} // namespace db
