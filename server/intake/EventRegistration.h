#pragma once
// The server's single entry for every event, and the signalling of the workstations.
#include <QString>

namespace halvorne
{

// Registers one event: event list, registration journal (or its reserve), controller and object,
// linked accounts, last-event fields, then the classification. Returns at once while Closing is set.
void ProcessEvent(const QString &RcvNumber, const QString &LnNumber, const QString &Account,
                  const QString &Event, const QString &Qualifier, const QString &ClassCode,
                  const QString &Group, int LnType);

// A row of the unhandled-events table for a condition of the server itself (object 0).
void PostSystemMessage(const QString &Event, const QString &Name, int TypeEventRef);

// Journal state sent to the workstations with each signal.
extern bool PLR;    // the main registration journal works
extern int MesType; // 4 main journal failed, 3 reserve past its warning threshold, 5 reserve full

// Pending-state rows from the new unhandled events (phase -1).
void UpdateObjCombo();
// Raises the event flag in every workstation row of the station registry.
void NotifyHandlers();

} // namespace halvorne
