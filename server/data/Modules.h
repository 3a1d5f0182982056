#pragma once
// Routines of the start that several modules run: the table password and the conversion of
// clear-text passwords. The modules themselves are created and owned by the program's start
// (server/app/Server.h), which hands each what it needs.
#include <QObject>

namespace halvorne
{

// The transport module (server/intake/NetDataModule.h): the intake modules that reach its sockets
// and channels find it here until they are handed it.
class TNetDataModule;
extern TNetDataModule *NetDataModule;

// Gives the installation's table password to the engine.
void GiveTablePassword();
// Converts the clear-text passwords of the operators (after the table password is given) or of the
// settings store (before the store is opened) to their hashes; failures go to the error log.
enum StoredPasswords { ConvertOperators, ConvertSettings };
void ConvertStoredPasswords(StoredPasswords which);

} // namespace halvorne
