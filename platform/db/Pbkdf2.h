#pragma once
// PBKDF2 with HMAC-SHA256 (RFC 8018), for the table password hash.
#include <QByteArray>

namespace db
{

QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int length);

} // namespace db
