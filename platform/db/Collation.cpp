/*
 * Orders and folds text so that SQLite and the C++ code agree on case-insensitive Russian text.
 * Both collateRu, which SQLite calls back, and compareRu fold their inputs with foldText, compare
 * the results by weight and fall back to the original text on a tie. registerCollation must run on
 * each connection before SQL there uses RU or ru_fold.
 */
#include "platform/db/Collation.h"

#include <cstring>
#include <sqlite3.h>

namespace db
{

namespace
{

// Primary weight of a folded UTF-16 unit: code order, with "ё" slotted between "е" and "ж".
inline int weight(char16_t c)
{
    // "е" is 1077 and weighs 2154, "ж" is 1078 and weighs 2156, so "ё" takes the free 2155.
    if (c == u'ё')
        return int(u'е') * 2 + 1;
    return int(c) * 2;
}

int compareFolded(const QString &fa, const QString &fb)
{
    const int n = std::min(fa.size(), fb.size());
    for (int i = 0; i < n; ++i) {
        const int wa = weight(fa.at(i).unicode());
        const int wb = weight(fb.at(i).unicode());
        if (wa != wb)
            return wa < wb ? -1 : 1;
    }
    if (fa.size() != fb.size())
        return fa.size() < fb.size() ? -1 : 1;
    return 0;
}

int collateRu(void *, int n1, const void *s1, int n2, const void *s2)
{
    const QString a = QString::fromUtf8(static_cast<const char *>(s1), n1);
    const QString b = QString::fromUtf8(static_cast<const char *>(s2), n2);
    const int c = compareFolded(foldText(a), foldText(b));
    if (c != 0)
        return c;
    // Tie-break on the original bytes (UTF-8 byte order is code point order).
    const int m = std::min(n1, n2);
    const int r = m > 0 ? std::memcmp(s1, s2, size_t(m)) : 0;
    if (r != 0)
        return r < 0 ? -1 : 1;
    // Only identical bytes give 0, so a unique index under RU accepts both "Ёлка" and "ёлка".
    return n1 == n2 ? 0 : (n1 < n2 ? -1 : 1);
}

void ruFold(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto *t = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    const QByteArray folded = foldText(QString::fromUtf8(t, n)).toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since folded is gone once this function
    // returns.
    sqlite3_result_text(ctx, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
}

} // namespace

QString foldText(const QString &s)
{
    return s.toCaseFolded();
}

int compareRu(const QString &a, const QString &b)
{
    const int c = compareFolded(foldText(a), foldText(b));
    if (c != 0)
        return c;
    const int r = QString::compare(a, b, Qt::CaseSensitive);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void registerCollation(sqlite3 *db)
{
    sqlite3_create_collation_v2(db, "RU", SQLITE_UTF8, nullptr, collateRu, nullptr);
    sqlite3_create_function_v2(db, "ru_fold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, ruFold, nullptr,
                               nullptr, nullptr);
}

} // namespace db
