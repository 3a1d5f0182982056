/*
 * Keeps the image as one flat byte array and reads and writes numbers and text in it. The header
 * accessors add headerOffset(), so callers pass the same hdr offsets for either capacity. The
 * constructor sets the size and fills it with zeros; later writes replace bytes in place, and
 * callers must keep offsets inside the array.
 */
#include "configurator/core/Image.h"

#include <QStringList>

namespace quillon
{

quint32 StrToIp(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return 0;
    quint32 address = 0;
    for (int i = 0; i < 4; ++i) {
        const QString &part = parts[i];
        if (part.isEmpty() || part.size() > 3)
            return 0;
        // toInt alone would accept a sign: "+12" has three characters and parses as 12.
        for (const QChar c : part)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return 0;
        const int value = part.toInt();
        if (value > 255)
            return 0;
        address |= quint32(value) << (8 * i);
    }
    return address;
}

QString IpToStr(quint32 address)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 24) & 0xFF);
}

quint16 readLe16(const QByteArray &bytes, int offset)
{
    // Without the quint8 casts a signed char such as 0x90 would fill the upper bits with ones.
    return quint16(quint8(bytes[offset]) | quint8(bytes[offset + 1]) << 8);
}

quint32 readLe32(const QByteArray &bytes, int offset)
{
    quint32 v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | quint8(bytes[offset + i]);
    return v;
}

void writeLe16(QByteArray &bytes, int offset, quint16 value)
{
    bytes[offset] = char(value & 0xFF);
    bytes[offset + 1] = char(value >> 8);
}

void writeLe32(QByteArray &bytes, int offset, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = char((value >> (8 * i)) & 0xFF);
}

QByteArray zeroTerminated(const QByteArray &bytes, int offset, int size)
{
    // A field filled to its last byte has no zero and comes back whole.
    QByteArray out = bytes.mid(offset, size);
    const int zero = int(out.indexOf('\0'));
    if (zero >= 0)
        out.truncate(zero);
    return out;
}

ConfigImage::ConfigImage(int capacity) : capacity_(capacity), bytes_(sizeFor(capacity), '\0') {}

quint16 ConfigImage::header16(int offset) const
{
    return readLe16(bytes_, headerOffset() + offset);
}

quint32 ConfigImage::header32(int offset) const
{
    return readLe32(bytes_, headerOffset() + offset);
}

void ConfigImage::setHeader16(int offset, quint16 value)
{
    writeLe16(bytes_, headerOffset() + offset, value);
}

void ConfigImage::setHeader32(int offset, quint32 value)
{
    writeLe32(bytes_, headerOffset() + offset, value);
}

void ConfigImage::setHeaderText(int offset, int size, const QByteArray &text)
{
    // Writing zeros after the text clears the tail of a longer earlier value.
    for (int i = 0; i < size; ++i)
        setHeaderByte(offset + i, i < text.size() ? quint8(text[i]) : 0);
}

QByteArray ConfigImage::headerText(int offset, int size) const
{
    return zeroTerminated(bytes_, headerOffset() + offset, size);
}

void ConfigImage::zeroRecords()
{
    bytes_.replace(0, headerOffset(), QByteArray(headerOffset(), '\0'));
}

void ConfigImage::zeroReserve()
{
    setReserveAddresses({});
}

void ConfigImage::setReserveAddresses(const QList<quint32> &addresses)
{
    // Every slot is written, so a shorter list clears old addresses. The last slot starts at 102 +
    // 4 * 79 = 418 and ends with the header.
    for (int i = 0; i < ReserveSlots; ++i)
        setHeader32(hdr::Reserve + 4 * i, i < addresses.size() ? addresses[i] : 0);
}

QList<quint32> ConfigImage::reserveAddresses() const
{
    QList<quint32> out;
    // Gaps close up: slots A, 0, B come back as A, B.
    for (int i = 0; i < ReserveSlots; ++i)
        if (const quint32 a = reserveAddress(i))
            out.push_back(a);
    return out;
}

} // namespace quillon
