#pragma once
// The station's shared folders on a PostgreSQL server: the options --postgres, --move-to-postgres and
// --move-to-sqlite of station-folder.
#include <QStringList>
#include <QTextStream>

namespace stationfolder
{

enum class PgCommand {
    Layout,         // --postgres <connection> <station folder>
    MoveToPostgres, // --move-to-postgres <connection> <station folder>
    MoveToSqlite,   // --move-to-sqlite <station folder>
};

// Runs the command on its arguments (after the option); returns the exit code. Every refusal is one
// line on `err` naming what is wrong, and nothing is written then.
int runPgCommand(PgCommand command, const QStringList &arguments, QTextStream &out, QTextStream &err);

} // namespace stationfolder
