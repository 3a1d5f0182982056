// The main window's part of the operator registration, the level log-ins, the violations and the
// schedule: the dialogs, created once with the window and reused, and the buttons that open them.
#include "platform/sys/KeyboardLayouts.h"
#include "platform/ui/Sound.h"
#include "workstation/data/Globals.h"
#include "workstation/data/Registration.h"
#include "workstation/data/Violations.h"
#include "workstation/data/WorkStDataModule.h"
#include "workstation/ui/AForm.h"
#include "workstation/ui/ObjGrid.h"
#include "workstation/ui/RegUserForms.h"
#include "workstation/ui/Violations.h"

#include <QDateTime>

namespace ws
{

// Creates the registration, log-in, violations and schedule dialogs as children of the main window
// and ties them to it through callbacks, so they can change its status panel, enabled state and
// warning button. The click handlers then reopen these same objects, refreshing the violations and
// schedule before showing them. Creation needs the three buttons to exist already and must precede
// any click handler, since the handlers use the dialog pointers without a null check.
void TA_Form::createLoginAndViolationForms()
{
    // Fetches the pointer on each call, so a dialog gets whatever KeyboardLayouts holds at that
    // moment, null included.
    const auto layouts = [this] { return KeyboardLayouts.get(); };
    RegUserForm = new TRegUserForm(this);
    RegUserForm->layouts = layouts;
    RegUserForm->onRegistered = [this](const QString &name, const QDateTime &when) {
        FolderBar->setPanelText(3, name + QStringLiteral("  ") +
                                       when.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")));
    };
    RegUserForm->onClosed = [this] {
        setEnabled(true);
        if (ObjGrid->isVisible())
            ObjGrid->setFocus();
    };
    AdmRegUserForm = new TAdmRegUserForm(this);
    AdmRegUserForm->layouts = layouts;
    // The earlier log-in of the actions (OperatorLogin) asks this dialog too.
    SetLevelLogin(AdmRegUserLogin);
    WarnForm = new TWarnForm(this);
    WarnForm->setWarnButtonVisible = [this](bool visible) { WarnBtn->setVisible(visible); };
    SheduleForm = new TSheduleForm(this);
    connect(RegBtn, &QPushButton::clicked, this, &TA_Form::RegBtnClick);
    connect(WarnBtn, &QPushButton::clicked, this, &TA_Form::WarnBtnClick);
    connect(ShedBtn, &QPushButton::clicked, this, &TA_Form::ShedBtnClick);
}

void TA_Form::RegBtnClick()
{
    RegUserForm->Open();
    if (ObjGrid->isVisible())
        ObjGrid->setFocus();
}

void TA_Form::WarnBtnClick()
{
    auto *dm = WorkStDataModule;
    try {
        // If counting throws, SeenViolations keeps its previous value and the click still silences
        // the sound and opens the list.
        dm->SeenViolations = ViolationCount(dm->WorkStDB);
    } catch (const std::exception &e) {
        dm->LogError(QStringLiteral("WarnBtnClick: ") + QString::fromLocal8Bit(e.what()));
    }
    // Any other sound file keeps playing.
    if (SoundFile == QLatin1String("Warn.wav") && SoundOn) {
        SoundOn = false;
        ui::sound().stop();
    }
    // An already open list is not rebuilt, though the count and sound were handled above.
    if (WarnForm->isVisible())
        return;
    WarnForm->RefreshWarnList();
    // Must follow the refresh: with zero panels the window stays hidden.
    if (WarnForm->panelCount() > 0)
        WarnForm->show();
}

void TA_Form::ShedBtnClick()
{
    SheduleForm->FormShow();
    SheduleForm->show();
    SheduleForm->raise();
}

} // namespace ws
