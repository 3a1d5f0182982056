#pragma once
// Where every event enters the server: a line, a device, a workstation's request or the server
// itself hands it to an EventIntake, with one entry per kind of input. The registration
// (server/intake/EventRegistration.h) is the one the program uses; the data modules do not include
// the intake and are given it at the program start (server/app).
#include <QString>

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

// Every entry returns true only when the event is durably stored: only then may its sender be
// confirmed (ACK, echo, reply).
class EventIntake
{
public:
    enum class Source { ReceiverLine, Device, Workstation, Server };

    virtual ~EventIntake() = default;

    // An event of an alarm-receiver line (the decoders, the receiver lines' own silence events, the
    // GPRS receiver). A failure that ends an enclosing write group is thrown on.
    bool ReceiverEvent(const IncomingEvent &event) { return Register(event, Source::ReceiverLine); }
    // An event of a console-interface line or of an IP transceiver. Throws nothing: a failure is
    // written to the error log and gives false.
    bool DeviceEvent(const IncomingEvent &event);
    // An event logged for a workstation's request. A failure that ends an enclosing write group is
    // thrown on.
    bool WorkstationEvent(const IncomingEvent &event) { return Register(event, Source::Workstation); }
    // An event of the server itself (journal states, clean-up, dispatch channels, the test panel).
    // A failure that ends an enclosing write group is thrown on.
    bool ServerEvent(const IncomingEvent &event) { return Register(event, Source::Server); }

protected:
    // Registers `event` of `source`: true when it is durably stored.
    virtual bool Register(const IncomingEvent &event, Source source) = 0;
};

// The intake of a module not connected to a registration: every event gets an error-log row and
// false.
EventIntake &UnconnectedIntake();

} // namespace halvorne
