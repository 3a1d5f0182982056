#pragma once
// Inside one registration: the working copies of the event and what the classification shares with
// the registration. Only the event registration and its classification include this.
#include "server/intake/EventRegistration.h"

#include <QString>

namespace halvorne
{

struct TRegistration {
    // Working copies (4, 4, 6 and 7 characters); a linked account replaces the last three.
    QString Rcv, Ln, Account, Event;
    // The arguments as given.
    QString LnNumber, Qualifier, ClassCode, Group;
    int LnType = 0;
    // A dispatch-queue row was appended: the queue is sent at the end.
    bool DispatchQueued = false;
};

// Keeps the values of the running registration across a step that may process messages (the box of
// the unhandled-events limit, the wait for a pending-state row held by a workstation): a registration
// run meanwhile replaces EventContext, and the running one gets its own values back.
class TKeepEventContext
{
public:
    TKeepEventContext() : saved_(EventContext) {}
    ~TKeepEventContext() { EventContext = saved_; }
    const TEventContext &saved() const { return saved_; }
    TKeepEventContext(const TKeepEventContext &) = delete;
    TKeepEventContext &operator=(const TKeepEventContext &) = delete;

private:
    TEventContext saved_;
};

// The classification and actions that end a registration.
void ClassifyEvent(TRegistration &reg);

// The link supervision of the event's controller starts again: its test countdown and the object's
// link fault.
void ResetLinkSupervision(const TRegistration &reg);

// Options of the settings page (all off without a main window).
bool AutoOn();          // "Автоматический": dispatcher events are recorded at once
bool SmsOn();           // "Оповещение отв. лиц"
bool Channel1On();      // "Канал 1"
bool Channel2On();      // "Канал 2"
bool RecordUnknownOn(); // "Зап. НИ"

} // namespace halvorne
