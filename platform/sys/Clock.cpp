/*
 * Answers every time query from one process-wide state: an optional frozen time, an offset added
 * on top, and a separate sum that pushes the monotonic reading forward. The state has no lock.
 */
#include "platform/sys/Clock.h"

#include <QElapsedTimer>
#include <ctime>

namespace sys
{

namespace
{

struct FakeState {
    bool active = false;
    QDateTime time;
    qint64 offsetMs = 0;
    qint64 advancedMs = 0; // what advance() added to the monotonic reading
};

FakeState &fake()
{
    static FakeState state;
    return state;
}

} // namespace

void Clock::readTimeZoneOnce()
{
    if (!qEnvironmentVariableIsSet("TZ")) {
        // The C library's own name of its default zone file (Qt takes it as the system zone too).
        qputenv("TZ", QByteArrayLiteral(":/etc/localtime"));
        ::tzset();
    }
}

QDateTime Clock::now()
{
    const FakeState &state = fake();
    const QDateTime t = state.active ? state.time : QDateTime::currentDateTime();
    // The offset applies to a frozen time too: 12:00:00 with 5000 ms reads 12:00:05.
    return state.offsetMs ? t.addMSecs(state.offsetMs) : t;
}

void Clock::setFake(const QDateTime &time)
{
    fake().active = true;
    fake().time = time;
}

void Clock::advance(qint64 ms)
{
    // Starts from the raw system time, not now(), which would count the offset twice.
    if (!fake().active)
        setFake(QDateTime::currentDateTime());
    fake().time = fake().time.addMSecs(ms);
    // Backward moves are left out, so monotonicMs() never falls.
    if (ms > 0)
        fake().advancedMs += ms;
}

qint64 Clock::monotonicMs()
{
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return started.elapsed() + fake().advancedMs;
}

void Clock::clearFake()
{
    fake().active = false;
    fake().time = QDateTime();
}

void Clock::setOffset(qint64 ms)
{
    fake().offsetMs = ms;
}

qint64 Clock::offset()
{
    return fake().offsetMs;
}

bool Clock::isFake()
{
    return fake().active;
}

} // namespace sys
