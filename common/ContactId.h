#pragma once
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>

// Contact ID helpers and the decoding of alarm-receiver lines into the values that the event
// registration takes. Everything here is pure: the controller lookup, the masks' source table and the
// registration itself belong to the server.

// Contact ID digit selection: row r-1 serves the class codes whose first digit is r (1 to 6); the
// columns select class digits 1 to 3 (C1..C3) and event digits 1 to 3 (E1..E3).
enum CIdColumn { CIdC1 = 0, CIdC2, CIdC3, CIdE1, CIdE2, CIdE3 };
using CIdMaskRow = std::array<bool, 6>;
using CIdMaskTable = std::array<CIdMaskRow, 6>;

// Qualifier codes of Contact ID: "E" new event, "R" restore, "P" status.
constexpr int kCIdQualifierEvent = 1;
constexpr int kCIdQualifierRestore = 3;
constexpr int kCIdQualifierStatus = 6;

// 1 for 'E', 3 for 'R', 6 for 'P', 0 for any other character.
int ContactIdQualifierCode(QChar qualifier);

// The event code built from the class digits and the event digits (3 characters each) and the
// qualifier code: the class digits the mask row selects, "E"/"R"/"P" for the qualifier codes 1/3/6,
// then the selected event digits; a selected "A" is written "0". A first class digit above 6 is read
// as "1"; a first digit outside 1 to 6 selects row 1. std::nullopt when a text is not 3 characters
// long or its first class digit is not a hexadecimal digit.
std::optional<QString> MakeContactIdCode(const CIdMaskTable &masks, QStringView classDigits,
                                         QStringView eventDigits, int qualifierCode);

// Contact ID checksum over digit values (one byte per digit, 1 to 15, the digit 0 travelling as 10; a
// value 0 is counted as 10 as well): the digits pass when their sum modulo 256, split into its high
// and low nibble, adds up to 15 (for up to 16 digits: the sum is a multiple of 15). A value above 15
// is no digit and fails the check, so does an empty set. `count` is clamped to the array.
bool CheckContactIdSum(QByteArrayView digits, int count);
bool CheckContactIdSum(QByteArrayView digits);

// The account conversion setting ConvertA0 of the receiver lines.
enum ConvertA0Mode { ConvertAToZero = 0, ConvertZeroToA = 1, ConvertNone = 2 };

// Converts an account character by character: mode 0 turns each "A" into "0", mode 1 each "0" into
// "A", any other mode leaves it unchanged.
QString ConvertAccountA0(QStringView account, int convertA0);

// The eight values that a receiver line hands to the event registration.
struct ReceiverLineEvent {
    QString receiver; // receiver number, positions 2-3
    QString line;     // line number, position 4
    QString account;
    QString eventCode;
    QString qualifier;
    QString classCode; // "---" on receiver lines
    QString group;
    int lineType = 3;
};

// A receiver line of either format is 20 characters of printable ASCII, optionally followed by the
// DC4 terminator (0x14). Anything else (shorter, longer, a control character or a byte above 0x7E
// among the 20) is a bad line: the splitters give std::nullopt, never an exception.

// Fields of a pulse-format line ("1" in position 1).
struct PulseLineFields {
    QString receiver;      // 2-3
    QString line;          // 4
    QString account;       // 11-14
    QString qualifier;     // 16
    QString group;         // 17
    QString eventCode;     // 18-20, blanks trimmed
    bool linkTest = false; // position 16 holds "@": the receiver's own link test, no event
};
std::optional<PulseLineFields> SplitPulseLine(QByteArrayView line);
std::optional<PulseLineFields> SplitPulseLine(QStringView line);

// A pulse line from a serial receiver line: the account converted by ConvertA0, "0000" and "AAAA"
// becoming "SG", the trimmed event code of up to 3 characters. std::nullopt for a bad line and for a
// link test.
std::optional<ReceiverLineEvent> DecodePulseSerialLine(QByteArrayView line, int convertA0);

// A pulse line received over TCP or UDP: the account unchanged; an event code of exactly 2 characters
// has each "A" turned into "0". std::nullopt for a bad line and for a link test.
std::optional<ReceiverLineEvent> DecodePulseTextLine(QByteArrayView line);
std::optional<ReceiverLineEvent> DecodePulseTextLine(QStringView line);

// Fields of a Contact ID line ("5" in position 1, message type "18" in 6-7).
struct ContactIdLineFields {
    QString receiver;  // 2-3
    QString line;      // 4
    QString account;   // 8-11, AAAA
    QString qualifier; // 12
    int qualifierCode = 0;
    QString classCode; // 13-15, CCC
    QString group;     // 16-17, GG, each "A" written "0"
    QString eventCode; // 18-20, EEE
};
// std::nullopt for a bad line and for a line whose position 7 is not "8" (not decoded).
std::optional<ContactIdLineFields> SplitContactIdLine(QByteArrayView line);
std::optional<ContactIdLineFields> SplitContactIdLine(QStringView line);

// What the server knows of the controller that the line's account names (its enabled panel row).
struct ContactIdController {
    bool defCId = false; // events coded by MakeContactIdCode
    bool rf = false;     // account = AAAA + GG as a sum of hexadecimal numbers, else AAAA followed by GG
};

// The event of a Contact ID line for its controller. With defCId: the event code of MakeContactIdCode
// (class CCC, event EEE, the qualifier code) and the account AAAA+GG (summed as hexadecimal numbers
// into at least 4 upper-case digits with rf, else joined). Without defCId: the event code is the 2nd
// and 3rd class digit and the account AAAA. std::nullopt when a digit that must be read as a number is
// not a hexadecimal digit.
std::optional<ReceiverLineEvent> ContactIdLineEvent(const ContactIdLineFields &fields,
                                                    const ContactIdController &controller,
                                                    const CIdMaskTable &masks);
