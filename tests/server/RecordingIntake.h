#pragma once
// An intake for the line tests in place of the registration: the events of the receiver lines and
// of the devices are handed to `record` (which may throw to play a registration that fails) and
// count as stored; those of the workstations and of the server itself go on to the registration of
// the event data module.
#include "ServerFixture.h"
#include "server/data/EventIntake.h"
#include "server/data/VeskDataModule.h"

#include <functional>
#include <utility>

namespace testsupport
{

class RecordingIntake : public halvorne::EventIntake
{
public:
    using Record = std::function<void(const halvorne::IncomingEvent &event)>;
    explicit RecordingIntake(Record record) : record_(std::move(record)) {}

protected:
    bool Register(const halvorne::IncomingEvent &event, Source source) override
    {
        halvorne::TVeskDataModule *events = testsupport::CurrentEvents();
        switch (source) {
        case Source::Workstation:
            return events && events->Intake().WorkstationEvent(event);
        case Source::Server:
            return events && events->Intake().ServerEvent(event);
        case Source::ReceiverLine:
        case Source::Device:
            break;
        }
        record_(event);
        return true;
    }

private:
    Record record_;
};

} // namespace testsupport
