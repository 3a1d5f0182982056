/*
 * Wraps each image byte in a packet with its address and CRC, and queues the packets in rising
 * address order.
 */
#include "configurator/core/Packets.h"

#include "common/Crc16.h"

namespace quillon
{

WritePacket makeWritePacket(quint16 address, quint8 data)
{
    const char head[4] = {char(WriteCommand), char(address & 0xFF), char(address >> 8), char(data)};
    const quint16 crc = Crc16(QByteArrayView(head, 4), 4, 2);
    // The CRC goes high byte first, the opposite of the address.
    return {WriteCommand, quint8(address & 0xFF), quint8(address >> 8),
            data,         quint8(crc >> 8),       quint8(crc & 0xFF)};
}

void queueImage(const ConfigImage &image, PacketQueue &queue)
{
    queue.clear();
    for (int slot = 1; slot <= image.capacity(); ++slot)
        for (int j = 0; j < RecordSize; ++j) {
            const int address = image.recordOffset(slot) + j;
            // The cast loses nothing: an image of 600 records ends at address 28621.
            queue.QueuePacket(quint16(address), image.byte(address));
        }
    for (int i = 0; i < HeaderSize; ++i) {
        const int address = image.headerOffset() + i;
        queue.QueuePacket(quint16(address), image.byte(address));
    }
}

} // namespace quillon
