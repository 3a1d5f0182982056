#pragma once
// The demo object of a demo station: object 1 with the panel "1234" whose event "13" is an alarm,
// so that one pulse line on a receiver line shows an alarm to the dispatchers.
#include <QString>

namespace db
{
class Database;
}

namespace stationfolder
{

inline constexpr int DemoObjectId = 1;
inline constexpr const char *DemoPanel = "1234";
inline constexpr const char *DemoAlarmEvent = "13";

// Adds the object, its panel and the event-list row; false (nothing written) when object 1 exists.
bool addDemoObject(db::Database &vesk);

} // namespace stationfolder
