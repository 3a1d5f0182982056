#pragma once
// The program start's assembly of the server: the forms and data modules, created once after the
// main window in the order of the start, and the ties between them (every module that raises events
// is given the registration, created right after the event data module).
#include <QObject>

namespace halvorne
{

class EventIntake;

// `lineIntake`, when given, takes the place of the registration for the transport module and the
// transceiver servers (the line tests record their events with it).
void CreateServerModules(QObject *owner, EventIntake *lineIntake = nullptr);

} // namespace halvorne
