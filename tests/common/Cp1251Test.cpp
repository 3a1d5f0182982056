/*
 * Pins the mapping between QString and single-byte CP1251 text from three sides: fixed byte values
 * for letters and symbols, round trips, and a comparison with iconv. The fixed values catch a
 * table that is wrong in the same way in both directions, which a round trip alone would pass.
 * Encoding can lose text, as characters without a byte become '?', while decoding and then
 * encoding must give back each byte. The tests share no state and can run in any order.
 */
#include "common/Cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace
{

TEST(Cp1251, RussianAlphabetRoundTrip)
{
    // Ё is at index 6 of the alphabet but outside the code page's run of letters. The other 32
    // letters take 0xC0 to 0xDF, so Я at index 32 has 0xC0 + 31 = 0xDF, and Ё has 0xA8.
    const QString upper = QStringLiteral("АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ");
    const QString lower = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщъыьэюя");
    const QByteArray up = cp1251::encode(upper);
    const QByteArray low = cp1251::encode(lower);
    ASSERT_EQ(up.size(), 33);
    ASSERT_EQ(low.size(), 33);
    EXPECT_EQ(quint8(up.at(0)), 0xC0);   // А
    EXPECT_EQ(quint8(up.at(6)), 0xA8);   // Ё
    EXPECT_EQ(quint8(up.at(32)), 0xDF);  // Я
    EXPECT_EQ(quint8(low.at(0)), 0xE0);  // а
    EXPECT_EQ(quint8(low.at(6)), 0xB8);  // ё
    EXPECT_EQ(quint8(low.at(32)), 0xFF); // я
    EXPECT_EQ(cp1251::decode(up), upper);
    EXPECT_EQ(cp1251::decode(low), lower);
}

TEST(Cp1251, UkrainianLettersAndSymbols)
{
    struct Case {
        QString text;
        int byte;
    };
    const Case cases[] = {
        {QStringLiteral("І"), 0xB2}, {QStringLiteral("і"), 0xB3}, {QStringLiteral("Ї"), 0xAF},
        {QStringLiteral("ї"), 0xBF}, {QStringLiteral("Є"), 0xAA}, {QStringLiteral("є"), 0xBA},
        {QStringLiteral("Ґ"), 0xA5}, {QStringLiteral("ґ"), 0xB4}, {QStringLiteral("№"), 0xB9},
        {QStringLiteral("«"), 0xAB}, {QStringLiteral("»"), 0xBB}, {QStringLiteral("—"), 0x97},
        {QStringLiteral("€"), 0x88}, {QStringLiteral("°"), 0xB0}, {QString(QChar(0xA0)), 0xA0},
    };
    for (const Case &c : cases) {
        const QByteArray b = cp1251::encode(c.text);
        // A wrong size ends the test here, before at(0) could read from an empty array.
        ASSERT_EQ(b.size(), 1) << c.text.toStdString();
        EXPECT_EQ(quint8(b.at(0)), c.byte) << c.text.toStdString();
        EXPECT_EQ(cp1251::decode(b), c.text);
    }
    const QString mixed = QStringLiteral("Об'єкт №12: Їжак, ґанок — «Тест» ok");
    EXPECT_EQ(cp1251::decode(cp1251::encode(mixed)), mixed);
}

TEST(Cp1251, AsciiIsUnchanged)
{
    QByteArray ascii;
    // The first byte is a NUL, so both directions have to go by the size and not stop at a
    // terminator.
    for (int i = 0; i < 0x80; ++i)
        ascii.append(char(i));
    EXPECT_EQ(cp1251::encode(cp1251::decode(ascii)), ascii);
    EXPECT_EQ(cp1251::decode(ascii), QString::fromLatin1(ascii));
}

TEST(Cp1251, UnmappableCharactersBecomeQuestionMarks)
{
    EXPECT_EQ(cp1251::encode(QStringLiteral("a中b")), QByteArray("a?b"));
    EXPECT_EQ(cp1251::encode(QStringLiteral("ÄÖ")), QByteArray("??"));
    // A character outside the basic plane is one character: one '?'.
    EXPECT_EQ(cp1251::encode(QStringLiteral("x\U0001F600y")), QByteArray("x?y"));
    // A lone surrogate is unmappable too.
    EXPECT_EQ(cp1251::encode(QString(QChar(0xD800))), QByteArray("?"));
    EXPECT_EQ(cp1251::encodeChar(QChar(0x0410)), char(0xC0));
    EXPECT_EQ(cp1251::encodeChar(QChar(0x4E2D)), '?');
    EXPECT_TRUE(cp1251::encode(QString()).isEmpty());
    EXPECT_TRUE(cp1251::decode(QByteArray()).isEmpty());
}

TEST(Cp1251, EveryByteRoundTrips)
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    const QString text = cp1251::decode(all);
    ASSERT_EQ(text.size(), 256);
    // This takes in 0x98 too: though unassigned, it must decode to one character of its own that
    // encodes back to 0x98.
    EXPECT_EQ(cp1251::encode(text), all);
    // No two bytes share a character.
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(text.indexOf(text.at(i)), i) << i;
}

// The table agrees with the C library's converter (where that carries the code page).
TEST(Cp1251, AgreesWithTheSystemConverter)
{
    // Naming the byte order keeps iconv from writing a byte order mark and puts the low byte first
    // in the output.
    iconv_t cd = iconv_open("UTF-16LE", "CP1251");
    if (cd == iconv_t(-1))
        GTEST_SKIP() << "the C library has no CP1251 converter";
    for (int b = 0x80; b < 0x100; ++b) {
        if (b == 0x98)
            continue; // unassigned in the code page
        char in[1] = {char(b)};
        char out[4] = {};
        // iconv moves these pointers and lowers the counters, so they are set anew for each byte.
        char *inp = in;
        char *outp = out;
        size_t inLeft = 1;
        size_t outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(iconv(cd, &inp, &inLeft, &outp, &outLeft), size_t(-1)) << b;
        // For 0xC0 the output is 0x10, 0x04, which joins to 0x0410, the letter А.
        const char16_t u = char16_t(quint8(out[0]) | (quint8(out[1]) << 8));
        EXPECT_EQ(cp1251::decodeChar(char(b)).unicode(), u) << std::hex << b;
    }
    iconv_close(cd);
}

} // namespace
