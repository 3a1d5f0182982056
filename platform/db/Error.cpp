/*
 * Gives each error category a fixed English name and builds the exception that carries category,
 * message and native code together.
 */
#include "platform/db/Error.h"

namespace db
{

const char *categoryName(ErrorCategory c)
{
    switch (c) {
    case ErrorCategory::General:
        return "general";
    case ErrorCategory::KeyViolation:
        return "key violation";
    case ErrorCategory::RecordLocked:
        return "record locked";
    case ErrorCategory::TableBusy:
        return "table busy";
    case ErrorCategory::NotFound:
        return "not found";
    case ErrorCategory::Password:
        return "password";
    case ErrorCategory::Aborted:
        return "aborted";
    case ErrorCategory::Io:
        return "input/output";
    }
    // Reached only by a value outside the enumerators.
    return "general";
}

// The text is kept twice: as UTF-8 for what() and unchanged for message().
DbError::DbError(ErrorCategory category, const QString &message, int nativeCode)
    : std::runtime_error(message.toStdString()), category_(category), message_(message),
      nativeCode_(nativeCode)
{
}

} // namespace db
