#pragma once
// The two application protocols of the 112 dispatch channels: the framing of a message and the
// reading of the service's answers. Pure: the channels (DispatchChannels) do the I/O.
#include <QByteArray>
#include <QList>
#include <QString>

namespace halvorne::dispatch
{

// Channel protocols (the radio group "AppProt") and versions of the SOS Access framing ("VerSA").
enum Protocol { MakerProtocol = 0, SosAccess = 1 };
enum SosVersion { SosTextOnly = 0, SosTwoWrites = 1, SosOneWrite = 2 };

// An answer, gathered over the reads of one send, is kept up to this size; beyond it the gathered
// bytes are dropped as noise.
inline constexpr qsizetype MaxAnswerBytes = 64 * 1024;

// The 16-byte SOS Access header (big-endian) for a message of `length` bytes (0..65535).
QByteArray SosHeader(qsizetype length);
// The largest message the header can announce.
inline constexpr qsizetype MaxSosMessage = 0xFFFF;

// What goes on the wire for one message, one element per write: the maker's protocol and SOS Access
// version 0 the text alone; version 1 the header, then the text; version 2 both in one write.
QList<QByteArray> FrameMessage(const QByteArray &text, int protocol, int version);

// The binary SOS Access answer: the 16-byte header (as above, offsets from 0) with the length field
// (offsets 4..7) = 9 and the type (offset 13) = 4, then the status byte at offset 16.
inline constexpr qsizetype SosHeaderBytes = 16;
inline constexpr qsizetype SosLengthAt = 4;
inline constexpr qsizetype SosTypeAt = 13;
inline constexpr quint32 SosAnswerLength = 9; // one status byte + 8
inline constexpr quint8 SosAnswerType = 4;
inline constexpr qsizetype SosStatusAt = SosHeaderBytes;
inline constexpr qsizetype SosBinaryAnswerBytes = SosStatusAt + 1;

// SOS Access: the status of the gathered answer, or NoAnswerYet while it is no complete answer.
// A text answer holds "<ALARMRESPONSE>" and "</ALARMRESPONSE>" (any case): the digit right after
// "<STATUS>", -1 when there is none. A binary answer (at least 17 bytes, the length field 9 and the
// type 4) gives its status byte.
inline constexpr int NoAnswerYet = -1000;
int SosStatus(const QByteArray &gathered);

// The maker's protocol: an answer is complete when a read ends with ESC.
inline constexpr char ESC = 0x1B;
// The text after the first `separator` up to (not including) the next 0x0E; empty when the
// separator is absent or no 0x0E ends the field.
QByteArray ExtractReplyField(char separator, const QByteArray &text);
// The event of a maker's answer field: "6" "SRF", "7" "SWL", "8" "SRL", anything else none ("").
QString MakerAnswerEvent(const QByteArray &field);

} // namespace halvorne::dispatch
