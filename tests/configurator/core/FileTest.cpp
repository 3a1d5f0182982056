// Write packets, the packet queue and configuration files: the saved bytes are compared with a file
// laid out here from the packet format, and loading covers the signature variants, short and long
// files, the other build's files and the reserve list.
#include "configurator/core/ConfigFile.h"
#include "configurator/core/Decode.h"
#include "configurator/core/Write.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace quillon;

namespace
{

// CRC-16, polynomial 0x1021, initial 0, bit by bit (independent of the table-driven routine).
quint16 slowCrc(const QByteArray &bytes)
{
    quint16 crc = 0;
    for (const char c : bytes) {
        // The byte enters at the top because bits are taken highest first. The byte 0x01 gives
        // 0x0100, seven shifts make it 0x8000, and the eighth drops the top bit and leaves 0x1021.
        // The quint8 cast keeps bytes from 0x80 up from being sign-extended.
        crc ^= quint16(quint8(c) << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
    }
    return crc;
}

// Six bytes: 0x3B, the address low byte first, the data, then the CRC high byte first. Address
// 14100 is 0x3714, so its packet begins 3B 14 37.
QByteArray packet(int address, quint8 data)
{
    QByteArray p;
    p.append(char(0x3B)).append(char(address & 0xFF)).append(char(address >> 8)).append(char(data));
    const quint16 crc = slowCrc(p);
    p.append(char(crc >> 8)).append(char(crc & 0xFF));
    return p;
}

// The file an image must give: signature, one record we do not compare, then a packet per byte.
QByteArray expectedFileBody(const QByteArray &image)
{
    // The address is the byte's index in the image, so the packet of byte a stands at offset 12 +
    // 6 * a of a saved file, after the signature and record 1.
    QByteArray out;
    for (int a = 0; a < image.size(); ++a)
        out += packet(a, quint8(image[a]));
    return out;
}

// The server address and server port stay at their defaults, and the header laid out by hand below
// counts on that.
TransceiverSettings settings()
{
    TransceiverSettings s;
    s.factoryNumber = QStringLiteral("4095");
    s.localIp = QStringLiteral("172.16.0.9");
    s.localPort = QStringLiteral("9998");
    s.gatewayIp = QStringLiteral("172.16.0.1");
    s.apn = QStringLiteral("gprs.example.net");
    s.baud = QStringLiteral("19200");
    s.periodHB = 25;
    s.frmt = frmt::Usb;
    s.convert = convert::ZeroToA;
    s.etherProt = ether::Sarn;
    return s;
}

// The rows differ so that a swapped record or field shows. Type 520 needs two bytes and 100 only
// one; the accounts run from A000 and stay four hex digits long even for 600 rows.
QList<ObjectRow> rows(int count)
{
    QList<ObjectRow> out;
    for (int i = 0; i < count; ++i) {
        ObjectRow r;
        r.obj = QString::number(i + 1).rightJustified(4, QLatin1Char('0'));
        r.account = QString::number(0xA000 + i, 16).toUpper();
        r.typeId = i % 2 ? 520 : 100;
        r.prot = 4;
        r.waitTest = i;
        r.p1 = QStringLiteral("+380");
        out.push_back(r);
    }
    return out;
}

// Goes the whole way of a save: settings and rows into an image, the image into packets, the
// packets into file bytes. The reserve addresses go into the image first, and the tests expect
// them to survive buildImage.
QByteArray savedFile(const TransceiverSettings &s, const QList<ObjectRow> &list, int n,
                     const QList<quint32> &reserve = {})
{
    ConfigImage image(n);
    image.setReserveAddresses(reserve);
    EXPECT_FALSE(buildImage(s, list, image));
    PacketQueue q;
    queueImage(image, q);
    return fileBytes(q);
}

} // namespace

TEST(WritePacket, LayoutAndCrcOverTheFirstFourBytes)
{
    // 14100 is the first header byte of a 300-record image (300 * 47) and 28621 the last byte of a
    // 600-record one (600 * 47 + 422 - 1). 0x1234 shows swapped address bytes, and 0x80 and 0xFF
    // show a sign extension of the data.
    for (const auto &[address, data] : {std::pair{0, 0}, {14100, 0x31}, {28621, 0xFF}, {0x1234, 0x80}}) {
        const WritePacket p = makeWritePacket(quint16(address), quint8(data));
        const QByteArray bytes(reinterpret_cast<const char *>(p.data()), 6);
        EXPECT_EQ(bytes, packet(address, quint8(data)));
        // With initial value 0 and the CRC appended high byte first, the CRC over all six bytes
        // comes out as 0.
        EXPECT_EQ(slowCrc(bytes), 0) << "a receiver's check over data and CRC";
    }
}

TEST(PacketQueue, EveryImageByteInAddressOrder)
{
    for (const int n : {300, 600}) {
        ConfigImage image(n);
        image.setByte(5, 0x42);
        // The header is 422 bytes long, so 421 is its last byte and must arrive in the last
        // packet.
        image.setHeaderByte(421, 0x99);
        PacketQueue q;
        q.QueuePacket(1, 1); // a previous write's packets are dropped
        queueImage(image, q);
        // 14522 packets for 300 records and 28622 for 600. The dropped packet would make it one
        // more.
        ASSERT_EQ(q.size(), n * 47 + 422);
        for (int i = 0; i < q.size(); ++i)
            ASSERT_EQ(packetAddress(q.at(i)), i);
        EXPECT_EQ(packetData(q.at(5)), 0x42);
        EXPECT_EQ(packetData(q.at(q.size() - 1)), 0x99);
    }
}

TEST(ConfigFile, SavedBytesAreSignatureAndPacketsOfTheImage)
{
    for (const int n : {300, 600}) {
        SCOPED_TRACE(n);
        const QByteArray file = savedFile(settings(), rows(3), n, {StrToIp(QStringLiteral("1.2.3.4"))});
        // The signature and record 1 take 12 bytes and each image byte takes 6: 12 + 6 * 14522 =
        // 87144 and 12 + 6 * 28622 = 171744.
        ASSERT_EQ(file.size(), n == 300 ? 87144 : 171744);
        EXPECT_EQ(file.left(6), QByteArray("TransP"));
        // The content of record 1 is not laid out here; it only must not be all zeros.
        EXPECT_NE(file.mid(6, 6), QByteArray(6, '\0'));

        // The image laid out by hand.
        QByteArray image(n * 47 + 422, '\0');
        const auto list = rows(3);
        for (int k = 0; k < 3; ++k) {
            // Records are 47 bytes each, so record 2 starts at byte 94. The offsets below count
            // from the start of the record.
            const int b = k * 47;
            image.replace(b, 4, "+380");
            image.replace(b + 26, 4, list[k].account.toLatin1());
            image.replace(b + 30, 4, list[k].obj.toLatin1());
            // The type is split: the low byte stands here and the high byte at offset 45. 520 is
            // 0x0208, so 08 goes here and 02 there.
            image[b + 34] = char(list[k].typeId & 0xFF);
            image[b + 35] = 4;
            // The wait is stored times 60, so record 2 holds 120. One byte is enough for these
            // three rows; greater waits need more.
            image[b + 36] = char(k * 60);
            image[b + 45] = char(list[k].typeId >> 8);
        }
        const int h = n * 47;
        // Numbers stand low byte first: 4095 is 0x0FFF and gives ff 0f 00 00. The IP addresses
        // stand in reading order. The fields add up to 22 bytes, which is where the next one
        // begins.
        const QByteArray header = QByteArray::fromHex("0000"     // 0, DHCP off
                                                      "c0a80103" // server 192.168.1.3
                                                      "ac100009" // own 172.16.0.9
                                                      "ac100001" // gateway
                                                      "ff0f0000" // 4095
                                                      "0f27"     // 9999
                                                      "0e27");   // 9998
        image.replace(h, header.size(), header);
        image.replace(h + 22, 16, "gprs.example.net");
        image[h + 86] = char(0x0F);
        image[h + 87] = char(0x27);
        image.replace(h + 88, 5, "19200");
        image[h + 97] = 25;
        image[h + 101] = char(1 + 32 + 128);
        image.replace(h + 102, 4, QByteArray::fromHex("01020304"));
        // Compared inside EXPECT_TRUE, so a mismatch does not print tens of thousands of bytes.
        EXPECT_TRUE(file.mid(12) == expectedFileBody(image)) << "the packets differ from the hand-made image";
    }
}

TEST(ConfigFile, RoundTripGivesTheSameWindowInBothBuilds)
{
    for (const int n : {300, 600}) {
        SCOPED_TRACE(n);
        TransceiverSettings s = settings();
        s.dhcp = 1;
        const QList<quint32> reserve = {StrToIp(QStringLiteral("10.0.0.1")),
                                        StrToIp(QStringLiteral("10.0.0.2"))};
        // Every slot of the image is filled, so the last record, right before the header, is
        // checked too.
        const auto list = rows(n);
        const QByteArray file = savedFile(s, list, n, reserve);

        ConfigImage image(n);
        TransceiverSettings loaded;
        // Differs from the saved 1, so a load that took over the DHCP byte would be seen. The old
        // entry in reserveList serves the same end: it must be gone after the load.
        loaded.dhcp = 0;
        QStringList reserveList = {QStringLiteral("old")};
        ASSERT_EQ(loadConfigFile(file, image, loaded, reserveList), LoadStatus::Loaded);
        EXPECT_EQ(reserveList, (QStringList{"10.0.0.1", "10.0.0.2"}));
        EXPECT_EQ(image.reserveAddresses(), reserve);
        EXPECT_EQ(loaded.dhcp, 0) << "the DHCP choice keeps its current value";
        TransceiverSettings expected = s;
        expected.dhcp = 0;
        // The saved own address comes back in lanAddress as well, so the expected settings need it
        // there.
        expected.lanAddress = s.localIp;
        EXPECT_EQ(loaded, expected);
        const auto back = decodeRecords(image, [](int) { return QStringLiteral("x"); });
        ASSERT_EQ(back.size(), n);
        for (int i = 0; i < n; ++i) {
            EXPECT_EQ(back[i].obj, list[i].obj);
            EXPECT_EQ(back[i].account, list[i].account);
            EXPECT_EQ(back[i].typeId, list[i].typeId);
            EXPECT_EQ(back[i].waitTest, list[i].waitTest);
            EXPECT_EQ(back[i].p1, list[i].p1);
        }
        // Saved again, the file is the same byte for byte (the DHCP byte aside, which is not loaded).
        ConfigImage again(n);
        again.setReserveAddresses(image.reserveAddresses());
        TransceiverSettings resaved = loaded;
        // The load kept 0 while the file was saved with 1; without this the two files would differ
        // in that byte.
        resaved.dhcp = 1;
        ASSERT_FALSE(buildImage(resaved, back, again));
        PacketQueue q;
        queueImage(again, q);
        EXPECT_TRUE(fileBytes(q) == file);
    }
}

TEST(ConfigFile, SignatureVariants)
{
    const QByteArray file = savedFile(settings(), rows(2), 300);
    // "TransX": the packets follow the signature at once.
    QByteArray transX = file;
    transX[5] = 'X';
    // Cuts out record 1, so the first packet follows the six signature bytes.
    transX.remove(6, 6);
    ConfigImage image(300);
    TransceiverSettings s;
    QStringList reserve;
    EXPECT_EQ(loadConfigFile(transX, image, s, reserve), LoadStatus::Loaded);
    EXPECT_EQ(s.factoryNumber, QStringLiteral("4095"));
    // Offset 26 is the account field of record 0; the right text there shows that the packets were
    // read from the right place.
    EXPECT_EQ(image.bytes().mid(26, 4), QByteArray("A000"));

    QByteArray other = file;
    // The length stays right, so the refusal can only come from the signature.
    other.replace(0, 5, "Trams");
    TransceiverSettings untouched;
    s = untouched;
    reserve = QStringList{QStringLiteral("9.9.9.9")};
    ConfigImage fresh(300);
    EXPECT_EQ(loadConfigFile(other, fresh, s, reserve), LoadStatus::NotTrans);
    EXPECT_EQ(s, untouched);
    EXPECT_EQ(reserve, QStringList{QStringLiteral("9.9.9.9")});
    EXPECT_EQ(fresh.bytes(), ConfigImage(300).bytes());
}

TEST(ConfigFile, SizeChecksRefuseBeforeAnythingChanges)
{
    const QByteArray file = savedFile(settings(), rows(1), 600);
    // The 600-record file is the longest size accepted, so one packet more is too long. One byte
    // less, or 603 bytes, is not a multiple of 6. Six bytes are a multiple of 6 and are still too
    // short.
    const struct {
        QByteArray bytes;
        LoadStatus status;
    } cases[] = {
        {QByteArray(), LoadStatus::TooShort},
        {QByteArray("TransP"), LoadStatus::TooShort},
        {file + packet(0, 0), LoadStatus::TooLong},
        {file.left(file.size() - 1), LoadStatus::BadLength},
        {file.left(6 * 100 + 3), LoadStatus::BadLength},
    };
    for (const auto &c : cases) {
        // Without a capacity the check knows no build. The load below uses a 300-record image and
        // still gives the same status, so these faults are told before a file is recognised as the
        // other build's.
        EXPECT_EQ(checkFileSize(c.bytes.size()), c.status) << c.bytes.size();
        ConfigImage image(300);
        TransceiverSettings s;
        QStringList reserve{QStringLiteral("1.1.1.1")};
        EXPECT_EQ(loadConfigFile(c.bytes, image, s, reserve), c.status);
        EXPECT_EQ(s, TransceiverSettings());
        EXPECT_EQ(reserve.size(), 1);
    }
    EXPECT_EQ(checkFileSize(file.size()), LoadStatus::Loaded);
}

TEST(ConfigFile, OnlyTheBuildsOwnSizeIsRead)
{
    for (const int n : {300, 600}) {
        SCOPED_TRACE(n);
        const int other = n == 300 ? 600 : 300;
        const QByteArray file = savedFile(settings(), rows(3), n);
        // Two lengths are right for each build: the full one with "TransP" and one 6 bytes shorter
        // with "TransX". For 300 records these are 87144 and 87138.
        QByteArray transX = file; // no record 1: one record shorter
        transX[5] = 'X';
        transX.remove(6, 6);
        // This file and extraRecord each have a length that is right for the other signature. The
        // size check alone lets them pass, and the load refuses them once it has read the
        // signature.
        QByteArray missingRecord1 = transX; // "TransP" without record 1
        missingRecord1[5] = 'P';
        QByteArray extraRecord = file; // "TransX" with record 1 kept
        extraRecord[5] = 'X';
        const struct {
            QByteArray bytes;
            LoadStatus sizeCheck; // before the file is read
            LoadStatus status;    // the load, once the signature is known
        } cases[] = {
            {file, LoadStatus::Loaded, LoadStatus::Loaded},
            {transX, LoadStatus::Loaded, LoadStatus::Loaded},
            {savedFile(settings(), rows(3), other), LoadStatus::OtherBuild, LoadStatus::OtherBuild},
            {file.left(12 + 6 * 100), LoadStatus::WrongSize, LoadStatus::WrongSize}, // ends in the records
            {file.left(12 + 6 * (n * 47 + 30)), LoadStatus::WrongSize,
             LoadStatus::WrongSize}, // in the header
            {file.left(file.size() - 12), LoadStatus::WrongSize, LoadStatus::WrongSize},
            {file + packet(n * 47 + 200, 0), n == 600 ? LoadStatus::TooLong : LoadStatus::WrongSize,
             n == 600 ? LoadStatus::TooLong : LoadStatus::WrongSize},
            {missingRecord1, LoadStatus::Loaded, LoadStatus::WrongSize},
            {extraRecord, LoadStatus::Loaded, LoadStatus::WrongSize},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(c.bytes.size());
            EXPECT_EQ(checkFileSize(c.bytes.size(), n), c.sizeCheck);
            ConfigImage image(n);
            // A mark in the image: without it, an image cleared by a refused load would look the
            // same as one left alone.
            image.setByte(0, 'x');
            const QByteArray imageBefore = image.bytes();
            TransceiverSettings s;
            QStringList reserve{QStringLiteral("1.1.1.1")};
            EXPECT_EQ(loadConfigFile(c.bytes, image, s, reserve), c.status);
            if (c.status == LoadStatus::Loaded) {
                EXPECT_EQ(s.factoryNumber, QStringLiteral("4095"));
                continue;
            }
            EXPECT_EQ(s, TransceiverSettings()) << "nothing is read";
            EXPECT_EQ(reserve, QStringList{QStringLiteral("1.1.1.1")});
            EXPECT_TRUE(image.bytes() == imageBefore);
        }
        // Recognises the size of either build, with or without record 1. One packet more than the
        // full size belongs to neither and gives 0.
        EXPECT_EQ(capacityOfFileSize(fileSizeFor(other)), other);
        EXPECT_EQ(capacityOfFileSize(fileSizeFor(other) - 6), other);
        EXPECT_EQ(capacityOfFileSize(fileSizeFor(n) + 6), 0);
    }
}

TEST(ConfigFile, PacketsRunningOutInsideAFieldKeepWhatWasLoaded)
{
    // A file of the right size whose packets are out of order: the packet of header byte 94 carries
    // address 0, so the records start there and the file ends inside them.
    const QByteArray file = savedFile(settings(), rows(3), 300);
    QByteArray bad = file;
    // Header byte 94 is image byte 14194, so its packet starts at 12 + 6 * 14194 = 85176. From
    // there 328 packets are left, far fewer than the 14100 that the records need.
    const int at = 12 + 6 * (14100 + 94);
    bad.replace(at, 6, packet(0, 'Z'));
    ConfigImage image(300);
    TransceiverSettings s;
    QStringList reserve{QStringLiteral("1.1.1.1")};
    EXPECT_EQ(loadConfigFile(bad, image, s, reserve), LoadStatus::Incomplete);
    EXPECT_EQ(s.factoryNumber, QStringLiteral("4095")) << "the fields before stay";
    EXPECT_EQ(s.apn, QStringLiteral("gprs.example.net"));
    // The period is header byte 97, behind the changed packet; the number and the APN lie before
    // byte 94.
    EXPECT_EQ(s.periodHB, TransceiverSettings().periodHB) << "the fields after are not read";
    EXPECT_EQ(image.byte(0), 'Z');
    EXPECT_TRUE(reserve.isEmpty()) << "the reserve list is emptied before the packets are walked";
}

TEST(ConfigFile, LoadedValuesTheWindowCannotShowAreNamed)
{
    // Each case breaks one field of good settings. control is the window control the finding must
    // name, label a part of its text, and refuses tells a value that is only reported from one
    // that is replaced by a default.
    const struct {
        void (*breakIt)(TransceiverSettings &);
        const char *control;
        const char *label;
        bool refuses;
    } cases[] = {
        {[](TransceiverSettings &s) { s.factoryNumber = QStringLiteral("123456"); }, "EditMAC",
         "Заводской номер", true},
        {[](TransceiverSettings &s) { s.factoryNumber = QStringLiteral("4294967295"); }, "EditMAC",
         "4294967295", true},
        {[](TransceiverSettings &s) { s.frmt = 5; }, "FrmtRadioGroup", "Протокол и канал", true},
        {[](TransceiverSettings &s) { s.baud = QStringLiteral("1234"); }, "BaudBox", "\"1234\"", true},
        {[](TransceiverSettings &s) { s.baud = QString(); }, "BaudBox", "Скорость", true},
        {[](TransceiverSettings &s) { s.baud = QString::fromLatin1("96\x01"); }, "BaudBox", "96\\x01", true},
        {[](TransceiverSettings &s) { s.periodHB = 0; }, "PeriodHB", "Период теста", true},
        {[](TransceiverSettings &s) { s.periodHB = 3601; }, "PeriodHB", "3601", true},
        {[](TransceiverSettings &s) { s.periodHB = -1; }, "PeriodHB", "4294967295", true},
        {[](TransceiverSettings &s) { s.apn = QString::fromLatin1("inter\xC0net"); }, "EditAPN", "\\xC0",
         true},
        {[](TransceiverSettings &s) { s.apn = QString::fromLatin1("a\tb"); }, "EditAPN", "позиции 2", true},
        {[](TransceiverSettings &s) { s.serverPort = QStringLiteral("0"); }, "EditPort1_PCN", "IP-порт СИ",
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.control);
        TransceiverSettings s = settings();
        c.breakIt(s);
        // Kept because reviewLoadedSettings may change s. A period of -1 is reported as
        // 4294967295, its unsigned 32-bit reading, and the position in the APN counts from 1, so
        // the tab in "a\tb" is at 2.
        const TransceiverSettings loaded = s;
        const QList<LoadFinding> findings = reviewLoadedSettings(s);
        ASSERT_EQ(findings.size(), 1);
        EXPECT_EQ(findings[0].control, QString::fromLatin1(c.control));
        EXPECT_EQ(findings[0].refuses, c.refuses);
        EXPECT_TRUE(findings[0].text.contains(QString::fromUtf8(c.label))) << qPrintable(findings[0].text);
        if (c.refuses) {
            EXPECT_EQ(s, loaded) << "a refused value is left for the caller to drop";
        } else {
            // Port 0 is not refused but replaced by 9999, and the text names the new value.
            EXPECT_EQ(s.serverPort, QStringLiteral("9999"));
            EXPECT_TRUE(findings[0].text.contains(QStringLiteral("9999")));
            TransceiverSettings rest = s;
            // Puts the loaded port back, so the comparison covers the other fields alone.
            rest.serverPort = loaded.serverPort;
            EXPECT_EQ(rest, loaded) << "nothing else is changed";
        }
    }
    // Good values, the bounds among them, give nothing.
    for (const int period : {1, 3600}) {
        TransceiverSettings s = settings();
        s.periodHB = period;
        s.factoryNumber = QStringLiteral("99999");
        s.apn = QString(64, QLatin1Char('~'));
        s.serverPort = QStringLiteral("65535");
        for (const QString &baud : baudRates()) {
            s.baud = baud;
            EXPECT_TRUE(reviewLoadedSettings(s).isEmpty()) << qPrintable(baud);
        }
    }
    // Several at once: every one is named, in the order of the window's fields.
    TransceiverSettings s = settings();
    // The port is broken first and the number last, while the findings must come the other way
    // round: the order is the review's own.
    s.serverPort = QStringLiteral("0");
    s.periodHB = 0;
    s.factoryNumber = QStringLiteral("100000");
    QStringList controls;
    for (const LoadFinding &f : reviewLoadedSettings(s))
        controls << f.control;
    EXPECT_EQ(controls, (QStringList{"EditMAC", "PeriodHB", "EditPort1_PCN"}));
}

TEST(ConfigFile, OtherBuildsFiles)
{
    // Neither build reads the other's file: the 600-record build would stop inside its records,
    // the 300-record build would read record bytes beyond its 300 slots as header fields.
    for (const auto &[fileN, buildN] : {std::pair{300, 600}, {600, 300}}) {
        SCOPED_TRACE(buildN);
        // The 600-record file gets 301 rows because record 300 is the one that matters: it starts
        // at byte 300 * 47 = 14100, where a 300-record image has its header. Its first six bytes
        // would be read as header bytes 0 to 5, and the server address is bytes 2 to 5.
        QList<ObjectRow> list = rows(std::min(fileN, 301));
        if (fileN == 600)
            list[300].p1 = QString::fromLatin1("+3\x0a\x01\x02\x03", 6); // would become the server address
        const QByteArray file = savedFile(settings(), list, fileN);
        EXPECT_EQ(checkFileSize(file.size(), buildN), LoadStatus::OtherBuild);
        ConfigImage image(buildN);
        TransceiverSettings s;
        QStringList reserve;
        EXPECT_EQ(loadConfigFile(file, image, s, reserve), LoadStatus::OtherBuild);
        EXPECT_EQ(s, TransceiverSettings());
        // No record may have reached the image, not even those that would fit its slots.
        EXPECT_TRUE(decodeRecords(image, {}).isEmpty());
    }
}

TEST(ConfigFile, ThreeReserveAddressesReplaceFive)
{
    QList<quint32> five, three;
    for (int i = 1; i <= 5; ++i)
        five.push_back(StrToIp(QStringLiteral("10.0.0.%1").arg(i)));
    for (int i = 1; i <= 3; ++i)
        three.push_back(StrToIp(QStringLiteral("10.9.0.%1").arg(i)));
    ConfigImage image(300);
    // Both the image and the list start with five addresses. A load that only overwrote the first
    // three would leave two old ones behind.
    image.setReserveAddresses(five);
    QStringList reserve = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
    TransceiverSettings s;
    ASSERT_EQ(loadConfigFile(savedFile(settings(), rows(1), 300, three), image, s, reserve),
              LoadStatus::Loaded);
    EXPECT_EQ(reserve, (QStringList{"10.9.0.1", "10.9.0.2", "10.9.0.3"}));
    EXPECT_EQ(image.reserveAddresses(), three);
    // Index 3 is the first slot after the three loaded; it must be cleared to 0.
    EXPECT_EQ(image.reserveAddress(3), 0u);
}

TEST(ConfigFile, AtomicSaveKeepsTheOldFileOnFailure)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("4095.jqt"));
    QString error;
    ASSERT_TRUE(writeFileAtomically(path, QByteArray("old"), &error)) << qPrintable(error);
    // The second write meets an existing file and must replace its content.
    ASSERT_TRUE(writeFileAtomically(path, QByteArray("new"), &error));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("new"));
    f.close();
    // A folder that cannot take the temporary file: the old file stays whole.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0500), 0);
    // Root can write in spite of mode 0500, and the failure cannot be provoked then. The probe
    // finds this out by trying, and the checks below run only if it was refused.
    QFile probe(dir.filePath(QStringLiteral("probe")));
    const bool folderRefuses = !probe.open(QIODevice::WriteOnly); // not when run as root
    probe.close();
    // If the probe could be created it must go again, or the folder listing at the end would show
    // it.
    probe.remove();
    if (folderRefuses) {
        EXPECT_FALSE(writeFileAtomically(path, QByteArray("lost"), &error));
        EXPECT_FALSE(error.isEmpty());
        // Opens the path again, so it reads whatever file now has that name.
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("new"));
    }
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    // The rights are back, so the folder can be listed and later removed. Only the target file may
    // be there: neither the good writes nor the failed one may leave a temporary file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("4095.jqt")});
}
