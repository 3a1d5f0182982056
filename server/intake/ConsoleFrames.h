#pragma once
// Frames of the console-interface devices (USP) and the GSM modules (MSP) behind them, without any
// I/O: checking a received frame, the 6-byte reply, the protocol class of a panel type, the level
// texts, and the account and event that a Contact ID (kind 5) or DTMF (kind 6) message gives for a
// panel type. Everything here is table-testable; the lines themselves live in ConsoleLines.
//
// A frame: f1 (not read), f2 module address, f3 class, f4 sequence, f5 kind, f6 n (data bytes),
// d1..dn, then the CRC-16 of everything before it, high byte first. Data bytes are digits 0..15 (a
// digit 0 travels as 10) or ASCII where stated.
#include "common/ContactId.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace halvorne::usp
{

// A frame holds at least its six header bytes and its CRC, and at most what a line buffer holds.
inline constexpr int MinFrameSize = 8;
inline constexpr int MaxFrameSize = 46;

// Frame classes.
inline constexpr quint8 ClassMessage = 0x01;
inline constexpr quint8 ClassSettingsAck = 0x12;
inline constexpr quint8 ClassReady = 0x80;

// Reply codes.
inline constexpr quint8 ReplyAccepted = 0x11;   // message accepted
inline constexpr quint8 ReplyRegistered = 0x13; // registration accepted, protocol class in byte 3
inline constexpr quint8 ReplyRefused = 0x14;    // caller not in the register, or a test line
inline constexpr quint8 ReplyAck = 0x15;        // kind 3, class 0x12, class 0x80
inline constexpr quint8 ReplyCidFormat = 0x21;  // Contact ID of another format
inline constexpr quint8 ReplyCidSum = 0x22;     // Contact ID digit sum wrong
// The reply to a settings acknowledgement goes to this address.
inline constexpr quint8 SettingsReplyAddress = 0xFD;

// Module addresses 1..15 on each line.
inline constexpr int MaxModule = 15;

struct Frame {
    QByteArray bytes; // the whole frame, CRC included
    quint8 address = 0;
    quint8 cls = 0;
    quint8 sequence = 0; // f4 as received
    int kind = 0;        // f5 and 0x1F
    QByteArray data;     // d1..dn
    // d<i>, counted from 1 as the protocol counts them (the caller checks the count first).
    int d(int i) const { return quint8(data.at(i - 1)); }
    int n() const { return int(data.size()); }
};

// The frame in `bytes`, or why it is none (empty text: a frame). A frame is 8 to 46 bytes, its CRC
// over all bytes is 0 and f6 equals the length less 8.
std::optional<Frame> ParseFrame(QByteArrayView bytes, QString *why);

// The 6-byte reply: address, 0xFE, code, data, CRC high byte, CRC low byte.
QByteArray BuildReply(quint8 address, quint8 data, quint8 code);

// Two upper-case hex digits, high nibble first.
QString ByteToHexStr(quint8 b);

// The protocol class of a panel type, sent with the registration reply.
int ProtocolClass(int typeRef);

// The signal level of a long Contact ID message (its 5th digit): "---", "-62" .. "-114"; empty for
// any other value.
QString ContactIdLevelText(int digit);
// The level text of a kind-8 frame: "Сеть?" (0), "Поиск" (255), else "- " + two hex digits + "0".
QString GsmLevelText(int level);

// The account that names a console-interface device itself: "00" + COM in hex + "0", or with the
// conversion "0 to A" "AA" + COM in hex + "A".
QString DeviceAccount(int com, int convertA0);
// The same with the module address in place of the last digit (panel type 20 of kind 6).
QString ModuleAccount(int com, int module, int convertA0);

// One data digit (0..15; 10 stands for the digit 0) as an upper-case hex digit; nothing for a byte
// above 15, which is no digit.
std::optional<QChar> DigitChar(int value);

// The panel account digits d1..d4: hex digits, with "A to 0" a 10 written "0", with "0 to A" a 0
// written "A". Nothing when a byte is no digit or fewer than four data bytes came.
std::optional<QString> PanelAccountDigits(const Frame &frame, int convertA0);

// The caller's number of kinds 1, 6 and 17: d3..d11 as nine ASCII characters. `number` is its value
// when all nine are digits and the value is above 0; only such a number can match a panel.
struct Caller {
    QString text;       // printable form of the nine characters (for the table of unknown callers)
    qint64 number = -1; // -1: matches no panel
};
// Nothing when the frame holds fewer than 11 data bytes.
std::optional<Caller> CallerNumber(const Frame &frame);

// The event a message raises: account, event code and class text (the rest is fixed by its kind).
struct PanelEvent {
    QString account;
    QString event;
    QString classCode;
};

// Outcome of decoding a message whose reply does not depend on the decoding.
struct Decoded {
    std::optional<PanelEvent> event; // nothing: no event (and no fault)
    QString fault;                   // not empty: the digits could not be read; no event
};

// Kind 5 (Contact ID): the check of the digits before the controller lookup.
enum class ContactIdFormat { Long, Short };
struct ContactIdCheck {
    quint8 failCode = 0; // 0x22 digit sum wrong, 0x21 other format, 0 accepted
    ContactIdFormat format = ContactIdFormat::Long;
};
ContactIdCheck CheckContactIdFrame(const Frame &frame);

// What the station knows of a panel (its controller row). TypeRef 0 and both flags false when the
// panel has no row.
struct PanelInfo {
    bool found = false;
    QString account;
    int typeRef = 0;
    bool defCId = false;
    bool rf = false;
};

// Kind 5: the event of an accepted Contact ID message for its controller (looked up by the panel
// account digits).
Decoded DecodeContactIdFrame(const Frame &frame, ContactIdFormat format, const PanelInfo &panel,
                             int convertA0, const CIdMaskTable &masks);

// Kind 6: the event of a call with DTMF digits from a known panel on a working line of COM `com`.
Decoded DecodeDtmfCall(const Frame &frame, const PanelInfo &panel, int com, int convertA0);

// Kind 4: the event of a short DTMF message (account d1..d4, event d5..dn).
Decoded DecodeShortDtmf(const Frame &frame, int convertA0);

// Upper-case hex text of `value`, at least `width` digits.
QString HexText(qint64 value, int width);
// The value of a hex text; nothing for an empty text, a character that is no hex digit or a text
// longer than 15 digits.
std::optional<qint64> HexValue(QStringView text);

} // namespace halvorne::usp
