#include "server/app/ServerModules.h"

#include "common/Schema.h"
#include "common/SettingsStore.h"
#include "platform/db/Database.h"
#include "server/console/ArchivePage.h"
#include "server/console/GsmPage.h"
#include "server/console/ObjectEditor.h"
#include "server/data/Boxes.h"
#include "server/data/CheckForm.h"
#include "server/data/EditDataModule.h"
#include "server/data/ErrorLog.h"
#include "server/data/Globals.h"
#include "server/data/Modules.h"
#include "server/data/RemDM.h"
#include "server/data/VeskDataModule.h"
#include "server/data/VeskForm.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/NetDataModule.h"
#include "server/intake/PblNet.h"

#include <cstdlib>
#include <memory>

namespace halvorne
{

void CreateServerModules(QObject *owner, EventIntake *lineIntake)
{
    // The registration outlives the modules it serves (it notices when its data module is gone).
    static std::unique_ptr<TEventRegistration> registration;
    CheckForm = new TCheckForm(qobject_cast<QWidget *>(owner));
    // The start-up procedure needs every table of this program closed: the settings store the main
    // window opened is closed for it and opened again afterwards.
    auto *form = qobject_cast<TVeskForm *>(owner);
    if (form) {
        form->PassTbl.close();
        form->PassTbl.setDatabase(nullptr);
    }
    RemDM = new TRemDM(owner);
    if (!RemDM->DataModuleCreate())
        std::exit(1);
    if (form) {
        try {
            settings::openStore(
                form->PassTbl,
                db::Database::openFolder(ProgramFolder() + QString::fromLatin1(schema::VeskFolder)));
            SysPassword = settings::text(form->PassTbl, QStringLiteral("SysPassword")).left(8);
        } catch (const std::exception &) {
            FatalBox(QStringLiteral("Отсутствует таблица Password"));
            std::exit(1);
        }
    }
    for (const QString &row : RemDM->ErrorRows)
        WriteErrorRow(row);
    VeskDataModule = new TVeskDataModule(owner);
    registration = std::make_unique<TEventRegistration>(*VeskDataModule);
    EventIntake &lines = lineIntake ? *lineIntake : *registration;
    VeskDataModule->SetEventIntake(registration.get());
    if (form)
        form->TestPanelIntake = registration.get();
    VeskDataModule->VeskDataModuleCreate();
    EditDataModule = new TEditDataModule(owner);
    EditDataModule->EditDataModuleCreate();
    AttachObjectEditor(form, EditDataModule);
    // The console's report and dialog forms are created here as their pages arrive.
    PblNet = new TPblNet(lines, owner);
    PblNet->DataModuleCreate();
    // The GSM page of the main window (its boxes edit the settings object).
    AttachGsmPage(form ? form->MainPages : nullptr, PblNet->TrTbl);
    // The backup, clean-up and archive-view page, with the backup settings bound.
    AttachArchivePage(form);
    NetDataModule = new TNetDataModule(lines, owner);
    NetDataModule->NetDataModuleCreate();
    // Creation step 8 of the transport module: the notification switch starts the notifier from now on.
    if (form)
        form->BindOnSmsClick();
}

} // namespace halvorne
