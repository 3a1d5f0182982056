#pragma once
// The programs' one clock. Every "now" of the station (journal times, heartbeats, day changes,
// schedules) is read here, so that tests can freeze and move time.
#include <QDate>
#include <QDateTime>

namespace sys
{

class Clock
{
public:
    // Local date and time: the real clock, or the fake one while it is set.
    static QDateTime now();
    static QDate today() { return now().date(); }

    // Freezes the clock at `fake`; now() returns it until advanced or cleared.
    static void setFake(const QDateTime &fake);
    // Moves the fake clock on by `ms` (negative moves it back); without a fake clock the fake
    // starts from the real current time.
    static void advance(qint64 ms);
    // A reading that only moves forward, in milliseconds from an arbitrary start: what measures
    // a duration (a limit, a silence) whatever the wall clock does. advance() moves it on as it
    // moves the fake clock; setFake(), clearFake() and setOffset() leave it alone, as setting the
    // computer's clock leaves a monotonic clock alone.
    static qint64 monotonicMs();
    // Back to the real clock.
    static void clearFake();
    static bool isFake();

    // A correction added to every reading (real or fake): a workstation follows the server's clock
    // this way instead of setting the computer's clock.
    static void setOffset(qint64 ms);
    static qint64 offset();

    // Reads the computer's time zone once for the whole run. Without TZ the C library looks at
    // /etc/localtime again (a file system call) for every local time Qt converts, which is several
    // times per stored event; with TZ naming that same file it reads it once, and a change of the
    // computer's zone takes effect at the next start. A TZ already set is left as it is. Call at
    // the start of main(), before any other thread runs (it changes the environment).
    static void readTimeZoneOnce();
};

} // namespace sys
