#pragma once
// The control bytes of the station's lines: a receiver line (serial, TCP or UDP) ends with DC4;
// the answer to it is ACK once the event is stored, NAK when it is refused or cannot be stored.
namespace station
{

inline constexpr char ACK = 0x06;
inline constexpr char DC4 = 0x14;
inline constexpr char NAK = 0x15;

} // namespace station
