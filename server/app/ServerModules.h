#pragma once
// The program start's assembly of the server: the forms and data modules, created once after the
// main window in the order of the start, and the ties between them (the data modules' events go to
// the intake's registration).
#include <QObject>

namespace halvorne
{

void CreateServerModules(QObject *owner);

} // namespace halvorne
