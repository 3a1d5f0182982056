/*
 * Text converts one character at a time, and a byte falls into one of three ranges: below 0x80 the
 * code stays the same, from 0xC0 upward it differs from Unicode by a fixed offset, and the 64
 * codes between come from kHigh. The whole-text routines loop over the single-character ones. No
 * state is kept between calls.
 */
#include "common/Cp1251.h"

#include <array>

namespace
{

// Unicode of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F, // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 0x90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7, // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457, // 0xB8
};

} // namespace

namespace cp1251
{

QChar decodeChar(char byte)
{
    // Plain char may be signed, so the range tests need the unsigned value.
    const quint8 b = quint8(byte);
    if (b < 0x80)
        return QChar(b);
    if (b >= 0xC0)
        return QChar(char16_t(0x0410 + (b - 0xC0)));
    // Byte 0x88 reads entry 8, U+20AC; encodeChar finds it at index 8 and returns 0x88.
    return QChar(kHigh[b - 0x80]);
}

char encodeChar(QChar c)
{
    const char16_t u = c.unicode();
    if (u < 0x80)
        return char(u);
    if (u >= 0x0410 && u <= 0x044F)
        return char(0xC0 + (u - 0x0410));
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == u)
            return char(0x80 + i);
    }
    return '?';
}

QByteArray encode(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // One '?' stands for the whole pair; a lone surrogate gets its '?' from encodeChar.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.append('?');
            ++i;
            continue;
        }
        out.append(encodeChar(c));
    }
    return out;
}

QString decode(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (char b : bytes)
        out.append(decodeChar(b));
    return out;
}

} // namespace cp1251
