#pragma once
// What the IP transceivers send to port 9999, without any I/O: the UDP datagrams (status, info,
// Contact ID message, receiver line), the Contact ID message's account and event for a panel type,
// and the splitting of a TCP stream into receiver-line records.
#include "common/ContactId.h"
#include "server/intake/ConsoleFrames.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>
#include <vector>

namespace halvorne::lan
{

// Only datagrams from source ports at or above this are taken.
inline constexpr quint16 MinSourcePort = 1036;

enum class DatagramKind { None, Status, Info, ContactId, ReceiverLine };
// The kind a datagram's length gives: 6 status, 14 info, 16 Contact ID, 21 receiver line.
DatagramKind KindOfLength(qsizetype length);

struct TransceiverState {
    int number = 0; // n = d2 + 256 x d3
    int state = 0;  // d6 (status) or d14 (info)
    // Info datagrams only.
    bool info = false;
    QString mode;  // from the mode byte
    QString level; // "-" + d5 in decimal
    QString sim;   // d10.d11.d12.d13
};
// A status (6 bytes) or info (14 bytes) datagram; nothing for other lengths.
std::optional<TransceiverState> ParseTransceiverState(const QByteArray &datagram);

// The channel mode text of an info datagram's mode byte; empty for an unknown mode.
QString ModeText(quint8 modeByte);

// Every byte as upper-case hex digits in order, one digit for a byte of 0..15.
QString DatagramHex(const QByteArray &datagram);

// An IPv4 address as the signed 32-bit value of its octets in memory order (192.168.1.3 ->
// 50440384); 0 for an address that is not IPv4.
qint64 AddressValue(const QHostAddress &address);
// The last octet of an address, as text (the text after its third dot); empty when it has none.
QString LastOctet(const QHostAddress &address);

// The level text of a Contact ID message's level character; a character that is no hex digit counts
// as 1.
QString LanLevelText(QChar c);

// Account information of a panel by its first four account characters. typeRef -1 when there is no
// row.
struct AccountInfo {
    int typeRef = -1;
    bool defCId = false;
    bool rf = false;
};

// One Contact ID message as the server registers it.
struct LanEvent {
    QString account;
    QString event;
    QString classCode; // the level text
    QString group;
    int lineType = 0; // 7 (coded by the digit selection) or 19
};
struct LanDecoded {
    std::optional<LanEvent> event; // nothing: no event
    QString fault;                 // not empty: digits could not be read, no event
};
// The first four characters of the message text after the account conversion (for the lookup).
QString LanPanelAccount(const QString &text, int convertA0);
// The event of a Contact ID message text (at least 15 hex digits) for the panel's account info.
LanDecoded DecodeLanMessage(const QString &text, int convertA0, const AccountInfo &info,
                            const CIdMaskTable &masks);

// Whether 20 characters have the shape of a receiver line, field by field: a pulse line ("1",
// receiver and line digits, six blanks or digits, account letters or digits, a blank, a qualifier
// that is no digit, group and event code letters, digits or blanks) or a Contact ID line ("5",
// receiver and line digits, a blank, two type digits, account, qualifier letter, class, group and
// event in hexadecimal digits). Stricter than the decoders, which read only their fields: it tells a
// whole record from a piece of one.
bool HasReceiverLineShape(QByteArrayView line);

// How a text of 35 characters ending with DC4 is read. A transceiver sends such a text as one record
// (its first 20 characters are the line), but the same 35 bytes also come from a record cut off
// after 14 characters followed by a whole record of 21.
enum class Text35 {
    Text,            // one text: its first 20 characters are the line
    PieceThenRecord, // 14 bytes of a cut-off record (dropped, one NAK), then a whole record
    Refused,         // neither can be told for sure: one NAK for all 35 bytes (the sender repeats)
};
Text35 ReadText35(QByteArrayView text);

// TCP receiver-line records: 20 characters and DC4, or a text of 35 characters ending with DC4 (its
// first 20 characters are the line; see ReadText35). Reads may split and join records however they
// like.
inline constexpr int TcpBufferLimit = 4096;
class TcpRecordSplitter
{
public:
    struct Item {
        bool record = false; // false: bytes that make no record (one NAK)
        QByteArray bytes;    // the record's 20 characters, or the bytes dropped
    };
    // Appends what was read; false when the buffer went past its limit without a record (the
    // connection is to be closed).
    bool append(const QByteArray &bytes);
    // Takes the next record or run of noise, in order; nothing while the buffer waits for more.
    std::optional<Item> next();
    qsizetype buffered() const { return buffer_.size(); }

private:
    QByteArray buffer_;
};

} // namespace halvorne::lan
