#include "server/data/Modules.h"

#include "common/Operators.h"
#include "common/Schema.h"
#include "common/SettingsStore.h"
#include "common/TablePassword.h"
#include "platform/db/Database.h"
#include "platform/db/Session.h"
#include "server/console/ArchivePage.h"
#include "server/data/Boxes.h"
#include "server/data/CheckForm.h"
#include "server/data/Globals.h"
#include "server/data/RemDM.h"
#include "server/data/VeskDataModule.h"
#include "server/data/VeskForm.h"
#include "server/intake/EventRegistration.h"
#include "server/intake/GsmPage.h"
#include "server/intake/NetDataModule.h"
#include "server/intake/PblNet.h"

#include <QFile>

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

void ConvertStoredPasswords(StoredPasswords which)
{
    // Clear-text passwords left by an old station become hashes once, before anything checks one.
    // A failure leaves them as they were (they then log nobody in) and goes to the error log; the
    // server goes on.
    const QString vesk = ProgramFolder() + QString::fromLatin1(schema::VeskFolder);
    try {
        auto work = db::Database::openFolder(vesk);
        std::shared_ptr<db::Database> reference;
        const QString src = vesk + QLatin1Char('/') + QString::fromLatin1(schema::ReferenceFolder);
        if (QFile::exists(db::Database::folderDatabaseFile(src)))
            reference = db::Database::openFolder(src);
        if (which == ConvertOperators)
            station::convertOperatorPasswords(*work, reference.get());
        else
            station::convertSettingsPasswords(*work, reference.get());
    } catch (...) {
        if (VeskForm)
            VeskForm->AppException(nullptr, std::current_exception());
    }
}

void CreateServerModules(QObject *owner)
{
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
    VeskDataModule->VeskDataModuleCreate();
    EditDataModule = new TEditDataModule(owner);
    // The console's report and dialog forms are created here as their pages arrive.
    PblNet = new TPblNet(owner);
    PblNet->DataModuleCreate();
    // The GSM controls of the main window, read by the console-interface lines.
    AttachGsmPage(qobject_cast<TVeskForm *>(owner), PblNet->TrTbl);
    // The backup, clean-up and archive-view page, with the backup settings bound.
    AttachArchivePage(qobject_cast<TVeskForm *>(owner));
    NetDataModule = new TNetDataModule(owner);
    NetDataModule->NetDataModuleCreate();
}

} // namespace halvorne
