#pragma once
// Where a built image goes besides a file: the USB serial link or the LAN link. The window asks
// each outlet in turn whether it can take a write now and hands the packets to the first that can.
#include "configurator/core/Packets.h"

namespace quillon
{

class Outlet
{
public:
    virtual ~Outlet() = default;
    // The link is up (USB) or idle (LAN) and can start a write.
    virtual bool canWrite() const = 0;
    // Starts sending the packets; the outlet unlocks the menu when the write ends.
    virtual void startWrite(const PacketQueue &queue) = 0;
};

} // namespace quillon
