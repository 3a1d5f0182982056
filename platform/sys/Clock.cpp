#include "platform/sys/Clock.h"

namespace sys
{

namespace
{

struct FakeState {
    bool active = false;
    QDateTime time;
};

FakeState &fake()
{
    static FakeState state;
    return state;
}

} // namespace

QDateTime Clock::now()
{
    const FakeState &state = fake();
    return state.active ? state.time : QDateTime::currentDateTime();
}

void Clock::setFake(const QDateTime &time)
{
    fake().active = true;
    fake().time = time;
}

void Clock::advance(qint64 ms)
{
    if (!fake().active)
        setFake(QDateTime::currentDateTime());
    fake().time = fake().time.addMSecs(ms);
}

void Clock::clearFake()
{
    fake().active = false;
    fake().time = QDateTime();
}

bool Clock::isFake()
{
    return fake().active;
}

} // namespace sys
