#include "server/intake/EventRegistration.h"

namespace halvorne
{

bool PLR = true;
int MesType = 0;

void ProcessEvent(const QString &, const QString &, const QString &, const QString &, const QString &,
                  const QString &, const QString &, int)
{
    // The registration of an event comes with the event road.
}

void PostSystemMessage(const QString &, const QString &, int) {}

} // namespace halvorne
