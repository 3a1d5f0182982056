#pragma once
// The request rows of the shared table QueryList: a workstation appends one to have the server
// close (and log) a kind of unhandled events of an object; the server's request loop executes it and
// deletes it. Both sides use this encoding, so their readings cannot drift apart.
#include "common/Schema.h"
#include "platform/db/Query.h"
#include "platform/db/Table.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace requests
{

inline constexpr const char *Table = "QueryList";

// What the request asks (`OCP`).
enum Action : int {
    CloseOnly = 0,   // any value but 1 and 2 closes without logging
    LogOnly = 1,     // an operator action is logged, nothing is closed
    LogAndClose = 2, // logged, then closed
};

// `TypeEvent` of a request holds the bitwise complement of the kind (one event-type bit).
constexpr int encodeKind(int kind)
{
    return ~kind;
}
constexpr int kindOf(int typeEvent)
{
    return ~typeEvent;
}

// The trouble kind closes its whole group of types.
inline constexpr int TroubleGroup = schema::typebit::Trouble | schema::typebit::MainsFault |
                                    schema::typebit::BatteryFault | schema::typebit::MainsRestored |
                                    schema::typebit::BatteryRestored;
// The TypeEventRef values of the unhandled events that a request of `kind` closes.
QList<int> typesClosedBy(int kind);
// The pending-state type (`ObjCombo.TypeEvent`) left after a request of `kind` is executed.
constexpr int pendingTypeAfter(int pendingType, int kind)
{
    return kind == schema::typebit::Trouble ? (pendingType & ~TroubleGroup) : (pendingType & ~kind);
}
// `ObjCombo.Prior` of a pending type: a fire first, then an alarm by the object's priority, then the
// rest by priority and type.
constexpr int pendingPriority(int pendingType, int objectPrior)
{
    if (pendingType & schema::typebit::Fire)
        return 1;
    if (pendingType & schema::typebit::Alarm)
        return objectPrior * 100 + 1;
    return objectPrior * 1000 + pendingType;
}

// `Prior` written into the workstation's signal when nothing changed phase.
inline constexpr int NoPhaseChange = 0xFFFF;

// One request as both sides see it.
struct Request {
    qint64 queryId = 0; // given by the table on append
    int objRef = 0;
    int kind = 0; // one event-type bit, stored as its complement
    int action = CloseOnly;
    QString account; // the object's panel (8 characters)
    QString report;  // the dispatcher's report (127)
    QString users;   // the operator who handled it (50)
    QDateTime dateOper;
    QString userEnd; // the operator who closed it (50)
    QDateTime dateUserEnd;
    QString ws;  // the workstation that asks (5)
    QString wsa; // the workstation that took the object (5)
    int queryRef = 0;
};

// The row values of `r` (field name to value; `QueryID` left to the table). An `action` other
// than LogOnly and LogAndClose is stored as an empty `OCP`, as the close-only requests always were.
QVariantMap toRow(const Request &r);
// A request from row values (missing fields stay empty).
Request fromRow(const QVariantMap &row);

// Appends `r` to the QueryList table `queryList` (opened when it is not) and posts it; returns the
// `QueryID` the table gave it. A failed post leaves no half-written row in the table's buffer.
qint64 append(db::Table &queryList, const Request &r);
// The request of the current row of a query over QueryList.
Request read(const db::Query &q);

} // namespace requests
