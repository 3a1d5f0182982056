#include "server/data/EventIntake.h"

#include "server/data/ErrorLog.h"

namespace halvorne
{

namespace
{

QString eventText(const IncomingEvent &event)
{
    return QStringLiteral("%1/%2 %3 %4").arg(event.RcvNumber, event.LnNumber, event.Account, event.Event);
}

class TUnconnectedIntake final : public EventIntake
{
protected:
    bool Register(const IncomingEvent &event, Source) override
    {
        LogError(QStringLiteral("Событие %1 не зарегистрировано: регистрация не подключена")
                     .arg(eventText(event)));
        return false;
    }
};

} // namespace

bool EventIntake::DeviceEvent(const IncomingEvent &event)
{
    // False from the registration means nothing could be stored (the registration has reported it
    // already); an exception is a failure of its own and is logged here.
    try {
        return Register(event, Source::Device);
    } catch (...) {
        LogError(
            QStringLiteral("Событие %1 не зарегистрировано: %2").arg(eventText(event), CurrentErrorText()));
        return false;
    }
}

EventIntake &UnconnectedIntake()
{
    static TUnconnectedIntake intake;
    return intake;
}

} // namespace halvorne
