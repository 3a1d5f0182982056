/*
 * Reads an image's bytes back into the values the window edits, the reverse of buildImage. The
 * header is decoded into existing settings, so fields it does not cover, such as dhcp and
 * lanAddress, keep what they held, while the records become a fresh list of rows. Both header
 * paths split the flags byte through the same two helpers. Ranges are not checked here: whatever
 * the bytes hold is passed on.
 */
#include "configurator/core/Decode.h"

#include "configurator/core/ObjectRules.h"

namespace quillon
{

namespace
{

// The transfer mode sets whether the device type can be chosen; without it there is none.
void applyFrmtAndEther(quint8 flags, TransceiverSettings &s)
{
    s.frmt = flags & flag::FrmtMask;
    s.etherProtEnabled = s.frmt != frmt::Autonomous;
    // Bit 7 alone is the device type, 0 or 1 like ether::Kwz and ether::Sarn. Flags 0x91 give frmt
    // 1 and etherProt 1; 0x82 is Autonomous, so bit 7 is ignored.
    s.etherProt = s.frmt == frmt::Autonomous ? ether::None : (flags >> 7);
}

void applyConvert(int bits, TransceiverSettings &s)
{
    // Both bits set (0x30) match no case and keep the earlier choice.
    if (bits == 0)
        s.convert = convert::None;
    else if (bits == flag::AToZero)
        s.convert = convert::AToZero;
    else if (bits == flag::ZeroToA)
        s.convert = convert::ZeroToA;
    // anything else leaves the choice as it was
}

} // namespace

QString unknownTypeName()
{
    return QStringLiteral("Тип ППК не определен");
}

void decodeHeader(const ConfigImage &image, TransceiverSettings &s)
{
    s.apn = QString::fromLatin1(image.headerText(hdr::Apn, hdr::ApnSize));
    s.factoryNumber = QString::number(image.header32(hdr::FactoryNumber));
    const quint8 flags = image.headerByte(hdr::Flags);
    applyFrmtAndEther(flags, s);
    applyConvert(image.capacity() >= 600 ? (flags & 0xF0) : (flags & 0x30), s);
    s.serverPort = QString::number(image.header16(hdr::ServerPort));
    s.localPort = QString::number(image.header16(hdr::LocalPort));
    s.serverIp = IpToStr(image.header32(hdr::ServerIp));
    s.gatewayIp = IpToStr(image.header32(hdr::Gateway));
    s.localIp = IpToStr(image.header32(hdr::LocalIp));
    s.periodHB = int(image.header32(hdr::TestPeriod));
    s.baud = QString::fromLatin1(image.headerText(hdr::Baud, hdr::BaudSize));
}

void applyLoadedFlags(quint8 flags, TransceiverSettings &s)
{
    applyFrmtAndEther(flags, s);
    applyConvert(flags & 0x30, s);
}

QList<ObjectRow> decodeRecords(const ConfigImage &image, const TypeNameLookup &typeName)
{
    QList<ObjectRow> rows;
    const QByteArray &bytes = image.bytes();
    for (int slot = 1; slot <= image.capacity(); ++slot) {
        const int base = image.recordOffset(slot);
        // An empty account marks a free slot, whatever else the record holds.
        if (bytes[base + rec::Account] == '\0')
            continue;
        ObjectRow row;
        row.recNmb = slot;
        row.p1 = QString::fromLatin1(zeroTerminated(bytes, base + rec::P1, rec::PhoneSize));
        row.p2 = QString::fromLatin1(zeroTerminated(bytes, base + rec::P2, rec::PhoneSize));
        row.obj = QString::fromLatin1(zeroTerminated(bytes, base + rec::Obj, rec::CodeSize));
        row.account = QString::fromLatin1(zeroTerminated(bytes, base + rec::Account, rec::CodeSize));
        // Stored in seconds, shown in minutes; the remainder is dropped, so 90 s reads as 1.
        row.waitTest = int(readLe32(bytes, base + rec::WaitTest) / 60);
        row.aF = quint8(bytes[base + rec::TypeHigh]);
        row.prot = quint8(bytes[base + rec::Prot]);
        row.frmt = quint8(bytes[base + rec::Frmt]);
        // High byte 2 and low byte 8 give 520. The name is looked up under the translated number.
        row.typeId =
            translateTypeCode(quint8(bytes[base + rec::TypeHigh]) * 256 + quint8(bytes[base + rec::TypeLow]));
        const QString name = typeName ? typeName(row.typeId) : QString();
        row.nPpk = name.isEmpty() ? unknownTypeName() : name;
        rows.push_back(row);
    }
    return rows;
}

} // namespace quillon
