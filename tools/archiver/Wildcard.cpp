/*
 * Tells whether a text is a mask and whether a whole file name fits one, comparing without case.
 */
#include "tools/archiver/Wildcard.h"

namespace archiver
{

bool hasWildcards(const QString &text)
{
    return text.contains(QLatin1Char('*')) || text.contains(QLatin1Char('?'));
}

bool wildcardMatch(const QString &mask, const QString &name)
{
    if (mask == QLatin1String("*.*") || mask == QLatin1String("*"))
        return true;
    // Iterative match with one backtrack point for the last "*".
    qsizetype m = 0, n = 0, starM = -1, starN = 0;
    // Mask "*.?b*" on "Ce.DB": the first "*" starts empty and grows by one at each mismatch until
    // "." meets "."; then "?" takes "D" and "b" takes "B".
    while (n < name.size()) {
        if (m < mask.size() && mask.at(m) == QLatin1Char('*')) {
            starM = m++;
            starN = n;
        } else if (m < mask.size() && (mask.at(m) == QLatin1Char('?') ||
                                       mask.at(m).toCaseFolded() == name.at(n).toCaseFolded())) {
            ++m;
            ++n;
        } else if (starM >= 0) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // A "*" left over may stand for nothing.
    while (m < mask.size() && mask.at(m) == QLatin1Char('*'))
        ++m;
    return m == mask.size();
}

} // namespace archiver
