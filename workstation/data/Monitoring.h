#pragma once
// Observation periods of objects and panels: while in observation their Mode is 0 and the server
// counts the minutes of the ObjMonitor row down, ending the period at 0 (no widget here).
#include "platform/db/Database.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <stdexcept>

namespace ws
{

// The longest observation, minutes.
inline constexpr int MaxObservationMinutes = 30000;

// The minutes typed into the duration box: a whole number from 0 to 30000 (blanks around it
// ignored), else nothing. The server counts only positive minutes down: a negative duration would
// leave the object in observation for good.
std::optional<int> ObservationMinutes(const QString &typed);

// What is put into observation: a whole object (level 1 of the register tree) or one panel (level 2).
struct ObservedItem {
    enum Level { Object = 1, Panel = 2 };
    Level level = Object;
    int objRef = 0;
    QString account; // the panel's account; empty for an object
};

// A write of the observation failed: the place code of the step (for LinkLost) and the engine's text.
class ObservationError : public std::runtime_error
{
public:
    ObservationError(int code, const QString &why)
        : std::runtime_error(why.toLocal8Bit().constData()), placeCode(code), message(why)
    {
    }
    int placeCode;
    QString message;
};

// Place codes of the steps: the ObjMonitor statement of an object (16) or a panel (18), the Mode
// of the object (17) or the panel (19), the commit (20).
int ObservationPlaceCode(ObservedItem::Level level, bool modeStep);
inline constexpr int ObservationCommitCode = 20;

// The ObjMonitor row (Account "Все" for an object) and Mode 0, in one transaction: a failure
// leaves neither. Throws ObservationError.
void StartObservation(db::Database &db, const ObservedItem &item, int minutes, const QString &operatorName,
                      const QDateTime &now);
// The open periods of the item end (OnMonitor false, the end time and operator) and Mode 1, in one
// transaction. Throws ObservationError.
void EndObservation(db::Database &db, const ObservedItem &item, const QString &operatorName,
                    const QDateTime &now);

} // namespace ws
