/*
 * Derives a key of the asked length by chaining HMAC-SHA256 results into 32-byte blocks and
 * cutting off the surplus.
 */
#include "platform/db/Pbkdf2.h"

#include <QMessageAuthenticationCode>

namespace db
{

QByteArray pbkdf2Sha256(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    QByteArray out;
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    // A length of 40 takes two blocks, 64 bytes, cut to 40; a length of 0 gives an empty result.
    for (quint32 block = 1; out.size() < length; ++block) {
        QByteArray counter(4, '\0');
        counter[0] = char((block >> 24) & 0xff);
        counter[1] = char((block >> 16) & 0xff);
        counter[2] = char((block >> 8) & 0xff);
        counter[3] = char(block & 0xff);
        mac.reset();
        mac.addData(salt);
        mac.addData(counter);
        QByteArray u = mac.result();
        QByteArray t = u;
        for (int i = 1; i < iterations; ++i) {
            // reset clears the message but keeps the password as the key.
            mac.reset();
            mac.addData(u);
            u = mac.result();
            for (int k = 0; k < t.size(); ++k)
                t[k] = char(t[k] ^ u[k]);
        }
        out.append(t);
    }
    out.truncate(length);
    return out;
}

} // namespace db
