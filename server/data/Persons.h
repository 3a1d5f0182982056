#pragma once
// The responsible persons of an object and their phones (Customer and PhoneList): the changes that
// touch both tables, each in one transaction on the data module's connection, so a person never
// stays without its phones' fate decided (a deleted person leaves no phones behind, a copy is whole
// or nothing).
#include "platform/db/Database.h"

#include <QString>
#include <memory>

namespace halvorne
{

// The persons of object `objId` (ObjRef), in Customer order.
int PersonCount(db::Database &database, int objId);

// Deletes the person `customerId` and every phone row of it (PhoneList UserRef) in one transaction.
// A failure changes nothing and is thrown on.
void DeletePersonWithPhones(db::Database &database, int customerId);

// Copies the persons of object `sourceObjId` to object `targetObjId` in one transaction: each person
// with Post, Right, Name1, Name2, Name3, Adres, CodeU and Host; each of its phones with Type, Phone,
// SendSMS, SendOpen, SendClose, SendAlarm and SendTrouble (the other flags, e_mail and Number start
// empty). Returns the CustomerID of the last person added (0: the source has no persons). A failure
// changes nothing and is thrown on.
int CopyPersons(const std::shared_ptr<db::Database> &database, int sourceObjId, int targetObjId);

} // namespace halvorne
