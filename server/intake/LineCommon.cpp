/*
 * Renders received bytes as unambiguous log text in one pass.
 */
#include "server/intake/LineCommon.h"

namespace halvorne
{

QString PrintableBytes(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const quint8 b = quint8(c);
        // '<' itself becomes <3C>, so every '<' in the result starts an escape.
        if (b >= 0x20 && b <= 0x7E && b != '<')
            out.append(QLatin1Char(char(b)));
        else
            out.append(QStringLiteral("<%1>").arg(b, 2, 16, QLatin1Char('0')).toUpper());
    }
    return out;
}

} // namespace halvorne
