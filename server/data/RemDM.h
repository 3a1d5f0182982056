#pragma once
// The data module of the start-up database procedure: its creation checks, restores, converts and
// repairs the tables of both database folders before any other module opens one.
#include <QObject>
#include "server/data/StartupCheck.h"

#include <QStringList>
#include <functional>

namespace halvorne
{

class TRemDM : public QObject
{
    Q_OBJECT
public:
    explicit TRemDM(QObject *parent = nullptr);
    // The whole procedure; false when the program must end (a box has said why).
    bool DataModuleCreate();
    // The progress window's lines, and its showing (true) and hiding (false); none: nothing shown.
    CheckProgress progress;
    std::function<void(bool)> showProgress;
    // Rows the procedure left for the error log.
    QStringList ErrorRows;

private:
    QStringList RestoreRows;
};

} // namespace halvorne
