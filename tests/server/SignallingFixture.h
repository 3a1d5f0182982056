#pragma once
// A running server in this process with an unhandled event of object 1 to signal.
#include "RoadStation.h"

#include "platform/sys/Wait.h"
#include "server/data/Globals.h"
#include "server/data/ServerSettings.h"
#include "server/data/VeskDataModule.h"
#include "server/console/VeskForm.h"
#include "server/intake/EventRegistration.h"

#include <QCoreApplication>
#include <QTimer>

namespace signalling
{

using namespace halvorne;

class Signalling : public testsupport::RoadStation
{
protected:
    Signalling() { withWindow_ = false; }
    // An unhandled event of object 1 waiting to be signalled.
    void newRE(int type, const QString &event = QStringLiteral("X"))
    {
        sql("insert into RE (ObjRef, TypeEventRef, Event, Account, Phase, DateEvent, Priority) "
            "values (1, :PT, :PE, '1234', -1, '2026-12-01 00:00:00.000', 1)",
            {{"PT", type}, {"PE", event}});
    }
};

} // namespace signalling
