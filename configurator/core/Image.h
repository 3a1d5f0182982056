#pragma once
// The configuration image of one transceiver: N object records of 47 bytes (N = 300, or 600 in the
// 600-record build), then the 422-byte header with the network and channel settings. Multi-byte
// numbers are little-endian; an IPv4 address keeps its first octet in the lowest byte.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

namespace quillon
{

constexpr int RecordSize = 47;
constexpr int HeaderSize = 422;
constexpr int ReserveSlots = 80;

// Offsets inside one object record.
namespace rec
{
constexpr int P1 = 0, P2 = 13, PhoneSize = 13;
constexpr int Account = 26, Obj = 30, CodeSize = 4;
constexpr int TypeLow = 34, Prot = 35, WaitTest = 36, TypeHigh = 45, Frmt = 46;
} // namespace rec

// Offsets inside the header.
namespace hdr
{
constexpr int Zero = 0, Dhcp = 1, ServerIp = 2, LocalIp = 6, Gateway = 10, FactoryNumber = 14;
constexpr int ServerPort = 18, LocalPort = 20, Apn = 22, ApnSize = 64, Fixed9999 = 86;
constexpr int Baud = 88, BaudSize = 6, LanRead = 94, TestPeriod = 97, Flags = 101, Reserve = 102;
} // namespace hdr

// Bits of the flags byte.
namespace flag
{
constexpr quint8 FrmtMask = 0x0F, AToZero = 0x10, ZeroToA = 0x20, Fire = 0x80;
} // namespace flag

// Dotted text to an address, first number in the lowest byte; 0 unless the text is exactly four
// numbers 0..255 of one to three digits separated by dots.
quint32 StrToIp(const QString &text);
// The address as "a.b.c.d", a from the lowest byte.
QString IpToStr(quint32 address);

class ConfigImage
{
public:
    explicit ConfigImage(int capacity);

    int capacity() const { return capacity_; }
    int size() const { return int(bytes_.size()); }
    int headerOffset() const { return capacity_ * RecordSize; }
    static int sizeFor(int capacity) { return capacity * RecordSize + HeaderSize; }

    const QByteArray &bytes() const { return bytes_; }
    quint8 byte(int address) const { return quint8(bytes_[address]); }
    void setByte(int address, quint8 value) { bytes_[address] = char(value); }

    // Slot k = 1..N.
    int recordOffset(int slot) const { return (slot - 1) * RecordSize; }
    QByteArray record(int slot) const { return bytes_.mid(recordOffset(slot), RecordSize); }
    // Header fields.
    quint8 headerByte(int offset) const { return byte(headerOffset() + offset); }
    void setHeaderByte(int offset, quint8 value) { setByte(headerOffset() + offset, value); }
    quint16 header16(int offset) const;
    quint32 header32(int offset) const;
    void setHeader16(int offset, quint16 value);
    void setHeader32(int offset, quint32 value);
    // `size` bytes of `text` at `offset`, zero-padded (longer text is cut).
    void setHeaderText(int offset, int size, const QByteArray &text);
    // The bytes at `offset` up to the first zero, at most `size`.
    QByteArray headerText(int offset, int size) const;

    void zeroRecords();
    void zeroReserve();
    // Reserve slot i = 0..79.
    quint32 reserveAddress(int i) const { return header32(hdr::Reserve + 4 * i); }
    // The addresses in slots 0, 1, ..., the remaining slots zero (at most 80 are taken).
    void setReserveAddresses(const QList<quint32> &addresses);
    // The addresses of the slots that are not zero, in slot order.
    QList<quint32> reserveAddresses() const;

private:
    int capacity_;
    QByteArray bytes_;
};

// Little-endian helpers over any byte buffer.
quint16 readLe16(const QByteArray &bytes, int offset);
quint32 readLe32(const QByteArray &bytes, int offset);
void writeLe16(QByteArray &bytes, int offset, quint16 value);
void writeLe32(QByteArray &bytes, int offset, quint32 value);
// The bytes at `offset` up to the first zero, at most `size`.
QByteArray zeroTerminated(const QByteArray &bytes, int offset, int size);

} // namespace quillon
