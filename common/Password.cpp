/*
 * Turns a password into a text that carries all that is needed to verify it: scheme, iteration
 * count, salt and hash, joined by '$'. One parser decides what counts as such a text, both for
 * recognising a hash and for checking an entry. Changing the iteration setting therefore affects
 * only new hashes, while stored ones are checked with their own count.
 */
#include "common/Password.h"

#include "platform/db/Pbkdf2.h"

#include <QList>
#include <QRandomGenerator>

namespace station
{

namespace
{

constexpr int kSaltLength = 16;
constexpr int kHashLength = 32;
constexpr int kMaxIterations = 10000000;
constexpr const char *kScheme = "pbkdf2-sha256";

struct Parsed {
    int iterations = 0;
    QByteArray salt, hash;
};

bool parse(const QString &stored, Parsed *out)
{
    const QList<QByteArray> parts = stored.trimmed().toLatin1().split('$');
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The upper bound keeps a damaged count from starting an endless computation.
    if (!ok || iterations < 1 || iterations > kMaxIterations)
        return false;
    auto isHex = [](const QByteArray &s) {
        if (s.isEmpty() || s.size() % 2 != 0)
            return false;
        for (char c : s)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
                return false;
        return true;
    };
    if (!isHex(parts[2]) || !isHex(parts[3]))
        return false;
    out->iterations = iterations;
    out->salt = QByteArray::fromHex(parts[2]);
    out->hash = QByteArray::fromHex(parts[3]);
    // A hash under 16 bytes is refused, since a very short one would match many entries. The
    // output is already filled at this point, so callers must heed the result.
    return out->hash.size() >= 16;
}

int g_iterations = PasswordIterations;

} // namespace

int passwordIterations()
{
    return g_iterations;
}

void setPasswordIterations(int iterations)
{
    g_iterations = qBound(1, iterations, kMaxIterations);
}

QString hashPassword(const QString &password)
{
    return hashPassword(password, g_iterations);
}

QString hashPassword(const QString &password, int iterations)
{
    // The null text returned here has no '$' parts, so parse rejects it and no entry can match it.
    if (password.isEmpty())
        return QString();
    iterations = qBound(1, iterations, kMaxIterations);
    QByteArray salt(kSaltLength, '\0');
    // The generator fills 32-bit words, so 16 bytes of salt take 4 of them.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), kSaltLength / 4);
    const QByteArray hash = db::pbkdf2Sha256(password.toUtf8(), salt, iterations, kHashLength);
    // With 100000 iterations the text has 13 + 6 + 32 + 64 characters and three separators, 118 in
    // all; the largest count makes it 120.
    return QString::fromLatin1(QByteArray(kScheme) + '$' + QByteArray::number(iterations) + '$' +
                               salt.toHex() + '$' + hash.toHex());
}

bool isPasswordHash(const QString &stored)
{
    Parsed p;
    return parse(stored, &p);
}

bool checkPassword(const QString &stored, const QString &entry)
{
    Parsed p;
    if (!parse(stored, &p))
        return false;
    // The derived length follows the stored hash, so both arrays have the same size in the loop
    // below.
    const QByteArray hash = db::pbkdf2Sha256(entry.toUtf8(), p.salt, p.iterations, int(p.hash.size()));
    // Differences are gathered over all bytes instead of stopping at the first, so the time taken
    // does not tell how much matched.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < hash.size(); ++i)
        diff |= static_cast<unsigned char>(hash[i] ^ p.hash[i]);
    return diff == 0;
}

} // namespace station
