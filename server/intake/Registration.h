#pragma once
// Inside one registration: the working copies of the event and what the classification shares with
// the registration. Only the event registration and its classification include this.
#include "server/data/VeskDataModule.h"
#include "server/intake/EventRegistration.h"

#include <QString>

namespace halvorne
{

// One registration under way.
struct TRegistration {
    TRegistration(TEventRegistration &owner, TVeskDataModule &dm, TEventContext &ctx)
        : Owner(owner), Dm(dm), Ctx(ctx)
    {
    }

    TEventRegistration &Owner; // the registration (for the events the classification raises)
    TVeskDataModule &Dm;       // its event data module
    TEventContext &Ctx;        // the values looked up for this event
    // Working copies (4, 4, 6 and 7 characters); a linked account replaces the last three.
    QString Rcv, Ln, Account, Event;
    // The arguments as given.
    QString LnNumber, Qualifier, ClassCode, Group;
    int LnType = 0;
    // A dispatch-queue row was appended: the queue is sent at the end.
    bool DispatchQueued = false;

    // The module's database (alias TraficDB).
    db::Database &Db() const { return *Dm.TraficDB; }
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
