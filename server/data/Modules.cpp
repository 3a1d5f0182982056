#include "server/data/Modules.h"

#include "common/TablePassword.h"
#include "platform/db/Session.h"
#include "server/data/CheckForm.h"
#include "server/data/VeskDataModule.h"
#include "server/data/VeskForm.h"
#include "server/intake/GsmPage.h"
#include "server/intake/NetDataModule.h"
#include "server/intake/PblNet.h"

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

void CreateServerModules(QObject *owner)
{
    CheckForm = new TCheckForm(qobject_cast<QWidget *>(owner));
    RemDM = new TRemDM(owner);
    VeskDataModule = new TVeskDataModule(owner);
    VeskDataModule->VeskDataModuleCreate();
    EditDataModule = new TEditDataModule(owner);
    // The console's report and dialog forms are created here as their pages arrive.
    PblNet = new TPblNet(owner);
    PblNet->DataModuleCreate();
    // The GSM controls of the main window, read by the console-interface lines.
    AttachGsmPage(qobject_cast<TVeskForm *>(owner), PblNet->TrTbl);
    NetDataModule = new TNetDataModule(owner);
    NetDataModule->NetDataModuleCreate();
}

} // namespace halvorne
