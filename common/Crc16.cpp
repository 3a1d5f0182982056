/*
 * Computes the CRC a byte at a time from a 256-entry table built at compile time. Both public
 * forms end in crcOver; the counted form first settles the start index and the length.
 */
#include "common/Crc16.h"

#include <array>

namespace
{

constexpr std::array<quint16, 256> makeTable()
{
    std::array<quint16, 256> table{};
    for (int b = 0; b < 256; ++b) {
        // For b = 1 the bit reaches the top after seven shifts, and the eighth gives entry 0x1021.
        quint16 crc = quint16(b << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? quint16((crc << 1) ^ 0x1021) : quint16(crc << 1);
        table[b] = crc;
    }
    return table;
}

constexpr std::array<quint16, 256> kTable = makeTable();

quint16 crcOver(const char *data, qsizetype size)
{
    quint16 crc = 0;
    for (qsizetype i = 0; i < size; ++i)
        crc = quint16((crc << 8) ^ kTable[((crc >> 8) ^ quint8(data[i])) & 0xFF]);
    return crc;
}

} // namespace

quint16 Crc16(QByteArrayView buffer, int count, int mode)
{
    if (count <= 0)
        return 0;
    const qsizetype first = mode == 1 ? 1 : 0;
    if (buffer.size() <= first)
        return 0;
    const qsizetype size = qMin<qsizetype>(count, buffer.size() - first);
    return crcOver(buffer.data() + first, size);
}

quint16 Crc16(QByteArrayView bytes)
{
    return crcOver(bytes.data(), bytes.size());
}

void appendCrc16(QByteArray &frame)
{
    // Taken before the first append, which would otherwise change the bytes covered.
    const quint16 crc = Crc16(frame);
    frame.append(char(crc >> 8));
    frame.append(char(crc & 0xFF));
}
