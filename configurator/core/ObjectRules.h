#pragma once
// Rules of the object list: the protocol class of a panel type (one table for manual entry, one
// for the import), the old type codes of read images, the manual-entry checks, the import's
// conversions and the list order.
#include "configurator/core/Settings.h"
#include "configurator/core/Write.h"

#include <functional>
#include <optional>

namespace quillon
{

// Protocol class of a type entered by hand (any type has one).
int manualProt(int typeId);
// Protocol class of an imported panel's type; none: the panel is not imported.
std::optional<int> importProt(int typeRef);
// A type code read from an image: codes up to 24 are the old numbering.
int translateTypeCode(int code);

// Digits and the capitals A to F only (what the object and panel numbers may hold).
bool isCodeText(const QString &text);
// What the key filters let through; backspace always passes and is not given here.
bool phoneKeyAllowed(QChar c);   // P1, P2: "+" and digits
bool codeKeyAllowed(QChar c);    // ObjId, Accnt: digits and "A" to "F"
bool digitKeyAllowed(QChar c);   // EditMAC, ports, WaitTest
bool addressKeyAllowed(QChar c); // EditIP1_PCN, DHCP_IP, Shl_IP: digits and "."
bool apnKeyAllowed(QChar c);     // EditAPN: printable ASCII
// `text` with the characters that `allowed` refuses removed (pasted text takes the same filter).
QString filtered(const QString &text, const std::function<bool(QChar)> &allowed);

// Manual entry: the object and panel numbers take exactly 4 characters of digits and A to F, the
// test period at most MaxWaitTestMinutes. The failure's control is "ObjId", "Accnt" or "WaitTest"
// (caption "Ошибка", error icon).
std::optional<CheckFailure> checkManualEntry(const QString &obj, const QString &account, int waitTest = 0);

// Sorts on Obj ascending without regard to case, keeping the order of equal numbers.
void sortByObj(QList<ObjectRow> &rows);

// Modes of the import dialog's ModeGroup.
namespace mode
{
constexpr int Main = 0, Test = 1, Gprs = 2, Ethernet = 3;
}

// One panel of an object as the import reads it from the server's tables.
struct PanelRow {
    int objRef = 0;
    QString account;
    int typeRef = 0;
    QString phoneM, phoneM1;
    int wtGsm = 0;
    QString nameCentral;
};

// The object number as stored: left-padded with "0" to 4 characters; none above 9999 (or below 1).
std::optional<QString> importObj(int objRef);
// The account as stored: its first 4 characters in "GPRS" and "Ethernet"; none when the result is
// empty, longer than 4 characters or holds anything but digits and A to F.
std::optional<QString> importAccount(const QString &account, int mode);

enum class ImportStep { Added, UnknownType, Refused, BadWaitTest, Declined, Full };
// Imports one panel into `list`: the type table, the N-row limit, the duplicate question (asked
// with the stored account and the object number; true replaces the old row) and the row rules.
// A test period (WT_GSM) outside 0..MaxWaitTestMinutes is not imported (BadWaitTest).
// `position` is the object's place in the check list (RecNmb).
ImportStep importPanel(QList<ObjectRow> &list, const PanelRow &panel, int position, int mode, int capacity,
                       const std::function<bool(const QString &account, int objRef)> &askOverwrite);

} // namespace quillon
