#pragma once
// Routines of the start that several modules run: the table password and the conversion of
// clear-text passwords. The modules themselves are created and owned by the program's start
// (server/app/Server.h), which hands each what it needs.
#include <QObject>

namespace halvorne
{

// The automatic start's aliases: every alias of the server deleted, then LocalNetDB, TraficDB and
// EditDB over the shared folders of `program` (the program folder, with a trailing "/"), or over
// their schemas when the folders' aliases name schemas of the database server; the backup
// mode becomes automatic and the database root announced to the workstations is `program`.
void SetLocalAliases(const QString &program);

// Gives the installation's table password to the engine.
void GiveTablePassword();
// Converts the clear-text passwords of the operators (after the table password is given) or of the
// settings store (before the store is opened) to their hashes; failures go to the error log.
enum StoredPasswords { ConvertOperators, ConvertSettings };
void ConvertStoredPasswords(StoredPasswords which);

} // namespace halvorne
