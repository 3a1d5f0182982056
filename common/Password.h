#pragma once
// Passwords of the station's operators and settings: kept only as a salted slow hash, as text
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" (PBKDF2 with HMAC-SHA256, 16 bytes of salt,
// 32 bytes of hash). The whole typed password is hashed; nothing is cut to 8 characters. Every
// program that checks or writes an operator's password (server, workstation, configurator) uses
// this module, so the stored form cannot drift apart between them.
#include <QString>

namespace station
{

// Characters a password field must hold to keep the hashed form (VeskUsers.Password and the three
// passwords of the settings store).
inline constexpr int PasswordFieldSize = 128;
// Iterations of a new hash.
inline constexpr int PasswordIterations = 120000;
// The iterations that new hashes get (PasswordIterations unless a test lowered it to keep a
// sanitizer build quick). A check always uses the count stored with the hash.
int passwordIterations();
void setPasswordIterations(int iterations);

// The stored form of `password`; an empty password gives an empty text (no password set).
QString hashPassword(const QString &password);
QString hashPassword(const QString &password, int iterations);
// Whether `stored` is in the hashed form (a clear-text value left by an old station is not).
bool isPasswordHash(const QString &stored);
// True when `entry` is the password kept in `stored`, compared in constant time. An empty, clear-text
// or damaged stored value accepts nothing: a clear-text value is never compared.
bool checkPassword(const QString &stored, const QString &entry);

} // namespace station
