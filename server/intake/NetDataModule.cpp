#include "server/intake/NetDataModule.h"

namespace halvorne
{

TNetDataModule::TNetDataModule(QObject *parent)
    : QObject(parent), Timer_Test(new QTimer(this)), TimerWACK_C1(new QTimer(this)),
      TimerWACK_C2(new QTimer(this)), Timer_GPRS(new QTimer(this))
{
    Timer_Test->setInterval(80000);
    TimerWACK_C1->setInterval(40000);
    TimerWACK_C2->setInterval(40000);
    Timer_GPRS->setInterval(15000);
}

} // namespace halvorne
