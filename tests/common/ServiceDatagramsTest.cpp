/*
 * Checks the byte layout of the service datagrams and that the parse functions undo what the build
 * functions write. A request carries two names, each a length byte with a field of four
 * characters, then a command byte. The discovery reply is built from a request: it opens with that
 * request's workstation field and adds the server's name and root. A whole datagram gives 0 when
 * Crc16 runs over it, checksum included.
 */
#include "common/ServiceDatagrams.h"
#include "common/Crc16.h"

#include <gtest/gtest.h>

using namespace service;

TEST(ServiceDatagrams, RequestRoundTripAndLayout)
{
    const QByteArray req = buildRequest(QStringLiteral("VS01"), QStringLiteral("DISP12"), KeepAlive);
    ASSERT_EQ(req.size(), RequestSize);
    EXPECT_EQ(req[0], 4);
    EXPECT_EQ(req.mid(1, 4), QByteArray("VS01"));
    EXPECT_EQ(req[5], 4); // six characters cut to four
    EXPECT_EQ(req.mid(6, 4), QByteArray("DISP"));
    EXPECT_EQ(req[10], 'T');
    EXPECT_EQ(Crc16(req), 0);
    const auto parsed = parseRequest(req);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->workstation, QStringLiteral("DISP"));
    EXPECT_EQ(parsed->command, 'T');
}

TEST(ServiceDatagrams, BadRequestsAreRefused)
{
    const QByteArray good = buildRequest(QStringLiteral("A"), QStringLiteral("B"), Discovery);
    QByteArray flipped = good;
    // The first name is the single letter A in byte 1, so byte 3 is filling of its field; nothing
    // but the checksum can show that it was changed.
    flipped[3] = char(flipped[3] ^ 0x01);
    const QByteArray cases[] = {good.left(12), good + '\0', flipped, QByteArray(), QByteArray(1000, 'x')};
    for (const QByteArray &c : cases)
        EXPECT_FALSE(parseRequest(c)) << c.size();
}

TEST(ServiceDatagrams, ShortStringLengthIsClampedToItsField)
{
    QByteArray data = shortString(QStringLiteral("AB"), 4);
    data[0] = char(200); // a lying length byte
    EXPECT_EQ(readShortString(data, 0, 4), QStringLiteral("AB\0\0").left(4));
    EXPECT_EQ(readShortString(data, 0, 4).size(), 4);
    // Length 9 with two bytes behind it: reading stops at the end of the data. The literal is
    // split because a and b are hexadecimal digits and would be taken into the escape.
    EXPECT_EQ(readShortString(QByteArray("\x09"
                                         "ab",
                                         3),
                              0, 4),
              QStringLiteral("ab"));
    EXPECT_EQ(readShortString(QByteArray(), 0, 4), QString());
    // Cyrillic goes out as one byte a letter in Windows-1251, so the limit of 4 counts letters: CF
    // F3 EB FC is Пуль.
    EXPECT_EQ(shortString(QStringLiteral("Пульт-1"), 4), QByteArray("\x04\xCF\xF3\xEB\xFC", 5));
}

TEST(ServiceDatagrams, DiscoveryReplyCarriesNamesAndRoot)
{
    const QByteArray req = buildRequest(QStringLiteral("SRV"), QStringLiteral("DISPAT"), Discovery);
    const QByteArray reply =
        buildDiscoveryReply(req, QStringLiteral("SERVER1"), QStringLiteral("//10.0.0.5/opt/st/"));
    ASSERT_EQ(reply.size(), DiscoveryReplySize);
    EXPECT_EQ(reply.left(5), req.mid(5, 5));
    EXPECT_EQ(reply.mid(5, 5), QByteArray("\x04SERV", 5));
    EXPECT_EQ(Crc16(reply), 0);
    const auto parsed = parseDiscoveryReply(reply);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->workstation, QStringLiteral("DISP"));
    EXPECT_EQ(parsed->root, QStringLiteral("//10.0.0.5/opt/st/"));
    const QByteArray ka = buildKeepAliveReply(req, QStringLiteral("SERVER1"));
    ASSERT_EQ(ka.size(), KeepAliveReplySize);
    EXPECT_EQ(ka[10], 'A');
    EXPECT_EQ(Crc16(ka), 0);
}
