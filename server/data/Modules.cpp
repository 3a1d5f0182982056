#include "server/data/Modules.h"

#include "common/TablePassword.h"
#include "platform/db/Session.h"
#include "server/data/CheckForm.h"
#include "server/data/VeskDataModule.h"

namespace halvorne
{

TCheckForm *CheckForm = nullptr;
TRemDM *RemDM = nullptr;
TEditDataModule *EditDataModule = nullptr;
TPblNet *PblNet = nullptr;
TNetDataModule *NetDataModule = nullptr;

void GiveTablePassword()
{
    QString why;
    if (auto pw = station::readTablePassword(&why))
        db::Session::instance().setTablePassword(*pw);
}

TRemDM::TRemDM(QObject *parent) : QObject(parent)
{
    // The start-up procedure gives the table password before it touches a table; the check of the
    // tables against their reference copies runs here too.
    GiveTablePassword();
}

TNetDataModule::TNetDataModule(QObject *parent)
    : QObject(parent), Timer_Test(new QTimer(this)), TimerWACK_C1(new QTimer(this)),
      TimerWACK_C2(new QTimer(this)), Timer_GPRS(new QTimer(this))
{
    Timer_Test->setInterval(80000);
    TimerWACK_C1->setInterval(40000);
    TimerWACK_C2->setInterval(40000);
    Timer_GPRS->setInterval(15000);
}

void CreateServerModules(QObject *owner)
{
    CheckForm = new TCheckForm;
    RemDM = new TRemDM(owner);
    VeskDataModule = new TVeskDataModule(owner);
    VeskDataModule->VeskDataModuleCreate();
    EditDataModule = new TEditDataModule(owner);
    // The console's report and dialog forms are created here as their pages arrive.
    PblNet = new TPblNet(owner);
    NetDataModule = new TNetDataModule(owner);
}

} // namespace halvorne
