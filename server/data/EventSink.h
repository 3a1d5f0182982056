#pragma once
// An event as a line, a workstation's request or the server itself hands it to the registration,
// and the registration the data modules hand theirs to. The data modules do not include the
// intake: the program start (server/app) installs the registration here.
#include <QString>
#include <functional>

namespace halvorne
{

struct IncomingEvent {
    QString RcvNumber; // receiver, device or workstation ("01", "MS", "C1", "G1", ...)
    QString LnNumber;  // line
    QString Account;
    QString Event;
    QString Qualifier;
    QString ClassCode;
    QString Group;
    int LnType = 0;
};

// True when the event is durably stored.
using EventSink = std::function<bool(const IncomingEvent &)>;
void SetEventSink(EventSink sink);
// Hands `event` to the installed registration; false, with an error-log row, when none is installed.
bool RaiseEvent(const IncomingEvent &event);

} // namespace halvorne
