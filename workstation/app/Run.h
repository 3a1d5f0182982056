#pragma once
// The workstation program: both builds run this with their layout.
#include "workstation/data/Globals.h"

class QObject;

namespace ws
{

int RunWorkstation(int argc, char **argv, const Layout &layout);

// The dialogs and reports of the later parts, created once in the program's order and kept hidden.
void CreateLaterForms(QObject *owner);

} // namespace ws
