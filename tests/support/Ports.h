#pragma once

#include <QtGlobal>

namespace testsupport
{

// A port for a program under test to bind, free when it is chosen. Ports come from below the
// kernel's ephemeral range, so no client socket of a test running beside this one can be handed
// the same port between the choice and the program's bind; one process never gets a port twice.
quint16 freeUdpPort();
quint16 freeTcpPort();

} // namespace testsupport
