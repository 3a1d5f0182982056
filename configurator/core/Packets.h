#pragma once
// Write packets: one image byte each, with its address and a CRC, in the order the transceiver
// takes them. The same packets make up a configuration file.
#include "configurator/core/Image.h"

#include <array>
#include <vector>

namespace quillon
{

constexpr int PacketSize = 6;
constexpr quint8 WriteCommand = 0x3B;

// 0x3B, address low, address high, data, CRC high, CRC low; the CRC over bytes 0 to 3.
using WritePacket = std::array<quint8, PacketSize>;
WritePacket makeWritePacket(quint16 address, quint8 data);
inline quint16 packetAddress(const WritePacket &p)
{
    return quint16(p[1] | p[2] << 8);
}
inline quint8 packetData(const WritePacket &p)
{
    return p[3];
}

class PacketQueue
{
public:
    void QueuePacket(quint16 address, quint8 data) { packets_.push_back(makeWritePacket(address, data)); }
    void append(const WritePacket &p) { packets_.push_back(p); }
    void clear() { packets_.clear(); }
    int size() const { return int(packets_.size()); }
    bool isEmpty() const { return packets_.empty(); }
    const WritePacket &at(int i) const { return packets_[size_t(i)]; }
    const std::vector<WritePacket> &packets() const { return packets_; }

private:
    std::vector<WritePacket> packets_;
};

// Every record byte from address 0 up, then every header byte from N x 47 up.
void queueImage(const ConfigImage &image, PacketQueue &queue);

} // namespace quillon
