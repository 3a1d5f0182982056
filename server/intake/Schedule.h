#pragma once
// The guarding-schedule control: the disarm-to-arm time limits (timer list TimerListCO), the clock
// alarm of the entry delays (Alrm) and the late-arming check used by the classification.
#include <QDateTime>

namespace halvorne
{

// Timer list TimerListCO: one-shot entries of a number of minutes, each known by its handle (the
// value kept in the object's TimerH). Handles are never 0.
int TimerListCOAdd(int minutes);
void TimerListCODelete(int handle); // an unknown handle is ignored
bool TimerListCOHas(int handle);
int TimerListCOCount();
// Expiry of an entry.
void TimerListCOTimers(int handle);

// Clock alarm Alrm of the entry delays: an alarm time and a switch.
void AlrmSet(const QDateTime &at); // sets the time and switches the alarm on
void AlrmOff();
bool AlrmEnabled();
QDateTime AlrmTime();
// The alarm time has come.
void AlrmAlarm();

// True when the object is not armed at a time when its schedule wants it armed.
bool CheckAP(int objRef);

// Stops the per-object timers of the schedule control (the shut-down).
void StopObjectTimers();

} // namespace halvorne
