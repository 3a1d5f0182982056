#pragma once
// The server's serial-port and socket transport module.
#include <QObject>
#include <QTimer>

namespace halvorne
{

class TNetDataModule : public QObject
{
    Q_OBJECT
public:
    explicit TNetDataModule(QObject *parent = nullptr);
    QTimer *Timer_Test, *TimerWACK_C1, *TimerWACK_C2, *Timer_GPRS;
};

extern TNetDataModule *NetDataModule;

} // namespace halvorne
