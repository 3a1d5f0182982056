/*
 * Checks Crc16 and appendCrc16 against known values and against the rule that a frame followed by
 * its own checksum, high byte first, has checksum 0. The second argument of Crc16 is a byte count,
 * and the third a mode: 2 starts at the first byte, 1 skips it as a length byte. Without both, the
 * whole view is covered.
 */
#include "common/Crc16.h"

#include <gtest/gtest.h>

namespace
{

// Takes ints so that zero bytes and values above 0x7F can be listed; a string literal would be cut
// at the first NUL.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

TEST(Crc16, CheckValueOfTheNineDigits)
{
    EXPECT_EQ(Crc16(QByteArrayView("123456789"), 9, 2), 0x31C3);
    EXPECT_EQ(Crc16(QByteArrayView("123456789")), 0x31C3);
}

TEST(Crc16, TableOfKnownValues)
{
    // The register starts at 0, so a zero byte leaves 0, and a single 0x01 gives the polynomial
    // itself, 0x1021.
    struct Case {
        QByteArray data;
        quint16 crc;
    };
    // Values of the CRC-16/XMODEM parameters, computed bit by bit.
    const Case cases[] = {
        {bytes({0x00}), 0x0000},           {bytes({0x01}), 0x1021},       {bytes({0x80}), 0x9188},
        {bytes({0xFF}), 0x1EF0},           {bytes({0xFF, 0xFF}), 0x1D0F}, {QByteArray("A"), 0x58E5},
        {QByteArray("123456789"), 0x31C3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Crc16(c.data), c.crc) << c.data.toHex().constData();
}

TEST(Crc16, EmptyInputGivesZero)
{
    EXPECT_EQ(Crc16(QByteArrayView()), 0);
    EXPECT_EQ(Crc16(QByteArrayView("abc"), 0, 2), 0);
    EXPECT_EQ(Crc16(QByteArrayView("abc"), 0, 1), 0);
    // A negative count acts as zero, and an empty view gives 0 even when the mode would skip a
    // length byte.
    EXPECT_EQ(Crc16(QByteArrayView("abc"), -5, 2), 0);
    EXPECT_EQ(Crc16(QByteArrayView(), 4, 1), 0);
}

TEST(Crc16, AppendedHighByteFirstLeavesZeroResidue)
{
    const QByteArray frames[] = {QByteArray("123456789"), bytes({0x01, 0xFE, 0x11, 0x30}),
                                 bytes({0x3B, 0x34, 0x12, 0xA5}), bytes({0xFF}), QByteArray(300, '\x55')};
    for (const QByteArray &data : frames) {
        QByteArray frame = data;
        appendCrc16(frame);
        ASSERT_EQ(frame.size(), data.size() + 2);
        const quint16 crc = Crc16(data);
        EXPECT_EQ(quint8(frame.at(frame.size() - 2)), crc >> 8);
        EXPECT_EQ(quint8(frame.at(frame.size() - 1)), crc & 0xFF);
        EXPECT_EQ(Crc16(frame), 0) << data.toHex().constData();

        // A single flipped bit anywhere is caught.
        for (int i = 0; i < frame.size(); i += 3) {
            // In the eleven-byte frame i takes 0, 3, 6 and 9, so the checksum is hit as well:
            // index 9 is its high byte.
            QByteArray broken = frame;
            broken[i] = char(broken[i] ^ 0x10);
            EXPECT_NE(Crc16(broken), 0) << "byte " << i;
        }
    }
    EXPECT_EQ(Crc16(QByteArray("123456789") + bytes({0x31, 0xC3})), 0);
    // Low byte first is not the frame order.
    EXPECT_NE(Crc16(QByteArray("123456789") + bytes({0xC3, 0x31})), 0);
}

TEST(Crc16, ShortStringModeSkipsTheLengthByte)
{
    QByteArray shortString = bytes({9}) + QByteArray("123456789");
    EXPECT_EQ(Crc16(shortString, 9, 1), 0x31C3);
    // The count decides how many characters are covered, not the 9 stored in the length byte.
    EXPECT_EQ(Crc16(shortString, 4, 1), Crc16(QByteArrayView("1234")));
    // Mode 2 on the same buffer covers the length byte.
    EXPECT_EQ(Crc16(shortString, 10, 2), Crc16(shortString));
    EXPECT_NE(Crc16(shortString, 10, 2), 0x31C3);
}

TEST(Crc16, CountIsClampedToTheBuffer)
{
    const QByteArray data("123456789");
    EXPECT_EQ(Crc16(data, 100, 2), 0x31C3);
    EXPECT_EQ(Crc16(bytes({9}) + data, 100, 1), 0x31C3);
    EXPECT_EQ(Crc16(data, 3, 2), Crc16(QByteArrayView("123")));
}

} // namespace
