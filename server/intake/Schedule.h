#pragma once
// The guarding-schedule control: the disarm-to-arm time limits (timer list TimerListCO), the clock
// alarm of the entry delays (Alrm), the late-arming check used by the classification and the rules
// of the schedule shared with the minute check of TSupervision::WarnTimerTimer.
#include <QDateTime>
#include <QString>
#include <QVariant>

namespace halvorne
{

class TVeskDataModule;

// Timer list TimerListCO: one-shot entries of a number of minutes, each known by its handle (the
// value kept in the object's TimerH). Handles are never 0. The limits run on the monotonic reading
// of sys::Clock, so setting the computer's clock neither shortens nor lengthens them.
int TimerListCOAdd(int minutes);
void TimerListCODelete(int handle); // an unknown handle is ignored
bool TimerListCOHas(int handle);
int TimerListCOCount();
// Expiry of an entry: "FC" for each object holding the handle in TimerH (to the object's
// LastAccount), raised one per turn of the event loop; then their TimerH := 0 and the entry goes.
// While reception is stopped or the server is closing nothing is raised and the entry is kept:
// it is raised once reception runs again.
void TimerListCOTimers(int handle);
// Raises the entries whose time has come (the list's own one-second timer calls it; tests call
// it after moving the clock). Nothing while an earlier expiry's events are still being raised.
void TimerListCOCheck();
// True while an expiry's events are being raised on the event loop.
bool TimerListCOBusy();

// Clock alarm Alrm of the entry delays: an alarm time and a switch. It fires once its time is
// reached (also when the check comes later than that second, and at once for a time already past);
// a clock set back does not hold it past the delay it was set for.
void AlrmSet(const QDateTime &at); // sets the time and switches the alarm on
void AlrmOff();
bool AlrmEnabled();
QDateTime AlrmTime();
// The alarm time has come: "I00" for the first entry-delay row's account, its rows deleted, the
// alarm set to the next row's time.
void AlrmAlarm();
// Fires the alarm when its time has come, and again at once for every overdue row it moves on to
// (the alarm's own one-second timer calls it; tests call it after moving the clock).
void AlrmCheck();

// True when the object of `dm` is not armed at a time when its schedule wants it armed.
bool CheckAP(TVeskDataModule &dm, int objRef);

// The event data module whose objects the timer list and the clock alarm raise their events for
// and whose tables they read (handed by the program's start; none: they raise nothing).
void SetScheduleModule(TVeskDataModule *dm);

// Stops the per-object timers of the schedule control (the shut-down).
void StopObjectTimers();

namespace schedule
{

// The fields of one weekday (1 Sunday .. 7 Saturday), from this fixed list only.
const char *EarlyOpenField(int day);
const char *LateOpenField(int day);
const char *EarlyCloseField(int day);
const char *LateCloseField(int day);
// Today's weekday digit 1 (Sunday) .. 7 (Saturday): the one the one-second beat keeps, else the
// clock's.
int Today();

// A time field's value as seconds of the day: Empty when not set, Unreadable for anything that is
// not a time.
constexpr int Empty = -1;
constexpr int Unreadable = -2;
int Seconds(const QVariant &value);

// The rules over seconds of the day (now, opening, closing, tolerance). Sums are not taken modulo a
// day: a closing plus tolerance past midnight is reached only after midnight, by the part of the
// tolerance left over.
bool LateArming(int now, int open, int close, int tolerance);
bool LateDisarming(int now, int open, int close, int tolerance);
// The observation mode an automatic object takes (0 observation only, 1 guarded).
int AutoMode(int now, int open, int close);

} // namespace schedule

} // namespace halvorne
