#pragma once
// Decoding of alarm-receiver lines into events: the pulse and Contact ID formats, with the tables
// and settings they need (the controller list, the Contact ID digit selection, the account
// conversion of the main window). The line formats themselves are read by common/ContactId.
//
// A line that is not 20 printable ASCII characters (and its DC4), or whose digits cannot be read
// where they must be numbers, is dropped with a row in the server's error log; nothing is thrown
// for bad input.
#include "common/ContactId.h"
#include "server/data/ContactIdMasks.h"
#include "server/data/EventIntake.h"

#include <QString>

namespace halvorne
{

class TVeskDataModule;

// Reads SetupCId (the tables of `events`, else the alias TraficDB) into CIdMasks: rows ClassId 1 to 6; a
// missing row selects every digit. Throws db::DbError when the table cannot be read (CIdMasks is then left as
// it was).
void LoadCIdMasks(TVeskDataModule *events);

// The account conversion of the main window ("Номер ППК": 0 "A" to "0", 1 "0" to "A", 2 none);
// ConvertNone when there is no main window or no item is chosen.
int CurrentConvertA0();

// A pulse line ("1" first) received on COM `com`, with its DC4: a link test ("@" in position 16)
// gives no event; otherwise the account is converted by ConvertA0, "0000"/"AAAA" become "SG", and
// the event goes to `intake` as a receiver line's event.
//
// Each decoder returns whether the line may be acknowledged: true when its event is stored, and for
// lines that are dropped (bad input, link tests, other formats: resending them would not help);
// false when the event could not be stored (the sender must send it again).
bool DecodePulseMessage(EventIntake &intake, int com, const QByteArray &line);
// A pulse line received over TCP or UDP: the account as received.
bool DecodePulseMessageText(EventIntake &intake, const QString &line);
// A Contact ID line ("5" first, message type "18"): the enabled controller whose account begins
// with the line's account decides the event code and the account; without one the line is
// recorded among the unrecognised events. The controllers and the unrecognised events are the
// tables of `events` (without it, those of the alias TraficDB).
bool DecodeContactIdMessage(EventIntake &intake, TVeskDataModule *events, const QString &line);

// Why `line` (with or without its DC4) is no receiver line; empty when it is one.
QString ReceiverLineFault(QByteArrayView line);

} // namespace halvorne
