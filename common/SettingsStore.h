#pragma once
// The settings store "Password" of the shared folder: one row that the server, the workstations and
// the outside notifier read. Writers edit that row and post it; nobody appends or deletes rows.
// The store carries no table password, so it opens before the password is given.
#include "platform/db/Table.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace settings
{

inline constexpr const char *StoreTable = "Password";

// Defaults written into empty fields when the server's main window is shown.
inline constexpr int DefaultX_TestGSM = 143;
inline constexpr int DefaultAutoSave = 2;
inline constexpr int DefaultMaxEvnts = 600000;
inline constexpr int DefaultMaxRE = 16000;
// Defaults stored for edits that do not hold a usable value.
inline constexpr int DefaultPort = 7777;
inline constexpr int DefaultWait = 10;

// Fills the empty (NULL) fields X_TestGSM, AutoSave, MaxEvnts and MaxRE of the store's row with
// 143, 2, 600000 and 16000, each with its own edit and post; set values are kept. The table must be
// open. Throws db::DbError (NotFound) when the store has no row.
void fillEmptyDefaults(db::Table &password);

// A decimal integer from an edit's text (surrounding blanks ignored, an optional sign); `fallback`
// when the text is not one or does not fit 32 bits. `base` 16 reads hexadecimal digits ("1A" -> 26).
int intOrDefault(const QString &text, int fallback, int base = 10);
// A dispatch-channel port: 7777 when the text is not a number or not a port (1..65535).
int portOrDefault(const QString &text);
// A wait or test period in seconds: 10 when the text is not a number or not a usable period
// (below 1 second, or too long to be counted in milliseconds).
int waitOrDefault(const QString &text);

// Opens the store of the shared folder database `veskDb` (shared use) and goes to its row.
// Throws db::DbError (NotFound) when the table is missing or has no row.
void openStore(db::Table &password, std::shared_ptr<db::Database> veskDb);

// Reading the row (the table must be open and on its row; refresh() first to see others' writes).
QVariant value(const db::Table &password, const QString &field);
int integer(const db::Table &password, const QString &field, int fallback); // fallback when empty
bool boolean(const db::Table &password, const QString &field);              // false when empty
QString text(const db::Table &password, const QString &field);              // "" when empty

// Writing the row: edit, assign, post (committed and flushed before it returns). An empty QVariant
// clears a field. Throws db::DbError (NotFound) when the store has no row, or the engine's error.
void write(db::Table &password, const QString &field, const QVariant &v);
void write(db::Table &password, const QVariantMap &values);

} // namespace settings
